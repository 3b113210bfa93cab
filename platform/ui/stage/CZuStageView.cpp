#include "platform/ui/stage/CZuStageView.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <functional>

namespace platform::ui::stage {

static QColor Colour(const std::string& text, const QColor& fallback)
{
    QColor c(QString::fromStdString(text));
    return c.isValid() ? c : fallback;
}

CZuStageView::CZuStageView(CZuStage& stage, QWidget* parent) : QWidget(parent), m_stage(stage)
{
    setMinimumSize(320, 200);
    resize(stage.Width(), stage.Height());
    connect(&m_timer, &QTimer::timeout, this, [this] { Tick(); });
    m_timer.setInterval(20);
}

CZuStageView::~CZuStageView()
{
    m_stage.SetItemsWindowVisible(false);
}

void CZuStageView::showEvent(QShowEvent* event)
{
    m_stage.SetItemsWindowVisible(true);
    m_clock.start();
    m_timer.start();
    QWidget::showEvent(event);
}

void CZuStageView::hideEvent(QHideEvent* event)
{
    m_stage.SetItemsWindowVisible(false);
    m_timer.stop();
    QWidget::hideEvent(event);
}

// Everything PaintItem reads of an item, reduced to one number.
static size_t Signature(const CZuStage& stage, const CZuItem& item)
{
    size_t seed = 0;
    const auto mix = [&seed](size_t value) { seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); };
    const std::hash<std::string> text;
    const auto rect = [&mix](const CZuRect& r) {
        mix(static_cast<size_t>(r.x));
        mix(static_cast<size_t>(r.y));
        mix(static_cast<size_t>(r.w));
        mix(static_cast<size_t>(r.h));
    };
    const bool shown = stage.IsShown(item);
    mix(shown);
    if (!shown)
        return seed;
    rect(item.StageRect());
    mix(static_cast<size_t>(item.GetDepth()));
    mix(static_cast<size_t>(item.GetLook()));
    mix(item.IsEnabled());
    mix(std::hash<double>()(item.GetValue()));
    mix(text(item.GetMode()));
    mix(text(item.GetImage()));
    mix(text(item.GetText()));
    mix(text(item.fill));
    mix(text(item.border));
    mix(text(item.textColour));
    mix(text(item.font.family));
    mix(static_cast<size_t>(item.font.size) * 2 + item.font.bold);
    for (const CZuPaintPart& part : item.GetPaintParts()) {
        rect(part.rect);
        mix(text(part.image));
        mix(text(part.fill));
    }
    return seed;
}

QRect CZuStageView::WidgetRect(const CZuRect& r) const
{
    const double sx = width() / static_cast<double>(std::max(1, m_stage.Width()));
    const double sy = height() / static_cast<double>(std::max(1, m_stage.Height()));
    return QRect(static_cast<int>(r.x * sx), static_cast<int>(r.y * sy), static_cast<int>(r.w * sx) + 2,
                 static_cast<int>(r.h * sy) + 2)
        .adjusted(-1, -1, 1, 1);
}

void CZuStageView::CollectChanges(const CZuItem& item, QRegion& dirty)
{
    const size_t signature = Signature(m_stage, item);
    Drawn& drawn = m_drawn[&item];
    if (drawn.signature != signature || drawn.place.isNull()) {
        const QRect place = WidgetRect(item.StageRect());
        dirty += drawn.place;
        dirty += place;
        drawn = {signature, place};
    }
    for (const auto& child : item.Children())
        CollectChanges(*child, dirty);
}

void CZuStageView::Tick()
{
    const qint64 ms = m_clock.restart();
    m_stage.AdvanceTime(static_cast<int>(std::clamp<qint64>(ms, 0, 1000)));
    std::string scene;
    if (m_stage.SceneChanger() != nullptr)
        scene = m_stage.SceneChanger()->GetCurrentScene();
    const CZuScene* current = m_stage.FindScene(scene);
    // Another scene or size is painted whole; otherwise only what changed.
    if (scene != m_drawnScene || size() != m_drawnSize) {
        m_drawnScene = scene;
        m_drawnSize = size();
        m_drawn.clear();
        QRegion ignored;
        for (const auto& item : m_stage.GlobalItems().Children())
            CollectChanges(*item, ignored);
        if (current != nullptr)
            for (const auto& item : current->root->Children())
                CollectChanges(*item, ignored);
        update();
        return;
    }
    QRegion dirty;
    for (const auto& item : m_stage.GlobalItems().Children())
        CollectChanges(*item, dirty);
    if (current != nullptr)
        for (const auto& item : current->root->Children())
            CollectChanges(*item, dirty);
    if (!dirty.isEmpty())
        update(dirty);
}

const QPixmap* CZuStageView::Image(const std::string& file)
{
    if (file.empty())
        return nullptr;
    const QString key = QString::fromStdString(file);
    auto it = m_images.find(key);
    if (it == m_images.end()) {
        QPixmap pixmap;
        // Only a plain file name below the image folder is read.
        if (file.find('/') == std::string::npos && file.find("..") == std::string::npos)
            pixmap.load(QString::fromStdString((m_stage.GetDataPath() / file).string()));
        it = m_images.insert(key, pixmap);
    }
    return it->isNull() ? nullptr : &*it;
}

void CZuStageView::PaintItem(QPainter& painter, const CZuItem& item)
{
    if (!m_stage.IsShown(item))
        return;
    const CZuRect r = item.StageRect();
    const QRect rect(r.x, r.y, r.w, r.h);
    painter.save();
    painter.setOpacity(painter.opacity() * item.GetDepth() / 255.0);
    if (!item.fill.empty())
        painter.fillRect(rect, Colour(item.fill, Qt::black));
    if (const QPixmap* pixmap = Image(item.GetImage()))
        painter.drawPixmap(rect, *pixmap);
    const QColor accent(0x4f, 0xa3, 0xc7);
    switch (item.GetLook()) {
    case CZuItem::Look::Button:
        if (item.fill.empty() && !Image(item.GetImage()))
            painter.fillRect(rect, QColor(0x2c, 0x33, 0x3b));
        break;
    case CZuItem::Look::CheckBox: {
        const QRect box(rect.x() + 2, rect.y() + (rect.height() - 12) / 2, 12, 12);
        painter.setPen(accent);
        painter.drawRect(box);
        if (item.GetValue() > 0.5 || item.GetMode() == "checked")
            painter.fillRect(box.adjusted(3, 3, -2, -2), accent);
        break;
    }
    case CZuItem::Look::Slider:
    case CZuItem::Look::Progress: {
        painter.fillRect(rect.adjusted(0, rect.height() / 3, 0, -rect.height() / 3), QColor(0x22, 0x27, 0x2d));
        const int w = static_cast<int>(rect.width() * std::max(0.0, item.GetValue()));
        painter.fillRect(QRect(rect.x(), rect.y() + rect.height() / 3, w, rect.height() / 3), accent);
        break;
    }
    default:
        break;
    }
    for (const CZuPaintPart& part : item.GetPaintParts()) {
        const QRect target(part.rect.x, part.rect.y, part.rect.w, part.rect.h);
        if (const QPixmap* pixmap = Image(part.image))
            painter.drawPixmap(target, pixmap->scaled(rect.size()), target.translated(-rect.topLeft()));
        else if (!part.fill.empty())
            painter.fillRect(target, Colour(part.fill, accent));
    }
    if (!item.border.empty()) {
        painter.setPen(Colour(item.border, Qt::gray));
        painter.drawRect(rect.adjusted(0, 0, -1, -1));
    }
    const std::string text = item.GetText();
    if (!text.empty()) {
        QFont font(QString::fromStdString(item.font.family), item.font.size);
        font.setBold(item.font.bold);
        painter.setFont(font);
        QColor colour = Colour(item.textColour, Qt::white);
        if (!item.IsEnabled())
            colour.setAlpha(110);
        painter.setPen(colour);
        const bool left = item.GetLook() == CZuItem::Look::TextBox || item.GetLook() == CZuItem::Look::CheckBox;
        const int flags = (left ? Qt::AlignLeft : Qt::AlignHCenter) |
                          Qt::AlignVCenter | Qt::TextWordWrap;
        const int indent = item.GetLook() == CZuItem::Look::CheckBox ? 18 : 4;
        painter.drawText(rect.adjusted(indent, 0, -4, 0), flags, QString::fromStdString(text));
    }
    painter.restore();
    for (const auto& child : item.Children())
        PaintItem(painter, *child);
}

void CZuStageView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.fillRect(rect(), Colour(m_stage.Background(), Qt::black));
    // The layout is drawn at its own size and scaled to the widget.
    const double sx = width() / static_cast<double>(m_stage.Width());
    const double sy = height() / static_cast<double>(m_stage.Height());
    painter.scale(sx, sy);
    // The items of every scene first (the background among them), the scene's on top.
    for (const auto& item : m_stage.GlobalItems().Children())
        PaintItem(painter, *item);
    if (m_stage.SceneChanger() != nullptr)
        if (const CZuScene* scene = m_stage.FindScene(m_stage.SceneChanger()->GetCurrentScene()))
            for (const auto& item : scene->root->Children())
                PaintItem(painter, *item);
}

void CZuStageView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const int x = static_cast<int>(event->position().x() * m_stage.Width() / std::max(1, width()));
    const int y = static_cast<int>(event->position().y() * m_stage.Height() / std::max(1, height()));
    if (CZuItem* item = m_stage.ItemAt(x, y)) {
        m_stage.Click(*item);
        update();
    }
}

} // namespace platform::ui::stage

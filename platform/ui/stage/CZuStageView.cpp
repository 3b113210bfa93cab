/*
 * Shows a stage in a Qt widget, scaled to the widget's size, and turns mouse, wheel and drag
 * events into calls on the stage and its items. Tick drives the screen: it advances stage time,
 * compares item signatures with those of the last look, asks for a repaint of the areas that
 * differ, and lets Pace slow or stop the timer. The event filter on the application and the
 * stage's wake hook start it again. Painting runs from paintEvent down the item tree through
 * PaintItem, in stage units. SyncEditor lays a line edit over a list cell being edited, and
 * FinishEdit hands its text back.
 */
#include "platform/ui/stage/CZuStageView.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleHints>
#include <QWheelEvent>

#include <algorithm>
#include <functional>
#include <utility>

namespace platform::ui::stage {

// Text that Qt cannot read as a colour gives the fallback, so a bad value in a layout still paints
// something.
static QColor Colour(const std::string& text, const QColor& fallback)
{
    QColor c(QString::fromStdString(text));
    return c.isValid() ? c : fallback;
}

namespace {
// The name every view's tick timer carries, so that views tell ticks from other timers.
constexpr const char* kTickTimerName = "CZuStageViewTick";
} // namespace

// Connects the stage to the toolkit: key state, caret blink and wake-up come from here. The tick
// is only set up; showEvent starts it.
CZuStageView::CZuStageView(CZuStage& stage, QWidget* parent) : QWidget(parent), m_stage(stage)
{
    setMinimumSize(320, 200);
    resize(stage.Width(), stage.Height());
    connect(&m_timer, &QTimer::timeout, this, [this] { Tick(); });
    m_timer.setInterval(kTickMs);
    m_timer.setObjectName(kTickTimerName);
    // Input anywhere in the program brings the tick back to its full pace.
    if (QCoreApplication::instance() != nullptr)
        QCoreApplication::instance()->installEventFilter(this);
    // Moves without a button make the hot item; the tick repaints what that changes.
    setMouseTracking(true);
    setAcceptDrops(true);
    stage.SetShiftKeySource([] { return QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ShiftModifier); });
    stage.SetCaretBlinkSource([] { return QGuiApplication::styleHints()->cursorFlashTime(); });
    // This hook holds the view's own pointer, which is why the destructor has to take it back from
    // the stage.
    stage.SetWakeHook([this] { WakeForChange(); });
    // Combo boxes drop their entries as a menu under the mouse.
    CZuItemComboBox::SetChooser([](CZuItemComboBox& combo) {
        QMenu menu;
        for (int i = 0; i < combo.GetCount(); ++i) {
            QAction* action = menu.addAction(QString::fromStdString(combo.GetString(i)));
            action->setData(i);
            action->setCheckable(true);
            action->setChecked(i == combo.GetCurSel());
        }
        // The call blocks in the menu's own event loop until an entry is picked or the menu is
        // dismissed; -1 stands for dismissed. The chooser belongs to the class, not to one combo
        // box, and captures nothing of the view, so it stays usable after the view is gone.
        const QAction* chosen = menu.exec(QCursor::pos());
        return chosen != nullptr ? chosen->data().toInt() : -1;
    });
}

// The stage must still exist here. Empty functions put it back on its built-in answers: Shift not
// held, a blink time of 1000 ms and no wake-up.
CZuStageView::~CZuStageView()
{
    m_stage.SetItemsWindowVisible(false);
    m_stage.SetShiftKeySource({});
    m_stage.SetCaretBlinkSource({});
    m_stage.SetWakeHook({});
}

void CZuStageView::showEvent(QShowEvent* event)
{
    m_stage.SetItemsWindowVisible(true);
    // The clock starts anew with the timer, so the time spent hidden is not handed to the stage as
    // one large step.
    m_clock.start();
    m_timer.start(kTickMs);
    QWidget::showEvent(event);
}

void CZuStageView::hideEvent(QHideEvent* event)
{
    m_stage.SetItemsWindowVisible(false);
    // Wake and WakeForChange both return early while the view is not visible, so the tick stays
    // stopped until the next showEvent.
    m_timer.stop();
    QWidget::hideEvent(event);
}

// Everything PaintItem reads of an item, reduced to one number.
static size_t Signature(const CZuStage& stage, const CZuItem& item)
{
    size_t seed = 0;
    // Folds one more value into the running number. The result depends on the order of the calls,
    // so swapping two values, such as x and y, gives another signature.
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
    // A hidden item ends here, so changes to its text or place cause no repaint until it shows
    // again; hiding or showing it does change the number.
    if (!shown)
        return seed;
    rect(item.StageRect());
    mix(static_cast<size_t>(item.GetDepth()));
    mix(static_cast<size_t>(item.GetLook()));
    mix(item.IsEnabled());
    mix(std::hash<double>()(item.GetValue()));
    mix(text(item.GetMode()));
    mix(item.IsHot());
    mix(text(item.GetImage()));
    mix(text(item.GetText()));
    mix(text(item.fill));
    mix(text(item.border));
    mix(text(item.textColour));
    mix(text(item.font.family));
    // Doubling the size leaves the lowest bit free for bold: size 10 gives 20, and 21 when bold.
    mix(static_cast<size_t>(item.font.size) * 2 + item.font.bold);
    mix(static_cast<size_t>(item.GetRedrawCount()));
    for (const CZuPaintPart& part : item.GetPaintParts()) {
        rect(part.rect);
        mix(text(part.image));
        mix(text(part.fill));
    }
    return seed;
}

// Turns a stage rectangle into the widget area to repaint, widened so that cutting off fractions
// never leaves a stale edge. On a 640x400 view of a 1280x800 stage, {101, 51, 33, 21} becomes x
// 49, y 24, width 20, height 14, while the item really covers about 50.5 to 67 across.
QRect CZuStageView::WidgetRect(const CZuRect& r) const
{
    const double sx = width() / static_cast<double>(std::max(1, m_stage.Width()));
    const double sy = height() / static_cast<double>(std::max(1, m_stage.Height()));
    return QRect(static_cast<int>(r.x * sx), static_cast<int>(r.y * sy), static_cast<int>(r.w * sx) + 2,
                 static_cast<int>(r.h * sy) + 2)
        .adjusted(-1, -1, 1, 1);
}

// Compares the item and its descendants with what m_drawn remembers and updates that record. An
// item seen for the first time gets an entry with a null place, which counts as changed whatever
// its signature is.
void CZuStageView::CollectChanges(const CZuItem& item, QRegion& dirty)
{
    const size_t signature = Signature(m_stage, item);
    Drawn& drawn = m_drawn[&item];
    if (drawn.signature != signature || drawn.place.isNull()) {
        const QRect place = WidgetRect(item.StageRect());
        // The old place has to be repainted too, or an item that moved or shrank would leave its
        // former picture behind.
        dirty += drawn.place;
        dirty += place;
        drawn = {signature, place};
    }
    // Children are visited even below a hidden or unchanged item, because each has its own
    // signature and must notice by itself that it vanished or changed.
    for (const auto& child : item.Children())
        CollectChanges(*child, dirty);
}

// Opens the text field when a shown list is in edit mode. It does nothing while a field is open,
// so callers may run it after any input that could have started an edit.
void CZuStageView::SyncEditor()
{
    if (m_editor != nullptr)
        return;
    // Searches depth first and returns the first match. It tests the children of the item passed
    // in, not that item itself, which suits the scene root and the global holder.
    std::function<CZuItemListView*(const CZuItem&)> find = [&](const CZuItem& item) -> CZuItemListView* {
        for (const auto& child : item.Children()) {
            if (auto* list = dynamic_cast<CZuItemListView*>(child.get()); list != nullptr && list->IsTextEditMode() &&
                                                                          m_stage.IsShown(*list))
                return list;
            if (CZuItemListView* inner = find(*child))
                return inner;
        }
        return nullptr;
    };
    CZuItemListView* list = nullptr;
    // The current scene is searched before the global items, so its list wins if both are in edit
    // mode.
    if (m_stage.SceneChanger() != nullptr)
        if (const CZuScene* scene = m_stage.FindScene(m_stage.SceneChanger()->GetCurrentScene()))
            list = find(*scene->root);
    if (list == nullptr)
        list = find(m_stage.GlobalItems());
    if (list == nullptr)
        return;
    const CZuRect cell = list->GetCellStageRect(list->GetEditLine(), list->GetEditColumn());
    const CZuItemListViewElement* line = list->GetLine(list->GetEditLine());
    m_editList = list;
    m_editor = new QLineEdit(this); // a child of the view
    m_editor->setGeometry(WidgetRect(cell).adjusted(1, 1, -1, -1));
    m_editor->setText(QString::fromStdString(line != nullptr ? line->GetColumnText(list->GetEditColumn()) : ""));
    m_editor->selectAll();
    // Qt emits this signal on Return and also when the field loses focus, so clicking elsewhere
    // commits the text.
    connect(m_editor, &QLineEdit::editingFinished, this, [this] { FinishEdit(true); });
    m_editor->installEventFilter(this);
    m_editor->show();
    m_editor->setFocus();
}

// Closes the text field and passes its text to the list; commit is false when Escape cancelled the
// edit. It may be called with no field open.
void CZuStageView::FinishEdit(bool commit)
{
    if (m_editor == nullptr)
        return;
    QLineEdit* editor = m_editor;
    CZuItemListView* list = m_editList;
    // The members are cleared before hide(), because hiding takes the focus away and can emit
    // editingFinished again; that nested call then finds no editor and returns.
    m_editor = nullptr;
    m_editList = nullptr;
    const std::string text = editor->text().toStdString();
    editor->hide();
    // Deletion is put off because this can run inside a signal or key event of the field itself.
    editor->deleteLater();
    // The list may have left edit mode by other means meanwhile, and then the text is dropped.
    if (list != nullptr && list->IsTextEditMode())
        list->EndEdit(commit, text);
    update();
}

// Installed on the application, so it sees the events of the whole program before their receivers
// do. Input restores the full pace, and other events apart from drawing and ticks ask for one
// look, since their handlers may change the stage.
bool CZuStageView::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::DragMove:
    case QEvent::Drop:
        Wake();
        break;
    // Drawing and the tick's own timer change nothing on the stage.
    case QEvent::Paint:
    case QEvent::UpdateRequest:
    case QEvent::UpdateLater:
        break;
    // Nor does the tick of any view (this one's or another's): two views shown at once
    // would otherwise keep waking each other.
    case QEvent::Timer:
        if (watched->objectName() != QLatin1String(kTickTimerName))
            WakeForChange();
        break;
    default:
        WakeForChange();
        break;
    }
    if (watched == m_editor && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        // Returning true keeps the Escape press from the field, whose edit has just been
        // cancelled.
        FinishEdit(false);
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void CZuStageView::Wake()
{
    if (!isVisible())
        return;
    if (!m_timer.isActive())
        m_clock.restart(); // nothing moved while the tick stood still
    // A timer already at full pace is left alone: start() would begin its wait again, and a steady
    // stream of mouse moves could then hold the tick back.
    if (!m_timer.isActive() || m_timer.interval() != kTickMs)
        m_timer.start(kTickMs);
}

void CZuStageView::WakeForChange()
{
    // A stopped tick looks once as soon as the thread is free again, after the handler
    // that may change the stage; a running tick finds the change at its pace.
    if (!isVisible() || m_timer.isActive())
        return;
    // Time spent asleep is not stage time, so the clock restarts first. The interval of 0 also
    // tells Pace that this tick is a single look, not part of a running pace.
    m_clock.restart();
    m_timer.start(0);
}

void CZuStageView::Pace(bool changed)
{
    // A stage on which nothing changes is looked at less often, down to the idle pace,
    // and not at all once nothing on it needs time.
    const int now = m_timer.interval();
    // The timer stops only after a look without changes that was either a single one (interval 0)
    // or already at the idle pace, and only if the stage needs no time.
    if (!changed && (now == 0 || now >= kIdleTickMs) && !m_stage.NeedsTime()) {
        m_timer.stop();
        return;
    }
    // A change returns to kTickMs at once; without one the wait doubles per tick up to
    // kIdleTickMs. From 0 the clamp raises it to kTickMs, so a stage woken for a fade starts at
    // full pace.
    const int next = changed ? kTickMs : std::clamp(now * 2, kTickMs, kIdleTickMs);
    if (next != now)
        m_timer.setInterval(next);
}

void CZuStageView::Tick()
{
    const qint64 ms = m_clock.restart();
    // A stall counts for at most one second: after 5000 ms without a tick the stage advances by
    // 1000, so fades and timers do not leap ahead.
    m_stage.AdvanceTime(static_cast<int>(std::clamp<qint64>(ms, 0, 1000)));
    std::string scene;
    // Read after the time step, since a posted command delivered by that step can change the
    // scene.
    if (m_stage.SceneChanger() != nullptr)
        scene = m_stage.SceneChanger()->GetCurrentScene();
    const CZuScene* current = m_stage.FindScene(scene);
    // Another scene or size is painted whole; otherwise only what changed.
    if (scene != m_drawnScene || size() != m_drawnSize) {
        m_drawnScene = scene;
        m_drawnSize = size();
        m_drawn.clear();
        // The whole view is repainted anyway, so the region is thrown away; the walk only fills
        // m_drawn, so that the next tick has something to compare with.
        QRegion ignored;
        for (const auto& item : m_stage.GlobalItems().Children())
            CollectChanges(*item, ignored);
        if (current != nullptr)
            for (const auto& item : current->root->Children())
                CollectChanges(*item, ignored);
        update();
        Pace(true);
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
    Pace(!dirty.isEmpty());
}

// Looks the picture up in a cache and loads it on first use. The returned pointer refers to the
// cache entry, so the caller does not own it; null means there is nothing to draw.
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
        // Failures are stored too, as a null pixmap, so a missing or refused name is tried once
        // and not on each paint.
        it = m_images.insert(key, pixmap);
    }
    return it->isNull() ? nullptr : &*it;
}

// Paints one item and then its children, so children lie on top. Within the item the order is own
// drawing, fill, image, look, parts, drawing over, border and text; moving a step changes what
// covers what.
void CZuStageView::PaintItem(QPainter& painter, const CZuItem& item)
{
    if (!m_stage.IsShown(item))
        return;
    item.NotifyDrawn();
    const CZuRect r = item.StageRect();
    const QRect rect(r.x, r.y, r.w, r.h);
    painter.save();
    // A depth of 255 is opaque and 128 about half. The opacity ends with the restore before the
    // children, so a child is drawn by its own GetDepth.
    painter.setOpacity(painter.opacity() * item.GetDepth() / 255.0);
    if (item.HasOwnDrawing()) {
        painter.save();
        // The item draws in its own coordinates, with 0,0 at its top left corner; the inner save
        // and restore keep its pen, font and shift away from the steps below.
        painter.translate(rect.topLeft());
        QPainter* raw = &painter;
        item.OnDraw(raw, {0, 0, r.w, r.h});
        painter.restore();
    }
    if (!item.fill.empty())
        painter.fillRect(rect, Colour(item.fill, Qt::black));
    if (const QPixmap* pixmap = Image(item.GetImage()))
        painter.drawPixmap(rect, *pixmap);
    const QColor accent(0x4f, 0xa3, 0xc7);
    switch (item.GetLook()) {
    case CZuItem::Look::Button:
        // The plain face is for a button that brings nothing of its own: no fill, no loadable
        // image and no drawing.
        if (item.fill.empty() && !Image(item.GetImage()) && !item.HasOwnDrawing())
            painter.fillRect(rect, QColor(0x2c, 0x33, 0x3b));
        break;
    case CZuItem::Look::CheckBox: {
        // The 12-unit box is centred in height: in an item 30 high it starts 9 below the top.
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
        // The value is a share of the width: 0.25 of 200 fills 50. A negative value fills nothing.
        const int w = static_cast<int>(rect.width() * std::max(0.0, item.GetValue()));
        painter.fillRect(QRect(rect.x(), rect.y() + rect.height() / 3, w, rect.height() / 3), accent);
        break;
    }
    case CZuItem::Look::Tab:
        // The casts here, for lists and in PaintLine are unchecked; an item may report one of
        // these looks only if it is of the matching class.
        PaintTabHeaders(painter, static_cast<const CZuItemTab&>(item), rect);
        break;
    case CZuItem::Look::ListLine:
        PaintLine(painter, item, rect);
        break;
    case CZuItem::Look::List: {
        const auto& list = static_cast<const CZuItemListView&>(item);
        int x = rect.x();
        painter.setPen(QColor(0x8a, 0x93, 0x9c));
        for (const CZuListColumn& column : list.Columns()) {
            const QRect cell(x, rect.y(), column.width, list.GetHeaderHeight());
            painter.fillRect(cell.adjusted(0, 0, -1, -1), QColor(0x26, 0x2c, 0x33));
            painter.drawText(cell.adjusted(4, 0, -2, 0), Qt::AlignLeft | Qt::AlignVCenter,
                             QString::fromStdString(column.name));
            x += column.width;
        }
        break;
    }
    default:
        break;
    }
    // A part's image is first scaled to the whole item, and then only the piece under the part is
    // drawn. For an item at 100,50 sized 200x40, a part {100, 50, 50, 40} shows the left quarter
    // of the picture. The part's fill is used when the image is unnamed or cannot be loaded.
    for (const CZuPaintPart& part : item.GetPaintParts()) {
        const QRect target(part.rect.x, part.rect.y, part.rect.w, part.rect.h);
        if (const QPixmap* pixmap = Image(part.image))
            painter.drawPixmap(target, pixmap->scaled(rect.size()), target.translated(-rect.topLeft()));
        else if (!part.fill.empty())
            painter.fillRect(target, Colour(part.fill, accent));
    }
    if (item.HasDrawingOver()) {
        painter.save();
        painter.translate(rect.topLeft());
        QPainter* raw = &painter;
        item.OnDrawOver(raw, {0, 0, r.w, r.h});
        painter.restore();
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
        // A check box's text starts at 18 to clear the box, which takes 2 + 12 units, leaving a
        // gap of 4.
        const int indent = item.GetLook() == CZuItem::Look::CheckBox ? 18 : 4;
        painter.drawText(rect.adjusted(indent, 0, -4, 0), flags, QString::fromStdString(text));
    }
    painter.restore();
    // Two passes: ordinary children are painted under a clip, then the pop-ups without it, so a
    // pop-up also lies above siblings that come after it in the list.
    if (item.ClipsChildren()) {
        // Map children inside the item; pop-ups may reach outside it.
        for (const auto& child : item.Children()) {
            if (child->popup)
                continue;
            painter.save();
            QRect clip(r.x, r.y, r.w, r.h);
            // A scroll view clips to its client area, which is given relative to the item and
            // therefore shifted by the item's position.
            if (const auto* view = dynamic_cast<const CZuItemScrollView*>(&item)) {
                const CZuRect c = view->GetClientRect();
                clip = QRect(r.x + c.x, r.y + c.y, c.w, c.h);
            }
            // Intersecting keeps the clip of an outer item in force, so nested scroll views never
            // paint beyond the outermost one.
            painter.setClipRect(clip, Qt::IntersectClip);
            PaintItem(painter, *child);
            painter.restore();
        }
        for (const auto& child : item.Children())
            if (child->popup)
                PaintItem(painter, *child);
        return;
    }
    for (const auto& child : item.Children())
        PaintItem(painter, *child);
}

// Draws one header per child page. The font and pen set here are undone by PaintItem's restore.
// The disabled test comes before the current-page test, so a disabled current page still looks
// disabled.
void CZuStageView::PaintTabHeaders(QPainter& painter, const CZuItemTab& tab, const QRect& rect)
{
    if (tab.GetHeaderHeight() <= 0)
        return;
    const CZuItem* current = tab.GetCurrentPage();
    QFont font(QString::fromStdString(tab.font.family), tab.font.size);
    font.setBold(tab.font.bold);
    painter.setFont(font);
    const auto& pages = tab.Children();
    for (int i = 0; i < static_cast<int>(pages.size()); ++i) {
        const CZuItem& page = *pages[static_cast<size_t>(i)];
        const CZuRect h = tab.GetHeaderRect(i);
        const QRect header(rect.x() + h.x, rect.y() + h.y, h.w, h.h);
        const bool enabled = tab.IsEnabled() && tab.IsPageEnabled(page.name);
        // A page that cannot be chosen sinks into the strip; the shown one stands out.
        const QColor fill = !enabled ? QColor(0x1c, 0x20, 0x25)
                            : &page == current ? QColor(0x3a, 0x4f, 0x63)
                                               : QColor(0x2c, 0x33, 0x3b);
        painter.fillRect(header.adjusted(0, 0, -1, 0), fill);
        QColor text = Colour(tab.textColour, Qt::white);
        if (!enabled)
            text.setAlpha(90);
        painter.setPen(text);
        painter.drawText(header.adjusted(4, 0, -4, 0), Qt::AlignCenter, QString::fromStdString(tab.GetPageTitle(page)));
    }
}

// Draws one list line, taking column order and widths from its list; a line without a list draws
// nothing.
void CZuStageView::PaintLine(QPainter& painter, const CZuItem& item, const QRect& rect)
{
    const auto& line = static_cast<const CZuItemListViewElement&>(item);
    const CZuItemListView* list = line.GetList();
    if (list == nullptr)
        return;
    const std::string& mode = line.GetMode();
    if (EqualsNoCase(mode, "Focused"))
        painter.fillRect(rect, QColor(0x3a, 0x4f, 0x63));
    else if (EqualsNoCase(mode, "Selected"))
        painter.fillRect(rect, QColor(0x2d, 0x3c, 0x4a));
    int x = rect.x();
    painter.setPen(Colour(item.textColour, Qt::white));
    for (const CZuListColumn& column : list->Columns()) {
        const QRect cell(x, rect.y(), column.width, rect.height());
        int indent = 4;
        if (const QPixmap* pixmap = Image(line.GetColumnImage(column.name))) {
            painter.drawPixmap(QPoint(cell.x() + 2, cell.y() + (cell.height() - pixmap->height()) / 2), *pixmap);
            // Text starts after the picture: one 16 wide gives an indent of 4 + 16 + 2 = 22.
            indent += pixmap->width() + 2;
        }
        painter.drawText(cell.adjusted(indent, 0, -2, 0), Qt::AlignLeft | Qt::AlignVCenter,
                         QString::fromStdString(line.GetColumnText(column.name)));
        x += column.width;
    }
}

void CZuStageView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, false);
    // The background is filled before scaling, in widget pixels. Qt limits painting to the region
    // being updated, so walking the whole tree below still touches only that area on screen.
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

// The reverse of the painting scale: x 320 in a view 640 wide is 640 on a 1280 stage. A width or
// height of 0 is taken as 1 to avoid dividing by zero.
QPoint CZuStageView::StagePoint(const QPointF& p) const
{
    return {static_cast<int>(p.x() * m_stage.Width() / std::max(1, width())),
            static_cast<int>(p.y() * m_stage.Height() / std::max(1, height()))};
}

void CZuStageView::mousePressEvent(QMouseEvent* event)
{
    // An open edit is committed before the stage sees the press, so the text reaches its cell
    // before the click can change the list.
    FinishEdit(true);
    const QPoint at = StagePoint(event->position());
    if (event->button() == Qt::LeftButton) {
        m_pressAt = event->position().toPoint();
        m_stage.MouseDown(at.x(), at.y());
        // The line stays a candidate for dragging only if it took the capture; any other item, or
        // none, gives null here.
        m_dragLine = dynamic_cast<CZuItemListViewElement*>(m_stage.GetCapture());
    } else if (event->button() == Qt::RightButton) {
        m_rightDown = true;
        m_contextAt.reset();
        m_stage.RightDown(at.x(), at.y());
        // An item of the pop-up it showed may have started an edit.
        SyncEditor();
    }
    update();
}

void CZuStageView::mouseMoveEvent(QMouseEvent* event)
{
    if (m_dragLine != nullptr && m_dragLine == m_stage.GetCapture() &&
        (event->position().toPoint() - m_pressAt).manhattanLength() >= QApplication::startDragDistance()) {
        CZuItemListViewElement* line = m_dragLine;
        // Cleared first, so one press starts at most one drag. The distance is the sum of both
        // axes in widget pixels: 6 across and 5 down count as 11.
        m_dragLine = nullptr;
        StartDrag(*line);
        return;
    }
    const QPoint at = StagePoint(event->position());
    m_stage.MouseMove(at.x(), at.y());
    // While a button is held the repaint is asked for at once; plain hovering is left to the tick.
    if (event->buttons() != Qt::NoButton)
        update();
}

void CZuStageView::leaveEvent(QEvent* event)
{
    m_stage.MouseLeave();
    QWidget::leaveEvent(event);
}

void CZuStageView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::RightButton) {
        // The pop-up of a right click opens when the button is let go, as the menus of the
        // system do: its loop (and any dialog an item of it opens) then runs with the
        // button up, and a click that is let go before it could show still opens it.
        m_rightDown = false;
        if (const std::optional<QPoint> at = std::exchange(m_contextAt, std::nullopt))
            OpenContextMenu(*at);
        return;
    }
    if (event->button() != Qt::LeftButton)
        return;
    // Forgotten before the stage handles the release, whose click may run commands that change the
    // list.
    m_dragLine = nullptr;
    const QPoint at = StagePoint(event->position());
    m_stage.MouseUp(at.x(), at.y());
    // A click can put a list into edit mode, so the field is opened after MouseUp.
    SyncEditor();
    update();
}

void CZuStageView::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const QPoint at = StagePoint(event->position());
    // No SyncEditor is needed here, since the release that follows a double click runs it.
    m_stage.DoubleClick(at.x(), at.y());
    update();
}

void CZuStageView::contextMenuEvent(QContextMenuEvent* event)
{
    // The platform asks on the press; the pop-up waits for the release.
    if (event->reason() == QContextMenuEvent::Mouse && m_rightDown) {
        m_contextAt = event->pos();
        return;
    }
    // Opens at once for the keyboard, and also where the platform asks only after the release,
    // because m_rightDown is false by then.
    OpenContextMenu(event->pos());
}

void CZuStageView::OpenContextMenu(const QPoint& where)
{
    const QPoint at = StagePoint(where);
    m_stage.ContextMenu(at.x(), at.y());
    SyncEditor();
    update();
}

void CZuStageView::wheelEvent(QWheelEvent* event)
{
    const QPoint at = StagePoint(event->position());
    // Walks outwards from the item under the mouse and scrolls the innermost scroll view only; an
    // outer one does not move as well.
    for (CZuItem* item = m_stage.MouseItemAt(at.x(), at.y()); item != nullptr; item = item->GetParent())
        if (auto* view = dynamic_cast<CZuItemScrollView*>(item)) {
            // Qt counts in eighths of a degree, so a usual wheel notch of 120 becomes 15. The sign
            // is turned, so rolling away from the user scrolls towards the start.
            const QPoint steps = event->angleDelta() / 8;
            view->ScrollBy(-steps.x(), -steps.y());
            update();
            return;
        }
}

// The stage's format name travels as the tail of a MIME type; DataOf takes it apart again, so both
// must use the same prefix.
static QString MimeOf(const std::string& format)
{
    return QStringLiteral("application/x-qvld-") + QString::fromStdString(format);
}

static CZuDragData DataOf(const QMimeData* mime)
{
    CZuDragData data;
    if (mime == nullptr)
        return data;
    for (const QString& type : mime->formats())
        if (type.startsWith(QStringLiteral("application/x-qvld-"))) {
            // 19 is the length of the prefix, so "application/x-qvld-row" gives "row". The first
            // matching type wins; with none the data stays empty.
            data.format = type.mid(19).toStdString();
            const QByteArray bytes = mime->data(type);
            data.bytes.assign(bytes.begin(), bytes.end());
            break;
        }
    return data;
}

void CZuStageView::StartDrag(CZuItemListViewElement& line)
{
    const std::optional<CZuDragData> data = line.OnDragStart();
    // Released whether or not there is data: the drag takes over the mouse, so the usual MouseUp
    // that ends a capture cannot be counted on.
    m_stage.ReleaseCapture();
    if (!data)
        return;
    auto* mime = new QMimeData; // owned by the drag
    mime->setData(MimeOf(data->format),
                  QByteArray(reinterpret_cast<const char*>(data->bytes.data()), static_cast<qsizetype>(data->bytes.size())));
    auto* drag = new QDrag(this); // a child of the view
    drag->setMimeData(mime);
    drag->exec(Qt::MoveAction);
    // Called after a drop and after a cancelled drag alike, since the result of exec is not looked
    // at.
    line.OnDragEnd();
}

// The first list line on the way outwards decides: if it takes no drops the answer is null, and
// lines further out are not asked.
CZuItemListViewElement* CZuStageView::DropLineAt(const QPointF& p) const
{
    const QPoint at = StagePoint(p);
    for (CZuItem* item = m_stage.MouseItemAt(at.x(), at.y()); item != nullptr; item = item->GetParent())
        if (auto* line = dynamic_cast<CZuItemListViewElement*>(item))
            return line->AcceptsDrops() ? line : nullptr;
    return nullptr;
}

void CZuStageView::dragEnterEvent(QDragEnterEvent* event)
{
    // Accepted for the whole view, because Qt sends no moves after a refused enter; dragMoveEvent
    // then decides place by place.
    event->accept();
}

void CZuStageView::dragMoveEvent(QDragMoveEvent* event)
{
    CZuItemListViewElement* line = DropLineAt(event->position());
    // The line left behind is told before the new one is asked, so two lines are not marked as
    // targets together.
    if (line != m_dragOver && m_dragOver != nullptr)
        m_dragOver->OnDragLeave();
    m_dragOver = line;
    if (line == nullptr) {
        event->ignore();
        return;
    }
    const int answer = line->OnDragOver(DataOf(event->mimeData()));
    // The line answers 2 for a move and 1 for a copy; any other number shows that it does not want
    // the data here.
    event->setDropAction(answer == 2 ? Qt::MoveAction : answer == 1 ? Qt::CopyAction : Qt::IgnoreAction);
    event->accept();
    update();
}

void CZuStageView::dragLeaveEvent(QDragLeaveEvent* event)
{
    if (m_dragOver != nullptr)
        m_dragOver->OnDragLeave();
    m_dragOver = nullptr;
    event->accept();
    update();
}

void CZuStageView::dropEvent(QDropEvent* event)
{
    // The line gets no OnDragLeave on a drop; the target is looked up afresh and gets OnDropAt
    // instead.
    m_dragOver = nullptr;
    CZuItemListViewElement* line = DropLineAt(event->position());
    const QPoint at = StagePoint(event->position());
    // An answer of 0 means that the line refused the data, and the drop is then ignored just as if
    // no line were there.
    if (line == nullptr || line->OnDropAt(DataOf(event->mimeData()), CZuStage::MouseFor(*line, at.x(), at.y()).at) == 0) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::MoveAction);
    event->accept();
    update();
}

} // namespace platform::ui::stage

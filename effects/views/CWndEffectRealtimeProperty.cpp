/*
 * Shows the settings window of one effect unit: either the unit's own editor, or a panel of
 * sliders built from its parameters, under a strip with the preset list and the bypass, save,
 * delete and close buttons. Create builds the controls and must come before ShowEditorOrPanel,
 * which picks editor or panel and sizes the window through Layout. Slider moves go straight to the
 * unit, while presets and bypass go through the chain controller, addressed by slot and chain. A
 * message target receives the handle of the dialog that opens during a save, so that Close can
 * cancel it.
 */
#include "effects/views/CWndEffectRealtimeProperty.h"

#include "effects/chain/CEffectUnit.h"
#include "effects/views/EffectStages.h"
#include "platform/messages/Messages.h"
#include "platform/ui/Skin.h"

#include <QAbstractItemView>
#include <QCloseEvent>
#include <QComboBox>
#include <QFontMetrics>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QSlider>
#include <QStyle>
#include <QWindow>

#include <algorithm>

namespace effectviews {

namespace {

// Row k of the parameter panel starts at 50 + 40 * k. A panel that would grow past 400 pixels
// stays at 400 and scrolls.
constexpr int kRowPitch = 40;
constexpr int kPanelTop = 50;
constexpr int kPanelMax = 400;
constexpr int kPanelWidth = 480;
constexpr int kCommandMessage = 0x0111; // WM_COMMAND
constexpr int kCancel = 2;              // IDCANCEL

const platform::MessageId& PresetDialogMessage()
{
    // Registered once, on the first call, so the id handed to SaveEffectPreset and the id tested
    // by the notify handler are the same.
    static const platform::MessageId id = platform::RegisterMessage("{967E36C9-D9FA-45AA-ACCF-CE611FC1379E}");
    return id;
}

QPushButton* MakeButton(QWidget* parent, const QString& text, int id)
{
    auto* button = new QPushButton(text, parent); // owned by its parent
    platform::ui::SetControlId(*button, id);
    platform::ui::ApplySkin(*button);
    // Clicking a button leaves the keyboard focus where it was, for instance in the effect's
    // editor.
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

} // namespace

// Slots below 8 reserve 48 by 20 pixels for the bypass button. Other slots reserve nothing, and
// the preset controls move to the left edge. The slot given here fixes these sizes; a later
// SetEffect leaves them alone.
CWndEffectRealtimeProperty::CWndEffectRealtimeProperty(QWidget* owner, IChainEditController* controller, int slot,
                                                       CEffectUnit* unit, int chain)
    : QWidget(owner, Qt::Tool | Qt::FramelessWindowHint), m_controller(controller), m_unit(unit), m_slot(slot),
      m_chain(chain), m_owner(owner), m_left(slot < 8 ? 48 : 0), m_bypassHeight(slot < 8 ? 20 : 0)
{
    setAttribute(Qt::WA_DeleteOnClose, false);
    // The handler only notes the dialog's handle from lParam. OnSavePreset and OnDeletePreset
    // clear it again once the controller's call has returned.
    m_notify = std::make_unique<platform::MessageTarget>("CWndEffectRealtimeProperty", [this](platform::Message& m) {
        if (m.id == PresetDialogMessage())
            m_dialog = platform::TargetHandle::FromLParam(m.lParam);
        return platform::LResult{0};
    });
}

// The editor is closed here, while its host widget still exists, because the host is a child that
// the QWidget base destructor deletes after this body. A non-null host means that an editor was
// opened.
CWndEffectRealtimeProperty::~CWndEffectRealtimeProperty()
{
    if (m_unit != nullptr && m_editorHost != nullptr)
        (void)m_unit->CloseEditor();
    DestroyRows();
}

platform::TargetHandle CWndEffectRealtimeProperty::NotifyTarget() const noexcept
{
    return m_notify ? m_notify->Handle() : platform::TargetHandle{};
}

// Needs an owner, which supplies the title font and the centre position. Fails without building
// anything if there is none.
bool CWndEffectRealtimeProperty::Create()
{
    if (m_owner == nullptr)
        return false;
    CreateTitleFont();
    CreateControls();
    move(m_owner->geometry().center() - rect().center());
    return true;
}

void CWndEffectRealtimeProperty::CreateTitleFont()
{
    // 12 pixels high, normal weight, in the owner's face.
    m_titleFont = QFont(m_owner->font().family());
    m_titleFont.setPixelSize(12);
    m_titleFont.setWeight(QFont::Normal);
}

// With the bypass button, the list starts at x = 48, save at 248 and delete at 298; without it
// they start at 0, 200 and 250. These are starting places, which Layout adjusts to the final
// width.
void CWndEffectRealtimeProperty::CreateControls()
{
    m_bypass = MakeButton(this, "ON", kIdBypass);
    m_bypass->setGeometry(0, kStrip, m_left, m_bypassHeight);
    m_bypass->setVisible(m_slot < 8);
    connect(m_bypass, &QPushButton::clicked, this, [this] { OnBypass(); });

    m_combo = new QComboBox(this); // owned by the window
    platform::ui::SetControlId(*m_combo, kIdCombo);
    platform::ui::ApplySkin(*m_combo);
    m_combo->setGeometry(m_left, kStrip, 200, 20);
    // Layout starts from this original size each time, so a list narrowed for a small editor gets
    // its full width back for a larger one.
    m_comboRect = m_combo->geometry();
    // The activated signal comes from a user's choice and not from setCurrentIndex, so refilling
    // the list does not apply a preset.
    connect(m_combo, &QComboBox::activated, this, [this] { OnPresetSelected(); });

    m_save = MakeButton(this, QString::fromStdString(ViewText(7013)), kIdSave);
    m_save->setGeometry(m_left + 200, kStrip, 50, 20);
    connect(m_save, &QPushButton::clicked, this, [this] { OnSavePreset(); });
    m_delete = MakeButton(this, QString::fromStdString(ViewText(7014)), kIdDelete);
    m_delete->setGeometry(m_left + 250, kStrip, 50, 20);
    connect(m_delete, &QPushButton::clicked, this, [this] { OnDeletePreset(); });
    m_close = MakeButton(this, QString::fromUtf8("\u00d7"), kIdClose);
    m_close->setGeometry(300, kStrip, 16, 16);
    connect(m_close, &QPushButton::clicked, this, [this] { hide(); });
    SetBypassButton(m_unit != nullptr && m_unit->GetBypass() != 0);
    // Comes last because an empty preset list disables the delete button, which must exist by
    // then.
    FillPresetCombo({});
}

// Only changes the target of later calls. The rows, the preset list, the bypass face and an open
// editor stay as they are until they are refreshed separately.
void CWndEffectRealtimeProperty::SetEffect(int slot, CEffectUnit* unit)
{
    m_slot = slot;
    m_unit = unit;
}

// The window is frameless, so paintEvent draws the title itself and needs the repaint requested
// here.
void CWndEffectRealtimeProperty::SetTitle(const QString& title)
{
    m_title = title;
    setWindowTitle(title);
    update();
}

// Sizes the window around a content area and returns that area's top left corner. With a 48 pixel
// bypass button, a 200 pixel list and two 50 pixel buttons, the controls need 348 pixels: a 480
// pixel editor keeps them in one row, while a 300 pixel one narrows the list to 252 and puts save
// and delete in a second row. A width of exactly 348 also wraps.
QPoint CWndEffectRealtimeProperty::Layout(const QRect& editor)
{
    const int W = editor.width(), H = editor.height();
    const int cw = m_comboRect.width(), ch = m_comboRect.height();
    const int sw = m_save->width(), dw = m_delete->width(), sh = m_save->height();
    QPoint at;
    if (cw + m_left + dw + sw < W) {
        m_combo->setGeometry(m_left, kStrip, cw, ch);
        m_save->move(m_left + cw, kStrip);
        m_delete->move(m_left + cw + sw, kStrip);
        resize(W, H + ch + kStrip);
        at = QPoint(0, ch + kStrip);
    } else {
        m_combo->setGeometry(m_left, kStrip, W - m_left, ch);
        m_save->move(0, ch + kStrip);
        m_delete->move(sw, ch + kStrip);
        resize(W, H + sh + ch + kStrip);
        at = QPoint(0, sh + ch + kStrip);
    }
    m_close->move(W - m_close->width() - 4, 4);
    return at;
}

// Joins the two texts the unit reports, with no separator. The unit must not be null; the callers
// check that first.
QString CWndEffectRealtimeProperty::ValueText(int index) const
{
    std::string text1, text2;
    (void)m_unit->GetParameter(index, nullptr, nullptr, &text1, &text2);
    return QString::fromStdString(text1 + text2);
}

void CWndEffectRealtimeProperty::DestroyRows()
{
    for (TParameterRow& row : m_rows) {
        delete row.name;
        delete row.value;
        delete row.slider;
    }
    m_rows.clear();
}

void CWndEffectRealtimeProperty::PlaceRow(TParameterRow& row, int top)
{
    row.name->setGeometry(20, top, 80, 20);
    row.slider->setGeometry(120, top, 200, 20);
    row.value->setGeometry(340, top, 120, 20);
}

// Builds one label, value and slider per parameter. The position in m_rows is the parameter index,
// which the slider handlers and the preset refresh rely on.
HRESULT CWndEffectRealtimeProperty::BuildParameterPanel()
{
    if (m_unit == nullptr)
        return E_FAIL;
    m_panelShown = 1;
    int n = 0;
    (void)m_unit->GetParameterCount(&n);
    DestroyRows();
    for (int j = 0; j < n; ++j) {
        float value = 0.0f;
        std::string name;
        (void)m_unit->GetParameter(j, &value, &name, nullptr, nullptr);
        TParameterRow row{new QLabel(QString::fromStdString(name), this), new QLabel(ValueText(j), this),
                new QSlider(Qt::Horizontal, this)}; // owned by the window
        row.slider->setRange(0, 10000);
        // Set before the signal is connected, so filling in the start value does not write it back
        // to the unit. A value of 0.25 becomes position 2500.
        row.slider->setValue(static_cast<int>(value * 10000.0f));
        connect(row.slider, &QSlider::valueChanged, this, [this, j](int position) { OnSliderMoved(j, position); });
        PlaceRow(row, kPanelTop + kRowPitch * j);
        for (QWidget* w : {static_cast<QWidget*>(row.name), static_cast<QWidget*>(row.value),
                           static_cast<QWidget*>(row.slider)}) {
            w->setFont(font());
            // Qt leaves children added to an already visible window hidden until they are shown
            // explicitly.
            w->show();
        }
        m_rows.push_back(row);
    }
    const int height = std::min(kPanelTop + kRowPitch * n, kPanelMax);
    (void)Layout(QRect(0, 0, kPanelWidth, height));
    // Layout was called for the strip controls only. The size it set is replaced here, because
    // kPanelTop already counts the space above the rows.
    resize(kPanelWidth, height);
    if (m_owner != nullptr)
        move(m_owner->geometry().center() - rect().center());
    // Eight rows end the sum at 370 and fit; nine give 410 and bring in the scroll bar.
    if (kPanelTop + kRowPitch * n > kPanelMax) {
        if (m_scroll == nullptr) {
            m_scroll = new QScrollBar(Qt::Vertical, this); // owned by the window
            platform::ui::SetControlId(*m_scroll, kIdScroll);
            connect(m_scroll, &QScrollBar::valueChanged, this, [this](int p) { ShowRowsFrom(p); });
        }
        m_scroll->setGeometry(width() - 20, 40, 18, height - 42);
        // Nine rows are visible at once, the ninth at 370 to 390. With 12 parameters the range is
        // 0 to 3, and at 3 the last row sits in that ninth place.
        m_scroll->setRange(0, n - 9);
        m_scroll->show();
    }
    return S_OK;
}

// Prefers the unit's own editor and falls back to the slider panel if the unit has none or it
// fails to open.
HRESULT CWndEffectRealtimeProperty::ShowEditorOrPanel()
{
    if (m_unit == nullptr)
        return E_FAIL;
    TEffectRect r{};
    int hasEditor = 0;
    if (SUCCEEDED(m_unit->GetEditorRect(&r, &hasEditor)) && hasEditor != 0) {
        QRect editor(0, 0, r.right - r.left, r.bottom - r.top);
        // An editor that reports an empty rectangle still gets a 100 by 100 area.
        if (editor.isEmpty())
            editor = QRect(0, 0, 100, 100);
        const QPoint at = Layout(editor);
        if (m_editorHost == nullptr)
            m_editorHost = new QWidget(this); // owned by the window
        m_editorHost->setGeometry(QRect(at, editor.size()));
        m_editorHost->show();
        if (SUCCEEDED(m_unit->OpenEditor(m_editorHost, 0, 0, editor.width(), editor.height())))
            return S_OK;
        // Dropping the host after a failed open also keeps the destructor from closing an editor
        // that never opened.
        delete m_editorHost;
        m_editorHost = nullptr;
    }
    return BuildParameterPanel();
}

QWidget* CWndEffectRealtimeProperty::EditorWidget() const
{
    return m_editorHost;
}

void CWndEffectRealtimeProperty::SetEditorEnabled(bool enabled)
{
    if (m_editorHost != nullptr)
        m_editorHost->setEnabled(enabled);
}

QSlider* CWndEffectRealtimeProperty::RowSlider(int row) const
{
    return row >= 0 && row < RowCount() ? m_rows[static_cast<size_t>(row)].slider : nullptr;
}

QLabel* CWndEffectRealtimeProperty::RowValue(int row) const
{
    return row >= 0 && row < RowCount() ? m_rows[static_cast<size_t>(row)].value : nullptr;
}

// Turns the position back into a parameter value, so 2500 becomes 0.25, then asks the unit for the
// new text, which therefore shows what the unit made of it.
void CWndEffectRealtimeProperty::OnSliderMoved(int row, int position)
{
    if (m_unit == nullptr || row < 0 || row >= RowCount())
        return;
    (void)m_unit->SetParameter(row, static_cast<float>(position * 0.0001));
    m_rows[static_cast<size_t>(row)].value->setText(ValueText(row));
}

// Moves the rows up so that row first takes the top place, and hides those before it. With first =
// 2, row 2 goes to 50 and row 3 to 90; rows past the lower edge are simply clipped by the window.
void CWndEffectRealtimeProperty::ShowRowsFrom(int first)
{
    for (int k = 0; k < RowCount(); ++k) {
        TParameterRow& row = m_rows[static_cast<size_t>(k)];
        const bool shown = k >= first;
        if (shown)
            PlaceRow(row, kPanelTop + kRowPitch * (k - first));
        row.name->setVisible(shown);
        row.value->setVisible(shown);
        row.slider->setVisible(shown);
    }
}

// The text tells whether the effect is on, so a bypassed unit reads OFF. Does nothing before the
// button exists.
void CWndEffectRealtimeProperty::SetBypassButton(bool bypassed)
{
    if (m_bypass == nullptr)
        return;
    m_bypass->setText(bypassed ? "OFF" : "ON");
    const QPixmap face = platform::ui::BitmapResource(bypassed ? 279 : 274);
    if (!face.isNull())
        m_bypass->setIcon(QIcon(face));
    m_bypass->repaint();
}

// Refills the list in the controller's order, since the index in the list is what
// ApplyEffectPreset and DeleteEffectPreset receive. The entry equal to name is selected; among
// equal names the last one wins.
void CWndEffectRealtimeProperty::FillPresetCombo(const QString& name)
{
    if (m_combo == nullptr)
        return;
    m_combo->clear();
    Texts names;
    if (m_controller != nullptr)
        (void)m_controller->GetEffectPresetNames(m_slot, names, m_chain);
    int match = -1, widest = 0;
    const QFontMetrics metrics(m_combo->font());
    for (const std::string& n : names) {
        const QString text = QString::fromStdString(n);
        // The count before adding is the index the new entry is about to get.
        if (text == name)
            match = m_combo->count();
        m_combo->addItem(text);
        widest = std::max(widest, metrics.horizontalAdvance(text));
    }
    // Widens the popup to the longest name plus frame and scroll bar, so names longer than the
    // closed box stay readable.
    m_combo->view()->setMinimumWidth(widest + 2 * style()->pixelMetric(QStyle::PM_DefaultFrameWidth) +
                                     style()->pixelMetric(QStyle::PM_ScrollBarExtent));
    m_combo->setEnabled(true);
    if (match >= 0) {
        m_combo->setCurrentIndex(match);
        return;
    }
    // QComboBox selects the first entry by itself when filled from empty, so having no selection
    // must be set explicitly.
    m_combo->setCurrentIndex(-1);
    if (m_combo->count() == 0) {
        m_combo->setEnabled(false);
        m_delete->setEnabled(false);
    }
}

void CWndEffectRealtimeProperty::RefillPresetCombo()
{
    FillPresetCombo(m_combo != nullptr ? m_combo->currentText() : QString());
}

// Applies the chosen preset, then reads the parameters back into the panel. If the controller
// refuses, the rows and the delete button stay unchanged.
void CWndEffectRealtimeProperty::OnPresetSelected()
{
    if (m_controller == nullptr || m_combo->currentIndex() < 0)
        return;
    bool isUser = false;
    if (FAILED(m_controller->ApplyEffectPreset(m_slot, m_combo->currentIndex(), &isUser, m_chain)))
        return;
    if (m_panelShown != 0 && m_unit != nullptr)
        for (int j = 0; j < RowCount(); ++j) {
            float value = 0.0f;
            (void)m_unit->GetParameter(j, &value, nullptr, nullptr, nullptr);
            // Without the blocker, setValue would run OnSliderMoved and write the preset's value
            // back, cut to steps of 1/10000.
            QSignalBlocker quiet(m_rows[static_cast<size_t>(j)].slider);
            m_rows[static_cast<size_t>(j)].slider->setValue(static_cast<int>(value * 10000.0f));
            m_rows[static_cast<size_t>(j)].value->setText(ValueText(j));
        }
    // Only a user preset can be deleted.
    m_delete->setEnabled(isUser);
}

void CWndEffectRealtimeProperty::OnSavePreset()
{
    if (m_controller == nullptr)
        return;
    // Keeps input out of the effect's editor until the controller has finished saving.
    SetEditorEnabled(false);
    std::string name;
    if (SUCCEEDED(m_controller->SaveEffectPreset(m_slot, &name, PresetDialogMessage(), m_chain))) {
        FillPresetCombo(QString::fromStdString(name));
        m_delete->setEnabled(true);
    }
    m_dialog = {};
    SetEditorEnabled(true);
}

void CWndEffectRealtimeProperty::OnDeletePreset()
{
    if (m_controller == nullptr)
        return;
    m_delete->setEnabled(true);
    m_combo->setEnabled(true);
    SetEditorEnabled(false);
    bool deleted = false;
    (void)m_controller->DeleteEffectPreset(m_slot, m_combo->currentIndex(), &deleted, m_chain);
    m_dialog = {};
    SetEditorEnabled(true);
    if (deleted) {
        m_combo->clear();
        FillPresetCombo({});
    }
}

// Takes the current state from the controller, not from the button's text, and requests the
// opposite. A slot outside the returned list counts as not bypassed. The button's face is left to
// SetBypassButton.
void CWndEffectRealtimeProperty::OnBypass()
{
    if (m_controller == nullptr)
        return;
    Texts names, logos;
    std::vector<int> bypassed;
    (void)m_controller->GetUnitNames(names, bypassed, logos, m_chain);
    const bool now = m_slot >= 0 && m_slot < static_cast<int>(bypassed.size()) && bypassed[static_cast<size_t>(m_slot)];
    (void)m_controller->SetUnitBypass(m_slot, !now, m_chain);
}

// Cancels an open preset dialog as if its Cancel button had been pressed. It neither hides nor
// closes this window.
void CWndEffectRealtimeProperty::Close()
{
    if (platform::IsTarget(m_dialog))
        (void)platform::SendMessage(m_dialog, kCommandMessage, kCancel, 0);
    m_dialog = {};
}

void CWndEffectRealtimeProperty::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // A COLORREF keeps red in the lowest byte, so this is red 6, green 8, blue 14.
    const QColor dark = platform::ui::FromColorRef(0x0E0806);
    if (m_panelShown != 0) {
        painter.fillRect(rect(), palette().color(QPalette::Button));
        painter.setPen(dark);
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    } else {
        painter.fillRect(rect(), dark);
    }
    const QPixmap strip = platform::ui::BitmapResource(232);
    if (!strip.isNull())
        painter.drawPixmap(QRect(0, 0, width(), strip.height()), strip);
    else
        painter.fillRect(QRect(0, 0, width(), kStrip - 2), QColor(0x2a, 0x31, 0x39));
    const QPixmap end = platform::ui::BitmapResource(231);
    if (!end.isNull()) {
        painter.drawPixmap(0, 0, end);
        painter.drawPixmap(width() - end.width(), 0, end);
    }
    painter.setPen(Qt::white);
    painter.setFont(m_titleFont);
    // The title ends 30 pixels before the right edge, clear of the close button that starts 20
    // pixels before it. The lower bound of 0 covers windows narrower than 35 pixels.
    const QRect place(5, 0, std::max(0, width() - 35), 17);
    painter.drawText(place, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                     painter.fontMetrics().elidedText(m_title, Qt::ElideRight, place.width()));
}

void CWndEffectRealtimeProperty::mousePressEvent(QMouseEvent* event)
{
    // The title strip moves the window.
    if (event->button() == Qt::LeftButton && event->position().y() < kStrip && windowHandle() != nullptr) {
        (void)windowHandle()->startSystemMove();
        return;
    }
    QWidget::mousePressEvent(event);
}

void CWndEffectRealtimeProperty::closeEvent(QCloseEvent* event)
{
    // An ignored close event leaves the window open as far as Qt is concerned, and OnSystemClose
    // decides what happens.
    event->ignore();
    OnSystemClose();
}

void CWndEffectRealtimeProperty::changeEvent(QEvent* event)
{
    // Undoes maximizing at once, as the contents have a fixed layout. The state change made here
    // comes back as another event, which finds the window no longer maximized and ends there.
    if (event->type() == QEvent::WindowStateChange && isMaximized())
        setWindowState(windowState() & ~Qt::WindowMaximized);
    QWidget::changeEvent(event);
}

} // namespace effectviews

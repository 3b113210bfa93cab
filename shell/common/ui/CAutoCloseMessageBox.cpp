/*
 * Shows a modal message box whose size and buttons follow from its text and flags. Both Show
 * methods store text, caption and flags and call Run, which sets up the widgets through InitDialog
 * and then enters exec. All four buttons exist from construction on; a run merely places them and
 * shows the ones its flags ask for. Each way out, whether a button, Escape, the close button or a
 * close from outside, ends in done with a button id, and that id is what the Show methods return.
 */
#include "shell/common/ui/CAutoCloseMessageBox.h"

#include "platform/messages/Messages.h"
#include "platform/ui/Skin.h"
#include "shell/common/MessageBox.h"

#include <filesystem>
#include <vector>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

namespace {

constexpr int kMargin = 15;
constexpr int kIconSize = 32;
constexpr int kButtonWidth = 88;
constexpr int kButtonHeight = 21;
// A button's width plus a gap of 6 pixels.
constexpr int kButtonPitch = 94;
// Button ids, texts, m_buttons and the Layout arrays share this index order: OK, Cancel, Yes, No.
constexpr int kButtonIds[4] = {IDOK, IDCANCEL, IDYES, IDNO};
const char* const kButtonTexts[4] = {"OK", "Cancel", "&Yes", "&No"};

} // namespace

int CAutoCloseMessageBox::IconBitmapId(uint32_t flags) noexcept
{
    switch (flags & MB_ICONMASK) {
    case MB_ICONSTOP: return platform::ui::kIconStop;
    case MB_ICONQUESTION: return platform::ui::kIconQuestion;
    case MB_ICONEXCLAMATION: return platform::ui::kIconExclamation;
    case MB_ICONINFORMATION: return platform::ui::kIconInformation;
    default: return 0;
    }
}

// For a text of 200 x 16 with OK and Cancel, the text starts at (71, 25), so right is 271 and
// bottom is 41. The row is 94 * 2 - 6 = 182 wide and starts at (271 + 15 - 182) / 2 = 52, with y
// at 55. The client area becomes 286 x 91.
CAutoCloseMessageBox::Layout CAutoCloseMessageBox::ComputeLayout(const QSize& textSize, uint32_t flags)
{
    Layout layout;
    layout.icon = QRect(kMargin, kMargin, kIconSize, kIconSize);
    layout.text = QRect(kMargin + kIconSize + 24, kMargin + 10, textSize.width(), textSize.height());
    const int right = layout.text.left() + textSize.width();   // R
    const int bottom = layout.text.top() + textSize.height();  // B
    // This is the order on screen, from left to right, while the results are stored under the
    // fixed indexes. With {2, 3, 1}, Cancel keeps index 1 but stands third.
    std::vector<int> order; // indexes into OK, Cancel, Yes, No
    switch (flags & 0x0F) {
    case MB_OK: order = {0}; break;
    case MB_OKCANCEL: order = {0, 1}; break;
    case MB_YESNOCANCEL: order = {2, 3, 1}; break;
    case MB_YESNO: order = {2, 3}; break;
    default: break;
    }
    // The text size plays no part here. The fourth button ends at 15 + 3 * 94 + 88 = 385, which
    // leaves the usual margin in the 400 pixel wide template.
    if (order.empty()) {
        // The template's own arrangement: all four in a row, the template's size.
        for (int i = 0; i < 4; ++i) {
            layout.buttons[i] = QRect(kMargin + i * kButtonPitch, 80, kButtonWidth, kButtonHeight);
            layout.shown[i] = true;
        }
        layout.client = kTemplateSize;
        return layout;
    }
    const int n = static_cast<int>(order.size());
    const int rowWidth = kButtonPitch * n - 6;
    // The row is centred in the client width unless the text is too narrow for it; then it starts
    // at the left margin and the buttons decide the width. Yes, No and Cancel under a 10 pixel
    // wide text start at 15 and end at 291, giving a width of 306.
    const int x0 = right - kMargin < rowWidth ? kMargin : (right + kMargin - rowWidth) / 2;
    const int y = bottom + 14;
    for (int k = 0; k < n; ++k) {
        layout.buttons[static_cast<std::size_t>(order[static_cast<std::size_t>(k)])] =
            QRect(x0 + k * kButtonPitch, y, kButtonWidth, kButtonHeight);
        layout.shown[static_cast<std::size_t>(order[static_cast<std::size_t>(k)])] = true;
    }
    const QRect& last = layout.buttons[static_cast<std::size_t>(order.back())];
    const int lastRight = last.left() + last.width();
    const int width = std::max(std::max(right, lastRight) + kMargin, kMinimumWidth);
    layout.client = QSize(width, last.top() + last.height() + kMargin);
    return layout;
}

CAutoCloseMessageBox::CAutoCloseMessageBox(QWidget* parent)
    : QDialog(parent), m_icon(new QLabel(this)), m_label(new QLabel(this))
{
    platform::ui::ApplySkin(*this);
    platform::ui::SetControlId(*m_icon, kIconControl);
    platform::ui::SetControlId(*m_label, kTextControl);
    m_label->setTextFormat(Qt::PlainText);
    m_label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    for (int i = 0; i < 4; ++i) {
        auto* button = new QPushButton(QString::fromLatin1(kButtonTexts[i]), this);
        platform::ui::SetControlId(*button, kButtonIds[i]);
        // Otherwise a button with the focus would become the default by itself; this way Enter
        // outside a focused button stays with the one InitDialog selects.
        button->setAutoDefault(false);
        const int id = kButtonIds[i];
        connect(button, &QPushButton::clicked, this, [this, id] { done(id); });
        m_buttons[static_cast<std::size_t>(i)] = button;
    }
}

CAutoCloseMessageBox::~CAutoCloseMessageBox() = default;

int CAutoCloseMessageBox::ShowText(const std::string& text, const std::string& caption, uint32_t flags)
{
    m_text = text;
    m_caption = caption;
    m_flags = flags;
    return Run();
}

// With no sink the caption stays empty, and InitDialog then uses the name of the executable
// without its extension.
int CAutoCloseMessageBox::ShowStringId(uint32_t id, uint32_t flags)
{
    m_text = LoadMessageText(id);
    m_flags = (flags & MB_ICONMASK) == 0 ? flags | MB_ICONEXCLAMATION : flags;
    CMessageBoxSink* sink = GetMessageBoxSink();
    m_caption = sink != nullptr ? sink->ApplicationTitle() : std::string();
    return Run();
}

void CAutoCloseMessageBox::EnableQueryCancelAutoPlay(bool on)
{
    if (!on) {
        m_queryCancelAutoPlay = 0;
        return;
    }
    // A message id already held is kept, so repeated enabling registers nothing new. The id itself
    // serves as the on/off state.
    if (m_queryCancelAutoPlay == 0)
        m_queryCancelAutoPlay = platform::RegisterMessage("QueryCancelAutoPlay");
}

void CAutoCloseMessageBox::CloseFromOutside()
{
    m_closedFromOutside = true;
    // The queued call runs from the box's event loop and not inside the caller. Qt drops it if the
    // box is destroyed first.
    QMetaObject::invokeMethod(this, [this] { close(); }, Qt::QueuedConnection);
}

void CAutoCloseMessageBox::closeEvent(QCloseEvent* event)
{
    event->accept();
    // The result is Cancel even for a box without a Cancel button, so callers of an OK or Yes/No
    // box must expect that id after a close from outside.
    done(IDCANCEL);
}

void CAutoCloseMessageBox::InitDialog()
{
    const QPixmap icon = platform::ui::BitmapResource(IconBitmapId(m_flags));
    m_icon->setPixmap(icon);
    const QString text = QString::fromStdString(m_text);
    m_label->setText(text);
    // One block without word wrap: the widest line by all lines.
    const QFontMetrics metrics(m_label->font());
    const QRect measured = text.isEmpty() ? QRect() : metrics.boundingRect(QRect(), Qt::AlignLeft | Qt::TextExpandTabs, text);
    const Layout layout = ComputeLayout(QSize(measured.width() + 1, measured.height()), m_flags);
    m_icon->setGeometry(layout.icon);
    m_label->setGeometry(layout.text);
    for (std::size_t i = 0; i < 4; ++i) {
        m_buttons[i]->setGeometry(layout.buttons[i]);
        m_buttons[i]->setVisible(layout.shown[i]);
    }
    // The size has to be fixed before the box is centred below, because rect() is used there.
    setFixedSize(layout.client);
    const uint32_t set = m_flags & 0x0F;
    Qt::WindowFlags windowFlags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    if (set != MB_OK && set != MB_YESNO)
        windowFlags |= Qt::WindowCloseButtonHint; // no close button where there is no Cancel
    // Changing the window flags hides a visible widget, so this has to happen before exec shows
    // the box.
    setWindowFlags(windowFlags);
    QString caption = QString::fromStdString(m_caption);
    if (caption.isEmpty())
        caption = QString::fromStdString(
            std::filesystem::path(QCoreApplication::applicationFilePath().toStdString()).stem().string());
    setWindowTitle(caption);
    // The default button takes the focus and Enter: the first of the row unless the
    // flags name the second or the third.
    std::vector<int> row;
    switch (set) {
    case MB_OKCANCEL: row = {0, 1}; break;
    case MB_YESNOCANCEL: row = {2, 3, 1}; break;
    case MB_YESNO: row = {2, 3}; break;
    default: break;
    }
    // The bits hold a zero-based place in the row, not a button index. For Yes, No and Cancel,
    // 0x200 gives 2, and row[2] is index 1, the Cancel button.
    const std::size_t wanted = (m_flags & MB_DEFMASK) >> 8;
    int chosen = !row.empty() && wanted < row.size() ? row[wanted] : -1;
    // This applies when the row is empty or the wanted place lies beyond it: the first visible
    // button in the order OK, Yes, Cancel, No is taken. A Yes/No box asked for its third button
    // thus falls back to Yes.
    for (const int index : {0, 2, 1, 3})
        if (chosen < 0 && layout.shown[static_cast<std::size_t>(index)])
            chosen = index;
    if (chosen >= 0) {
        m_buttons[static_cast<std::size_t>(chosen)]->setDefault(true);
        m_buttons[static_cast<std::size_t>(chosen)]->setFocus();
    }
    if (const QWidget* owner = parentWidget())
        move(owner->geometry().center() - rect().center());
    else if (const QScreen* screen = this->screen())
        move(screen->availableGeometry().center() - rect().center());
}

int CAutoCloseMessageBox::Run()
{
    // Set up anew for each run, so one object can show different texts in turn.
    InitDialog();
    return exec();
}

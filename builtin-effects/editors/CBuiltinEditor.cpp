/*
 * Opens and closes the editor window of a built-in effect, brings parameter, mode, sample rate,
 * channel and band changes to it from other threads, and shows messages and help files. Changes
 * reported on the editor thread act at once, except band changes; those from elsewhere are parked
 * until idle() hands them to the matching hook. openModel() builds the frame and its controls,
 * open() puts a window round them, and closeFrame() undoes both. The message shower, help opener
 * and help folder are shared by the whole process under one mutex.
 */
#include "builtin-effects/editors/CBuiltinEditor.h"

#include "model/helpers/Trace.h"
#include "platform/ui/Skin.h"
#include "platform/vst/gui/Popups.h"

#include <QApplication>
#include <QBitmap>
#include <QDesktopServices>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QUrl>
#include <QWidget>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <unistd.h>

// The pictures compiled into this library.
static void RegisterBuiltinPictures()
{
    // The static initialiser runs once, even with several threads calling. Q_INIT_RESOURCE must be
    // used outside a namespace, so this function stays at file scope.
    static const bool once = [] {
        Q_INIT_RESOURCE(builtin_editor_bitmaps);
        return true;
    }();
    (void)once;
}

namespace builtin::editors {

namespace {

// Guards the shower, the opener and the help folder. Being function-local statics, they exist on
// first use, whatever the initialisation order of other files.
std::mutex& ServicesLock()
{
    static std::mutex m;
    return m;
}

BuiltinMessageShower& Shower()
{
    static BuiltinMessageShower shower;
    return shower;
}

BuiltinHelpOpener& HelpOpener()
{
    static BuiltinHelpOpener opener;
    return opener;
}

std::string& HelpFolder()
{
    static std::string folder;
    return folder;
}

// Folder of the running executable with a trailing slash, read from the Linux /proc link:
// /opt/a/host gives /opt/a/. Empty when the link can't be read.
std::string ProgramFolder()
{
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || self.empty())
        return {};
    return self.parent_path().string() + "/";
}

} // namespace

void SetBuiltinMessageShower(BuiltinMessageShower shower)
{
    std::lock_guard lock(ServicesLock());
    Shower() = std::move(shower);
}

void ShowBuiltinMessage(const std::string& text, const std::string& caption)
{
    // The shower is copied under the lock and called after it is released, so a shower that sets a
    // new one doesn't deadlock on the non-recursive mutex.
    BuiltinMessageShower shower;
    {
        std::lock_guard lock(ServicesLock());
        shower = Shower();
    }
    if (shower) {
        shower(text, caption);
        return;
    }
    // A message box needs a QApplication and the editor thread; without either the message is
    // dropped.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr || !gui::OnEditorThread())
        return;
    QMessageBox box(QMessageBox::Warning, QString::fromStdString(caption), QString::fromStdString(text),
                    QMessageBox::Ok);
    platform::ui::ApplySkin(box);
    const QPixmap icon = platform::ui::MessageIconPixmap(platform::ui::kIconInformation);
    if (!icon.isNull())
        box.setIconPixmap(icon);
    (void)box.exec();
}

void SetBuiltinHelpOpener(BuiltinHelpOpener opener)
{
    std::lock_guard lock(ServicesLock());
    HelpOpener() = std::move(opener);
}

void SetBuiltinHelpFolder(std::string folder)
{
    // OpenBuiltinHelp() appends the file name directly, so the slash is added here. An empty
    // folder stays empty and selects the program folder.
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    std::lock_guard lock(ServicesLock());
    HelpFolder() = std::move(folder);
}

std::string BuiltinHelpFolder()
{
    {
        std::lock_guard lock(ServicesLock());
        if (!HelpFolder().empty())
            return HelpFolder();
    }
    return ProgramFolder();
}

void OpenBuiltinHelp(const char* helpFile)
{
    const std::string folder = BuiltinHelpFolder();
    if (folder.empty() || helpFile == nullptr)
        return;
    const std::string path = folder + helpFile;
    // Opened only to find out whether the file can be read; the opener gets the path, not the
    // handle.
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        std::fclose(f);
    } else {
        // A very long path is cut to fit the buffer, still null-terminated.
        char text[1200];
        std::snprintf(text, sizeof text, "Could not open .chm help file: %s\nHave you moved it?", path.c_str());
        ShowBuiltinMessage(text, "Error");
        return;
    }
    BuiltinHelpOpener opener;
    {
        std::lock_guard lock(ServicesLock());
        opener = HelpOpener();
    }
    if (opener)
        opener(path);
    else
        (void)QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path)));
}

gui::BitmapRef LoadBuiltinBitmap(int id)
{
    RegisterBuiltinPictures();
    return gui::CBitmap::Load(QStringLiteral("builtin"), id, false, false);
}

// ---- about view ----

CBuiltinAboutView::CBuiltinAboutView(const gui::CRect& size, int32_t tag, gui::BitmapRef background,
                                     const char* helpFile) noexcept
    : CControl(size, nullptr, tag, std::move(background)), m_helpFile(helpFile)
{
}

void CBuiltinAboutView::draw(gui::CDrawContext& context)
{
    DrawBackgroundUnder(context, background().get(), size());
}

void CBuiltinAboutView::onMouseDown(gui::CPoint where, int32_t buttons)
{
    // m_menuOpen keeps a second press from opening another menu while PopupMenu() has yet to
    // return.
    if (m_menuOpen || (buttons & gui::kLButton) == 0 || frame() == nullptr)
        return;
    m_menuOpen = true;
    char version[64];
    std::snprintf(version, sizeof version, "S/W Version:     %d.%d", 2, 0);
    const int chosen = gui::PopupMenu(*frame(), where, {QStringLiteral("HELP..."), QString::fromLatin1(version)}, 1);
    m_menuOpen = false;
    // Only entry 0, the help line, does anything; the version line is there to be read.
    if (chosen == 0)
        OpenBuiltinHelp(m_helpFile);
}

// ---- frame ----

CBuiltinEditor::CBuiltinEditor(CBuiltinEffect& effect, const TEditorDescription& description,
                               platform::Clock& clock)
    : m_effect(effect), m_desc(description), m_clock(clock)
{
    m_rect.top = 0;
    m_rect.left = 0;
    m_rect.bottom = static_cast<int16_t>(description.height);
    m_rect.right = static_cast<int16_t>(description.width);
    (void)gui::OnEditorThread(); // learns the editor thread when made there
    m_background = LoadBuiltinBitmap(description.backgroundId);
    if (!m_background) {
        // Shown when the editor opens: this may run off the UI thread.
        m_backgroundMissing = true;
        TracePrintf(1, "%s: Failed to find background bitmap %d", description.name, description.backgroundId);
    }
}

CBuiltinEditor::~CBuiltinEditor()
{
    // The window was given a reference to the frame, so it closes before the frame is destroyed.
    m_open.store(false, std::memory_order_release);
    m_window.close();
    m_byTag.clear();
    m_frame.reset();
}

bool CBuiltinEditor::getRect(ERect** rect)
{
    if (rect == nullptr)
        return false;
    *rect = &m_rect;
    return true;
}

QRegion CBuiltinEditor::outline() const
{
    // One-bit mask: color1 pixels become the region and color0 pixels are cut off, leaving corners
    // of 25 pixels radius. Antialiasing is off because a mask has no half-covered pixels.
    QBitmap mask(m_desc.width, m_desc.height);
    mask.fill(Qt::color0);
    QPainter p(&mask);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::color1);
    p.drawRoundedRect(QRect(0, 0, m_desc.width, m_desc.height), 25, 25);
    p.end();
    return QRegion(mask);
}

bool CBuiltinEditor::openModel()
{
    if (isOpen())
        return false;
    (void)gui::OnEditorThread();
    // The editor still counts as closed here, so waiting parameter, mode and rate changes are
    // taken without reaching their hooks. A waiting channel count does reach m_meterChannels
    // before the controls are built.
    applyPending();
    m_frame = std::make_unique<gui::CFrame>(m_desc.width, m_desc.height, this);
    m_frame->setBackground(m_background);
    if (m_desc.aboutTag >= 0)
        add(std::make_unique<CBuiltinAboutView>(m_desc.aboutRect, m_desc.aboutTag, m_background, m_desc.helpFile));
    buildControls();
    m_lastPoll = m_clock.NowMs();
    // Set last, so valueChanged() ignores what controls report while they are being built.
    m_open.store(true, std::memory_order_release);
    return true;
}

bool CBuiltinEditor::open(void* parent)
{
    if (isOpen())
        return false;
    // Reported once per editor object, however often it is opened.
    if (m_backgroundMissing && !m_backgroundReported) {
        m_backgroundReported = true;
        ShowBuiltinMessage("Failed to find background bitmap", "Problem");
    }
    if (!openModel())
        return false;
    // Without a parent the frame and controls stay open with no window.
    if (parent != nullptr) {
        if (!m_window.openChild(static_cast<QWidget*>(parent), *m_frame)) {
            closeFrame();
            return false;
        }
        if (QWidget* w = m_window.widget())
            w->setMask(outline());
    }
    return true;
}

void CBuiltinEditor::close()
{
    if (!isOpen())
        return;
    closeFrame();
}

// The open flag falls first, then the window lets go of the frame, and the control pointers are
// dropped before the frame is destroyed. The bitmap cache lasts for one opening; m_background is
// kept for the next.
void CBuiltinEditor::closeFrame()
{
    m_open.store(false, std::memory_order_release);
    m_window.close();
    forgetControls();
    m_byTag.clear();
    m_frame.reset();
    m_bitmaps.clear();
}

gui::CControl* CBuiltinEditor::control(int32_t tag) const
{
    const auto it = m_byTag.find(tag);
    return it == m_byTag.end() ? nullptr : it->second;
}

gui::BitmapRef CBuiltinEditor::bitmap(int id)
{
    auto it = m_bitmaps.find(id);
    if (it != m_bitmaps.end())
        return it->second;
    gui::BitmapRef b = LoadBuiltinBitmap(id);
    // A failed load is cached too, so a missing picture isn't looked for again until the editor
    // closes.
    m_bitmaps.emplace(id, b);
    return b;
}

// On the editor thread a value for a closed editor is dropped; from other threads it is posted and
// delivered by applyPending().
void CBuiltinEditor::setParameter(int32_t index, float value)
{
    if (index < 0 || index >= kMaxBuiltinValues)
        return;
    if (gui::OnEditorThread()) {
        if (isOpen())
            parameterChanged(index, value);
        return;
    }
    m_pendingParams.post(static_cast<size_t>(index), value);
}

void CBuiltinEditor::setMeterChannelCount(int32_t count)
{
    if (gui::OnEditorThread()) {
        m_meterChannels = count < 2 ? 2 : count;
        meterChannelsChanged(m_meterChannels);
        return;
    }
    // Counts below 2 become 2, which leaves 0 free to mean that nothing is waiting.
    m_pendingChannels.store(count < 2 ? 2 : count, std::memory_order_release);
    m_anyPending.store(true, std::memory_order_release);
}

// Masks add up until idle() takes them: 1 followed by 4 arrives as 5 in a single onBandsChanged().
void CBuiltinEditor::bandsChanged(int32_t mask)
{
    // Curves are recomputed at idle only, whichever thread changed the band.
    m_pendingBands.fetch_or(mask, std::memory_order_acq_rel);
}

void CBuiltinEditor::modeChanged(int32_t index, bool mode, float value)
{
    if (index < 0 || index >= kMaxBuiltinValues)
        return;
    if (gui::OnEditorThread()) {
        if (isOpen())
            onModeChanged(index, mode, value);
        return;
    }
    const auto i = static_cast<size_t>(index);
    // The value goes in before the mode, whose release store pairs with the acquire exchange in
    // applyPendingState(), so a reader that sees the mode also sees its value. Mode 0 means
    // nothing waiting, 1 false, 2 true.
    m_pendingModeValue[i].store(value, std::memory_order_relaxed);
    m_pendingMode[i].store(mode ? 2 : 1, std::memory_order_release);
    m_anyPending.store(true, std::memory_order_release);
}

void CBuiltinEditor::sampleRateChanged()
{
    if (gui::OnEditorThread()) {
        if (isOpen())
            onSampleRateChanged();
        return;
    }
    m_pendingRate.store(true, std::memory_order_release);
    m_anyPending.store(true, std::memory_order_release);
}

// Rate, mode and channel changes go before parameter values. Parameters are taken on every call,
// since posting them doesn't set m_anyPending.
void CBuiltinEditor::applyPending()
{
    applyPendingState();
    m_pendingParams.take([this](size_t i, float value) {
        if (isOpen())
            parameterChanged(static_cast<int32_t>(i), value);
    });
}

void CBuiltinEditor::applyPendingState()
{
    // Cleared before the separate fields are read: a change posted during this pass raises it
    // again and is picked up next time.
    if (!m_anyPending.exchange(false, std::memory_order_acq_rel))
        return;
    // The exchange stands before the isOpen() test, so a change that finds the editor closed is
    // used up, not saved for the next opening.
    if (m_pendingRate.exchange(false, std::memory_order_acq_rel) && isOpen())
        onSampleRateChanged();
    for (std::size_t i = 0; i < m_pendingMode.size(); ++i)
        if (const int8_t m = m_pendingMode[i].exchange(0, std::memory_order_acq_rel); m != 0 && isOpen())
            onModeChanged(static_cast<int32_t>(i), m == 2, m_pendingModeValue[i].load(std::memory_order_relaxed));
    if (const int32_t channels = m_pendingChannels.exchange(0, std::memory_order_acq_rel); channels > 0) {
        m_meterChannels = channels;
        meterChannelsChanged(channels);
    }
}

void CBuiltinEditor::idle()
{
    platform::vst::gui::PumpKitEvents();
    applyPending();
    // Bands are taken only past this point, so while the editor is closed their mask keeps
    // collecting.
    if (!isOpen())
        return;
    if (const int32_t bands = m_pendingBands.exchange(0, std::memory_order_acq_rel); bands != 0)
        onBandsChanged(bands);
    const uint64_t now = m_clock.NowMs();
    everyIdle(now);
    // Meters are polled when more than 50 ms have passed: not at 50, but at 51. Restarting from
    // now means a late idle causes one poll, not a burst to catch up.
    if (now - m_lastPoll > 50) {
        m_lastPoll = now;
        pollMeters(now);
    }
}

void CBuiltinEditor::valueChanged(gui::CDrawContext*, gui::CControl* control)
{
    if (control != nullptr && isOpen())
        controlChanged(*control);
}

void CBuiltinEditor::beginEdit(int32_t tag)
{
    // A negative result marks a tag without a parameter, and no edit is reported for it. endEdit()
    // applies the same test, so the two stay paired.
    if (const int32_t p = parameterOfTag(tag); p >= 0)
        (void)m_effect.beginEdit(p);
}

void CBuiltinEditor::endEdit(int32_t tag)
{
    if (const int32_t p = parameterOfTag(tag); p >= 0)
        (void)m_effect.endEdit(p);
}

void CBuiltinEditor::invalidate()
{
    m_window.invalidate();
}

void CBuiltinEditor::automate(int32_t index, float value)
{
    m_effect.setParameterAutomated(index, value);
}

// Sends the old value first with parameter updates disabled, then the new one with its fraction
// cut off, so 1.7 goes out as 1. Updates must be enabled again before the second call, or the new
// value would fall under the disabled stretch.
void CBuiltinEditor::automateSwitch(int32_t index, float value)
{
    const float old = m_effect.getParameter(index);
    m_effect.disableParameterUpdates();
    m_effect.setParameterAutomated(index, old);
    m_effect.enableParameterUpdates();
    m_effect.setParameterAutomated(index, std::trunc(value));
}

} // namespace builtin::editors

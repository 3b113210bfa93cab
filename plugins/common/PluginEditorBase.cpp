/*
 * Puts a frame of controls into the host's window and carries values between those controls and
 * the effect. Opening builds the frame first, lets the derived class fill it, then embeds it;
 * closing undoes this in a fixed order, and the pair can be repeated. Calls that arrive on another
 * thread wait in pending slots until idle applies them, after which idle compares the refresh
 * count with the last one seen to decide on a meter redraw. The frame owns the controls, while the
 * text and meter arrays only point into it.
 */
#include "plugins/common/PluginEditorBase.h"

#include "platform/registry/Registry.h"

#include <QDesktopServices>
#include <QLocale>
#include <QUrl>

#include <mutex>
#include <vector>

namespace plugins {

namespace {

std::mutex& OpenerLock()
{
    static std::mutex m;
    return m;
}

HelpOpener& Opener()
{
    // Built on first use, so the default is in place even when SetHelpOpener was never called.
    static HelpOpener opener = [](const std::string& path) {
        QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path)));
    };
    return opener;
}

bool UserSpeaksFrench()
{
    // Compares the language alone, so Canadian French counts as French too.
    return QLocale::system().language() == QLocale::French;
}

} // namespace

void SetHelpOpener(HelpOpener opener)
{
    std::lock_guard lock(OpenerLock());
    Opener() = std::move(opener);
}

// Effect and description are kept as references and must outlive the editor. An empty refreshCount
// is allowed: idle then skips the meter polling.
PluginEditorBase::PluginEditorBase(PluginProcessor& effect, const EditorDescription& description,
                                   std::function<uint64_t()> refreshCount)
    : m_effect(effect), m_desc(description), m_refreshCount(std::move(refreshCount))
{
    m_rect.top = 0;
    m_rect.left = 0;
    m_rect.bottom = static_cast<int16_t>(description.height);
    m_rect.right = static_cast<int16_t>(description.width);
    (void)platform::vst::gui::OnEditorThread(); // learns the editor thread when made there
}

PluginEditorBase::~PluginEditorBase()
{
    // closeFrame is not used here because it calls the pure virtual forgetControls, and the
    // derived part is already destroyed at this point. The window still goes before the frame it
    // was opened on.
    m_isOpen.store(false, std::memory_order_release);
    m_window.close();
    m_frame.reset();
}

bool PluginEditorBase::getRect(ERect** rect)
{
    *rect = &m_rect;
    return true;
}

bool PluginEditorBase::openModel()
{
    // An existing frame is kept, so a second call neither rebuilds controls nor loses their state.
    if (m_frame)
        return true;
    (void)platform::vst::gui::OnEditorThread();
    // The frame has to exist before buildControls, since addValueText and addMeter put their views
    // straight into it.
    m_frame = std::make_unique<gui::CFrame>(m_desc.width, m_desc.height, this);
    buildControls();
    // Starts from the current count, so refreshes that fell due while the editor was closed do not
    // trigger one at the first idle.
    m_lastRefresh = m_refreshCount ? m_refreshCount() : 0;
    // Raised last: until then acceptsParameter refuses updates, so none reaches a half-built set
    // of controls.
    m_isOpen.store(true, std::memory_order_release);
    return true;
}

bool PluginEditorBase::open(void* parent)
{
    if (m_window.isOpen())
        return true;
    if (!openModel())
        return false;
    if (!m_window.open(parent, *m_frame)) {
        // Without this the frame would survive the failed open, although no window shows it.
        closeFrame();
        return false;
    }
    return true;
}

void PluginEditorBase::close()
{
    closeFrame();
}

void PluginEditorBase::closeFrame()
{
    // Lowered first so acceptsParameter turns updates away during the teardown. The window closes
    // before its frame, and the raw pointers are cleared before the frame destroys the views
    // behind them.
    m_isOpen.store(false, std::memory_order_release);
    m_window.close();
    forgetControls();
    m_texts.fill(nullptr);
    m_meters.fill(nullptr);
    m_frame.reset();
    forgetBitmaps();
}

void PluginEditorBase::idle()
{
    platform::vst::gui::PumpKitEvents();
    // Runs even when the editor is closed, so recorded changes still reach the derived class,
    // which can use acceptsParameter to ignore them.
    applyPending();
    if (!isOpen() || !m_refreshCount)
        return;
    const uint64_t count = m_refreshCount();
    // Several refreshes due since the last idle collapse into one: with 7 seen and 10 read, the
    // meters are redrawn once and 10 is remembered.
    if (count != m_lastRefresh) {
        m_lastRefresh = count;
        refreshMeters();
    }
}

void PluginEditorBase::refreshMeters()
{
    if (!isOpen())
        return;
    for (int c = 0; c < m_desc.meterChannels && c < kMaxMeteredChannels; ++c) {
        PeakMeter* m = m_meters[static_cast<size_t>(c)];
        if (m == nullptr)
            continue;
        // The over state is read before it is cleared below, so the meter shows an over raised
        // since the previous refresh.
        const bool over = m_effect.isChannelOver(c);
        const float peak = m_effect.takeChannelPeak(c);
        RefreshMeter(*m, peakPosition(peak), over);
        m_effect.clearChannelOver(c);
    }
}

void PluginEditorBase::setParameter(VstInt32 index, float value)
{
    if (platform::vst::gui::OnEditorThread()) {
        parameterChanged(index, value);
        return;
    }
    // A negative index would turn into a huge slot number in the cast, so it is dropped here.
    if (index >= 0)
        m_pendingParams.post(static_cast<std::size_t>(index), value);
}

void PluginEditorBase::resetMeters()
{
    if (!platform::vst::gui::OnEditorThread()) {
        // applyPending calls this method again on the editor thread, where it takes the other
        // branch and does the work.
        m_pendingReset.store(true, std::memory_order_release);
        return;
    }
    if (!isOpen())
        return;
    for (PeakMeter* m : m_meters)
        if (m) {
            m->setValue(0.0f);
            m->setDirty();
        }
}

void PluginEditorBase::setInputArrangement(VstInt32 type)
{
    if (platform::vst::gui::OnEditorThread()) {
        arrangementChanged(type);
        return;
    }
    // The type is stored before the flag is released, so an idle that sees the flag also sees this
    // type or a newer one. Of two calls between idles, the later type wins.
    m_pendingArrangementType.store(type, std::memory_order_relaxed);
    m_pendingArrangement.store(true, std::memory_order_release);
}

void PluginEditorBase::applyPending()
{
    // The arrangement goes first, so parameter values are delivered to the controls as they stand
    // after the change. Each flag is taken by an exchange, so a request posted while its handler
    // runs stays pending for the next idle.
    if (m_pendingArrangement.exchange(false, std::memory_order_acq_rel))
        arrangementChanged(m_pendingArrangementType.load(std::memory_order_relaxed));
    m_pendingParams.take([this](std::size_t i, float value) { parameterChanged(static_cast<VstInt32>(i), value); });
    if (m_pendingReset.exchange(false, std::memory_order_acq_rel))
        resetMeters();
}

ValueText* PluginEditorBase::valueText(int index) const noexcept
{
    return index >= 0 && index < static_cast<int>(m_texts.size()) ? m_texts[static_cast<size_t>(index)] : nullptr;
}

PeakMeter* PluginEditorBase::meter(int channel) const noexcept
{
    return channel >= 0 && channel < kMaxMeteredChannels ? m_meters[static_cast<size_t>(channel)] : nullptr;
}

void PluginEditorBase::updateValueText(int index)
{
    ValueText* t = valueText(index);
    if (t == nullptr)
        return;
    // Both buffers start zeroed and have their last byte forced to zero, so the join below ends
    // inside them whatever the effect writes within their bounds. Display and label are joined
    // without a space: "-6" and " dB" give "-6 dB".
    char display[48] = {};
    char label[24] = {};
    m_effect.getParameterDisplay(index, display);
    m_effect.getParameterLabel(index, label);
    display[sizeof display - 1] = 0;
    label[sizeof label - 1] = 0;
    t->setText(std::string(display) + label);
}

void PluginEditorBase::helpIfPressed(VstInt32 index, float value)
{
    // Only an exact 1 counts as a press; the release back to 0 does nothing.
    if (index == m_desc.helpParam && value == 1.0f)
        openHelp();
}

void PluginEditorBase::openHelp()
{
    platform::RegistryKey key;
    if (platform::RegistryKey::Open(platform::RegistryHive::LocalMachine, m_desc.helpKey, key) != S_OK)
        return;
    std::vector<uint8_t> data(520);
    uint32_t type = 0;
    // Goes in as the buffer's capacity and comes back as the number of bytes of the value.
    uint32_t size = static_cast<uint32_t>(data.size());
    if (key.QueryValue("HelpPath", &type, data.data(), &size) != S_OK || type != platform::REG_SZ)
        return;
    std::string path(reinterpret_cast<const char*>(data.data()), size);
    // Registry strings may carry their terminator in the size: "a.htm" stored as 6 bytes is cut to
    // 5 characters. Without a terminator, find gives npos and the whole text stays.
    path = path.substr(0, path.find('\0'));
    if (path.empty())
        return;
    HelpOpener opener;
    {
        // Copied under the lock but called outside it, so an opener may itself call SetHelpOpener
        // without deadlocking.
        std::lock_guard lock(OpenerLock());
        opener = Opener();
    }
    if (opener)
        opener(path);
}

void PluginEditorBase::valueChanged(gui::CDrawContext* context, gui::CControl* control)
{
    const int32_t tag = control->getTag();
    // Controls whose tag is not a parameter index stop here and do not reach the effect.
    if (tag < 0 || tag >= m_desc.numParams)
        return;
    m_effect.setParameterAutomated(tag, control->getValue());
    control->update(context);
}

void PluginEditorBase::beginEdit(int32_t tag)
{
    if (tag >= 0 && tag < m_desc.numParams)
        (void)m_effect.beginEdit(tag);
}

void PluginEditorBase::endEdit(int32_t tag)
{
    if (tag >= 0 && tag < m_desc.numParams)
        (void)m_effect.endEdit(tag);
}

void PluginEditorBase::invalidate()
{
    m_window.invalidate();
}

gui::BitmapRef PluginEditorBase::loadBitmap(int id, bool transparent)
{
    // The cache is keyed by id alone, so the transparent flag of the first load holds until
    // forgetBitmaps.
    auto it = m_bitmaps.find(id);
    if (it != m_bitmaps.end())
        return it->second;
    gui::BitmapRef b = gui::CBitmap::Load(QString::fromLatin1(m_desc.folder), id, UserSpeaksFrench(), transparent);
    m_bitmaps[id] = b;
    return b;
}

void PluginEditorBase::loadBitmaps(std::initializer_list<int> ids, std::initializer_list<int> transparent)
{
    for (int id : ids) {
        bool t = false;
        // With ids 1, 2, 3 and transparent 2, only 2 is loaded as transparent. An id listed only
        // as transparent is not loaded.
        for (int x : transparent)
            t = t || x == id;
        (void)loadBitmap(id, t);
    }
}

gui::BitmapRef PluginEditorBase::bitmap(int id) const
{
    auto it = m_bitmaps.find(id);
    return it != m_bitmaps.end() ? it->second : nullptr;
}

ValueText* PluginEditorBase::addValueText(int index, std::unique_ptr<ValueText> text)
{
    ValueText* t = m_frame->addView(std::move(text));
    // The index is not checked: callers must keep it within the 16 slots and have a frame open.
    m_texts[static_cast<size_t>(index)] = t;
    updateValueText(index);
    return t;
}

void PluginEditorBase::removeValueTexts()
{
    // Iterates by reference so each slot itself is nulled once the frame has dropped its view.
    for (ValueText*& t : m_texts) {
        if (t && m_frame)
            m_frame->removeView(t);
        t = nullptr;
    }
}

PeakMeter* PluginEditorBase::addMeter(int channel, std::unique_ptr<PeakMeter> meter)
{
    PeakMeter* m = m_frame->addView(std::move(meter));
    // As with the texts, the frame owns the meter and this slot only borrows it; the channel must
    // be below kMaxMeteredChannels.
    m_meters[static_cast<size_t>(channel)] = m;
    return m;
}

void PluginEditorBase::removeMeters()
{
    for (PeakMeter*& m : m_meters) {
        if (m && m_frame)
            m_frame->removeView(m);
        m = nullptr;
    }
}

} // namespace plugins

/*
 * Gives volume, mute and recording-source calls for one opened mixer device. fSelectMixerDevice
 * has to succeed first; until then the calls that need a device fail. A typical call names a line
 * by component type or by source name, FindLine resolves it, FindControlByType picks a control on
 * it, and ReadControlDetails or WriteControlDetails moves the values. These steps pass their
 * results on through members such as m_line, m_control and m_values, so each new lookup replaces
 * what the last one left, and a caller that still needs a line has to copy it or look it up again.
 */
#include "mixer/CWendalMixerDevice.h"
#include "platform/messages/Messages.h"

#include <algorithm>

namespace mixer {

using namespace platform::audio;
using platform::Variant;

namespace {

// The control kinds accepted as the switch between recording sources.
bool IsSelectType(uint32_t type)
{
    return type == kMixerControlSingleSelect || type == kMixerControlMux || type == kMixerControlMixer;
}

// Lets callers pass null for a result they don't want.
template <class T>
void ClearOut(T* p)
{
    if (p)
        *p = T{};
}

} // namespace

// Opens nothing yet. A null system is accepted here and turned down in fSelectMixerDevice.
CWendalMixerDevice::CWendalMixerDevice(std::shared_ptr<IMixerSystem> system) : m_system(std::move(system)) {}

// This and the next three methods answer E_NOTIMPL, so there is no late binding by name; callers
// have to use the interface methods directly.
HRESULT CWendalMixerDevice::GetTypeInfoCount(uint32_t* count) noexcept
{
    ClearOut(count);
    return E_NOTIMPL;
}
HRESULT CWendalMixerDevice::GetTypeInfo(uint32_t, uint32_t, void** info) noexcept
{
    ClearOut(info);
    return E_NOTIMPL;
}
HRESULT CWendalMixerDevice::GetIDsOfNames(const platform::IID&, const char16_t**, uint32_t, uint32_t,
                                          int32_t*) noexcept
{
    return E_NOTIMPL;
}
HRESULT CWendalMixerDevice::Invoke(int32_t, const platform::IID&, uint32_t, uint16_t, void*, void*, void*,
                                   uint32_t*) noexcept
{
    return E_NOTIMPL;
}

// ---- Lines, controls and their values ----

bool CWendalMixerDevice::FindLineByComponentType(uint32_t type)
{
    m_lineFound = m_mixer && SUCCEEDED(m_mixer->GetLineByComponentType(type, m_line));
    // Without a destination, FindControlByType has no second line to fall back on.
    m_hasDestination = false;
    return m_lineFound;
}

// First finds the destination of the wanted kind, then searches the sources connected to it. The
// destination stays remembered even if no source has the name. A failing query ends the search
// instead of skipping the entry.
bool CWendalMixerDevice::FindSourceLineByName(const BStr& name, int mode)
{
    m_lineFound = false;
    m_hasDestination = false;
    if (!m_mixer)
        return false;
    // Mode 1 means the recording side; other values mean playback.
    const uint32_t want = mode == 1 ? kMixerWaveIn : kMixerSpeakers;
    MixerLine dest;
    bool found = false;
    for (uint32_t d = 0; d < m_mixer->DestinationCount() && !found; ++d) {
        if (FAILED(m_mixer->GetDestination(d, dest)))
            return false;
        found = dest.componentType == want;
    }
    if (!found)
        return false;
    m_destination = dest;
    m_hasDestination = true;
    const std::string text = name.Utf8();
    for (uint32_t s = 0; s < dest.connections; ++s) {
        MixerLine src;
        if (FAILED(m_mixer->GetSource(dest.destination, s, src)))
            return false;
        // The names have to be equal to the letter, case included. With duplicates, the first
        // source wins.
        if (src.name == text) {
            m_line = src;
            m_lineFound = true;
            return true;
        }
    }
    return false;
}

bool CWendalMixerDevice::FindLine(const LineRef& line)
{
    return line.name ? FindSourceLineByName(*line.name, line.mode) : FindLineByComponentType(line.componentType);
}

// Needs an opened device and a line already in m_line, so callers test m_mixer and FindLine first.
// If several controls have the type, the first is taken.
bool CWendalMixerDevice::FindControlByType(uint32_t type)
{
    m_controlFound = false;
    // Some callers, such as fGetSpeakerMinMaxVolume, are noexcept and have no try of their own, so
    // an exception from the query has to end here as a plain false.
    try {
        // A line without controls of its own is driven through its destination's.
        if ((FAILED(m_mixer->GetLineControls(m_line.lineId, m_controls)) || m_controls.empty()) && m_hasDestination
            && FAILED(m_mixer->GetLineControls(m_destination.lineId, m_controls)))
            return false;
    } catch (...) {
        return false;
    }
    for (const MixerControl& c : m_controls)
        if (c.type == type) {
            m_control = c;
            m_controlFound = true;
            return true;
        }
    return false;
}

// On success m_values holds the values, and m_line and m_control stay set for the caller. A stereo
// line with a separate level per side gives channels 2 and items 0; a uniform control on the same
// line gives channels 1.
bool CWendalMixerDevice::ReadControlDetails(const LineRef& line, uint32_t controlType, uint32_t& channels,
                                            uint32_t& items)
{
    if (!m_mixer || !FindLine(line) || !FindControlByType(controlType))
        return false;
    channels = (m_control.flags & kMixerControlFlagUniform) ? 1 : m_line.channels;
    // Zero items stands for a control with one plain value per channel.
    items = (m_control.flags & kMixerControlFlagMultiple) ? m_control.multipleItems : 0;
    if (channels == 0)
        return false;
    // Drops the values of an earlier read before the device fills in new ones.
    m_values.clear();
    return SUCCEEDED(m_mixer->GetDetails(m_control.id, channels, items, m_values));
}

// Takes the values by value because they are resized here and then moved into m_values. For a
// control with several items, the item count must match the control exactly; for others it must be
// 1.
bool CWendalMixerDevice::WriteControlDetails(const LineRef& line, uint32_t controlType, uint32_t items,
                                             std::vector<uint32_t> values)
{
    if (!m_mixer || !FindLine(line) || !FindControlByType(controlType))
        return false;
    const uint32_t channels = (m_control.flags & kMixerControlFlagUniform) ? 1 : m_line.channels;
    const bool multiple = (m_control.flags & kMixerControlFlagMultiple) != 0;
    // Turns down, for example, a list of three sources when the control now has four, rather than
    // setting the wrong ones.
    if (channels == 0 || (multiple ? items != m_control.multipleItems : items != 1))
        return false;
    // Cuts or fills the list to the size the control takes. A left and right pair for a uniform
    // control shrinks to the left value; missing values become 0.
    values.resize(static_cast<size_t>(channels) * std::max(items, 1u), 0);
    m_values = std::move(values);
    return SUCCEEDED(m_mixer->SetDetails(m_control.id, channels, multiple ? items : 0, m_values));
}

// On a six-channel line the list is the left value followed by five times the right one. The line
// is looked up here for its channel count and again inside WriteControlDetails.
bool CWendalMixerDevice::WriteChannelValues(const LineRef& line, uint32_t controlType, uint32_t left,
                                            uint32_t right)
{
    // Sized from the line: a uniform control takes the first value, every channel after
    // the first takes the second.
    if (!m_mixer || !FindLine(line))
        return false;
    // At least one entry, so that values[0] exists even for a line that reports no channels.
    std::vector<uint32_t> values(std::max(m_line.channels, 1u), right);
    values[0] = left;
    return WriteControlDetails(line, controlType, 1, std::move(values));
}

// Leaves the line and its volume control in m_line and m_control, which fSetSpeakerVolume relies
// on. On failure the two results are not touched.
HRESULT CWendalMixerDevice::MinMax(const LineRef& line, int32_t* minimum, int32_t* maximum)
{
    if (!m_mixer || !FindLine(line) || !FindControlByType(kMixerControlVolume))
        return E_FAIL;
    if (minimum)
        *minimum = static_cast<int32_t>(m_control.minimum);
    if (maximum)
        *maximum = static_cast<int32_t>(m_control.maximum);
    return S_OK;
}

// A level outside the control's range is refused, not clamped, and nothing is written if either
// side is out.
HRESULT CWendalMixerDevice::SetVolume(const LineRef& line, int32_t left, int32_t right)
{
    int32_t minimum = 0, maximum = 0;
    if (FAILED(MinMax(line, &minimum, &maximum)))
        return E_FAIL;
    // Compared as unsigned: a range of 0 to 0xFFFFFFFF arrives here as 0 to -1, and a signed
    // comparison would refuse every level.
    const auto inRange = [&](int32_t v) {
        return static_cast<uint32_t>(v) >= static_cast<uint32_t>(minimum)
            && static_cast<uint32_t>(v) <= static_cast<uint32_t>(maximum);
    };
    if (!inRange(left) || !inRange(right))
        return E_FAIL;
    return WriteChannelValues(line, kMixerControlVolume, static_cast<uint32_t>(left), static_cast<uint32_t>(right))
        ? S_OK
        : E_FAIL;
}

// The results are cleared before anything can fail, so a caller never finds old values beside an
// E_FAIL.
HRESULT CWendalMixerDevice::GetVolume(const LineRef& line, int32_t* channels, int32_t* items, int32_t* size,
                                      Int32Array* data)
{
    ClearOut(channels);
    ClearOut(items);
    ClearOut(size);
    if (data)
        data->clear();
    uint32_t n = 0, perChannel = 0;
    // More than one item per channel is not a plain level and cannot be reported in this form.
    if (!ReadControlDetails(line, kMixerControlVolume, n, perChannel) || perChannel > 1)
        return E_FAIL;
    if (channels)
        *channels = static_cast<int32_t>(n);
    // perChannel is 0 or 1 by now, and both mean one value per channel.
    if (items)
        *items = 1;
    // Bytes per value.
    if (size)
        *size = 4;
    if (data)
        data->assign(m_values.begin(), m_values.begin() + n);
    return S_OK;
}

// Works in two stages: the speakers' volume has to be readable, whichever line is to be muted, and
// only then is the line itself looked up and written.
HRESULT CWendalMixerDevice::SetMute(const LineRef& line, bool mute)
{
    uint32_t channels = 0, items = 0;
    if (!ReadControlDetails(ByType(kMixerSpeakers), kMixerControlVolume, channels, items) || m_line.channels == 0)
        return E_FAIL;
    // Needed again because the read above left the speakers in m_line, and the list below has to
    // fit the channels of the requested line.
    if (!FindLine(line))
        return E_FAIL;
    std::vector<uint32_t> values(std::max(m_line.channels, 1u), mute ? 1u : 0u);
    return WriteControlDetails(line, kMixerControlMute, 1, std::move(values)) ? S_OK : E_FAIL;
}

// The first channel speaks for the whole line. On failure the result is not touched, which
// fIsPlaybackMutedByName uses to supply its own default.
HRESULT CWendalMixerDevice::ReadMute(const LineRef& line, int32_t* muted)
{
    uint32_t channels = 0, items = 0;
    if (!ReadControlDetails(line, kMixerControlMute, channels, items) || m_values.empty())
        return E_FAIL;
    if (muted)
        *muted = m_values[0] != 0 ? 1 : 0;
    return S_OK;
}

// Works on local lines only, so a lookup held in m_line and m_control survives this call.
HRESULT CWendalMixerDevice::SourceNames(uint32_t destinationType, Variant* names)
{
    if (!names || !m_mixer)
        return E_FAIL;
    try {
        MixerLine dest;
        if (FAILED(m_mixer->GetLineByComponentType(destinationType, dest)))
            return E_FAIL;
        platform::BStrArray list;
        for (uint32_t s = 0; s < dest.connections; ++s) {
            MixerLine src;
            // A failure part way still hands over the names collected so far: if the third source
            // fails, the caller gets two names together with E_FAIL.
            if (FAILED(m_mixer->GetSource(dest.destination, s, src))) {
                *names = Variant(std::move(list));
                return E_FAIL;
            }
            list.push_back(BStr::FromUtf8(src.name));
        }
        *names = Variant(std::move(list));
        return S_OK;
    } catch (...) {
        return E_FAIL;
    }
}

// ---- Wave-in selection ----

bool CWendalMixerDevice::FindWaveInSelect(MixerLine& waveIn, MixerControl& select)
{
    // The result goes to the caller's variables, not to the shared members. The line may already
    // be filled in when a later step returns false.
    if (!m_mixer || FAILED(m_mixer->GetLineByComponentType(kMixerWaveIn, waveIn)))
        return false;
    std::vector<MixerControl> controls;
    try {
        if (FAILED(m_mixer->GetLineControls(waveIn.lineId, controls)))
            return false;
    } catch (...) {
        return false;
    }
    // The first switch in the device's own order is used.
    for (const MixerControl& c : controls)
        if (IsSelectType(c.type)) {
            select = c;
            return true;
        }
    return false;
}

// The target must not refer to m_line, because ReadControlDetails below replaces m_line with the
// recording line before target.name is compared.
bool CWendalMixerDevice::SelectWaveInSource(const MixerLine& target)
{
    MixerLine waveIn;
    MixerControl select;
    if (!FindWaveInSelect(waveIn, select))
        return false;
    uint32_t channels = 0, items = 0;
    // The values themselves are not used; a switch that cannot be read is not written either.
    if (!ReadControlDetails(ByType(kMixerWaveIn), select.type, channels, items))
        return false;
    std::vector<std::string> texts;
    try {
        if (FAILED(m_mixer->GetListTexts(select.id, texts)))
            return false;
    } catch (...) {
        return false;
    }
    // Limits the search to entries that exist on both sides. With eight texts and four connections
    // only the first four are compared, so the index found fits the list of four values.
    const size_t entries = std::min<size_t>(texts.size(), waveIn.connections);
    const auto it = std::find(texts.begin(), texts.begin() + static_cast<std::ptrdiff_t>(entries), target.name);
    if (it == texts.begin() + static_cast<std::ptrdiff_t>(entries))
        return false;
    // Switches one source on and the others off: the third of four gives 0, 0, 1, 0. The write
    // fails if the control's item count differs from the number of connections.
    std::vector<uint32_t> values(waveIn.connections, 0);
    values[static_cast<size_t>(it - texts.begin())] = 1;
    return WriteControlDetails(ByType(kMixerWaveIn), select.type, waveIn.connections, std::move(values));
}

bool CWendalMixerDevice::SelectWaveInSourceByComponentType(uint32_t type)
{
    MixerLine waveIn;
    if (!m_mixer || FAILED(m_mixer->GetLineByComponentType(kMixerWaveIn, waveIn)))
        return false;
    for (uint32_t s = 0; s < waveIn.connections; ++s) {
        MixerLine src;
        if (FAILED(m_mixer->GetSource(waveIn.destination, s, src)))
            return false;
        // A source without controls is passed over. The first one that fits decides the result: if
        // selecting it fails, later sources of the same type are not tried.
        if (src.componentType == type && src.controls > 0)
            return SelectWaveInSource(src);
    }
    return false;
}

// ---- IQuenvarMixerControl ----

HRESULT CWendalMixerDevice::lGetMixerID() noexcept { return S_OK; }

// The id is an index into the system's device names. A bad id is refused before anything changes,
// so the current device stays open; a failure after that point leaves no device at all.
HRESULT CWendalMixerDevice::fSelectMixerDevice(int32_t lMixerID, int32_t lNotifySinkWindow) noexcept
{
    try {
        if (!m_system)
            return E_FAIL;
        const size_t count = m_system->DeviceNames().size();
        if (count == 0 || lMixerID < 0 || static_cast<size_t>(lMixerID) >= count)
            return E_FAIL;
        // The old device is let go before the new one is opened, and lookups made on it are
        // forgotten because its line and control ids mean nothing on another device.
        m_mixer.reset();
        m_lineFound = m_controlFound = m_hasDestination = false;
        std::unique_ptr<IMixerBackend> backend;
        if (FAILED(m_system->Open(static_cast<uint32_t>(lMixerID), backend)) || !backend)
            return E_FAIL;
        m_mixer = std::make_unique<MixerDevice>(std::move(backend));
        m_mixerId = static_cast<uint32_t>(lMixerID);
        m_notifySink = lNotifySinkWindow;
        // Each changed control is posted to the notification target, as the card reports it.
        if (lNotifySinkWindow != 0) {
            const auto target = platform::TargetHandle::FromLParam(lNotifySinkWindow);
            // Both values are copied into the callback, which runs after this call has returned
            // and so cannot refer to its local variables.
            const auto device = static_cast<platform::WParam>(lMixerID);
            if (FAILED(m_mixer->Watch([target, device](uint32_t controlId) {
                    (void)platform::PostMessage(target, kMmMixmControlChange, device, static_cast<platform::LParam>(controlId));
                }))) {
                // A device that cannot report changes is not kept when the caller asked for
                // notification.
                m_mixer.reset();
                return E_FAIL;
            }
        }
        return S_OK;
    } catch (...) {
        // An exception may come after the device was set, so it is dropped to match the E_FAIL.
        m_mixer.reset();
        return E_FAIL;
    }
}

// The fixed-line readers and the general IsMuted share ReadMute, so on failure they leave the
// caller's variable as it was.
HRESULT CWendalMixerDevice::fIsSpeakerMuted(int32_t* pfMuted) noexcept { return ReadMute(ByType(kMixerSpeakers), pfMuted); }
HRESULT CWendalMixerDevice::fIsCDMuted(int32_t* pfMuted) noexcept { return ReadMute(ByType(kMixerSrcCompactDisc), pfMuted); }
// A failure is reported as a failure (E_FAIL), like the other mute readers.
HRESULT CWendalMixerDevice::fIsWaveOutMuted(int32_t* pfMuted) noexcept { return ReadMute(ByType(kMixerSrcWaveOut), pfMuted); }
HRESULT CWendalMixerDevice::fIsMidiMuted(int32_t* pfMuted) noexcept { return ReadMute(ByType(kMixerSrcSynthesizer), pfMuted); }
// Like the other switches down to MuteOff, this goes through SetMute and so fails when the
// speakers' volume cannot be read.
HRESULT CWendalMixerDevice::fSpeakerMuteOff() noexcept { return SetMute(ByType(kMixerSpeakers), false); }
HRESULT CWendalMixerDevice::fSpeakerMuteOn() noexcept { return SetMute(ByType(kMixerSpeakers), true); }
HRESULT CWendalMixerDevice::fCDMuteOff() noexcept { return SetMute(ByType(kMixerSrcCompactDisc), false); }
HRESULT CWendalMixerDevice::fCDMuteOn() noexcept { return SetMute(ByType(kMixerSrcCompactDisc), true); }
HRESULT CWendalMixerDevice::fWaveOutMuteOff() noexcept { return SetMute(ByType(kMixerSrcWaveOut), false); }
HRESULT CWendalMixerDevice::fWaveOutMuteOn() noexcept { return SetMute(ByType(kMixerSrcWaveOut), true); }
HRESULT CWendalMixerDevice::fMidiMuteOff() noexcept { return SetMute(ByType(kMixerSrcSynthesizer), false); }
HRESULT CWendalMixerDevice::fMidiMuteOn() noexcept { return SetMute(ByType(kMixerSrcSynthesizer), true); }
HRESULT CWendalMixerDevice::MuteOn(int32_t lComponetType) noexcept
{
    return SetMute(ByType(static_cast<uint32_t>(lComponetType)), true);
}
HRESULT CWendalMixerDevice::MuteOff(int32_t lComponentType) noexcept
{
    return SetMute(ByType(static_cast<uint32_t>(lComponentType)), false);
}
HRESULT CWendalMixerDevice::IsMuted(int32_t lComponentType, int32_t* pfMuted) noexcept
{
    return ReadMute(ByType(static_cast<uint32_t>(lComponentType)), pfMuted);
}

// Lines with one or two channels take the levels directly. Wider lines are scaled from the balance
// read back from the device: 40, 100, 20 set to 50 becomes 20, 50, 10.
HRESULT CWendalMixerDevice::fSetSpeakerVolume(int32_t lLeftVolume, int32_t lRightVolume) noexcept
{
    try {
        const LineRef speakers = ByType(kMixerSpeakers);
        int32_t minimum = 0, maximum = 0;
        if (FAILED(MinMax(speakers, &minimum, &maximum)))
            return E_FAIL;
        const auto left = static_cast<uint32_t>(lLeftVolume), right = static_cast<uint32_t>(lRightVolume);
        const auto lo = static_cast<uint32_t>(minimum), hi = static_cast<uint32_t>(maximum);
        if (left < lo || left > hi || right < lo || right > hi)
            return E_FAIL;
        // MinMax has just looked up the speakers, so m_line is theirs.
        const uint32_t n = m_line.channels;
        if (n == 0)
            return E_FAIL;
        if (n <= 2)
            return WriteChannelValues(speakers, kMixerControlVolume, left, right) ? S_OK : E_FAIL;

        // Wider lines keep the balance between their channels; the loudest follows the level.
        uint32_t channels = 0, items = 0;
        if (!ReadControlDetails(speakers, kMixerControlVolume, channels, items) || items > 1)
            return E_FAIL;
        const uint32_t loudest = *std::max_element(m_values.begin(), m_values.begin() + channels);
        // Silence has no balance to keep, so the last audible one stays saved. After 20, 50, 10 is
        // set to 0, a later 80 still gives 32, 80, 16.
        if (loudest > 0) {
            m_savedLevels.assign(m_values.begin(), m_values.begin() + channels);
            m_savedMaximum = loudest;
        }
        // Left and right cannot be told apart on a wide line, so the higher of the two is the
        // level for its loudest channel.
        const uint32_t target = std::max(left, right);
        std::vector<uint32_t> values(channels, target);
        // With no balance saved yet, the channels all stay at the target level.
        if (m_savedMaximum > 0)
            for (uint32_t c = 0; c < channels; ++c) {
                // The product is taken in 64 bits, since two 32-bit levels can overflow 32. A
                // channel without a saved level counts as the loudest and gets the full target.
                const uint64_t saved = c < m_savedLevels.size() ? m_savedLevels[c] : m_savedMaximum;
                values[c] = static_cast<uint32_t>(saved * target / m_savedMaximum);
            }
        return WriteControlDetails(speakers, kMixerControlVolume, 1, std::move(values)) ? S_OK : E_FAIL;
    } catch (...) {
        return E_FAIL;
    }
}

// These setters share the range check in SetVolume; unlike the speakers, wider lines get the right
// level on each channel after the first.
HRESULT CWendalMixerDevice::fSetCDVolume(int32_t l, int32_t r) noexcept { return SetVolume(ByType(kMixerSrcCompactDisc), l, r); }
HRESULT CWendalMixerDevice::fSetWaveOutVolume(int32_t l, int32_t r) noexcept { return SetVolume(ByType(kMixerSrcWaveOut), l, r); }
HRESULT CWendalMixerDevice::fSetMidiVolume(int32_t l, int32_t r) noexcept { return SetVolume(ByType(kMixerSrcSynthesizer), l, r); }
HRESULT CWendalMixerDevice::fGetSpeakerMinMaxVolume(int32_t* mn, int32_t* mx) noexcept { return MinMax(ByType(kMixerSpeakers), mn, mx); }
HRESULT CWendalMixerDevice::fGetCDMinMaxVolume(int32_t* mn, int32_t* mx) noexcept { return MinMax(ByType(kMixerSrcCompactDisc), mn, mx); }
HRESULT CWendalMixerDevice::fGetWaveOutMinMaxVolume(int32_t* mn, int32_t* mx) noexcept { return MinMax(ByType(kMixerSrcWaveOut), mn, mx); }
HRESULT CWendalMixerDevice::fGetMidiMinMaxVolume(int32_t* mn, int32_t* mx) noexcept { return MinMax(ByType(kMixerSrcSynthesizer), mn, mx); }

// Copying the levels into the caller's array can run out of memory, and an exception leaving a
// noexcept method would end the process. The other volume readers catch for the same reason.
HRESULT CWendalMixerDevice::fGetCDVolume(int32_t* c, int32_t* i, int32_t* s, Int32Array* d) noexcept
{
    try {
        return GetVolume(ByType(kMixerSrcCompactDisc), c, i, s, d);
    } catch (...) {
        return E_FAIL;
    }
}
HRESULT CWendalMixerDevice::fGetWaveOutVolume(int32_t* c, int32_t* i, int32_t* s, Int32Array* d) noexcept
{
    try {
        return GetVolume(ByType(kMixerSrcWaveOut), c, i, s, d);
    } catch (...) {
        return E_FAIL;
    }
}
HRESULT CWendalMixerDevice::fGetMidiVolume(int32_t* c, int32_t* i, int32_t* s, Int32Array* d) noexcept
{
    try {
        return GetVolume(ByType(kMixerSrcSynthesizer), c, i, s, d);
    } catch (...) {
        return E_FAIL;
    }
}

// Reads into local variables first, so that a wide line can be reduced to two channels before the
// caller sees it. Setting the reported pair again leaves the balance as it is, because
// fSetSpeakerVolume scales to the loudest channel too.
HRESULT CWendalMixerDevice::fGetSpeakerVolume(int32_t* c, int32_t* i, int32_t* s, Int32Array* d) noexcept
{
    try {
        Int32Array values;
        int32_t channels = 0;
        const HRESULT hr = GetVolume(ByType(kMixerSpeakers), &channels, i, s, &values);
        // GetVolume cleared only the local count and list, so the caller's own are cleared here.
        if (FAILED(hr)) {
            ClearOut(c);
            if (d)
                d->clear();
            return hr;
        }
        // A wider line is reported as two channels at the level of its loudest one.
        if (channels > 2) {
            // Compared as unsigned, because a level above 0x7FFFFFFF is negative as int32_t and
            // would otherwise lose to a quieter one. Levels 10, 40, 25 are reported as 40, 40.
            const auto loudest = static_cast<uint32_t>(
                *std::max_element(values.begin(), values.end(), [](int32_t a, int32_t b) {
                    return static_cast<uint32_t>(a) < static_cast<uint32_t>(b);
                }));
            values.assign(2, static_cast<int32_t>(loudest));
            channels = 2;
        }
        if (c)
            *c = channels;
        if (d)
            *d = std::move(values);
        return S_OK;
    } catch (...) {
        return E_FAIL;
    }
}

HRESULT CWendalMixerDevice::fSelectMIDIAsWaveInput() noexcept
{
    // The types are tried in this order until one can be selected, so the later ones serve as
    // substitutes on devices without a usable synthesizer source. An exception ends the attempts
    // and falls through to E_FAIL.
    try {
        for (uint32_t type : {kMixerSrcSynthesizer, kMixerSrcPcSpeaker, kMixerSrcWaveOut, kMixerSrcAnalog,
                              kMixerSrcUndefined})
            if (SelectWaveInSourceByComponentType(type))
                return S_OK;
    } catch (...) {
    }
    return E_FAIL;
}

HRESULT CWendalMixerDevice::fSelectCDAsWaveInput() noexcept
{
    try {
        return SelectWaveInSourceByComponentType(kMixerSrcCompactDisc) ? S_OK : E_FAIL;
    } catch (...) {
        return E_FAIL;
    }
}

HRESULT CWendalMixerDevice::fEnableWaveInSelect(int32_t fEnable) noexcept
{
    m_enableWaveInSelect = fEnable != 0;
    return S_OK;
}

// Keeps a copy of which sources are selected, so that fRestoreDeviceWaveInList can put them back
// after another selection. The copy is separate from m_values, which the next read or write
// replaces.
HRESULT CWendalMixerDevice::fStoreDeviceWaveInList() noexcept
{
    try {
        MixerLine waveIn;
        MixerControl select;
        uint32_t channels = 0, items = 0;
        // The order matters: the read fills m_values, and the size test after it keeps the copy
        // below within bounds. On failure an earlier stored list stays valid.
        if (!FindWaveInSelect(waveIn, select) || !ReadControlDetails(ByType(kMixerWaveIn), select.type, channels, items)
            || waveIn.connections == 0 || m_values.size() < waveIn.connections)
            return E_FAIL;
        m_storedWaveIn.assign(m_values.begin(), m_values.begin() + waveIn.connections);
        m_stored = true;
        return S_OK;
    } catch (...) {
        return E_FAIL;
    }
}

HRESULT CWendalMixerDevice::fRestoreDeviceWaveInList() noexcept
{
    try {
        MixerLine waveIn;
        MixerControl select;
        if (!m_stored || !FindWaveInSelect(waveIn, select))
            return E_FAIL;
        // The list is passed as a copy and stays stored, so it can be restored more than once. The
        // write is refused if the control no longer has the same number of items.
        return WriteControlDetails(ByType(kMixerWaveIn), select.type, static_cast<uint32_t>(m_storedWaveIn.size()),
                                   m_storedWaveIn)
            ? S_OK
            : E_FAIL;
    } catch (...) {
        return E_FAIL;
    }
}

HRESULT CWendalMixerDevice::fDeviceMuteByName(const BStr& strDeviceName, int32_t fMute) noexcept
{
    try {
        // Any nonzero request is written as 1. This path writes directly and, unlike SetMute, does
        // not need the speakers' volume.
        const uint32_t v = fMute != 0 ? 1 : 0;
        return WriteChannelValues(ByName(strDeviceName, 0), kMixerControlMute, v, v) ? S_OK : E_FAIL;
    } catch (...) {
        return E_FAIL;
    }
}

HRESULT CWendalMixerDevice::fDeviceGetMinMaxVolumeByName(const BStr& name, int32_t* mn, int32_t* mx) noexcept
{
    // Mode 0 looks among the speakers' sources. If the named source has no controls of its own,
    // the range reported is that of the speakers' control.
    return MinMax(ByName(name, 0), mn, mx);
}

HRESULT CWendalMixerDevice::fDeviceGetVolumeByName(const BStr& name, int32_t* c, int32_t* i, int32_t* s,
                                                   Int32Array* d) noexcept
{
    try {
        return GetVolume(ByName(name, 0), c, i, s, d);
    } catch (...) {
        return E_FAIL;
    }
}

HRESULT CWendalMixerDevice::fDeviceSetVolumeByName(const BStr& name, int32_t l, int32_t r) noexcept
{
    try {
        return SetVolume(ByName(name, 0), l, r);
    } catch (...) {
        return E_FAIL;
    }
}

HRESULT CWendalMixerDevice::fIsDeviceMutedByName(const BStr& name, int32_t* pfMuted) noexcept
{
    // For a source without its own controls this is the mute state of the whole speaker line.
    return ReadMute(ByName(name, 0), pfMuted);
}

// ---- IQuenvarMixerControl2 ----

HRESULT CWendalMixerDevice::fSelectWaveInDeviceByName(const BStr& strDeviceName) noexcept
{
    try {
        if (!FindSourceLineByName(strDeviceName, 1))
            return E_FAIL;
        // A copy is needed, because SelectWaveInSource looks up the recording line and overwrites
        // m_line on the way.
        const MixerLine target = m_line;
        return SelectWaveInSource(target) ? S_OK : E_FAIL;
    } catch (...) {
        return E_FAIL;
    }
}

HRESULT CWendalMixerDevice::fGetWaveInDeviceNames(Variant* pvarDevNames) noexcept
{
    // The list holds the sources' own names, the same text that fSelectWaveInDeviceByName compares
    // with.
    return SourceNames(kMixerWaveIn, pvarDevNames);
}

HRESULT CWendalMixerDevice::fGetWaveInDeviceMinMaxVolumeByName(const BStr& name, int32_t* mn, int32_t* mx) noexcept
{
    // Mode 1 makes this and the next two methods search the recording sources. A name that exists
    // on both sides therefore reaches a different line here than in the fDevice methods.
    return MinMax(ByName(name, 1), mn, mx);
}

HRESULT CWendalMixerDevice::fGetWaveInDeviceVolumeByName(const BStr& name, int32_t* c, int32_t* i, int32_t* s,
                                                         Int32Array* d) noexcept
{
    try {
        return GetVolume(ByName(name, 1), c, i, s, d);
    } catch (...) {
        return E_FAIL;
    }
}

HRESULT CWendalMixerDevice::fSetWaveInDeviceVolumeByName(const BStr& name, int32_t l, int32_t r) noexcept
{
    try {
        return SetVolume(ByName(name, 1), l, r);
    } catch (...) {
        return E_FAIL;
    }
}

// ---- IQuenvarMixerPlaybackLines ----

HRESULT CWendalMixerDevice::fPlaybackGetMinMaxVolumeByName(const BStr& name, int32_t* mn, int32_t* mx) noexcept
{
    // The playback methods pass on to the fDevice ones, which already search the speakers'
    // sources, so a change there shows up here as well.
    return fDeviceGetMinMaxVolumeByName(name, mn, mx);
}

HRESULT CWendalMixerDevice::fPlaybackGetVolumeByName(const BStr& name, int32_t* c, int32_t* i, int32_t* s,
                                                     Int32Array* d) noexcept
{
    return fDeviceGetVolumeByName(name, c, i, s, d);
}

HRESULT CWendalMixerDevice::fPlaybackSetVolumeByName(const BStr& name, int32_t left, int32_t right) noexcept
{
    return fDeviceSetVolumeByName(name, left, right);
}

HRESULT CWendalMixerDevice::fIsPlaybackMutedByName(const BStr& name, int32_t* muted) noexcept
{
    // Set beforehand because ReadMute leaves the value alone on failure: a line that cannot be
    // read is reported as muted, together with E_FAIL.
    if (muted)
        *muted = 1;
    return ReadMute(ByName(name, 0), muted);
}

HRESULT CWendalMixerDevice::fPlaybackMuteByName(const BStr& name, int32_t mute) noexcept
{
    return fDeviceMuteByName(name, mute);
}

HRESULT CWendalMixerDevice::fGetPlaybackDeviceNames(Variant* names) noexcept
{
    // On a failure part way the list may be incomplete, so the return code has to be checked
    // before it is used.
    return SourceNames(kMixerSpeakers, names);
}

} // namespace mixer

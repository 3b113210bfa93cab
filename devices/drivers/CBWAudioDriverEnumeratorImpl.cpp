/*
 * Selects the audio driver family on the device engine, finds the mixer lines that can be recorded
 * from, and reads and sets the volumes of the chosen line and of the speakers. SelectInput is the
 * main path: it lists matching lines, selects the recording and playback mixers, remembers the
 * first line's name and finally selects the DS family. The volume methods then pass Guard, create
 * the mixer control objects on first use and address the recording line by that remembered name.
 * Public methods hold m_lock while they call each other, so the lock must be one that its own
 * thread can take again. Without an engine, selections and volumes fail, while the mixers can
 * still be listed.
 */
#include "devices/drivers/CBWAudioDriverEnumeratorImpl.h"

#include "driver-host/AudioDriverSettings.h"
#include "model/helpers/CBWRegistry.h"
#include "model/helpers/Trace.h"
#include "platform/com/BStr.h"
#include "platform/com/ModuleLoader.h"
#include "platform/text/NoCase.h"
#include "playrec/device-engine/CBWAudioDeviceEngine.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace {

using platform::audio::MixerDevice;
using platform::audio::MixerLine;

// The kind is kept beside the family's name, so that queries can test it without the lock or a
// text comparison. kEmpty means that no family is selected, kOther a name that is none of the
// three.
enum FamilyKind { kEmpty = 0, kMme = 1, kDs = 2, kAsio = 3, kOther = 4 };

// Case does not matter: "asio" gives kAsio. An unknown name such as "Wave" gives kOther, never
// kEmpty.
int KindOf(const std::string& family)
{
    if (family.empty())
        return kEmpty;
    if (platform::EqualsNoCase(family, "MME"))
        return kMme;
    if (platform::EqualsNoCase(family, "DS"))
        return kDs;
    if (platform::EqualsNoCase(family, "ASIO"))
        return kAsio;
    return kOther;
}

// ListSourceLines looks at the recording destinations for this target and at the speakers for any
// other value.
constexpr uint32_t kTargetWaveIn = 2;

platform::BStr Wide(const std::string& text)
{
    return platform::BStr::FromUtf8(text);
}

// Both channel values of a set: one value serves both channels.
bool ChannelPair(const int* values, int count, int32_t& left, int32_t& right)
{
    if (values == nullptr || count < 1)
        return false;
    // {30} gives 30 and 30; {30, 50, 70} gives 30 and 50, as values after the second are ignored.
    left = values[0];
    right = count >= 2 ? values[1] : values[0];
    return true;
}

} // namespace

CBWAudioDriverEnumeratorImpl::CBWAudioDriverEnumeratorImpl(CBWAudioDriverEnumeratorHooks hooks)
    : m_hooks(std::move(hooks))
{
    // From here on a mixer system is present, unless the caller's was, so the listing methods use
    // it without a check. A missing makeControl hook is dealt with in MakeControl instead.
    if (!m_hooks.mixers)
        m_hooks.mixers = platform::audio::MakeAlsaMixerSystem();
}

CBWAudioDriverEnumeratorImpl::~CBWAudioDriverEnumeratorImpl()
{
    ReleaseMixerControl();
}

std::string CBWAudioDriverEnumeratorImpl::GetRecordLineName() const
{
    Lock lock(m_lock);
    return m_recordLine;
}

std::string CBWAudioDriverEnumeratorImpl::GetFamily() const
{
    Lock lock(m_lock);
    return m_family;
}

// --- Families ---

HRESULT CBWAudioDriverEnumeratorImpl::SelectFamily(std::string family)
{
    // The family is stored before anything can fail. Without an engine, or with no driver of that
    // family, the call returns E_FAIL but the new name and kind stay. SelectInput relies on this
    // when it passes an empty text to leave no family selected.
    Lock lock(m_lock);
    m_family = std::move(family);
    m_familyKind = KindOf(m_family);
    CBWAudioDeviceEngine* engine = m_engine.load();
    if (engine == nullptr)
        return E_FAIL;
    std::vector<std::string> names;
    (void)engine->GetDriverNamesOfType(m_family, names);
    if (names.empty())
        return E_FAIL;
    // Read before SelectDriver changes the current driver. It stays -1 when the engine reports
    // none, and then there is nothing to go back to.
    int previous = -1;
    (void)engine->GetSelectedDriverIndex(&previous);
    const HRESULT hr = engine->SelectDriver(names.front(), m_family);
    if (SUCCEEDED(hr) || previous < 0)
        return hr;
    // A driver that cannot open its device never replaces one that could: the previous
    // driver becomes current again.
    TracePrintf(0, "CBWAudioDriverEnumeratorImpl::SelectFamily: the %s driver \"%s\" could not open its device (0x%08X); "
                   "the previous driver stays selected",
                m_family.c_str(), names.front().c_str(), static_cast<unsigned>(hr));
    // The family must match the driver that is current again, so it is taken from the type list at
    // the same index: with previous 1 and types {"MME", "DS"}, it becomes "DS".
    if (SUCCEEDED(engine->SelectDriverAt(previous))) {
        std::vector<std::string> types;
        if (SUCCEEDED(engine->GetDriverTypeNames(types)) && previous < static_cast<int>(types.size())) {
            m_family = types[static_cast<size_t>(previous)];
            m_familyKind = KindOf(m_family);
        }
    }
    // The first error is returned even when the previous driver came back. A caller that needs to
    // know which driver is current must look at the family, as SelectAsio does.
    return hr;
}

bool CBWAudioDriverEnumeratorImpl::IsFamilyDs()
{
    // Without an engine the family is compared with an empty text.
    return m_familyKind.load() == (m_engine.load() != nullptr ? kDs : kEmpty);
}

bool CBWAudioDriverEnumeratorImpl::IsFamilyAsio()
{
    // With neither an engine nor a family, this and IsFamilyDs both answer true.
    return m_familyKind.load() == (m_engine.load() != nullptr ? kAsio : kEmpty);
}

bool CBWAudioDriverEnumeratorImpl::HasMmeDrivers()
{
    CBWAudioDeviceEngine* engine = m_engine.load();
    std::vector<std::string> names;
    return engine != nullptr && SUCCEEDED(engine->GetDriverNamesOfType("MME", names)) && !names.empty();
}

bool CBWAudioDriverEnumeratorImpl::HasDsDrivers()
{
    CBWAudioDeviceEngine* engine = m_engine.load();
    std::vector<std::string> names;
    return engine != nullptr && SUCCEEDED(engine->GetDriverNamesOfType("DS", names)) && !names.empty();
}

// Two conditions must hold: the engine lists ASIO drivers, and the stored settings have a
// DriverNum other than 0. A value that cannot be read counts as no drivers.
bool CBWAudioDriverEnumeratorImpl::HasAsioDrivers()
{
    CBWAudioDeviceEngine* engine = m_engine.load();
    if (engine == nullptr)
        return false;
    std::vector<std::string> names;
    (void)engine->GetDriverNamesOfType(engine->GetAsioTypeName(), names);
    if (names.empty())
        return false;
    CBWRegistry key;
    key.SetKey("Quenvar Corporation", "Marovane Loomdeck", "Settings\\Play Record\\Audio Driver\\ASIO");
    uint32_t count = 0;
    return key.ReadDword("DriverNum", count) && count != 0;
}

HRESULT CBWAudioDriverEnumeratorImpl::SelectAsio(int)
{
    CBWAudioDeviceEngine* engine = m_engine.load();
    if (engine == nullptr)
        return E_FAIL;
    Lock lock(m_lock);
    // Saved because both are overwritten before it is known whether the ASIO driver opens.
    const std::string line = m_recordLine;
    const int rate = m_projectRate;
    m_recordLine = engine->GetAsioTypeName();
    m_projectRate = ReadFrequencyAsio();
    const HRESULT hr = SelectFamily(engine->GetAsioTypeName());
    // A failure with another kind than ASIO means that SelectFamily went back to the earlier
    // driver. If the kind is still ASIO, nothing else was restored, so the ASIO line name stays
    // and the mixers are released although the call failed.
    if (FAILED(hr) && m_familyKind.load() != kAsio) {
        // The previous driver was restored: its recording line and mixers stay in use.
        m_recordLine = line;
        m_projectRate = rate;
        return hr;
    }
    // The mixers are not used with ASIO.
    ReleaseMixerControl();
    return hr;
}

int CBWAudioDriverEnumeratorImpl::GetProjectSampleRate()
{
    // This getter also writes: the rate is determined again for the current family on each call
    // and stored, hence the lock.
    Lock lock(m_lock);
    m_projectRate = RefreshProjectSampleRate(m_family);
    return m_projectRate;
}

// --- Mixer control objects ---

HRESULT CBWAudioDriverEnumeratorImpl::MakeControl(platform::ComPtr<mixer::IQuenvarMixerControl>& out)
{
    // A hook replaces the library altogether. Otherwise the control comes from the shared library
    // beside the module. Callers check both the result and the pointer.
    if (m_hooks.makeControl)
        return m_hooks.makeControl(out);
    return platform::CreateInstanceBesideModule(nullptr, "libQuenvarMixerControl.so", mixer::CLSID_QuenvarMixerControl,
                                                 nullptr, 1, mixer::IQuenvarMixerControl::kIid, out.PutVoid());
}

// Recording and playback get separate control objects because each has its own mixer selected on
// it, possibly a different one. Each part is created only while it is missing, so a failed one is
// tried again at the next call. The result is the recording control, which can be null even when
// the playback control exists.
mixer::IQuenvarMixerControl* CBWAudioDriverEnumeratorImpl::CreateMixerControl()
{
    if (!m_recordControl) {
        platform::ComPtr<mixer::IQuenvarMixerControl> control;
        if (MakeControl(control) == S_OK && control) {
            platform::ComPtr<mixer::IQuenvarMixerControl2> line;
            platform::ComPtr<mixer::IQuenvarMixerPlaybackLines> playback;
            // The three recording pointers are set together or not at all: a control that lacks
            // either extra interface is dropped. A non-null m_recordControl therefore means that
            // the other two are there as well.
            if (SUCCEEDED(control.As(line)) && line && SUCCEEDED(control.As(playback)) && playback) {
                m_recordControl = control;
                m_recordLineControl = line;
                m_playbackLines = playback;
            }
        }
    }
    if (!m_playbackControl) {
        platform::ComPtr<mixer::IQuenvarMixerControl> control;
        if (MakeControl(control) >= 0 && control)
            m_playbackControl = control;
    }
    return m_recordControl.Get();
}

// Creates the control if needed and makes sure a mixer was selected on it. When that selection
// fails, the control is returned all the same and the next call tries again.
mixer::IQuenvarMixerControl* CBWAudioDriverEnumeratorImpl::GetPlaybackMixerControl()
{
    if (!m_playbackControl)
        (void)CreateMixerControl();
    // The master volume may come before any recording source was chosen: the speakers
    // are then those of the current output device's mixer.
    if (m_playbackControl && !m_playbackSelected) {
        std::string input, output;
        if (CBWAudioDeviceEngine* engine = m_engine.load())
            (void)engine->GetFamilyDeviceNames("DS", &input, &output);
        (void)SelectPlaybackMixer(output);
    }
    return m_playbackControl.Get();
}

mixer::IQuenvarMixerControl2* CBWAudioDriverEnumeratorImpl::GetRecordLineControl()
{
    if (!m_recordLineControl)
        (void)CreateMixerControl();
    return m_recordLineControl.Get();
}

void CBWAudioDriverEnumeratorImpl::ReleaseMixerControl()
{
    Lock lock(m_lock);
    m_playbackLines.Reset();
    m_recordLineControl.Reset();
    m_recordControl.Reset();
    m_playbackControl.Reset();
    // A playback control made later has no mixer selected yet; a flag left true would make
    // GetPlaybackMixerControl skip that step.
    m_playbackSelected = false;
}

// --- Listing ---

int CBWAudioDriverEnumeratorImpl::GetMixerCount()
{
    return static_cast<int>(m_hooks.mixers->DeviceNames().size());
}

HRESULT CBWAudioDriverEnumeratorImpl::GetMixerNames(std::vector<std::string>& names)
{
    names = m_hooks.mixers->DeviceNames();
    return S_OK;
}

// Ignores case and slashes, so "S/PDIF In" is compared as "SPDIF IN" and found. The cast to
// unsigned char is needed because toupper is undefined for negative values, which bytes of UTF-8
// text can be.
bool CBWAudioDriverEnumeratorImpl::IsSpdifName(const std::string& name)
{
    std::string folded;
    for (char c : name)
        if (c != '/')
            folded += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return folded.find("SPDIF") != std::string::npos;
}

HRESULT CBWAudioDriverEnumeratorImpl::ListSourceLines(std::string mixerName, uint32_t targetType,
                                                      uint32_t componentType, std::vector<std::string>& lines)
{
    // Walks from the mixer to its destinations of the wanted type and on to their sources, and
    // collects the names of the matching ones.
    Lock lock(m_lock);
    lines.clear();
    const std::vector<std::string> names = m_hooks.mixers->DeviceNames();
    // An unknown mixer name is replaced by the first mixer's. Without any mixer the loop below has
    // nothing to do and the result is an empty list with S_OK.
    if (!names.empty() && std::none_of(names.begin(), names.end(), [&](const std::string& n) {
            return platform::EqualsNoCase(n, mixerName);
        }))
        mixerName = names.front();
    // A component type outside the known range is not an error: it gives an empty list and S_OK.
    if (componentType < platform::audio::kMixerSrcUndefined || componentType > platform::audio::kMixerSrcAnalog)
        return S_OK;
    const uint32_t destinationType = targetType == kTargetWaveIn ? platform::audio::kMixerWaveIn
                                                                 : platform::audio::kMixerSpeakers;
    // A failure is remembered but does not stop the search, so E_FAIL can come together with lines
    // that were found elsewhere. Callers in this class go by the list and ignore the result.
    HRESULT result = S_OK;
    // The position in the name list is also the id that Open takes. Mixers that share the name all
    // contribute their lines.
    for (uint32_t id = 0; id < names.size(); ++id) {
        if (!platform::EqualsNoCase(names[id], mixerName))
            continue;
        std::unique_ptr<platform::audio::IMixerBackend> backend;
        if (FAILED(m_hooks.mixers->Open(id, backend)) || !backend) {
            result = E_FAIL;
            continue;
        }
        MixerDevice device(std::move(backend));
        for (uint32_t d = 0; d < device.DestinationCount(); ++d) {
            MixerLine destination;
            if (FAILED(device.GetDestination(d, destination))) {
                result = E_FAIL;
                continue;
            }
            if (destination.componentType != destinationType)
                continue;
            for (uint32_t s = 0; s < destination.connections; ++s) {
                MixerLine source;
                if (FAILED(device.GetSource(d, s, source))) {
                    result = E_FAIL;
                    continue;
                }
                // A source without a type of its own is accepted by its name when that says SPDIF,
                // whichever type was asked for.
                if (source.componentType == componentType ||
                    (source.componentType == platform::audio::kMixerSrcUndefined && IsSpdifName(source.name)))
                    lines.push_back(source.name);
            }
        }
    }
    return result;
}

// This and the four methods below share one signature, so that HasInput and SelectInput can take
// any of them as a ListLines pointer.
HRESULT CBWAudioDriverEnumeratorImpl::ListDigitalLines(std::string mixerName, std::vector<std::string>& lines)
{
    return ListSourceLines(std::move(mixerName), kTargetWaveIn, platform::audio::kMixerSrcDigital, lines);
}

HRESULT CBWAudioDriverEnumeratorImpl::ListLineInLines(std::string mixerName, std::vector<std::string>& lines)
{
    return ListSourceLines(std::move(mixerName), kTargetWaveIn, platform::audio::kMixerSrcLine, lines);
}

HRESULT CBWAudioDriverEnumeratorImpl::ListMicrophoneLines(std::string mixerName, std::vector<std::string>& lines)
{
    return ListSourceLines(std::move(mixerName), kTargetWaveIn, platform::audio::kMixerSrcMicrophone, lines);
}

HRESULT CBWAudioDriverEnumeratorImpl::ListWaveOutLines(std::string mixerName, std::vector<std::string>& lines)
{
    return ListSourceLines(std::move(mixerName), kTargetWaveIn, platform::audio::kMixerSrcWaveOut, lines);
}

HRESULT CBWAudioDriverEnumeratorImpl::ListAnalogLines(std::string mixerName, std::vector<std::string>& lines)
{
    return ListSourceLines(std::move(mixerName), kTargetWaveIn, platform::audio::kMixerSrcAnalog, lines);
}

bool CBWAudioDriverEnumeratorImpl::HasCaptureSources(const std::string& mixerName)
{
    // Tries every component type and stops at the first that yields a line. As in ListSourceLines,
    // a name that is no mixer's is answered for the first mixer.
    Lock lock(m_lock);
    for (uint32_t type = platform::audio::kMixerSrcUndefined; type <= platform::audio::kMixerSrcAnalog; ++type) {
        std::vector<std::string> lines;
        (void)ListSourceLines(mixerName, kTargetWaveIn, type, lines);
        if (!lines.empty())
            return true;
    }
    return false;
}

bool CBWAudioDriverEnumeratorImpl::IsPcmOnlyInput(const std::string& input)
{
    // True for a named device whose mixer offers nothing to record from. An empty name is no
    // device at all.
    return !input.empty() && !HasCaptureSources(input);
}

bool CBWAudioDriverEnumeratorImpl::HasInput(ListLines list)
{
    CBWAudioDeviceEngine* engine = m_engine.load();
    if (engine == nullptr)
        return false;
    std::string input, output;
    (void)engine->GetFamilyDeviceNames("DS", &input, &output);
    if (input.empty())
        return false;
    std::vector<std::string> lines;
    (void)(this->*list)(input, lines);
    // Only the line-in list accepts a device without capture lines. SelectInput applies the same
    // rule, so an input reported here can also be chosen there.
    return !lines.empty() || (list == &CBWAudioDriverEnumeratorImpl::ListLineInLines && IsPcmOnlyInput(input));
}

// --- Selection ---

HRESULT CBWAudioDriverEnumeratorImpl::SelectRecordMixer(std::string name)
{
    Lock lock(m_lock);
    std::vector<std::string> names;
    if (FAILED(GetMixerNames(names)))
        return E_FAIL;
    HRESULT result = E_FAIL;
    const auto it = std::find_if(names.begin(), names.end(),
                                 [&](const std::string& n) { return platform::EqualsNoCase(n, name); });
    if (it != names.end()) {
        m_recordMixer = static_cast<int>(it - names.begin());
        m_projectRate = ReadFrequencyDx();
        result = S_OK;
    }
    // An unknown name leaves the earlier index in place, and that mixer is selected again. The
    // call fails for an unknown name only if no mixer was ever chosen or the control refuses.
    // After a match, the control's answer replaces the S_OK set above.
    if (!names.empty() && m_recordMixer.load() >= 0) {
        (void)CreateMixerControl();
        result = m_recordControl ? m_recordControl->fSelectMixerDevice(m_recordMixer.load(),
                                                                       static_cast<int32_t>(m_notifyWindow.load()))
                                 : E_FAIL;
    }
    return result;
}

HRESULT CBWAudioDriverEnumeratorImpl::SelectPlaybackMixer(std::string name)
{
    Lock lock(m_lock);
    std::vector<std::string> names;
    if (FAILED(GetMixerNames(names)))
        return E_FAIL;
    if (names.empty())
        return E_FAIL;
    // Devices are named by their ALSA location, mixers by their card: a name that is no
    // mixer's falls back to the first mixer, as the listing does.
    const auto it = std::find_if(names.begin(), names.end(),
                                 [&](const std::string& n) { return platform::EqualsNoCase(n, name); });
    const auto index = it == names.end() ? 0 : static_cast<int32_t>(it - names.begin());
    if (!m_playbackControl)
        (void)CreateMixerControl();
    if (!m_playbackControl)
        return E_FAIL;
    const HRESULT hr = m_playbackControl->fSelectMixerDevice(index, static_cast<int32_t>(m_notifyWindow.load()));
    // Only S_OK counts as selected. After anything else GetPlaybackMixerControl selects again on
    // its next call.
    m_playbackSelected = hr == S_OK;
    return hr;
}

HRESULT CBWAudioDriverEnumeratorImpl::SelectDigitalInput()
{
    (void)SelectFamily("DS");
    // DS is made current before the device names are read. The first result can be ignored because
    // SelectInput selects the family once more at its end and returns that outcome.
    return SelectInput(&CBWAudioDriverEnumeratorImpl::ListDigitalLines);
}

HRESULT CBWAudioDriverEnumeratorImpl::SelectInput(ListLines list)
{
    Lock lock(m_lock);
    CBWAudioDeviceEngine* engine = m_engine.load();
    // Without an engine the family is cleared, so that no earlier choice appears to be still in
    // force.
    if (engine == nullptr) {
        (void)SelectFamily("");
        return E_FAIL;
    }
    std::string input, output;
    (void)engine->GetDsDeviceNames(&input, &output);
    std::vector<std::string> lines;
    bool selected = false;
    // The engine names no input device: the first mixer that has a line of the wanted kind takes
    // its place, and the mixers are selected right here.
    if (input.empty()) {
        std::vector<std::string> names;
        (void)GetMixerNames(names);
        for (const std::string& name : names) {
            (void)(this->*list)(name, lines);
            if (!lines.empty()) {
                input = name;
                (void)SelectRecordMixer(input);
                (void)SelectPlaybackMixer(output);
                selected = true;
                break;
            }
        }
    }
    if (!selected) {
        (void)(this->*list)(input, lines);
        if (lines.empty() && list == &CBWAudioDriverEnumeratorImpl::ListLineInLines && IsPcmOnlyInput(input)) {
            // A capture device without mixer capture elements records as it is: the
            // device itself is its line, with no level control.
            m_recordLine = input;
            // Makes GetRecordChannelCount ask the driver for its channels, since no mixer line
            // could tell them.
            m_pcmLine = true;
            return SelectFamily(engine->GetDsTypeName());
        }
        // No line of this kind exists, so the family is cleared as well and an earlier input does
        // not stay selected.
        if (lines.empty()) {
            (void)SelectFamily("");
            return E_FAIL;
        }
        (void)SelectRecordMixer(input);
        (void)SelectPlaybackMixer(output);
    }
    // From here on lines is not empty, and its first entry becomes the recording line. The flag
    // must be cleared, or the channel count would still come from the device.
    m_pcmLine = false;
    m_recordLine = lines.front();
    if (mixer::IQuenvarMixerControl2* line = GetRecordLineControl())
        (void)line->fSelectWaveInDeviceByName(Wide(m_recordLine));
    // The family comes last, once mixers and line are set, and its result decides the whole call;
    // a refused line selection above does not.
    return SelectFamily(engine->GetDsTypeName());
}

bool CBWAudioDriverEnumeratorImpl::IsDigitalLineSelected()
{
    if (!IsFamilyDs())
        return false;
    Lock lock(m_lock);
    std::vector<std::string> names, lines;
    (void)GetMixerNames(names);
    for (const std::string& name : names) {
        (void)ListDigitalLines(name, lines);
        // Comparing the first line of each mixer is enough, because SelectInput takes only the
        // first.
        if (!lines.empty() && lines.front() == m_recordLine)
            return true;
    }
    return false;
}

// --- Volumes ---

bool CBWAudioDriverEnumeratorImpl::Guard(bool needFamily)
{
    // The common gate of the volume methods: there must be an engine, a family other than ASIO and
    // at least one DS or MME driver. With needFamily set, an empty family is refused too;
    // IsPlaybackVolumeAvailable asks for that.
    CBWAudioDeviceEngine* engine = m_engine.load();
    if (engine == nullptr || m_familyKind.load() == kAsio)
        return false;
    if (needFamily && m_familyKind.load() == kEmpty)
        return false;
    return HasDsDrivers() || HasMmeDrivers();
}

int CBWAudioDriverEnumeratorImpl::Widen(int32_t value, int32_t size, int previous) noexcept
{
    // Masked as unsigned bits, so that a small value is not sign-extended: -1 gives 255 with size
    // 1 and 65535 with size 2, but stays -1 with size 4. Any other size keeps the previous value.
    const auto bits = static_cast<uint32_t>(value);
    switch (size) {
    case 1: return static_cast<int>(bits & 0xFFu);
    case 2: return static_cast<int>(bits & 0xFFFFu);
    case 4: return static_cast<int>(bits);
    default: return previous;
    }
}

bool CBWAudioDriverEnumeratorImpl::IsPlaybackVolumeAvailable()
{
    Lock lock(m_lock);
    if (!Guard(true))
        return false;
    mixer::IQuenvarMixerControl* control = GetPlaybackMixerControl();
    int32_t minimum = 0, maximum = 0;
    // The range itself is not used; that the control can report one is what shows there is a
    // volume to set.
    return control != nullptr && control->fGetWaveOutMinMaxVolume(&minimum, &maximum) == S_OK;
}

bool CBWAudioDriverEnumeratorImpl::IsRecordVolumeAvailable()
{
    Lock lock(m_lock);
    if (!Guard(false))
        return false;
    mixer::IQuenvarMixerControl2* line = GetRecordLineControl();
    int32_t minimum = 0, maximum = 0;
    return line != nullptr &&
           line->fGetWaveInDeviceMinMaxVolumeByName(Wide(m_recordLine), &minimum, &maximum) == S_OK;
}

bool CBWAudioDriverEnumeratorImpl::IsPlaybackMuted()
{
    Lock lock(m_lock);
    if (!Guard(false))
        return false;
    mixer::IQuenvarMixerControl* control = GetPlaybackMixerControl();
    int32_t muted = 0;
    // Anything that prevents an answer, Guard included, reads as not muted.
    return control != nullptr && control->fIsSpeakerMuted(&muted) == S_OK && muted != 0;
}

HRESULT CBWAudioDriverEnumeratorImpl::SetPlaybackMute(bool mute)
{
    Lock lock(m_lock);
    if (!Guard(false))
        return E_FAIL;
    mixer::IQuenvarMixerControl* control = GetPlaybackMixerControl();
    if (control == nullptr)
        return E_FAIL;
    return mute ? control->fSpeakerMuteOn() : control->fSpeakerMuteOff();
}

HRESULT CBWAudioDriverEnumeratorImpl::SetRecordVolume(const int* values, int count)
{
    Lock lock(m_lock);
    if (!Guard(false))
        return E_FAIL;
    int32_t left = 0, right = 0;
    // Missing values are refused before a control is created for them. A single value sets both
    // channels.
    if (!ChannelPair(values, count, left, right))
        return E_FAIL;
    mixer::IQuenvarMixerControl2* line = GetRecordLineControl();
    return line != nullptr ? line->fSetWaveInDeviceVolumeByName(Wide(m_recordLine), left, right) : E_FAIL;
}

HRESULT CBWAudioDriverEnumeratorImpl::SetPlaybackVolume(const int* values, int count)
{
    Lock lock(m_lock);
    if (!Guard(false))
        return E_FAIL;
    int32_t left = 0, right = 0;
    if (!ChannelPair(values, count, left, right))
        return E_FAIL;
    mixer::IQuenvarMixerControl* control = GetPlaybackMixerControl();
    return control != nullptr ? control->fSetSpeakerVolume(left, right) : E_FAIL;
}

HRESULT CBWAudioDriverEnumeratorImpl::GetRecordVolume(int* values, int* count)
{
    Lock lock(m_lock);
    // On entry *count is the room in values, on return the number written. If the call cannot even
    // start, *count becomes 0 and values stay as they were.
    mixer::IQuenvarMixerControl2* line = Guard(false) ? GetRecordLineControl() : nullptr;
    if (line == nullptr || values == nullptr || count == nullptr) {
        if (count != nullptr)
            *count = 0;
        return E_FAIL;
    }
    int32_t channels = 0, items = 0, size = 0;
    platform::Int32Array data;
    const HRESULT hr = line->fGetWaveInDeviceVolumeByName(Wide(m_recordLine), &channels, &items, &size, &data);
    // The smallest of room, channels and delivered data: room for 2 with 6 channels and 6 items
    // gives 2. A negative count is raised to 0, so nothing is written.
    const int m = std::max(0, std::min({*count, static_cast<int>(channels), static_cast<int>(data.size())}));
    for (int i = 0; i < m; ++i)
        values[i] = Widen(data[static_cast<size_t>(i)], size, values[i]);
    *count = m;
    return hr;
}

HRESULT CBWAudioDriverEnumeratorImpl::GetPlaybackVolume(int* values, int* count)
{
    Lock lock(m_lock);
    mixer::IQuenvarMixerControl* control = Guard(false) ? GetPlaybackMixerControl() : nullptr;
    if (control == nullptr || values == nullptr || count == nullptr) {
        if (count != nullptr)
            *count = 0;
        return E_FAIL;
    }
    int32_t channels = 0, items = 0, size = 0;
    platform::Int32Array data;
    const HRESULT hr = control->fGetSpeakerVolume(&channels, &items, &size, &data);
    // The same limits as for the recording line, with the data of the speakers.
    const int m = std::max(0, std::min({*count, static_cast<int>(channels), static_cast<int>(data.size())}));
    for (int i = 0; i < m; ++i)
        values[i] = Widen(data[static_cast<size_t>(i)], size, values[i]);
    *count = m;
    return hr;
}

HRESULT CBWAudioDriverEnumeratorImpl::GetRecordChannelCount(int* count)
{
    // S_OK is returned in every case, and *count is left alone when the channels cannot be found
    // out. A caller should therefore set it beforehand.
    Lock lock(m_lock);
    if (m_pcmLine && count != nullptr && m_familyKind.load() == kDs) {
        // The device's own line has the capture channels of the device.
        DriverDeviceRecord record;
        // At most 6 channels are reported: a device with 8 inputs gives 6, one with 2 gives 2.
        if (CBWAudioDeviceEngine* engine = m_engine.load();
            engine != nullptr && SUCCEEDED(engine->GetDriverSettings(&record, -1)) &&
            record.property.inputChannels > 0)
            *count = std::min(record.property.inputChannels, 6);
        return S_OK;
    }
    mixer::IQuenvarMixerControl2* line = Guard(false) ? GetRecordLineControl() : nullptr;
    if (line == nullptr || count == nullptr)
        return S_OK;
    int32_t channels = 0, items = 0, size = 0;
    platform::Int32Array data;
    if (line->fGetWaveInDeviceVolumeByName(Wide(m_recordLine), &channels, &items, &size, &data) == S_OK)
        *count = channels;
    return S_OK;
}

HRESULT CBWAudioDriverEnumeratorImpl::GetRecordVolumeRange(int* minimum, int* maximum)
{
    // Both ends are cleared before any check, so a refused call leaves the range 0 to 0 rather
    // than old values.
    if (minimum != nullptr)
        *minimum = 0;
    if (maximum != nullptr)
        *maximum = 0;
    Lock lock(m_lock);
    if (m_recordLine.empty() || !Guard(false) || minimum == nullptr || maximum == nullptr)
        return E_FAIL;
    mixer::IQuenvarMixerControl2* line = GetRecordLineControl();
    if (line == nullptr)
        return E_FAIL;
    int32_t lo = 0, hi = 0;
    const HRESULT hr = line->fGetWaveInDeviceMinMaxVolumeByName(Wide(m_recordLine), &lo, &hi);
    *minimum = lo;
    *maximum = hi;
    return hr;
}

HRESULT CBWAudioDriverEnumeratorImpl::LowerRecordVolume(int percent)
{
    Lock lock(m_lock);
    // Serves first as the room for the values and, after GetRecordVolume, as the number of
    // channels really read.
    int n = m_recordChannels;
    if (n < 1)
        return E_FAIL;
    int minimum = 0, maximum = 0;
    if (GetRecordVolumeRange(&minimum, &maximum) != S_OK)
        return E_FAIL;
    std::vector<int> values(static_cast<size_t>(n), 0);
    if (FAILED(GetRecordVolume(values.data(), &n)) || n < 1)
        return E_FAIL;
    values.resize(static_cast<size_t>(n));
    // The step is what the loudest channel loses. For a range of 0 to 65535 and 10 percent it is
    // 655 * 10 = 6550, as the division drops the remainder.
    const int step = ((maximum - minimum) / 100) * percent;
    const int peak = std::max(0, *std::max_element(values.begin(), values.end()));
    // A silent line stays silent (dividing by a peak of 0 gave NaN).
    if (peak == 0)
        return S_OK;
    for (int& v : values) {
        // Each channel loses its share of the step in proportion to the peak, which keeps the
        // balance. With a step of 6550, {40000, 20000} becomes {33450, 16725}. A peak of 5000
        // would fall to -1550 and is held at 0.
        const int lowered = v - static_cast<int>((static_cast<double>(v) / peak) * step);
        v = std::max(0, lowered);
    }
    (void)SetRecordVolume(values.data(), n);
    return S_OK;
}

// The caller owns the result and sees only the interface. Code that brings its own mixers or
// control objects constructs the implementation class with hooks instead.
std::unique_ptr<CBWAudioDriverEnumerator> MakeAudioDriverEnumerator()
{
    return std::make_unique<CBWAudioDriverEnumeratorImpl>();
}

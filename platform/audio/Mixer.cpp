/*
 * Turns a card's flat list of elements into numbered lines and controls, and carries control
 * values between callers and the card's backend. The MixerDevice constructor builds the tables
 * once through Build; the later queries read them by index or id, and GetDetails and SetDetails
 * translate between the callers' unsigned values and the backend's raw ones. Line and control ids
 * are table indexes plus one, so 0 is never a valid id and the tables must keep their order. The
 * in-memory card and card list at the end implement the same backend interfaces without hardware.
 */
#include "platform/audio/Mixer.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace platform::audio {
namespace {

// Tries each start position in turn. The casts to unsigned char are needed because std::tolower is
// undefined for negative char values, which bytes of a UTF-8 name can be.
bool ContainsNoCase(std::string_view text, std::string_view word) noexcept
{
    if (word.size() > text.size())
        return false;
    for (size_t i = 0; i + word.size() <= text.size(); ++i) {
        bool same = true;
        for (size_t k = 0; k < word.size() && same; ++k)
            same = std::tolower(static_cast<unsigned char>(text[i + k])) ==
                   std::tolower(static_cast<unsigned char>(word[k]));
        if (same)
            return true;
    }
    return false;
}

struct NameRule {
    std::string_view word;
    uint32_t type;
};

// First matching word wins, so the more particular words stand first.
constexpr std::array kPlaybackRules{
    NameRule{"PCM", kMixerSrcWaveOut},       NameRule{"CD", kMixerSrcCompactDisc},
    NameRule{"Synth", kMixerSrcSynthesizer}, NameRule{"MIDI", kMixerSrcSynthesizer},
    NameRule{"Beep", kMixerSrcPcSpeaker},    NameRule{"PC Speaker", kMixerSrcPcSpeaker},
    NameRule{"Aux", kMixerSrcAnalog},        NameRule{"Line", kMixerSrcAnalog},
};

// Order decides names holding two of the words: "Digital Mic" meets "Digital" before "Mic" and
// becomes kMixerSrcDigital. "Line" gives kMixerSrcLine here but kMixerSrcAnalog among the playback
// rules, so the two tables can't be merged.
constexpr std::array kCaptureRules{
    NameRule{"IEC958", kMixerSrcDigital},  NameRule{"Digital", kMixerSrcDigital},
    NameRule{"S/PDIF", kMixerSrcDigital},  NameRule{"Loopback", kMixerSrcWaveOut},
    NameRule{"Mix", kMixerSrcWaveOut},     NameRule{"Mic", kMixerSrcMicrophone},
    NameRule{"Line", kMixerSrcLine},       NameRule{"CD", kMixerSrcCompactDisc},
    NameRule{"Aux", kMixerSrcAnalog},      NameRule{"Video", kMixerSrcAnalog},
};

template <size_t N>
uint32_t Classify(const std::array<NameRule, N>& rules, std::string_view name) noexcept
{
    for (const NameRule& rule : rules)
        if (ContainsNoCase(name, rule.word))
            return rule.type;
    return kMixerSrcUndefined;
}

// In order of preference, compared exactly and with case in Build. "PCM" becomes the speakers line
// only when none of the names before it plays; otherwise it is one of the sources.
constexpr std::array<std::string_view, 4> kSpeakerElements{"Master", "Speaker", "Headphone", "PCM"};

// The enumerator's position is the index into FakeMixerBackend's value table, so a new MixerValue
// also needs a larger table in that constructor.
size_t KindIndex(MixerValue what) noexcept { return static_cast<size_t>(what); }

} // namespace

uint32_t PlaybackComponentType(std::string_view name) noexcept { return Classify(kPlaybackRules, name); }
uint32_t CaptureComponentType(std::string_view name) noexcept { return Classify(kCaptureRules, name); }
// An exact match, case included, unlike the word search of the two functions above.
bool IsCaptureSourceEnum(std::string_view name) noexcept
{
    return name == "Capture Source" || name == "Input Source";
}

// The backend must not be null, as Build asks it for its elements at once.
MixerDevice::MixerDevice(std::unique_ptr<IMixerBackend> backend) : m_backend(std::move(backend)) { Build(); }

// Returns the index of the new line, not its id: the first line gets id 1 and index 0. Callers
// keep the index rather than a reference, since a later AddLine may move the vector's contents.
uint32_t MixerDevice::AddLine(MixerLine line)
{
    line.lineId = static_cast<uint32_t>(m_lines.size()) + 1;
    m_lines.push_back(Line{std::move(line), {}});
    return static_cast<uint32_t>(m_lines.size()) - 1;
}

// Takes a line index from AddLine and an element index that must be valid, because the control is
// named after that element.
void MixerDevice::AddControl(uint32_t lineIndex, uint32_t type, uint32_t flags, size_t element, MixerValue value,
                             uint32_t channels, long minimum, long maximum)
{
    Control control;
    control.info.id = static_cast<uint32_t>(m_controls.size()) + 1;
    control.info.type = type;
    control.info.flags = flags;
    control.info.name = m_backend->Elements()[element].name;
    // The limits are unsigned in MixerControl, so a negative one becomes 0: a range of -10 to 50
    // is shown as 0 to 50. GetDetails clamps its readings the same way.
    control.info.minimum = static_cast<uint32_t>(std::max(minimum, 0L));
    control.info.maximum = static_cast<uint32_t>(std::max(maximum, 0L));
    control.lineId = m_lines[lineIndex].info.lineId;
    control.element = element;
    control.value = value;
    control.channels = channels;
    // The size before the push below is the index the new control will have, so this must come
    // first.
    m_lines[lineIndex].controls.push_back(static_cast<uint32_t>(m_controls.size()));
    m_lines[lineIndex].info.controls++;
    m_controls.push_back(std::move(control));
}

// Runs once, from the constructor. The speakers come before the wave-in side, and each destination
// adds one entry to both m_destinations and m_sources, which keeps the two in step; GetListTexts
// also relies on the wave-in sources being the last entry.
void MixerDevice::Build()
{
    const std::vector<MixerElement>& elements = m_backend->Elements();
    auto playbackControls = [&](uint32_t line, size_t e) {
        const MixerElement& el = elements[e];
        if (el.playbackVolume)
            AddControl(line, kMixerControlVolume, el.playbackVolumeJoined ? kMixerControlFlagUniform : 0, e,
                       MixerValue::PlaybackVolume, el.playbackChannels, el.playbackMin, el.playbackMax);
        if (el.playbackSwitch)
            AddControl(line, kMixerControlMute, el.playbackSwitchJoined ? kMixerControlFlagUniform : 0, e,
                       MixerValue::PlaybackSwitch, el.playbackChannels, 0, 1);
    };

    // Speakers: the first element of the speaker names that plays; its sources every other one.
    size_t speaker = elements.size();
    // The outer loop goes by preference, not card order: with "PCM" listed before "Master" and
    // both playing, "Master" is chosen. elements.size() stands for "not found" here and further
    // down.
    for (std::string_view want : kSpeakerElements) {
        for (size_t e = 0; e < elements.size() && speaker == elements.size(); ++e)
            if (elements[e].name == want && elements[e].playbackChannels > 0)
                speaker = e;
        if (speaker != elements.size())
            break;
    }
    if (speaker != elements.size()) {
        MixerLine dest;
        dest.destination = 0;
        dest.componentType = kMixerSpeakers;
        dest.channels = elements[speaker].playbackChannels;
        dest.name = elements[speaker].name;
        const uint32_t line = AddLine(dest);
        playbackControls(line, speaker);
        m_destinations.push_back(line);
        m_sources.emplace_back();
        for (size_t e = 0; e < elements.size(); ++e) {
            // An element that only captures or that is an enumeration is no playback source.
            if (e == speaker || elements[e].playbackChannels == 0 || !elements[e].enumItems.empty())
                continue;
            MixerLine src;
            src.destination = 0;
            src.source = static_cast<uint32_t>(m_sources.back().size());
            src.componentType = PlaybackComponentType(elements[e].name);
            src.channels = elements[e].playbackChannels;
            src.name = elements[e].name;
            const uint32_t s = AddLine(src);
            playbackControls(s, e);
            m_sources.back().push_back(s);
        }
        // AddLine took a copy of dest, so the count has to go into the stored line, and only now
        // that all the sources are known.
        m_lines[line].info.connections = static_cast<uint32_t>(m_sources.back().size());
    }

    // Wave-in: the capture elements, chosen by the capture-source enumeration when the
    // card has one, else by their capture switches.
    std::vector<size_t> captures;
    for (size_t e = 0; e < elements.size(); ++e) {
        // The first capture-source enumeration is taken. A second one fails this test and, having
        // items, the next one too, so it is ignored.
        if (!elements[e].enumItems.empty() && IsCaptureSourceEnum(elements[e].name) && !m_muxSelect) {
            m_muxSelect = true;
            m_muxElement = e;
        } else if (elements[e].captureChannels > 0 && elements[e].enumItems.empty()) {
            captures.push_back(e);
        }
    }
    if (!m_muxSelect && captures.empty())
        return;
    MixerLine dest;
    // This is 1 after a speakers line and 0 on a card that has none.
    dest.destination = static_cast<uint32_t>(m_destinations.size());
    dest.componentType = kMixerWaveIn;
    dest.channels = 2;
    dest.name = "Capture";
    const uint32_t waveIn = AddLine(dest);
    m_destinations.push_back(waveIn);
    m_sources.emplace_back();
    // Adds one wave-in source and its element together, so that source i always belongs to
    // m_waveInElements[i]. An enumeration item without a capture element of its name still becomes
    // a source, with two channels, no volume control and elements.size() as its element.
    auto addSource = [&](const std::string& name, size_t element, bool hasElement) {
        MixerLine src;
        src.destination = dest.destination;
        src.source = static_cast<uint32_t>(m_sources.back().size());
        src.componentType = CaptureComponentType(name);
        src.name = name;
        src.channels = hasElement ? elements[element].captureChannels : 2;
        const uint32_t s = AddLine(src);
        if (hasElement && elements[element].captureVolume)
            AddControl(s, kMixerControlVolume, elements[element].captureVolumeJoined ? kMixerControlFlagUniform : 0,
                       element, MixerValue::CaptureVolume, elements[element].captureChannels,
                       elements[element].captureMin, elements[element].captureMax);
        m_sources.back().push_back(s);
        m_waveInElements.push_back(hasElement ? element : elements.size());
    };
    std::vector<bool> used(elements.size(), false);
    if (m_muxSelect) {
        // The items come first and in their own order, so a source's index is also the enumeration
        // value that selects it; SetDetails writes that index to the card unchanged.
        for (const std::string& item : elements[m_muxElement].enumItems) {
            size_t match = elements.size();
            // Of several captures with the same name the last one matches; the others stay unused
            // and are added by the loop below.
            for (size_t e : captures)
                if (elements[e].name == item)
                    match = e;
            if (match != elements.size())
                used[match] = true;
            addSource(item, match, match != elements.size());
        }
    }
    // With an enumeration, the captures no item names are still listed, after the items. For items
    // "Mic" and "Line" and captures "Line" and "Capture", the sources are Mic, Line, Capture.
    // Without one, a capture needs a switch to be selectable.
    for (size_t e : captures)
        if (!used[e] && (m_muxSelect || elements[e].captureSwitch))
            addSource(elements[e].name, e, true);
    const auto count = static_cast<uint32_t>(m_sources.back().size());
    m_lines[waveIn].info.connections = count;
    if (m_muxSelect) {
        AddControl(waveIn, kMixerControlMux, kMixerControlFlagUniform | kMixerControlFlagMultiple, m_muxElement,
                   MixerValue::EnumItem, 1, 0, 1);
    } else {
        // The element given here supplies the control's name; the switches themselves are reached
        // through m_waveInElements, one for each source.
        AddControl(waveIn, kMixerControlMixer, kMixerControlFlagUniform | kMixerControlFlagMultiple,
                   captures.empty() ? 0 : captures.front(), MixerValue::CaptureSwitch, 1, 0, 1);
    }
    // Applies to the select control just added, whichever branch made it. Callers must pass
    // exactly this number of items to read or set it.
    m_controls.back().info.multipleItems = count;
}

uint32_t MixerDevice::DestinationCount() const noexcept { return static_cast<uint32_t>(m_destinations.size()); }

HRESULT MixerDevice::GetDestination(uint32_t index, MixerLine& out) const noexcept
{
    if (index >= m_destinations.size())
        return E_INVALIDARG;
    out = m_lines[m_destinations[index]].info;
    return S_OK;
}

HRESULT MixerDevice::GetSource(uint32_t destination, uint32_t source, MixerLine& out) const noexcept
{
    if (destination >= m_sources.size() || source >= m_sources[destination].size())
        return E_INVALIDARG;
    out = m_lines[m_sources[destination][source]].info;
    return S_OK;
}

// The first line in table order wins, and playback lines precede capture lines: on a card with a
// "CD" element for both, kMixerSrcCompactDisc finds the playback source.
HRESULT MixerDevice::GetLineByComponentType(uint32_t type, MixerLine& out) const noexcept
{
    for (const Line& line : m_lines)
        if (line.info.componentType == type) {
            out = line.info;
            return S_OK;
        }
    return E_FAIL;
}

// The list is emptied even when the id is refused.
HRESULT MixerDevice::GetLineControls(uint32_t lineId, std::vector<MixerControl>& out) const
{
    out.clear();
    if (lineId == 0 || lineId > m_lines.size())
        return E_INVALIDARG;
    for (uint32_t c : m_lines[lineId - 1].controls)
        out.push_back(m_controls[c].info);
    return S_OK;
}

// The pointer stays good for the device's life, since nothing is added to m_controls after Build.
const MixerDevice::Control* MixerDevice::FindControl(uint32_t id) const noexcept
{
    return id == 0 || id > m_controls.size() ? nullptr : &m_controls[id - 1];
}

// Volumes and mutes give one value per channel; select controls give one per source, in the first
// n values only, with those of further channels left at 0. The values are overwritten before the
// later checks, so their contents mean nothing after a failure.
HRESULT MixerDevice::GetDetails(uint32_t controlId, uint32_t channels, uint32_t items,
                                std::vector<uint32_t>& values) noexcept
{
    const Control* control = FindControl(controlId);
    if (!control || channels == 0)
        return E_INVALIDARG;
    const uint32_t n = std::max(items, 1u);
    values.assign(static_cast<size_t>(channels) * n, 0);
    long raw = 0;
    switch (control->value) {
    case MixerValue::PlaybackVolume:
    case MixerValue::CaptureVolume:
    case MixerValue::PlaybackSwitch:
        // A caller may ask for all the channels of the control or for just one, which reads
        // channel 0.
        if (items > 1 || (channels != 1 && channels != control->channels))
            return E_INVALIDARG;
        for (uint32_t c = 0; c < channels; ++c) {
            if (FAILED(m_backend->Get(control->element, control->value, c, raw)))
                return E_FAIL;
            // The mute control is the inverse of the playback switch.
            values[c] = control->value == MixerValue::PlaybackSwitch ? (raw ? 0u : 1u)
                                                                     : static_cast<uint32_t>(std::max(raw, 0L));
        }
        return S_OK;
    case MixerValue::EnumItem:
        if (n != control->info.multipleItems)
            return E_INVALIDARG;
        if (FAILED(m_backend->Get(control->element, MixerValue::EnumItem, 0, raw)))
            return E_FAIL;
        // Raw 1 among three sources gives 0, 1, 0. A raw value outside the sources leaves all of
        // them at 0 and still succeeds.
        if (raw >= 0 && static_cast<uint32_t>(raw) < n)
            values[static_cast<size_t>(raw)] = 1;
        return S_OK;
    case MixerValue::CaptureSwitch:
        if (n != control->info.multipleItems)
            return E_INVALIDARG;
        for (uint32_t i = 0; i < n; ++i) {
            if (FAILED(m_backend->Get(m_waveInElements[i], MixerValue::CaptureSwitch, 0, raw)))
                return E_FAIL;
            values[i] = raw ? 1 : 0;
        }
        return S_OK;
    }
    return E_FAIL;
}

// The arguments are checked before the first write, so a refused call leaves the card as it was. A
// backend failure partway keeps the writes already made.
HRESULT MixerDevice::SetDetails(uint32_t controlId, uint32_t channels, uint32_t items,
                                const std::vector<uint32_t>& values) noexcept
{
    const Control* control = FindControl(controlId);
    const uint32_t n = std::max(items, 1u);
    if (!control || channels == 0 || values.size() < static_cast<size_t>(channels) * n)
        return E_INVALIDARG;
    switch (control->value) {
    case MixerValue::PlaybackVolume:
    case MixerValue::CaptureVolume:
    case MixerValue::PlaybackSwitch: {
        if (items > 1 || (channels != 1 && channels != control->channels))
            return E_INVALIDARG;
        const bool isSwitch = control->value == MixerValue::PlaybackSwitch;
        // A mute value has no range to check: anything other than 0 mutes, which is written as raw
        // 0.
        if (!isSwitch)
            for (uint32_t c = 0; c < channels; ++c)
                if (values[c] < control->info.minimum || values[c] > control->info.maximum)
                    return E_INVALIDARG;
        // A single value sets every channel of the element.
        const uint32_t writes = channels == 1 ? control->channels : channels;
        for (uint32_t c = 0; c < writes; ++c) {
            const uint32_t v = values[channels == 1 ? 0 : c];
            const long raw = isSwitch ? (v ? 0 : 1) : static_cast<long>(v);
            // A single value goes out as one write with channel ~0u, meaning all channels, and the
            // break below ends the loop after it.
            if (FAILED(m_backend->Set(control->element, control->value, channels == 1 ? ~0u : c, raw)))
                return E_FAIL;
            if (channels == 1)
                break;
        }
        return S_OK;
    }
    case MixerValue::EnumItem: {
        if (n != control->info.multipleItems)
            return E_INVALIDARG;
        const auto chosen = std::find(values.begin(), values.begin() + n, 1u);
        const auto index = static_cast<size_t>(chosen - values.begin());
        const size_t items_ = m_backend->Elements()[control->element].enumItems.size();
        // Exactly one item must be 1: 0, 1, 0 writes index 1, while 0, 0, 0 and 1, 1, 0 are
        // refused. The index must also be a real enumeration item, which rules out the captures
        // listed after the items.
        if (chosen == values.begin() + n || index >= items_ ||
            std::count(values.begin(), values.begin() + n, 1u) != 1)
            return E_INVALIDARG;
        return SUCCEEDED(m_backend->Set(control->element, MixerValue::EnumItem, ~0u, static_cast<long>(index)))
                   ? S_OK
                   : E_FAIL;
    }
    case MixerValue::CaptureSwitch:
        if (n != control->info.multipleItems)
            return E_INVALIDARG;
        for (uint32_t i = 0; i < n; ++i)
            if (FAILED(m_backend->Set(m_waveInElements[i], MixerValue::CaptureSwitch, ~0u, values[i] ? 1 : 0)))
                return E_FAIL;
        return S_OK;
    }
    return E_FAIL;
}

HRESULT MixerDevice::GetListTexts(uint32_t controlId, std::vector<std::string>& out) const
{
    out.clear();
    const Control* control = FindControl(controlId);
    if (!control || (control->value != MixerValue::EnumItem && control->value != MixerValue::CaptureSwitch))
        return E_INVALIDARG;
    // A select control exists only if Build added the wave-in side, and that is the last entry.
    // The texts are in the same order as the items of GetDetails and SetDetails.
    const std::vector<uint32_t>& sources = m_sources.back();
    for (uint32_t s : sources)
        out.push_back(m_lines[s].info.name);
    return S_OK;
}

// The watcher reads the tables: it stops before they go.
MixerDevice::~MixerDevice()
{
    // Members are destroyed in reverse order of declaration, so without this the tables would go
    // before m_backend, whose thread could still be calling the handler.
    if (m_backend)
        (void)m_backend->Watch({});
}

HRESULT MixerDevice::Watch(std::function<void(uint32_t controlId)> onChange) noexcept
{
    // An empty function is passed on as such. Wrapped in the lambda below it would look like a
    // handler to the backend, and calling it would throw.
    if (!onChange)
        return m_backend->Watch({});
    // The tables are fixed once built, so the backend's thread may read them.
    return m_backend->Watch([this, onChange = std::move(onChange)](size_t element) {
        for (const Control& c : m_controls) {
            // The switch-based select control stores one element but covers all the wave-in
            // sources, so a change to any of them counts. The backend names only the element, not
            // the kind of value, so a volume change reports that element's mute control as well.
            const bool select = c.info.type == kMixerControlMixer &&
                                std::find(m_waveInElements.begin(), m_waveInElements.end(), element) != m_waveInElements.end();
            if (c.element == element || select)
                onChange(c.info.id);
        }
    });
}

FakeMixerBackend::FakeMixerBackend(std::vector<MixerElement> elements) : m_elements(std::move(elements))
{
    for (const MixerElement& el : m_elements) {
        // At least one channel, so that an enumeration has a place for its item and Get never
        // finds an empty list.
        const uint32_t channels = std::max({el.playbackChannels, el.captureChannels, 1u});
        // One list for each of the five MixerValue kinds. Everything starts at 0 except the
        // playback switch, which starts on, so a new card is not muted.
        m_values.emplace_back(5, std::vector<long>(channels, 0));
        m_values.back()[KindIndex(MixerValue::PlaybackSwitch)].assign(channels, 1);
    }
}

HRESULT FakeMixerBackend::Get(size_t element, MixerValue what, uint32_t channel, long& value) noexcept
{
    if (element >= m_values.size())
        return E_INVALIDARG;
    const std::vector<long>& values = m_values[element][KindIndex(what)];
    // A channel past the end reads the last one, whereas Set refuses it.
    value = values[std::min<size_t>(channel, values.size() - 1)];
    return S_OK;
}

HRESULT FakeMixerBackend::Set(size_t element, MixerValue what, uint32_t channel, long value) noexcept
{
    if (element >= m_values.size())
        return E_INVALIDARG;
    std::vector<long>& values = m_values[element][KindIndex(what)];
    ++m_writes;
    if (channel == ~0u)
        std::fill(values.begin(), values.end(), value);
    else if (channel < values.size())
        values[channel] = value;
    else
        return E_INVALIDARG;
    // Runs on the caller's thread before Set returns, and also when the value written equals the
    // old one.
    if (m_onChange)
        m_onChange(element);
    return S_OK;
}

HRESULT FakeMixerBackend::Watch(std::function<void(size_t element)> onChange) noexcept
{
    m_onChange = std::move(onChange);
    return S_OK;
}

// Throws std::out_of_range for a bad element or channel instead of falling back to the last
// channel as Get does.
long FakeMixerBackend::Value(size_t element, MixerValue what, uint32_t channel) const
{
    return m_values.at(element).at(KindIndex(what)).at(channel);
}

// Names and cards are added in pairs, so the position in both lists is the device number.
void FakeMixerSystem::Add(std::string name, std::unique_ptr<IMixerBackend> card)
{
    m_names.push_back(std::move(name));
    m_cards.push_back(std::move(card));
}

std::vector<std::string> FakeMixerSystem::DeviceNames() noexcept { return m_names; }

HRESULT FakeMixerSystem::Open(uint32_t device, std::unique_ptr<IMixerBackend>& out) noexcept
{
    if (device >= m_cards.size() || !m_cards[device])
        return E_FAIL;
    // The move leaves a null entry, so a second Open of the same device fails, though its name
    // stays in DeviceNames and the other device numbers don't shift.
    out = std::move(m_cards[device]);
    return S_OK;
}

} // namespace platform::audio

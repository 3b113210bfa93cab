/*
 * Runs a VST or DX plug-in as a unit of an effect chain, and stands in for it when it cannot be
 * loaded. Open takes the module from the effect list and OpenFromDescriptor takes it from a stored
 * descriptor, whose VST path the module gate must allow; both end in Create, which makes the
 * instance and the pins. With a plug-in, the calls go to m_pEffect and audio runs through it in
 * chunks. Without one, audio passes straight through, while the descriptor, pins, name and state
 * bytes are kept so that they can be written back. CopyFrom combines these steps, and their order
 * matters.
 */
#include "effects/units/CPluginEffectUnit.h"

#include "effects/chain/CMemoryStream.h"
#include "effects/effect-list/CEffectListManager.h"
#include "effects/units/EffectState.h"
#include "fxhost/base/BwString.h"
#include "effects/units/PathMacros.h"
#include "platform/text/Utf.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

namespace {

// Only the frame count differs between blocks; the other fields are constants, as Process is given
// no song position to pass on.
constexpr fxhost::BW_TIMEINFO TimeOf(int frames) noexcept
{
    return {120.0, 0.0, 0.0, frames};
}

// The file name of a module path without folder and extension.
std::string StemOf(std::string path)
{
    // Outside Windows a backslash is an ordinary character, so without this C:\Fx\Echo.dll would
    // give C:\Fx\Echo instead of Echo.
    std::replace(path.begin(), path.end(), '\\', '/'); // a path stored on Windows
    return std::filesystem::path(path).stem().string();
}

// The counts come from the plug-in and are used to index arrays of kPins pointers, so 8 becomes 6
// and a negative count becomes 0.
int Clamp6(int32_t count) noexcept
{
    return std::clamp(static_cast<int>(count), 0, static_cast<int>(IMtEffectNode::kPins));
}

} // namespace

CPluginEffectUnit::CPluginEffectUnit(const std::string& vendor, const std::string& hostName, int hostVersion)
    : m_pDescriptor(std::make_unique<CEffectDescriptor>(vendor, hostName, hostVersion)), m_silence(kChunkFrames, 0.0f)
{
    // The default way to make an instance. Create calls whatever m_factory holds, so a replacement
    // has to return an instance that BwDeleteEffect can delete, or null on failure.
    m_factory = [](int type, void* record, const fxhost::BW_AUDIOFORMAT* format) {
        return fxhost::CreateEffectInstance(type, record, format);
    };
}

CPluginEffectUnit::~CPluginEffectUnit()
{
    Close();
}

// Ends the plug-in but keeps the descriptor, name, pins and held state, so the unit can be opened
// again. A second call does nothing.
void CPluginEffectUnit::Close() noexcept
{
    if (m_pEffect == nullptr)
        return;
    fxhost::BW_EFFECT_effectlib1* effect = m_pEffect;
    // Cleared before the teardown, so code that reaches the unit while the editor closes finds no
    // plug-in instead of a dying one.
    m_pEffect = nullptr;
    // An exception leaving this noexcept function would end the program; swallowing it also makes
    // sure the instance is still deleted.
    try {
        effect->CloseEditor();
    } catch (...) {
    }
    fxhost::BwDeleteEffect(effect);
}

// Expects m_pEffect to be null, which both opening methods ensure through Close; otherwise the old
// instance would be overwritten without being deleted. The record and its strings have to live
// only until this returns.
HRESULT CPluginEffectUnit::Create(int type, void* record, const CEffectDescriptor& format)
{
    const fxhost::BW_AUDIOFORMAT audio{format.m_nBlockSize, format.m_nSampleRate, format.m_hInstance};
    // An empty factory is treated like one that made nothing: the unit stays closed and E_FAIL is
    // returned.
    fxhost::BW_EFFECT_effectlib1* effect = m_factory ? m_factory(type, record, &audio) : nullptr;
    if (effect == nullptr)
        return E_FAIL;
    m_pEffect = effect;
    m_pEffect->SetActive(true);
    (void)InitPins(Clamp6(m_pEffect->GetChannelCount(fxhost::kAudioInputs)),
                   Clamp6(m_pEffect->GetChannelCount(fxhost::kAudioOutputs)));
    return S_OK;
}

HRESULT CPluginEffectUnit::OpenVst(const std::string& path, const CEffectDescriptor& from)
{
    // Only a module of this system can load: a stored Windows path stays closed.
    if (path.empty() || path[0] != '/')
        return E_FAIL;
    // Set before the module is created, so the name is there to show even if loading fails.
    m_name = StemOf(path);
    const std::u16string module = fxhost::BwFileNameToWide(path); // a name is bytes, not always UTF-8
    const std::u16string product = platform::Utf8ToUtf16(from.m_wszHostProduct);
    const std::u16string vendor = platform::Utf8ToUtf16(from.m_wszHostVendor);
    // The record holds bare pointers into the three strings above, so these must stay alive as
    // locals until Create returns.
    fxhost::BW_VSTDESC record{module.c_str(), product.c_str(), vendor.c_str(), from.m_nHostVersion, 0};
    return Create(fxhost::kKindVstEffect, &record, from);
}

// Like OpenVst, sets the name first, so it remains when the instance cannot be made.
HRESULT CPluginEffectUnit::OpenDx(const CEffectDescriptor& from)
{
    m_name = from.m_wszDxName;
    const std::u16string name = platform::Utf8ToUtf16(from.m_wszDxName);
    fxhost::BW_DXDESC record{from.m_clsid, name.c_str()};
    return Create(fxhost::kKindDxEffect, &record, from);
}

HRESULT CPluginEffectUnit::Open(CEffectListManager* list, int kind, int listIndex, void* instance, int /*blockSize*/,
                                double sampleRate)
{
    if (list == nullptr)
        return E_INVALIDARG;
    try {
        // The old plug-in goes first, so a failure further down leaves the unit closed, with the
        // new kind already in its descriptor.
        Close();
        m_pDescriptor->m_nKind = kind;
        m_nListIndex = listIndex;
        m_pDescriptor->m_hInstance = instance;
        // The fraction is dropped. The block size argument is ignored: Create takes the size
        // already in the descriptor.
        m_pDescriptor->m_nSampleRate = static_cast<int>(sampleRate);
        if (kind == CEffectDescriptor::kKindVst) {
            std::string product, vendor, path;
            int version = 0;
            HRESULT hr = list->GetVstEntry(listIndex, &product, &vendor, &version, &path, nullptr);
            if (FAILED(hr))
                return hr;
            // Expands the macros in place, so the descriptor and OpenVst below both get the full
            // path.
            if (FAILED(hr = ExpandPathMacros(&path, m_folders)))
                return hr;
            m_pDescriptor->m_wszVstPath = path;
            return OpenVst(path, *m_pDescriptor);
        }
        if (kind == CEffectDescriptor::kKindDx) {
            std::string name;
            platform::GUID classId{};
            const HRESULT hr = list->GetDxName(listIndex, &name, &classId);
            if (FAILED(hr))
                return hr;
            m_pDescriptor->m_clsid = classId;
            m_pDescriptor->m_wszDxName = name;
            return OpenDx(*m_pDescriptor);
        }
        return E_FAIL;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

// Reopens a plug-in from stored data. It does not store the descriptor in the unit: the caller
// does that first, as CopyFrom does, because KeepPins decides by the unit's own kind.
HRESULT CPluginEffectUnit::OpenFromDescriptor(const CEffectDescriptor* descriptor)
{
    if (descriptor == nullptr)
        return E_INVALIDARG;
    try {
        const CEffectDescriptor d = *descriptor; // may be the unit's own
        Close();
        HRESULT hr = E_FAIL;
        if (d.m_nKind == CEffectDescriptor::kKindVst) {
            std::string path = d.m_wszVstPath;
            m_name = StemOf(path);
            // Expanded before the gate is asked, so the path that is checked is the very path that
            // is loaded.
            if (FAILED(hr = ExpandPathMacros(&path, m_folders)))
                return hr;
            // A document names the module: load it only where the user's plug-ins are.
            const std::shared_ptr<const IPluginModuleGate> gate = m_gate ? m_gate : ProgramModuleGateOrDefault();
            // With no gate at all the answer is E_ACCESSDENIED, the same as for a refused path.
            hr = gate && gate->IsModuleAllowed(path) ? OpenVst(path, d) : E_ACCESSDENIED;
        } else if (d.m_nKind == CEffectDescriptor::kKindDx) {
            hr = OpenDx(d);
        }
        if (SUCCEEDED(hr)) {
            // Bytes held for the absent plug-in are dropped here, not loaded into the new one; a
            // caller who wants them applied has to call SetState afterwards, as CopyFrom does.
            m_held.clear();
            m_holding = false;
        } else {
            KeepPins();
        }
        return hr;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

// True only for the two plug-in kinds, so a closed unit of another kind is not treated as a
// plug-in that is away.
bool CPluginEffectUnit::IsUnavailable() const noexcept
{
    return m_pEffect == nullptr &&
           (m_pDescriptor->m_nKind == CEffectDescriptor::kKindVst || m_pDescriptor->m_nKind == CEffectDescriptor::kKindDx);
}

// Only records the descriptor; nothing is opened or closed. For an absent plug-in it also provides
// pins and a name.
HRESULT CPluginEffectUnit::SetDescriptor(const CEffectDescriptor* descriptor)
{
    if (descriptor == nullptr)
        return E_INVALIDARG;
    m_pDescriptor->CopyFrom(*descriptor);
    KeepPins();
    return S_OK;
}

// Only fills gaps: existing pins and an existing name are left as they are, so calling it again
// changes nothing.
void CPluginEffectUnit::KeepPins()
{
    if (!IsUnavailable())
        return;
    // Pins to keep the stored ones in while the plug-in is away, and a name to show.
    if (GetInputPins().empty())
        (void)InitPins(kPins, kPins);
    if (m_name.empty())
        m_name = m_pDescriptor->m_nKind == CEffectDescriptor::kKindVst ? StemOf(m_pDescriptor->m_wszVstPath)
                                                                    : m_pDescriptor->m_wszDxName;
}

// The name is only a label and does not affect which module loads, but a later open replaces it.
HRESULT CPluginEffectUnit::SetName(const std::string& name)
{
    m_name = name;
    return S_OK;
}

HRESULT CPluginEffectUnit::GetName(std::string* name)
{
    if (name == nullptr)
        return E_INVALIDARG;
    *name = m_name;
    return S_OK;
}

// Stops at the first channel with a null side: if only out[2] is null, channels 0 and 1 are copied
// and 3 to 5 are left unwritten.
void CPluginEffectUnit::PassThrough(float** in, float** out, int frames) const noexcept
{
    for (int c = 0; c < kPins; ++c) {
        if (in[c] == nullptr || out[c] == nullptr)
            break;
        if (in[c] != out[c])
            std::memcpy(out[c], in[c], static_cast<size_t>(frames) * sizeof(float));
    }
}

HRESULT CPluginEffectUnit::Process(float** in, float** out, int frames, int* done)
{
    if (in == nullptr || out == nullptr)
        return E_INVALIDARG;
    // An empty block succeeds without writing done.
    if (frames <= 0)
        return S_OK;
    fxhost::BW_EFFECT_effectlib1* effect = m_pEffect;
    // Both a bypassed and an absent plug-in leave the sound as it came, so a missing module does
    // not silence the chain.
    if (GetBypass() != 0 || effect == nullptr) {
        PassThrough(in, out, frames);
        if (done != nullptr)
            *done = frames;
        return S_OK;
    }
    // Runs the block in pieces of at most kChunkFrames; a block of two chunks and 10 frames takes
    // three rounds, the last with n = 10.
    for (int offset = 0; offset < frames; offset += kChunkFrames) {
        const int n = std::min(kChunkFrames, frames - offset);
        const size_t at = static_cast<size_t>(offset);
        effect->Lock();
        // Inputs and events of the previous round are cleared first, so an input pointer that is
        // null this time does not leave old samples behind.
        effect->ClearInputs(n);
        effect->ClearEvents();
        // Read again for each chunk rather than taken from the pins, so a plug-in that changes its
        // counts is followed.
        const int inputs = Clamp6(effect->GetChannelCount(fxhost::kAudioInputs));
        const int outputs = Clamp6(effect->GetChannelCount(fxhost::kAudioOutputs));
        for (int i = 0; i < inputs; ++i)
            if (in[i] != nullptr)
                effect->AddInput(i, in[i] + at, n);
        const fxhost::BW_TIMEINFO time = TimeOf(n);
        effect->Process(&time);
        // Outputs are written only after the plug-in has run, so a buffer used for both input and
        // output still gave it the unprocessed samples. Channels past its output count are not
        // written: a stereo plug-in leaves out[2] to out[5] alone.
        for (int o = 0; o < outputs; ++o) {
            if (out[o] == nullptr)
                continue;
            int32_t count = 0;
            const float* buffer = effect->GetOutput(o, &count);
            // The reported count is not relied on: a negative one becomes 0, one above n is cut to
            // n, and a null buffer counts as 0.
            const int copied = buffer != nullptr ? std::clamp(static_cast<int>(count), 0, n) : 0;
            if (copied > 0)
                std::memcpy(out[o] + at, buffer, static_cast<size_t>(copied) * sizeof(float));
            // Fills what the plug-in did not deliver with silence. With n = 512 and 300 samples
            // delivered, the last 212 become zero instead of keeping old buffer content.
            std::fill(out[o] + at + copied, out[o] + at + n, 0.0f);
        }
        effect->Unlock();
    }
    if (done != nullptr)
        *done = frames;
    return S_OK;
}

HRESULT CPluginEffectUnit::Process(const float* const* in, float* const* out, uint32_t frames)
{
    return ProcessBusBuffers(in, out, frames);
}

HRESULT CPluginEffectUnit::GetOutputChannelCount(int* channels)
{
    if (channels == nullptr)
        return E_INVALIDARG;
    *channels = m_pEffect != nullptr && GetBypass() == 0 ? Clamp6(m_pEffect->GetChannelCount(fxhost::kAudioOutputs))
                                                         : static_cast<int>(kPins);
    return S_OK;
}

// Runs the given length of silence through the plug-in so that sound left in it can die away,
// throws the output away, then switches it off and on again.
HRESULT CPluginEffectUnit::Reset(double seconds)
{
    if (m_pEffect == nullptr)
        return E_FAIL;
    double rate = 0.0;
    const HRESULT hr = GetSampleRate(&rate);
    if (FAILED(hr))
        return hr;
    const double blocks = rate * seconds / kChunkFrames;
    // Whole blocks only: 2.9 runs 2. Negative, NaN and huge results give 0, which also keeps the
    // cast to int in range; the off and on switch still follows.
    const int count = blocks > 0.0 && blocks < 1e6 ? static_cast<int>(blocks) : 0;
    const fxhost::BW_TIMEINFO time = TimeOf(kChunkFrames);
    for (int k = 0; k < count; ++k) {
        m_pEffect->Lock();
        m_pEffect->ClearInputs(kChunkFrames);
        m_pEffect->ClearEvents();
        const int inputs = Clamp6(m_pEffect->GetChannelCount(fxhost::kAudioInputs));
        // m_silence holds exactly kChunkFrames zeros, so these blocks must not be longer than
        // that.
        for (int i = 0; i < inputs; ++i)
            m_pEffect->AddInput(i, m_silence.data(), kChunkFrames);
        m_pEffect->Process(&time);
        m_pEffect->Unlock();
    }
    m_pEffect->SetActive(false);
    return Activate();
}

HRESULT CPluginEffectUnit::Activate()
{
    if (m_pEffect == nullptr)
        return E_FAIL;
    m_pEffect->SetActive(true);
    return S_OK;
}

// Gives the plug-in's own counts, which may exceed the six pins, so anyone indexing pins with them
// has to clamp first.
HRESULT CPluginEffectUnit::GetChannelCounts(int* inputs, int* outputs)
{
    if (m_pEffect == nullptr)
        return E_FAIL;
    if (inputs != nullptr)
        *inputs = m_pEffect->GetChannelCount(fxhost::kAudioInputs);
    if (outputs != nullptr)
        *outputs = m_pEffect->GetChannelCount(fxhost::kAudioOutputs);
    return S_OK;
}

// Without a plug-in the size is not remembered. With one, Process still sends at most kChunkFrames
// at a time.
HRESULT CPluginEffectUnit::SetBlockSize(int frames)
{
    if (m_pEffect == nullptr)
        return E_FAIL;
    m_pEffect->SetBlockSize(frames);
    return S_OK;
}

HRESULT CPluginEffectUnit::SetSampleRate(double rate)
{
    if (m_pEffect == nullptr)
        return E_FAIL;
    // Any fraction is cut off: 44100.5 becomes 44100.
    m_pEffect->SetSampleRate(static_cast<int32_t>(rate));
    return S_OK;
}

HRESULT CPluginEffectUnit::GetSampleRate(double* rate)
{
    if (rate == nullptr)
        return E_INVALIDARG;
    if (m_pEffect == nullptr)
        return E_FAIL;
    *rate = m_pEffect->GetSampleRate();
    return S_OK;
}

HRESULT CPluginEffectUnit::GetEditorRect(TEffectRect* rect, int* hasEditor)
{
    if (m_pEffect == nullptr)
        return E_FAIL;
    const bool has = m_pEffect->HasEditor();
    if (hasEditor != nullptr)
        *hasEditor = has ? 1 : 0;
    int32_t width = 0, height = 0;
    // The size is asked for only if there is an editor; otherwise the rectangle comes back empty
    // with S_OK.
    if (has)
        m_pEffect->GetEditorSize(&width, &height);
    if (rect != nullptr)
        *rect = {0, 0, width, height};
    return S_OK;
}

// Only the position is used; right and bottom are ignored, so the area offered by the caller does
// not limit the editor.
HRESULT CPluginEffectUnit::OpenEditor(void* parent, int left, int top, int /*right*/, int /*bottom*/)
{
    if (m_pEffect == nullptr)
        return E_FAIL;
    return m_pEffect->ShowEditorAt(parent, left, top) ? S_OK : E_FAIL;
}

HRESULT CPluginEffectUnit::CloseEditor()
{
    if (m_pEffect == nullptr)
        return E_FAIL;
    m_pEffect->CloseEditor();
    return S_OK;
}

HRESULT CPluginEffectUnit::GetEditorWindow(void** window)
{
    if (window != nullptr)
        *window = nullptr; // the editor lives in the window it was shown in
    return S_OK;
}

// Writes 0 even when it fails for lack of a plug-in, so a loop over the count does nothing.
HRESULT CPluginEffectUnit::GetParameterCount(int* count)
{
    if (count == nullptr)
        return E_INVALIDARG;
    *count = m_pEffect != nullptr ? m_pEffect->GetParameterCount() : 0;
    return m_pEffect != nullptr ? S_OK : E_FAIL;
}

HRESULT CPluginEffectUnit::SetParameter(int index, float value)
{
    if (m_pEffect == nullptr)
        return E_FAIL;
    m_pEffect->SetParameter(index, value);
    return S_OK;
}

HRESULT CPluginEffectUnit::GetParameter(int index, float* value, std::string* name, std::string* display,
                                        std::string* label)
{
    if (m_pEffect == nullptr)
        return E_FAIL;
    try {
        if (value != nullptr)
            *value = static_cast<float>(m_pEffect->GetParameter(index));
        char16_t buffer[kTextChars];
        // Reads one text through the given member function. The three calls share one buffer, and
        // a null target skips its query.
        const auto text = [&](auto get, std::string* out) {
            if (out == nullptr)
                return;
            // Emptied first so that a getter that writes nothing gives an empty string and not the
            // text of the call before.
            buffer[0] = u'\0';
            (m_pEffect->*get)(index, buffer, kTextChars);
            // Ends the text within the buffer even if the plug-in filled it completely, as the
            // conversion reads up to the terminator.
            buffer[kTextChars - 1] = u'\0';
            *out = platform::Utf16ToUtf8(buffer);
        };
        text(&fxhost::BW_EFFECT_effectlib1::GetParameterName, name);
        text(&fxhost::BW_EFFECT_effectlib1::GetParameterDisplay, display);
        text(&fxhost::BW_EFFECT_effectlib1::GetParameterLabel, label);
        return S_OK;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

// S_FALSE means that the plug-in has no arrangement to give, which CopyFrom does not treat as an
// error.
HRESULT CPluginEffectUnit::GetSpeakerArrangement(VstSpeakerArrangement** in, VstSpeakerArrangement** out)
{
    if (m_pEffect == nullptr || in == nullptr || out == nullptr)
        return E_FAIL;
    return m_pEffect->GetSpeakerArrangement(reinterpret_cast<void**>(in), reinterpret_cast<void**>(out)) ? S_OK
                                                                                                       : S_FALSE;
}

HRESULT CPluginEffectUnit::SetSpeakerArrangement(const VstSpeakerArrangement* in, const VstSpeakerArrangement* out,
                                                 bool repin)
{
    if (in == nullptr || out == nullptr)
        return E_FAIL;
    if (m_pEffect == nullptr) {
        if (!IsUnavailable())
            return E_FAIL;
        // Kept for writing back; the pins stay as they are.
        SetInputArrangementType(in->type);
        SetOutputArrangementType(out->type);
        return S_FALSE;
    }
    // A node has six pins per side: a wider arrangement would name pins it lacks.
    if (in->numChannels < 0 || in->numChannels > kPins || out->numChannels < 0 || out->numChannels > kPins)
        return E_INVALIDARG;
    // The plug-in gets copies because it takes non-const pointers and may write to them; the pins
    // below follow what the caller asked for.
    VstSpeakerArrangement input = *in;
    VstSpeakerArrangement output = *out;
    // A refusal is S_FALSE, not an error, and leaves the pins unchanged.
    if (!m_pEffect->SetSpeakerArrangement(&input, &output))
        return S_FALSE;
    ApplyArrangement(*in, *out, repin);
    return S_OK;
}

// ---- State ----

HRESULT CPluginEffectUnit::SaveBytes(std::vector<uint8_t>& bytes)
{
    auto stream = platform::MakeCom<CMemoryStream>();
    if (!stream->Reset())
        return E_OUTOFMEMORY;
    if (!m_pEffect->SaveState(stream.Get(), nullptr))
        return E_FAIL;
    bytes.assign(stream->GetSize(), 0);
    return stream->CopyTo(bytes.data(), bytes.size()) ? S_OK : E_FAIL;
}

// Also needs a live plug-in; with none, callers put the bytes into m_held instead.
HRESULT CPluginEffectUnit::LoadBytes(const void* data, size_t size)
{
    auto stream = platform::MakeCom<CMemoryStream>();
    if (!stream->LoadFrom(data, size))
        return E_OUTOFMEMORY;
    return m_pEffect->LoadState(stream.Get(), nullptr) ? S_OK : E_FAIL;
}

HRESULT CPluginEffectUnit::GetState(std::vector<uint8_t>* data)
{
    if (data == nullptr)
        return E_INVALIDARG;
    try {
        // For an absent plug-in the held bytes are the state, and holding nothing is still a
        // success with empty data.
        if (m_pEffect == nullptr) {
            *data = m_held;
            return S_OK;
        }
        // Saved into a local first, so the caller's data is replaced only if saving worked.
        std::vector<uint8_t> bytes;
        const HRESULT hr = SaveBytes(bytes);
        if (FAILED(hr))
            return hr;
        *data = std::move(bytes);
        return S_OK;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

HRESULT CPluginEffectUnit::SetState(const void* data, int size)
{
    if (data == nullptr)
        return E_FAIL;
    try {
        if (m_pEffect == nullptr) {
            const auto* bytes = static_cast<const uint8_t*>(data);
            // Kept unread until the state is saved or copied. A negative size counts as empty, and
            // empty data also clears m_holding.
            m_held.assign(bytes, bytes + (size < 0 ? 0 : size));
            m_holding = !m_held.empty();
            return S_OK;
        }
        return LoadBytes(data, size < 0 ? 0 : static_cast<size_t>(size));
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

HRESULT CPluginEffectUnit::SaveStateFile(const std::string& path)
{
    // With neither a plug-in nor held bytes there is nothing to save, and failing here keeps an
    // existing file from being overwritten.
    if (m_pEffect == nullptr && !m_holding)
        return E_INVALIDARG;
    try {
        if (m_pEffect == nullptr)
            return effects::WriteWholeFile(path, m_held);
        std::vector<uint8_t> bytes;
        // All bytes are collected before the file is written, so a failed save leaves the old file
        // alone.
        const HRESULT hr = SaveBytes(bytes);
        return FAILED(hr) ? hr : effects::WriteWholeFile(path, bytes);
    } catch (...) {
        return E_FAIL;
    }
}

HRESULT CPluginEffectUnit::LoadStateFile(const std::string& path)
{
    try {
        std::vector<uint8_t> bytes;
        // Anything but S_OK fails, including S_FALSE, which the parameter list units accept as
        // nothing to load.
        if (effects::ReadWholeFile(path, bytes) != S_OK)
            return E_FAIL;
        if (m_pEffect == nullptr) {
            // Kept as read, to be written back as it came.
            m_held = std::move(bytes);
            m_holding = true;
            return S_OK;
        }
        return LoadBytes(bytes.data(), bytes.size());
    } catch (...) {
        return E_FAIL;
    }
}

HRESULT CPluginEffectUnit::CopyFrom(const CEffectUnit* from)
{
    if (from == nullptr)
        return E_INVALIDARG;
    try {
        auto* other = const_cast<CEffectUnit*>(from); // read through its operations
        // A source may have no descriptor, as the chain node has none; the unit then goes on with
        // its own.
        if (other->GetDescriptor() != nullptr)
            m_pDescriptor->CopyFrom(*other->GetDescriptor());
        // Has to happen before OpenFromDescriptor, which asks the gate. A gate already set on this
        // unit is kept.
        if (auto* plugin = dynamic_cast<const CPluginEffectUnit*>(from); plugin != nullptr && !m_gate)
            m_gate = plugin->m_gate;
        HRESULT hr = OpenFromDescriptor(m_pDescriptor.get());
        // The copy of a plug-in that cannot be made here stays closed and keeps what the
        // source holds.
        const bool closed = FAILED(hr);
        // Only an absent plug-in may continue as a closed copy; for any other kind a failed open
        // ends the copy.
        if (closed && !IsUnavailable())
            return hr;
        if (FAILED(hr = CEffectUnit::CopyFrom(other)))
            return hr;
        (void)SetBypass(other->GetBypass());
        // Copied after opening, because opening sets the name from the module and would overwrite
        // one the user gave.
        std::string name;
        if (SUCCEEDED(other->GetName(&name)))
            (void)SetName(name);
        std::vector<uint8_t> state;
        // A failed SetState is ignored for a closed copy: a source that holds nothing gives an
        // empty vector, whose data pointer may be null, and SetState refuses null.
        if (SUCCEEDED(other->GetState(&state)) && FAILED(SetState(state.data(), static_cast<int>(state.size()))) &&
            !closed)
            return E_FAIL;
        // SetState sets the flag only for bytes that are not empty, so the source's own flag is
        // taken over here.
        if (const auto* plugin = dynamic_cast<const CPluginEffectUnit*>(from); closed && plugin != nullptr)
            m_holding = plugin->m_holding;
        VstSpeakerArrangement* in = nullptr;
        VstSpeakerArrangement* out = nullptr;
        // S_FALSE, from a closed copy or a source without an arrangement, skips both the
        // arrangement and the pin copy below.
        hr = closed ? S_FALSE : other->GetSpeakerArrangement(&in, &out);
        if (FAILED(hr))
            return E_FAIL;
        // The module takes the other's arrangement; the pins stay the other's as the user
        // left them (switched off, swapped), not the arrangement's defaults.
        if (hr == S_OK && in != nullptr && out != nullptr && FAILED(SetSpeakerArrangement(in, out, false)))
            return E_FAIL;
        // Comes after the arrangement, so the source's pins have the last word.
        if (hr == S_OK && FAILED(hr = CopyPins(other)))
            return hr;
        m_nListIndex = other->GetListIndex();
        return S_OK;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

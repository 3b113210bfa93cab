/*
 * Puts three restoration modules behind a plug-in interface whose host may send blocks of any
 * size. processBlock feeds the samples into a frame buffer, calls frameStep for each full frame
 * and pops as many samples as it pushed. Parameter writes land in the current program's record
 * and, for the first eleven indices, in the modules as well. The reported delay is the sum over
 * the modules switched on, so switches and rate changes both end in updateLatency.
 */
#include "builtin-effects/restorer/CRestorerEffect.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace builtin {

namespace {

// The row order is the parameter index that the switch in setParameter relies on, so the two must
// change together. The constructor copies each def into the programs.
const TBuiltinParamInfo kRestorerParams[] = {
    {"Declick In", 6, 1.0f, 0, 0, 3, 1, 0},
    {"Declick Pre", 6, 0.0f, 0, 0, 3, 1, 0},
    {"Declick Threshold", 3, 0.5f, 0, 100, 2, 0, 0},
    {"Dehum In", 6, 1.0f, 0, 0, 3, 1, 0},
    {"Dehum Pre", 6, 0.0f, 0, 0, 3, 1, 0},
    {"Dehum 60Hz", 6, 0.0f, 0, 0, 3, 1, 0},
    {"Dehum Threshold", 3, 1.0f, 0, 100, 2, 0, 0},
    {"Dehiss In", 6, 1.0f, 0, 0, 3, 1, 0},
    {"Dehiss Pre", 6, 0.0f, 0, 0, 3, 1, 0},
    {"Dehiss Threshold", 3, 0.0f, 0, 100, 2, 0, 0},
    {"Dither Select", 6, 0.0f, 0, 0, 3, 1, 0},
};
constexpr VstInt32 kParams = 11;
// Indices 11 to 21 are a second name for slots 0 to 10; index 13, for example, reads and writes
// slot 2.
constexpr VstInt32 kLastAlias = 21;
constexpr int32_t kRingCapacity = 69632;
// The host may hand any block size; it is fed in stretches that always fit the rings.
constexpr VstInt32 kStretch = 4096;

// The stored program record, also the unit of the chunks; its values are stored
// big-endian.
struct CRestorerProgram {
    char name[24];
    int32_t zero;
    float values[kParams];
};
// 24 + 4 + 11 * 4 bytes. Padding or a further parameter would change the format of stored chunks,
// so the build stops instead.
static_assert(sizeof(CRestorerProgram) == 72);

const TBuiltinRecordLayout kRestorerLayout{static_cast<int32_t>(sizeof(CRestorerProgram)),
                                           static_cast<int32_t>(offsetof(CRestorerProgram, values)),
                                           kParams,
                                           0.0f,
                                           "Brisholm Restorer",
                                           true,
                                           {-1, -1}};

// Flushes denormal numbers to zero while the frame step runs (decaying comb and
// filter tails would otherwise slow down on long silence), restoring the caller's mode.
class CDenormalGuard final {
public:
    CDenormalGuard() noexcept
    {
#if defined(__SSE__)
        // The control word belongs to the calling thread, so the guard has to live on the stack of
        // the thread that does the processing.
        m_saved = _mm_getcsr();
        _mm_setcsr(m_saved | 0x8040u); // flush to zero, denormals are zero
#endif
    }
    ~CDenormalGuard()
    {
#if defined(__SSE__)
        _mm_setcsr(m_saved);
#endif
    }
    CDenormalGuard(const CDenormalGuard&) = delete;
    CDenormalGuard& operator=(const CDenormalGuard&) = delete;

private:
    unsigned m_saved = 0;
};

int32_t FrameLengthFor(double rate) noexcept
{
    // The frame grows with the rate to keep its duration similar: 1024 samples at 48 kHz, 2048 at
    // 96 kHz and 4096 at 192 kHz each last about 21 ms.
    return rate <= 48000 ? 1024 : rate <= 96000 ? 2048 : 4096;
}

} // namespace

CRestorerEffect::CRestorerEffect(audioMasterCallback host)
    : CBuiltinEffect(host, 1, kParams, kRestorerParams, kRestorerLayout)
{
    setUniqueID(VstFourCC('B', 'h', 'N', 'R'));
    for (auto& p : m_programs)
        for (std::size_t i = 0; i < kParams; ++i)
            p.values[i] = kRestorerParams[i].def;
    namePrograms();
    // While this is false, updateLatency records a new delay but does not call ioChanged, so the
    // host gets no such call during construction.
    m_ready = false;
    setBlockSize(256);
    m_frameLength = (m_sampleRate == 44100.0f || m_sampleRate == 48000.0f) ? 1024 : 2048;
    m_frameBuffer.initialise(kRingCapacity, 2);
    // The modules need their channel states before any parameter reaches them. They start out at
    // 192 kHz and 4096 samples, the longest frame that FrameLengthFor returns; the setSampleRate
    // call at the end fits them to the actual rate.
    m_declicker.initialise(2, 192000.0, 4096);
    m_dehummer.initialise(2, 192000.0, 4096);
    m_dehisser.initialise(2, 192000.0, 4096);
    setProgram(0);
    m_ready = true;
    // Prepares the modules for the frame length in use (the host may never set a rate).
    setSampleRate(m_sampleRate);
}

void CRestorerEffect::setParameter(VstInt32 index, float value)
{
    if (!m_updatesEnabled || index < 0 || index > kLastAlias || !SanitiseValue(value))
        return;
    const VstInt32 i = index >= kParams ? index - kParams : index;
    if (m_editor != nullptr)
        m_editor->setParameter(index, value);
    // The value is stored before the alias check, so a write to an upper index changes the record
    // while the modules keep their settings.
    record().values[static_cast<std::size_t>(i)] = value;
    if (index >= kParams)
        return;
    const double pre = value > 0.5f ? 0.0078125 : 1.0;
    CRestorerModule* modules[] = {&m_declicker, &m_dehummer, &m_dehisser};
    switch (index) {
    case 0: case 3: case 7: {
        const std::size_t m = index == 0 ? 0 : index == 3 ? 1 : 2;
        const bool on = value >= 0.5f;
        // frameStep skips a module that is off, so its history dates from before it was switched
        // off and has to be cleared. Repeated writes of "on" leave a running module undisturbed.
        if (on && !m_on[m])
            modules[m]->reset();
        modules[m]->setBypass(!on);
        m_on[m] = on;
        updateLatency();
        break;
    }
    case 1: m_declicker.setPre(pre); break;
    case 4: m_dehummer.setPre(pre); break;
    case 8: m_dehisser.setPre(pre); break;
    case 2: m_declicker.setThreshold(value); break;
    case 6: m_dehummer.setThreshold(value); break;
    case 9: m_dehisser.setThreshold(value); break;
    case 5: m_dehummer.setMains(value); break;
    case 10: m_frameBuffer.setDitherBits(value < 0.5f ? 24 : 16); break;
    default: break;
    }
}

void CRestorerEffect::updateLatency()
{
    // The pre-fill counts even with all modules off. At 48 kHz with all three on, the modules add
    // 130 + 1024 + 1024 = 2178 samples to it.
    int32_t delay = CRestorerFrameBuffer::kPreFill;
    if (m_on[0] || m_on[1] || m_on[2]) {
        if (m_on[0])
            delay += m_declicker.delay();
        if (m_on[1])
            delay += m_dehummer.delay();
        if (m_on[2])
            delay += m_dehisser.delay();
    }
    // Only a real change is passed on, so moving a threshold or rewriting a switch with the same
    // state never calls ioChanged.
    if (delay != initialDelay()) {
        setInitialDelay(delay);
        if (m_ready)
            ioChanged();
    }
}

float CRestorerEffect::getParameter(VstInt32 index)
{
    if (index < 0 || index > kLastAlias)
        return 0.0f;
    return record().values[static_cast<std::size_t>(index >= kParams ? index - kParams : index)];
}

void CRestorerEffect::getParameterLabel(VstInt32 index, char* label)
{
    const TBuiltinParamInfo* r = index >= 0 && index <= kLastAlias ? row(index % kParams) : nullptr;
    const int unit = r != nullptr ? r->unit : 0;
    // An index out of range or any other unit gives eight blanks, the same width as the named
    // units.
    std::strcpy(label, unit == 3 ? "   dB   " : unit == 4 ? "   Hz   " : "        ");
}

void CRestorerEffect::getParameterName(VstInt32 index, char* text)
{
    text[0] = 0;
    if (index < 0 || index > kLastAlias)
        return;
    // Index 2 reads "Declick Threshold A" and its alias 13 "Declick Threshold B".
    std::snprintf(text, 32, "%s %c", kRestorerParams[index % kParams].name, index < kParams ? 'A' : 'B');
}

void CRestorerEffect::getParameterDisplay(VstInt32 index, char* text)
{
    if (index < 0 || index > kLastAlias)
        return;
    const VstInt32 i = index % kParams;
    const float v = record().values[static_cast<std::size_t>(i)];
    const TBuiltinParamInfo& r = kRestorerParams[i];
    if (r.isSwitch != 0)
        std::strcpy(text, v > 0.5f ? "In" : "Out");
    else
        std::snprintf(text, kVstMaxParamStrLen + 1, "%.1f",
                      std::clamp(r.minimum + v * (r.maximum - r.minimum), r.minimum, r.maximum));
}

void CRestorerEffect::ApplyProgram()
{
    m_ready = false;
    // setParameter writes to the same record, so the loop reads from a copy. Going through
    // setParameter brings modules, editor and delay along with the stored values.
    const TBuiltinProgram copy = record();
    for (VstInt32 i = 0; i < kParams; ++i)
        setParameter(i, copy.values[static_cast<std::size_t>(i)]);
    m_ready = true;
}

void CRestorerEffect::setSampleRate(float rate)
{
    m_sampleRate = rate;
    // The frame length must be known before the modules are prepared with it, and the delay is
    // summed last because each module's share depends on the new rate or frame length.
    m_frameLength = FrameLengthFor(rate);
    m_declicker.prepare(rate, m_frameLength);
    m_dehisser.prepare(rate, m_frameLength);
    m_dehummer.prepare(rate, m_frameLength);
    updateLatency();
}

VstInt32 CRestorerEffect::suspend()
{
    // Clears module histories and buffered samples together, so that no remainder of the old
    // signal sounds when processing resumes.
    m_declicker.reset();
    m_dehummer.reset();
    m_dehisser.reset();
    m_frameBuffer.reset();
    return 0;
}

bool CRestorerEffect::getEffectName(char* text)
{
    CopyText(text, "Brisholm Restorer", kVstMaxEffectNameLen);
    return true;
}

bool CRestorerEffect::getVendorString(char* text)
{
    CopyText(text, "Quenvar's Brisholm Pro Audio Lab", kVstMaxVendorStrLen);
    return true;
}

bool CRestorerEffect::getProductString(char* text)
{
    CopyText(text, "Brisholm Restorer for Pelk", kVstMaxProductStrLen);
    return true;
}

bool CRestorerEffect::readPair(int which, float* values)
{
    MeterPair& m = m_meters[static_cast<std::size_t>(which)];
    // The acquire pairs with the release store in frameStep: once fresh reads true, the levels
    // stored before it are visible. Without a new level, values stays untouched.
    if (!m.fresh.load(std::memory_order_acquire))
        return false;
    // Taking the level leaves 0 behind, so the same reading is not delivered twice.
    values[0] = m.a.exchange(0.0f);
    values[1] = m.b.exchange(0.0f);
    m.fresh.store(false, std::memory_order_release);
    return true;
}

void CRestorerEffect::frameStep()
{
    const int32_t n = m_frameLength;
    // These pointers follow the signal down the chain: they start at the input frame and move to
    // the output of each module that succeeds, so nothing is copied between modules.
    const double* current[2] = {m_frameBuffer.frameIn(0), m_frameBuffer.frameIn(1)};
    if (m_on[0] || m_on[1] || m_on[2]) {
        // Declicker, then dehummer, then dehisser; a bypassed module is skipped.
        CRestorerModule* modules[] = {&m_declicker, &m_dehummer, &m_dehisser};
        for (std::size_t m = 0; m < 3; ++m) {
            if (!m_on[m])
                continue;
            modules[m]->setChannelsInUse(2);
            modules[m]->process(current);
            const double* out[2] = {modules[m]->output(0), modules[m]->output(1)};
            bool finite = true;
            for (int c = 0; c < 2 && finite; ++c)
                for (int32_t i = 0; i < n && finite; ++i)
                    finite = std::isfinite(out[c][i]);
            if (!finite) {
                // A numeric fault never reaches the host: the module starts afresh.
                modules[m]->reset();
                // current still points at this module's input, so the next module gets that signal
                // and not the faulty output. The meters keep their last state.
                continue;
            }
            current[0] = out[0];
            current[1] = out[1];
            // Activity is one figure for both channels on a scale of 0 to 100, so both meter
            // halves get the same level; 50 becomes 0.5.
            const auto level = static_cast<float>(modules[m]->activity() / 100.0);
            m_meters[m].a.store(level, std::memory_order_relaxed);
            m_meters[m].b.store(level, std::memory_order_relaxed);
            m_meters[m].fresh.store(true, std::memory_order_release);
        }
    }
    // With all modules off or failed, current still points at the input and the frame passes
    // through unchanged.
    for (int c = 0; c < 2; ++c)
        std::copy(current[c], current[c] + n, m_frameBuffer.frameOut(c));
}

void CRestorerEffect::processBlock(float** inputs, float** outputs, VstInt32 frames, bool replace)
{
    CDenormalGuard guard;
    for (VstInt32 done = 0; done < frames;) {
        // A block of 10000 samples is handled as 4096, 4096 and 1808.
        const VstInt32 n = std::min(kStretch, frames - done);
        const float* in[2] = {inputs[0] + done, inputs[1] + done};
        float* out[2] = {outputs[0] + done, outputs[1] + done};
        (void)m_frameBuffer.push(in, n);
        // One stretch can complete several frames, four for 4096 samples at a frame length of
        // 1024, or none when blocks are short; an incomplete frame waits in the buffer for the
        // next call. All finished frames must be put back before the pop below.
        while (m_frameBuffer.inputFill() >= m_frameLength) {
            (void)m_frameBuffer.takeFrame(m_frameLength);
            frameStep();
            (void)m_frameBuffer.putFrame(m_frameLength);
        }
        (void)m_frameBuffer.pop(out, n, !replace);
        done += n;
    }
}

AEffect* RestorerMain(audioMasterCallback host)
{
    // A host that gives no callback or answers the version query with 0 gets no effect.
    if (host == nullptr || host(nullptr, audioMasterVersion, 0, 0, nullptr, 0.0f) == 0)
        return nullptr;
    // Building the effect allocates and may throw; the exception must not cross into the host,
    // which sees a null pointer instead.
    try {
        auto effect = std::make_unique<CRestorerEffect>(host);
        return effect.release()->getAeffect(); // effClose deletes it
    } catch (...) {
        return nullptr;
    }
}

} // namespace builtin

// The effect interface's one implementation: a thin facade over one instance that
// adds the lock, the load figure and the replay of errors.

#include "fxhost/FxHost.h"
#include "fxhost/base/BwActionBase.h"
#include "fxhost/base/BwFramed.h"
#include "fxhost/dx/BwActionDx.h"
#include "fxhost/vst/BwActionVst.h"

#include <chrono>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

namespace fxhost {

namespace {

// The unit depends on the platform: time-stamp counter ticks on x86, steady_clock ticks elsewhere.
// Load figures from different platforms therefore do not compare.
uint64_t CycleCounter() noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    return __rdtsc();
#else
    return static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
#endif
}

void CopyText(char16_t* buffer, int32_t size, const BW_WSTRING& text) { BwWideStrCopyN(buffer, size, text.View()); }

// Owns its instance, and every method uses m_inst without a test, so it must never be built around
// null; CreateEffectInstance returns before that point when creation fails.
class EFFECT final : public BW_EFFECT_effectlib1 {
public:
    explicit EFFECT(std::unique_ptr<BW_BASE_actionbase1> instance) noexcept : m_inst(std::move(instance)) {}
    ~EFFECT() override
    {
        // The editor is closed while the instance is still whole, so the virtual call reaches the
        // kind's own CloseEditor. An exception leaving a destructor would end the program, hence
        // the catch.
        try {
            m_inst->CloseEditor();
        } catch (...) {
        }
    }

    // The record is built in memory and framed only when SaveRecord succeeded, so a failed save
    // puts nothing in the caller's stream. Errors are replayed in both cases.
    bool SaveState(platform::IStream* stream, BW_ERRORSINK** sink) override
    {
        try {
            BW_WRITESTREAM record;
            BW_ERRORLIST_errorlist2 errors;
            const bool ok = m_inst->SaveRecord(record, errors);
            // Only the outer pointer needs a test here, as Replay accepts a null sink.
            if (sink)
                errors.Replay(*sink);
            return ok && BwWriteFramed(stream, record);
        } catch (...) {
            return false;
        }
    }

    bool LoadState(platform::IStream* stream, BW_ERRORSINK** sink) override
    {
        try {
            BW_READSTREAM in;
            // The whole frame is read before the instance is touched, so a bad frame leaves its
            // state as it was and reports no errors.
            if (!BwReadFramed(stream, in))
                return false;
            BW_ERRORLIST_errorlist2 errors;
            const bool ok = m_inst->LoadRecord(in, errors);
            if (sink)
                errors.Replay(*sink);
            return ok;
        } catch (...) {
            return false;
        }
    }

    // Hands out the instance's own text, not a copy; the caller must not use the pointer after
    // BwDeleteEffect.
    const char16_t* GetName() override { return m_inst->Name().GetText(); }
    double GetCyclesPerFrame() override { return m_inst->CyclesPerFrame(); }
    bool HasErrors() override { return m_inst->HasErrors(); }
    void GetErrors(BW_ERRORSINK* sink) override
    {
        if (!sink)
            return;
        // CopyErrors takes the lock only while copying. The sink is called afterwards, so this
        // method does not hold the lock while the caller's code runs.
        BW_ERRORLIST_errorlist2 copy;
        m_inst->CopyErrors(copy);
        copy.Replay(sink);
    }
    int32_t GetBlockSize() override { return m_inst->BlockLength(); }
    void SetBlockSize(int32_t frames) override { m_inst->SetBlockSize(frames); }
    int32_t GetSampleRate() override { return m_inst->SampleRate(); }
    void SetSampleRate(int32_t rate) override { m_inst->SetSampleRate(rate); }
    bool SetSpeakerArrangement(void* in, void* out) override { return m_inst->SetSpeakerArrangement(in, out); }
    bool GetSpeakerArrangement(void** in, void** out) override { return m_inst->GetSpeakerArrangement(in, out); }
    int32_t GetChannelCount(int32_t kind) override { return m_inst->GetChannelCount(kind); }
    void SetActive(bool on) override { m_inst->SetActive(on); }
    bool Start(double ppq) override { return m_inst->Start(ppq); }
    bool Stop(double ppq) override { return m_inst->Stop(ppq); }
    bool HasEditor() override { return m_inst->HasEditor(); }
    bool ShowEditorAt(void* parent, int32_t x, int32_t y) override
    {
        if (!m_inst->OpenEditor(parent))
            return false;
        // The size is asked for only after the editor has opened, then turned into edges: at x 10,
        // y 20, a 300 by 200 editor gets the rectangle 10, 20, 310, 220.
        int32_t w = 0, h = 0;
        m_inst->GetEditorSize(&w, &h);
        m_inst->SetEditorRect({x, y, x + w, y + h});
        return true;
    }
    void GetEditorSize(int32_t* width, int32_t* height) override
    {
        // Locals stand in for the caller's pointers, so either may be null and the kind still gets
        // two valid addresses.
        int32_t w = 0, h = 0;
        m_inst->GetEditorSize(&w, &h);
        if (width)
            *width = w;
        if (height)
            *height = h;
    }
    void SetEditorRect(BW_RECT rect) override { m_inst->SetEditorRect(rect); }
    void CloseEditor() override { m_inst->CloseEditor(); }
    int32_t GetParameterCount() override { return m_inst->GetParameterCount(); }
    double GetParameter(int32_t index) override
    {
        // The index is checked here for values, so a kind sees only 0 up to its count less one;
        // outside that, reading gives 0.0 and setting does nothing. The three text calls below
        // pass the index on unchecked.
        return index >= 0 && index < m_inst->GetParameterCount() ? m_inst->GetParameter(index) : 0.0;
    }
    void SetParameter(int32_t index, double value) override
    {
        if (index >= 0 && index < m_inst->GetParameterCount())
            m_inst->SetParameter(index, value);
    }
    void GetParameterName(int32_t index, char16_t* buffer, int32_t size) override
    {
        BW_WSTRING s;
        // The returned reference normally refers to s, so the text is copied to the caller's
        // buffer before s goes out of scope.
        CopyText(buffer, size, m_inst->GetParameterName(s, index));
    }
    void GetParameterDisplay(int32_t index, char16_t* buffer, int32_t size) override
    {
        BW_WSTRING s;
        CopyText(buffer, size, m_inst->GetParameterDisplay(s, index));
    }
    void GetParameterLabel(int32_t index, char16_t* buffer, int32_t size) override
    {
        BW_WSTRING s;
        CopyText(buffer, size, m_inst->GetParameterLabel(s, index));
    }
    void Lock() override { m_inst->Lock(); }
    void Unlock() override { m_inst->Unlock(); }
    void ClearInputs(int32_t frames) override { m_inst->ClearInputs(frames); }
    void ClearEvents() override { m_inst->ClearEvents(); }
    void QueueEvents(int32_t port, const BW_EVENT* events, int32_t count) override
    {
        m_inst->QueueEvents(port, events, count);
    }
    void AddInput(int32_t channel, const float* samples, int32_t frames) override
    {
        // A gain of exactly 1 selects the plain adding loop, without a multiplication.
        m_inst->AddInput(channel, samples, frames, 1.0f);
    }
    void Process(const BW_TIMEINFO* time) override
    {
        if (!time)
            return;
        // The two readings enclose ProcessBlock alone, so filling and reading the buffers does not
        // count towards the load.
        const uint64_t t0 = CycleCounter();
        m_inst->ProcessBlock(*time);
        const uint64_t t1 = CycleCounter();
        // A block of no frames would divide by zero, so it keeps the previous figure. Otherwise
        // 1,024,000 ticks over 512 frames give 2000 per frame.
        if (time->frames != 0)
            m_inst->SetCyclesPerFrame(static_cast<double>(t1 - t0) / time->frames);
    }
    const BW_EVENT* GetEventOutput(int32_t port, int32_t* count) override { return m_inst->GetEventOutput(port, count); }
    float* GetOutput(int32_t channel, int32_t* frames) override { return m_inst->GetOutput(channel, frames); }

private:
    std::unique_ptr<BW_BASE_actionbase1> m_inst;
};

} // namespace

// Defined here, where the headers of the concrete kinds are included, so the base class's own
// files need not depend on them. A new kind needs a case in this switch and also in the isVst or
// isDx test of CreateEffectInstance, or its description will not be passed on.
std::unique_ptr<BW_BASE_actionbase1> BW_BASE_actionbase1::Create(int32_t type, void* desc,
                                                                 const BwInstanceFormat& format,
                                                                 BW_ERRORLIST_errorlist2* errors)
{
    std::unique_ptr<BW_BASE_actionbase1> inst;
    switch (type) {
    case kKindVstEffect:
        inst = std::make_unique<BW_ACTIONVST_actionvst1>();
        break;
    case kKindVstInstrument:
        inst = std::make_unique<BW_ACTIONVSTI_actionvst1>();
        break;
    case kKindDxEffect:
        inst = std::make_unique<BW_ACTIONDX_actiondx1>();
        break;
    case kKindDxInstrument:
        inst = std::make_unique<BW_ACTIONDXI_actiondx1>();
        break;
    default:
        if (errors)
            errors->Add(0, "アクション", "アクションインスタンスが作成できません");
        return nullptr;
    }
    // On failure the half-made instance is destroyed on return, and whatever Load recorded remains
    // in errors for the caller.
    if (!inst->Init(desc, format, errors))
        return nullptr;
    return inst;
}

BW_EFFECT_effectlib1* CreateEffectInstance(int32_t type, void* desc, const BW_AUDIOFORMAT* format,
                                           BW_ERRORSINK* errorSink)
{
    try {
        const bool isVst = type == kKindVstEffect || type == kKindVstInstrument;
        const bool isDx = type == kKindDxEffect || type == kKindDxInstrument;
        // A known kind without a description ends here with no error entry. An unknown type goes
        // on, so that Create can record why it was refused.
        if (!format || ((isVst || isDx) && !desc))
            return nullptr;
        BwInstanceFormat f;
        f.blockLength = format->blockLength;
        f.sampleRate = format->sampleRate;
        f.moduleInstance = format->moduleInstance;
        // Load works on a local copy of the description, so a failed creation leaves the caller's
        // structure unchanged. The copy is shallow: the strings are still the caller's and must
        // stay valid during the call.
        BW_VSTDESC vst{};
        BW_DXDESC dx{};
        void* copy = nullptr;
        if (isVst) {
            vst = *static_cast<BW_VSTDESC*>(desc);
            copy = &vst;
        } else if (isDx) {
            dx = *static_cast<BW_DXDESC*>(desc);
            copy = &dx;
        }
        BW_ERRORLIST_errorlist2 errors;
        auto inst = BW_BASE_actionbase1::Create(type, copy, f, &errors);
        if (!inst) {
            // Why nothing was made (a refused kind, a module that did not load) goes to the caller.
            errors.Replay(errorSink);
            return nullptr;
        }
        // Only the ID is passed back, and only once the instance exists.
        if (isVst)
            static_cast<BW_VSTDESC*>(desc)->uniqueId = vst.uniqueId;
        // If this allocation throws, inst still cleans up the instance. After release the caller
        // is the owner and must hand the pointer to BwDeleteEffect.
        return std::make_unique<EFFECT>(std::move(inst)).release();
    } catch (...) {
        // No exception crosses the interface. Errors gathered before the throw are not replayed.
        return nullptr;
    }
}

void BwDeleteEffect(BW_EFFECT_effectlib1* effect)
{
    // The virtual destructor leads to EFFECT, which closes the editor and then frees the instance;
    // deleting null does nothing.
    delete effect;
}

} // namespace fxhost

/*
 * The base class calls down into the kinds: non-virtual methods keep the shared state, and the
 * virtual ones supply what differs. Create constructs a kind and calls Init, which calls Load and
 * then makes the buffers, so the block methods have nothing to work on before that. ProcessBlock
 * reads and writes those buffers through the protected accessors, between the caller's filling and
 * reading. Operations a kind may lack, such as parameters and speaker arrangements, have harmless
 * defaults here.
 */
#pragma once
// The common base of every plug-in instance: the instance lock, the audio and event
// buffers the caller fills and reads around each block, the active and running
// states, the load figure, the error list and the outer state record.
//
// Lock rule: one re-entrant lock per instance. The caller's Lock/Unlock bracket a
// block; state save and load, program, block-size, rate and switch-off changes take
// the same lock themselves, so they may be called with or without it held.

#include "fxhost/FxHost.h"
#include "fxhost/base/BwErrorList.h"
#include "fxhost/base/BwString.h"
#include "fxhost/dx/BwTempoMap.h"

#include <memory>
#include <mutex>
#include <vector>

namespace fxhost {

// Event entries whose storage is kept between blocks; it grows by 100 past capacity.
class BwEventList {
public:
    static constexpr size_t kGrowth = 100;
    BwEventList() { m_items.reserve(kGrowth); }
    void Append(const BW_EVENT& e)
    {
        // A full list of 100 reserves room for at least 201, so the next hundred appends need no
        // allocation.
        if (m_items.size() == m_items.capacity())
            m_items.reserve(m_items.size() + 1 + kGrowth);
        m_items.push_back(e);
    }
    // Clearing a vector leaves its capacity alone, so a list that has grown once stays large
    // enough for later blocks of that size.
    void Clear() noexcept { m_items.clear(); }
    [[nodiscard]] int32_t Count() const noexcept { return static_cast<int32_t>(m_items.size()); }
    [[nodiscard]] size_t Capacity() const noexcept { return m_items.capacity(); }
    // The pointer goes stale when a later Append has to grow the storage.
    [[nodiscard]] const BW_EVENT* Data() const noexcept { return m_items.data(); }
    [[nodiscard]] const BW_EVENT& operator[](size_t i) const noexcept { return m_items[i]; }

private:
    std::vector<BW_EVENT> m_items;
};

// Passed unchanged from Create through Init to Load, so a kind can read fields there that the base
// does not expose.
struct BwInstanceFormat {
    int32_t blockLength = 0;
    int32_t sampleRate = 44100;
    void* moduleInstance = nullptr;
    BwTempoMapHandle tempoMap;
};

class BW_BASE_actionbase1 {
public:
    virtual ~BW_BASE_actionbase1() = default;
    BW_BASE_actionbase1(const BW_BASE_actionbase1&) = delete;
    BW_BASE_actionbase1& operator=(const BW_BASE_actionbase1&) = delete;

    // Makes and initialises the instance of the type; null (with an entry in errors)
    // when the type is unknown or the kind cannot load.
    [[nodiscard]] static std::unique_ptr<BW_BASE_actionbase1> Create(int32_t type, void* desc,
                                                                     const BwInstanceFormat& format,
                                                                     BW_ERRORLIST_errorlist2* errors);
    // Separate from the constructor because a virtual call made while the base is being
    // constructed would not reach the kind's Load. The instance is usable only after this returns
    // true.
    [[nodiscard]] bool Init(void* desc, const BwInstanceFormat& format, BW_ERRORLIST_errorlist2* errors);

    // Operations of the kind.
    virtual bool Load(void* desc, const BwInstanceFormat& format, BW_ERRORLIST_errorlist2* errors) = 0;
    // Called under the lock after the buffers have their new length; requested is the caller's
    // value before negatives are raised to 0.
    virtual void OnBlockSize(int32_t requested) = 0;
    virtual void OnSampleRate(int32_t rate) = 0;
    virtual bool SetSpeakerArrangement(void*, void*) { return false; }
    virtual bool GetSpeakerArrangement(void**, void**) { return false; }
    // The stream holds only this kind's state; SaveRecord puts the header and length in front.
    // Both state calls run under the lock.
    virtual bool WriteState(BW_WRITESTREAM& out, BW_ERRORLIST_errorlist2& errors) = 0;
    virtual bool ReadState(BW_READSTREAM& in, BW_ERRORLIST_errorlist2& errors) = 0;
    virtual void OnActiveChanged() = 0;
    // Reached only when the instance is active and not yet running, so a kind need not check for a
    // double start.
    virtual bool OnStart(double ppq) = 0;
    virtual bool OnStop(double ppq) = 0;
    // The lock is not taken on the way here; the caller's Lock and Unlock around the block have to
    // cover it.
    virtual void ProcessBlock(BW_TIMEINFO time) = 0;
    virtual void GetEditorSize(int32_t* width, int32_t* height) = 0;
    [[nodiscard]] virtual bool HasEditor() = 0;
    virtual bool OpenEditor(void* parent) = 0;
    virtual void CloseEditor() = 0;
    virtual void SetEditorRect(const BW_RECT& rect) = 0;
    [[nodiscard]] virtual int32_t GetParameterCount() { return 0; }
    [[nodiscard]] virtual double GetParameter(int32_t) { return 0.0; }
    virtual void SetParameter(int32_t, double) {}
    // Fills the caller's string and returns that same string, so the result lives only as long as
    // out does.
    virtual BW_WSTRING& GetParameterName(BW_WSTRING& out, int32_t)
    {
        out.Assign(std::u16string_view(u"None"));
        return out;
    }
    virtual BW_WSTRING& GetParameterDisplay(BW_WSTRING& out, int32_t)
    {
        out.Assign(std::u16string_view());
        return out;
    }
    virtual BW_WSTRING& GetParameterLabel(BW_WSTRING& out, int32_t)
    {
        out.Assign(std::u16string_view());
        return out;
    }

    void Lock();
    void Unlock();
    void SetActive(bool on);
    [[nodiscard]] bool Start(double ppq);
    [[nodiscard]] bool Stop(double ppq);
    void SetBlockSize(int32_t frames);
    void SetSampleRate(int32_t rate);
    void ClearInputs(int32_t frames);
    void ClearEvents();
    void QueueEvents(int32_t port, const BW_EVENT* events, int32_t count);
    void AddInput(int32_t channel, const float* samples, int32_t frames, float gain);
    [[nodiscard]] float* GetOutput(int32_t channel, int32_t* frames);
    [[nodiscard]] const BW_EVENT* GetEventOutput(int32_t port, int32_t* count);

    [[nodiscard]] int32_t GetChannelCount(int32_t kind) const noexcept;
    [[nodiscard]] int32_t Type() const noexcept { return m_type; }
    [[nodiscard]] int32_t BlockLength() const noexcept { return m_blockLength; }
    [[nodiscard]] int32_t SampleRate() const noexcept { return m_sampleRate; }
    [[nodiscard]] bool IsActive() const noexcept { return m_active; }
    [[nodiscard]] const BW_WSTRING& Name() const noexcept { return m_name; }
    [[nodiscard]] double CyclesPerFrame() const noexcept { return m_cyclesPerFrame; }
    void SetCyclesPerFrame(double v) noexcept { m_cyclesPerFrame = v; }
    // A bad port throws std::out_of_range here, whereas QueueEvents ignores it.
    [[nodiscard]] const BwEventList& EventInput(size_t port) const { return m_eventIn.at(port); }

    void AddError(std::u16string_view title, std::u16string_view text);
    [[nodiscard]] bool HasErrors();
    void CopyErrors(BW_ERRORLIST_errorlist2& target);

    [[nodiscard]] bool SaveRecord(BW_WRITESTREAM& out, BW_ERRORLIST_errorlist2& errors);
    [[nodiscard]] bool LoadRecord(BW_READSTREAM& in, BW_ERRORLIST_errorlist2& errors);

protected:
    explicit BW_BASE_actionbase1(int32_t type) noexcept : m_type(type) {}
    // Records the number only and leaves existing buffers as they are; Init reads the counts once,
    // after Load.
    void SetChannelCount(int32_t kind, int32_t count) noexcept;
    void SetName(std::u16string_view name) { m_name.Assign(name); }
    [[nodiscard]] std::vector<std::vector<float>>& AudioIn() noexcept { return m_audioIn; }
    [[nodiscard]] std::vector<std::vector<float>>& AudioOut() noexcept { return m_audioOut; }
    [[nodiscard]] std::vector<BwEventList>& EventIn() noexcept { return m_eventIn; }
    [[nodiscard]] std::vector<BwEventList>& EventOut() noexcept { return m_eventOut; }

private:
    // Recursive because methods such as SetActive and SaveRecord lock it again when the caller
    // already holds it through Lock.
    std::recursive_mutex m_lock;
    // Counts open Lock calls only; the guards inside the methods do not change it.
    int32_t m_depth = 0;
    int32_t m_type;
    // Indexed by BwConnectionKind, so m_counts[2] is the number of audio inputs. SetChannelCount
    // keeps the values from going negative.
    int32_t m_counts[4] = {0, 0, 0, 0};
    int32_t m_blockLength = 0;
    int32_t m_sampleRate = 44100;
    bool m_active = false;
    bool m_running = false;
    BW_WSTRING m_name;
    // Not interpreted here: LoadRecord takes it from the record and SaveRecord writes it back, so
    // the value survives a load and save.
    int32_t m_reserved = 0;
    // Set from outside after each measured block and returned to 0 when the instance is switched
    // off.
    double m_cyclesPerFrame = 0.0;
    BW_ERRORLIST_errorlist2 m_errors;
    void* m_moduleInstance = nullptr;
    BwTempoMapHandle m_tempoMap;
    std::vector<BwEventList> m_eventIn, m_eventOut;
    // One vector per channel, each m_blockLength samples long after Init and SetBlockSize.
    std::vector<std::vector<float>> m_audioIn, m_audioOut;
};

} // namespace fxhost

#pragma once
// A play controller: drives playback of the sound model and tells a window where
// playback stands (position, state and format messages, always posted). Two kinds:
// the play list, which plays the song track by track, and the element player, which
// auditions single elements.
//
// Threads: Process and ProcessRecording run on the output engine's thread, everything
// else on the UI thread. The position, the flags and the current item are atomics;
// the window handles and message ids are set before playback starts.

#include "model/buffers/CMtSampleData.h"
#include "platform/Result.h"
#include "platform/messages/Message.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class CMtManager;
class CBWSoundDirectory;
class CBwPlayController;

// A range of song positions that playback repeats while it is active. The editing and
// output steps set start, end and defined; the controllers switch it on and off.
class CBwLoopRange final {
public:
    explicit CBwLoopRange(CBwPlayController* owner) noexcept : m_owner(owner) {}

    // Stores the flag and sets the owner's song end limit to the loop end; switching on
    // also locates the owner to the loop start. E_FAIL without owner.
    HRESULT SetActive(bool on);
    [[nodiscard]] bool IsActive() const noexcept { return m_active.load(); }
    void SetDefined(bool defined) noexcept { m_defined = defined; }
    [[nodiscard]] bool IsDefined() const noexcept { return m_defined.load(); }
    void SetStart(double start) noexcept { m_start = start; }
    void SetEnd(double end) noexcept { m_end = end; }
    [[nodiscard]] double GetStart() const noexcept { return m_start.load(); }
    [[nodiscard]] double GetEnd() const noexcept { return m_end.load(); }
    // 0 when equal, 1 when the loop start (end) lies before the position, -1 after it.
    [[nodiscard]] int CompareStart(double position) const noexcept;
    [[nodiscard]] int CompareEnd(double position) const noexcept;

private:
    CBwPlayController* m_owner;
    std::atomic<bool> m_defined{false};
    std::atomic<bool> m_active{false};
    std::atomic<double> m_start{0.0};
    std::atomic<double> m_end{0.0};
};

class CBwPlayController {
public:
    // lParam codes of the state message (bit 0x100: playing).
    static constexpr intptr_t kStateStopped = 0x100;
    static constexpr intptr_t kStateStarted = 0x101;
    static constexpr intptr_t kStateItem = 0x8;
    static constexpr intptr_t kStateLocated = 0x108;
    static constexpr intptr_t kStatePreviousPlaying = 0x104;
    static constexpr intptr_t kStatePrevious = 0x2;
    static constexpr intptr_t kStateFirstPlaying = 0x110;
    static constexpr intptr_t kStateFirst = 0x10;
    static constexpr intptr_t kStateNextPlaying = 0x102;
    static constexpr intptr_t kStateNext = 0x2;
    static constexpr intptr_t kStateLastPlaying = 0x120;
    static constexpr intptr_t kStateLast = 0x20;

    CBwPlayController();
    virtual ~CBwPlayController();
    CBwPlayController(const CBwPlayController&) = delete;
    CBwPlayController& operator=(const CBwPlayController&) = delete;

    // --- Implemented by each kind ---
    virtual HRESULT GetCurrentPosition(int& index, double& offset) = 0;
    virtual HRESULT Locate(double position) = 0;
    virtual HRESULT GetPosition(double& position) = 0;
    virtual HRESULT GetLength(double& length) = 0;
    // Engine thread: renders the next block into `data`.
    virtual HRESULT Process(CMtSampleData* data, uint32_t frames, uint32_t& done) = 0;
    // Engine thread: takes a recorded block.
    virtual HRESULT ProcessRecording(CMtSampleData* data, uint32_t frames, uint32_t& done) = 0;
    virtual HRESULT SetBufferFrames(uint32_t frames) = 0;
    virtual HRESULT SetSampleRate(int rate) = 0;
    virtual HRESULT GetItemCountAndRewind(int& count) = 0;
    virtual HRESULT Reserved1(std::string& text) = 0;
    virtual HRESULT Reserved2(std::string& text) = 0;
    virtual HRESULT Reserved3(intptr_t value) = 0;
    virtual HRESULT Reserved4(intptr_t value) = 0;
    virtual HRESULT Reserved5(intptr_t value) = 0;
    virtual HRESULT Reserved6(intptr_t value) = 0;
    virtual HRESULT GetRateText(std::string& text) = 0;
    virtual HRESULT PlayItem(int index, double offset) = 0;
    virtual HRESULT Reserved7() = 0;
    virtual HRESULT Reserved8() = 0;
    virtual HRESULT Previous() = 0;
    virtual HRESULT First() = 0;
    virtual HRESULT Next() = 0;
    virtual HRESULT Last() = 0;
    virtual HRESULT GetItemCount(int& count) const = 0;
    virtual HRESULT GetTotalLength(int64_t& length) const = 0;
    virtual HRESULT GetCurrentIndex(int& index) const = 0;
    virtual HRESULT Play() = 0;
    virtual HRESULT Stop() = 0;
    virtual HRESULT Reserved9(intptr_t a, intptr_t b, intptr_t c) = 0;
    virtual HRESULT Reserved10(intptr_t value) = 0;
    virtual HRESULT Reserved11(int& value) = 0;
    virtual HRESULT Reserved12(intptr_t value) = 0;
    // index -1 = the current item.
    virtual HRESULT GetItemStart(double& start, int index) const = 0;
    virtual HRESULT GetItemEnd(double& end, int index) const = 0;

    // --- Common behaviour ---
    // Connects the controller to the project's sound model and sound directory (neither
    // owned; both may be null).
    virtual HRESULT SetModel(CMtManager* model, CBWSoundDirectory* directory);
    virtual HRESULT BeginRecording();
    virtual HRESULT EndRecording();
    // The sound directory's path; E_FAIL without sound directory.
    virtual HRESULT GetSoundFolder(std::string& folder);
    // The model and sound directory given to SetModel (null when none).
    [[nodiscard]] CMtManager* GetModel() const noexcept { return m_model; }
    [[nodiscard]] CBWSoundDirectory* GetSoundDirectory() const noexcept { return m_directory; }
    [[nodiscard]] virtual bool IsActive() const noexcept { return m_active.load(); }
    // State message with wParam 0 and lParam 256 / 257; E_FAIL without window or
    // message id or when posting fails.
    virtual HRESULT NotifyStopped();
    virtual HRESULT NotifyStarted();
    [[nodiscard]] virtual platform::TargetHandle GetNotifyWindow() const noexcept { return {m_notifyWindow.load()}; }
    [[nodiscard]] virtual platform::TargetHandle GetFormatWindow() const noexcept { return {m_formatWindow.load()}; }
    virtual void SetPositionMessage(platform::MessageId id) noexcept { m_positionMessage = id; }
    virtual void SetStateMessage(platform::MessageId id) noexcept { m_stateMessage = id; }
    [[nodiscard]] virtual platform::MessageId GetPositionMessage() const noexcept { return m_positionMessage; }
    [[nodiscard]] virtual platform::MessageId GetStateMessage() const noexcept { return m_stateMessage; }
    virtual void SetNotifyWindow(platform::TargetHandle window) noexcept { m_notifyWindow = window.value; }
    virtual void SetFormatWindow(platform::TargetHandle window) noexcept { m_formatWindow = window.value; }
    virtual HRESULT Reserved13() { return S_OK; }
    virtual HRESULT Reserved14(intptr_t, intptr_t) { return S_OK; }
    virtual HRESULT Reserved15(double& value)
    {
        value = 0.0;
        return S_OK;
    }
    virtual HRESULT Reserved16(intptr_t, intptr_t) { return E_FAIL; }
    [[nodiscard]] virtual bool HasLoopRange() const noexcept { return m_loopRange != nullptr; }
    // The model's source sample rate; 0 without model.
    [[nodiscard]] virtual double GetSourceSampleRate();
    // Stores the recording format; a change is posted to the format window
    // (wParam = channels * 65536 + bits, lParam = rate).
    virtual HRESULT SetFormat(int channels, int bits, int rate);
    virtual HRESULT GetFormat(int& channels, int& bits, int& rate) const;
    [[nodiscard]] virtual platform::MessageId GetFormatMessage() const noexcept { return m_formatMessage; }
    virtual void SetFormatMessage(platform::MessageId id) noexcept { m_formatMessage = id; }
    [[nodiscard]] virtual int32_t GetItemTag(int index) const = 0;
    virtual void SetItemTag(int index, int32_t value) = 0;
    // The model's song end limit; E_FAIL without model.
    virtual HRESULT SetSongEndLimit(double position);

    [[nodiscard]] CBwLoopRange* GetLoopRange() const noexcept { return m_loopRange.get(); }
    // The id of "QuenvarBwPlayListNotify", registered at construction.
    [[nodiscard]] platform::MessageId GetListMessage() const noexcept { return m_listMessage; }

protected:
    // Posts the state message to the notify window; E_FAIL without both or when
    // posting fails.
    HRESULT PostState(uintptr_t wParam, intptr_t code);
    // Posts the position message to the notify window when both are set.
    HRESULT PostPosition(uintptr_t wParam, intptr_t lParam);
    // Switches the loop range off when there is one.
    void SwitchLoopOff();
    // Sizes the model's song and element buffers for `frames` frames per engine block:
    // the model's block count with frames x "SongBufferMargin" and frames x
    // "PBSoundSegmentBufferMargin". E_FAIL without model.
    HRESULT SetModelBufferFrames(uint32_t frames);
    // A DWORD of the settings key "Settings\\Buffer": 4 when missing, a stored 0 read as 1.
    [[nodiscard]] static uint32_t ReadBufferMargin(const char* name);
    // frames x margin, or 0 when that does not fit a block size.
    [[nodiscard]] static uint32_t ScaledFrames(uint32_t frames, uint32_t margin) noexcept;

    CMtManager* m_model = nullptr;
    CBWSoundDirectory* m_directory = nullptr;
    std::atomic<bool> m_active{false};
    std::atomic<double> m_position{0.0};
    std::atomic<double> m_lastNotified{0.0};
    std::atomic<double> m_sourceRate{0.0};
    std::atomic<int> m_channels{0};
    std::atomic<int> m_bits{0};
    std::atomic<int> m_rate{0}; // the format rate

private:
    std::atomic<uint64_t> m_notifyWindow{0};
    std::atomic<uint64_t> m_formatWindow{0};
    std::atomic<platform::MessageId> m_positionMessage{0};
    std::atomic<platform::MessageId> m_stateMessage{0};
    std::atomic<platform::MessageId> m_formatMessage{0};
    platform::MessageId m_listMessage = 0;
    std::unique_ptr<CBwLoopRange> m_loopRange;
};

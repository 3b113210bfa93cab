#pragma once
// The editing step's use of the stage's current play/record manager. The previews of
// the editing step lend the manager's play notice window and messages for as long as
// they play: the first change is remembered and put back when playback is stopped
// through this object, or when another manager takes the place, so the recording
// step's controller hears its own notices again afterwards. Without a manager every
// operation fails (E_FAIL) and nothing plays.
//
// UI thread only.

#include "editing/controllers/EditNeighbours.h"

class CBWPlayRecordManager;

class CLDEditPlayRecordAdapter final : public IEditPlayRecordManager {
public:
    CLDEditPlayRecordAdapter() = default;
    ~CLDEditPlayRecordAdapter() override;
    CLDEditPlayRecordAdapter(const CLDEditPlayRecordAdapter&) = delete;
    CLDEditPlayRecordAdapter& operator=(const CLDEditPlayRecordAdapter&) = delete;

    // The manager (not owned; null: none). A change puts back what was lent.
    void SetManager(CBWPlayRecordManager* manager);
    [[nodiscard]] CBWPlayRecordManager* GetManager() const noexcept { return m_manager; }
    // Whether the notice window and messages are lent now.
    [[nodiscard]] bool IsLent() const noexcept { return m_lent; }

    HRESULT SetChannelCount(int channels) override;
    bool IsRecording() override;
    bool IsPlaying() override;
    HRESULT StopPlayback() override;
    HRESULT SetDownmixPlay(int on) override;
    HRESULT SetPlayList(CBwPlayList* playList) override;
    HRESULT SetPlayPosition(double position) override;
    HRESULT SetPlayRange(double start, double end, uint8_t loop) override;
    HRESULT ClearPlayRange() override;
    HRESULT SetPlayNotifyWindow(platform::TargetHandle window) override;
    HRESULT SetPlayTimeNotifyMessage(platform::MessageId id) override;
    HRESULT SetRangeTimeNotifyMessage(platform::MessageId id) override;
    HRESULT SetPlayStatusNotifyMessage(platform::MessageId id) override;
    HRESULT StartPlayAt(int unused, double position) override;

private:
    void Lend();
    void GiveBack();

    CBWPlayRecordManager* m_manager = nullptr;
    CBwPlayList* m_playList = nullptr;
    bool m_lent = false;
    platform::TargetHandle m_window{};
    platform::MessageId m_timeMessage = 0;
    platform::MessageId m_statusMessage = 0;
};

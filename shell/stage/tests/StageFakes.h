#pragma once
// Fakes for the main stage: a scripted play/record manager and a main window that
// records what it was asked.

#include "shell/stage/StageEngines.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

struct FakeManagerState {
    bool recording = false, busy = false, prepared = false;
    int initialised = 0, stops = 0, cancels = 0, monitors = 0;
    int32_t initResult = 0;
    IVolumeBackend* volume = nullptr;
    bool dsdCapable = false;
    mutable int capabilityAsked = 0;
};

class FakePlayRecordManager final : public IStagePlayRecordManager {
public:
    explicit FakePlayRecordManager(FakeManagerState& state) : m_state(state) {}
    int32_t Initialize() override
    {
        ++m_state.initialised;
        return m_state.initResult;
    }
    bool IsRecording() const override { return m_state.recording; }
    bool IsDeviceBusy() const override { return m_state.busy; }
    bool IsRecordPrepared() const override { return m_state.prepared; }
    bool IsPlaying() const override { return false; }
    void CancelPreparedRecord() override
    {
        ++m_state.cancels;
        m_state.prepared = false;
    }
    void StopAll() override { ++m_state.stops; }
    int32_t StartMonitor(bool) override
    {
        ++m_state.monitors;
        return 0;
    }
    IVolumeBackend* GetPlaybackVolumeControl() override { return m_state.volume; }
    bool HasDSDCapability() const override
    {
        ++m_state.capabilityAsked;
        return m_state.dsdCapable;
    }

private:
    FakeManagerState& m_state;
};

struct FakeMainWindow final : IStageMainWindow {
    bool maximized = false;
    std::vector<std::string> calls;
    void Close(bool post) override { calls.push_back(post ? "post-close" : "send-close"); }
    bool IsMaximized() const override { return maximized; }
    void ShowMaximized() override
    {
        maximized = true;
        calls.push_back("max");
    }
    void ShowNormal() override
    {
        maximized = false;
        calls.push_back("normal");
    }
    void ShowMinimized() override { calls.push_back("min"); }
    // The menus shown, where, and the command the user picks from the next one.
    std::vector<CStageMenu> menus;
    std::vector<std::optional<StagePoint>> places;
    int choose = 0;
    int TrackPopupMenu(const CStageMenu& menu, const std::optional<StagePoint>& at) override
    {
        menus.push_back(menu);
        places.push_back(at);
        return std::exchange(choose, 0);
    }
    std::vector<std::string> opened;
    bool OpenInBrowser(const std::string& target) override
    {
        opened.push_back(target);
        return true;
    }
};

/*
 * Test doubles that let stage code run without devices, dialogs or real windows. A test sets plain
 * fields to script the answers, runs the code, then reads counters or text logs. The play/record
 * fake works on a FakeManagerState that the test owns, while FakeControllers is one object behind
 * several interfaces, so calls made through different controllers land in one list in the order
 * they came. PutMachineText differs from the rest: it writes a value through the settings layer
 * itself, for code that reads its settings there.
 */
#pragma once
// Fakes for the main stage: a scripted play/record manager and a main window that
// records what it was asked.

#include "platform/registry/Registry.h"
#include "shell/stage/CHelpTopicRef.h"
#include "shell/stage/StageControllers.h"
#include "shell/stage/StageEngines.h"

#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

// Writes a text value of the machine's settings, section section; false on failure.
inline bool PutMachineText(const char* section, const char* name, const std::string& text)
{
    platform::RegistryKey key;
    // The terminating NUL is part of the stored data and of its size, so the text "1" is written
    // as two bytes.
    const std::string data = text + '\0';
    // The && chain writes the value only once the key is open. The vendor and product in this path
    // are the names kept as kVendor and kProduct in CBrantwellApp.cpp; a value prepared for that
    // code is found only while both places agree.
    return platform::RegistryKey::Create(platform::RegistryHive::LocalMachine,
                                         std::string("Software\\Quenvar Corporation\\Marovane Loomdeck\\") + section,
                                         key) == S_OK &&
           key.SetValue(name, platform::REG_SZ, data.data(), static_cast<uint32_t>(data.size())) == S_OK;
}

// Help requests as "map|topic", "registry|value" or "file|path".
struct RecordingHelp final : CHelpTopicRef {
    // Keeps a reference to the caller's list, so the list must outlive this object.
    explicit RecordingHelp(std::vector<std::string>& calls) : m_calls(calls) {}
    // Logs nothing, so the list holds help requests alone and a test need not skip a set-up entry.
    void InitHelpRegistory(const std::string&, const std::string&, const std::string&, const std::string&,
                           const std::string&) override
    {
    }
    // Ignores the window argument and reports success, so the caller takes the path of help that
    // opened. A map "a" with topic "b" is logged as "a|b".
    bool ShowHelp(void*, const std::string& map, const std::string& topic) override
    {
        m_calls.push_back(map + "|" + topic);
        return true;
    }
    // Of the four texts only the value name reaches the log; the three before it are dropped.
    bool ShowHelpByRegistry(void*, const std::string&, const std::string&, const std::string&,
                            const std::string& value) override
    {
        m_calls.push_back("registry|" + value);
        return true;
    }
    bool ShowHelpByFileName(void*, const std::string& path) override
    {
        m_calls.push_back("file|" + path);
        return true;
    }
    std::vector<std::string>& m_calls;
};

// Lives outside the manager so that a test can change answers in the middle of a run and still
// read the counters once the manager is gone.
struct FakeManagerState {
    // Answers for the Is... queries. The fake itself clears only monitoring and prepared; the
    // other flags stay as the test left them, even after StopAll.
    bool recording = false, busy = false, prepared = false, playing = false, monitoring = false;
    int monitorStops = 0, playTargets = 0, recordTargets = 0;
    int initialised = 0, stops = 0, cancels = 0, monitors = 0;
    // What Initialize returns; set a failure code here to test a manager that does not come up.
    int32_t initResult = 0;
    // Not owned. While it is null, GetPlaybackVolumeControl hands out null.
    IVolumeBackend* volume = nullptr;
    bool dsdCapable = false;
    // Counts the questions about DSD capability, which lets a test tell a remembered answer from
    // one asked for again.
    mutable int capabilityAsked = 0;
    // Set while monitoring runs; shared, so that a state can still be assigned anew.
    std::shared_ptr<platform::Event> standby = std::make_shared<platform::Event>(platform::EventReset::Manual, false);
    // StopAll clears no flag of its own, so a test that needs playing or recording to end does it
    // in this hook.
    std::function<void()> onStop; // called by StopAll
};

// Holds only a reference to the state, which must therefore outlive the manager.
class FakePlayRecordManager final : public IStagePlayRecordManager {
public:
    explicit FakePlayRecordManager(FakeManagerState& state) : m_state(state) {}
    // The call is counted before the result is returned, so failed attempts count too.
    int32_t Initialize() override
    {
        ++m_state.initialised;
        return m_state.initResult;
    }
    bool IsRecording() const override { return m_state.recording; }
    bool IsDeviceBusy() const override { return m_state.busy; }
    bool IsRecordPrepared() const override { return m_state.prepared; }
    bool IsPlaying() const override { return m_state.playing; }
    bool IsMonitoring() const override { return m_state.monitoring; }
    // Ends monitoring only: recording and the standby event stay untouched, and a call with
    // nothing running is still counted.
    void StopRecordOrMonitor() override
    {
        ++m_state.monitorStops;
        m_state.monitoring = false;
    }
    // The event belongs to the state. No method here sets or resets it, so the test must do that.
    // Assigning a new state replaces the event, and a pointer fetched earlier is then valid only
    // if someone else shares the old one.
    platform::Event* GetBusyEvent() override { return m_state.standby.get(); }
    // The handle is dropped; a test can see that a target was set, but not which one.
    void SetPlayNotifyTarget(platform::TargetHandle) override { ++m_state.playTargets; }
    void SetRecordNotifyTarget(platform::TargetHandle) override { ++m_state.recordTargets; }
    void CancelPreparedRecord() override
    {
        ++m_state.cancels;
        m_state.prepared = false;
    }
    void StopAll() override
    {
        // Counted before the hook runs, so onStop already sees the new number.
        ++m_state.stops;
        if (m_state.onStop)
            m_state.onStop();
    }
    // Counts the request but does not turn monitoring on. A test that needs IsMonitoring to answer
    // true afterwards sets the flag itself.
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

// Window calls are logged as short words in one list, so their order can be checked; menus and
// opened targets go to lists of their own.
struct FakeMainWindow final : IStageMainWindow {
    bool maximized = false;
    std::vector<std::string> calls;
    // Only logs which way of closing was asked for; the object stays usable afterwards.
    void Close(bool post) override { calls.push_back(post ? "post-close" : "send-close"); }
    bool IsMaximized() const override { return maximized; }
    // Updates the flag as well as the log, so that code which asks IsMaximized next, such as a
    // toggle, sees the new state. ShowMinimized leaves the flag alone.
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
    // Runs parallel to menus: places[i] is where menus[i] was shown, and an empty entry means that
    // no point was given.
    std::vector<std::optional<StagePoint>> places;
    int choose = 0;
    int TrackPopupMenu(const CStageMenu& menu, const std::optional<StagePoint>& at) override
    {
        menus.push_back(menu);
        places.push_back(at);
        // The choice is used up by one menu. With choose set to 5 the first call returns 5 and the
        // next returns 0, unless the test sets it again.
        return std::exchange(choose, 0);
    }
    std::vector<std::string> opened;
    bool OpenInBrowser(const std::string& target) override
    {
        opened.push_back(target);
        return true;
    }
};

// Every controller of the steps in one object that logs each call with its arguments
// ("Play(2,1.5)", "DeleteTracks(1 3)") and answers from its fields.
inline std::string ListText(const StageIndexList& list)
{
    // The separator goes in front of each value but the first, so {1, 3} gives "1 3" and an empty
    // list gives an empty text.
    std::string out;
    for (int32_t value : list)
        out += (out.empty() ? "" : " ") + std::to_string(value);
    return out;
}

// Commands are logged and report success unless a result field says otherwise; plain queries
// answer from the fields without a log entry, so a test's expected list need not name them.
struct FakeControllers final : CLDControllerRecord,
                               IStageInputController,
                               IStageSelection,
                               IStageEditController,
                               IStageOfflineEffectController,
                               IStageOutputController,
                               CLDControllerImport,
                               IStagePreferences {
    std::vector<std::string> calls;
    // The selection; hasSelection false gives no selection at all.
    bool hasSelection = true;
    // Tracks and segments differ on purpose of telling them apart in a log: "1 3" shows that a
    // command was given the tracks, "2 4" the segments.
    StageIndexList tracks{1, 3}, segments{2, 4};
    bool hasRange = true;
    int32_t endMark = 2, selectedId = 4, earlierPlace = 1, laterPlace = 6;
    double selectedTime = 1.5;
    bool canEarlier = true, canLater = true;
    int32_t boundaries = 2;
    bool boundaryFound = true, effectUnavailable = false, minZoom = false, maxZoom = false;
    // Visibility of the two effect windows, kept up to date by ShowMasterEffect and
    // HideEffectWindow.
    bool effectWindow[2] = {false, false};
    std::string undoName = "Divide", lastCommandName = "Divide";
    int inputKind = 1, outputKind = 0;
    bool mixer = true;
    HRESULT importResult = S_OK;
    int preferencesResult = 0;

    // Builds "name(a,b)" with stream formatting, which decides what a test must expect: true
    // prints as 1, 2.0 as 2, and a double keeps six significant digits, so 1234567.5 becomes
    // 1.23457e+06. The result is S_OK, which lets a method log and return in one statement.
    template <class... A>
    HRESULT Log(const char* name, const A&... args)
    {
        std::ostringstream text;
        text << name << "(";
        // Empty for the first argument and a comma from then on. With no arguments the fold below
        // expands to nothing and the variable stays unused, hence the attribute.
        [[maybe_unused]] const char* separator = "";
        ((text << separator << args, separator = ","), ...);
        text << ")";
        calls.push_back(text.str());
        return S_OK;
    }
    // Hands over the log and leaves it empty, so the next check sees only the calls made after
    // this one.
    std::vector<std::string> Take() { return std::exchange(calls, {}); }

    // Puts this one object into seven slots. The selection has no slot here; the code reaches it
    // through GetSelection.
    void Install(CStageControllers& c)
    {
        c.record = this;
        c.input = this;
        c.edit = this;
        c.offlineEffect = this;
        c.output = this;
        c.import = this;
        c.preferences = this;
    }

    // Record controller.
    HRESULT Play(int32_t section, double position) override { return Log("Play", section, position); }
    HRESULT Stop() override { return Log("Stop"); }
    HRESULT RecordStart() override { return Log("RecordStart"); }
    HRESULT RecordStop() override { return Log("RecordStop"); }
    HRESULT RecordStandByStop() override { return Log("RecordStandByStop"); }
    HRESULT StartStandBy() override { return Log("StartStandBy"); }
    HRESULT SetAutoStart(bool on) override { return Log("SetAutoStart", on); }
    HRESULT AddTrackBoundaryAtRecordPosition() override { return Log("AddTrackBoundaryAtRecordPosition"); }
    HRESULT SetPlayRange(int32_t section, double time) override { return Log("SetPlayRange", section, time); }
    HRESULT PlayPrevious() override { return Log("PlayPrevious"); }
    HRESULT PlayNext() override { return Log("PlayNext"); }
    // Input controller.
    int GetCurrentInputDevice() override { return inputKind; }
    bool IsMixerAvailable() override { return mixer; }
    HRESULT SelectInputDevice() override { return Log("SelectInputDevice"); }
    HRESULT SetRecordMode(bool on) override { return Log("SetRecordMode", on); }
    // Selection.
    StageIndexList GetSelectedTrack() override { return tracks; }
    StageIndexList GetSelectedSegment() override { return segments; }
    // Both outputs are written even when hasRange is false, so only the return value tells whether
    // there is a range.
    bool GetSelectionRange(int32_t& mark, double& time) override
    {
        mark = endMark;
        time = selectedTime;
        return hasRange;
    }
    int32_t GetSelectedId() override { return selectedId; }
    int32_t FindSelectedId(bool later) override { return later ? laterPlace : earlierPlace; }
    void GetSelectionFlags(bool& earlier, bool& later) override
    {
        earlier = canEarlier;
        later = canLater;
    }
    // Edit controller.
    IStageSelection* GetSelection() override { return hasSelection ? this : nullptr; }
    HRESULT AddTrackBoundary(int32_t s, double t) override { return Log("AddTrackBoundary", s, t); }
    HRESULT DeleteTrackBoundary(int32_t s, double t) override { return Log("DeleteTrackBoundary", s, t); }
    HRESULT MoveTrackBoundary(int32_t s, double a, double b) override { return Log("MoveTrackBoundary", s, a, b); }
    // Section 7 differs from the default endMark of 2, so a log shows whether the code went on
    // with the section found or with the selected one. It is written even when boundaryFound is
    // false.
    bool FindTrackBoundary(double, int32_t& section) override
    {
        section = 7;
        return boundaryFound;
    }
    int32_t CountTrackBoundaries(const StageIndexList&) override { return boundaries; }
    // The log uses shorter names than the methods for many edit commands: this one gives "Divide(1
    // 3)" for tracks 1 and 3.
    HRESULT DivideAtTrackBoundaries(const StageIndexList& t) override { return Log("Divide", ListText(t)); }
    HRESULT ClearTrackBoundaries(const StageIndexList& t) override { return Log("Clear", ListText(t)); }
    HRESULT DetectTrackBoundaries(const StageIndexList& t) override { return Log("Detect", ListText(t)); }
    HRESULT DeleteTracks(const StageIndexList& t) override { return Log("DeleteTracks", ListText(t)); }
    // The list counts as one argument: segments 2 and 4 moved to place 6 give "Rearrange(2 4,6)".
    HRESULT RearrangeTracks(const StageIndexList& s, int32_t place) override
    {
        return Log("Rearrange", ListText(s), place);
    }
    HRESULT EditTitle() override { return Log("EditTitle"); }
    HRESULT ShowTrackProperty(const StageIndexList& s, int32_t id) override { return Log("Property", ListText(s), id); }
    HRESULT ChangePlaylistTrackTitle(int32_t t, const std::string& title) override
    {
        return Log("ChangeTitle", t, title);
    }
    HRESULT ShowDivideSettingDialog(double time) override { return Log("DivideSetting", time); }
    HRESULT ShowFadeInOutDialog(const StageIndexList& t) override { return Log("Fade", ListText(t)); }
    HRESULT ShowRealtimeEffect(const StageIndexList& s) override { return Log("Realtime", ListText(s)); }
    HRESULT ShowRealtimeEffectSlot(int32_t slot) override { return Log("RealtimeSlot", slot); }
    bool IsEffectUnavailable(int32_t) override { return effectUnavailable; }
    // Only windows 0 and 1 have a flag. Another number is still logged, but the check keeps it
    // from indexing outside the array.
    HRESULT ShowMasterEffect(int32_t w) override
    {
        if (w >= 0 && w < 2)
            effectWindow[w] = true;
        return Log("ShowMaster", w);
    }
    // The range test comes first, so an unknown window reads as hidden and the array is not
    // touched.
    bool IsEffectWindowVisible(int32_t w) override { return w >= 0 && w < 2 && effectWindow[w]; }
    HRESULT HideEffectWindow(int32_t w) override
    {
        if (w >= 0 && w < 2)
            effectWindow[w] = false;
        return Log("Hide", w);
    }
    HRESULT ZoomIn() override { return Log("ZoomIn"); }
    HRESULT ZoomOut() override { return Log("ZoomOut"); }
    bool IsMinZoom() override { return minZoom; }
    bool IsMaxZoom() override { return maxZoom; }
    HRESULT MoveCursor(int32_t d) override { return Log("MoveCursor", d); }
    HRESULT SelectAll() override { return Log("SelectAll"); }
    HRESULT Undo() override { return Log("Undo"); }
    HRESULT Redo() override { return Log("Redo"); }
    std::string GetUndoName() override { return undoName; }
    std::string GetLastCommandName() override { return lastCommandName; }
    void ClearHistory() override { (void)Log("ClearHistory"); }
    HRESULT LookUpTrackInfo() override { return Log("LookUp"); }
    HRESULT DoMoodLogic() override { return Log("Mood"); }
    HRESULT MoveTrackToTop() override { return Log("MoveTrackToTop"); }
    HRESULT SetPlayDownMix(bool on) override { return Log("DownMix", on); }
    HRESULT StopPlayback() override { return Log("StopPlayback"); }
    // Offline effects.
    HRESULT ShowNormalizeDialog(const StageIndexList& t) override { return Log("Normalize", ListText(t)); }
    HRESULT ShowNoiseReductionDialog(const StageIndexList& t) override { return Log("NoiseReduction", ListText(t)); }
    // Output controller.
    int GetOutputKind() override { return outputKind; }
    // Logs only whether a project was passed, as pointer values would differ from run to run.
    HRESULT SetProject(ILDProject* project) override { return Log("SetProject", project ? "project" : "null"); }
    HRESULT SetOutputKind(int kind) override { return Log("SetOutputKind", kind); }
    // Import controller (SetProject is shared with the output controller's log).
    HRESULT AddView(CLDViewImport*) override { return S_OK; }
    HRESULT RemoveView(CLDViewImport*) override { return S_OK; }
    HRESULT SetProcessProc(CBWDSDProcessManager*) override { return Log("SetProcessProc"); }
    // Returns importResult instead of the log's S_OK, so a test can script a failed import and
    // still find the call in the log.
    HRESULT Import(int show) override
    {
        (void)Log("Import", show);
        return importResult;
    }
    // The paths are not logged, and importResult has no effect here.
    HRESULT ImportFiles(const std::vector<std::string>&) override { return Log("ImportFiles"); }
    // Preferences.
    int Run(int mode) override
    {
        (void)Log("Preferences", mode);
        return preferencesResult;
    }
};

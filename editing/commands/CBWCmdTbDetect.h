#pragma once
// Automatic track detection over elements, with an optional metadata lookup of every
// track found. Do starts the detector on the first element and returns; the rest
// follows the detector's and the lookup's reports.
//
// Threads: the detector reports on the element's buffer thread and the lookup object
// on its own thread. Those reports only record what happened and post it to the
// command's message target; divisions, texts, notifications, lookup starts and the
// step to the next element run on the UI thread in the order reported. The one thing
// decided on the detector's thread is the largest track count: the command keeps an
// atomic count, so the detector stops at once. The destructor stops the detector and
// waits for the buffer thread before anything it uses goes.
//
// The outer callback (the edit controller's progress) hears, on the UI thread:
// started (total duration), each boundary as (detector's index, time, total duration)
// or (-99, time, total duration) when the largest track count stops the detection,
// progress (total duration, duration done), and finished (end time).

#include "editing/commands/CBWPlayListCommand.h"
#include "metadata/CBwMetaDataLookup.h"
#include "model/nodes/CMtSoundElementCallback.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CBwSectionList;
class CLDControllerEdit;
class CMtMementoSong;
class CMtMementoSoundElement;

namespace platform {
class MessageTarget;
struct Message;
}

class CBWCmdTbDetect final : public CBWPlayListCommand,
                             public CMtSoundElementCallback,
                             public CBwGracenoteCallBack {
public:
    static constexpr int kNameId = 15008;
    static constexpr int kDefaultMaxTracks = 99;
    static constexpr int kTooManyTracks = -99;

    // The outer callback and the controller are not owned. UI thread.
    CBWCmdTbDetect(CBwPlayList* playList, std::vector<int> elements, CMtSoundElementCallback* outer,
                   CLDControllerEdit* controller, int maxTracks = kDefaultMaxTracks);
    ~CBWCmdTbDetect() override;

    void SetDetectParams(double level, double gap, double offset) noexcept;
    // The lookup object (not owned) and the project's sound folder; E_FAIL for null.
    [[nodiscard]] HRESULT SetLookup(CBwMetaDataLookup* lookup, std::string soundFolder);

    HRESULT Do() override;
    HRESULT Undo() override;
    std::string GetClassName() const override { return "CBWCmdTbDetect"; }
    // From Do until the outer callback heard that the detection finished.
    [[nodiscard]] bool IsDetecting() const noexcept { return m_detecting || m_waiting; }

    // The detector's reports (the element's buffer thread).
    HRESULT OnStartDetectTrackBoundaries(double duration) override;
    HRESULT OnDetectTrackBoundary(int index, double time, double value) override;
    HRESULT OnEndDetectTrackBoundaries(double time) override;
    HRESULT OnProgressTrackBoundaries(double duration, double position) override;
    // The lookup object's events (its thread).
    int32_t OnLookupEvent() override;

private:
    struct Record;
    void Post(std::unique_ptr<Record> record) noexcept;
    void OnRecord(const Record& record);
    [[nodiscard]] HRESULT FirstRun();
    [[nodiscard]] HRESULT StartElement(size_t index);
    [[nodiscard]] HRESULT StartTrackLookup(double time);
    [[nodiscard]] bool LookupWanted();
    void ElementEnded(double time);
    void Finish(double time);
    void StopDetection() noexcept;
    void UseReferenceFiles(bool use) noexcept;
    [[nodiscard]] HRESULT Restore(const CBwSectionList& snapshot,
                                  const std::vector<std::unique_ptr<CMtMementoSoundElement>>& mementos,
                                  const CMtMementoSong& song);

    std::vector<int> m_elements;
    CMtSoundElementCallback* m_outer;
    CLDControllerEdit* m_controller;
    int m_maxTracks;
    double m_level = 0.025;
    double m_gap = 3.0;
    double m_offset = 0.5;
    CBwMetaDataLookup* m_lookup = nullptr;
    std::string m_soundFolder;

    // UI thread.
    size_t m_current = 0;
    double m_total = 0.0;
    double m_doneDuration = 0.0;
    double m_endTime = -1.0;
    int m_inFlight = 0;
    bool m_detecting = false;
    bool m_finished = false;
    bool m_waiting = false; // the detector is done; the last lookups still run
    bool m_stopped = false;
    bool m_registered = false;
    std::unique_ptr<CMtMementoSong> m_songBefore, m_songAfter;
    std::unique_ptr<CBwSectionList> m_listBefore, m_listAfter;
    std::vector<std::unique_ptr<CMtMementoSoundElement>> m_before, m_after;
    std::vector<bool> m_hadEnvelope; // per element: whether it had an envelope before

    // Shared with the reporting threads.
    std::atomic<int> m_trackCount{0};
    std::atomic<bool> m_stop{false};
    std::mutex m_lookupGate; // held while the lookup's thread is inside this command
    bool m_lookupOpen = true;
    std::unique_ptr<platform::MessageTarget> m_window;
};

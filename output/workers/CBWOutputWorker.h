#pragma once
// The output workers: one worker thread per run that walks the stages of the run by
// waiting on its events (lowest index first), asking the user and the output
// controller at each stage. The CD-R and DSD disc workers write one disc after
// another; the file worker writes WAVE or DSF files. The main output view makes them
// on the UI thread, starts a run from its observer thread and relays the device's
// notices to OnOutputNotify on the UI thread.
//
// The events are the workers' own members, unnamed to the system (no other process can
// open or set them); their member names label them in the trace. Questions go through IOutputUi, which shows them on the UI
// thread over the run's progress dialog.

#include "output/controllers/CLDControllerOutput.h"

#include "platform/messages/MessageTarget.h"
#include "platform/sync/Event.h"
#include "platform/sync/Thread.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Lets one thread end a question box that another thread waits on (as Cancel).
class CPromptCloser {
public:
    // The asker attaches the close of its open box and detaches it before the box goes.
    void Attach(std::function<void()> close);
    void Detach();
    // Closes the attached box; false when none is open.
    bool Close();
    [[nodiscard]] bool IsOpen() const;

private:
    mutable std::mutex m_lock;
    std::function<void()> m_close;
};

// The progress dialog of a run as its worker drives it.
class IOutputProgress {
public:
    virtual ~IOutputProgress() = default;
    // The device's last notice code (UI thread).
    virtual void SetState(int32_t code) = 0;
    // Shows the dialog and returns once it is shown (any thread); 1.
    virtual int32_t Show() = 0;
    // Closes the dialog and returns once it is gone (any thread).
    virtual void Close() = 0;
    [[nodiscard]] virtual bool IsShown() const = 0;
    // A refused system suspend while the dialog is shown (UI thread).
    virtual void NotifySuspendRefused() = 0;
};

// What the workers need of the user interface.
class IOutputUi {
public:
    virtual ~IOutputUi() = default;
    // The text of a catalogue id.
    [[nodiscard]] virtual std::string Text(uint32_t id) = 0;
    // Asks the text (of catalogue id `id`, composed by the caller) with message-box
    // flags over the shown progress dialog and returns the button. Any thread; blocks.
    // With a closer, another thread may end the box meanwhile (Cancel).
    virtual int Ask(uint32_t id, const std::string& text, uint32_t flags, CPromptCloser* closer) = 0;
    // A progress dialog of a disc run (disc) or a file run, driving the controller.
    [[nodiscard]] virtual std::unique_ptr<IOutputProgress> MakeProgress(bool disc, CLDControllerOutput& controller) = 0;
};

// Waits until done() holds. On the UI thread the Qt loop and the message targets keep
// running meanwhile; on another thread the calling thread's own targets are served.
void WaitWithMessageLoop(const std::function<bool()>& done);

class CBWOutputWorker {
public:
    // The UI is not owned. Made on the UI thread (the worker's hidden window lives there).
    explicit CBWOutputWorker(IOutputUi& ui, const char* className);
    virtual ~CBWOutputWorker();
    CBWOutputWorker(const CBWOutputWorker&) = delete;
    CBWOutputWorker& operator=(const CBWOutputWorker&) = delete;

    void SetControllerOutput(CLDControllerOutput* controller) noexcept { m_controller = controller; }
    [[nodiscard]] IOutputProgress* GetProgressDialog() const noexcept { return m_progress.get(); }
    // 1 while the worker thread runs.
    [[nodiscard]] int32_t IsWorking() const noexcept { return m_running.load() ? 1 : 0; }
    // Waits for the thread to end, without limit (the observer's wait).
    void WaitUntilIdle();
    int32_t ShowProgress();
    void CloseProgress();
    // Makes the next run's progress dialog. On the UI thread, before the run starts
    // (the UI thread reads it while the run goes on); a run started without one shows none.
    void PrepareProgress();
    // A device notice code (UI thread).
    virtual void OnOutputNotify(int32_t code) = 0;
    // Whether the runs write discs (their progress dialog has the disc form).
    [[nodiscard]] virtual bool WritesDiscs() const = 0;
    // Starts and ends a run.
    virtual bool Start() = 0;
    virtual void End() = 0;

protected:
    // Starts the worker thread with body, over the run's events (the worker's own, reset
    // here; index 0 stops the run) and their names for the trace.
    bool StartLoop(std::vector<platform::Event*> events, std::vector<const char*> eventNames,
                   std::function<void()> body);
    // The worker thread's loop: waits on the events and runs handle(index) until it
    // answers false.
    void WaitAndHandle(const std::function<bool(size_t)>& handle);
    void StopLoop();
    void Signal(size_t index);
    // Runs a handler that waits for the user or the drive on a short thread of its own.
    void RunStep(const char* name, std::function<void()> body);
    int Ask(uint32_t id, uint32_t flags, CPromptCloser* closer = nullptr);
    int AskText(uint32_t id, const std::string& text, uint32_t flags);
    // Sends a message to the controller's hidden window; its answer (1: no window).
    intptr_t SendToController(platform::MessageId id);
    [[nodiscard]] int32_t LastError();
    // The notice that the run clipped DSD above 50 % modulation in its PCM output; empty
    // when nothing clipped.
    [[nodiscard]] std::string ClippedNotice();
    void Trace(const char* handler, const char* what = nullptr) const;
    [[nodiscard]] std::string Text(uint32_t id) { return m_ui.Text(id); }
    virtual void OnTimer(uintptr_t /*id*/) {}
    [[nodiscard]] platform::TargetHandle Window() const noexcept { return m_window->Handle(); }

    IOutputUi& m_ui;
    CLDControllerOutput* m_controller = nullptr;
    std::unique_ptr<IOutputProgress> m_progress;

private:
    const char* m_className;
    std::unique_ptr<platform::MessageTarget> m_window;
    std::vector<platform::Event*> m_events; // the running loop's, in wait order
    std::vector<const char*> m_eventNames;
    platform::Thread m_thread;
    std::atomic<bool> m_running{false};
    std::mutex m_stepLock;
    std::vector<platform::Thread> m_steps;
    std::mutex m_endLock;
    std::condition_variable m_ended;
};

// Writes audio CD-Rs; with dsd set, DSD discs (CBWOutputDsdDiscWorker).
class CBWOutputCdrWorker : public CBWOutputWorker {
public:
    explicit CBWOutputCdrWorker(IOutputUi& ui, bool dsd = false);
    ~CBWOutputCdrWorker() override;

    bool StartCdrWorkerThread();
    void EndCdrWorkerThread();
    bool Start() override { return StartCdrWorkerThread(); }
    void End() override { EndCdrWorkerThread(); }
    void OnOutputNotify(int32_t code) override;
    [[nodiscard]] bool WritesDiscs() const override { return true; }

    [[nodiscard]] const std::vector<uint32_t>& DiscList() const noexcept { return m_discs; }
    [[nodiscard]] bool IsInsertPromptOpen() const { return m_prompt.IsOpen(); }

    enum Index : size_t {
        kStop, kDiscSelect, kDiscSelected, kMediaInsert, kMediaInserted, kMediaFormat,
        kMediaFormatted, kValidityCheck, kValidityChecked, kExecute, kFinished
    };

protected:
    void OnTimer(uintptr_t id) override;

private:
    void OutputCdrWorkerProc();
    bool Handle(size_t index);
    void OutputStopped();
    void OutputDiscSelect();
    void OutputDiscSelected();
    void OutputMediaInsert();
    void OutputMediaInsertProc();
    void OutputMediaInserted();
    void OutputMediaInsertedProc();
    void OutputMediaFormat();
    void OutputMediaFormatted();
    void OutputDiscValidityCheck();
    void OutputDiscValidityCheckProc();
    void OutputDiscValidityChecked();
    void OutputExecute();
    void OutputFinshed();
    [[nodiscard]] bool AutoEjectOff();

    const bool m_dsd;
    std::vector<uint32_t> m_discs;
    size_t m_position = 0;
    uint32_t m_currentDisc = 0;
    std::atomic<int32_t> m_mediaSeen{0};
    CPromptCloser m_prompt;
    // The run's events, in the order of their index.
    platform::Event m_hEventStopCdrWorker{platform::EventReset::Auto};
    platform::Event m_hEventDiscSelect{platform::EventReset::Auto};
    platform::Event m_hEventDiscSelected{platform::EventReset::Auto};
    platform::Event m_hEventMediaInsert{platform::EventReset::Auto};
    platform::Event m_hEventMediaInserted{platform::EventReset::Auto};
    platform::Event m_hEventMediaFormat{platform::EventReset::Auto};
    platform::Event m_hEventMediaFormatted{platform::EventReset::Auto};
    platform::Event m_hEventDiscValidityCheck{platform::EventReset::Auto};
    platform::Event m_hEventDiscValidityChecked{platform::EventReset::Auto};
    platform::Event m_hEventOutputExecute{platform::EventReset::Auto};
    platform::Event m_hEventFinished{platform::EventReset::Auto};
};

class CBWOutputDsdDiscWorker final : public CBWOutputCdrWorker {
public:
    explicit CBWOutputDsdDiscWorker(IOutputUi& ui) : CBWOutputCdrWorker(ui, true) {}
};

// Writes WAVE and DSF files.
class CBWOutputFileWorker final : public CBWOutputWorker {
public:
    explicit CBWOutputFileWorker(IOutputUi& ui);
    ~CBWOutputFileWorker() override;

    bool StartFileWorkerThread();
    void EndFileWorkerThread();
    bool Start() override { return StartFileWorkerThread(); }
    void End() override { EndFileWorkerThread(); }
    void OnOutputNotify(int32_t code) override;
    [[nodiscard]] bool WritesDiscs() const override { return false; }

    enum Index : size_t { kStop, kExecute, kFinished };

private:
    void OutputFileWorkerProc();
    bool Handle(size_t index);
    // Flushes the run; a failed run's message, when one is due, follows and names the
    // files that the flush removed.
    void OutputStopped();

    std::atomic<uint32_t> m_failure{0}; // the failed run's message id, shown at the stop
    // The run's events, in the order of their index.
    platform::Event m_hEventStopFileWorker{platform::EventReset::Auto};
    platform::Event m_hEventOutputExecute{platform::EventReset::Auto};
    platform::Event m_hEventFinished{platform::EventReset::Auto};
};

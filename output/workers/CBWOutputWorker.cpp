/*
 * Runs an output to discs or files on a worker thread that waits for events and lets each step
 * signal the next one. StartLoop resets the events and starts the thread, WaitAndHandle passes
 * each signaled index to the worker's Handle, and the event at index 0 ends the loop. The
 * mastering itself is started by a message to the controller, whose progress comes back through
 * OnOutputNotify and is turned into further signals. Steps that wait for the user or the drive run
 * on extra threads. StopLoop joins the worker first, then those threads, and a controller must be
 * set before a start succeeds.
 */
#include "output/workers/CBWOutputWorker.h"

#include "model/helpers/Trace.h"
#include "output/controllers/CBWDiskBoundary.h"
#include "platform/messages/Messages.h"
#include "shell/common/MessageBox.h"

#include <QCoreApplication>
#include <QThread>

#include <chrono>
#include <cstdio>
#include <thread>

namespace {

constexpr uintptr_t kMediaTimer = 200;
// Each value is an icon plus a button set: 52 is 48 + 4 for yes and no, 51 is 48 + 3 with cancel,
// 68 is 64 + 4 and 65 is 64 + 1.
constexpr uint32_t kFlagsExclamation = 48;
constexpr uint32_t kFlagsInformation = 64;
constexpr uint32_t kFlagsYesNoExclamation = 52;
constexpr uint32_t kFlagsYesNoCancelExclamation = 51;
constexpr uint32_t kFlagsYesNoInformation = 68;
constexpr uint32_t kFlagsOkCancelInformation = 65;

// Without an application object the answer is false, and waiting then uses the platform's message
// queue.
bool OnUiThread()
{
    QCoreApplication* app = QCoreApplication::instance();
    return app != nullptr && QThread::currentThread() == app->thread();
}

} // namespace

// ---------------------------------------------------------------- closer

void CPromptCloser::Attach(std::function<void()> close)
{
    std::lock_guard lock(m_lock);
    m_close = std::move(close);
}

void CPromptCloser::Detach()
{
    std::lock_guard lock(m_lock);
    m_close = nullptr;
}

// The function is called with the lock held, so a Detach on another thread returns after the call
// has ended and the prompt cannot go away in between. True means that a function was attached and
// called.
bool CPromptCloser::Close()
{
    std::lock_guard lock(m_lock);
    if (!m_close)
        return false;
    m_close();
    return true;
}

bool CPromptCloser::IsOpen() const
{
    std::lock_guard lock(m_lock);
    return static_cast<bool>(m_close);
}

// ---------------------------------------------------------------- waiting

void WaitWithMessageLoop(const std::function<bool()>& done)
{
    const bool ui = OnUiThread();
    while (!done()) {
        if (ui) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        } else {
            // Sent messages are served on their own, so that a thread waiting for an answer from
            // this one is not held up.
            platform::DispatchSentMessages();
            platform::Message message;
            while (platform::PeekMessage(message)) {
                // The quit message is posted again for the outer loop. The wait then ends although
                // done() may still be false, so a caller must not take the return as proof.
                if (message.id == platform::kMessageQuit) {
                    platform::PostQuitMessage(static_cast<int>(message.wParam));
                    return;
                }
                (void)platform::DispatchMessage(message);
                // Asking after each message stops the dispatching as soon as one of them has met
                // the condition.
                if (done())
                    return;
            }
        }
        // The condition is polled, and the pause keeps the loop from using a whole processor.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// ---------------------------------------------------------------- base

CBWOutputWorker::CBWOutputWorker(IOutputUi& ui, const char* className)
    : m_ui(ui), m_className(className),
      m_window(std::make_unique<platform::MessageTarget>("", [this](platform::Message& message) -> platform::LResult {
          if (message.id == platform::kMessageTimer)
              OnTimer(message.wParam);
          return 0;
      }))
{
}

CBWOutputWorker::~CBWOutputWorker()
{
    // The threads may still use the window for the timer, so they must have ended before it is
    // released.
    StopLoop();
    m_window.reset();
}

void CBWOutputWorker::Trace(const char* handler, const char* what) const
{
    TracePrintf(2, "%s::%s%s%s", m_className, handler, what != nullptr ? " " : "", what != nullptr ? what : "");
}

bool CBWOutputWorker::StartLoop(std::vector<platform::Event*> events, std::vector<const char*> eventNames,
                                std::function<void()> body)
{
    // A signal left over from an earlier run would otherwise start a step at once.
    for (platform::Event* event : events)
        event->Reset();
    m_events = std::move(events);
    m_eventNames = std::move(eventNames);
    // Set before the thread starts; set afterwards, it could overwrite the false of a body that
    // has already ended.
    m_running = true;
    m_thread = platform::StartThread(
        [this, body = std::move(body)] {
            body();
            {
                // Changing the flag under the lock keeps WaitUntilIdle from missing the
                // notification between its test and its sleep.
                std::lock_guard lock(m_endLock);
                m_running = false;
            }
            m_ended.notify_all();
        },
        platform::ThreadPriority::Normal, "OutputWorker");
    if (!m_thread.Joinable()) {
        m_running = false;
        return false;
    }
    return true;
}

void CBWOutputWorker::WaitAndHandle(const std::function<bool(size_t)>& handle)
{
    for (;;) {
        // An index outside the list stands for no event, so the loop ends instead of calling the
        // handler.
        const size_t index = platform::WaitAny(m_events);
        if (index >= m_events.size())
            break;
        TracePrintf(2, "%s %s signaled.", m_className, m_eventNames[index]);
        if (!handle(index))
            break;
    }
}

void CBWOutputWorker::StopLoop()
{
    if (m_thread.Joinable()) {
        // Index 0 is the stop event in both workers, which is why it must come first in their
        // lists.
        Signal(0);
        // The stop handler may wait for the UI thread (closing the progress dialog).
        if (OnUiThread())
            WaitWithMessageLoop([this] { return !m_running.load(); });
        // A caller on the UI thread gets here after the body has ended, so this join is short and
        // blocks no messages.
        m_thread.Join();
    }
    // The list is taken over under the lock and joined without it. This follows the worker's join
    // because its loop is what starts new steps.
    std::vector<platform::Thread> steps;
    {
        std::lock_guard lock(m_stepLock);
        steps.swap(m_steps);
    }
    for (platform::Thread& step : steps)
        step.Join();
    // Cleared last, since a step that is still finishing calls Signal, which reads the list.
    m_events.clear();
    m_eventNames.clear();
}

// After StopLoop the list is empty, so a late signal does nothing.
void CBWOutputWorker::Signal(size_t index)
{
    if (index < m_events.size())
        m_events[index]->Set();
}

// Returns at once; the step reports its outcome by signaling the next event. Threads that have
// finished stay in the list until StopLoop.
void CBWOutputWorker::RunStep(const char* name, std::function<void()> body)
{
    Trace(name);
    std::lock_guard lock(m_stepLock);
    // Step threads are joined when the loop stops.
    m_steps.push_back(platform::StartThread(std::move(body), platform::ThreadPriority::Normal, "OutputStep"));
}

// Blocks without handling messages, unlike WaitWithMessageLoop. It waits for the loop's body and
// not for step threads.
void CBWOutputWorker::WaitUntilIdle()
{
    std::unique_lock lock(m_endLock);
    m_ended.wait(lock, [this] { return !m_running.load(); });
}

// Gives 1 when the dialog is already open and 0 when none was prepared, so repeated notifications
// do not open it twice.
int32_t CBWOutputWorker::ShowProgress()
{
    if (!m_progress)
        return 0;
    return m_progress->IsShown() ? 1 : m_progress->Show();
}

void CBWOutputWorker::PrepareProgress()
{
    // The dialog is not replaced during a run, because the handlers and notifications use it then.
    if (m_controller != nullptr && !m_running.load())
        m_progress = m_ui.MakeProgress(WritesDiscs(), *m_controller);
}

void CBWOutputWorker::CloseProgress()
{
    if (m_progress && m_progress->IsShown())
        m_progress->Close();
}

int CBWOutputWorker::Ask(uint32_t id, uint32_t flags, CPromptCloser* closer)
{
    return m_ui.Ask(id, m_ui.Text(id), flags, closer);
}

int CBWOutputWorker::AskText(uint32_t id, const std::string& text, uint32_t flags)
{
    return m_ui.Ask(id, text, flags, nullptr);
}

// An empty text means there is nothing to tell: no controller, a failed query or no clipped
// samples.
std::string CBWOutputWorker::ClippedNotice()
{
    int64_t clipped = 0;
    if (m_controller == nullptr || FAILED(m_controller->GetClippedSampleCount(&clipped)) || clipped <= 0)
        return {};
    char text[512];
    // Text 11137 is the format, so its conversion has to suit a long long. The result is cut at
    // 511 bytes.
    std::snprintf(text, sizeof text, Text(11137).c_str(), static_cast<long long>(clipped));
    return text;
}

// 0 means that the controller took the request. A missing controller or window gives 1, so callers
// treat it like a refusal.
intptr_t CBWOutputWorker::SendToController(platform::MessageId id)
{
    if (m_controller == nullptr || !platform::IsTarget(m_controller->GetNotifyWindow()))
        return 1;
    return platform::SendMessage(m_controller->GetNotifyWindow(), id, 0, 0);
}

// A failed query also gives 0, which the callers handle with their general message.
int32_t CBWOutputWorker::LastError()
{
    int32_t code = 0;
    if (m_controller == nullptr || FAILED(m_controller->GetLastErrorCode(&code)))
        return 0;
    return code;
}

// ---------------------------------------------------------------- disc workers

namespace {
// The order must match the event list in StartCdrWorkerThread and the indexes used in Handle. A
// new event has to be added in all of them at the same place.
const std::vector<const char*> kDiscEventNames = {
    "m_hEventStopCdrWorker",     "m_hEventDiscSelect",          "m_hEventDiscSelected", "m_hEventMediaInsert",
    "m_hEventMediaInserted",     "m_hEventMediaFormat",         "m_hEventMediaFormatted",
    "m_hEventDiscValidityCheck", "m_hEventDiscValidityChecked", "m_hEventOutputExecute", "m_hEventFinished"};
const std::vector<const char*> kFileEventNames = {"m_hEventStopFileWorker", "m_hEventOutputExecute",
                                                  "m_hEventFinished"};
} // namespace

CBWOutputCdrWorker::CBWOutputCdrWorker(IOutputUi& ui, bool dsd)
    : CBWOutputWorker(ui, dsd ? "CBWOutputDsdDiscWorker" : "CBWOutputCdrWorker"), m_dsd(dsd)
{
}

// The loop must end here and not just in the base destructor, because its threads call methods and
// use events of this class.
CBWOutputCdrWorker::~CBWOutputCdrWorker() { EndCdrWorkerThread(); }

bool CBWOutputCdrWorker::StartCdrWorkerThread()
{
    Trace("StartCdrWorkerThread");
    if (m_controller == nullptr)
        return false;
    // The earlier run is ended before its position and disc list change, as its thread reads both.
    EndCdrWorkerThread();
    m_position = 0;
    m_discs.clear();
    // Collects the numbers of the selected discs, counted from 0: with discs 0 and 2 of three
    // selected the list is {0, 2}. An empty list makes the first step stop the run.
    if (CBWDiskBoundary* boundary = m_controller->GetDiskBoundary())
        for (int32_t disc = 0; disc < boundary->GetDiskCount(); ++disc)
            if (boundary->GetDiskSelected(disc) != 0)
                m_discs.push_back(static_cast<uint32_t>(disc));
    m_controller->SetEraseMode(false);
    if (!StartLoop({&m_hEventStopCdrWorker, &m_hEventDiscSelect, &m_hEventDiscSelected, &m_hEventMediaInsert,
                    &m_hEventMediaInserted, &m_hEventMediaFormat, &m_hEventMediaFormatted, &m_hEventDiscValidityCheck,
                    &m_hEventDiscValidityChecked, &m_hEventOutputExecute, &m_hEventFinished},
                   kDiscEventNames, [this] { OutputCdrWorkerProc(); }))
        return false;
    // Signaled after StartLoop, which would reset it.
    Signal(kDiscSelect);
    return true;
}

// An open prompt holds its step thread, which StopLoop joins, so the prompt is closed first.
void CBWOutputCdrWorker::EndCdrWorkerThread()
{
    (void)m_prompt.Close();
    StopLoop();
}

void CBWOutputCdrWorker::OutputCdrWorkerProc()
{
    WaitAndHandle([this](size_t index) { return Handle(index); });
}

// The steps that wait for the user or the drive run on threads of their own, so that the
// worker thread always hears stop.
void CBWOutputCdrWorker::OutputMediaInsert() { RunStep("OutputMediaInsert", [this] { OutputMediaInsertProc(); }); }

void CBWOutputCdrWorker::OutputMediaInserted()
{
    RunStep("OutputMediaInserted", [this] { OutputMediaInsertedProc(); });
}

void CBWOutputCdrWorker::OutputDiscValidityCheck()
{
    RunStep("OutputDiscValidityCheck", [this] { OutputDiscValidityCheckProc(); });
}

void CBWOutputCdrWorker::OutputDiscValidityChecked()
{
    Trace("OutputDiscValidityChecked");
    Signal(kExecute);
}

// Runs on the worker thread. Only the stop event gives false and so ends the loop; an unknown
// index is passed over.
bool CBWOutputCdrWorker::Handle(size_t index)
{
    switch (index) {
    case kStop: OutputStopped(); return false;
    case kDiscSelect: OutputDiscSelect(); break;
    case kDiscSelected: OutputDiscSelected(); break;
    case kMediaInsert: OutputMediaInsert(); break;
    case kMediaInserted: OutputMediaInserted(); break;
    case kMediaFormat: OutputMediaFormat(); break;
    case kMediaFormatted: OutputMediaFormatted(); break;
    case kValidityCheck: OutputDiscValidityCheck(); break;
    case kValidityChecked: OutputDiscValidityChecked(); break;
    case kExecute: OutputExecute(); break;
    case kFinished: OutputFinshed(); break;
    default: break;
    }
    return true;
}

void CBWOutputCdrWorker::OutputStopped()
{
    Trace("OutputStopped");
    (void)m_prompt.Close();
    (void)m_controller->FlushMastering();
    CloseProgress();
    m_controller->SetEraseMode(false);
}

void CBWOutputCdrWorker::OutputDiscSelect()
{
    Trace("OutputDiscSelect");
    // Also covers a start without selected discs, where the list is empty and the position is 0.
    if (m_position >= m_discs.size()) {
        Signal(kStop);
        return;
    }
    m_currentDisc = m_discs[m_position];
    Signal(kDiscSelected);
}

void CBWOutputCdrWorker::OutputDiscSelected()
{
    Trace("OutputDiscSelected");
    (void)m_controller->SetOutputDiscId(static_cast<int32_t>(m_currentDisc));
    int32_t inserted = 0;
    // A failed query leaves the run waiting: only a stop (the progress dialog's cancel or
    // the end of the worker) goes on from here.
    if (FAILED(m_controller->IsMediaInserted(&inserted)))
        return;
    // With a medium already in the drive the prompt is left out.
    Signal(inserted != 0 ? kMediaInserted : kMediaInsert);
}

void CBWOutputCdrWorker::OutputMediaInsertProc()
{
    if (m_prompt.IsOpen())
        return;
    // Reset before the timer starts, so that a medium seen during an earlier prompt does not count
    // for this one.
    m_mediaSeen = 0;
    (void)platform::SetTimer(Window(), kMediaTimer, 1000);
    // Blocks this step thread while the timer looks for a medium once a second. OnTimer can close
    // the prompt through m_prompt.
    const int answer = Ask(m_dsd ? 11119 : 11109, kFlagsOkCancelInformation, &m_prompt);
    (void)platform::KillTimer(Window(), kMediaTimer);
    // The flag is needed because a prompt closed by the timer need not return IDOK. Any other
    // answer without a medium stops the run.
    Signal(answer == IDOK || m_mediaSeen.load() != 0 ? kMediaInserted : kStop);
}

void CBWOutputCdrWorker::OnTimer(uintptr_t id)
{
    if (id != kMediaTimer || !m_prompt.IsOpen() || m_controller == nullptr)
        return;
    int32_t inserted = 0;
    if (SUCCEEDED(m_controller->IsMediaInserted(&inserted)) && inserted != 0) {
        // Set before the prompt closes, so the waiting step finds it when Ask returns.
        m_mediaSeen = 1;
        (void)m_prompt.Close();
    }
}

void CBWOutputCdrWorker::OutputMediaInsertedProc()
{
    int32_t writable = 0;
    const HRESULT hr = m_dsd ? m_controller->IsWritableDvd(&writable) : m_controller->IsWritableMedia(&writable);
    // If the drive cannot tell, the user is asked for a medium again.
    if (FAILED(hr)) {
        Signal(kMediaInsert);
        return;
    }
    int32_t need = 0, rewritable = 0, present = 0;
    (void)m_controller->IsNeedMediaFormat(&need, &rewritable, &present);
    // Yes ejects the medium and asks for another one; no shows a notice and stops.
    if (writable == 0) {
        if (Ask(11084, kFlagsYesNoExclamation) == IDYES) {
            (void)m_controller->EjectMedia();
            Signal(kMediaInsert);
        } else {
            (void)Ask(11085, kFlagsExclamation);
            Signal(kStop);
        }
        return;
    }
    // Yes formats the medium. No offers to change it, and a second no repeats this step, so the
    // format question returns. Cancel stops.
    if (need != 0) {
        const int answer = Ask(11068, kFlagsYesNoCancelExclamation);
        if (answer == IDYES) {
            // Set before formatting starts, because OnOutputNotify leaves the progress dialog
            // closed for code 4 in this mode.
            m_controller->SetEraseMode(true);
            Signal(kMediaFormat);
        } else if (answer == IDNO) {
            if (Ask(11007, kFlagsYesNoInformation) == IDYES) {
                (void)m_controller->EjectMedia();
                Signal(kMediaInsert);
            } else {
                Signal(kMediaInserted);
            }
        } else {
            Signal(kStop);
        }
        return;
    }
    Signal(kValidityCheck);
}

void CBWOutputCdrWorker::OutputMediaFormat()
{
    Trace("OutputMediaFormat");
    // On success nothing is signaled here; the run goes on when notification 15 arrives.
    if (SendToController(kOutputMsgStartErase) != 0) {
        (void)Ask(11006, kFlagsExclamation);
        Signal(kStop);
    }
}

void CBWOutputCdrWorker::OutputMediaFormatted()
{
    Trace("OutputMediaFormatted");
    // A DSD disc stays in the drive and goes on to the checks. Other media are ejected after a
    // notice and must be inserted again.
    if (m_dsd) {
        (void)SendToController(kOutputMsgRefreshMedia);
        Signal(kValidityCheck);
        return;
    }
    (void)Ask(11129, kFlagsInformation);
    (void)m_controller->EjectMedia();
    Signal(kMediaInsert);
}

void CBWOutputCdrWorker::OutputDiscValidityCheckProc()
{
    CBWDiskBoundary* boundary = m_controller->GetDiskBoundary();
    // The checks below end at the first one that fails or is declined, so at most one reason for a
    // stop is shown.
    if (boundary == nullptr) {
        Signal(kStop);
        return;
    }
    // The text length question and the test for short tracks are left out for DSD discs.
    if (!m_dsd) {
        int32_t exceeds = 0;
        if (SUCCEEDED(m_controller->IsExceedCDTextMaxLength(&exceeds)) && exceeds != 0 &&
            Ask(11090, kFlagsYesNoExclamation) != IDYES) {
            Signal(kStop);
            return;
        }
    }
    bool tooShort = false, tooLarge = false;
    (void)boundary->CheckTrackSizes(&tooShort, &tooLarge);
    if (!m_dsd && tooShort) {
        (void)Ask(11096, kFlagsExclamation);
        Signal(kStop);
        return;
    }
    if (tooLarge) {
        (void)Ask(11095, kFlagsExclamation);
        Signal(kStop);
        return;
    }
    int32_t first = 0, last = 0;
    (void)boundary->GetDiskRange(static_cast<int32_t>(m_currentDisc), &first, &last);
    // Tracks that fill the capacity exactly still pass.
    if (boundary->GetCapacity() < boundary->GetTracksBytes(first, last)) {
        char text[512];
        // Discs are counted from 0 inside and from 1 in the message, so disc 0 shows as 1.
        std::snprintf(text, sizeof text, Text(11098).c_str(), static_cast<int>(m_currentDisc + 1));
        (void)AskText(11098, text, kFlagsExclamation);
        Signal(kStop);
        return;
    }
    // The question is asked for non-DSD discs from 4441 seconds on, which is 74:01. In the other
    // cases the condition is met before Ask is reached.
    if (m_dsd || boundary->GetTracksSeconds(first, last) < 4441.0 || Ask(11110, kFlagsYesNoExclamation) == IDYES)
        Signal(kValidityChecked);
    else
        Signal(kStop);
}

void CBWOutputCdrWorker::OutputExecute()
{
    Trace("OutputExecute");
    // Once the output has started, the next signal comes from OnOutputNotify.
    if (SendToController(kOutputMsgStartOutput) == 0)
        return;
    const int32_t code = LastError();
    uint32_t id = 11103;
    std::string text;
    // Code 7 depends on the disc kind: 11102 for DSD, 11101 otherwise. Code 8 gives 11102 for
    // both, and codes without a case keep 11103.
    if (code == 7)
        id = m_dsd ? 11102 : 11101;
    else if (code == 8)
        id = 11102;
    else if (code == 11 && !m_dsd)
        text = Text(11013) + "\n" + Text(11099), id = 11013;
    // Code 11 has already joined two texts; the others take the text of their id here.
    if (text.empty())
        text = Text(id);
    (void)AskText(id, text, kFlagsExclamation);
    Signal(kStop);
}

// A setting that cannot be read counts as off, so the user still gets the notice.
bool CBWOutputCdrWorker::AutoEjectOff()
{
    uint32_t value = 0;
    return !m_controller->GetAutoEject(&value) || value == 0;
}

void CBWOutputCdrWorker::OutputFinshed()
{
    Trace("OutputFinshed");
    m_controller->SetEraseMode(false);
    if (const std::string clipped = ClippedNotice(); !clipped.empty())
        (void)AskText(11137, clipped, kFlagsInformation);
    // The medium is ejected in both cases; the setting just decides whether a notice comes first.
    if (AutoEjectOff())
        (void)Ask(11015, kFlagsInformation);
    (void)m_controller->EjectMedia();
    const size_t count = m_discs.size();
    // With three discs, positions 0 and 1 move on to the next disc. At position 2 the sum equals
    // the count, and the user is asked whether to begin again at the first disc.
    if (m_position + 1 < count) {
        (void)m_controller->HalfFlushMastering();
        ++m_position;
        Signal(kDiscSelect);
    } else if (m_position + 1 == count) {
        if (Ask(11113, kFlagsYesNoInformation) == IDYES) {
            (void)m_controller->HalfFlushMastering();
            m_position = 0;
            Signal(kDiscSelect);
        } else {
            Signal(kStop);
        }
    } else {
        Signal(kStop);
    }
}

void CBWOutputCdrWorker::OnOutputNotify(int32_t code)
{
    // Without a prepared dialog the whole notification is dropped, including the signals that
    // would move the run on.
    if (!m_progress || m_controller == nullptr)
        return;
    m_progress->SetState(code);
    switch (code) {
    // Erasing also reports this code, but the dialog is shown for output only.
    case 4:
        if (!m_controller->GetEraseMode())
            (void)ShowProgress();
        break;
    case 14: (void)ShowProgress(); break;
    case 7:
        CloseProgress();
        Signal(kStop);
        break;
    case 8:
        // Error 5 has a text of its own; the rest share the general one.
        CloseProgress();
        (void)Ask(LastError() == 5 ? 57356 : 11103, kFlagsExclamation);
        Signal(kStop);
        break;
    // The closing questions are left to the worker thread, so this call returns without waiting
    // for the user.
    case 10: Signal(kFinished); break;
    // These two codes end the run with a notice, shown if automatic ejection is off, while 13 and
    // 18 below show a failure text in every case. All four eject the medium.
    case 12:
    case 17:
        CloseProgress();
        if (AutoEjectOff())
            (void)Ask(57349, kFlagsInformation);
        (void)m_controller->EjectMedia();
        Signal(kStop);
        break;
    case 13:
    case 18:
        CloseProgress();
        (void)AskText(11013, Text(11013) + "\n" + Text(57346), kFlagsExclamation);
        (void)m_controller->EjectMedia();
        Signal(kStop);
        break;
    // The format is flushed before the worker goes on, since its next step may eject the medium.
    case 15:
        (void)m_controller->FlushMediaFormat();
        Signal(kMediaFormatted);
        break;
    default: break;
    }
}

// ---------------------------------------------------------------- file worker

CBWOutputFileWorker::CBWOutputFileWorker(IOutputUi& ui) : CBWOutputWorker(ui, "CBWOutputFileWorker") {}

// Ends the thread while this class's events and methods still exist.
CBWOutputFileWorker::~CBWOutputFileWorker() { EndFileWorkerThread(); }

bool CBWOutputFileWorker::StartFileWorkerThread()
{
    Trace("StartFileWorkerThread");
    if (m_controller == nullptr)
        return false;
    EndFileWorkerThread();
    // The order must match kFileEventNames and the indexes in Handle, with the stop event first.
    if (!StartLoop({&m_hEventStopFileWorker, &m_hEventOutputExecute, &m_hEventFinished}, kFileEventNames,
                   [this] { OutputFileWorkerProc(); }))
        return false;
    // There is no disc to choose or check, so the run begins directly with the output.
    Signal(kExecute);
    return true;
}

void CBWOutputFileWorker::EndFileWorkerThread() { StopLoop(); }

void CBWOutputFileWorker::OutputFileWorkerProc()
{
    WaitAndHandle([this](size_t index) { return Handle(index); });
}

bool CBWOutputFileWorker::Handle(size_t index)
{
    switch (index) {
    case kStop:
        OutputStopped();
        return false;
    case kExecute: {
        Trace("OutputExecute");
        if (SendToController(kOutputMsgStartOutput) == 0)
            return true;
        // Codes without a text of their own fall back to 11103, and the run stops after the
        // message.
        const int32_t code = LastError();
        // 10: the output folder's drive cannot be written; 9: a track of 4 GB or more.
        const uint32_t id = code == 11 ? 11100 : code == 10 ? 5031 : code == 9 ? 11112 : 11103;
        (void)Ask(id, kFlagsExclamation);
        Signal(kStop);
        return true;
    }
    // Files need no further round, so finishing leads straight to the stop event, whose handler
    // does the closing work.
    case kFinished:
        Trace("OutputFinshed");
        Signal(kStop);
        return true;
    default: return false;
    }
}

void CBWOutputFileWorker::OutputStopped()
{
    Trace("OutputStopped");
    (void)m_controller->FlushMastering();
    CloseProgress();
    // Taking the value and clearing it in one step reports a failure once and leaves none for the
    // next run.
    const uint32_t failure = m_failure.exchange(0);
    if (failure == 0)
        return;
    std::string text = Text(failure);
    std::vector<std::string> removed;
    // Asked after the flush above. The names follow the failure text, one on each line, and
    // without any the heading 11136 is left out.
    if (SUCCEEDED(m_controller->GetRemovedFiles(&removed)) && !removed.empty()) {
        text += "\n\n" + Text(11136);
        for (const std::string& file : removed)
            text += "\n" + file;
    }
    (void)AskText(failure, text, kFlagsExclamation);
}

void CBWOutputFileWorker::OnOutputNotify(int32_t code)
{
    if (!m_progress || m_controller == nullptr)
        return;
    m_progress->SetState(code);
    switch (code) {
    case 4: (void)ShowProgress(); break;
    case 5: {
        CloseProgress();
        // The clipping notice joins the closing message after an empty line, so the user sees one
        // box and not two.
        const std::string clipped = ClippedNotice();
        (void)AskText(11017, clipped.empty() ? Text(11017) : Text(11017) + "\n\n" + clipped, kFlagsInformation);
        Signal(kFinished);
        break;
    }
    case 7:
        CloseProgress();
        Signal(kStop);
        break;
    case 8: {
        CloseProgress();
        const int32_t error = LastError();
        // Stored before the stop is signaled, because OutputStopped reads it on the worker thread
        // and shows the message there. Error 3 gives 11115, error 2 gives 11118 and the rest
        // 11103.
        m_failure = error == 3 ? 11115 : error == 2 ? 11118 : 11103;
        Signal(kStop);
        break;
    }
    default: break;
    }
}

/*
 * Runs commands through the history it derives from and passes what they report to a list of
 * observers. Commands report to m_view, a Relay, which broadcasts most events at once on the
 * calling thread but queues added boundaries, metadata and offline effects and posts a message for
 * them. The message handler delivers the queue up to that message's number. Execute, Undo, Redo
 * and DiscardLast empty the queue first, so earlier reports are heard before new changes. The
 * queue has a lock, but the observer list has none and must stay on one thread.
 */
#include "editing/commands/CBWCommandController.h"

#include "platform/messages/MessageTarget.h"
#include "platform/messages/Messages.h"
#include "shell/stage/RegisteredMessages.h"

#include <algorithm>
#include <cstdint>

namespace {

// These names tell the queued records apart. Relay writes them and Deliver compares them; a record
// with another name reaches no observer.
constexpr const char* kAddTrackBoundary = "AddTrackBoundary";
constexpr const char* kSetMetaData = "SetMetaData";
constexpr const char* kOfflineEffect = "OfflineEffect";

} // namespace

CBWCommandController::CBWCommandController()
{
    // A failure to create the message target is swallowed, so the controller can exist without
    // one. The handler captures this, so the target must not outlive the controller.
    try {
        m_window = std::make_unique<platform::MessageTarget>(
            "", [this](platform::Message& message) { return OnNotify(message); });
        m_windowHandle = m_window->Handle().value;
    } catch (...) {
        m_window.reset();
    }
}

CBWCommandController::~CBWCommandController()
{
    // Observers are dropped first, so a report handled while the target is being destroyed finds
    // nobody to call.
    m_views.clear();
    DestroyWindow();
    m_savedViews.clear();
}

// Reads an atomic copy of the handle, since PostNotify may run on another thread while m_window
// belongs to the controller.
platform::TargetHandle CBWCommandController::GetWindow() const noexcept
{
    return platform::TargetHandle{m_windowHandle.load()};
}

void CBWCommandController::DestroyWindow() noexcept
{
    // The handle is cleared before the target goes, so a PostNotify that starts from now on
    // returns E_FAIL.
    m_windowHandle = 0;
    m_window.reset();
}

HRESULT CBWCommandController::Execute(std::unique_ptr<CBWCommand>& command)
{
    if (!command)
        return E_INVALIDARG;
    // No sequence number is above UINT64_MAX, so this delivers the whole queue.
    DeliverPosted(UINT64_MAX);
    // The view must be set before the history runs the command, because Do reports through it.
    command->SetView(&m_view);
    const HRESULT hr = CBWCommandHistory::Execute(command);
    if (FAILED(hr))
        return hr;
    (void)m_view.OnCommandExecuted();
    return S_OK;
}

HRESULT CBWCommandController::Execute(std::unique_ptr<CBWCommand>&& command)
{
    // Holds the command for the length of the call; if the history leaves it here, it is destroyed
    // on return.
    std::unique_ptr<CBWCommand> held = std::move(command);
    return Execute(held);
}

HRESULT CBWCommandController::Undo()
{
    // An added boundary is reported through the queue but a removed one at once. Without this,
    // undoing an add could tell observers of the removal first and of the addition afterwards.
    DeliverPosted(UINT64_MAX);
    const HRESULT hr = CBWCommandHistory::Undo();
    if (FAILED(hr))
        return hr;
    (void)m_view.OnCommandUndone();
    return hr;
}

HRESULT CBWCommandController::Redo()
{
    DeliverPosted(UINT64_MAX);
    const HRESULT hr = CBWCommandHistory::Redo();
    if (FAILED(hr))
        return hr;
    (void)m_view.OnCommandRedone();
    return hr;
}

HRESULT CBWCommandController::DiscardLast()
{
    // Observers hear a discard as OnCommandExecuted, whatever result the history returned.
    DeliverPosted(UINT64_MAX);
    const HRESULT hr = CBWCommandHistory::DiscardLast();
    (void)m_view.OnCommandExecuted();
    return hr;
}

void CBWCommandController::ClearHistory()
{
    Clear();
    (void)m_view.OnHistoryCleared();
}

HRESULT CBWCommandController::RevertToSavePoint()
{
    // While this is set, the relay answers S_OK without telling anyone, so commands that report
    // during the revert still see success.
    m_notificationsOff = true;
    const HRESULT hr = CBWCommandHistory::RevertToSavePoint();
    m_notificationsOff = false;
    return hr;
}

void CBWCommandController::GetUndoName(std::string& name) const
{
    const CBWCommand* top = GetLastUndo();
    // An empty history gives an empty name rather than an error.
    name = top != nullptr ? top->GetName() : std::string();
}

void CBWCommandController::GetRedoName(std::string& name) const
{
    const CBWCommand* top = GetLastRedo();
    name = top != nullptr ? top->GetName() : std::string();
}

HRESULT CBWCommandController::AddView(CBWCommandView* view)
{
    // The pointer is not owned, so an observer has to be removed before it is destroyed. One added
    // twice is called twice, and RemoveView takes off one entry per call.
    m_views.push_back(view);
    return S_OK;
}

HRESULT CBWCommandController::RemoveView(CBWCommandView* view)
{
    const auto it = std::find(m_views.begin(), m_views.end(), view);
    if (it == m_views.end())
        return E_INVALIDARG;
    m_views.erase(it);
    return S_OK;
}

HRESULT CBWCommandController::SuspendViews()
{
    // A second call finds the list already empty and leaves the saved observers alone instead of
    // replacing them with nothing.
    if (!m_views.empty()) {
        m_savedViews = m_views;
        m_views.clear();
    }
    return S_OK;
}

HRESULT CBWCommandController::ResumeViews()
{
    // Without an earlier SuspendViews there is nothing saved, and the current list stays as it is.
    if (!m_savedViews.empty()) {
        m_views = m_savedViews;
        m_savedViews.clear();
    }
    return S_OK;
}

template <typename F>
HRESULT CBWCommandController::Broadcast(F&& call)
{
    // Answers success even when silent, and below the observers' own results are dropped, so an
    // observer cannot make a command fail.
    if (m_notificationsOff)
        return S_OK;
    // A copy: an observer may add or remove observers while it is told.
    const std::vector<CBWCommandView*> views = m_views;
    // An observer removed during the round is still in the copy and still gets this call.
    for (CBWCommandView* view : views)
        if (view != nullptr)
            (void)call(*view);
    return S_OK;
}

HRESULT CBWCommandController::PostNotify(std::unique_ptr<TBWCommandNotify> record)
{
    const platform::TargetHandle window = GetWindow();
    if (!window)
        return E_FAIL;
    // Copy and message are queued under one lock, so that the copies stand in the
    // order of the messages whichever threads post.
    std::lock_guard<std::mutex> hold(m_postedLock);
    // Numbers rise in queue order, which lets DeliverPosted stop at the first one that is too
    // high. OnNotify takes 0 to mean a record without a copy in the queue.
    record->sequence = ++m_lastSequence;
    // The copy is made before the post, which takes the record away. The message then only serves
    // to say how far to deliver.
    m_posted.push_back(std::make_unique<TBWCommandNotify>(*record));
    // The lock is held here, so the post must only queue the message: a handler run inside it
    // would lock m_postedLock a second time.
    if (platform::PostMessage(window, g_msgBWCommandControllerNotify, 0, 0, std::move(record)))
        return S_OK;
    // With the lock still held, the last entry is the copy just added.
    m_posted.pop_back();
    return E_FAIL;
}

platform::LResult CBWCommandController::OnNotify(platform::Message& message)
{
    if (message.id != g_msgBWCommandControllerNotify)
        return 0;
    // Takes the payload over, so it is freed on return; a payload of another type is ignored.
    std::unique_ptr<platform::MessagePayload> payload = std::move(message.payload);
    const auto* record = dynamic_cast<const TBWCommandNotify*>(payload.get());
    if (record == nullptr)
        return 0;
    // A queued record is delivered from the queue, not from the message. If Execute has already
    // emptied the queue, the message finds nothing left and observers are not told twice.
    if (record->sequence == 0)
        Deliver(*record);
    else
        DeliverPosted(record->sequence);
    return 0;
}

// Delivers queued records in order up to and including the given number: with 1, 2 and 3 waiting,
// a call with 2 delivers 1 and 2 and leaves 3.
void CBWCommandController::DeliverPosted(uint64_t last)
{
    for (;;) {
        std::unique_ptr<TBWCommandNotify> record;
        {
            std::lock_guard<std::mutex> hold(m_postedLock);
            if (m_posted.empty() || m_posted.front()->sequence > last)
                return;
            // The record leaves the queue before it is delivered, so a nested call, as when an
            // observer executes a command, cannot deliver it again.
            record = std::move(m_posted.front());
            m_posted.pop_front();
        }
        // Outside the lock: an observer may post again.
        Deliver(*record);
    }
}

void CBWCommandController::Deliver(const TBWCommandNotify& record)
{
    if (record.name == kAddTrackBoundary)
        (void)Broadcast([&](CBWCommandView& v) { return v.OnTrackBoundaryAdded(record.time); });
    else if (record.name == kSetMetaData)
        (void)Broadcast([&](CBWCommandView& v) {
            return v.OnMetaDataSet(record.ids, record.titles, record.artists, record.genres);
        });
    else if (record.name == kOfflineEffect)
        (void)Broadcast([&](CBWCommandView& v) {
            // A record without an id is reported as element -1.
            return v.OnOfflineEffectApplied(record.ids.empty() ? -1 : static_cast<int>(record.ids.front()));
        });
}

// --- The view handed to the commands ---

HRESULT CBWCommandController::Relay::OnTrackBoundaryAdded(double time)
{
    // Checked when the report is made and not only in Broadcast: by the time the message arrives,
    // RevertToSavePoint has cleared the flag and the report would be heard after all.
    if (m_owner.m_notificationsOff)
        return S_OK;
    try {
        auto record = std::make_unique<TBWCommandNotify>();
        record->name = kAddTrackBoundary;
        record->time = time;
        return m_owner.PostNotify(std::move(record));
    } catch (...) {
        return E_FAIL;
    }
}

HRESULT CBWCommandController::Relay::OnMetaDataSet(const std::vector<uint32_t>& tracks,
                                                   const std::vector<std::string>& titles,
                                                   const std::vector<std::string>& artists,
                                                   const std::vector<std::string>& genres)
{
    if (m_owner.m_notificationsOff)
        return S_OK;
    // The lists are copied into the record because it is delivered after this call has returned.
    // An exception while copying becomes E_FAIL and does not reach the command.
    try {
        auto record = std::make_unique<TBWCommandNotify>();
        record->name = kSetMetaData;
        record->ids = tracks;
        record->titles = titles;
        record->artists = artists;
        record->genres = genres;
        return m_owner.PostNotify(std::move(record));
    } catch (...) {
        return E_FAIL;
    }
}

HRESULT CBWCommandController::Relay::OnOfflineEffectApplied(int element)
{
    if (m_owner.m_notificationsOff)
        return S_OK;
    try {
        auto record = std::make_unique<TBWCommandNotify>();
        record->name = kOfflineEffect;
        // The index travels as an unsigned id and is cast back in Deliver: -1 becomes 4294967295
        // and then -1 again.
        record->ids.push_back(static_cast<uint32_t>(element));
        return m_owner.PostNotify(std::move(record));
    } catch (...) {
        return E_FAIL;
    }
}

HRESULT CBWCommandController::Relay::OnTrackBoundaryRemoved(double time)
{
    // Told at once, while the command is still running; the same holds for the other broadcasts
    // below that commands make.
    return m_owner.Broadcast([&](CBWCommandView& v) { return v.OnTrackBoundaryRemoved(time); });
}

HRESULT CBWCommandController::Relay::OnTrackBoundaryMoved(double from, double to)
{
    return m_owner.Broadcast([&](CBWCommandView& v) { return v.OnTrackBoundaryMoved(from, to); });
}

HRESULT CBWCommandController::Relay::OnOutputTracksRearranged(const int* indices, int count, int position)
{
    // The array is passed on without a copy, which works because every observer has been called
    // before this returns.
    return m_owner.Broadcast([&](CBWCommandView& v) { return v.OnOutputTracksRearranged(indices, count, position); });
}

HRESULT CBWCommandController::Relay::OnElementDivided(double time)
{
    return m_owner.Broadcast([&](CBWCommandView& v) { return v.OnElementDivided(time); });
}

HRESULT CBWCommandController::Relay::OnElementsJoined(double time)
{
    return m_owner.Broadcast([&](CBWCommandView& v) { return v.OnElementsJoined(time); });
}

HRESULT CBWCommandController::Relay::OnFadeSet(int element, double fadeIn, double fadeOut)
{
    return m_owner.Broadcast([&](CBWCommandView& v) { return v.OnFadeSet(element, fadeIn, fadeOut); });
}

HRESULT CBWCommandController::Relay::OnReserved1(int a, int b)
{
    return m_owner.Broadcast([&](CBWCommandView& v) { return v.OnReserved1(a, b); });
}

HRESULT CBWCommandController::Relay::OnReserved2(int a, int b)
{
    return m_owner.Broadcast([&](CBWCommandView& v) { return v.OnReserved2(a, b); });
}

HRESULT CBWCommandController::Relay::OnElementsDeleted(const int* elements, int count)
{
    return m_owner.Broadcast([&](CBWCommandView& v) { return v.OnElementsDeleted(elements, count); });
}

HRESULT CBWCommandController::Relay::OnElementsRestored(const int* elements, int count)
{
    return m_owner.Broadcast([&](CBWCommandView& v) { return v.OnElementsRestored(elements, count); });
}

HRESULT CBWCommandController::Relay::OnOutputTrackTitleSet(int track, const std::string& title)
{
    return m_owner.Broadcast([&](CBWCommandView& v) { return v.OnOutputTrackTitleSet(track, title); });
}

HRESULT CBWCommandController::Relay::OnChannelCountSet(int channels)
{
    return m_owner.Broadcast([&](CBWCommandView& v) { return v.OnChannelCountSet(channels); });
}

HRESULT CBWCommandController::Relay::OnRealtimeEffectChanged(int element)
{
    return m_owner.Broadcast([&](CBWCommandView& v) { return v.OnRealtimeEffectChanged(element); });
}

HRESULT CBWCommandController::Relay::OnCommandExecuted()
{
    // Not queued, so observers can hear that a command was executed before they hear of the
    // boundary, metadata or offline effect it posted.
    return m_owner.Broadcast([](CBWCommandView& v) { return v.OnCommandExecuted(); });
}

HRESULT CBWCommandController::Relay::OnCommandUndone()
{
    return m_owner.Broadcast([](CBWCommandView& v) { return v.OnCommandUndone(); });
}

HRESULT CBWCommandController::Relay::OnCommandRedone()
{
    return m_owner.Broadcast([](CBWCommandView& v) { return v.OnCommandRedone(); });
}

HRESULT CBWCommandController::Relay::OnHistoryCleared()
{
    // ClearHistory does not empty the queue first, so reports still waiting there arrive after
    // this one.
    return m_owner.Broadcast([](CBWCommandView& v) { return v.OnHistoryCleared(); });
}

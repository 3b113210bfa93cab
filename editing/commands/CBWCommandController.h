#pragma once
// The command controller: the history, the observers of every edit and the hidden
// message target through which three notifications reach them on the UI thread.
//
// Commands report to the controller's own view. OnTrackBoundaryAdded, OnMetaDataSet and
// OnOfflineEffectApplied may come from a worker (detection, lookup, off-line effects):
// they are posted as a TBWCommandNotify record with "QuenvarQVLDBWCommandControllerNotify"
// and delivered to the observers when the UI thread handles the message; every other
// notification is called on the observers at once, in list order. While
// RevertToSavePoint runs nothing reaches anybody, not even a record that arrives then.
//
// A record still on its way when the next command starts (Execute, Undo, Redo,
// DiscardLast) is delivered first: the controller keeps a copy of every record it posts,
// so that observers learn of one command's posted changes before the next command
// reports its own, whether or not the UI thread has handled the message in between.
// The message then finds its record delivered and does nothing more.
//
// Threads: everything on the UI thread (the thread that made the controller), except
// the three posted notifications, which any thread may send.

#include "editing/CBWCommand.h"
#include "editing/commands/CBWCommandHistory.h"
#include "platform/messages/Message.h"

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform {
class MessageTarget;
}

// The record carried by the controller's message: "AddTrackBoundary" with the time,
// "SetMetaData" with track indices and texts, "OfflineEffect" with the element index
// as its only id. Freed by whoever holds it when a post fails or the handler ends.
struct TBWCommandNotify final : platform::MessagePayload {
    static constexpr size_t kMaxName = 259;
    std::string name;
    std::vector<uint32_t> ids;
    std::vector<std::string> titles;
    std::vector<std::string> artists;
    std::vector<std::string> genres;
    double time = 0.0;
    // The controller's number for a record it posted; 0 for any other.
    uint64_t sequence = 0;
};

class CBWCommandController final : public CBWCommandHistory {
public:
    // Makes the hidden message target on the calling thread; when that fails the
    // controller works without it and every posted notification fails with E_FAIL.
    CBWCommandController();
    // Empties the observers, destroys the target, then drops both stacks.
    ~CBWCommandController() override;

    // E_INVALIDARG for a null command. The command reports to this controller; on
    // success OnCommandExecuted follows. A command the history neither keeps nor
    // deletes (a failed Do, an unknown kind) is left in `command`.
    [[nodiscard]] HRESULT Execute(std::unique_ptr<CBWCommand>& command);
    // As above; a command handed back is deleted.
    [[nodiscard]] HRESULT Execute(std::unique_ptr<CBWCommand>&& command);
    [[nodiscard]] HRESULT Undo();
    [[nodiscard]] HRESULT Redo();
    // Sends OnCommandExecuted whatever the history answered.
    [[nodiscard]] HRESULT DiscardLast();
    void ClearHistory();
    // Sends nothing, neither during the revert nor after it.
    [[nodiscard]] HRESULT RevertToSavePoint();
    // Display names of the tops of the stacks; empty when the stack is empty.
    void GetUndoName(std::string& name) const;
    void GetRedoName(std::string& name) const;

    // The observer list (not owned; duplicates allowed, null entries skipped).
    HRESULT AddView(CBWCommandView* view);
    // E_INVALIDARG when the view is not in the list.
    HRESULT RemoveView(CBWCommandView* view);
    HRESULT SuspendViews();
    HRESULT ResumeViews();

    // The view handed to every command.
    [[nodiscard]] CBWCommandView& GetCommandView() noexcept { return m_view; }
    [[nodiscard]] platform::TargetHandle GetWindow() const noexcept;
    // Destroys the hidden target early (the destructor does it otherwise); later
    // posted notifications fail.
    void DestroyWindow() noexcept;

private:
    class Relay;
    friend class Relay;
    class Relay final : public CBWCommandView {
    public:
        explicit Relay(CBWCommandController& owner) noexcept : m_owner(owner) {}
        HRESULT OnTrackBoundaryAdded(double time) override;
        HRESULT OnTrackBoundaryRemoved(double time) override;
        HRESULT OnTrackBoundaryMoved(double from, double to) override;
        HRESULT OnOutputTracksRearranged(const int* indices, int count, int position) override;
        HRESULT OnMetaDataSet(const std::vector<uint32_t>& tracks, const std::vector<std::string>& titles,
                              const std::vector<std::string>& artists,
                              const std::vector<std::string>& genres) override;
        HRESULT OnElementDivided(double time) override;
        HRESULT OnElementsJoined(double time) override;
        HRESULT OnFadeSet(int element, double fadeIn, double fadeOut) override;
        HRESULT OnOfflineEffectApplied(int element) override;
        HRESULT OnReserved1(int a, int b) override;
        HRESULT OnReserved2(int a, int b) override;
        HRESULT OnElementsDeleted(const int* elements, int count) override;
        HRESULT OnElementsRestored(const int* elements, int count) override;
        HRESULT OnOutputTrackTitleSet(int track, const std::string& title) override;
        HRESULT OnChannelCountSet(int channels) override;
        HRESULT OnRealtimeEffectChanged(int element) override;
        HRESULT OnCommandExecuted() override;
        HRESULT OnCommandUndone() override;
        HRESULT OnCommandRedone() override;
        HRESULT OnHistoryCleared() override;

    private:
        CBWCommandController& m_owner;
    };

    template <typename F>
    HRESULT Broadcast(F&& call);
    [[nodiscard]] HRESULT PostNotify(std::unique_ptr<TBWCommandNotify> record);
    platform::LResult OnNotify(platform::Message& message);
    // Delivers the posted records kept for early delivery, oldest first, up to and
    // including the one numbered `last`. UI thread.
    void DeliverPosted(uint64_t last);
    void Deliver(const TBWCommandNotify& record);

    Relay m_view{*this};
    std::vector<CBWCommandView*> m_views;
    std::vector<CBWCommandView*> m_savedViews;
    std::atomic<bool> m_notificationsOff{false};
    std::unique_ptr<platform::MessageTarget> m_window;
    std::atomic<uint64_t> m_windowHandle{0};
    // Copies of the posted records not yet delivered, in posting order; any thread posts.
    std::mutex m_postedLock;
    std::deque<std::unique_ptr<TBWCommandNotify>> m_posted;
    uint64_t m_lastSequence = 0;
};

#pragma once
// Edit commands and their observers. Every change the editing step makes to a song is
// a CBWCommand that its creator hands to the command controller's Execute; from then
// on the history owns it. Views of the step implement CBWCommandView (through
// CLDViewEdit) and hear of every change a command makes.
//
// Threads: commands run on the UI thread; a command whose work goes on in a worker
// (detection, lookup, off-line effects) reports through its view from that worker only
// with the three posted notifications (OnTrackBoundaryAdded, OnMetaDataSet,
// OnOfflineEffectApplied), which reach observers on the UI thread.

#include "platform/Result.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class CBWCommandView {
public:
    virtual ~CBWCommandView() = default;
    virtual HRESULT OnTrackBoundaryAdded(double time) = 0;
    virtual HRESULT OnTrackBoundaryRemoved(double time) = 0;
    virtual HRESULT OnTrackBoundaryMoved(double from, double to) = 0;
    virtual HRESULT OnOutputTracksRearranged(const int* indices, int count, int position) = 0;
    virtual HRESULT OnMetaDataSet(const std::vector<uint32_t>& tracks, const std::vector<std::string>& titles,
                                  const std::vector<std::string>& artists,
                                  const std::vector<std::string>& genres) = 0;
    virtual HRESULT OnElementDivided(double time) = 0;
    virtual HRESULT OnElementsJoined(double time) = 0;
    virtual HRESULT OnFadeSet(int element, double fadeIn, double fadeOut) = 0;
    // element -1: all elements.
    virtual HRESULT OnOfflineEffectApplied(int element) = 0;
    virtual HRESULT OnReserved1(int, int) = 0;
    virtual HRESULT OnReserved2(int, int) = 0;
    virtual HRESULT OnElementsDeleted(const int* elements, int count) = 0;
    virtual HRESULT OnElementsRestored(const int* elements, int count) = 0;
    virtual HRESULT OnOutputTrackTitleSet(int track, const std::string& title) = 0;
    virtual HRESULT OnChannelCountSet(int channels) = 0;
    // element -1: all elements.
    virtual HRESULT OnRealtimeEffectChanged(int element) = 0;
    virtual HRESULT OnCommandExecuted() = 0;
    virtual HRESULT OnCommandUndone() = 0;
    virtual HRESULT OnCommandRedone() = 0;
    virtual HRESULT OnHistoryCleared() = 0;
};

// An observer that ignores everything; views override what they follow. Base is the
// command view itself or an extension of it (such as the edit views' CLDViewEdit).
template <class Base = CBWCommandView>
class CBWCommandViewDefaults : public Base {
public:
    HRESULT OnTrackBoundaryAdded(double) override { return S_OK; }
    HRESULT OnTrackBoundaryRemoved(double) override { return S_OK; }
    HRESULT OnTrackBoundaryMoved(double, double) override { return S_OK; }
    HRESULT OnOutputTracksRearranged(const int*, int, int) override { return S_OK; }
    HRESULT OnMetaDataSet(const std::vector<uint32_t>&, const std::vector<std::string>&,
                          const std::vector<std::string>&, const std::vector<std::string>&) override
    {
        return S_OK;
    }
    HRESULT OnElementDivided(double) override { return S_OK; }
    HRESULT OnElementsJoined(double) override { return S_OK; }
    HRESULT OnFadeSet(int, double, double) override { return S_OK; }
    HRESULT OnOfflineEffectApplied(int) override { return S_OK; }
    HRESULT OnReserved1(int, int) override { return S_OK; }
    HRESULT OnReserved2(int, int) override { return S_OK; }
    HRESULT OnElementsDeleted(const int*, int) override { return S_OK; }
    HRESULT OnElementsRestored(const int*, int) override { return S_OK; }
    HRESULT OnOutputTrackTitleSet(int, const std::string&) override { return S_OK; }
    HRESULT OnChannelCountSet(int) override { return S_OK; }
    HRESULT OnRealtimeEffectChanged(int) override { return S_OK; }
    HRESULT OnCommandExecuted() override { return S_OK; }
    HRESULT OnCommandUndone() override { return S_OK; }
    HRESULT OnCommandRedone() override { return S_OK; }
    HRESULT OnHistoryCleared() override { return S_OK; }
};

using CBWCommandViewBase = CBWCommandViewDefaults<>;

class CBWCommand {
public:
    // How the history files a command.
    static constexpr int kKindNotKept = 0;
    static constexpr int kKindUndoable = 1;
    static constexpr int kKindClearsHistory = 2;

    virtual ~CBWCommand() = default;

    // The observer the command reports to (not owned); the controller sets it.
    void SetView(CBWCommandView* view) noexcept { m_view = view; }
    [[nodiscard]] CBWCommandView* GetView() const noexcept { return m_view; }
    // The display name (the creator loads it from the text catalogue by id).
    void SetName(std::string name) { m_name = std::move(name); }
    [[nodiscard]] const std::string& GetName() const noexcept { return m_name; }

    // Performs the edit; also redoes it. A failing step ends it with its result; the
    // steps done before stay done.
    [[nodiscard]] virtual HRESULT Do() = 0;
    [[nodiscard]] virtual HRESULT Undo() = 0;
    [[nodiscard]] virtual int GetKind() const { return kKindUndoable; }
    // "CBWCmdTbAdd" and so on.
    [[nodiscard]] virtual std::string GetClassName() const = 0;
    // Called just before the history deletes a command it drops.
    virtual HRESULT OnDroppedFromUndo() { return S_OK; }
    virtual HRESULT OnDroppedFromRedo() { return S_OK; }

protected:
    CBWCommand() = default;
    // The view, or an observer that ignores everything when none is set.
    [[nodiscard]] CBWCommandView& View() noexcept;

private:
    CBWCommandView* m_view = nullptr;
    std::string m_name;
};

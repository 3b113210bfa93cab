#pragma once
// The stage's entry to the editing step: the stage's edit operations and rule queries
// go to the edit controller, the command history and the selection record of the
// editing extension. The selection's tracks are the selected edit tracks (elements),
// its segments the selected output tracks (rows of the time line).
//
// UI thread.

#include "shell/stage/StageControllers.h"

class CLDEditingExtension;
class CLDControllerEditImp;
class CLDElementSelectInfo;
class CZuStageCustom;

class CLDStageEditEntry final : public IStageEditController, public IStageSelection {
public:
    CLDStageEditEntry(CLDEditingExtension& owner, CZuStageCustom& stage) noexcept : m_owner(owner), m_stage(stage) {}
    // The stage keeps no pointer to a gone entry.
    ~CLDStageEditEntry() override;
    CLDStageEditEntry(const CLDStageEditEntry&) = delete;
    CLDStageEditEntry& operator=(const CLDStageEditEntry&) = delete;

    // --- IStageEditController ---
    IStageSelection* GetSelection() override;
    HRESULT AddTrackBoundary(int32_t section, double time) override;
    HRESULT DeleteTrackBoundary(int32_t section, double time) override;
    HRESULT MoveTrackBoundary(int32_t section, double from, double to) override;
    bool FindTrackBoundary(double time, int32_t& section) override;
    int32_t CountTrackBoundaries(const StageIndexList& segments) override;
    HRESULT DivideAtTrackBoundaries(const StageIndexList& tracks) override;
    HRESULT ClearTrackBoundaries(const StageIndexList& tracks) override;
    HRESULT DetectTrackBoundaries(const StageIndexList& tracks) override;
    HRESULT DeleteTracks(const StageIndexList& tracks) override;
    HRESULT RearrangeTracks(const StageIndexList& segments, int32_t place) override;
    HRESULT EditTitle() override;
    HRESULT ShowTrackProperty(const StageIndexList& segments, int32_t id) override;
    HRESULT ChangePlaylistTrackTitle(int32_t track, const std::string& title) override;
    HRESULT ShowDivideSettingDialog(double time) override;
    HRESULT ShowFadeInOutDialog(const StageIndexList& tracks) override;
    HRESULT ShowRealtimeEffect(const StageIndexList& segments) override;
    HRESULT ShowRealtimeEffectSlot(int32_t slot) override;
    bool IsEffectUnavailable(int32_t segment) override;
    HRESULT ShowMasterEffect(int32_t window) override;
    bool IsEffectWindowVisible(int32_t window) override;
    HRESULT HideEffectWindow(int32_t window) override;
    HRESULT ZoomIn() override;
    HRESULT ZoomOut() override;
    bool IsMinZoom() override;
    bool IsMaxZoom() override;
    HRESULT MoveCursor(int32_t direction) override;
    HRESULT SelectAll() override;
    HRESULT Undo() override;
    HRESULT Redo() override;
    std::string GetUndoName() override;
    std::string GetLastCommandName() override;
    void ClearHistory() override;
    HRESULT LookUpTrackInfo() override;
    HRESULT DoMoodLogic() override;
    HRESULT MoveTrackToTop() override;
    HRESULT SetPlayDownMix(bool on) override;
    HRESULT StopPlayback() override;
    bool IsModified() override;
    void SetModified(bool modified) override;
    void SetSavePoint() override;
    HRESULT RevertToSavePoint() override;

    // --- IStageSelection ---
    StageIndexList GetSelectedTrack() override;
    StageIndexList GetSelectedSegment() override;
    bool GetSelectionRange(int32_t& endMark, double& time) override;
    int32_t GetSelectedId() override;
    int32_t FindSelectedId(bool later) override;
    void GetSelectionFlags(bool& canMoveEarlier, bool& canMoveLater) override;

    // Where play-list section `section` starts on the time line; 0 outside the list.
    [[nodiscard]] double SectionStart(int32_t section);

private:
    // The controller brought up to date for a command, or as it stands for a query.
    [[nodiscard]] CLDControllerEditImp& Controller();
    [[nodiscard]] CLDControllerEditImp& Current();
    [[nodiscard]] CLDElementSelectInfo& Record();
    // The edit track that holds output track `row`; -1 outside the song.
    [[nodiscard]] int EditTrackOfRow(int32_t row);
    // The edit track whose range holds the time; -1 outside every element.
    [[nodiscard]] int EditTrackAt(double time);

    CLDEditingExtension& m_owner;
    CZuStageCustom& m_stage;
};

#pragma once
// The edit controller of the editing step and the views that observe it. The views
// implement CLDViewEdit, which begins with the command observer's operations, so one
// registration with the edit controller makes a view an observer of both controllers.
// The controller keeps no model of its own: every change is an edit command handed
// to the command controller.
//
// UI thread (the detection and lookup callbacks excepted, see the implementation).

#include "editing/CBWCommand.h"
#include "platform/messages/Message.h"

#include <cstdint>
#include <string>
#include <vector>

class CBWPeakFileCallback;
class CLDControllerEdit;
class CMtManager;
class CMtSoundElement;

class CLDViewEdit : public CBWCommandView {
public:
    // What the controller passes on to every view; a view overrides what it follows.
    virtual HRESULT OnZoomIn() { return S_OK; }
    virtual HRESULT OnZoomOut() { return S_OK; }
    virtual HRESULT OnEditTitle() { return S_OK; }
    // bypass of a unit, or of the whole chain for a negative unit.
    virtual HRESULT OnBypassChanged(int /*bypass*/, int /*unit*/) { return S_OK; }
    virtual HRESULT OnSelectAll() { return S_OK; }
    // kind 0..7: the navigation keys.
    virtual HRESULT OnKeyNavigate(int /*kind*/) { return S_OK; }
    virtual HRESULT OnChainChanged(int /*target*/) { return S_OK; }
    virtual HRESULT OnMasterLevelChanged(float /*level*/, int /*unused*/) { return S_OK; }
    virtual HRESULT OnChannelLevelChanged(float /*level*/, int /*channel*/) { return S_OK; }
    // A chain preset was saved under the name (chain: -1 preview, 0 2-channel, 1 6-channel);
    // the view gets its own copy of the name. The answer is not used.
    virtual HRESULT OnChainPresetSaved(std::string /*name*/, int /*chain*/) { return S_OK; }
    [[nodiscard]] virtual CLDControllerEdit* GetController() const { return m_controller; }
    virtual void SetController(CLDControllerEdit* controller) { m_controller = controller; }

private:
    CLDControllerEdit* m_controller = nullptr;
};

class CLDControllerEdit {
public:
    using Texts = std::vector<std::string>;

    virtual ~CLDControllerEdit() = default;

    // --- Observers ---
    virtual HRESULT AddView(CLDViewEdit* view) = 0;
    virtual HRESULT RemoveView(CLDViewEdit* view) = 0;

    // --- Settings and history ---
    virtual HRESULT LoadSettings() = 0;
    [[nodiscard]] virtual bool IsSettingsLoaded() const = 0;
    virtual HRESULT ClearPreviewPlayList() = 0;
    virtual HRESULT HideAllChainers() = 0;
    virtual HRESULT Undo() = 0;
    virtual HRESULT Redo() = 0;
    virtual HRESULT SetModified(uint8_t modified) = 0;

    // --- Output tracks and elements ---
    virtual HRESULT RearrangeOutputTracks(const int* tracks, int count, int target) = 0;
    virtual HRESULT DeleteElements(const int* editTracks, int count) = 0;
    virtual HRESULT SetTrackTitle(int track, const std::string& title) = 0;
    // Gives the section its default title (none: the lists show "(No title)") through an
    // undoable command, as a section too short to look up gets it during a take.
    virtual HRESULT SetDefaultSectionTitle(int section) = 0;
    [[nodiscard]] virtual double GetSongLength() = 0;
    virtual HRESULT EditTrackTitle() = 0;
    // The first output track a drag from `from` to `to` may land on; -1 inside one edit track.
    [[nodiscard]] virtual int GetTrackMoveTarget(int from, int to) = 0;

    // --- Track boundaries ---
    [[nodiscard]] virtual int FindBoundaryTrack(double position) = 0;
    virtual HRESULT AddTrackBoundary(int editTrack, double position) = 0;
    virtual HRESULT ClearTrackBoundaries(const int* editTracks, int count) = 0;
    virtual HRESULT DeleteTrackBoundary(int editTrack, double position) = 0;
    virtual HRESULT MoveTrackBoundary(int editTrack, double from, double to) = 0;
    virtual HRESULT DetectTrackBoundaries(const int* editTracks, int count) = 0;
    virtual HRESULT DivideAtTrackBoundaries(const int* editTracks, int count) = 0;
    virtual HRESULT CountTrackBoundaries(const int* editTracks, int count, int* total) = 0;
    virtual HRESULT GetMaxTrackCount(int* count) = 0;
    virtual HRESULT ShowDivideSettingDialog(double position) = 0;
    virtual HRESULT GetTrackBoundaryList(std::vector<double>& positions, int* current) = 0;
    virtual HRESULT SetDividePositions(const std::vector<double>& positions) = 0;
    virtual HRESULT GetElementRangeAt(double position, double* start, double* end) = 0;
    virtual HRESULT GetElementRanges(std::vector<double>& starts, std::vector<double>& ends) = 0;

    // --- Fades (the fade dialog works in whole seconds) ---
    virtual HRESULT ShowFadeDialog(const int* editTracks, int count) = 0;
    [[nodiscard]] virtual int GetFadeInTime() = 0;
    virtual HRESULT SetFadeInTime(int seconds) = 0;
    [[nodiscard]] virtual int GetFadeOutTime() = 0;
    virtual HRESULT SetFadeOutTime(int seconds) = 0;
    [[nodiscard]] virtual int GetFadeInCurve() = 0;
    virtual HRESULT SetFadeInCurve(int curve) = 0;
    [[nodiscard]] virtual int GetFadeOutCurve() = 0;
    virtual HRESULT SetFadeOutCurve(int curve) = 0;
    [[nodiscard]] virtual double GetFadeElementStart() = 0;
    [[nodiscard]] virtual double GetFadeElementEnd() = 0;
    virtual HRESULT PlayFadeIn(platform::TargetHandle window, platform::MessageId message) = 0;
    virtual HRESULT PlayFadeOut(platform::TargetHandle window, platform::MessageId message) = 0;
    virtual HRESULT StopFadePlay() = 0;

    // --- Preview playback ---
    // mode 1 plays from the time, 2 around it.
    virtual HRESULT PlayLoop(platform::TargetHandle window, platform::MessageId message, double time, int mode) = 0;
    virtual HRESULT StopLoop() = 0;
    virtual HRESULT RestartLoop(double time) = 0;
    [[nodiscard]] virtual int GetLoopMode() const = 0;
    virtual HRESULT PlayPreviewList(platform::TargetHandle window, platform::MessageId message) = 0;
    virtual HRESULT StopPlayback() = 0;
    [[nodiscard]] virtual double GetPreviewSongLength() = 0;
    virtual HRESULT SeekPreviewPercent(int percent) = 0;
    [[nodiscard]] virtual bool IsPlaying() = 0;
    virtual HRESULT SetDownmixPlay(int on) = 0;

    // --- Bus levels and channels ---
    virtual HRESULT SetMasterLevel(float level) = 0;
    virtual HRESULT SetChannelLevel(float level, int channel) = 0;
    virtual HRESULT QueryMasterLevel(int parameter) = 0;
    virtual HRESULT QueryChannelLevel(int parameter, int channel) = 0;
    [[nodiscard]] virtual int GetEditChannelCount(int selector) = 0;
    [[nodiscard]] virtual int GetEditChannelCount2(int selector) = 0;
    [[nodiscard]] virtual int GetRangeChannelCount(double start, double end) = 0;
    [[nodiscard]] virtual int GetCursorChannelCount() = 0;
    virtual HRESULT GetChannelModes(std::vector<uint32_t>& modes) = 0;
    [[nodiscard]] virtual int GetChannelMode() = 0;
    [[nodiscard]] virtual int GetSampleRate() = 0;
    [[nodiscard]] virtual CMtManager* GetManager() = 0;

    // --- The divide dialog's wave view ---
    virtual HRESULT SetWaveDirty(uint8_t dirty) = 0;
    [[nodiscard]] virtual uint8_t IsWaveDirty() const = 0;
    virtual HRESULT SetWaveScale(float scale) = 0;
    [[nodiscard]] virtual float GetWaveScale() const = 0;
    [[nodiscard]] virtual int GetViewStart() const = 0;
    [[nodiscard]] virtual int GetViewLength() const = 0;
    [[nodiscard]] virtual int GetViewCursor() const = 0;
    virtual HRESULT SetViewStart(int start) = 0;
    virtual HRESULT SetViewLength(int length) = 0;
    virtual HRESULT SetViewCursor(int cursor) = 0;
    // Fills `points` points of the wave-view channel count (GetCursorChannelCount) for
    // the song range from the peak files; the count of values written. A peak file not
    // built yet starts building (told to `build`, not owned) and ends the reading.
    virtual int GetWavePeaks(double start, double end, int points, float* buffer, CBWPeakFileCallback* build) = 0;

    // --- Broadcasts to the views ---
    virtual HRESULT ZoomIn() = 0;
    virtual HRESULT ZoomOut() = 0;
    virtual HRESULT KeyNavigate(int kind) = 0;
    virtual HRESULT SelectAll() = 0;

    // --- Track texts and properties ---
    virtual HRESULT GetTrackInfoText(int track, std::string& out) = 0;
    virtual HRESULT GetTrackEffectText(int track, std::string& out) = 0;
    virtual HRESULT GetEditedTracksText(std::string& out) = 0;
    virtual HRESULT IsTrackEffectOn(int track, bool* on) = 0;
    virtual HRESULT HasNoiseReduction(int track) = 0;
    virtual HRESULT HasNormalize(int track) = 0;
    [[nodiscard]] virtual bool HasFadeIn(int track) = 0;
    [[nodiscard]] virtual bool HasFadeOut(int track) = 0;
    [[nodiscard]] virtual bool IsNotEditingTitle() = 0;
    virtual HRESULT ClearTrackTexts(int track) = 0;
    virtual HRESULT ShowTrackProperties(const int* tracks, int count, int current) = 0;

    // --- Metadata lookup ---
    virtual HRESULT LookupAllTracks() = 0;
    virtual HRESULT LookupSelectedTracks() = 0;
    virtual HRESULT ShowLookupWindow() = 0;
    virtual HRESULT ConnectLookup(int ask, int report) = 0;
    [[nodiscard]] virtual bool IsGNAfterRecording() = 0;
    virtual HRESULT SetUseGracenote(const std::string& value) = 0;
    [[nodiscard]] virtual HRESULT IsUseQel() = 0;
    virtual HRESULT CheckLookupConnected() = 0;
    [[nodiscard]] virtual bool IsStereoTrack(int track) = 0;
    // 0 when metadata lookup is wanted, E_FAIL otherwise.
    [[nodiscard]] virtual HRESULT IsUseGracenote() = 0;
    // Whether the output track is long enough to be looked up (counts short tracks).
    [[nodiscard]] virtual bool IsTrackLongEnough(int track) = 0;
    // 0 when the user asked to cancel the lookup (its events are then ignored).
    [[nodiscard]] virtual HRESULT CancelLookupIfRequested(int close) = 0;
    // A lookup waits for the user.
    virtual HRESULT ShowLookupWindowLater() = 0;
    // The service refused the connection (event parameter 207).
    virtual HRESULT RefreshLookupWindow() = 0;
    // A track had several candidates: the controller offers the choice later.
    virtual HRESULT AddTitleCandidates(int track, int count, const Texts& titles, const Texts& artists,
                                       const Texts& genres, const Texts& albums) = 0;
    // Every lookup of a run has ended: the user chooses among the candidates.
    virtual HRESULT ChooseTitles() = 0;

    // --- Real-time effect chains (target -1 the current element, 0 and 1 the bus' masters) ---
    virtual HRESULT EditTrackEffects(const int* tracks, int count) = 0;
    virtual HRESULT ShowMasterChainer(int target) = 0;
    virtual HRESULT HideMasterChainer(int target) = 0;
    virtual HRESULT SetChainBypass(int bypass, int target) = 0;
    virtual HRESULT LoadDefaultBusChains() = 0;
    // The units of a chain target: their names and bypass flags.
    virtual HRESULT GetChainUnits(int target, Texts& names, std::vector<uint32_t>& bypassed) = 0;
    // 1 while the master chainer of the target is shown, else 0.
    [[nodiscard]] virtual int IsMasterChainerVisible(int target) = 0;
    // Nested: every disable needs its enable; t < 0 the modal chainer, t >= 0 both masters.
    virtual HRESULT EnableChainerWindows(int target, bool disable) = 0;
    // The effect catalogue from the special list and the plug-in lists.
    virtual HRESULT BuildEffectCatalogue() = 0;
    // The choice dialog for slot `unit`, opened over `anchor` (a window, may be null).
    virtual HRESULT ChooseUnitEffect(void* anchor, int unit, int target) = 0;
    virtual HRESULT RemoveUnit(int ignored, int unit, int target) = 0;
    virtual HRESULT MoveUnit(int unit, int position, int* finalPosition, int target) = 0;
    virtual HRESULT ShowUnitWindow(void* anchor, int unit, int target) = 0;
    virtual HRESULT CloseUnitWindow(int unit, int target) = 0;
    virtual HRESULT GetUnitPresetNames(int unit, Texts& names, int target) = 0;
    virtual HRESULT ApplyUnitPreset(int unit, int preset, bool* userPreset, int target) = 0;
    virtual HRESULT SaveUnitPreset(int unit, std::string* name, platform::MessageId message, int target) = 0;
    virtual HRESULT DeleteUnitPreset(int unit, int preset, bool* deleted, int target) = 0;
    virtual HRESULT LoadChainPresetNames(Texts& names, int ignored) = 0;
    virtual HRESULT ApplyChainPreset(int preset, bool* userPreset, int target) = 0;
    virtual HRESULT SaveChainPreset(std::string* name, int target) = 0;
    virtual HRESULT DeleteChainPreset(int preset, bool* deleted, int target) = 0;
    // Reads the `userIndex`-th user preset into the element's chain (null: the current
    // element) after the unit windows of `target` closed.
    virtual HRESULT LoadChainPresetInto(int userIndex, CMtSoundElement* element, int target) = 0;
    // The song's (and the project's) channel count, as an undoable command.
    virtual HRESULT SetChannelMode(int channels) = 0;
    // Routing: one pin of a unit (128: the chain's own pins) on or off.
    virtual HRESULT SetUnitInputEnabled(int unit, int pin, bool on, int target) = 0;
    virtual HRESULT SetUnitOutputEnabled(int unit, int pin, bool on, int target) = 0;
    virtual HRESULT GetChainPins(int pin, int* inputState, int* outputState, std::string* inputName,
                                 std::string* outputName, int target) = 0;
    virtual HRESULT SwapUnitChannels(int unit, int pinA, int pinB, bool input, int target) = 0;
    virtual HRESULT AutoConnectChain(int target) = 0;
    [[nodiscard]] virtual int GetSpareCount() = 0;
    // Two places of the operation table kept free; they do nothing.
    virtual HRESULT ReservedOperation1() = 0;
    virtual HRESULT ReservedOperation2() = 0;
};

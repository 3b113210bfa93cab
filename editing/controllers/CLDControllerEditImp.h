#pragma once
// The edit controller: a hidden message target, the edit controller interface, the
// outer callback of automatic track detection and the metadata lookup's callback. It
// works on the current project's model, records every change as an edit command with
// the command controller, drives preview playback through the play/record manager and
// runs the step's dialogs.
//
// Threads: everything on the UI thread except OnLookupEvent, which the lookup object
// calls on its own thread. That callback keeps its results in the found lists under a
// lock and its progress values in the progress runner's atomics; it touches no widget.
// The found texts are applied by a blocking send to the controller's own target, the
// title choice by a post.

#include "editing/CLDControllerEdit.h"
#include "editing/controllers/EditNeighbours.h"
#include "metadata/CBwMetaDataLookup.h"
#include "model/nodes/CMtSoundElementCallback.h"

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CBWCommand;
class CBWCommandController;
class CDlgEffectRealtimeChainerZu;
class CEffectChain;
class CEffectListManager;
class CEffectUnit;
class CPluginEffectUnit;
struct TLDEffectEntry;
class CLDChainOperations;
class CLDControllerChainTargets;
class IChainDialogs;
class CBwPlayList;
class CLDProject;
class CMtSoundElement;
class CDlgGetMusicInfo;
class CDlgSelectTrackTitle;

namespace platform {
class MessageTarget;
struct Message;
}

class CLDControllerEditImp final : public CLDControllerEdit,
                                   public CMtSoundElementCallback,
                                   public CBwGracenoteCallBack {
public:
    static constexpr int kDefaultFadePlaySeconds = 12;
    static constexpr int kDefaultLoopSeconds = 5;
    static constexpr int kDefaultMaxTracks = 99;
    // Told when a detection ran to its end and found no boundary.
    static constexpr int kMessageNoBoundaryFound = 6018;

    CLDControllerEditImp();
    ~CLDControllerEditImp() override;

    // --- Set-up (not owned) ---
    HRESULT SetProject(CLDProject* project);
    HRESULT SetPlayRecordManager(IEditPlayRecordManager* manager);
    HRESULT SetCommandController(CBWCommandController* commands);
    HRESULT SetMetadataLookup(CBwMetaDataLookup* lookup);
    HRESULT SetStage(IEditStage* stage);
    void SetInputController(IEditInputController* input) noexcept { m_input = input; }
    void SetRecordController(IEditRecordController* record) noexcept { m_record = record; }
    // The dialogs (not owned); null: the Qt dialogs.
    void SetDialogs(IEditDialogs* dialogs) noexcept { m_dialogs = dialogs; }
    // Whether "UseQel" holds; the stage read it at start-up.
    void SetLookupEnabled(bool enabled) noexcept { m_useQel = enabled; }
    [[nodiscard]] platform::TargetHandle GetWindow() const noexcept;
    [[nodiscard]] int GetFadePlaySeconds() const noexcept { return m_fadePlaySeconds; }
    [[nodiscard]] CDlgSelectTrackTitle& GetTitleDialog();
    [[nodiscard]] int GetLookupMode() const noexcept { return m_lookupMode; }
    [[nodiscard]] int GetShortTrackCount() const noexcept { return m_shortTracks; }
    // The elements and output tracks the element chain dialog edits.
    void SetEditedElements(std::vector<uint32_t> elements, std::vector<uint32_t> tracks);

    // --- CLDControllerEdit ---
    HRESULT AddView(CLDViewEdit* view) override;
    HRESULT RemoveView(CLDViewEdit* view) override;
    HRESULT LoadSettings() override;
    [[nodiscard]] bool IsSettingsLoaded() const override { return m_settingsLoaded; }
    HRESULT ClearPreviewPlayList() override;
    HRESULT HideAllChainers() override;
    HRESULT Undo() override;
    HRESULT Redo() override;
    HRESULT SetModified(uint8_t modified) override;

    HRESULT RearrangeOutputTracks(const int* tracks, int count, int target) override;
    HRESULT DeleteElements(const int* editTracks, int count) override;
    HRESULT SetTrackTitle(int track, const std::string& title) override;
    HRESULT SetDefaultSectionTitle(int section) override;
    double GetSongLength() override;
    HRESULT EditTrackTitle() override;
    int GetTrackMoveTarget(int from, int to) override;

    int FindBoundaryTrack(double position) override;
    HRESULT AddTrackBoundary(int editTrack, double position) override;
    HRESULT ClearTrackBoundaries(const int* editTracks, int count) override;
    HRESULT DeleteTrackBoundary(int editTrack, double position) override;
    HRESULT MoveTrackBoundary(int editTrack, double from, double to) override;
    HRESULT DetectTrackBoundaries(const int* editTracks, int count) override;
    HRESULT DivideAtTrackBoundaries(const int* editTracks, int count) override;
    HRESULT CountTrackBoundaries(const int* editTracks, int count, int* total) override;
    HRESULT GetMaxTrackCount(int* count) override;
    HRESULT ShowDivideSettingDialog(double position) override;
    HRESULT GetTrackBoundaryList(std::vector<double>& positions, int* current) override;
    HRESULT SetDividePositions(const std::vector<double>& positions) override;
    HRESULT GetElementRangeAt(double position, double* start, double* end) override;
    HRESULT GetElementRanges(std::vector<double>& starts, std::vector<double>& ends) override;

    HRESULT ShowFadeDialog(const int* editTracks, int count) override;
    int GetFadeInTime() override;
    HRESULT SetFadeInTime(int seconds) override;
    int GetFadeOutTime() override;
    HRESULT SetFadeOutTime(int seconds) override;
    int GetFadeInCurve() override;
    HRESULT SetFadeInCurve(int curve) override;
    int GetFadeOutCurve() override;
    HRESULT SetFadeOutCurve(int curve) override;
    double GetFadeElementStart() override;
    double GetFadeElementEnd() override;
    HRESULT PlayFadeIn(platform::TargetHandle window, platform::MessageId message) override;
    HRESULT PlayFadeOut(platform::TargetHandle window, platform::MessageId message) override;
    HRESULT StopFadePlay() override;
    [[nodiscard]] int GetFadePlayState() const noexcept { return m_fadePlayState; }

    HRESULT PlayLoop(platform::TargetHandle window, platform::MessageId message, double time, int mode) override;
    HRESULT StopLoop() override;
    HRESULT RestartLoop(double time) override;
    int GetLoopMode() const override { return m_loopMode; }
    HRESULT PlayPreviewList(platform::TargetHandle window, platform::MessageId message) override;
    HRESULT StopPlayback() override;
    double GetPreviewSongLength() override;
    HRESULT SeekPreviewPercent(int percent) override;
    bool IsPlaying() override;
    HRESULT SetDownmixPlay(int on) override;

    HRESULT SetMasterLevel(float level) override;
    HRESULT SetChannelLevel(float level, int channel) override;
    HRESULT QueryMasterLevel(int parameter) override;
    HRESULT QueryChannelLevel(int parameter, int channel) override;
    int GetEditChannelCount(int selector) override;
    int GetEditChannelCount2(int selector) override { return GetEditChannelCount(selector); }
    int GetRangeChannelCount(double start, double end) override;
    int GetCursorChannelCount() override;
    HRESULT GetChannelModes(std::vector<uint32_t>& modes) override;
    int GetChannelMode() override;
    int GetSampleRate() override;
    CMtManager* GetManager() override { return m_manager; }

    HRESULT SetWaveDirty(uint8_t dirty) override
    {
        m_waveDirty = dirty;
        return S_OK;
    }
    uint8_t IsWaveDirty() const override { return m_waveDirty; }
    HRESULT SetWaveScale(float scale) override
    {
        m_waveScale = scale;
        return S_OK;
    }
    float GetWaveScale() const override { return m_waveScale; }
    int GetViewStart() const override { return m_viewStart; }
    int GetViewLength() const override { return m_viewLength; }
    int GetViewCursor() const override { return m_viewCursor; }
    HRESULT SetViewStart(int v) override
    {
        m_viewStart = v;
        return S_OK;
    }
    HRESULT SetViewLength(int v) override
    {
        m_viewLength = v;
        return S_OK;
    }
    HRESULT SetViewCursor(int v) override
    {
        m_viewCursor = v;
        return S_OK;
    }
    int GetWavePeaks(double start, double end, int points, float* buffer, CBWPeakFileCallback* build) override;
    // GetWavePeaks with the channel count given: `channels` values per point, a file of
    // another count converted (missing channels 0, surplus ones left out).
    int GetRangePeaks(double start, double end, int points, int channels, float* buffer, CBWPeakFileCallback* build);

    HRESULT ZoomIn() override;
    HRESULT ZoomOut() override;
    HRESULT KeyNavigate(int kind) override;
    HRESULT SelectAll() override;

    HRESULT GetTrackInfoText(int track, std::string& out) override;
    HRESULT GetTrackEffectText(int track, std::string& out) override;
    HRESULT GetEditedTracksText(std::string& out) override;
    HRESULT IsTrackEffectOn(int track, bool* on) override;
    HRESULT HasNoiseReduction(int track) override;
    HRESULT HasNormalize(int track) override;
    bool HasFadeIn(int track) override;
    bool HasFadeOut(int track) override;
    bool IsNotEditingTitle() override;
    HRESULT ClearTrackTexts(int track) override;
    HRESULT ShowTrackProperties(const int* tracks, int count, int current) override;

    HRESULT LookupAllTracks() override;
    HRESULT LookupSelectedTracks() override;
    HRESULT ShowLookupWindow() override;
    HRESULT ConnectLookup(int ask, int report) override;
    bool IsGNAfterRecording() override;
    HRESULT SetUseGracenote(const std::string& value) override;
    HRESULT IsUseQel() override;
    HRESULT CheckLookupConnected() override;
    bool IsStereoTrack(int track) override;
    HRESULT IsUseGracenote() override;
    bool IsTrackLongEnough(int track) override;
    HRESULT CancelLookupIfRequested(int close) override;
    HRESULT ShowLookupWindowLater() override;
    HRESULT RefreshLookupWindow() override;
    HRESULT AddTitleCandidates(int track, int count, const Texts& titles, const Texts& artists, const Texts& genres,
                               const Texts& albums) override;
    HRESULT ChooseTitles() override;

    HRESULT EditTrackEffects(const int* tracks, int count) override;
    HRESULT ShowMasterChainer(int target) override;
    // A power event of the machine reaches the open chainer screens.
    void OnPowerBroadcast(uint32_t event);
    HRESULT HideMasterChainer(int target) override;
    HRESULT SetChainBypass(int bypass, int target) override;
    HRESULT LoadDefaultBusChains() override;
    HRESULT GetChainUnits(int target, Texts& names, std::vector<uint32_t>& bypassed) override;
    // The units of the element's own chain, listed as GetChainUnits lists a target's;
    // E_FAIL without element or chain. The current element stays as it is.
    HRESULT GetElementChainUnits(CMtSoundElement* element, Texts& names, std::vector<uint32_t>& bypassed);
    int IsMasterChainerVisible(int target) override;
    HRESULT EnableChainerWindows(int target, bool disable) override;
    HRESULT BuildEffectCatalogue() override;
    HRESULT ChooseUnitEffect(void* anchor, int unit, int target) override;
    HRESULT RemoveUnit(int ignored, int unit, int target) override;
    HRESULT MoveUnit(int unit, int position, int* finalPosition, int target) override;
    HRESULT ShowUnitWindow(void* anchor, int unit, int target) override;
    HRESULT CloseUnitWindow(int unit, int target) override;
    HRESULT GetUnitPresetNames(int unit, Texts& names, int target) override;
    HRESULT ApplyUnitPreset(int unit, int preset, bool* userPreset, int target) override;
    HRESULT SaveUnitPreset(int unit, std::string* name, platform::MessageId message, int target) override;
    HRESULT DeleteUnitPreset(int unit, int preset, bool* deleted, int target) override;
    HRESULT LoadChainPresetNames(Texts& names, int ignored) override;
    HRESULT ApplyChainPreset(int preset, bool* userPreset, int target) override;
    HRESULT SaveChainPreset(std::string* name, int target) override;
    HRESULT DeleteChainPreset(int preset, bool* deleted, int target) override;
    HRESULT LoadChainPresetInto(int userIndex, CMtSoundElement* element, int target) override;
    HRESULT SetChannelMode(int channels) override;
    HRESULT SetUnitInputEnabled(int unit, int pin, bool on, int target) override;
    HRESULT SetUnitOutputEnabled(int unit, int pin, bool on, int target) override;
    HRESULT GetChainPins(int pin, int* inputState, int* outputState, std::string* inputName, std::string* outputName,
                         int target) override;
    HRESULT SwapUnitChannels(int unit, int pinA, int pinB, bool input, int target) override;
    HRESULT AutoConnectChain(int target) override;
    int GetSpareCount() override { return 0; }
    HRESULT ReservedOperation1() override { return S_OK; }
    HRESULT ReservedOperation2() override { return S_OK; }
    // Opens the plug-in of a catalogue entry (VST or DirectX) in the unit with the
    // project's sample rate; a 2-in 6-out or 6-in 2-out plug-in gets the matching
    // stereo and 5.1 arrangement.
    HRESULT OpenEffectInstance(const TLDEffectEntry* entry, CPluginEffectUnit* unit);
    // The chain of a target (-1 the current element's), null when missing.
    [[nodiscard]] CEffectChain* GetTargetChain(int target);
    [[nodiscard]] CEffectUnit* GetTargetUnit(int unit, int target);
    HRESULT NotifyViewsChainChanged(int target);
    // Deletes the unit preset lists of a target (only the first 8 when `cap`).
    void FreePresetLists(int target, bool cap);
    void FreeAllPresetLists();

    // --- Effect chains (editing/chains) ---
    // The chain operations the chainer screens call, over this controller's targets.
    [[nodiscard]] CLDChainOperations& GetChainOperations();
    // The chain dialogs (not owned); null: the Qt dialogs.
    void SetChainDialogs(IChainDialogs* dialogs) noexcept { m_chainDialogs = dialogs; }
    // The modal chainer of the element chain; tests answer it (1 OK, 2 Cancel).
    using ChainerRunner = std::function<int(CLDChainOperations&)>;
    void SetChainerRunner(ChainerRunner runner) { m_chainerRunner = std::move(runner); }
    [[nodiscard]] CDlgEffectRealtimeChainerZu* GetMasterChainer(int target) const;
    HRESULT SetUnitBypass(int unit, int bypass, int target);
    HRESULT SetCurrentElementBypass(int bypass);
    [[nodiscard]] int GetChainBypass(int target);
    HRESULT IsChainTargetActive(int target, bool* active);
    HRESULT LoadEffectLists();
    [[nodiscard]] CEffectListManager* GetEffectListManager() const noexcept { return m_effectLists.get(); }
    // The element target -1 edits; null when none.
    [[nodiscard]] CMtSoundElement* GetCurrentElement() const;
    [[nodiscard]] const std::vector<uint32_t>& GetEditedElements() const noexcept { return m_editedElements; }
    [[nodiscard]] const std::vector<uint32_t>& GetEditedTracks() const noexcept { return m_editedTracks; }

    // --- CMtSoundElementCallback (the detection command's outer callback) ---
    HRESULT OnStartDetectTrackBoundaries(double duration) override;
    HRESULT OnDetectTrackBoundary(int index, double time, double value) override;
    HRESULT OnEndDetectTrackBoundaries(double time) override;
    HRESULT OnProgressTrackBoundaries(double duration, double position) override;

    // --- CBwGracenoteCallBack (the lookup object's thread) ---
    int32_t OnLookupEvent() override;

    // The found lists, for tests.
    [[nodiscard]] std::vector<int> GetFoundTracks();

private:
    template <class F>
    HRESULT Broadcast(HRESULT none, F&& call);
    [[nodiscard]] bool Ready() const noexcept;
    [[nodiscard]] HRESULT Record(std::unique_ptr<CBWCommand> command, int nameId);
    [[nodiscard]] CBwPlayList* PlayList() const noexcept;
    [[nodiscard]] CMtSoundElement* Element(int editTrack) const;
    [[nodiscard]] CMtSoundElement* FindTrackElement(int track, int* editTrack = nullptr) const;
    [[nodiscard]] CMtSoundElement* ElementAt(double position) const;
    [[nodiscard]] double PlayListRate() const;
    [[nodiscard]] IEditDialogs& Dialogs();
    HRESULT StartRange(platform::TargetHandle window, platform::MessageId message, double start, double end);
    HRESULT StopRange();
    HRESULT GetLoopRange(int mode, double time, double* start, double* end);
    [[nodiscard]] bool InputRefuses();
    intptr_t OnMessage(platform::Message& message);
    void OnPlayStatus(intptr_t status);
    void OnEndDetect();
    void ApplyFoundTexts();
    HRESULT StartLookupRun();
    HRESULT RunLookupProgress();
    void EndProgress();
    void CloseProgressWindow();
    void FillTitleCandidates();
    [[nodiscard]] std::string LengthText(double frames, double rate) const;
    [[nodiscard]] std::string ChannelText(int channels) const;
    [[nodiscard]] std::string FadesText(bool in, bool out) const;
    HRESULT RunSingleDialog(int current);
    HRESULT RunMultipleDialog(const std::vector<int>& tracks);
    [[nodiscard]] bool HasOfflineEffect(CMtSoundElement& element, bool noiseReduction) const;

    std::vector<CLDViewEdit*> m_views;
    CLDProject* m_project = nullptr;
    CMtManager* m_manager = nullptr;
    CBWCommandController* m_commands = nullptr;
    IEditStage* m_stage = nullptr;
    IEditPlayRecordManager* m_player = nullptr;
    IEditInputController* m_input = nullptr;
    IEditRecordController* m_record = nullptr;
    IEditDialogs* m_dialogs = nullptr;
    std::unique_ptr<IEditDialogs> m_qtDialogs;
    std::unique_ptr<CDlgGetMusicInfo> m_lookupWindow;
    std::unique_ptr<CDlgSelectTrackTitle> m_titleDialog;

    // Range play.
    platform::MessageId m_rangeMessage = 0;
    platform::TargetHandle m_rangeWindow;
    bool m_rangePlaying = false;
    double m_rangeStart = 0.0, m_rangeEnd = 0.0;
    int m_loopMode = 0;

    // Detection.
    bool m_detectCancelled = false;
    int m_detectFound = 0; // boundaries the running detection has reported
    std::unique_ptr<CEditProgress> m_detectProgress;

    // Fades.
    CMtSoundElement* m_fadeElement = nullptr;
    int m_fadePlaySeconds = kDefaultFadePlaySeconds;
    int m_fadePlayState = 0;

    // Divide dialog.
    double m_dividePosition = 0.0;
    std::vector<double> m_boundaryPositions;
    std::vector<double> m_newPositions;
    std::vector<int> m_boundaryElements;
    float m_waveScale = 0.8f;
    int m_viewLength = 0, m_viewStart = 0, m_viewCursor = 0;
    uint8_t m_waveDirty = 1;
    std::vector<uint32_t> m_editedElements;
    std::vector<uint32_t> m_editedTracks;

    // Lookup.
    CBwMetaDataLookup* m_lookup = nullptr;
    bool m_useQel = false;
    std::atomic<bool> m_lookupFinished{false};
    std::atomic<int> m_lookupCount{0};
    std::mutex m_foundLock; // the found lists: the lookup's thread appends
    std::vector<int> m_foundTracks;
    Texts m_foundTitles, m_foundArtists, m_foundGenres;
    int m_lookupMode = 0;
    std::atomic<CEditProgress*> m_currentProgress{nullptr};
    std::unique_ptr<CDlgGetSongInfoProgress> m_lookupProgress;
    std::atomic<int> m_resultCount{0};
    int m_shortTracks = 0;
    bool m_titlesChosen = false;
    bool m_settingsLoaded = false;

    std::unique_ptr<CBwPlayList> m_previewList;

    // Effect chains.
    using ChainTargets = CLDControllerChainTargets;
    void DropChains();
    // Ends the unit windows of the three targets and deletes both master chainers.
    void EndChainWindows();
    std::unique_ptr<ChainTargets> m_chainTargets;
    IChainDialogs* m_chainDialogs = nullptr;
    std::unique_ptr<IChainDialogs> m_qtChainDialogs;
    std::unique_ptr<CLDChainOperations> m_chainOps;
    std::array<std::unique_ptr<CDlgEffectRealtimeChainerZu>, 2> m_masterChainers;
    CDlgEffectRealtimeChainerZu* m_modalChainer = nullptr;
    ChainerRunner m_chainerRunner;
    std::unique_ptr<CEffectListManager> m_effectLists;

    std::unique_ptr<platform::MessageTarget> m_window;
};

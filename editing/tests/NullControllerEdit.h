/*
 * Gives test doubles a complete controller that does nothing, so that each double writes only the
 * operations its test follows. No call changes any state: a setter refuses its value and the
 * matching getter goes on giving its fixed answer. Output arguments are never written, so a caller
 * sees what it put there itself. Code that depends on a manager, a length or a sample rate needs a
 * double that overrides those getters.
 */
#pragma once
// An edit controller that answers every operation neutrally (E_NOTIMPL, 0 or
// false); test doubles override what they follow.

#include "editing/CLDControllerEdit.h"

// Left open for derivation. The `override` on each method makes the compiler reject this class
// when a signature in the base changes, instead of leaving a method that nobody calls.
class NullControllerEdit : public CLDControllerEdit {
public:
    // The view pointer is not kept, so a view added here hears nothing from the controller.
    HRESULT AddView(CLDViewEdit*) override { return E_NOTIMPL; }
    HRESULT RemoveView(CLDViewEdit*) override { return E_NOTIMPL; }
    HRESULT LoadSettings() override { return E_NOTIMPL; }
    // Stays false after LoadSettings, which agrees with the failure that LoadSettings returns.
    bool IsSettingsLoaded() const override { return false; }
    HRESULT ClearPreviewPlayList() override { return E_NOTIMPL; }
    HRESULT HideAllChainers() override { return E_NOTIMPL; }
    HRESULT Undo() override { return E_NOTIMPL; }
    HRESULT Redo() override { return E_NOTIMPL; }
    HRESULT SetModified(uint8_t) override { return E_NOTIMPL; }
    HRESULT RearrangeOutputTracks(const int*, int, int) override { return E_NOTIMPL; }
    HRESULT DeleteElements(const int*, int) override { return E_NOTIMPL; }
    HRESULT SetTrackTitle(int, const std::string&) override { return E_NOTIMPL; }
    HRESULT SetDefaultSectionTitle(int) override { return E_NOTIMPL; }
    // A caller that works out a position as a share of the song length must cope with 0 or use a
    // double that overrides this.
    double GetSongLength() override { return 0; }
    HRESULT EditTrackTitle() override { return E_NOTIMPL; }
    // The answer 0 does not depend on the arguments, so a caller cannot tell it from a real target
    // 0.
    int GetTrackMoveTarget(int, int) override { return 0; }
    int FindBoundaryTrack(double) override { return 0; }
    HRESULT AddTrackBoundary(int, double) override { return E_NOTIMPL; }
    HRESULT ClearTrackBoundaries(const int*, int) override { return E_NOTIMPL; }
    HRESULT DeleteTrackBoundary(int, double) override { return E_NOTIMPL; }
    HRESULT MoveTrackBoundary(int, double, double) override { return E_NOTIMPL; }
    HRESULT DetectTrackBoundaries(const int*, int) override { return E_NOTIMPL; }
    HRESULT DivideAtTrackBoundaries(const int*, int) override { return E_NOTIMPL; }
    // The count behind the pointer is not written. A test that reads it after the call has to set
    // it first.
    HRESULT CountTrackBoundaries(const int*, int, int*) override { return E_NOTIMPL; }
    HRESULT GetMaxTrackCount(int*) override { return E_NOTIMPL; }
    HRESULT ShowDivideSettingDialog(double) override { return E_NOTIMPL; }
    // The list is not cleared, so old contents remain; the failure code is the only sign that
    // nothing was delivered.
    HRESULT GetTrackBoundaryList(std::vector<double>&, int*) override { return E_NOTIMPL; }
    HRESULT SetDividePositions(const std::vector<double>&) override { return E_NOTIMPL; }
    HRESULT GetElementRangeAt(double, double*, double*) override { return E_NOTIMPL; }
    HRESULT GetElementRanges(std::vector<double>&, std::vector<double>&) override { return E_NOTIMPL; }
    HRESULT ShowFadeDialog(const int*, int) override { return E_NOTIMPL; }
    int GetFadeInTime() override { return 0; }
    // The value is dropped: after SetFadeInTime(500), GetFadeInTime still answers 0.
    HRESULT SetFadeInTime(int) override { return E_NOTIMPL; }
    int GetFadeOutTime() override { return 0; }
    HRESULT SetFadeOutTime(int) override { return E_NOTIMPL; }
    int GetFadeInCurve() override { return 0; }
    HRESULT SetFadeInCurve(int) override { return E_NOTIMPL; }
    int GetFadeOutCurve() override { return 0; }
    HRESULT SetFadeOutCurve(int) override { return E_NOTIMPL; }
    double GetFadeElementStart() override { return 0; }
    double GetFadeElementEnd() override { return 0; }
    // The target and the message are ignored, so no message ever reaches the window that asked. A
    // test must not wait for one.
    HRESULT PlayFadeIn(platform::TargetHandle, platform::MessageId) override { return E_NOTIMPL; }
    HRESULT PlayFadeOut(platform::TargetHandle, platform::MessageId) override { return E_NOTIMPL; }
    HRESULT StopFadePlay() override { return E_NOTIMPL; }
    HRESULT PlayLoop(platform::TargetHandle, platform::MessageId, double, int) override { return E_NOTIMPL; }
    HRESULT StopLoop() override { return E_NOTIMPL; }
    HRESULT RestartLoop(double) override { return E_NOTIMPL; }
    int GetLoopMode() const override { return 0; }
    HRESULT PlayPreviewList(platform::TargetHandle, platform::MessageId) override { return E_NOTIMPL; }
    HRESULT StopPlayback() override { return E_NOTIMPL; }
    double GetPreviewSongLength() override { return 0; }
    HRESULT SeekPreviewPercent(int) override { return E_NOTIMPL; }
    // Stays false after PlayPreviewList too, in line with the refusal that call returns.
    bool IsPlaying() override { return false; }
    HRESULT SetDownmixPlay(int) override { return E_NOTIMPL; }
    HRESULT SetMasterLevel(float) override { return E_NOTIMPL; }
    HRESULT SetChannelLevel(float, int) override { return E_NOTIMPL; }
    HRESULT QueryMasterLevel(int) override { return E_NOTIMPL; }
    HRESULT QueryChannelLevel(int, int) override { return E_NOTIMPL; }
    // Zero channels is neither mono nor stereo; IsStereoTrack agrees by answering false for every
    // track.
    int GetEditChannelCount(int) override { return 0; }
    int GetEditChannelCount2(int) override { return 0; }
    int GetRangeChannelCount(double, double) override { return 0; }
    int GetCursorChannelCount() override { return 0; }
    HRESULT GetChannelModes(std::vector<uint32_t>&) override { return E_NOTIMPL; }
    int GetChannelMode() override { return 0; }
    // Code that turns frames into seconds would divide by this 0, so a test of such code has to
    // override it.
    int GetSampleRate() override { return 0; }
    // There is no model behind this controller. Code that goes on to use the manager needs either
    // a null check or a double that returns a real one.
    CMtManager* GetManager() override { return nullptr; }
    HRESULT SetWaveDirty(uint8_t) override { return E_NOTIMPL; }
    uint8_t IsWaveDirty() const override { return 0; }
    HRESULT SetWaveScale(float) override { return E_NOTIMPL; }
    // Because SetWaveScale stores nothing, the scale remains 0, and code that divides by it needs
    // an override.
    float GetWaveScale() const override { return 0; }
    int GetViewStart() const override { return 0; }
    int GetViewLength() const override { return 0; }
    int GetViewCursor() const override { return 0; }
    HRESULT SetViewStart(int) override { return E_NOTIMPL; }
    HRESULT SetViewLength(int) override { return E_NOTIMPL; }
    HRESULT SetViewCursor(int) override { return E_NOTIMPL; }
    // Reports no peaks, leaves the buffer as it was and does not call the callback, so the buffer
    // must not be read as peak data afterwards.
    int GetWavePeaks(double, double, int, float*, CBWPeakFileCallback*) override { return 0; }
    HRESULT ZoomIn() override { return E_NOTIMPL; }
    HRESULT ZoomOut() override { return E_NOTIMPL; }
    HRESULT KeyNavigate(int) override { return E_NOTIMPL; }
    HRESULT SelectAll() override { return E_NOTIMPL; }
    HRESULT GetTrackInfoText(int, std::string&) override { return E_NOTIMPL; }
    HRESULT GetTrackEffectText(int, std::string&) override { return E_NOTIMPL; }
    HRESULT GetEditedTracksText(std::string&) override { return E_NOTIMPL; }
    HRESULT IsTrackEffectOn(int, bool*) override { return E_NOTIMPL; }
    // This question is answered with an HRESULT. E_NOTIMPL is a failure but not zero, so a caller
    // has to compare it with S_OK or test it for success; used as a plain condition it would count
    // as yes.
    HRESULT HasNoiseReduction(int) override { return E_NOTIMPL; }
    HRESULT HasNormalize(int) override { return E_NOTIMPL; }
    bool HasFadeIn(int) override { return false; }
    bool HasFadeOut(int) override { return false; }
    // The question is put in the negative, so false here does not mean that no title is being
    // edited. A double for code that waits until editing is over has to return true.
    bool IsNotEditingTitle() override { return false; }
    HRESULT ClearTrackTexts(int) override { return E_NOTIMPL; }
    HRESULT ShowTrackProperties(const int*, int, int) override { return E_NOTIMPL; }
    HRESULT LookupAllTracks() override { return E_NOTIMPL; }
    HRESULT LookupSelectedTracks() override { return E_NOTIMPL; }
    HRESULT ShowLookupWindow() override { return E_NOTIMPL; }
    HRESULT ConnectLookup(int, int) override { return E_NOTIMPL; }
    bool IsGNAfterRecording() override { return false; }
    HRESULT SetUseGracenote(const std::string&) override { return E_NOTIMPL; }
    HRESULT IsUseQel() override { return E_NOTIMPL; }
    HRESULT CheckLookupConnected() override { return E_NOTIMPL; }
    bool IsStereoTrack(int) override { return false; }
    // Neither a yes nor a no but a failure code, unlike the bool questions around it. Callers that
    // check for S_OK take the path without lookup.
    HRESULT IsUseGracenote() override { return E_NOTIMPL; }
    // With false for every track, code that filters by length finds no track to work on.
    bool IsTrackLongEnough(int) override { return false; }
    HRESULT CancelLookupIfRequested(int) override { return E_NOTIMPL; }
    HRESULT ShowLookupWindowLater() override { return E_NOTIMPL; }
    HRESULT RefreshLookupWindow() override { return E_NOTIMPL; }
    HRESULT AddTitleCandidates(int, int, const Texts&, const Texts&, const Texts&, const Texts&) override { return E_NOTIMPL; }
    HRESULT ChooseTitles() override { return E_NOTIMPL; }
    HRESULT EditTrackEffects(const int*, int) override { return E_NOTIMPL; }
    HRESULT ShowMasterChainer(int) override { return E_NOTIMPL; }
    HRESULT HideMasterChainer(int) override { return E_NOTIMPL; }
    HRESULT SetChainBypass(int, int) override { return E_NOTIMPL; }
    HRESULT LoadDefaultBusChains() override { return E_NOTIMPL; }
    // Both lists keep what the caller passed in, so they match in length only if they did before
    // the call.
    HRESULT GetChainUnits(int, Texts&, std::vector<uint32_t>&) override { return E_NOTIMPL; }
    int IsMasterChainerVisible(int) override { return 0; }
    HRESULT EnableChainerWindows(int, bool) override { return E_NOTIMPL; }
    HRESULT BuildEffectCatalogue() override { return E_NOTIMPL; }
    HRESULT ChooseUnitEffect(void*, int, int) override { return E_NOTIMPL; }
    HRESULT RemoveUnit(int, int, int) override { return E_NOTIMPL; }
    // The position behind the pointer stays as passed, so a caller that selects the moved unit by
    // it keeps the old index.
    HRESULT MoveUnit(int, int, int*, int) override { return E_NOTIMPL; }
    HRESULT ShowUnitWindow(void*, int, int) override { return E_NOTIMPL; }
    HRESULT CloseUnitWindow(int, int) override { return E_NOTIMPL; }
    HRESULT GetUnitPresetNames(int, Texts&, int) override { return E_NOTIMPL; }
    HRESULT ApplyUnitPreset(int, int, bool*, int) override { return E_NOTIMPL; }
    // Neither the name nor the message is used: the caller's string is unchanged and no notice of
    // a saved preset follows.
    HRESULT SaveUnitPreset(int, std::string*, platform::MessageId, int) override { return E_NOTIMPL; }
    HRESULT DeleteUnitPreset(int, int, bool*, int) override { return E_NOTIMPL; }
    HRESULT LoadChainPresetNames(Texts&, int) override { return E_NOTIMPL; }
    HRESULT ApplyChainPreset(int, bool*, int) override { return E_NOTIMPL; }
    HRESULT SaveChainPreset(std::string*, int) override { return E_NOTIMPL; }
    HRESULT DeleteChainPreset(int, bool*, int) override { return E_NOTIMPL; }
    // The element passed in is not touched, so its effects stay as the test set them up.
    HRESULT LoadChainPresetInto(int, CMtSoundElement*, int) override { return E_NOTIMPL; }
    HRESULT SetChannelMode(int) override { return E_NOTIMPL; }
    HRESULT SetUnitInputEnabled(int, int, bool, int) override { return E_NOTIMPL; }
    HRESULT SetUnitOutputEnabled(int, int, bool, int) override { return E_NOTIMPL; }
    HRESULT GetChainPins(int, int*, int*, std::string*, std::string*, int) override { return E_NOTIMPL; }
    HRESULT SwapUnitChannels(int, int, int, bool, int) override { return E_NOTIMPL; }
    HRESULT AutoConnectChain(int) override { return E_NOTIMPL; }
    int GetSpareCount() override { return 0; }
    HRESULT ReservedOperation1() override { return E_NOTIMPL; }
    HRESULT ReservedOperation2() override { return E_NOTIMPL; }
};

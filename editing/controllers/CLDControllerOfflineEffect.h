#pragma once
// The offline-effect controller of the editing step: runs normalize and noise
// reduction over selected elements as one undoable command each, with a level or
// effect dialog first, a free-space check and a modal progress dialog; previews
// noise reduction through the play/record manager; manages the noise-reduction
// presets; and applies a stored preset to a new take.
//
// UI thread, except the job callbacks (see CLDControllerOfflineEffectImp).

#include "platform/Result.h"
#include "platform/messages/Message.h"

#include <string>
#include <vector>

class CLDControllerOfflineEffect {
public:
    virtual ~CLDControllerOfflineEffect() = default;
    virtual HRESULT Undo() = 0;
    virtual HRESULT Redo() = 0;
    // Edit-track indices.
    virtual HRESULT ShowNormalizeDialog(const int* tracks, int count) = 0;
    virtual HRESULT ShowNoiseReductionDialog(const int* tracks, int count) = 0;
    virtual HRESULT PrepareNoiseReduction(int unused1, int unused2) = 0;
    virtual HRESULT StartPreview() = 0;
    virtual HRESULT NotifyOfflineView(int first, int second) = 0;
    virtual HRESULT StopPreview() = 0;
    [[nodiscard]] virtual double GetPreviewLength() = 0;
    virtual HRESULT SetBypass(int bypass) = 0;
    virtual HRESULT SeekPreview(int percent) = 0;
    virtual HRESULT SetEffectValue(int value) = 0;
    virtual HRESULT GetEffectValue(int* value) = 0;
    virtual HRESULT ReduceNoiseOfLastTake() = 0;
    // The editor of the noise-reduction effect inside `window` (a native window id).
    virtual HRESULT OpenEffectEditor(uintptr_t window) = 0;
    virtual HRESULT GetPresetNames(std::vector<std::string>& names) = 0;
    virtual HRESULT SavePreset(std::string& name, platform::MessageId message) = 0;
    virtual HRESULT DeletePreset(int index) = 0;
    virtual HRESULT LoadPreset(int index, bool* user) = 0;
    virtual HRESULT LoadPresetByName(const std::string& name) = 0;
};

#pragma once
// What the offline-effect controller asks of its neighbours that land elsewhere: the
// preset list of the noise-reduction effect, the offline-effect screen, and the
// dialogs it runs (the program shows Qt dialogs; tests answer for them).

#include "platform/Result.h"

#include <cstdint>
#include <string>
#include <vector>

class COfflineJob;
class CLDControllerOfflineEffect;

// The presets of one effect: built-in ones (read only) and the user's.
class IOfflinePresetList {
public:
    virtual ~IOfflinePresetList() = default;
    struct Entry {
        std::string name;     // the display name
        std::string fileName; // the name of its file entry
        bool user = false;
    };
    // Binds the list to the job's effect; failures are ignored by the caller.
    virtual HRESULT Bind(COfflineJob& job) = 0;
    virtual std::vector<Entry> GetEntries() = 0;
    // Saves the job's current state under the name as a user preset.
    virtual HRESULT Save(const std::string& name) = 0;
    // Deletes a user preset (a built-in one: E_FAIL).
    virtual HRESULT Delete(int index) = 0;
    // Applies a preset to the job.
    virtual HRESULT Apply(int index) = 0;
};

// The dialogs of the offline-effect controller.
class IOfflineEffectDialogs {
public:
    virtual ~IOfflineEffectDialogs() = default;
    // The noise-reduction dialog, run modally: 1 OK, 2 cancel.
    virtual int RunNoiseReduction(CLDControllerOfflineEffect& controller) = 0;
    // Closes the effect editor opened into the dialog (after the run).
    virtual void CloseEffectEditor() {}
    // Asks for a preset name; false when cancelled. `notifyMessage` (0: none) goes to
    // the parent when the dialog opens.
    virtual bool AskPresetName(std::string& name, uint32_t notifyMessage) = 0;
    // The offline-effect screen's view inside the open dialog (false: none open).
    virtual bool NotifyOfflineView(int /*first*/, int /*second*/) { return false; }
    // The power watcher's sleep event for the offline-effect screen.
    virtual void NotifySleep() {}
};

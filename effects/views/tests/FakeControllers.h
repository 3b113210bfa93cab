/*
 * Two recording substitutes for controller interfaces, used by view tests. Calls that would change
 * something are mostly written to a public log as one line of text, while questions are answered
 * from public fields that a test sets beforehand. In the chain controller, slot names, bypass
 * states and pins come from a real CEffectChain, so a test calls Fill before it asks about units.
 * Most setters only log and leave the fields and the chain as they were; SetUnitBypass does reach
 * the unit. The onSave hook lets a test run its own code in the middle of a save.
 */
#pragma once
// Call-logging stand-ins for the editing step's controllers. The chain controller
// answers the slot and pin questions from a real chain of units.

#include "effects/chain/CEffectChain.h"
#include "effects/tests/FakeEffectUnit.h"
#include "effects/views/EffectViewInterfaces.h"

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace effectviews::testing {

// Builds one log line: the name, then each argument after a space. The stream's default formatting
// decides the text that tests compare with, so a bool becomes 0 or 1 and a double drops trailing
// zeros: Call("SetUnitBypass", 2, true, 0) gives "SetUnitBypass 2 1 0", and 1.0 is written as "1".
template <class... A>
std::string Call(const char* name, A... args)
{
    std::ostringstream out;
    out << name;
    ((out << ' ' << args), ...);
    return out.str();
}

// Every member is public, so a test arranges answers by assigning fields and checks behaviour by
// reading the log. Results are fixed unless a field or the chain feeds them.
class FakeChainController final : public IChainEditController {
public:
    FakeChainController() : chain("Vendor", "Host", 2400) {}
    // Entries stand in call order. Plain getters leave no entry, and neither does RemoveView.
    std::vector<std::string> log;
    CEffectChain chain;
    Texts presets{"Factory", "Mine"};
    // Returned by the matching getters. SetStereoBalance and SetSendLevel log their value without
    // storing it here, so a test that wants a new answer assigns the field itself.
    double balance = 0.5, sendLevel = 1.0, previewLength = 0.0;
    // PlayPreview and StopPreview switch playing; master and bypass keep what the test assigned,
    // even after SetChainBypass.
    bool playing = false, master = true, bypass = false;
    int movedTo = -1;
    // Borrowed pointers: the fake never deletes a view. Adding the same view twice stores it
    // twice, and one RemoveView drops both entries.
    std::vector<IChainerView*> views;

    // Fills the chain with n units "FX1".."FXn" (2 inputs and outputs each).
    void Fill(int n)
    {
        (void)chain.DeleteAllUnits();
        // Names count from 1 but slots from 0, so after Fill(3) slot 0 is "FX1" and slot 2 is
        // "FX3". The old units are deleted first, which keeps this true on a second call.
        for (int i = 0; i < n; ++i) {
            auto unit = std::make_unique<FakeEffectUnit>(2, "FX" + std::to_string(i + 1));
            (void)unit->InitPins(2, 2);
            (void)chain.AddUnit(std::move(unit), nullptr);
        }
    }
    CEffectUnit* Unit(int i) const
    {
        // Starts as null because the result of GetUnit is dropped. If the chain sets no pointer,
        // the caller receives null, which SetUnitBypass and GetUnitPins turn into E_FAIL.
        CEffectUnit* unit = nullptr;
        (void)chain.GetUnit(i, &unit);
        return unit;
    }

    HRESULT AddView(IChainerView* view) override { views.push_back(view); log.push_back("AddView"); return S_OK; }
    HRESULT RemoveView(IChainerView* view) override { std::erase(views, view); return S_OK; }
    HRESULT GetUnitNames(Texts& names, std::vector<int>& bypassed, Texts& logos, int) override
    {
        // The caller may pass lists that are still filled from an earlier call. Clearing all three
        // keeps them parallel, with entry i of each describing slot i.
        names.clear(); bypassed.clear(); logos.clear();
        for (int i = 0; i < chain.GetUnitCount(); ++i) {
            std::string name;
            (void)Unit(i)->GetName(&name);
            names.push_back(name);
            bypassed.push_back(Unit(i)->GetBypass());
            // An empty logo still takes its place, so that the logo list is as long as the name
            // list.
            logos.emplace_back();
        }
        return S_OK;
    }
    HRESULT ShowProperties(void*, int slot, int chain_) override { log.push_back(Call("ShowProperties", slot, chain_)); return S_OK; }
    HRESULT CloseProperties(int slot, int chain_) override { log.push_back(Call("CloseProperties", slot, chain_)); return S_OK; }
    HRESULT SelectEffect(void*, int slot, int chain_) override { log.push_back(Call("SelectEffect", slot, chain_)); return S_OK; }
    HRESULT RemoveEffect(void*, int slot, int chain_) override { log.push_back(Call("RemoveEffect", slot, chain_)); return S_OK; }
    HRESULT GetChainPresetNames(Texts& names, int) override { names = presets; return S_OK; }
    // Only index 1 is reported as a user preset, which is "Mine" in the initial list.
    HRESULT ApplyChainPreset(int index, bool* isUser, int chain_) override
    {
        log.push_back(Call("ApplyChainPreset", index, chain_));
        *isUser = index == 1;
        return S_OK;
    }
    HRESULT SaveChainPreset(std::string* name, int chain_) override
    {
        log.push_back(Call("SaveChainPreset", chain_));
        // The new name is really appended, so the next GetChainPresetNames returns "Factory",
        // "Mine", "Saved". Each further save adds another "Saved".
        presets.push_back("Saved");
        *name = "Saved";
        return S_OK;
    }
    HRESULT DeleteChainPreset(int index, bool* deleted, int chain_) override
    {
        // Deletion is reported as done, yet presets keeps its entries; a test that needs a shorter
        // list must edit the field.
        log.push_back(Call("DeleteChainPreset", index, chain_));
        *deleted = true;
        return S_OK;
    }
    HRESULT SetUnitBypass(int slot, bool b, int chain_) override
    {
        // Logged before the slot is looked up, so a call for a missing unit also leaves an entry.
        // For an existing unit the change is real and shows in the next GetUnitNames.
        log.push_back(Call("SetUnitBypass", slot, b, chain_));
        return Unit(slot) != nullptr ? Unit(slot)->SetBypass(b ? 1 : 0) : E_FAIL;
    }
    HRESULT SetAllBypass(bool b) override { log.push_back(Call("SetAllBypass", b)); return S_OK; }
    HRESULT SetChainBypass(bool b, int chain_) override { log.push_back(Call("SetChainBypass", b, chain_)); return S_OK; }
    HRESULT GetChainBypass(bool* b, int) override { *b = bypass; return S_OK; }
    HRESULT MoveUnit(int from, int to, int* newIndex, int chain_) override
    {
        // The target counts positions before the unit is taken out, so a move to the right lands
        // one lower: from 0 to 3 gives 2, while from 2 to 0 gives 0. Only the answer is computed;
        // the chain keeps its order.
        log.push_back(Call("MoveUnit", from, to, chain_));
        *newIndex = to > from ? to - 1 : to;
        return S_OK;
    }
    HRESULT IsMasterMode(int chain_, bool* isMaster) override
    {
        // A negative chain number fails and leaves *isMaster unwritten.
        if (chain_ < 0)
            return E_FAIL;
        *isMaster = master;
        return S_OK;
    }
    HRESULT GetMasterMixerNames(Texts& names, Texts& files, int) override
    {
        names = {"Mixer A", "Mixer B"};
        files = {"a", "b"};
        return S_OK;
    }
    // The name differs from the listed "Mixer B" in case only, so a caller finds it in that list
    // only by a comparison that ignores case.
    HRESULT GetMasterMixer(std::string* name, bool* hasProperties, int) override
    {
        *name = "mixer b";
        *hasProperties = true;
        return S_OK;
    }
    HRESULT SetMasterMixer(const std::string& name, bool* hasProperties, int chain_) override
    {
        // Afterwards the mixer is said to have no properties, the opposite of GetMasterMixer, so a
        // test can see the view react to the change.
        log.push_back(Call("SetMasterMixer", name, chain_));
        *hasProperties = false;
        return S_OK;
    }
    HRESULT ShowMasterMixerProperties(int chain_) override { log.push_back(Call("ShowMasterMixerProperties", chain_)); return S_OK; }
    HRESULT SetStereoBalance(double v) override { log.push_back(Call("SetStereoBalance", v)); return S_OK; }
    HRESULT GetStereoBalance(double* v) override { *v = balance; return S_OK; }
    HRESULT SetSendLevel(double v, int chain_) override { log.push_back(Call("SetSendLevel", v, chain_)); return S_OK; }
    HRESULT GetSendLevel(double* v, int) override { *v = sendLevel; return S_OK; }
    HRESULT HidePropertyWindows(int chain_) override { log.push_back(Call("HidePropertyWindows", chain_)); return S_OK; }
    // Chain 1 has six channels and every other number has two, which gives tests both layouts
    // without setup.
    int GetOutputChannelCount(int chain_) override { return chain_ == 1 ? 6 : 2; }
    int GetInputChannelCount(int chain_) override { return chain_ == 1 ? 6 : 2; }
    HRESULT PlayPreview(platform::TargetHandle, platform::MessageId) override { log.push_back("PlayPreview"); playing = true; return S_OK; }
    HRESULT StopPreview() override { log.push_back("StopPreview"); playing = false; return S_OK; }
    double GetPreviewLength() override { return previewLength; }
    HRESULT SeekPreview(int percent) override { log.push_back(Call("SeekPreview", percent)); return S_OK; }
    bool IsPreviewPlaying() override { return playing; }
    HRESULT GetChainTitle(std::string* title, int) override { *title = "Track 3"; return S_OK; }
    HRESULT SetModified(bool m) override { log.push_back(Call("SetModified", m)); return S_OK; }
    HRESULT SetInputPinStatus(int unit, int pin, bool on, int chain_) override
    {
        // The pin is not changed in the chain, so GetUnitPins goes on reporting the state set up
        // by Fill.
        log.push_back(Call("SetInputPinStatus", unit, pin, on, chain_));
        return S_OK;
    }
    HRESULT SetOutputPinStatus(int unit, int pin, bool on, int chain_) override
    {
        log.push_back(Call("SetOutputPinStatus", unit, pin, on, chain_));
        return S_OK;
    }
    HRESULT GetUnitPins(int unit, std::array<int, kPins>& in, std::array<int, kPins>& out,
                        std::array<std::string, kPins>& inNames, std::array<std::string, kPins>& outNames, int) override
    {
        CEffectUnit* u = Unit(unit);
        if (u == nullptr)
            return E_FAIL;
        // The loop indexes the unit's pin lists up to kPins - 1, so they must hold that many
        // entries even when the unit was initialised with 2 pins.
        for (int p = 0; p < kPins; ++p) {
            const auto i = static_cast<size_t>(p);
            (void)u->GetPinStatus(true, p, &in[i]);
            (void)u->GetPinStatus(false, p, &out[i]);
            inNames[i] = u->GetInputPins()[i].name;
            outNames[i] = u->GetOutputPins()[i].name;
        }
        return S_OK;
    }
    // States come from the real chain. Both names are the pin number counted from 1, so pin 0 is
    // called "1".
    HRESULT GetChainPin(int pin, int* in, int* out, std::string* inName, std::string* outName, int) override
    {
        (void)chain.GetPinStatus(true, pin, in);
        (void)chain.GetPinStatus(false, pin, out);
        *inName = *outName = std::to_string(pin + 1);
        return S_OK;
    }
    HRESULT SwapPins(int unit, int a, int b, bool isInput, int chain_) override
    {
        log.push_back(Call("SwapPins", unit, a, b, isInput, chain_));
        return S_OK;
    }
    HRESULT ResetConnections(int chain_) override { log.push_back(Call("ResetConnections", chain_)); return S_OK; }
    HRESULT GetEffectPresetNames(int, Texts& names, int) override { names = effectPresets; return S_OK; }
    HRESULT ApplyEffectPreset(int slot, int index, bool* isUser, int chain_) override
    {
        log.push_back(Call("ApplyEffectPreset", slot, index, chain_));
        *isUser = true;
        return S_OK;
    }
    HRESULT SaveEffectPreset(int slot, std::string* name, platform::MessageId, int chain_) override
    {
        log.push_back(Call("SaveEffectPreset", slot, chain_));
        *name = "New";
        // The hook runs last, after the log entry and the name are in place, and its result
        // becomes the result of the save. A hook that returns E_FAIL therefore plays a save that
        // did not succeed.
        return onSave ? onSave() : S_OK;
    }
    HRESULT DeleteEffectPreset(int slot, int index, bool* deleted, int chain_) override
    {
        // Answers that nothing was deleted although the call succeeds, so callers must look at the
        // flag and not only at the result.
        log.push_back(Call("DeleteEffectPreset", slot, index, chain_));
        *deleted = false;
        return S_OK;
    }
    Texts effectPresets{"Warm", "Bright"};
    // Empty by default, in which case saving simply returns S_OK. It runs synchronously inside the
    // caller's save, so it can observe the window's state at that moment.
    std::function<HRESULT()> onSave;
};

// Shares no state with the chain fake. Previewing only logs here: there is no playing flag, and
// the length is whatever the test assigned.
class FakeOfflineController final : public IOfflineEffectController {
public:
    std::vector<std::string> log;
    Texts presets{"Light", "Strong"};
    double length = 0.0;
    HRESULT StartPreview(int mode) override { log.push_back(Call("StartPreview", mode)); return S_OK; }
    HRESULT StopPreview() override { log.push_back("StopPreview"); return S_OK; }
    double GetPreviewLength() override { return length; }
    HRESULT SetPreviewBypass(int bypass) override { log.push_back(Call("SetPreviewBypass", bypass)); return S_OK; }
    HRESULT SetPreviewPosition(int percent) override { log.push_back(Call("SetPreviewPosition", percent)); return S_OK; }
    HRESULT GetPresetNames(Texts& names) override { names = presets; return S_OK; }
    HRESULT SavePreset(std::string* name, platform::MessageId) override
    {
        // The returned name is already the second entry of presets and the list does not grow, so
        // this plays a save over an existing preset.
        log.push_back("SavePreset");
        *name = "Strong";
        return S_OK;
    }
    HRESULT DeletePreset(int index) override { log.push_back(Call("DeletePreset", index)); return S_OK; }
    HRESULT ApplyPreset(int index, bool* isUser) override
    {
        // Index 1, initially "Strong", is the only one reported as a user preset.
        log.push_back(Call("ApplyPreset", index));
        *isUser = index == 1;
        return S_OK;
    }
};

} // namespace effectviews::testing

// The chain operations' channel routing (pins on and off, channel swaps, straight
// connection, the links the connection lines follow) and the bus channels'
// converters. Every change of pins, routing or converters is made under the owner's
// process lock, because the play thread reads them while it processes; reads go
// without it.
#include "editing/chains/CLDChainOperations.h"

#include "effects/chain/CEffectChain.h"
#include "effects/effect-list/CEffectListManager.h"
#include "effects/units/CBusEffectUnits.h"
#include "effects/units/CPluginEffectUnit.h"
#include "effects/units/PathMacros.h"
#include "model/nodes/CMtBus.h"
#include "platform/com/Guid.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

using effectviews::IChainerView;
using effectviews::kChainTerminal;
using effectviews::kPins;
using effectviews::Texts;

namespace {

// These two values go to SetSpeakerArrangementTypes, the first for a plug-in's two-channel side
// and the second for its six-channel side.
constexpr int kStereoArrangement = 1;
constexpr int kSurroundArrangement = 15;

// Folds a converter name to the key form of m_converterStates. Records are stored and looked up
// through it, so two spellings that differ only in case share one record. The unsigned char
// parameter is needed because toupper is undefined for negative char values.
std::string Upper(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// Loads only the one module the program's own converter list names.
class CConverterModuleGate final : public IPluginModuleGate {
public:
    explicit CConverterModuleGate(std::string path) : m_path(std::move(path)) {}
    // An exact string comparison, so the path given to the constructor must already be expanded
    // and spelled just as the plug-in will present it.
    bool IsModuleAllowed(const std::string& expandedPath) const override { return expandedPath == m_path; }

private:
    std::string m_path;
};

} // namespace

// --- Routing -----------------------------------------------------------------------------

bool CLDChainOperations::RoutingTargetReady(int target)
{
    // Target -1 needs edited tracks as well as a current element; a master target needs the bus
    // and a number of 0 or 1.
    if (target < 0)
        return m_targets.HasEditedTracks() && m_targets.CurrentElement() != nullptr;
    return m_targets.Bus() != nullptr && target <= 1;
}

HRESULT CLDChainOperations::RefreshChainRouting(int target, int channel)
{
    CEffectChain* chain = Chain(target);
    if (chain == nullptr)
        return E_FAIL;
    HRESULT hr = S_OK;
    // The lambda writes hr by reference, so the result read below is that of the reset done under
    // the lock.
    Locked(target, [&] { hr = channel < 0 ? chain->ResetPins() : chain->ResetPinsOfChannel(channel); });
    // Sent after Locked has returned, and also when the reset failed, so the screens follow
    // whatever routing the chain now has.
    Notify([](IChainerView& v) { (void)v.OnConnectLinesChanged(-1); });
    return hr;
}

// Shared body of the input and output pin setters. It checks the target, changes the pin and its
// channel's routing under one lock, then tells the screens. Connection lines are refreshed on
// failure too; the modified mark and the pin notice need full success.
HRESULT CLDChainOperations::SetPin(int unit, int channel, bool on, bool isInput, int target)
{
    if (channel < 0 || channel >= kPins)
        return E_INVALIDARG;
    // The result tells the cases apart: target 2, or target -1 without edited tracks, gives
    // E_FAIL, while target 0 or 1 without a bus gives S_FALSE below.
    if (target < 0 ? !RoutingTargetReady(target) : target > 1)
        return E_FAIL;
    if (target >= 0 && m_targets.Bus() == nullptr)
        return S_FALSE;
    CEffectChain* chain = Chain(target);
    if (chain == nullptr)
        return target < 0 ? S_FALSE : E_FAIL;
    HRESULT hr = S_OK;
    Locked(target, [&] {
        // The status goes first because the channel's routing is then reset with the new pin
        // state. Both steps share one lock, so the play thread can't process between them.
        hr = chain->SetPinStatusOf(unit, isInput, channel, on ? 1 : 0);
        if (SUCCEEDED(hr))
            hr = chain->ResetPinsOfChannel(channel);
    });
    // Comes before the failure check on purpose: if the status was set but the routing reset
    // failed, the chain has still changed and the lines must be read again.
    Notify([](IChainerView& v) { (void)v.OnConnectLinesChanged(-1); });
    if (FAILED(hr))
        return hr;
    m_targets.SetModified();
    Notify([=](IChainerView& v) {
        (void)(isInput ? v.OnUnitInputChanged(unit, channel, on, target) : v.OnUnitOutputChanged(unit, channel, on, target));
    });
    return S_OK;
}

HRESULT CLDChainOperations::SetInputPinStatus(int unit, int pin, bool on, int chain)
{
    return SetPin(unit, pin, on, true, chain);
}

HRESULT CLDChainOperations::SetOutputPinStatus(int unit, int pin, bool on, int chain)
{
    return SetPin(unit, pin, on, false, chain);
}

HRESULT CLDChainOperations::SwapPins(int unit, int a, int b, bool isInput, int target)
{
    if (target >= 0 && (target > 1 || m_targets.Bus() == nullptr))
        return E_FAIL;
    CEffectChain* chain = Chain(target);
    if (chain == nullptr)
        return S_FALSE;
    // Both channels must have a pin before anything changes: a half-done swap would
    // leave one channel on two pins.
    int status = 0;
    // The range test stands first so that GetPinStatusOf is asked only about channels from 0 to
    // kPins - 1. The status value itself is ignored; only whether the unit has such a pin counts.
    if (a < 0 || b < 0 || a >= kPins || b >= kPins || FAILED(chain->GetPinStatusOf(unit, isInput, a, &status)) ||
        FAILED(chain->GetPinStatusOf(unit, isInput, b, &status)))
        return E_FAIL;
    HRESULT hr = S_OK;
    // Both channels are reset after the swap, since each now runs through the other's pin. The
    // first failing step skips the rest and its code is returned.
    Locked(target, [&] {
        hr = chain->SwapPinOrdersOf(unit, isInput, a, b);
        if (SUCCEEDED(hr))
            hr = chain->ResetPinsOfChannel(a);
        if (SUCCEEDED(hr))
            hr = chain->ResetPinsOfChannel(b);
    });
    if (SUCCEEDED(hr))
        m_targets.SetModified();
    Notify([](IChainerView& v) { (void)v.OnConnectLinesChanged(-1); });
    return hr;
}

HRESULT CLDChainOperations::ResetConnections(int target)
{
    if (!RoutingTargetReady(target))
        return E_FAIL;
    CEffectChain* chain = Chain(target);
    // A missing chain is an error for target -1, but for a master target there is simply nothing
    // to reset.
    if (chain == nullptr)
        return target < 0 ? E_FAIL : S_OK;
    HRESULT hr = S_OK;
    Locked(target, [&] {
        // The units are connected first and the routing is reset afterwards, so that the reset
        // works on the new connections.
        hr = chain->AutoConnect();
        if (SUCCEEDED(hr))
            hr = chain->ResetPins();
    });
    m_targets.SetModified();
    Notify([](IChainerView& v) { (void)v.OnConnectLinesChanged(-1); });
    return hr;
}

HRESULT CLDChainOperations::GetUnitPins(int unit, std::array<int, kPins>& inputs, std::array<int, kPins>& outputs,
                                        std::array<std::string, kPins>& inputNames,
                                        std::array<std::string, kPins>& outputNames, int target)
{
    // State 2 is the value for a pin that wasn't read. The arrays are cleared before the chain is
    // looked up, so a caller never sees values from an earlier call, even on E_FAIL.
    inputs.fill(2);
    outputs.fill(2);
    inputNames.fill({});
    outputNames.fill({});
    CEffectChain* chain = Chain(target);
    if (chain == nullptr)
        return E_FAIL;
    for (int k = 0; k < kPins; ++k) {
        int in = 2, out = 2;
        std::string inName, outName;
        // One failing query ends the whole call. Pins before k keep their values, while pin k and
        // those after it stay at 2 with empty names.
        if (FAILED(chain->GetPinStatusOf(unit, true, k, &in)) || FAILED(chain->GetPinStatusOf(unit, false, k, &out)) ||
            FAILED(chain->GetPinNameOf(unit, true, k, &inName)) || FAILED(chain->GetPinNameOf(unit, false, k, &outName)))
            return E_FAIL;
        const auto i = static_cast<size_t>(k);
        inputs[i] = in;
        outputs[i] = out;
        inputNames[i] = std::move(inName);
        outputNames[i] = std::move(outName);
    }
    return S_OK;
}

HRESULT CLDChainOperations::GetChainPin(int pin, int* inputState, int* outputState, std::string* inputName,
                                        std::string* outputName, int target)
{
    // Defaults for whatever the chain can't answer: state 1 and the channel's number counted from
    // one, so pin 0 is named "1" and pin 5 is named "6". Each of the four queries replaces its own
    // default independently, and the call succeeds even without a chain.
    int in = 1, out = 1;
    std::string inName = std::to_string(pin + 1), outName = inName;
    if (CEffectChain* chain = Chain(target)) {
        int value = 0;
        std::string name;
        if (SUCCEEDED(chain->GetPinStatusOf(kChainTerminal, true, pin, &value)))
            in = value;
        if (SUCCEEDED(chain->GetPinStatusOf(kChainTerminal, false, pin, &value)))
            out = value;
        if (SUCCEEDED(chain->GetPinNameOf(kChainTerminal, true, pin, &name)))
            inName = name;
        if (SUCCEEDED(chain->GetPinNameOf(kChainTerminal, false, pin, &name)))
            outName = name;
    }
    if (inputState != nullptr)
        *inputState = in;
    if (outputState != nullptr)
        *outputState = out;
    if (inputName != nullptr)
        *inputName = inName;
    if (outputName != nullptr)
        *outputName = outName;
    return S_OK;
}

HRESULT CLDChainOperations::GetUnitLinks(int channel, std::vector<int>& links, int target)
{
    links.clear();
    CEffectChain* chain = Chain(target);
    if (chain == nullptr)
        return E_FAIL;
    // One entry is pushed for each unit, with -1 where the query fails, so that the position in
    // links remains the unit number. With three units of which the second fails, the result has
    // the form {x, -1, y}.
    for (int u = 0; u < chain->GetUnitCount(); ++u) {
        int link = -1;
        if (FAILED(chain->GetOutputLinkOf(u, channel, &link)))
            link = -1;
        links.push_back(link);
    }
    return S_OK;
}

int CLDChainOperations::GetChainLink(int channel, int target)
{
    CEffectChain* chain = Chain(target);
    int link = -1;
    // A missing chain and a failed query both read as -1, the same mark GetUnitLinks uses for a
    // unit without an answer.
    if (chain == nullptr || FAILED(chain->GetOutputLinkOf(kChainTerminal, channel, &link)))
        return -1;
    return link;
}

// --- Converters of the bus channels ----------------------------------------------------------

HRESULT CLDChainOperations::GetBusConverterChoices(Texts& names, Texts& ids, int channel)
{
    if (channel < 0)
        return E_FAIL;
    const int wantIn = channel == 0 ? 2 : 6;
    const int wantOut = channel == 0 ? 6 : 2;
    names.clear();
    ids.clear();
    TLDEffectEntries entries;
    if (HRESULT hr = m_catalogue.ReadSurroundEffects(entries); FAILED(hr))
        return hr;
    for (const auto& entry : entries) {
        // Only entries of kind kVst are checked for their file; the others are judged by channel
        // counts alone. The path is expanded in a copy so that the entry keeps its macros, and the
        // error_code overload keeps a file system error from throwing.
        if (entry->kind == TLDEffectEntry::kVst) {
            std::string path = entry->path;
            std::error_code error;
            if (path.empty() || FAILED(ExpandPathMacros(&path)) || !std::filesystem::is_regular_file(path, error))
                continue;
        }
        if (entry->inChannels != wantIn || entry->outChannels != wantOut)
            continue;
        // Names and ids grow together, so index i means the same entry in both; SetMasterMixer
        // relies on this to turn a name back into an Id.
        names.push_back(entry->name.empty() ? entry->idText : entry->name);
        ids.push_back(entry->idText);
    }
    return S_OK;
}

HRESULT CLDChainOperations::GetBusConverterName(std::string* name, bool* plugin, int channel)
{
    if (channel < 0 || name == nullptr)
        return E_FAIL;
    CEffectUnit* converter = UnitOf(kConverterUnit, channel);
    if (converter == nullptr)
        return E_FAIL;
    name->clear();
    (void)converter->GetName(name);
    if (name->size() > kMaxUnitName)
        name->resize(kMaxUnitName);
    const CEffectDescriptor* descriptor = converter->GetDescriptor();
    // Kind -1 stands for a converter without a descriptor; it is reported as no plug-in, just like
    // the mixdown.
    const int kind = descriptor != nullptr ? descriptor->m_nKind : -1;
    // A mixdown that gives no name of its own takes the one from the catalogue, so that it matches
    // the text offered by GetBusConverterChoices.
    if (name->empty() && kind == CEffectDescriptor::kKindMixdown) {
        TLDEffectEntries entries;
        (void)m_catalogue.ReadSurroundEffects(entries);
        for (const auto& entry : entries)
            if (entry->kind == TLDEffectEntry::kMixdown)
                *name = entry->name.empty() ? entry->idText : entry->name;
    }
    // Set before the name is judged, so the caller gets the flag even when an empty name makes the
    // call return E_FAIL.
    if (plugin != nullptr)
        *plugin = kind != -1 && kind != CEffectDescriptor::kKindMixdown;
    return name->empty() ? E_FAIL : S_OK;
}

// Swaps the converter of a bus channel for the catalogue entry whose idText equals id. The old
// converter's state is stored by name, the new one is built and installed, and a state stored
// earlier under the new name is put back. Going from A to B and back to A thus returns A with the
// settings it had when it was left.
HRESULT CLDChainOperations::SetBusConverter(const std::string& id, int channel)
{
    CMtBus* bus = m_targets.Bus();
    if (bus == nullptr || channel < 0 || channel > 1)
        return E_FAIL;
    TLDEffectEntries entries;
    if (HRESULT hr = m_catalogue.ReadSurroundEffects(entries); FAILED(hr))
        return hr;
    const TLDEffectEntry* entry = nullptr;
    for (const auto& e : entries)
        if (e->idText == id) {
            entry = e.get();
            break;
        }

    // The window shows the old converter: it goes before the converter does.
    (void)CloseUnitWindow(kConverterUnit, channel);
    // Stays E_FAIL when no entry has this id; the converter is then left alone and its window is
    // opened again below.
    HRESULT result = E_FAIL;
    if (entry != nullptr) {
        // The swap runs in a lambda so that each early return inside it still reaches
        // ShowBusConverterWindow at the end.
        result = [&]() -> HRESULT {
            if (UnitOf(kConverterUnit, channel) == nullptr)
                return E_FAIL;
            // Remember the old converter's settings under its name. A converter without
            // a name (none was chosen yet) has nothing to come back to.
            std::string oldName;
            if (SUCCEEDED(GetBusConverterName(&oldName, nullptr, channel))) {
                auto record = std::make_unique<TLDSurroundEffectData>();
                record->name = Upper(oldName);
                HRESULT state = S_OK;
                // The unit is looked up again inside the lock, so the state is read from the
                // converter that the bus holds at that moment.
                Locked(channel, [&] {
                    if (CEffectUnit* old = UnitOf(kConverterUnit, channel))
                        state = old->GetState(&record->data);
                });
                // Without its state the old converter couldn't be brought back as it was, so the
                // swap stops here and the old one stays in place.
                if (FAILED(state))
                    return state;
                // Keeps one record for each name, the latest. Records don't carry a channel, so
                // both bus channels share them.
                const auto same = std::find_if(m_converterStates.begin(), m_converterStates.end(),
                                               [&](const auto& r) { return r->name == record->name; });
                if (same != m_converterStates.end())
                    m_converterStates.erase(same);
                m_converterStates.push_back(std::move(record));
            }

            // The new converter is made and loaded outside the lock.
            const CChainHostIdentity identity = ReadChainHostIdentity();
            // made owns the new unit until the bus takes it; unit is a plain pointer to the same
            // object, kept for restoring the state after made has been moved away.
            std::unique_ptr<CMtBusUnit> made;
            CEffectUnit* unit = nullptr;
            if (entry->kind == TLDEffectEntry::kVst || entry->kind == TLDEffectEntry::kDx) {
                auto plugin = std::make_unique<CPluginEffectUnit>(identity.vendorName, identity.hostName,
                                                                  identity.hostVersion);
                CEffectDescriptor descriptor(identity.vendorName, identity.hostName, identity.hostVersion);
                descriptor.m_nSampleRate = m_targets.SampleRate();
                if (entry->kind == TLDEffectEntry::kVst) {
                    std::string path = entry->path;
                    if (FAILED(ExpandPathMacros(&path)))
                        return E_FAIL;
                    descriptor.m_nKind = CEffectDescriptor::kKindVst;
                    descriptor.m_wszVstPath = path;
                    // The gate must be set before OpenFromDescriptor loads the module, and it gets
                    // the same expanded path as the descriptor.
                    plugin->SetModuleGate(std::make_shared<CConverterModuleGate>(path));
                } else {
                    descriptor.m_nKind = CEffectDescriptor::kKindDx;
                    descriptor.m_wszDxName = entry->name;
                    // For this kind the entry's Id must be a readable GUID, since it becomes the
                    // class id to open.
                    if (!platform::GuidFromString(entry->idText, descriptor.m_clsid))
                        return E_FAIL;
                }
                if (HRESULT hr = plugin->OpenFromDescriptor(&descriptor); FAILED(hr))
                    return hr;
                int in = 0, out = 0;
                // The speaker types follow the counts the opened plug-in reports, not the
                // catalogue's. With 2 in and 6 out the input gets 1 and the output 15; with 6 in
                // and 2 out it is the reverse; other counts are left as they are.
                if (SUCCEEDED(plugin->GetChannelCounts(&in, &out))) {
                    if (in == 2 && out == 6)
                        (void)plugin->SetSpeakerArrangementTypes(kStereoArrangement, kSurroundArrangement, true);
                    else if (in == 6 && out == 2)
                        (void)plugin->SetSpeakerArrangementTypes(kSurroundArrangement, kStereoArrangement, true);
                }
                unit = plugin.get();
                made = std::move(plugin);
            } else if (entry->kind == TLDEffectEntry::kMixdown) {
                // The sample rate is held at 1 or more, so a rate of 0 from the controller is
                // passed as 1.0.
                auto mixdown = std::make_unique<CMixdownEffectUnit>(identity.vendorName, identity.hostName,
                                                                    identity.hostVersion);
                (void)mixdown->Open(nullptr, CEffectDescriptor::kKindMixdown, 0, nullptr, 4096,
                                    static_cast<double>(std::max(m_targets.SampleRate(), 1)));
                unit = mixdown.get();
                made = std::move(mixdown);
            }

            HRESULT hr = S_OK;
            Locked(channel, [&] { hr = bus->SetSurroundConverter(channel, std::move(made)); });
            // A null unit means that the entry's kind matched no branch above, so there is no
            // state to restore.
            if (FAILED(hr) || unit == nullptr)
                return FAILED(hr) ? hr : S_OK;
            std::string newName;
            // The name can be asked only now, because GetBusConverterName reads the converter
            // installed on the bus.
            if (SUCCEEDED(GetBusConverterName(&newName, nullptr, channel))) {
                newName = Upper(newName);
                for (const auto& record : m_converterStates)
                    if (record->name == newName) {
                        // The new converter is already on the bus and the play thread may be using
                        // it, so its state is set under the lock. If this fails the converter
                        // stays installed and the failure is returned.
                        Locked(channel, [&] {
                            hr = unit->SetState(record->data.data(), static_cast<int>(record->data.size()));
                        });
                        break;
                    }
            }
            m_targets.SetModified();
            return hr;
        }();
    }
    (void)ShowBusConverterWindow(channel);
    return result;
}

HRESULT CLDChainOperations::ShowBusConverterWindow(int channel)
{
    if (channel < 0 || UnitOf(kConverterUnit, channel) == nullptr)
        return E_FAIL;
    // The window is placed beside the owner window, which may be null.
    const HRESULT hr = ShowUnitWindow(m_owner, kConverterUnit, channel);
    m_targets.SetModified();
    return hr;
}

HRESULT CLDChainOperations::GetMasterMixerNames(Texts& names, Texts& files, int chain)
{
    return GetBusConverterChoices(names, files, chain);
}

HRESULT CLDChainOperations::GetMasterMixer(std::string* name, bool* hasProperties, int chain)
{
    return GetBusConverterName(name, hasProperties, chain);
}

HRESULT CLDChainOperations::SetMasterMixer(const std::string& name, bool* hasProperties, int chain)
{
    // The screen offers the choices' names; the converter is chosen by the entry's Id.
    Texts names, ids;
    // Starts as the given text, so a caller may also pass an Id directly when no offered name
    // matches. If two choices share a name, the first one is taken.
    std::string id = name;
    if (SUCCEEDED(GetBusConverterChoices(names, ids, chain)))
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i] == name) {
                id = ids[i];
                break;
            }
    const HRESULT hr = SetBusConverter(id, chain);
    std::string current;
    // Asked after the swap, so the flag describes the converter now in place even when the swap
    // failed; it stays false if there is none.
    bool plugin = false;
    (void)GetBusConverterName(&current, &plugin, chain);
    if (hasProperties != nullptr)
        *hasProperties = plugin;
    return hr;
}

HRESULT CLDChainOperations::ShowMasterMixerProperties(int chain)
{
    return ShowBusConverterWindow(chain);
}

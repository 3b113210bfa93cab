/*
 * Carries out the edits on three effect chains: the current element's (target below 0) and the
 * bus' two master chains (0 and 1). New units and preset chains are prepared without the lock, the
 * windows on units about to go are closed, and the exchange itself runs under the element's or the
 * bus' lock. After that the project is marked modified and the registered views are told. SetUnit
 * is the shared path for choosing and removing effects. The chain preset methods work on one list
 * that ListChainPresets rebuilds, and the indexes passed to them refer to that list.
 */
#include "editing/chains/CLDChainOperations.h"

#include "effects/chain/CEffectChain.h"
#include "effects/units/CBusEffectUnits.h"
#include "effects/units/CPluginEffectUnit.h"
#include "effects/views/CWndEffectRealtimeProperty.h"
#include "effects/views/EffectStages.h"
#include "model/formats/CMtDom.h"
#include "model/formats/CMtReadSongXML.h"
#include "model/formats/CMtWriteSongXML.h"
#include "model/helpers/CCriticalSectionWrapper.h"
#include "model/nodes/CMtBus.h"
#include "model/nodes/CMtEditTrack.h"
#include "model/nodes/CMtSoundElement.h"
#include "shell/common/ImportTexts.h"
#include "shell/common/MessageBox.h"
#include "shell/controllers/SongBusSetup.h"

#include <algorithm>

using effectviews::IChainerView;
using effectviews::Texts;

namespace {

// Unit kinds of the catalogue's entry kinds (special list): VST, DirectX, built-ins.
int UnitKindOf(int list, const TLDEffectEntry& entry)
{
    // Lists 2 and 3 hold one kind each, so the list number decides and entry.kind is not read. For
    // any other list the entry's own kind decides; one that matches no case gives -1, which
    // SetUnit answers with E_FAIL.
    if (list == 2)
        return CEffectDescriptor::kKindVst;
    if (list == 3)
        return CEffectDescriptor::kKindDx;
    switch (entry.kind) {
    case TLDEffectEntry::kVst:
        return CEffectDescriptor::kKindVst;
    case TLDEffectEntry::kDx:
        return CEffectDescriptor::kKindDx;
    case TLDEffectEntry::kStereoEq:
        return CEffectDescriptor::kKindStereoEq;
    case TLDEffectEntry::kInflator:
        return CEffectDescriptor::kKindInflator;
    case TLDEffectEntry::kRestorer:
        return CEffectDescriptor::kKindRestorer;
    case TLDEffectEntry::kMultiEq:
        return CEffectDescriptor::kKindMultiChannelEq;
    default:
        return -1;
    }
}

constexpr int kUnitBlockFrames = 65536;

} // namespace

CLDChainOperations::CLDChainOperations(IChainTargets& targets, IChainDialogs& dialogs)
    : m_targets(targets), m_dialogs(dialogs)
{
}

CLDChainOperations::~CLDChainOperations()
{
    // Windows and preset lists point at units: they go before anything else.
    for (int t = -1; t <= 1; ++t)
        if (UnitWindows* w = WindowsOf(t)) {
            w->presets.clear();
            for (auto& window : w->windows)
                delete window.data();
            w->windows.clear();
        }
}

CCriticalSectionWrapper* CLDChainOperations::LockOf(int target)
{
    if (target < 0) {
        CMtSoundElement* element = m_targets.CurrentElement();
        return element != nullptr ? &element->GetProcessLock() : nullptr;
    }
    CMtBus* bus = m_targets.Bus();
    return bus != nullptr ? &bus->GetLock() : nullptr;
}

void CLDChainOperations::SetOwnerWindow(QWidget* owner)
{
    m_owner = owner;
}

CEffectChain* CLDChainOperations::Chain(int target)
{
    // The dynamic casts give null also when the element or bus holds an effect that is no
    // CEffectChain, so null does not prove that nothing is installed. A target above 1 gives null
    // as well.
    if (target < 0) {
        CMtSoundElement* element = m_targets.CurrentElement();
        return element != nullptr ? dynamic_cast<CEffectChain*>(element->GetEffect()) : nullptr;
    }
    CMtBus* bus = m_targets.Bus();
    return bus != nullptr && target <= 1 ? dynamic_cast<CEffectChain*>(bus->GetMasterChain(target)) : nullptr;
}

std::unique_ptr<CEffectChain> CLDChainOperations::NewChain() const
{
    const CChainHostIdentity identity = ReadChainHostIdentity();
    auto chain = std::make_unique<CEffectChain>(identity.vendorName, identity.hostName, identity.hostVersion);
    (void)chain->ResetPins();
    return chain;
}

void CLDChainOperations::Locked(int target, const std::function<void()>& change)
{
    // Without an element or bus there is no lock to take and the change still runs. The call
    // returns only after the change has run, which lets callers capture their locals by reference.
    CCriticalSectionWrapper* lock = LockOf(target);
    if (lock != nullptr)
        lock->Lock();
    change();
    if (lock != nullptr)
        lock->Unlock();
}

HRESULT CLDChainOperations::InstallChain(int target, std::unique_ptr<CEffectChain> chain)
{
    if (target < 0) {
        CMtSoundElement* element = m_targets.CurrentElement();
        if (element == nullptr)
            return E_FAIL;
        Locked(target, [&] { element->SetEffect(std::move(chain)); });
        return S_OK;
    }
    CMtBus* bus = m_targets.Bus();
    if (bus == nullptr || target > 1)
        return E_FAIL;
    HRESULT hr = S_OK;
    Locked(target, [&] {
        CEffectChain* installed = chain.get();
        // The bus' output node runs the master chain through a plain pointer: it moves to
        // the new chain in the same locked step in which the old one goes.
        auto* node = dynamic_cast<CChainNodeEffectUnit*>(bus->GetOutput(target));
        hr = bus->SetMasterChain(target, std::move(chain));
        if (SUCCEEDED(hr) && node != nullptr)
            node->SetChain(installed);
    });
    return hr;
}

void CLDChainOperations::Notify(const std::function<void(IChainerView&)>& tell)
{
    // The loop walks a copy of the list, so a view that adds or removes views while it is being
    // told does not upset the iteration. A view added meanwhile hears only the next notification.
    const std::vector<IChainerView*> views = m_views;
    for (IChainerView* view : views)
        tell(*view);
}

HRESULT CLDChainOperations::SetUnit(int i, int list, int m, int target, int input, int output)
{
    // Puts entry m of a list into slot i, or clears the slot when m is below 0. With no element or
    // bus to hold a chain the call succeeds without doing anything; with one but no chain, an
    // empty chain is installed first, since the rest works on a chain in place.
    CEffectChain* chain = Chain(target);
    if (chain == nullptr) {
        if (target < 0 ? m_targets.CurrentElement() == nullptr : m_targets.Bus() == nullptr)
            return S_OK;
        if (HRESULT hr = InstallChain(target, NewChain()); FAILED(hr))
            return hr;
        chain = Chain(target);
        if (chain == nullptr)
            return E_FAIL;
    }
    // A slot at or beyond the unit count leaves existing null: a new entry is then simply added,
    // and a removal touches no unit but still marks the project modified and tells the views.
    CEffectUnit* existing = nullptr;
    if (i >= 0 && i < chain->GetUnitCount())
        (void)chain->GetUnit(i, &existing);

    if (m < 0) {
        if (existing != nullptr) {
            // The window and presets hold the unit: they go first; later units move up.
            RemoveUnitWindow(i, target);
            Locked(target, [&] {
                (void)chain->RemoveUnit(i);
                (void)chain->ResetPins();
            });
            RenumberUnitWindows();
        }
        m_targets.SetModified();
        Notify([](IChainerView& v) { (void)v.OnConnectLinesChanged(-1); });
        return S_OK;
    }

    const TLDEffectEntry* entry = m_catalogue.GetEntry(list, m);
    if (entry == nullptr)
        return E_FAIL;
    const int kind = UnitKindOf(list, *entry);
    if (kind < 0)
        return E_FAIL;
    const int listIndex = entry->id;

    // Choosing the effect a slot already holds returns before anything is changed, so the unit
    // keeps its settings and its window. The names are compared both as the unit reports them and
    // as the special list shows them, since a special effect may be listed under a name other than
    // the unit's own.
    if (existing != nullptr) {
        std::string name;
        if (FAILED(existing->GetName(&name)))
            return E_FAIL;
        const CEffectDescriptor* descriptor = existing->GetDescriptor();
        const int existingKind = descriptor != nullptr ? descriptor->m_nKind : -1;
        VstSpeakerArrangement* in = nullptr;
        VstSpeakerArrangement* out = nullptr;
        const HRESULT query = existing->GetSpeakerArrangement(&in, &out);
        if (FAILED(query))
            return E_FAIL;
        const bool otherArrangement = query == S_OK && in != nullptr && out != nullptr &&
                                      existing->GetInputArrangementType() != input &&
                                      existing->GetOutputArrangementType() != output;
        const std::string entryName = list == 1 || kind > CEffectDescriptor::kKindVst ? entry->name : entry->idText;
        std::string unitName = name;
        if (const TLDEffectEntry* special = CLDEffectCatalogue::FindCatalogueEntryOfUnit(m_catalogue.Special(), existing))
            unitName = special->name;
        if (existingKind == kind && (unitName == entry->name || name == entryName) && !otherArrangement)
            return S_OK;
    }
    // A negative id ends the call here with success and the slot unchanged; nothing is opened for
    // it.
    if (listIndex < 0)
        return S_OK;

    // The new unit is made and opened before the chain is touched and without the lock, so a slow
    // plug-in does not keep the lock busy. A failure in these steps drops the new unit and leaves
    // the old one in its slot.
    std::unique_ptr<CEffectUnit> unit = chain->CreateEffectUnit(kind);
    if (!unit)
        return E_FAIL;
    const int rate = m_targets.SampleRate();
    if (FAILED(unit->Open(m_targets.EffectLists(), kind, listIndex, nullptr, kUnitBlockFrames,
                          static_cast<double>(rate > 0 ? rate : 44100)))) {
        // Only plug-ins get a message with the refusal reason, which is looked up by path for VST
        // and by name for DirectX. Built-in effects fail with the return code alone.
        if (kind == CEffectDescriptor::kKindVst || kind == CEffectDescriptor::kKindDx) {
            const std::string& module = kind == CEffectDescriptor::kKindVst ? entry->path : entry->name;
            (void)ShowMessageText(FillTextId(7041, {entry->name, m_host.RefusalReason(kind, module)}),
                                  MB_ICONEXCLAMATION);
        }
        return E_FAIL;
    }
    // A -3 in either value skips the block, and the unit keeps the arrangement it has after Open.
    // Otherwise both must lie between -1 and 15: (-3, -3) is skipped, (0, 1) is applied, and (-2,
    // 1) fails.
    if (input > -3 && output > -3) {
        if (input < -1 || input > 15 || output < -1 || output > 15)
            return E_FAIL;
        if (FAILED(unit->SetSpeakerArrangementTypes(input, output, true)))
            return E_FAIL;
    }
    HRESULT hr = S_OK;
    if (existing != nullptr)
        (void)CloseUnitWindow(i, target);
    // Removing, adding, moving and the pin reset share one locked step, so whoever takes the same
    // lock sees either the old chain or the finished one. AddUnit reports in w where the unit
    // landed: with i = 1 and w = 3 MoveUnit is called for these two positions, while with i = 5
    // and w = 3 the unit stays at 3.
    Locked(target, [&] {
        if (existing != nullptr)
            (void)chain->RemoveUnit(i);
        int w = -1;
        hr = chain->AddUnit(std::move(unit), &w);
        if (SUCCEEDED(hr) && w > 0 && i < w)
            (void)chain->MoveUnit(i, w, 0);
        (void)chain->ResetPins();
    });
    // The exchange can shift slot numbers, so the windows still open are renumbered before the
    // views hear of it. The views are told even if AddUnit failed, because the old unit has left
    // the chain by then.
    RenumberUnitWindows();
    m_targets.SetModified();
    Notify([](IChainerView& v) { (void)v.OnConnectLinesChanged(-1); });
    return FAILED(hr) ? hr : S_OK;
}

// --- IChainEditController -----------------------------------------------------------

HRESULT CLDChainOperations::AddView(IChainerView* view)
{
    if (view != nullptr)
        m_views.push_back(view);
    return S_OK;
}

HRESULT CLDChainOperations::RemoveView(IChainerView* view)
{
    std::erase(m_views, view);
    return S_OK;
}

HRESULT CLDChainOperations::GetUnitNames(Texts& names, std::vector<int>& bypassed, Texts& logos, int chain)
{
    return GetUnitNamesOf(Chain(chain), names, bypassed, logos);
}

HRESULT CLDChainOperations::GetUnitNamesOf(const CEffectChain* c, Texts& names, std::vector<int>& bypassed,
                                           Texts& logos)
{
    // The three lists run in step, one item per unit, and are emptied first, so a failure leaves
    // no names of an earlier chain in them. A missing chain gives E_FAIL with empty lists; a unit
    // that cannot be fetched ends the loop with the units before it already listed.
    names.clear();
    bypassed.clear();
    logos.clear();
    TLDEffectEntries special;
    if (HRESULT hr = m_catalogue.ReadSpecialEffects(special); FAILED(hr))
        return hr;
    if (c == nullptr)
        return E_FAIL;
    for (int i = 0; i < c->GetUnitCount(); ++i) {
        CEffectUnit* unit = nullptr;
        if (FAILED(c->GetUnit(i, &unit)) || unit == nullptr)
            return E_FAIL;
        const TLDEffectEntry* entry = CLDEffectCatalogue::FindCatalogueEntryOfUnit(special, unit);
        std::string name;
        if (entry != nullptr)
            name = entry->name;
        else
            (void)unit->GetName(&name);
        if (name.size() > 517)
            name.resize(517);
        names.push_back(std::move(name));
        logos.push_back(entry != nullptr ? entry->logo : std::string());
        // A plug-in that cannot be made here shows as bypassed: it passes its input on.
        const auto* plugin = dynamic_cast<const CPluginEffectUnit*>(unit);
        bypassed.push_back(unit->GetBypass() != 0 || (plugin != nullptr && plugin->IsUnavailable()) ? 1 : 0);
    }
    return S_OK;
}

HRESULT CLDChainOperations::SelectEffect(void* window, int slot, int chain)
{
    if (slot < 0)
        return E_FAIL;
    CEffectListManagerSource lists(m_targets.EffectLists());
    TChainChoice choice;
    if (!m_dialogs.ChooseEffect(static_cast<QWidget*>(window) != nullptr ? static_cast<QWidget*>(window) : m_owner,
                                m_catalogue, &lists, chain >= 0, choice))
        return E_FAIL;
    const HRESULT hr = SetUnit(slot, choice.list, choice.entry, chain, choice.input, choice.output);
    // The unit's window opens only when an effect was chosen, not for the no-effect entry. Its
    // failure does not change the result, as the unit is already in the chain.
    if (SUCCEEDED(hr) && choice.entry >= 0)
        (void)ShowUnitWindow(static_cast<QWidget*>(window), slot, chain);
    return hr;
}

HRESULT CLDChainOperations::RemoveEffect(void*, int slot, int chain)
{
    // The entry of -1 takes SetUnit's removal branch, where the list and the arrangement values
    // are not read.
    return SetUnit(slot, -1, -1, chain, -3, -3);
}

HRESULT CLDChainOperations::ListChainPresets()
{
    // A fresh list replaces the old one on each call, so an index kept from an earlier call may no
    // longer fit. Sort comes last because it fixes the order that Names and the later lookups by
    // index see.
    m_chainPresets = std::make_unique<CEffectChainPresetList>();
    const CChainHostIdentity identity = ReadChainHostIdentity();
    // An empty folder setting lists the user's presets alone.
    if (HRESULT hr = m_chainPresets->SetFolder(identity.presetFolder, 0); FAILED(hr))
        return hr;
    CMtDom dom;
    CMtReadSongXML reader(dom, nullptr, nullptr, m_targets.SampleRate(), identity.vendorName, identity.hostName,
                          identity.hostVersion);
    reader.SetEffectHost(&m_host);
    (void)reader.ReadEffectChains(*m_chainPresets);
    m_chainPresets->Sort();
    return S_OK;
}

HRESULT CLDChainOperations::GetChainPresetNames(Texts& names, int)
{
    names.clear();
    if (HRESULT hr = ListChainPresets(); FAILED(hr))
        return hr;
    names = m_chainPresets->Names();
    return S_OK;
}

HRESULT CLDChainOperations::ApplyChainPreset(int index, bool* isUserPreset, int chain)
{
    // Needs an earlier ListChainPresets, since index is a position in its list. Without a list, or
    // with an index that has no item, the call fails before any window is closed.
    if ((chain < 0 ? m_targets.CurrentElement() == nullptr : m_targets.Bus() == nullptr) || !m_chainPresets ||
        m_chainPresets->GetItem(index) == nullptr)
        return E_FAIL;
    CloseUnitWindows(chain);
    // The preset fills a fresh chain outside the lock; only the exchange is locked.
    const CChainHostIdentity identity = ReadChainHostIdentity();
    CMtDom dom;
    CMtReadSongXML reader(dom, nullptr, nullptr, m_targets.SampleRate(), identity.vendorName, identity.hostName,
                          identity.hostVersion);
    reader.SetEffectHost(&m_host);
    std::unique_ptr<CEffectChain> fresh = NewChain();
    (void)m_host.TakeRefusedPlugins(); // those of the listing are not this preset's
    const HRESULT hr = reader.ReadEffectChainAt(*m_chainPresets, index, fresh.get());
    // The refused plug-ins are told before the result is looked at, so the user hears of them also
    // when the preset could not be read. The installed chain is still untouched at this point.
    TellRefusedPlugins(m_host, m_chainPresets->GetItem(index)->name);
    if (FAILED(hr))
        return hr;
    (void)fresh->ResetPins();
    if (HRESULT installed = InstallChain(chain, std::move(fresh)); FAILED(installed))
        return installed;
    if (isUserPreset != nullptr)
        *isUserPreset = m_chainPresets->GetItem(index)->builtIn == 0;
    m_targets.SetModified();
    Notify([](IChainerView& v) { (void)v.OnConnectLinesChanged(-1); });
    return S_OK;
}

HRESULT CLDChainOperations::LoadChainPresetInto(int userIndex, CEffectChain* chain, int target)
{
    // Fills the chain it is given but installs nothing, marks nothing modified and tells no view.
    // userIndex counts the user presets only: in the order built-in, user, built-in, user, a
    // userIndex of 1 passes over the user preset at 1 and stops at index 3.
    if (!m_chainPresets || chain == nullptr)
        return E_FAIL;
    int index = -1;
    for (int i = 0, users = 0; i < m_chainPresets->GetCount(); ++i)
        if (m_chainPresets->GetItem(i)->builtIn == 0 && users++ == userIndex) {
            index = i;
            break;
        }
    if (index < 0)
        return E_FAIL;
    FreePresetLists(target, true);
    CloseUnitWindows(target);
    const CChainHostIdentity identity = ReadChainHostIdentity();
    CMtDom dom;
    CMtReadSongXML reader(dom, nullptr, nullptr, m_targets.SampleRate(), identity.vendorName, identity.hostName,
                          identity.hostVersion);
    reader.SetEffectHost(&m_host);
    const HRESULT hr = reader.ReadEffectChainAt(*m_chainPresets, index, chain);
    (void)chain->ResetPins();
    return hr;
}

HRESULT CLDChainOperations::SaveChainPreset(std::string* name, int chain)
{
    CEffectChain* c = Chain(chain);
    if (c == nullptr || name == nullptr)
        return E_FAIL;
    if (HRESULT hr = ListChainPresets(); FAILED(hr))
        return hr;
    std::string chosen;
    int replaced = -1;
    m_targets.EnableChainerWindows(chain, true);
    // Asks until the name is free or the user agrees to replace a user preset; a No starts over
    // with the refused name handed back to the dialog. Both ways out reach
    // EnableChainerWindows(chain, false), which must match the call with true before the loop.
    for (;;) {
        if (!m_dialogs.AskName(chosen, {}, 0) || chosen.empty()) {
            m_targets.EnableChainerWindows(chain, false);
            return E_FAIL;
        }
        replaced = -1;
        bool builtIn = false;
        for (int i = 0; i < m_chainPresets->GetCount(); ++i)
            if (m_chainPresets->GetItem(i)->name == chosen) {
                replaced = i;
                builtIn = m_chainPresets->GetItem(i)->builtIn != 0;
                break;
            }
        if (replaced < 0)
            break;
        if (builtIn) {
            // A built-in preset is never replaced: the user is told and names another.
            (void)ShowMessageText(effectviews::FormatText(7003, chosen), MB_OK | MB_ICONEXCLAMATION);
            continue;
        }
        if (ShowMessageText(effectviews::FormatText(7016, chosen, chosen), MB_YESNO | MB_ICONEXCLAMATION) == IDYES)
            break;
    }
    m_targets.EnableChainerWindows(chain, false);
    // The new preset is written first (into a folder of its own); the old one of the
    // name goes only once that succeeded, so a failed write loses nothing.
    const std::string oldFolder = replaced >= 0 ? m_chainPresets->GetItem(replaced)->data : std::string();
    // The writer is handed an element and not a bare chain, so a copy travels in a temporary edit
    // track and the chain in use stays where it is.
    std::unique_ptr<CMtRealtimeEffect> copy;
    if (FAILED(c->Clone(copy)) || !copy)
        return E_OUTOFMEMORY;
    CMtEditTrack carrier;
    carrier.SetEffect(std::move(copy));
    CMtDom dom;
    CMtWriteSongXML writer(dom, CMtWriteSongXML::kWithBus);
    writer.SetEffectHost(&m_host);
    if (HRESULT hr = writer.SaveEffectPreset(*m_chainPresets, chosen, &carrier); FAILED(hr))
        return hr;
    // The old preset is looked up again by its folder: saving works on the same list, so the index
    // found above may no longer fit, and the name may now belong to two presets.
    if (replaced >= 0)
        for (int i = 0; i < m_chainPresets->GetCount(); ++i)
            if (m_chainPresets->GetItem(i)->data == oldFolder) {
                (void)m_chainPresets->Delete(i);
                break;
            }
    *name = chosen;
    Notify([&chosen, chain](IChainerView& v) { (void)v.OnChainPresetSaved(chosen, chain); });
    return S_OK;
}

HRESULT CLDChainOperations::DeleteChainPreset(int index, bool* deleted, int chain)
{
    if (deleted != nullptr)
        *deleted = false;
    if (!m_chainPresets)
        return E_FAIL;
    m_targets.EnableChainerWindows(chain, true);
    const int answer = ShowMessageText(effectviews::ViewText(61002), MB_YESNO | MB_ICONEXCLAMATION);
    m_targets.EnableChainerWindows(chain, false);
    HRESULT hr = S_OK;
    // A No returns S_OK with deleted still false, so a caller must read deleted, and not the
    // result, to know whether the preset is gone.
    if (answer == IDYES) {
        hr = m_chainPresets->Delete(index);
        if (SUCCEEDED(hr) && deleted != nullptr)
            *deleted = true;
    }
    // Told whatever the outcome: a view that disabled its preset list for the question
    // gets it back, and refreshes it from the presets as they now stand.
    Notify([index, chain](IChainerView& v) { (void)v.OnChainPresetDeleted(index, chain); });
    return hr;
}

HRESULT CLDChainOperations::SetAllBypass(bool bypass)
{
    return SetChainBypass(bypass, -1);
}

HRESULT CLDChainOperations::SetChainBypass(bool bypass, int chain)
{
    // For a master chain the bypass is set under the bus' lock and the project is marked modified
    // here. For a negative chain both are left to SetElementsBypass, and the views are told -1
    // whichever negative number came in.
    if (chain >= 0) {
        CEffectChain* c = Chain(chain);
        if (c == nullptr)
            return E_FAIL;
        Locked(chain, [&] { (void)c->SetBypass(bypass ? 1 : 0); });
        m_targets.SetModified();
    } else if (HRESULT hr = m_targets.SetElementsBypass(bypass); FAILED(hr)) {
        return hr;
    }
    Notify([bypass, chain](IChainerView& v) { (void)v.OnChainBypassChanged(bypass, chain < 0 ? -1 : chain); });
    return S_OK;
}

HRESULT CLDChainOperations::GetChainBypass(bool* bypass, int chain)
{
    if (bypass == nullptr)
        return E_INVALIDARG;
    if (chain < 0) {
        *bypass = m_targets.GetElementsBypass();
        return S_OK;
    }
    CEffectChain* c = Chain(chain);
    if (c == nullptr)
        return E_FAIL;
    *bypass = c->GetBypass() != 0;
    return S_OK;
}

HRESULT CLDChainOperations::IsMasterMode(int chain, bool* isMaster)
{
    // A negative chain is an error, while a chain above 1 gives S_OK with false. Mode 4, for
    // example, gives true for chain 0 and false for chain 1.
    if (chain < 0 || isMaster == nullptr)
        return E_FAIL;
    // The stereo master plays in 2-channel projects, the 6-channel one in 5.1 projects.
    const int mode = m_targets.ChannelMode();
    *isMaster = chain == 0 ? (mode == 0 || mode == 4) : chain == 1 ? (mode == 3 || mode == 5) : false;
    return S_OK;
}

CEffectUnit* CLDChainOperations::BalanceUnit()
{
    CMtBus* bus = m_targets.Bus();
    return bus != nullptr ? dynamic_cast<CEffectUnit*>(bus->GetBalance()) : nullptr;
}

CEffectUnit* CLDChainOperations::SendLevelUnit(int chain)
{
    CMtBus* bus = m_targets.Bus();
    return bus != nullptr && (chain == 0 || chain == 1) ? dynamic_cast<CEffectUnit*>(bus->GetSendLevel(chain))
                                                        : nullptr;
}

HRESULT CLDChainOperations::SetStereoBalance(double value)
{
    CEffectUnit* balance = BalanceUnit();
    if (balance == nullptr || value > 1.0)
        return E_FAIL;
    // Target 0 is passed only to reach the bus' lock; the balance unit hangs on the bus itself and
    // not on the stereo master chain.
    Locked(0, [&] { (void)balance->SetParameter(0, static_cast<float>(value)); });
    m_targets.SetModified();
    Notify([value](IChainerView& v) { (void)v.OnStereoBalanceChanged(value, 0); });
    return S_OK;
}

HRESULT CLDChainOperations::GetStereoBalance(double* value)
{
    CEffectUnit* balance = BalanceUnit();
    float v = 0.5f;
    if (balance == nullptr || value == nullptr || FAILED(balance->GetParameter(0, &v, nullptr, nullptr, nullptr)))
        return E_FAIL;
    *value = v;
    return S_OK;
}

HRESULT CLDChainOperations::SetSendLevel(double value, int chain)
{
    // A level outside 0 to 1 is corrected and not refused: 1.4 is set and reported to the views as
    // 1.0. A chain other than 0 or 1 has no level unit and fails.
    CEffectUnit* level = SendLevelUnit(chain);
    if (level == nullptr)
        return E_FAIL;
    // The screens are told the level the unit got.
    value = std::clamp(value, 0.0, 1.0);
    Locked(chain, [&] { (void)level->SetParameter(0, static_cast<float>(value)); });
    m_targets.SetModified();
    Notify([value, chain](IChainerView& v) { (void)v.OnSendLevelChanged(value, chain); });
    return S_OK;
}

HRESULT CLDChainOperations::GetSendLevel(double* value, int chain)
{
    CEffectUnit* level = SendLevelUnit(chain);
    float v = 1.0f;
    if (level == nullptr || value == nullptr || FAILED(level->GetParameter(0, &v, nullptr, nullptr, nullptr)))
        return E_FAIL;
    *value = v;
    return S_OK;
}

int CLDChainOperations::GetOutputChannelCount(int chain)
{
    // A master chain's count follows from its number alone, whatever mode the project is in. The
    // element chain has its element's own count, with 2 as the fallback when there is no element.
    if (chain >= 0)
        return chain == 1 ? 6 : 2;
    CMtSoundElement* element = m_targets.CurrentElement();
    return element != nullptr ? element->GetChannelCount() : 2;
}

int CLDChainOperations::GetInputChannelCount(int chain)
{
    return GetOutputChannelCount(chain);
}

HRESULT CLDChainOperations::PlayPreview(platform::TargetHandle window, platform::MessageId message)
{
    // The preview calls from here on pass straight to the targets: they take no chain lock and
    // tell no view.
    return m_targets.PlayPreview(window, message);
}

HRESULT CLDChainOperations::StopPreview()
{
    return m_targets.StopPreview();
}

double CLDChainOperations::GetPreviewLength()
{
    return m_targets.PreviewLength();
}

HRESULT CLDChainOperations::SeekPreview(int percent)
{
    return m_targets.SeekPreview(percent);
}

bool CLDChainOperations::IsPreviewPlaying()
{
    return m_targets.IsPreviewPlaying();
}

HRESULT CLDChainOperations::GetChainTitle(std::string* title, int chain)
{
    if (title == nullptr)
        return E_INVALIDARG;
    *title = m_targets.ChainTitle(chain);
    return S_OK;
}

HRESULT CLDChainOperations::SetModified(bool modified)
{
    // Only true has an effect; false succeeds but does not clear the modified mark.
    if (modified)
        m_targets.SetModified();
    return S_OK;
}

void CLDChainOperations::OnPowerBroadcast(uint32_t event)
{
    Notify([event](IChainerView& v) { (void)v.OnPowerBroadcast(event); });
}

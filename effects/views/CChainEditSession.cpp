/*
 * Carries out the edits a user makes to effect chains: adding, removing, moving and bypassing
 * units, wiring pins, setting levels, and loading or saving presets. A typical edit looks up the
 * chain or unit, drops windows and preset lists that point at units about to go, changes the chain
 * under the source's lock, then marks the source modified and tells the views once the lock is
 * released. Property windows are kept by chain and slot. One chain preset list and one effect
 * preset list serve the whole session, so a preset index refers to the list as last built or
 * bound.
 */
#include "effects/views/CChainEditSession.h"

#include "effects/chain/CEffectChain.h"
#include "effects/views/CWndEffectRealtimeProperty.h"
#include "effects/views/EffectStages.h"
#include "model/formats/CMtDom.h"
#include "model/formats/CMtReadSongXML.h"
#include "model/formats/CMtWriteSongXML.h"
#include "model/nodes/CMtEditTrack.h"

#include <QWidget>

namespace effectviews {

// Holds the bus lock for one change of a chain.
class CChainEditSession::Locked final {
public:
    // Tying the lock to the object's lifetime means that early returns inside a locked block
    // release it too.
    explicit Locked(IChainSource& source) : m_source(source) { m_source.Lock(); }
    ~Locked() { m_source.Unlock(); }
    // A copy would unlock the source a second time.
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

private:
    IChainSource& m_source;
};

CChainEditSession::CChainEditSession(IChainSource& source, IMtEffectHost& host, ISessionDialogs& dialogs,
                                     Settings settings)
    : m_source(source), m_host(host), m_dialogs(dialogs), m_settings(std::move(settings))
{
}

CChainEditSession::~CChainEditSession()
{
    // The preset list keeps a plain pointer to its unit: it goes first.
    m_effectPresets.reset();
    m_windows.clear();
}

CEffectUnit* CChainEditSession::Unit(int slot, int chain) const
{
    // A missing chain and a slot the chain refuses both give null, so callers need only one check.
    CEffectChain* c = m_source.Chain(chain);
    CEffectUnit* unit = nullptr;
    if (c == nullptr || FAILED(c->GetUnit(slot, &unit)))
        return nullptr;
    return unit;
}

void CChainEditSession::Notify(const std::function<void(IChainerView&)>& tell)
{
    // The loop runs over a copy, so a view may add or remove views while it is being told. The
    // change counts from the next round; a view removed during this one can still be called in it.
    const std::vector<IChainerView*> views = m_views;
    for (IChainerView* view : views)
        tell(*view);
}

HRESULT CChainEditSession::AddView(IChainerView* view)
{
    // A view added twice is told twice; RemoveView erases all its entries at once.
    if (view != nullptr)
        m_views.push_back(view);
    return S_OK;
}

HRESULT CChainEditSession::RemoveView(IChainerView* view)
{
    std::erase(m_views, view);
    return S_OK;
}

HRESULT CChainEditSession::GetUnitNames(Texts& names, std::vector<int>& bypassed, Texts& logos, int chain)
{
    names.clear();
    bypassed.clear();
    logos.clear();
    CEffectChain* c = m_source.Chain(chain);
    if (c == nullptr)
        return E_FAIL;
    // The three lists run in parallel, one entry per unit. Logos are empty strings here, added so
    // that the indexes still match.
    for (int i = 0; i < c->GetUnitCount(); ++i) {
        CEffectUnit* unit = Unit(i, chain);
        std::string name;
        (void)unit->GetName(&name);
        names.push_back(name);
        bypassed.push_back(unit->GetBypass());
        logos.emplace_back();
    }
    return S_OK;
}

CWndEffectRealtimeProperty* CChainEditSession::GetPropertyWindow(int slot, int chain) const
{
    // Uses find rather than the subscript operator, so that asking does not add an entry to the
    // map.
    const auto it = m_windows.find({chain, slot});
    return it != m_windows.end() ? it->second.get() : nullptr;
}

HRESULT CChainEditSession::ShowProperties(void*, int slot, int chain)
{
    CEffectUnit* unit = Unit(slot, chain);
    if (unit == nullptr || m_owner == nullptr)
        return E_FAIL;
    // The subscript makes the entry when there is none, and the reference lets the new window be
    // stored in place. A window that already exists is only shown and raised; its title and editor
    // were set up when it was created.
    auto& window = m_windows[{chain, slot}];
    if (!window) {
        window = std::make_unique<CWndEffectRealtimeProperty>(m_owner, this, slot, unit, chain);
        if (!window->Create()) {
            window.reset();
            return E_FAIL;
        }
        std::string name;
        (void)unit->GetName(&name);
        window->SetTitle(QString::fromStdString(name));
        (void)window->ShowEditorOrPanel();
    }
    window->show();
    window->raise();
    return S_OK;
}

HRESULT CChainEditSession::CloseProperties(int slot, int chain)
{
    // A negative slot names no unit and counts as already closed.
    if (slot < 0)
        return S_OK;
    // The one preset list may be bound to this slot's unit even when its window was never opened,
    // so it goes in either case. BoundPresets builds it again on the next use.
    if (m_effectPresets)
        m_effectPresets.reset();
    m_windows.erase({chain, slot});
    return S_OK;
}

HRESULT CChainEditSession::HidePropertyWindows(int chain)
{
    for (auto it = m_windows.begin(); it != m_windows.end();) {
        it->second->Close();
        // A window of this chain that is still visible is hidden but stays in the map, so
        // ShowProperties can bring the same one back. One that is not visible is destroyed; erase
        // hands back the next entry, which is why only the other branches advance the iterator.
        if (it->first.first == chain && chain >= 0 && it->second->isVisible()) {
            it->second->hide();
            ++it;
        } else if (it->first.first == chain) {
            m_effectPresets.reset();
            it = m_windows.erase(it);
        } else {
            ++it;
        }
    }
    return S_OK;
}

HRESULT CChainEditSession::SelectEffect(void*, int slot, int chain)
{
    CEffectChain* c = m_source.Chain(chain);
    // A slot equal to the unit count is allowed and appends: with three units, slots 0 to 3 are
    // accepted.
    if (c == nullptr || slot < 0 || slot > c->GetUnitCount())
        return E_FAIL;
    // A negative choice ends here with nothing changed, 0 only empties the slot, and a positive
    // kind is put into it.
    const int kind = m_dialogs.ChooseEffect();
    if (kind < 0)
        return E_FAIL;
    (void)CloseProperties(slot, chain);
    m_effectPresets.reset();
    std::unique_ptr<CEffectUnit> unit;
    if (kind > 0) {
        // The new unit is made and opened before the lock is taken, so loading does not hold up
        // processing, and a failure leaves the old unit in the chain.
        unit = c->CreateEffectUnit(kind);
        if (!unit || FAILED(unit->Open(nullptr, kind, 0, nullptr, CEffectChain::kInitialFrames, m_settings.sampleRate)))
            return E_FAIL;
    }
    {
        Locked lock(m_source);
        if (slot < c->GetUnitCount())
            (void)c->RemoveUnit(slot);
        if (unit) {
            int index = -1;
            if (FAILED(c->AddUnit(std::move(unit), &index)))
                return E_FAIL;
            // AddUnit reports where it put the unit. If slot 1 is being filled and the index comes
            // back as 2, MoveUnit(1, 2, 0) takes the unit from 2 to 1: the target is the first
            // argument.
            if (index != slot)
                (void)c->MoveUnit(slot, index, 0);
        }
        (void)c->ResetPins();
    }
    m_source.SetModified();
    Notify([chain](IChainerView& v) { (void)v.OnConnectLinesChanged(-1); });
    if (kind > 0)
        (void)ShowProperties(nullptr, slot, chain);
    return S_OK;
}

HRESULT CChainEditSession::RemoveEffect(void*, int slot, int chain)
{
    CEffectChain* c = m_source.Chain(chain);
    if (c == nullptr || Unit(slot, chain) == nullptr)
        return E_FAIL;
    (void)CloseProperties(slot, chain);
    m_effectPresets.reset();
    {
        // The removal and ResetPins share one lock, so no block is processed between them with
        // pins that do not match the units.
        Locked lock(m_source);
        (void)c->RemoveUnit(slot);
        (void)c->ResetPins();
    }
    m_source.SetModified();
    return S_OK;
}

HRESULT CChainEditSession::ListChainPresets()
{
    // The list is built anew on each call, so indexes from an earlier list no longer hold. The
    // reader's result is ignored: what could be read is sorted and offered.
    m_chainPresets = std::make_unique<CEffectChainPresetList>();
    if (HRESULT hr = m_chainPresets->SetFolder(m_settings.presetFolder, 0); FAILED(hr))
        return hr;
    CMtDom dom;
    CMtReadSongXML reader(dom, nullptr, nullptr, static_cast<int>(m_settings.sampleRate), m_settings.vendorName,
                          m_settings.hostName, m_settings.hostVersion);
    reader.SetEffectHost(&m_host);
    (void)reader.ReadEffectChains(*m_chainPresets);
    m_chainPresets->Sort();
    return S_OK;
}

HRESULT CChainEditSession::GetChainPresetNames(Texts& names, int)
{
    names.clear();
    // Asking for the names reads the folder again. ApplyChainPreset and DeleteChainPreset then
    // take their index from this list without rereading it, so names should be fetched before
    // either is called.
    if (HRESULT hr = ListChainPresets(); FAILED(hr))
        return hr;
    names = m_chainPresets->Names();
    return S_OK;
}

HRESULT CChainEditSession::ApplyChainPreset(int index, bool* isUserPreset, int chain)
{
    CEffectChain* c = m_source.Chain(chain);
    if (c == nullptr || !m_chainPresets || m_chainPresets->GetItem(index) == nullptr)
        return E_FAIL;
    // The preset is read into the chain itself, and the chain's windows were created with pointers
    // to its present units, so they are closed first. Windows of other chains stay open.
    for (auto it = m_windows.begin(); it != m_windows.end();)
        it = it->first.first == chain ? m_windows.erase(it) : std::next(it);
    m_effectPresets.reset();
    CMtDom dom;
    CMtReadSongXML reader(dom, nullptr, nullptr, static_cast<int>(m_settings.sampleRate), m_settings.vendorName,
                          m_settings.hostName, m_settings.hostVersion);
    reader.SetEffectHost(&m_host);
    HRESULT hr = S_OK;
    {
        Locked lock(m_source);
        // Pins are reset and the source is marked modified whether or not the read succeeds,
        // because a read that fails part way may already have changed the chain.
        hr = reader.ReadEffectChainAt(*m_chainPresets, index, c);
        (void)c->ResetPins();
    }
    if (isUserPreset != nullptr)
        *isUserPreset = m_chainPresets->GetItem(index)->builtIn == 0;
    m_source.SetModified();
    return FAILED(hr) ? hr : S_OK;
}

HRESULT CChainEditSession::SaveChainPreset(std::string* name, int chain)
{
    CEffectChain* c = m_source.Chain(chain);
    if (c == nullptr || name == nullptr)
        return E_FAIL;
    std::string chosen;
    for (;;) {
        // The question comes back until the name is free or the user agrees to replace a preset of
        // their own. Cancelling or an empty name ends the save with E_FAIL.
        if (!m_dialogs.AskName(ViewText(7013), chosen) || chosen.empty())
            return E_FAIL;
        // The folder is reread for each name tried, so the search for a clash also sees presets
        // added since the names were last listed.
        if (FAILED(ListChainPresets()))
            return E_FAIL;
        int same = -1;
        for (int i = 0; i < m_chainPresets->GetCount(); ++i)
            if (m_chainPresets->GetItem(i)->name == chosen)
                same = i;
        if (same < 0)
            break;
        // A built-in preset of the name is never replaced; a user's one when agreed.
        if (m_chainPresets->GetItem(same)->builtIn == 0 && m_dialogs.Confirm(FormatText(7016, chosen, chosen))) {
            (void)m_chainPresets->Delete(same);
            break;
        }
    }
    std::unique_ptr<CMtRealtimeEffect> copy;
    if (FAILED(c->Clone(copy)))
        return E_FAIL;
    // The writer takes a track rather than a bare effect, so the chain is hung on a temporary one.
    // It has to be a clone because SetEffect takes ownership, and the live chain must stay where
    // it is.
    CMtEditTrack carrier;
    carrier.SetEffect(std::move(copy));
    CMtDom dom;
    CMtWriteSongXML writer(dom, CMtWriteSongXML::kWithBus);
    writer.SetEffectHost(&m_host);
    if (FAILED(writer.SaveEffectPreset(*m_chainPresets, chosen, &carrier)))
        return E_FAIL;
    *name = chosen;
    Notify([&chosen, chain](IChainerView& v) { (void)v.OnChainPresetSaved(chosen, chain); });
    return S_OK;
}

HRESULT CChainEditSession::DeleteChainPreset(int index, bool* deleted, int chain)
{
    if (deleted != nullptr)
        *deleted = false;
    // The index is a position in the list last built, so without a list there is nothing to
    // delete. A declined question gives S_FALSE, with *deleted still false.
    if (!m_chainPresets || m_chainPresets->GetItem(index) == nullptr)
        return E_INVALIDARG;
    if (!m_dialogs.Confirm(ViewText(61002)))
        return S_FALSE;
    if (HRESULT hr = m_chainPresets->Delete(index); FAILED(hr))
        return hr;
    if (deleted != nullptr)
        *deleted = true;
    Notify([index, chain](IChainerView& v) { (void)v.OnChainPresetDeleted(index, chain); });
    return S_OK;
}

HRESULT CChainEditSession::SetUnitBypass(int slot, bool bypass, int chain)
{
    CEffectUnit* unit = slot >= 8 ? nullptr : Unit(slot, chain);
    if (unit == nullptr)
        return E_FAIL;
    {
        Locked lock(m_source);
        (void)unit->SetBypass(bypass ? 1 : 0);
    }
    // An open property window has a bypass button of its own, which is set here so that it agrees
    // with the unit whoever made the change.
    if (CWndEffectRealtimeProperty* window = GetPropertyWindow(slot, chain))
        window->SetBypassButton(bypass);
    m_source.SetModified();
    Notify([chain](IChainerView& v) { (void)v.OnUnitBypassChanged(chain); });
    return S_OK;
}

HRESULT CChainEditSession::SetChainBypass(bool bypass, int chain)
{
    CEffectChain* c = m_source.Chain(chain);
    if (c == nullptr)
        return E_FAIL;
    {
        Locked lock(m_source);
        (void)c->SetBypass(bypass ? 1 : 0);
    }
    m_source.SetModified();
    Notify([bypass, chain](IChainerView& v) { (void)v.OnChainBypassChanged(bypass, chain); });
    return S_OK;
}

HRESULT CChainEditSession::GetChainBypass(bool* bypass, int chain)
{
    CEffectChain* c = m_source.Chain(chain);
    if (c == nullptr || bypass == nullptr)
        return E_FAIL;
    *bypass = c->GetBypass() != 0;
    return S_OK;
}

HRESULT CChainEditSession::MoveUnit(int from, int to, int* newIndex, int chain)
{
    CEffectChain* c = m_source.Chain(chain);
    if (c == nullptr || Unit(from, chain) == nullptr)
        return E_FAIL;
    // The target is an insertion point counted before the unit is taken out, so the unit count
    // itself means the end of the chain.
    to = std::clamp(to, 0, c->GetUnitCount());
    // Windows are keyed by slot, and a move renumbers the units between the two places, so they
    // are all closed rather than left under a wrong slot. This includes the windows of other
    // chains.
    m_windows.clear();
    m_effectPresets.reset();
    {
        Locked lock(m_source);
        if (FAILED(c->MoveUnit(to, from, 0)))
            return E_FAIL;
        (void)c->ResetPins();
    }
    // Taking the unit out shifts the later ones down by one. In a chain of four, a move from 0 to
    // 4 ends at 3, while a move from 3 to 1 ends at 1.
    if (newIndex != nullptr)
        *newIndex = to > from ? to - 1 : to;
    m_source.SetModified();
    Notify([](IChainerView& v) { (void)v.OnConnectLinesChanged(-1); });
    return S_OK;
}

HRESULT CChainEditSession::IsMasterMode(int chain, bool* isMaster)
{
    if (chain < 0 || isMaster == nullptr)
        return E_FAIL;
    *isMaster = m_source.IsMaster(chain);
    return S_OK;
}

HRESULT CChainEditSession::GetMasterMixerNames(Texts& names, Texts& files, int)
{
    // No master mixers are offered, so both lists come back empty with success.
    names.clear();
    files.clear();
    return S_OK;
}

HRESULT CChainEditSession::SetStereoBalance(double value)
{
    // The balance is parameter 0 of a separate unit handed out by the source, not a slot of a
    // chain. Views are told of it with chain number 0.
    CEffectUnit* balance = m_source.Balance();
    if (balance == nullptr || value > 1.0)
        return E_FAIL;
    {
        Locked lock(m_source);
        (void)balance->SetParameter(0, static_cast<float>(value));
    }
    m_source.SetModified();
    Notify([value](IChainerView& v) { (void)v.OnStereoBalanceChanged(value, 0); });
    return S_OK;
}

HRESULT CChainEditSession::GetStereoBalance(double* value)
{
    CEffectUnit* balance = m_source.Balance();
    float v = 0.5f;
    // The caller's variable is written only after a successful read; on failure it keeps what it
    // had.
    if (balance == nullptr || value == nullptr || FAILED(balance->GetParameter(0, &v, nullptr, nullptr, nullptr)))
        return E_FAIL;
    *value = v;
    return S_OK;
}

HRESULT CChainEditSession::SetSendLevel(double value, int chain)
{
    CEffectUnit* level = m_source.SendLevel(chain);
    if (level == nullptr)
        return E_FAIL;
    {
        Locked lock(m_source);
        (void)level->SetParameter(0, static_cast<float>(std::clamp(value, 0.0, 1.0)));
    }
    m_source.SetModified();
    Notify([value, chain](IChainerView& v) { (void)v.OnSendLevelChanged(value, chain); });
    return S_OK;
}

HRESULT CChainEditSession::GetSendLevel(double* value, int chain)
{
    // The send level is likewise parameter 0 of its own unit, one for each chain number asked for.
    // Where the source has none, reading and setting both fail.
    CEffectUnit* level = m_source.SendLevel(chain);
    float v = 1.0f;
    if (level == nullptr || value == nullptr || FAILED(level->GetParameter(0, &v, nullptr, nullptr, nullptr)))
        return E_FAIL;
    *value = v;
    return S_OK;
}

HRESULT CChainEditSession::GetChainTitle(std::string* title, int)
{
    // The title is empty for any chain number, and the call still succeeds.
    if (title != nullptr)
        title->clear();
    return S_OK;
}

HRESULT CChainEditSession::SetModified(bool modified)
{
    // Passing false does nothing: the mark can be set through here but not cleared.
    if (modified)
        m_source.SetModified();
    return S_OK;
}

HRESULT CChainEditSession::SetPin(int unit, int pin, bool on, bool isInput, int chain)
{
    CEffectChain* c = m_source.Chain(chain);
    if (c == nullptr || pin < 0 || pin >= kPins)
        return E_FAIL;
    // The terminal number addresses the chain's own pins instead of a unit's. The cast gives both
    // branches the common node type, so one path serves both.
    IMtEffectNode* node = unit == kChainTerminal ? static_cast<IMtEffectNode*>(c) : Unit(unit, chain);
    if (node == nullptr)
        return E_FAIL;
    {
        Locked lock(m_source);
        // A refused pin returns from inside the locked block: the lock is released, and neither
        // the modified mark nor the views are touched.
        if (FAILED(node->SetPinStatus(isInput, pin, on ? 1 : 0)))
            return E_FAIL;
        (void)c->ResetPins();
    }
    m_source.SetModified();
    Notify([=](IChainerView& v) {
        (void)(isInput ? v.OnInputPinChanged(unit, pin, on, chain) : v.OnOutputPinChanged(unit, pin, on, chain));
        (void)v.OnConnectLinesChanged(-1);
    });
    return S_OK;
}

HRESULT CChainEditSession::SetInputPinStatus(int unit, int pin, bool on, int chain)
{
    return SetPin(unit, pin, on, true, chain);
}

HRESULT CChainEditSession::SetOutputPinStatus(int unit, int pin, bool on, int chain)
{
    return SetPin(unit, pin, on, false, chain);
}

HRESULT CChainEditSession::GetUnitPins(int unit, std::array<int, kPins>& inputs, std::array<int, kPins>& outputs,
                                       std::array<std::string, kPins>& inputNames,
                                       std::array<std::string, kPins>& outputNames, int chain)
{
    CEffectUnit* u = Unit(unit, chain);
    if (u == nullptr)
        return E_FAIL;
    for (int p = 0; p < kPins; ++p) {
        const auto i = static_cast<size_t>(p);
        // The status is set to 2 before each query, so a pin the unit does not report shows 2
        // instead of the value left by the previous one.
        int status = 2;
        (void)u->GetPinStatus(true, p, &status);
        inputs[i] = status;
        status = 2;
        (void)u->GetPinStatus(false, p, &status);
        outputs[i] = status;
        // The arrays have a fixed size while a unit may have fewer pins. With two input pins, the
        // input names from index 2 on are empty.
        inputNames[i] = i < u->GetInputPins().size() ? u->GetInputPins()[i].name : std::string();
        outputNames[i] = i < u->GetOutputPins().size() ? u->GetOutputPins()[i].name : std::string();
    }
    return S_OK;
}

HRESULT CChainEditSession::GetChainPin(int pin, int* inputState, int* outputState, std::string* inputName,
                                       std::string* outputName, int chain)
{
    CEffectChain* c = m_source.Chain(chain);
    // The results are filled in even when there is no chain: both states stay 1 and only the
    // return value tells. Names count from one, so pin 0 is called "1".
    int in = 1, out = 1;
    if (c != nullptr) {
        (void)c->GetPinStatus(true, pin, &in);
        (void)c->GetPinStatus(false, pin, &out);
    }
    if (inputState != nullptr)
        *inputState = in;
    if (outputState != nullptr)
        *outputState = out;
    if (inputName != nullptr)
        *inputName = std::to_string(pin + 1);
    if (outputName != nullptr)
        *outputName = std::to_string(pin + 1);
    return c != nullptr ? S_OK : E_FAIL;
}

HRESULT CChainEditSession::SwapPins(int unit, int pinA, int pinB, bool isInput, int chain)
{
    CEffectChain* c = m_source.Chain(chain);
    IMtEffectNode* node = c == nullptr ? nullptr : unit == kChainTerminal ? static_cast<IMtEffectNode*>(c) : Unit(unit, chain);
    if (node == nullptr || pinA < 0 || pinB < 0 || pinA >= kPins || pinB >= kPins)
        return E_FAIL;
    {
        Locked lock(m_source);
        // All four values are read before any is written, otherwise the second pin would get back
        // its own value. If pin A has order 0 and status 1 and pin B has order 3 and status 0, A
        // ends with 3 and 0, and B with 0 and 1.
        int a = -1, b = -1, sa = 2, sb = 2;
        (void)node->GetPinOrderAt(isInput, pinA, &a);
        (void)node->GetPinOrderAt(isInput, pinB, &b);
        (void)node->GetPinStatus(isInput, pinA, &sa);
        (void)node->GetPinStatus(isInput, pinB, &sb);
        (void)node->SetPinOrder(isInput, pinA, b);
        (void)node->SetPinOrder(isInput, pinB, a);
        (void)node->SetPinStatus(isInput, pinA, sb);
        (void)node->SetPinStatus(isInput, pinB, sa);
        (void)c->ResetPins();
    }
    m_source.SetModified();
    Notify([](IChainerView& v) { (void)v.OnConnectLinesChanged(-1); });
    return S_OK;
}

HRESULT CChainEditSession::ResetConnections(int chain)
{
    CEffectChain* c = m_source.Chain(chain);
    if (c == nullptr)
        return E_FAIL;
    {
        // The new wiring and ResetPins happen under one lock, so processing does not see the first
        // without the second.
        Locked lock(m_source);
        (void)c->AutoConnect();
        (void)c->ResetPins();
    }
    m_source.SetModified();
    Notify([](IChainerView& v) { (void)v.OnConnectLinesChanged(-1); });
    return S_OK;
}

CEffectPresetList* CChainEditSession::BoundPresets(int slot, int chain)
{
    CEffectUnit* unit = Unit(slot, chain);
    // A unit without a descriptor gets no presets.
    if (unit == nullptr || unit->GetDescriptor() == nullptr)
        return nullptr;
    // One list object is reused for all units and bound again on each call. The returned pointer
    // therefore speaks for this slot only until the next call for another one, and it dies with
    // any edit that resets the list.
    if (!m_effectPresets)
        m_effectPresets = std::make_unique<CEffectPresetList>(m_settings.vendorName, m_settings.hostName,
                                                              m_settings.presetFolder);
    (void)m_effectPresets->Bind(unit);
    return m_effectPresets.get();
}

HRESULT CChainEditSession::GetEffectPresetNames(int slot, Texts& names, int chain)
{
    names.clear();
    CEffectPresetList* list = BoundPresets(slot, chain);
    // A null list has two causes, told apart here: E_INVALIDARG when the slot holds no unit,
    // E_FAIL when the unit has no descriptor.
    if (list == nullptr)
        return Unit(slot, chain) == nullptr ? E_INVALIDARG : E_FAIL;
    names = list->Names();
    return S_OK;
}

HRESULT CChainEditSession::ApplyEffectPreset(int slot, int index, bool* isUserPreset, int chain)
{
    CEffectPresetList* list = BoundPresets(slot, chain);
    if (list == nullptr || list->GetRecord(index) == nullptr)
        return E_FAIL;
    HRESULT hr = S_OK;
    {
        // Applying a preset changes the live unit, so it runs under the lock; finding the list and
        // checking the index do not need it.
        Locked lock(m_source);
        hr = list->Apply(index);
    }
    if (isUserPreset != nullptr)
        *isUserPreset = list->GetRecord(index)->builtIn == 0;
    m_source.SetModified();
    return hr;
}

HRESULT CChainEditSession::SaveEffectPreset(int slot, std::string* name, platform::MessageId, int chain)
{
    CEffectPresetList* list = BoundPresets(slot, chain);
    if (list == nullptr || name == nullptr)
        return E_FAIL;
    std::string chosen;
    for (;;) {
        if (!m_dialogs.AskName(ViewText(7013), chosen) || chosen.empty())
            return E_FAIL;
        int same = -1;
        for (int i = 0; i < list->GetCount(); ++i)
            if (list->GetRecord(i)->name == chosen)
                same = i;
        if (same < 0)
            break;
        // A built-in preset of the same name, or a refusal to replace, leads back to the question.
        // Only a user's own preset is deleted, and only after consent.
        if (list->GetRecord(same)->builtIn == 0 && m_dialogs.Confirm(FormatText(7016, chosen, chosen))) {
            (void)list->Delete(same);
            break;
        }
    }
    // The caller's name is filled in only once the save has succeeded.
    if (HRESULT hr = list->Save(chosen); FAILED(hr))
        return hr;
    *name = chosen;
    return S_OK;
}

HRESULT CChainEditSession::DeleteEffectPreset(int slot, int index, bool* deleted, int chain)
{
    if (deleted != nullptr)
        *deleted = false;
    if (index < 0)
        return E_INVALIDARG;
    CEffectPresetList* list = BoundPresets(slot, chain);
    if (list == nullptr)
        return E_FAIL;
    if (!m_dialogs.Confirm(ViewText(61002)))
        return S_FALSE;
    // Only negative indexes are refused above; for any other the list's own result decides, and
    // *deleted turns true only when it reports success.
    const HRESULT hr = list->Delete(index);
    if (SUCCEEDED(hr) && deleted != nullptr)
        *deleted = true;
    return hr;
}

} // namespace effectviews

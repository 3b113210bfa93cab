// The chain operations' unit windows and unit presets: one floating property window
// and one preset list per unit and target, created on demand, renumbered when units
// move, stowed (masters: hidden; the element chain: closed, its place remembered by
// the unit's name) when a chainer closes.
#include "editing/chains/CLDChainOperations.h"

#include "effects/chain/CEffectChain.h"
#include "effects/views/CWndEffectRealtimeProperty.h"
#include "effects/views/EffectStages.h"
#include "model/nodes/CMtBus.h"
#include "shell/common/MessageBox.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>

using effectviews::CWndEffectRealtimeProperty;
using effectviews::IChainerView;
using effectviews::Texts;

namespace {


} // namespace

// The window goes one pixel right of the anchor if it fits there, otherwise against the right edge
// of the work area. With a work area from 0 to 1920 and a window 400 wide, an anchor ending at
// 1000 gives x 1001, while one ending at 1600 fails the test against 1520 and gives 1519. The y is
// the anchor's own and is not clamped.
QPoint PlaceBesideAnchor(const QRect& workArea, const QRect& anchor, const QSize& window)
{
    // Right edges are exclusive here, as the window system counts them.
    const int workRight = workArea.x() + workArea.width();
    const int anchorRight = anchor.x() + anchor.width();
    const int x = anchorRight < workRight - window.width() || anchorRight < 0 ? anchorRight + 1
                                                                              : workRight - window.width() - 1;
    return {x, anchor.y()};
}

// Targets -1, 0 and 1 take the array slots 0, 1 and 2; for any other target the result is null,
// which callers must test.
CLDChainOperations::UnitWindows* CLDChainOperations::WindowsOf(int target)
{
    return target >= -1 && target <= 1 ? &m_unitWindows[static_cast<size_t>(target + 1)] : nullptr;
}

const CLDChainOperations::UnitWindows* CLDChainOperations::WindowsOf(int target) const
{
    return target >= -1 && target <= 1 ? &m_unitWindows[static_cast<size_t>(target + 1)] : nullptr;
}

// Null covers a bad target, an index beyond the list and a slot whose window is not open, so
// callers need a single test.
CWndEffectRealtimeProperty* CLDChainOperations::GetUnitWindow(int unit, int target) const
{
    const UnitWindows* w = WindowsOf(target);
    if (w == nullptr || unit < 0 || unit >= static_cast<int>(w->windows.size()))
        return nullptr;
    return w->windows[static_cast<size_t>(unit)].data();
}

// Indexes from kConverterUnit up do not reach into the chain: they mean the bus's surround
// converter, which exists for targets 0 and 1 only. Everything below is looked up in the chain,
// and a failed lookup gives null.
CEffectUnit* CLDChainOperations::UnitOf(int unit, int target)
{
    if (unit < 0)
        return nullptr;
    if (unit >= kConverterUnit) {
        CMtBus* bus = m_targets.Bus();
        if (bus == nullptr || target < 0 || target > 1)
            return nullptr;
        return dynamic_cast<CEffectUnit*>(bus->GetSurroundConverter(target));
    }
    CEffectChain* chain = Chain(target);
    CEffectUnit* u = nullptr;
    if (chain == nullptr || FAILED(chain->GetUnit(unit, &u)))
        return nullptr;
    return u;
}

// A list is found only after ShowUnitWindow has made one for this slot, so the preset calls below
// fail for a unit whose window was never opened.
CEffectPresetList* CLDChainOperations::PresetsOf(int unit, int target)
{
    UnitWindows* w = WindowsOf(target);
    if (w == nullptr || unit < 0 || unit >= static_cast<int>(w->presets.size()))
        return nullptr;
    return w->presets[static_cast<size_t>(unit)].get();
}

void CLDChainOperations::SetUnitWindowTitle(int unit, int target)
{
    CWndEffectRealtimeProperty* window = GetUnitWindow(unit, target);
    CEffectUnit* u = UnitOf(unit, target);
    if (window == nullptr || u == nullptr)
        return;
    TLDEffectEntries special;
    (void)m_catalogue.ReadSpecialEffects(special);
    // The name in the special effects catalogue wins over the converter's name from the bus, and
    // that over the name the unit gives itself.
    std::string name;
    if (const TLDEffectEntry* entry = CLDEffectCatalogue::FindCatalogueEntryOfUnit(special, u))
        name = entry->name;
    else if (unit >= kConverterUnit)
        (void)GetBusConverterName(&name, nullptr, target);
    else
        (void)u->GetName(&name);
    // Numbers shown to the user start at 1: unit 2 named Echo becomes "3 - Echo". The converter
    // has no place in the chain order and shows its name alone.
    const std::string title = unit >= kConverterUnit ? name : std::to_string(unit + 1) + " - " + name;
    window->SetTitle(QString::fromStdString(title));
    window->update();
}

// Pairs the window in slot i with the unit now at index i and rewrites its title. The window lists
// must therefore already follow the new chain order when this runs.
void CLDChainOperations::RenumberUnitWindows()
{
    for (int t = -1; t <= 1; ++t) {
        // No null test is needed, because the loop runs over exactly the targets WindowsOf
        // accepts.
        UnitWindows* w = WindowsOf(t);
        for (size_t i = 0; i < w->windows.size(); ++i) {
            CEffectUnit* u = UnitOf(static_cast<int>(i), t);
            if (w->windows[i] == nullptr || u == nullptr)
                continue;
            w->windows[i]->SetEffect(static_cast<int>(i), u);
            SetUnitWindowTitle(static_cast<int>(i), t);
        }
    }
}

// Opens the unit's window, or brings the existing one to the front. Position, title, name and
// bypass state are set before show, so the window does not appear with old values.
HRESULT CLDChainOperations::ShowUnitWindow(QWidget* anchor, int unit, int target)
{
    UnitWindows* w = WindowsOf(target);
    CEffectUnit* u = UnitOf(unit, target);
    if (w == nullptr || u == nullptr)
        return E_FAIL;
    CEffectChain* chain = Chain(target);
    // Both lists grow to cover the whole chain and this unit, whichever needs more: unit 1 in a
    // chain of 4 gives 4 slots, while the converter needs kConverterUnit + 1. They are never
    // shortened here.
    const size_t needed =
        std::max<size_t>(static_cast<size_t>(unit) + 1, chain != nullptr ? static_cast<size_t>(chain->GetUnitCount()) : 0);
    if (w->windows.size() < needed)
        w->windows.resize(needed);
    if (w->presets.size() < needed)
        w->presets.resize(needed);
    const auto i = static_cast<size_t>(unit);
    // The preset list is made before the window, so a preset request that arrives while the window
    // is being created already finds it. It is kept for later calls even if creating the window
    // fails.
    if (!w->presets[i]) {
        const CChainHostIdentity identity = ReadChainHostIdentity();
        w->presets[i] = std::make_unique<CEffectPresetList>(identity.vendorName, identity.hostName, identity.presetFolder);
    }
    bool created = false;
    if (!w->windows[i]) {
        QWidget* owner = m_owner != nullptr ? m_owner : anchor;
        if (owner == nullptr)
            return E_FAIL;
        // Until release below, the unique_ptr destroys the window on each early return, and the
        // slot stays empty so that a later call can try again.
        auto window = std::make_unique<CWndEffectRealtimeProperty>(owner, this, unit, u, target);
        if (!window->Create())
            return E_FAIL;
        // The editor (or, without one, the parameter panel; a 100 x 100 area for an
        // editor that reports none).
        if (HRESULT hr = window->ShowEditorOrPanel(); FAILED(hr))
            return hr;
        w->windows[i] = window.release(); // the owner widget holds it from here
        created = true;
    }
    CWndEffectRealtimeProperty& window = *w->windows[i];
    // Only a new window is placed beside the anchor. A configured work area is preferred; the
    // screen's available area serves when that is empty.
    if (created && anchor != nullptr) {
        QRect area = m_workArea;
        if (area.isEmpty())
            if (QScreen* screen = anchor->screen() != nullptr ? anchor->screen() : QGuiApplication::primaryScreen())
                area = screen->availableGeometry();
        window.move(PlaceBesideAnchor(area, anchor->frameGeometry(), window.frameGeometry().size()));
    }
    SetUnitWindowTitle(unit, target);
    std::string name;
    (void)u->GetName(&name);
    // The shortened name is both the window's property and the key into m_places. StowUnitWindows
    // reads the property back to store the position, so the cut must come before both uses.
    if (name.size() > kMaxUnitName)
        name.resize(kMaxUnitName);
    window.setProperty("unitName", QString::fromStdString(name));
    if (unit < kConverterUnit)
        window.SetBypassButton(u->GetBypass() != 0);
    // A remembered place overrides the one beside the anchor. Places are kept by name, so units
    // with the same name share one.
    if (const auto place = m_places.find(name); place != m_places.end())
        window.move(place->second);
    window.show();
    window.raise();
    return S_OK;
}

// Closes the editor first, then the window, then drops the preset list. The emptied slot stays in
// both lists, so the indexes of the units behind it do not change; RemoveUnitWindow is the call
// that closes the gap.
HRESULT CLDChainOperations::CloseUnitWindow(int unit, int target)
{
    if (unit < 0)
        return S_OK;
    UnitWindows* w = WindowsOf(target);
    if (w == nullptr)
        return E_INVALIDARG;
    CEffectUnit* u = UnitOf(unit, target);
    if (unit >= kConverterUnit && m_targets.Bus() == nullptr)
        return E_FAIL;
    // A missing unit does not stop the cleanup: window and presets still go, and E_INVALIDARG is
    // returned afterwards.
    HRESULT hr = u != nullptr ? u->CloseEditor() : E_INVALIDARG;
    const auto i = static_cast<size_t>(unit);
    if (i < w->windows.size() && w->windows[i]) {
        w->windows[i]->Close();
        delete w->windows[i].data();
        w->windows[i] = nullptr;
    }
    if (i < w->presets.size())
        w->presets[i].reset();
    if (u == nullptr)
        return E_INVALIDARG;
    return FAILED(hr) ? hr : S_OK;
}

// Runs over every possible chain index, not just those in use, and stops before the converter,
// whose window stays open. Slots without a window are harmless, so the results are ignored.
void CLDChainOperations::CloseUnitWindows(int target, int first)
{
    for (int unit = std::max(first, 0); unit < kConverterUnit; ++unit)
        (void)CloseUnitWindow(unit, target);
}

// Unlike CloseUnitWindows this follows the list's length, so it also reaches a converter window,
// and it then empties both lists.
void CLDChainOperations::EndUnitWindows(int target)
{
    UnitWindows* w = WindowsOf(target);
    if (w == nullptr)
        return;
    for (size_t i = 0; i < w->windows.size(); ++i)
        (void)CloseUnitWindow(static_cast<int>(i), target);
    w->windows.clear();
    w->presets.clear();
}

// With cap set, the converter's list at index kConverterUnit survives. Only the lists are freed;
// their slots remain, so ShowUnitWindow can fill them again.
void CLDChainOperations::FreePresetLists(int target, bool cap)
{
    UnitWindows* w = WindowsOf(target);
    if (w == nullptr)
        return;
    const size_t count = cap ? std::min<size_t>(w->presets.size(), kConverterUnit) : w->presets.size();
    for (size_t i = 0; i < count; ++i)
        w->presets[i].reset();
}

// Call this while the chain still holds the unit at this index, since CloseUnitWindow looks it up
// there to close its editor. Titles are not touched; RenumberUnitWindows does that once the chain
// has changed too.
void CLDChainOperations::RemoveUnitWindow(int unit, int target)
{
    (void)CloseUnitWindow(unit, target);
    UnitWindows* w = WindowsOf(target);
    if (w == nullptr || unit < 0 || unit >= kConverterUnit)
        return;
    const auto i = static_cast<size_t>(unit);
    if (i < w->windows.size())
        w->windows.erase(w->windows.begin() + static_cast<std::ptrdiff_t>(i));
    if (i < w->presets.size())
        w->presets.erase(w->presets.begin() + static_cast<std::ptrdiff_t>(i));
}

void CLDChainOperations::MoveUnitWindow(int from, int to, int target)
{
    UnitWindows* w = WindowsOf(target);
    CEffectChain* chain = Chain(target);
    if (w == nullptr || chain == nullptr || from < 0 || from >= kConverterUnit)
        return;
    // The lists may be shorter than the chain, as they grow only when a window is opened. Filling
    // them up with empty slots first makes the index of every unit valid in both.
    const auto count = static_cast<size_t>(chain->GetUnitCount());
    if (w->windows.size() < count)
        w->windows.resize(count);
    if (w->presets.size() < count)
        w->presets.resize(count);
    if (static_cast<size_t>(from) >= count)
        return;
    size_t place = static_cast<size_t>(std::clamp(to, 0, static_cast<int>(count)));
    if (from < to && place == count)
        --place;
    // Windows and preset lists go through the same move, because a unit's window and its presets
    // are found by one common index. After the erase the list is one shorter, hence the limit on
    // the insert position.
    auto move = [&](auto& list) {
        auto item = std::move(list[static_cast<size_t>(from)]);
        list.erase(list.begin() + from);
        list.insert(list.begin() + static_cast<std::ptrdiff_t>(std::min(place, list.size())), std::move(item));
    };
    move(w->windows);
    move(w->presets);
}

// The windows stay in their slots and the unit editors and preset lists are left alone;
// CloseUnitWindow is what deletes them.
HRESULT CLDChainOperations::EndUnitWindowDialogs(int target)
{
    if (UnitWindows* w = WindowsOf(target))
        for (auto& window : w->windows)
            if (window)
                window->Close();
    return S_OK;
}

HRESULT CLDChainOperations::StowUnitWindows(int target)
{
    UnitWindows* w = WindowsOf(target);
    if (w == nullptr)
        return E_INVALIDARG;
    HRESULT last = S_OK;
    for (size_t i = 0; i < w->windows.size(); ++i) {
        CWndEffectRealtimeProperty* window = w->windows[i].data();
        if (window == nullptr)
            continue;
        window->Close();
        if (target >= 0 && window->isVisible()) {
            window->hide();
            continue;
        }
        // The position has to be read before CloseUnitWindow, which deletes the window.
        // ShowUnitWindow looks it up under the same name when the window is next opened.
        m_places[window->property("unitName").toString().toStdString()] = window->pos();
        last = CloseUnitWindow(static_cast<int>(i), target);
    }
    // This is the result of the last window closed, or S_OK if none had to be; hiding does not
    // affect it.
    return last;
}

// Brings back what StowUnitWindows hid. The converter's window returns only when the caller asks
// for it.
void CLDChainOperations::ShowHiddenUnitWindows(int target, bool converter)
{
    UnitWindows* w = WindowsOf(target);
    if (w == nullptr)
        return;
    for (size_t i = 0; i < w->windows.size(); ++i)
        if (w->windows[i] && w->windows[i]->isHidden() && (static_cast<int>(i) < kConverterUnit || converter))
            w->windows[i]->show();
}

// Goes through all three targets, because a preset saved or deleted from one window may also be
// listed in the combo of another.
void CLDChainOperations::RefreshPresetCombos()
{
    for (UnitWindows& w : m_unitWindows)
        for (auto& window : w.windows)
            if (window)
                window->RefillPresetCombo();
}

// --- The chainer screens' requests ---------------------------------------------------

HRESULT CLDChainOperations::ShowProperties(void* window, int slot, int chain)
{
    return ShowUnitWindow(static_cast<QWidget*>(window) != nullptr ? static_cast<QWidget*>(window) : m_owner, slot,
                          chain);
}

HRESULT CLDChainOperations::CloseProperties(int slot, int chain)
{
    return CloseUnitWindow(slot, chain);
}

HRESULT CLDChainOperations::HidePropertyWindows(int chain)
{
    return StowUnitWindows(chain);
}

HRESULT CLDChainOperations::SetUnitBypass(int slot, bool bypass, int chain)
{
    // The converter has no bypass here, so its index is refused with E_FAIL, like an empty slot.
    CEffectUnit* unit = slot < kConverterUnit ? UnitOf(slot, chain) : nullptr;
    if (unit == nullptr)
        return E_FAIL;
    // Only the change to the unit runs inside Locked; the button, the modified mark and the views
    // follow outside it.
    Locked(chain, [&] { (void)unit->SetBypass(bypass ? 1 : 0); });
    if (CWndEffectRealtimeProperty* window = GetUnitWindow(slot, chain))
        window->SetBypassButton(bypass);
    m_targets.SetModified();
    Notify([chain](IChainerView& v) { (void)v.OnUnitBypassChanged(chain); });
    return S_OK;
}

HRESULT CLDChainOperations::MoveUnit(int from, int to, int* newIndex, int chain)
{
    CEffectChain* c = Chain(chain);
    if (c == nullptr || to < 0 || from < 0 || from >= c->GetUnitCount())
        return E_FAIL;
    to = std::min(to, c->GetUnitCount());
    HRESULT hr = S_OK;
    // The pins are reset in the same locked step as the move, and only if it succeeded, so the new
    // order is not exposed with the old pins in between.
    Locked(chain, [&] {
        hr = c->MoveUnit(to, from, 0);
        if (SUCCEEDED(hr))
            (void)c->ResetPins();
    });
    if (FAILED(hr))
        return hr;
    // The chain has moved by now, the windows follow, and renumbering comes last because it
    // matches both by index. A failed chain move returns earlier and leaves the windows as they
    // were.
    MoveUnitWindow(from, to, chain);
    RenumberUnitWindows();
    if (newIndex != nullptr)
        *newIndex = from < to ? to - 1 : to;
    m_targets.SetModified();
    Notify([](IChainerView& v) { (void)v.OnConnectLinesChanged(-1); });
    return S_OK;
}

// --- Unit presets ------------------------------------------------------------------------

HRESULT CLDChainOperations::GetEffectPresetNames(int slot, Texts& names, int chain)
{
    names.clear();
    CEffectPresetList* list = PresetsOf(slot, chain);
    if (list == nullptr)
        return E_FAIL;
    CEffectUnit* unit = UnitOf(slot, chain);
    if (unit == nullptr)
        return E_INVALIDARG;
    if (HRESULT hr = list->Bind(unit); FAILED(hr))
        return hr;
    names = list->Names();
    return S_OK;
}

// The index counts in the list as it was last bound, normally by GetEffectPresetNames; nothing is
// bound again here.
HRESULT CLDChainOperations::ApplyEffectPreset(int slot, int index, bool* isUserPreset, int chain)
{
    CEffectPresetList* list = PresetsOf(slot, chain);
    if (list == nullptr || list->GetRecord(index) == nullptr)
        return E_FAIL;
    HRESULT hr = S_OK;
    Locked(chain, [&] { hr = list->Apply(index); });
    if (FAILED(hr))
        return hr;
    if (isUserPreset != nullptr)
        *isUserPreset = list->GetRecord(index)->builtIn == 0;
    m_targets.SetModified();
    return S_OK;
}

// Asks for a name until it is free, the user agrees to replace a preset of their own, or the
// dialog is cancelled. Cancelling or an empty name returns E_FAIL, and name is written only on
// success.
HRESULT CLDChainOperations::SaveEffectPreset(int slot, std::string* name, platform::MessageId dialogMessage, int chain)
{
    CEffectPresetList* list = PresetsOf(slot, chain);
    if (list == nullptr || name == nullptr)
        return E_FAIL;
    // The unit's property window learns of the dialog, so that closing it ends the dialog.
    platform::TargetHandle window{};
    if (const UnitWindows* w = WindowsOf(chain); w != nullptr && slot >= 0 && slot < static_cast<int>(w->windows.size()))
        if (const effectviews::CWndEffectRealtimeProperty* open = w->windows[static_cast<size_t>(slot)].data())
            window = open->NotifyTarget();
    std::string chosen;
    std::string replaced; // the name file of the user preset the new one replaces
    // Every way out of the loop has to reach the matching call with false, including the error
    // returns.
    m_targets.EnableChainerWindows(chain, true);
    for (;;) {
        if (!m_dialogs.AskName(chosen, window, dialogMessage) || chosen.empty()) {
            m_targets.EnableChainerWindows(chain, false);
            return E_FAIL;
        }
        // The names themselves are not used; the call binds the list again so that the search
        // below sees its current records.
        Texts names;
        if (HRESULT hr = GetEffectPresetNames(slot, names, chain); FAILED(hr)) {
            m_targets.EnableChainerWindows(chain, false);
            return hr;
        }
        int same = -1;
        for (int i = 0; i < list->GetCount(); ++i)
            if (list->GetRecord(i)->name == chosen) {
                same = i;
                break;
            }
        if (same < 0)
            break;
        // Built-in presets cannot be replaced, so the user is asked again. Answering no to the
        // replace question below also leads back to the dialog.
        if (list->GetRecord(same)->builtIn != 0) {
            (void)ShowMessageText(effectviews::FormatText(7003, chosen), MB_OK | MB_ICONEXCLAMATION);
            continue;
        }
        if (ShowMessageText(effectviews::FormatText(7016, chosen, chosen), MB_YESNO | MB_ICONEXCLAMATION) == IDYES) {
            replaced = list->GetRecord(same)->file;
            break;
        }
    }
    m_targets.EnableChainerWindows(chain, false);
    // The new preset is written first (files of new names); the old one goes only once
    // that succeeded, so a failed write loses nothing.
    if (HRESULT hr = list->Save(chosen); FAILED(hr))
        return hr;
    // After the save two records can carry the same name and the indexes may have shifted, so the
    // old one is found by its file.
    if (!replaced.empty())
        for (int i = 0; i < list->GetCount(); ++i)
            if (list->GetRecord(i)->builtIn == 0 && list->GetRecord(i)->file == replaced) {
                (void)list->Delete(i);
                break;
            }
    RefreshPresetCombos();
    *name = chosen;
    return S_OK;
}

// Declining returns S_OK just as a deletion does, so callers must read deleted to tell them apart.
HRESULT CLDChainOperations::DeleteEffectPreset(int slot, int index, bool* deleted, int chain)
{
    if (deleted != nullptr)
        *deleted = false;
    if (index < 0)
        return E_INVALIDARG;
    CEffectPresetList* list = PresetsOf(slot, chain);
    if (list == nullptr)
        return E_FAIL;
    m_targets.EnableChainerWindows(chain, true);
    const int answer = ShowMessageText(effectviews::ViewText(61002), MB_YESNO | MB_ICONEXCLAMATION);
    m_targets.EnableChainerWindows(chain, false);
    if (answer != IDYES)
        return S_OK;
    const HRESULT hr = list->Delete(index);
    if (SUCCEEDED(hr)) {
        if (deleted != nullptr)
            *deleted = true;
        RefreshPresetCombos();
    }
    return hr;
}

// The edit controller's operations of the chainer screens over its chain targets:
// they pass on to the chain operations, which own the unit windows, presets and
// routing; the controller adds the master chainer windows, the channel mode and the
// plug-in instances of catalogue entries.
#include "editing/chains/CDlgEffectRealtimeChainerZu.h"
#include "editing/chains/CLDChainOperations.h"
#include "editing/chains/CLDControllerChainTargets.h"
#include "editing/commands/CBWCmdOutputTrack.h"
#include "editing/controllers/CLDControllerEditImp.h"
#include "effects/chain/CEffectChain.h"
#include "effects/units/CPluginEffectUnit.h"
#include "model/nodes/CMtManager.h"
#include "model/nodes/CMtSong.h"
#include "model/nodes/CMtSoundElement.h"
#include "model/project/CLDProject.h"

#include <QWidget>

namespace {

// The speaker arrangement codes of stereo and 5.1.
constexpr int kArrangementStereo = 1;
constexpr int kArrangement51 = 15;

} // namespace

void CLDControllerChainTargets::EnableChainerWindows(int target, bool disable)
{
    (void)m_controller.EnableChainerWindows(target, disable);
}

int CLDControllerEditImp::IsMasterChainerVisible(int target)
{
    // GetMasterChainer answers null for a window that was not created yet and for a target other
    // than 0 or 1, so all of these count as not visible.
    CDlgEffectRealtimeChainerZu* chainer = GetMasterChainer(target);
    return chainer != nullptr && chainer->isVisible() ? 1 : 0;
}

HRESULT CLDControllerEditImp::EnableChainerWindows(int target, bool disable)
{
    // A negative target means the modal chainer, which is set only while EditTrackEffects runs its
    // dialog. At other times the call does nothing and still succeeds. A target of 0 or more
    // reaches both master windows, whichever of them exist.
    if (target < 0) {
        if (m_modalChainer != nullptr)
            m_modalChainer->Enable(!disable);
        return S_OK;
    }
    for (auto& chainer : m_masterChainers)
        if (chainer)
            chainer->Enable(!disable);
    return S_OK;
}

HRESULT CLDControllerEditImp::BuildEffectCatalogue()
{
    // This call has to come first: it creates m_chainTargets on first use, and the next line
    // dereferences that pointer.
    CLDChainOperations& ops = GetChainOperations();
    CEffectListManagerSource lists(m_chainTargets->EffectLists());
    return ops.Catalogue().Build(&lists);
}

HRESULT CLDControllerEditImp::ChooseUnitEffect(void* anchor, int unit, int target)
{
    // A unit that is about to get another effect loses its window first. A negative unit has no
    // window to close and goes to SelectEffect as it is.
    CLDChainOperations& ops = GetChainOperations();
    if (unit >= 0)
        (void)ops.CloseUnitWindow(unit, target);
    return ops.SelectEffect(anchor, unit, target);
}

HRESULT CLDControllerEditImp::RemoveUnit(int, int unit, int target)
{
    // The window is closed while the index still names this unit; after the removal the same index
    // can belong to the unit that followed it.
    CLDChainOperations& ops = GetChainOperations();
    (void)ops.CloseUnitWindow(unit, target);
    return ops.RemoveEffect(nullptr, unit, target);
}

HRESULT CLDControllerEditImp::MoveUnit(int unit, int position, int* finalPosition, int target)
{
    // Starts as the unit's own index, so the caller gets a defined position even if the operation
    // leaves the value alone. finalPosition is written on success only and may be null.
    int moved = unit;
    const HRESULT hr = GetChainOperations().MoveUnit(unit, position, &moved, target);
    if (SUCCEEDED(hr) && finalPosition != nullptr)
        *finalPosition = moved;
    return hr;
}

HRESULT CLDControllerEditImp::ShowUnitWindow(void* anchor, int unit, int target)
{
    // The cast is unchecked: callers must pass a QWidget pointer or null as the anchor.
    return GetChainOperations().ShowUnitWindow(static_cast<QWidget*>(anchor), unit, target);
}

HRESULT CLDControllerEditImp::CloseUnitWindow(int unit, int target)
{
    return GetChainOperations().CloseUnitWindow(unit, target);
}

HRESULT CLDControllerEditImp::GetUnitPresetNames(int unit, Texts& names, int target)
{
    return GetChainOperations().GetEffectPresetNames(unit, names, target);
}

HRESULT CLDControllerEditImp::ApplyUnitPreset(int unit, int preset, bool* userPreset, int target)
{
    return GetChainOperations().ApplyEffectPreset(unit, preset, userPreset, target);
}

HRESULT CLDControllerEditImp::SaveUnitPreset(int unit, std::string* name, platform::MessageId message, int target)
{
    return GetChainOperations().SaveEffectPreset(unit, name, message, target);
}

HRESULT CLDControllerEditImp::DeleteUnitPreset(int unit, int preset, bool* deleted, int target)
{
    return GetChainOperations().DeleteEffectPreset(unit, preset, deleted, target);
}

HRESULT CLDControllerEditImp::LoadChainPresetNames(Texts& names, int)
{
    // The target parameter is ignored and -1 is passed on, so the same preset names are asked for
    // whichever chain is shown.
    return GetChainOperations().GetChainPresetNames(names, -1);
}

HRESULT CLDControllerEditImp::ApplyChainPreset(int preset, bool* userPreset, int target)
{
    const HRESULT hr = GetChainOperations().ApplyChainPreset(preset, userPreset, target);
    // The views hear of the change only after the preset was applied, and with -1 whatever target
    // it went to. A failed preset sends no notice.
    if (SUCCEEDED(hr))
        (void)NotifyViewsChainChanged(-1);
    return hr;
}

HRESULT CLDControllerEditImp::SaveChainPreset(std::string* name, int target)
{
    return GetChainOperations().SaveChainPreset(name, target);
}

HRESULT CLDControllerEditImp::DeleteChainPreset(int preset, bool* deleted, int target)
{
    return GetChainOperations().DeleteChainPreset(preset, deleted, target);
}

HRESULT CLDControllerEditImp::LoadChainPresetInto(int userIndex, CMtSoundElement* element, int target)
{
    // A null element stands for the current one, the first of the edited elements. With no edited
    // element either, the call fails before the operations are touched.
    if (element == nullptr)
        element = GetCurrentElement();
    if (element == nullptr)
        return E_FAIL;
    // The cast gives null when the element has no effect or one that is not a CEffectChain.
    return GetChainOperations().LoadChainPresetInto(userIndex, dynamic_cast<CEffectChain*>(element->GetEffect()),
                                                    target);
}

HRESULT CLDControllerEditImp::SetChannelMode(int channels)
{
    // The count is not changed here directly: it goes through Record as a command. Player, project
    // and song are checked first because the command is built from all three, and a failure leaves
    // the converter windows open.
    CMtSong* song = m_manager != nullptr ? m_manager->GetSong() : nullptr;
    if (m_player == nullptr || m_project == nullptr || song == nullptr)
        return E_FAIL;
    // The converters' windows show the bus channels of the old count: they go first.
    if (m_chainOps)
        for (int target = 0; target <= 1; ++target)
            if (m_chainOps->GetUnitWindow(CLDChainOperations::kConverterUnit, target) != nullptr)
                (void)m_chainOps->CloseUnitWindow(CLDChainOperations::kConverterUnit, target);
    return Record(std::make_unique<CBWCmdSongSetCh>(m_player, m_project, song, channels), CBWCmdSongSetCh::kNameId);
}

HRESULT CLDControllerEditImp::SetUnitInputEnabled(int unit, int pin, bool on, int target)
{
    return GetChainOperations().SetInputPinStatus(unit, pin, on, target);
}

HRESULT CLDControllerEditImp::SetUnitOutputEnabled(int unit, int pin, bool on, int target)
{
    return GetChainOperations().SetOutputPinStatus(unit, pin, on, target);
}

HRESULT CLDControllerEditImp::GetChainPins(int pin, int* inputState, int* outputState, std::string* inputName,
                                           std::string* outputName, int target)
{
    return GetChainOperations().GetChainPin(pin, inputState, outputState, inputName, outputName, target);
}

HRESULT CLDControllerEditImp::SwapUnitChannels(int unit, int pinA, int pinB, bool input, int target)
{
    return GetChainOperations().SwapPins(unit, pinA, pinB, input, target);
}

HRESULT CLDControllerEditImp::AutoConnectChain(int target)
{
    return GetChainOperations().ResetConnections(target);
}

HRESULT CLDControllerEditImp::OpenEffectInstance(const TLDEffectEntry* entry, CPluginEffectUnit* unit)
{
    // Describes the catalogue entry in a descriptor, hands that to the unit, lets the unit open
    // its instance, and last sets the speaker arrangements if the channel counts call for them.
    if (entry == nullptr || unit == nullptr)
        return E_INVALIDARG;
    const CChainHostIdentity identity = ReadChainHostIdentity();
    CEffectDescriptor record(identity.vendorName, identity.hostName, identity.hostVersion);
    // The kind decides what identifies the plug-in: the file path for VST, the class id parsed
    // from text plus the name for DX. An unreadable id or another kind fails here, before the unit
    // has been changed.
    if (entry->kind == TLDEffectEntry::kVst) {
        record.m_nKind = CEffectDescriptor::kKindVst;
        record.m_wszVstPath = entry->path;
    } else if (entry->kind == TLDEffectEntry::kDx) {
        record.m_nKind = CEffectDescriptor::kKindDx;
        if (!platform::GuidFromString(entry->idText, record.m_clsid))
            return E_FAIL;
        record.m_wszDxName = entry->name;
    } else {
        return E_FAIL;
    }
    record.m_nSampleRate = GetSampleRate();
    // The unit keeps the record and loads its instance from it.
    if (HRESULT hr = unit->SetDescriptor(&record); FAILED(hr))
        return hr;
    // Opens from the descriptor the unit holds, not from the local record, which ends with this
    // method. A failure here leaves the unit with its new descriptor but without success.
    if (HRESULT hr = unit->OpenFromDescriptor(unit->GetDescriptor()); FAILED(hr))
        return hr;
    int inputs = 0, outputs = 0;
    // Only the two converting shapes get explicit arrangements: 2 inputs and 6 outputs give the
    // codes 1 and 15, 6 and 2 give 15 and 1. Other counts, such as 2 and 2, are left as they are.
    // A failure in this step does not fail the opening.
    if (SUCCEEDED(unit->GetChannelCounts(&inputs, &outputs))) {
        if (inputs == 2 && outputs == 6)
            (void)unit->SetSpeakerArrangementTypes(kArrangementStereo, kArrangement51, true);
        else if (inputs == 6 && outputs == 2)
            (void)unit->SetSpeakerArrangementTypes(kArrangement51, kArrangementStereo, true);
    }
    return S_OK;
}

CEffectChain* CLDControllerEditImp::GetTargetChain(int target)
{
    return GetChainOperations().Chain(target);
}

CEffectUnit* CLDControllerEditImp::GetTargetUnit(int unit, int target)
{
    CEffectChain* chain = GetTargetChain(target);
    CEffectUnit* found = nullptr;
    // The range is tested before the chain is asked, and the order of the tests matters: the null
    // test must precede GetUnitCount. With 3 units, 0 to 2 are accepted and 3 answers null.
    if (chain == nullptr || unit < 0 || unit >= chain->GetUnitCount() || FAILED(chain->GetUnit(unit, &found)))
        return nullptr;
    return found;
}

HRESULT CLDControllerEditImp::NotifyViewsChainChanged(int target)
{
    // The loop runs over a copy, so a view that joins or leaves m_views during its callback cannot
    // invalidate the iteration. The copied pointers must stay valid until the loop ends.
    const std::vector<CLDViewEdit*> views = m_views;
    for (CLDViewEdit* view : views)
        (void)view->OnChainChanged(target);
    return S_OK;
}

void CLDControllerEditImp::FreePresetLists(int target, bool cap)
{
    // Uses the member instead of GetChainOperations, which would create the operations just to
    // free lists they do not have.
    if (m_chainOps)
        m_chainOps->FreePresetLists(target, cap);
}

void CLDControllerEditImp::FreeAllPresetLists()
{
    // Covers the three targets: -1 for the edited element's chain, 0 and 1 for the master chains.
    for (int target = -1; target <= 1; ++target)
        FreePresetLists(target, false);
}

// The edit controller's effect-chain operations: the chain of the selected output
// tracks edited in the modal chainer with undo, the master chainers, chain bypass,
// the plug-in lists and the default bus chains.
#include "editing/chains/CDlgEffectRealtimeChainerSelect.h"
#include "editing/chains/CDlgEffectRealtimeChainerZu.h"
#include "editing/chains/CLDControllerChainTargets.h"
#include "editing/chains/EffectListScan.h"
#include "editing/commands/CBWCommandController.h"
#include "editing/controllers/CLDControllerEditImp.h"
#include "editing/controllers/EditTexts.h"
#include "editing/dialogs/OfflineEffectDialogs.h"
#include "effects/chain/CEffectChain.h"
#include "effects/effect-list/CEffectListManager.h"
#include "effects/views/EffectStages.h"
#include "model/formats/CMtDom.h"
#include "model/formats/CMtReadSongXML.h"
#include "model/helpers/CBWRegistry.h"
#include "model/nodes/CMtBus.h"
#include "model/nodes/CMtManager.h"
#include "model/nodes/CMtSong.h"
#include "model/nodes/CMtSoundElement.h"
#include "model/play/CBwPlayList.h"
#include "model/project/CLDProject.h"
#include "shell/common/MessageBox.h"
#include "shell/controllers/SongBusSetup.h"
#include "shell/prefs/CBWPlugin.h"

#include <QApplication>

#include <filesystem>

// --- The controller as the chain operations see it ---------------------------------

CMtSoundElement* CLDControllerChainTargets::CurrentElement()
{
    return m_controller.GetCurrentElement();
}

CMtBus* CLDControllerChainTargets::Bus()
{
    // Without a manager or a song there is no bus and the answer is null, so callers have to test
    // it.
    CMtManager* manager = m_controller.GetManager();
    CMtSong* song = manager != nullptr ? manager->GetSong() : nullptr;
    return song != nullptr ? song->GetBus() : nullptr;
}

int CLDControllerChainTargets::SampleRate()
{
    return m_controller.GetSampleRate();
}

int CLDControllerChainTargets::ChannelMode()
{
    return m_controller.GetChannelMode();
}

void CLDControllerChainTargets::SetModified()
{
    (void)m_controller.SetModified(1);
}

HRESULT CLDControllerChainTargets::SetElementsBypass(bool bypass)
{
    // In two's complement -1 has every bit set and -9 is the same with only the bit of value 8
    // off. Switching the bypass off therefore writes all bits back on.
    CMtManager* manager = m_controller.GetManager();
    if (manager == nullptr)
        return E_FAIL;
    // Elements only (flag 4), every track and element: -9 clears the real-time bit.
    return manager->SetEffectMode(4, -1, -1, bypass ? -9 : -1);
}

bool CLDControllerChainTargets::GetElementsBypass()
{
    CMtManager* manager = m_controller.GetManager();
    // Any mode other than -1 counts as bypassed, so a different cleared bit gives the same answer
    // as the real-time one. A missing manager or song also reads as bypassed.
    return manager == nullptr || manager->GetSong() == nullptr || manager->GetEffectMode() != -1;
}

CEffectListManager* CLDControllerChainTargets::EffectLists()
{
    // The lists are loaded on first use. The load result can be ignored because LoadEffectLists
    // creates the manager before it reads or scans, so a failed load still leaves one to return.
    // The pointer is asked for again afterwards because the load sets it.
    if (m_controller.GetEffectListManager() == nullptr)
        (void)m_controller.LoadEffectLists();
    return m_controller.GetEffectListManager();
}

std::string CLDControllerChainTargets::ChainTitle(int target)
{
    // Targets 0 and up are the master chains, which have fixed titles; the track numbers below
    // concern only the edited element's chain.
    if (target >= 0)
        return effectviews::ViewText(target == 0 ? 15506 : 15507);
    // The tracks the chain plays on ("Track 02", "Track 02-04"); the screen's title text
    // takes it as its argument.
    const std::vector<uint32_t>& tracks = m_controller.GetEditedTracks();
    const std::string track = FillTextId(kTextTrack, {});
    if (tracks.empty())
        return track;
    // Track numbers count from 0 inside and from 1 on screen. Only the first and last entry are
    // used: {1} gives "02", {1, 2, 3} gives "02-04". The list must be ascending for this to be a
    // range, which EditTrackEffects sees to.
    std::string numbers = TwoDigits(static_cast<int>(tracks.front()) + 1);
    if (tracks.size() > 1)
        numbers += "-" + TwoDigits(static_cast<int>(tracks.back()) + 1);
    return track + " " + numbers;
}

HRESULT CLDControllerChainTargets::PlayPreview(platform::TargetHandle window, platform::MessageId message)
{
    return m_controller.PlayPreviewList(window, message);
}

HRESULT CLDControllerChainTargets::StopPreview()
{
    return m_controller.StopPlayback();
}

double CLDControllerChainTargets::PreviewLength()
{
    return m_controller.GetPreviewSongLength();
}

HRESULT CLDControllerChainTargets::SeekPreview(int percent)
{
    return m_controller.SeekPreviewPercent(percent);
}

bool CLDControllerChainTargets::IsPreviewPlaying()
{
    return m_controller.IsPlaying();
}

bool CLDControllerChainTargets::HasEditedTracks()
{
    return !m_controller.GetEditedTracks().empty();
}

bool CLDControllerChainTargets::SettingsLoaded()
{
    return m_controller.IsSettingsLoaded();
}

// --- Qt dialogs ----------------------------------------------------------------------

namespace {

class CQtChainDialogs final : public IChainDialogs {
public:
    bool ChooseEffect(QWidget* owner, CLDEffectCatalogue& catalogue, IEffectListSource* lists, bool master,
                      TChainChoice& choice) override
    {
        CDlgEffectRealtimeChainerSelect dialog(owner != nullptr ? owner : QApplication::activeWindow(), catalogue,
                                               lists);
        dialog.SetMaster(master);
        // Cancelling leaves the caller's choice untouched.
        if (dialog.exec() != QDialog::Accepted)
            return false;
        choice.list = dialog.GetList();
        choice.entry = dialog.GetEntry();
        // -3 in both fields tells the caller that no speaker arrangement was picked in the dialog.
        choice.input = dialog.IsArrangementChosen() ? dialog.GetInputType() : -3;
        choice.output = dialog.IsArrangementChosen() ? dialog.GetOutputType() : -3;
        return true;
    }
    bool AskName(std::string& name, platform::TargetHandle window, platform::MessageId message) override
    {
        CDlgEffectRealtimeAskPreset dialog(QApplication::activeWindow());
        // The name works both ways: it fills the prompt at the start and is replaced only when the
        // user accepts.
        dialog.SetName(name);
        dialog.SetNotifyMessage(message, window);
        if (dialog.exec() != QDialog::Accepted)
            return false;
        name = dialog.GetName();
        return true;
    }
};

} // namespace

std::unique_ptr<IChainDialogs> CreateQtChainDialogs()
{
    return std::make_unique<CQtChainDialogs>();
}

// --- Chains for the effect command -----------------------------------------------------

std::unique_ptr<CMtRealtimeEffect> CEffectChainMaker::CreateChain(const CMtEffectHostIdentity& host)
{
    auto chain = std::make_unique<CEffectChain>(host.vendor, host.name, host.version);
    (void)chain->ResetPins();
    return chain;
}

HRESULT CEffectChainMaker::CopyFrom(CMtRealtimeEffect& target, CMtRealtimeEffect& source)
{
    // The interface accepts any real-time effect, but only two CEffectChain objects can be copied.
    // Any other type casts to null and gives E_INVALIDARG with the target unchanged.
    auto* to = dynamic_cast<CEffectChain*>(&target);
    auto* from = dynamic_cast<CEffectChain*>(&source);
    return to != nullptr && from != nullptr ? to->CopyFrom(from) : E_INVALIDARG;
}

// --- The controller's operations -------------------------------------------------------

CLDChainOperations& CLDControllerEditImp::GetChainOperations()
{
    // Everything is created on first use. Dialogs supplied in m_chainDialogs win over the Qt ones,
    // and the choice is made once: setting m_chainDialogs later has no effect until DropChains has
    // run. The operations receive targets and dialogs by reference, so both must outlive them.
    if (!m_chainOps) {
        if (m_chainDialogs == nullptr && !m_qtChainDialogs)
            m_qtChainDialogs = CreateQtChainDialogs();
        m_chainTargets = std::make_unique<ChainTargets>(*this);
        m_chainOps = std::make_unique<CLDChainOperations>(*m_chainTargets,
                                                          m_chainDialogs != nullptr ? *m_chainDialogs : *m_qtChainDialogs);
    }
    return *m_chainOps;
}

void CLDControllerEditImp::DropChains()
{
    // Windows first (their views leave the operations), then the operations.
    m_modalChainer = nullptr;
    for (auto& chainer : m_masterChainers)
        chainer.reset();
    // The operations go before the targets and dialogs they were built on; the reverse order would
    // leave them with dangling references while they are destroyed.
    m_chainOps.reset();
    m_chainTargets.reset();
    m_qtChainDialogs.reset();
    m_effectLists.reset();
}

CMtSoundElement* CLDControllerEditImp::GetCurrentElement() const
{
    // The first edited element stands for the whole selection: its chain is the one the modal
    // chainer edits, and the other elements receive the result through the command.
    return m_editedElements.empty() ? nullptr : Element(static_cast<int>(m_editedElements.front()));
}

CDlgEffectRealtimeChainerZu* CLDControllerEditImp::GetMasterChainer(int target) const
{
    // The target is tested before it is used as an index. Null also means that the window has not
    // been created yet.
    return target == 0 || target == 1 ? m_masterChainers[static_cast<size_t>(target)].get() : nullptr;
}

void CLDControllerEditImp::EndChainWindows()
{
    // Unit windows end and the owner pointer is cleared before the chainers are destroyed, since
    // ShowMasterChainer may have made one of them the owner. The operations themselves stay,
    // unlike in DropChains.
    if (m_chainOps) {
        FreeAllPresetLists();
        for (int target = -1; target <= 1; ++target)
            m_chainOps->EndUnitWindows(target);
        m_chainOps->SetOwnerWindow(nullptr);
    }
    for (auto& chainer : m_masterChainers)
        chainer.reset();
}

HRESULT CLDControllerEditImp::ShowMasterChainer(int target)
{
    if (target != 0 && target != 1)
        return E_INVALIDARG;
    CLDChainOperations& ops = GetChainOperations();
    CMtBus* bus = m_manager != nullptr && m_manager->GetSong() != nullptr ? m_manager->GetSong()->GetBus() : nullptr;
    if (bus == nullptr)
        return E_FAIL;
    // A new chain is installed only if the bus has none for this target; an existing chain is
    // shown as it stands.
    if (ops.Chain(target) == nullptr && FAILED(ops.InstallChain(target, ops.NewChain())))
        return E_FAIL;
    // What the user sets here is the song's own bus: the project file stores it.
    bus->SetChainValid(true);
    auto& chainer = m_masterChainers[static_cast<size_t>(target)];
    if (!chainer) {
        // The window has no parent and is created once: HideMasterChainer only hides it, and later
        // calls show the same window again.
        chainer = std::make_unique<CDlgEffectRealtimeChainerZu>(nullptr, ops, target);
        chainer->SetHelpObserver(m_stage != nullptr ? m_stage->GetCommandObserver() : nullptr);
        // On failure the slot is emptied again, so the next call starts anew instead of showing a
        // half-made window.
        if (!chainer->Create()) {
            chainer.reset();
            return E_FAIL;
        }
    }
    ops.SetOwnerWindow(chainer.get());
    // Must be read before show(), after which the old state is lost. A window that is already open
    // keeps its height and its unit windows and is only raised.
    const bool wasVisible = chainer->isVisible();
    if (!wasVisible)
        chainer->SetHeightForChannelMode(GetChannelMode());
    chainer->show();
    chainer->raise();
    if (!wasVisible) {
        // The unit windows hidden with the chainer come back; the converter's only
        // while its chain is not the one the project plays.
        bool active = false;
        (void)IsChainTargetActive(target, &active);
        // For target 0 in channel mode 3 the chain is not active, so the converter's window may
        // return too; in mode 0 it is active and that window stays away.
        ops.ShowHiddenUnitWindows(target, !active);
    }
    return S_OK;
}

void CLDControllerEditImp::OnPowerBroadcast(uint32_t event)
{
    if (m_chainOps)
        m_chainOps->OnPowerBroadcast(event);
}

HRESULT CLDControllerEditImp::HideMasterChainer(int target)
{
    // A negative target hides both windows, 0 or 1 just that one. The unit windows are hidden
    // along with their chainer, and ShowMasterChainer brings them back later.
    for (int t = 0; t < 2; ++t) {
        if (target >= 0 && target != t)
            continue;
        if (auto& chainer = m_masterChainers[static_cast<size_t>(t)]) {
            if (m_chainOps)
                (void)m_chainOps->HidePropertyWindows(t);
            chainer->hide();
        }
    }
    return S_OK;
}

// Lets the user edit the chain live on the first matching element, then puts the old chain back in
// either case. Only an accepted edit is recorded, as one command for all edited elements, and
// carrying out that command is what applies it.
HRESULT CLDControllerEditImp::EditTrackEffects(const int* tracks, int count)
{
    if (tracks == nullptr || count < 1)
        return S_OK;
    (void)StopPlayback();
    (void)HideMasterChainer(-1);
    CLDChainOperations& ops = GetChainOperations();
    ops.CloseUnitWindows(-1);

    // Output-track numbers count on across edit tracks: edit track k covers its first
    // element's boundaries + 1 numbers.
    std::vector<uint32_t> elements, covered;
    if (m_manager == nullptr)
        return E_INVALIDARG;
    // Finds the edit track that holds each picked number. If the first element has 2 boundaries
    // its span is 3 and covers numbers 0 to 2; a second one without boundaries covers only 3.
    // Picking 3 skips the first, since first moves from 0 to 3, and stores element 1 and covered
    // number 3.
    for (int n = 0; n < count; ++n) {
        int first = 0;
        for (int k = 0; k < m_manager->GetEditTrackCount(); ++k) {
            CMtSoundElement* element = m_manager->GetElement(k, 0);
            if (element == nullptr)
                return E_FAIL;
            const int span = element->GetTrackBoundaryCount() + 1;
            if (tracks[n] >= first && tracks[n] < first + span) {
                elements.push_back(static_cast<uint32_t>(k));
                // The whole span is marked, not just the picked number, because the chain belongs
                // to the element. Comparing with the last entry keeps the list strictly ascending,
                // so a second pick in the same span adds nothing.
                for (int t = first; t < first + span; ++t)
                    if (covered.empty() || static_cast<uint32_t>(t) > covered.back())
                        covered.push_back(static_cast<uint32_t>(t));
                break;
            }
            first += span;
        }
    }
    // Numbers beyond the last track match nothing. If none matched, the previous selection stays,
    // because the members are assigned only after this test.
    if (elements.empty())
        return E_INVALIDARG;
    // Must be set before GetCurrentElement, which reads this list.
    m_editedElements = elements;
    m_editedTracks = covered;
    CMtSoundElement* element = GetCurrentElement();
    if (element == nullptr)
        return E_FAIL;
    if (!m_previewList)
        m_previewList = std::make_unique<CBwPlayList>();
    // The list object is reused between edits, so the old section has to go before the element's
    // own range is added.
    m_previewList->RemoveAllSections();
    (void)m_previewList->AddSection(element->GetStart(), element->GetEnd());

    // The backup: the element's chain as it was (or none), restored on Cancel.
    const CChainHostIdentity identity = ReadChainHostIdentity();
    const bool hadChain = dynamic_cast<CEffectChain*>(element->GetEffect()) != nullptr;
    std::unique_ptr<CEffectChain> backup = ops.NewChain();
    if (hadChain) {
        // A failed copy returns while the element's chain is still unchanged; without a backup,
        // Cancel could not restore it.
        if (HRESULT hr = backup->CopyFrom(dynamic_cast<CEffectChain*>(element->GetEffect())); FAILED(hr))
            return hr;
        // The pins are reset only after the backup was taken, so Cancel also brings back the old
        // pin state.
        if (auto* chain = ops.Chain(-1))
            ops.Locked(-1, [chain] { (void)chain->ResetPins(); });
    } else {
        (void)ops.InstallChain(-1, ops.NewChain());
    }

    // 1 means accepted and 2 cancelled. Starting at 2 makes a dialog that could not be created
    // count as cancelled, which puts the old chain back.
    int result = 2;
    // A runner that has been set takes the place of the dialog and answers with the same codes.
    if (m_chainerRunner) {
        result = m_chainerRunner(ops);
    } else {
        CDlgEffectRealtimeChainerZu dialog(QApplication::activeWindow(), ops, -1);
        dialog.SetHelpObserver(m_stage != nullptr ? m_stage->GetCommandObserver() : nullptr);
        if (dialog.Create()) {
            // Points to an object on the stack, so it is valid only while the dialog runs. It and
            // the owner window must both be cleared before this block ends.
            m_modalChainer = &dialog;
            ops.SetOwnerWindow(&dialog);
            dialog.setModal(true);
            result = dialog.exec() == QDialog::Accepted ? 1 : 2;
            ops.CloseUnitWindows(-1);
            ops.SetOwnerWindow(nullptr);
            m_modalChainer = nullptr;
        }
    }
    (void)StopPlayback();
    // Closes the unit windows for the runner as well, which does not pass through the dialog
    // branch. They must be gone before SetEffect replaces the chain whose units they show.
    ops.CloseUnitWindows(-1);

    std::unique_ptr<CMtRealtimeEffect> restore;
    // If the element had no chain, restore stays null and the element ends up without an effect
    // again, not with the empty backup chain.
    if (hadChain)
        restore = std::move(backup);
    if (result != 1) {
        ops.Locked(-1, [&] { element->SetEffect(std::move(restore)); });
        return S_OK;
    }
    // The edited chain becomes a command: the element gets its old chain back first,
    // so undo restores exactly the state before the dialog.
    auto edited = ops.NewChain();
    HRESULT copied = S_OK;
    // The copy has to be taken now, while the edited chain is still on the element; the SetEffect
    // below replaces it.
    if (auto* chain = ops.Chain(-1))
        copied = edited->CopyFrom(chain);
    (void)edited->SetBypass(0);
    ops.Locked(-1, [&] { element->SetEffect(std::move(restore)); });
    // A chain that could not be copied is not recorded as an empty one: the element keeps
    // its old chain and the failure is answered.
    if (FAILED(copied))
        return copied;
    // The command keeps the maker for its redo: one that lives as long as the program.
    static CEffectChainMaker maker;
    CMtEffectHostIdentity host;
    host.vendor = identity.vendorName;
    host.name = identity.hostName;
    host.version = identity.hostVersion;
    auto command = std::make_unique<CBWCmdSeRealtimeEffect>(maker, edited.get(), host);
    // Every edited element becomes a target, including the first one, which has just been given
    // its old chain back.
    for (size_t n = 0; n < m_editedElements.size(); ++n)
        command->AddTarget(Element(static_cast<int>(m_editedElements[n])));
    return Record(std::move(command), CBWCmdSeRealtimeEffect::kNameId);
}

HRESULT CLDControllerEditImp::SetUnitBypass(int unit, int bypass, int target)
{
    return GetChainOperations().SetUnitBypass(unit, bypass != 0, target);
}

HRESULT CLDControllerEditImp::SetCurrentElementBypass(int bypass)
{
    // Sets the bypass on the chain itself and passes the value on unchanged. Unlike SetChainBypass
    // it does not notify the views.
    CEffectChain* chain = GetChainOperations().Chain(-1);
    if (chain == nullptr)
        return E_FAIL;
    return chain->SetBypass(bypass);
}

HRESULT CLDControllerEditImp::SetChainBypass(int bypass, int target)
{
    const HRESULT hr = GetChainOperations().SetChainBypass(bypass != 0, target);
    if (FAILED(hr))
        return hr;
    // Reached only when the bypass was really set. The copy protects the loop from views that join
    // or leave m_views during the callback.
    const std::vector<CLDViewEdit*> views = m_views;
    for (CLDViewEdit* view : views)
        (void)view->OnBypassChanged(bypass, -1);
    return S_OK;
}

int CLDControllerEditImp::GetChainBypass(int target)
{
    bool bypass = false;
    // The two cases fall back differently: for the elements a missing manager or song answers 1,
    // while for a master chain a failed query answers 0.
    if (target < 0)
        return m_manager == nullptr || m_manager->GetSong() == nullptr || m_manager->GetEffectMode() != -1 ? 1 : 0;
    return SUCCEEDED(GetChainOperations().GetChainBypass(&bypass, target)) && bypass ? 1 : 0;
}

HRESULT CLDControllerEditImp::IsChainTargetActive(int target, bool* active)
{
    if (target < 0 || active == nullptr)
        return E_FAIL;
    // Modes 0 and 4 play through target 0, modes 3 and 5 through target 1. In any other mode
    // neither is active, and a target above 1 is never active.
    const int mode = GetChannelMode();
    *active = target == 0 ? (mode == 0 || mode == 4) : target == 1 ? (mode == 3 || mode == 5) : false;
    return S_OK;
}

HRESULT CLDControllerEditImp::GetChainUnits(int target, Texts& names, std::vector<uint32_t>& bypassed)
{
    std::vector<int> flags;
    Texts logos;
    const HRESULT hr = GetChainOperations().GetUnitNames(names, flags, logos, target);
    // Converts the flags to the unsigned type of the interface. This also happens on failure, so
    // callers should look at the result first.
    bypassed.assign(flags.begin(), flags.end());
    return hr;
}

HRESULT CLDControllerEditImp::GetElementChainUnits(CMtSoundElement* element, Texts& names,
                                                   std::vector<uint32_t>& bypassed)
{
    // Both lists are emptied before the first test, so a failure for a missing element or chain
    // leaves no entries from an earlier call.
    names.clear();
    bypassed.clear();
    const auto* chain = element != nullptr ? dynamic_cast<const CEffectChain*>(element->GetEffect()) : nullptr;
    if (chain == nullptr)
        return E_FAIL;
    std::vector<int> flags;
    Texts logos;
    const HRESULT hr = GetChainOperations().GetUnitNamesOf(chain, names, flags, logos);
    bypassed.assign(flags.begin(), flags.end());
    return hr;
}

HRESULT CLDControllerEditImp::LoadEffectLists()
{
    // The old manager is destroyed here, so a pointer obtained from GetEffectListManager before
    // this call must not be used afterwards.
    m_effectLists.reset();
    const CChainHostIdentity identity = ReadChainHostIdentity();
    m_effectLists = std::make_unique<CEffectListManager>(identity.vendorName, identity.hostName, identity.hostVersion,
                                                         nullptr);
    std::string vstPath, dxPath;
    if (!CEffectListManager::GetCachePaths(&vstPath, &dxPath))
        return E_FAIL;
    // The cached lists are enough when they can be read. Otherwise the plug-in folders are scanned
    // and the result is saved to the same two paths for the next time.
    if (HRESULT hr = m_effectLists->LoadLists(vstPath, dxPath); SUCCEEDED(hr))
        return hr;
    std::vector<std::string> folders;
    (void)CBWPlugin().GetPluginFolders(folders);
    m_effectLists->SetPluginFolders(folders);
    RunEffectListScan(*m_effectLists, folders);
    // The answer is that of the save alone; the scanned lists stay in m_effectLists even if the
    // cache could not be written.
    return m_effectLists->SaveLists(vstPath, dxPath);
}

HRESULT CLDControllerEditImp::LoadDefaultBusChains()
{
    if (m_project == nullptr || m_manager == nullptr)
        return E_FAIL;
    // A DSD project gets no default chains, and that counts as success.
    if (m_project->GetMode() == CLDProject::kModeDsd)
        return S_OK;
    CMtSong* song = m_manager->GetSong();
    CMtBus* bus = song != nullptr ? song->GetBus() : nullptr;
    if (bus == nullptr)
        return E_FAIL;
    // A valid flag means that the bus already has chains of its own, for example after
    // ShowMasterChainer, and the defaults must not overwrite them.
    if (bus->GetChainValid())
        return S_OK;
    CBWRegistry settings;
    std::string path;
    if (!settings.SetKey("Quenvar Corporation", "Marovane Loomdeck", "Settings") ||
        !settings.ReadString("DefaultBusPath", path) || path.empty())
        return E_FAIL;
    const CChainHostIdentity identity = ReadChainHostIdentity();
    CMtDom dom;
    CMtReadSongXML reader(dom, nullptr, m_manager, GetSampleRate(), identity.vendorName, identity.hostName,
                          identity.hostVersion);
    // The reader works with the host of the chain operations. Refusals that host still holds are
    // taken out before reading, so that the message afterwards concerns this file only.
    CEffectHost& host = GetChainOperations().Host();
    reader.SetEffectHost(&host);
    (void)host.TakeRefusedPlugins();
    const HRESULT hr = reader.ReadSongFile(*bus, path);
    TellRefusedPlugins(host, std::filesystem::path(path).filename().string());
    // Only a complete read marks the bus as valid. After a failure the flag stays off and a later
    // call tries the file again.
    if (SUCCEEDED(hr))
        bus->SetChainValid(true);
    return hr;
}

/*
 * Turns a list of edit tracks into sound elements, lets the user audition an effect on one of them
 * in a modal dialog, and then executes a command that applies the effect to the chosen elements.
 * Both effects go through RunWithProgress, where the outcome arrives through OnStart, OnProgress
 * and OnEnd and is judged once the progress dialog has closed. The preview state is shared:
 * SetPreviewElement fills a one-section play list, StartPreview attaches the job to that element,
 * and StopPreview detaches it. The value calls reach whichever job m_current points to, so a job
 * has to be made current first.
 */
#include "editing/controllers/CLDControllerOfflineEffectImp.h"

#include "editing/commands/CBWCmdSeEffect.h"
#include "editing/commands/CBWCommandController.h"
#include "editing/dialogs/CLDDlgEffectNormalize.h"
#include "editing/dialogs/EditDialogs.h"
#include "editing/dialogs/OfflineEffectDialogs.h"
#include "editing/controllers/EditTexts.h"
#include "effects/offline/OfflineJobs.h"
#include "model/helpers/CBWRegistry.h"
#include "model/helpers/PathHelpers.h"
#include "model/nodes/CMtManager.h"
#include "model/nodes/CMtSoundElement.h"
#include "model/play/CBwPlayList.h"
#include "model/project/CLDProject.h"
#include "model/soundfiles/CBWSoundFile.h"
#include "shell/common/MessageBox.h"
#include "shell/stage/RegisteredMessages.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

constexpr const char* kVendor = "Quenvar Corporation";
constexpr const char* kProduct = "Marovane Loomdeck";

CBWRegistry Key(const char* section)
{
    CBWRegistry reg;
    reg.SetKey(kVendor, kProduct, section);
    return reg;
}

// The result of the read is dropped, so callers see only the text and are not told whether the
// value was there.
std::string ReadText(const char* section, const char* name)
{
    std::string text;
    (void)Key(section).ReadString(name, text);
    return text;
}

// A null element counts as 0 channels, so it fails the stereo test like any other element that is
// not stereo.
int ChannelsOf(CMtSoundElement* element)
{
    return element != nullptr ? element->GetChannelCount() : 0;
}

// The sound files an offline run worked on, for the message of a failed run.
std::string SourceFiles(const std::vector<CMtSoundElement*>& elements)
{
    std::string names;
    for (CMtSoundElement* element : elements) {
        CMtSoundSource* source = element != nullptr ? element->GetSoundSource() : nullptr;
        auto* file = dynamic_cast<CBWSoundFile*>(source);
        const std::string name = file != nullptr ? file->GetFullPath() : std::string();
        // Several elements can share one sound file; searching the text built so far keeps a path
        // from being listed twice.
        if (!name.empty() && names.find(name) == std::string::npos)
            names += (names.empty() ? "" : ", ") + name;
    }
    return names;
}

std::string RunFailureReason(HRESULT result)
{
    // Failure codes have the top bit set and are negative as an HRESULT, so the switch compares
    // them unsigned. The 0x8007 codes wrap a Win32 error in the low 16 bits: 0x70 is 112, the
    // disk-full error.
    switch (static_cast<uint32_t>(result)) {
    case 0x80070070u: // disk full
    case 0x80070027u: // handle disk full
        return "the disk is full";
    case 0x80070005u:
        return "a file could not be written (access denied)";
    case 0x8007000Eu:
        return "memory ran short";
    case 0x800700DFu:
        return "the new file would pass the largest size of a sound file";
    default:
        return "a sound file could not be read or the new one written";
    }
}

} // namespace

// A run that failed says so, with the files it worked on and why; the command was
// discarded, so every source is as it was.
void CLDControllerOfflineEffectImp::TellFailedRun(int nameTextId, const std::vector<CMtSoundElement*>& elements)
{
    const std::string files = SourceFiles(elements);
    std::string text = LoadMessageText(static_cast<uint32_t>(nameTextId));
    // With a name and one file the text reads "<name> could not be applied to <path>: the disk is
    // full. The sound files are as they were." Without files the " to ..." part drops out.
    text = (text.empty() ? std::string("The offline effect") : text) + " could not be applied" +
           (files.empty() ? "" : " to " + files) + ": " + RunFailureReason(m_runResult) +
           ". The sound files are as they were.";
    (void)ShowMessageText(text, MB_ICONEXCLAMATION);
}

CLDControllerOfflineEffectImp::CLDControllerOfflineEffectImp()
{
    // The hidden window that receives the preview's play times.
    m_window = std::make_unique<platform::MessageTarget>("", [this](platform::Message& message) {
        // StartPreview gives this window and this message id to the player; wParam is passed on
        // unchanged and lParam is the song position in hundredths of a second.
        if (message.id == g_msgOfflineEffectNotify)
            OnPreviewTime(static_cast<int>(message.wParam), static_cast<double>(message.lParam));
        return platform::LResult{0};
    });
}

CLDControllerOfflineEffectImp::~CLDControllerOfflineEffectImp()
{
    // No element is held outside a dialog, and the song may have deleted the last one.
    m_previewList.reset();
    // The jobs join their workers before they go.
    m_noiseReduction.reset();
    m_normalize.reset();
}

HRESULT CLDControllerOfflineEffectImp::SetProject(CLDProject* project)
{
    // Setting the same project again changes nothing, so a running preview and the prepared job
    // survive it.
    if (project != m_project) {
        // The old project's elements may be gone already: the preview forgets its
        // element without touching it.
        m_previewElement = nullptr;
        if (m_previewList)
            m_previewList->RemoveAllSections();
        m_project = project;
        // The job was prepared for the old project's audio format; clearing the flag makes the
        // next GetNoiseReductionJob call prepare it again.
        m_noiseReductionPrepared = false;
    }
    return S_OK;
}

// May be null: Undo and Redo then return E_FAIL and RunWithProgress refuses to run.
HRESULT CLDControllerOfflineEffectImp::SetCommandController(CBWCommandController* commands)
{
    m_commands = commands;
    return S_OK;
}

HRESULT CLDControllerOfflineEffectImp::SetStage(IEditStage* stage)
{
    m_stage = stage;
    return S_OK;
}

HRESULT CLDControllerOfflineEffectImp::SetPlayRecordManager(IEditPlayRecordManager* manager)
{
    m_player = manager;
    return S_OK;
}

HRESULT CLDControllerOfflineEffectImp::SetInputController(IEditInputController* input)
{
    m_input = input;
    return S_OK;
}

IEditDialogs& CLDControllerOfflineEffectImp::Dialogs()
{
    // Dialogs set from outside win; the Qt ones are created on first use and then kept.
    if (m_dialogs != nullptr)
        return *m_dialogs;
    if (!m_qtDialogs)
        m_qtDialogs = CreateQtEditDialogs();
    return *m_qtDialogs;
}

IOfflineEffectDialogs& CLDControllerOfflineEffectImp::OfflineDialogs()
{
    if (m_offlineDialogs != nullptr)
        return *m_offlineDialogs;
    // The command observer is taken from the stage when the dialogs are first created, so a stage
    // set later does not reach dialogs that already exist.
    if (!m_qtOfflineDialogs)
        m_qtOfflineDialogs = CreateQtOfflineEffectDialogs(m_stage != nullptr ? m_stage->GetCommandObserver() : nullptr);
    return *m_qtOfflineDialogs;
}

HRESULT CLDControllerOfflineEffectImp::Undo()
{
    return m_commands != nullptr ? m_commands->Undo() : E_FAIL;
}

HRESULT CLDControllerOfflineEffectImp::Redo()
{
    return m_commands != nullptr ? m_commands->Redo() : E_FAIL;
}

// Keeps the order of the indices but drops tracks without a first element, so the result can be
// shorter than count. Without a project, a manager or an index array it is empty.
std::vector<CMtSoundElement*> CLDControllerOfflineEffectImp::Elements(const int* tracks, int count) const
{
    std::vector<CMtSoundElement*> out;
    CMtManager* manager = m_project != nullptr ? m_project->GetManager() : nullptr;
    if (manager == nullptr || tracks == nullptr)
        return out;
    for (int i = 0; i < count; ++i)
        if (CMtSoundElement* element = manager->GetElement(tracks[i], 0))
            out.push_back(element);
    return out;
}

uint64_t CLDControllerOfflineEffectImp::BytesNeeded(const std::vector<CMtSoundElement*>& elements) const
{
    int channels = 0, bits = 0, rate = 0;
    if (m_project != nullptr)
        m_project->GetAudioFormat(channels, bits, rate);
    // Start and end are in sample frames, so length * channels * bits / 8 gives bytes in the
    // project's format. Ten seconds at 44100 Hz, stereo, 16 bit: 441000 * 2 * 16 / 8 = 1764000. A
    // negative length counts as zero.
    double bytes = 0.0;
    for (CMtSoundElement* element : elements)
        bytes += std::max(0.0, element->GetEnd() - element->GetStart()) * channels * bits / 8.0;
    // The margin starts at the built-in default and is added on top of the audio data; the
    // machine-wide registry value may replace it.
    uint32_t margin = static_cast<uint32_t>(kDefaultMargin);
    (void)Key("Settings\\Offline").ReadDwordHKLM("Margin", margin);
    // Rounded up to a whole byte and kept in 64 bits, so a long selection past 4 GB does not wrap.
    uint64_t need = static_cast<uint64_t>(std::ceil(bytes)) + margin;
    const std::string folder = m_project != nullptr ? m_project->GetFolder() : std::string();
    if (IsOnWindowsDrive(folder))
        need += kSystemDriveReserve;
    return need;
}

// False means the user has already been told, so callers simply stop and return S_OK.
bool CLDControllerOfflineEffectImp::CheckFreeSpace(const std::vector<CMtSoundElement*>& elements)
{
    const std::string folder = m_project != nullptr ? m_project->GetFolder() : std::string();
    const uint64_t free = m_freeSpace ? m_freeSpace(folder) : GetDiskFreeBytes(folder);
    // The comparison is strict: free space exactly equal to the need is refused.
    if (free > BytesNeeded(elements))
        return true;
    (void)ShowMessageId(6041, MB_ICONEXCLAMATION);
    return false;
}

// Sets the element to preview for the life of the object and forgets it (with its
// preview effect) at the end, on every way out of the dialog.
class CLDControllerOfflineEffectImp::PreviewDuringDialog final {
public:
    PreviewDuringDialog(CLDControllerOfflineEffectImp& owner, CMtSoundElement* element) : m_owner(owner)
    {
        m_owner.SetPreviewElement(element);
    }
    ~PreviewDuringDialog() { m_owner.SetPreviewElement(nullptr); }
    // A copy would clear the preview element when it is destroyed, while the dialog of the
    // original is still open.
    PreviewDuringDialog(const PreviewDuringDialog&) = delete;
    PreviewDuringDialog& operator=(const PreviewDuringDialog&) = delete;

private:
    CLDControllerOfflineEffectImp& m_owner;
};

void CLDControllerOfflineEffectImp::SetPreviewElement(CMtSoundElement* element)
{
    // The old element is touched here, so it must still exist; that is why SetProject clears the
    // pointer itself instead of calling this.
    if (m_previewElement != nullptr)
        m_previewElement->SetOfflineEffect(nullptr);
    m_previewElement = element;
    if (!m_previewList)
        m_previewList = std::make_unique<CBwPlayList>();
    // The list holds one section at most, the previewed element at index 0. StartPreview,
    // GetPreviewLength and OnPreviewTime rely on that index.
    m_previewList->RemoveAllSections();
    if (element != nullptr)
        (void)m_previewList->AddSection(element->GetStart(), element->GetEnd());
}

// True only if the command controller kept the command, the user did not cancel and OnEnd reported
// success. On false, `cancelled` tells a cancel from a failure.
bool CLDControllerOfflineEffectImp::RunWithProgress(std::unique_ptr<CBWCmdSeOfflineEffect> command, int captionId,
                                                     int /*textId*/, bool* cancelled)
{
    if (m_commands == nullptr)
        return false;
    CEditProgress state;
    // Starts as a failure, so a run that ends without OnEnd being called is not taken for a
    // success.
    m_runResult = E_FAIL;
    // The job callbacks find the progress state through this pointer. It refers to a local, so it
    // is set before the dialog runs and cleared before the function returns.
    m_progress = &state;
    std::unique_ptr<CBWCommand> owned = std::move(command);
    (void)Dialogs().RunProgress(captionId, state, [&]() -> HRESULT {
        // Execute takes the pointer by reference: it is empty afterwards if the controller kept
        // the command and still filled if the command was handed back.
        const HRESULT hr = m_commands->Execute(owned);
        // OnEnd normally closes the dialog; when Execute fails that call may not come, so the
        // close is posted here and the modal dialog cannot stay open.
        if (FAILED(hr))
            state.PostClose();
        return hr;
    });
    m_progress = nullptr;
    const bool wasCancelled = state.cancelled.load();
    if (cancelled != nullptr)
        *cancelled = wasCancelled;
    // A command handed back was never kept; one kept that did not finish leaves.
    if (owned)
        return false;
    // The controller owns the command by now, so an unfinished one has to be taken back off it;
    // otherwise the user could undo a run that did not complete.
    if (wasCancelled || FAILED(m_runResult)) {
        (void)m_commands->DiscardLast();
        return false;
    }
    return true;
}

// A cancel, an empty selection, too little disk space or a missing dialog all return S_OK. Errors
// come only from stopping playback or from a failed run.
HRESULT CLDControllerOfflineEffectImp::ShowNormalizeDialog(const int* tracks, int count)
{
    if (tracks == nullptr || count <= 0)
        return S_OK;
    if (m_player != nullptr)
        if (const HRESULT hr = m_player->StopPlayback(); FAILED(hr))
            return hr;
    const std::vector<CMtSoundElement*> elements = Elements(tracks, count);
    if (elements.empty() || !CheckFreeSpace(elements))
        return S_OK;
    auto* dialog = m_stage != nullptr
                       ? dynamic_cast<CLDDlgEffectNormalize*>(m_stage->FindDialog("CLDDlgEffectNormalize", "LDDlgEffectNormalize"))
                       : nullptr;
    if (dialog == nullptr)
        return S_OK;
    CBWRegistry settings = Key("Settings\\Offline\\Normalize");
    // The level is stored as text; atoi turns text that does not start with a number into 0.
    std::string stored;
    if (settings.ReadString("Param", stored))
        dialog->SetLevel(std::atoi(stored.c_str()));
    int result = CZuItemModal::kResultCancel;
    {
        // Only the first element is auditioned, although the effect later runs on all of them. The
        // braces end the preview before the command starts.
        const PreviewDuringDialog preview(*this, elements.front());
        m_stage->EnableMenuBar(false);
        result = dialog->DoModal();
        m_stage->EnableMenuBar(true);
    }
    if (result == CZuItemModal::kResultCancel)
        return S_OK;
    const int level = dialog->GetLevel();
    (void)settings.WriteString("Param", std::to_string(level), true);
    if (!m_normalize)
        m_normalize = std::make_unique<CBWEffectNormalize>();
    // The job object is reused from run to run, so targets left by an earlier one are cleared
    // first.
    m_normalize->ClearTargets();
    // The dialog works in whole percent and the job in a fraction: 95 becomes 0.95.
    m_normalize->SetLevel(level * 0.01);
    // m_project cannot be null here: Elements returns nothing without a project and its manager,
    // and an empty list has already returned.
    auto command = std::make_unique<CBWCmdSeOfflineEffect>(m_normalize.get(), this, m_project->GetManager());
    command->SetName(LoadMessageText(kNameNormalize));
    command->SetSoundDirectory(m_project->GetSoundDirectory());
    command->SetJobProperty(m_normalize->GetClassName(), level);
    for (CMtSoundElement* element : elements)
        command->AddTarget(element);
    m_current = m_normalize.get();
    bool cancelled = false;
    // A cancelled run is not an error: it gives no message and falls through to S_OK.
    if (!RunWithProgress(std::move(command), 10006, 10002, &cancelled) && !cancelled) {
        TellFailedRun(kNameNormalize, elements);
        return E_FAIL;
    }
    return S_OK;
}

// Creates the job once and keeps ownership; callers get a plain pointer that lives as long as the
// controller keeps the job.
COfflineJob* CLDControllerOfflineEffectImp::GetNoiseReductionJob()
{
    if (!m_noiseReduction) {
        uint32_t version = 0;
        (void)Key("Settings").ReadDword("VSTHostVersion", version);
        m_noiseReduction = std::make_unique<CBWEffectBrisholmNoiseReduction>(
            ReadText("Settings", "VSTVenderName"), ReadText("Settings", "VSTHostName"), static_cast<int>(version), nullptr);
    }
    // The flag is set only when Prepare succeeds, so a failed attempt, or a call made before a
    // project was set, is tried again on the next call.
    if (!m_noiseReductionPrepared && m_project != nullptr) {
        int channels = 0, bits = 0, rate = 0;
        m_project->GetAudioFormat(channels, bits, rate);
        m_noiseReductionPrepared = SUCCEEDED(m_noiseReduction->Prepare(channels, bits, rate));
    }
    if (m_presets != nullptr)
        (void)m_presets->Bind(*m_noiseReduction);
    return m_noiseReduction.get();
}

HRESULT CLDControllerOfflineEffectImp::ShowNoiseReductionDialog(const int* tracks, int count)
{
    if (tracks == nullptr || count <= 0)
        return S_OK;
    if (m_player != nullptr)
        if (const HRESULT hr = m_player->StopPlayback(); FAILED(hr))
            return hr;
    const std::vector<CMtSoundElement*> elements = Elements(tracks, count);
    if (elements.empty() || !CheckFreeSpace(elements))
        return S_OK;
    // Noise reduction handles stereo only. The first stereo element becomes the preview; the
    // others that are not stereo are counted for the notice after the run.
    int skipped = 0;
    CMtSoundElement* stereo = nullptr;
    for (CMtSoundElement* element : elements) {
        if (ChannelsOf(element) != 2)
            ++skipped;
        else if (stereo == nullptr)
            stereo = element;
    }
    if (stereo == nullptr) {
        (void)ShowMessageId(13107, MB_ICONEXCLAMATION);
        return S_OK;
    }
    int result = CZuItemModal::kResultCancel;
    HRESULT hr = S_OK;
    {
        const PreviewDuringDialog preview(*this, stereo);
        // Tells OnPrepareForSleep that the noise-reduction dialog is up and can be notified.
        m_dialogOpen = true;
        result = OfflineDialogs().RunNoiseReduction(*this);
        m_dialogOpen = false;
        // Playback stops inside the block, while the preview element is still set, so StopPreview
        // can take the effect off it before the guard forgets it.
        hr = StopPreview();
        OfflineDialogs().CloseEffectEditor();
    }
    if (FAILED(hr))
        return hr;
    if (result == CZuItemModal::kResultCancel)
        return S_OK;
    bool cancelled = false;
    // The whole list is passed on; RunNoiseReduction picks out the stereo elements itself.
    hr = RunNoiseReduction(elements, GetNoiseReductionJob(), &cancelled);
    if (skipped > 0 && !cancelled)
        (void)ShowMessageId(13108, MB_ICONINFORMATION);
    // RunNoiseReduction returns the positive code 15 for a cancel, which passes SUCCEEDED and
    // becomes S_OK here.
    return SUCCEEDED(hr) ? S_OK : hr;
}

HRESULT CLDControllerOfflineEffectImp::RunNoiseReduction(const std::vector<CMtSoundElement*>& elements,
                                                         COfflineJob* job, bool* cancelled)
{
    if (job == nullptr || m_project == nullptr)
        return E_FAIL;
    auto command = std::make_unique<CBWCmdSeOfflineEffect>(job, this, m_project->GetManager());
    command->SetName(LoadMessageText(kNameNoiseReduction));
    command->SetSoundDirectory(m_project->GetSoundDirectory());
    command->SetJobProperty(job->GetClassName(), job->GetPercent());
    for (CMtSoundElement* element : elements)
        if (ChannelsOf(element) == 2)
            command->AddTarget(element);
    m_current = job;
    // This job also serves the preview and earlier runs, so its targets are cleared before the
    // command executes.
    job->ClearTargets();
    bool wasCancelled = false;
    const bool ran = RunWithProgress(std::move(command), 10003, 10002, &wasCancelled);
    if (cancelled != nullptr)
        *cancelled = wasCancelled;
    if (!ran && !wasCancelled) {
        // The message should name only files the run worked on, so the elements it skipped are
        // left out.
        std::vector<CMtSoundElement*> stereo;
        for (CMtSoundElement* element : elements)
            if (ChannelsOf(element) == 2)
                stereo.push_back(element);
        TellFailedRun(kNameNoiseReduction, stereo);
        return E_FAIL;
    }
    return wasCancelled ? 15 : S_OK;
}

// Makes noise reduction the current job, so that the value and bypass controls reach it before the
// first preview starts. Both arguments are ignored.
HRESULT CLDControllerOfflineEffectImp::PrepareNoiseReduction(int, int)
{
    m_current = GetNoiseReductionJob();
    return S_OK;
}

HRESULT CLDControllerOfflineEffectImp::StartPreview()
{
    if (m_player == nullptr)
        return E_FAIL;
    // A second start during playback leaves the running preview alone instead of restarting it.
    if (m_player->IsPlaying())
        return S_OK;
    // The job may be new or used before, so it gets the last bypass state that SetBypass stored
    // and is reset before it plays.
    COfflineJob* job = GetNoiseReductionJob();
    m_current = job;
    (void)job->SetBypass(m_bypass);
    (void)job->Reset();
    // The player's list is taken away while the position and the effect are set, and the preview
    // list goes in afterwards.
    HRESULT hr = m_player->SetPlayList(nullptr);
    if (FAILED(hr))
        return hr;
    if (m_previewElement != nullptr) {
        (void)m_player->SetPlayPosition(m_previewElement->GetStart());
        m_previewElement->SetOfflineEffect(job);
    }
    hr = m_player->SetPlayList(m_previewList.get());
    if (SUCCEEDED(hr))
        hr = m_player->SetPlayNotifyWindow(m_window->Handle());
    if (SUCCEEDED(hr))
        hr = m_player->SetPlayTimeNotifyMessage(g_msgOfflineEffectNotify);
    // An early return from here on leaves the effect attached to the element; StopPreview, or the
    // end of the dialog, takes it off.
    if (FAILED(hr))
        return hr;
    if (m_input != nullptr && m_input->CheckDevice() == 1 && m_input->GetCurrentDevice() == 0) {
        (void)ShowMessageId(13105, MB_ICONEXCLAMATION);
        return E_FAIL;
    }
    return m_player->StartPlayAt(0, 0.0);
}

HRESULT CLDControllerOfflineEffectImp::StopPreview()
{
    HRESULT hr = S_OK;
    if (m_player != nullptr) {
        hr = m_player->StopPlayback();
        // The play range is cleared even if stopping failed; the first failure is the one
        // returned.
        const HRESULT second = m_player->ClearPlayRange();
        if (SUCCEEDED(hr))
            hr = second;
    }
    if (m_previewElement != nullptr)
        m_previewElement->SetOfflineEffect(nullptr);
    if (m_record != nullptr)
        (void)m_record->RestartMeterTimer();
    return hr;
}

HRESULT CLDControllerOfflineEffectImp::NotifyOfflineView(int first, int second)
{
    (void)OfflineDialogs().NotifyOfflineView(first, second);
    return S_OK;
}

// Gives 0 without a project. Callers must check for that before dividing by it.
int CLDControllerOfflineEffectImp::ProjectRate() const
{
    int channels = 0, bits = 0, rate = 0;
    if (m_project != nullptr)
        m_project->GetAudioFormat(channels, bits, rate);
    return rate;
}

double CLDControllerOfflineEffectImp::GetPreviewLength()
{
    // In seconds, as the play times the screen compares with it.
    double length = 0.0;
    // The section length is in sample frames: 441000 frames at 44100 Hz give 10.0 seconds. An
    // unknown rate or a list without a section gives 0.
    const int rate = ProjectRate();
    if (rate > 0 && m_previewList && SUCCEEDED(m_previewList->GetSectionLength(0, length)))
        return length / rate;
    return 0.0;
}

void CLDControllerOfflineEffectImp::OnPreviewTime(int value, double songHundredths)
{
    // The play list reports song positions: the screen is told the time into the
    // previewed element, in hundredths of a second.
    const int rate = ProjectRate();
    double start = 0.0, end = 0.0;
    if (rate <= 0 || !m_previewList || FAILED(m_previewList->GetSectionTimes(0, start, end)))
        return;
    // The element's start is converted from frames to hundredths of a second: 88200 frames at
    // 44100 Hz are 200, so song position 350 is 150 into the element. Positions before the start
    // are shown as 0.
    const double into = std::max(0.0, songHundredths - start * 100.0 / rate);
    (void)NotifyOfflineView(value, static_cast<int>(into));
}

HRESULT CLDControllerOfflineEffectImp::SetBypass(int bypass)
{
    // Stored even when no job is current, because StartPreview passes it on to the job it plays.
    m_bypass = bypass;
    if (m_current == nullptr)
        return S_OK;
    const HRESULT hr = m_current->SetBypass(bypass);
    return FAILED(hr) ? hr : S_OK;
}

// Works only while the preview is playing; otherwise it returns E_FAIL and the position stays.
HRESULT CLDControllerOfflineEffectImp::SeekPreview(int percent)
{
    if (m_player == nullptr || !m_player->IsPlaying() || m_previewElement == nullptr)
        return E_FAIL;
    if (m_current != nullptr)
        (void)m_current->Reset();
    const double start = m_previewElement->GetStart();
    const double duration = m_previewElement->GetEnd() - start;
    // The percentage is taken of the element, not the song, and rounded down to a whole frame:
    // start 1000, length 4001 and 50 percent give 3000.5, so 3000. The percentage is not clamped
    // here.
    return m_player->SetPlayPosition(std::floor(start + duration * percent * 0.01));
}

HRESULT CLDControllerOfflineEffectImp::SetEffectValue(int value)
{
    if (m_current != nullptr)
        (void)m_current->SetPercent(value);
    return S_OK;
}

HRESULT CLDControllerOfflineEffectImp::GetEffectValue(int* value)
{
    // Without a current job the value reported is 50.
    if (value != nullptr)
        *value = m_current != nullptr ? m_current->GetPercent() : 50;
    return S_OK;
}

HRESULT CLDControllerOfflineEffectImp::ReduceNoiseOfLastTake()
{
    CMtManager* manager = m_project != nullptr ? m_project->GetManager() : nullptr;
    // Without a manager or without tracks this is -1 or lower than any valid index, the element
    // stays null and the call returns E_INVALIDARG.
    const int last = manager != nullptr ? manager->GetEditTrackCount() - 1 : -1;
    CMtSoundElement* element = last >= 0 ? manager->GetElement(last, 0) : nullptr;
    if (element == nullptr)
        return E_INVALIDARG;
    const char* setting = nullptr;
    // The record value of the take decides which registry setting names the preset. Takes with any
    // other value are left as they are, and that counts as success.
    switch (element->GetRecordValue()) {
    case 16:
        setting = "PresetNameTurntable";
        break;
    case 8192:
        setting = "PresetNameCasette";
        break;
    default:
        return S_OK;
    }
    COfflineJob* job = GetNoiseReductionJob();
    if (job == nullptr)
        return E_FAIL;
    // The preset has to be applied before the run; if it cannot be, the take is not processed with
    // whatever settings the job last had.
    if (FAILED(LoadPresetByName(ReadText("Settings\\Offline", setting))))
        return E_FAIL;
    const HRESULT hr = RunNoiseReduction({element}, job, nullptr);
    // A cancelled run comes back as 15, which is not negative, so it counts as success here.
    return hr >= 0 ? S_OK : hr;
}

HRESULT CLDControllerOfflineEffectImp::OpenEffectEditor(uintptr_t /*window*/)
{
    // The built-in restorer has no editor window of its own: the offline-effect
    // screen's controls (effect value, bypass) are its whole face.
    return GetNoiseReductionJob() != nullptr ? S_OK : E_FAIL;
}

HRESULT CLDControllerOfflineEffectImp::GetPresetNames(std::vector<std::string>& names)
{
    names.clear();
    // Called for its side effect as well: it binds the presets to the job before their entries are
    // read.
    if (GetNoiseReductionJob() == nullptr)
        return E_INVALIDARG;
    if (m_presets == nullptr)
        return E_FAIL;
    // Names are listed in entry order, so a position in this list is the index that LoadPreset and
    // DeletePreset expect.
    for (const auto& entry : m_presets->GetEntries())
        names.push_back(entry.name);
    return S_OK;
}

HRESULT CLDControllerOfflineEffectImp::SavePreset(std::string& name, platform::MessageId message)
{
    if (m_presets == nullptr)
        return E_FAIL;
    // Each pass asks for a name again. The loop ends with a saved preset, a failed save or a
    // refusal by the user; `name` is written only after a successful save.
    for (;;) {
        std::string wanted;
        if (!OfflineDialogs().AskPresetName(wanted, message))
            return E_FAIL;
        const auto entries = m_presets->GetEntries();
        auto same = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.name == wanted; });
        if (same == entries.end()) {
            if (FAILED(m_presets->Save(wanted)))
                return E_FAIL;
            name = wanted;
            return S_OK;
        }
        // Only user presets can be replaced. For a built-in name, or when the user declines, the
        // next question offers to choose another name or give up.
        if (same->user &&
            ShowMessageText(FillTextId(7016, {wanted, wanted}), MB_YESNO | MB_ICONEXCLAMATION) == IDYES) {
            // The new state is saved first; only then does the old preset go, so a
            // failed save keeps it.
            // The list sorts itself on a save, so the old preset is found again by its file.
            const std::string oldFile = same->fileName;
            if (FAILED(m_presets->Save(wanted)))
                return E_FAIL;
            const auto after = m_presets->GetEntries();
            const auto old =
                std::find_if(after.begin(), after.end(), [&](const auto& e) { return e.user && e.fileName == oldFile; });
            // The old preset is deleted only if the save added an entry, say from 5 to 6. If the
            // count stayed the same, the save may have reused the old file, and deleting it would
            // lose the new state.
            if (after.size() > entries.size() && old != after.end())
                (void)m_presets->Delete(static_cast<int>(old - after.begin()));
            name = wanted;
            return S_OK;
        }
        if (ShowMessageText(FillTextId(7003, {wanted}), MB_OKCANCEL | MB_ICONEXCLAMATION) != IDOK)
            return E_FAIL;
    }
}

HRESULT CLDControllerOfflineEffectImp::DeletePreset(int index)
{
    if (m_presets == nullptr)
        return E_FAIL;
    if (index < 0)
        return E_INVALIDARG;
    if (ShowMessageId(61002, MB_YESNO | MB_ICONEXCLAMATION) != IDYES)
        return S_OK;
    // The list is read after the user has confirmed, so the index is checked against its current
    // state. Built-in presets are refused with E_FAIL.
    const auto entries = m_presets->GetEntries();
    if (index >= static_cast<int>(entries.size()) || !entries[static_cast<size_t>(index)].user)
        return E_FAIL;
    return m_presets->Delete(index);
}

HRESULT CLDControllerOfflineEffectImp::LoadPreset(int index, bool* user)
{
    if (m_presets == nullptr)
        return E_FAIL;
    // A copy of the entries, so the user flag below does not depend on what Apply does to the
    // list. It is reported even when Apply fails.
    const auto entries = m_presets->GetEntries();
    if (index < 0 || index >= static_cast<int>(entries.size()))
        return E_INVALIDARG;
    const HRESULT hr = m_presets->Apply(index);
    if (user != nullptr)
        *user = entries[static_cast<size_t>(index)].user;
    return hr;
}

HRESULT CLDControllerOfflineEffectImp::LoadPresetByName(const std::string& name)
{
    if (m_presets == nullptr)
        return E_FAIL;
    const auto entries = m_presets->GetEntries();
    // Compares the preset's file name, not its displayed name, and passes over user presets, so a
    // user preset cannot take the place of a built-in one.
    for (size_t i = 0; i < entries.size(); ++i)
        if (!entries[i].user && entries[i].fileName == name)
            return m_presets->Apply(static_cast<int>(i));
    return E_FAIL;
}

HRESULT CLDControllerOfflineEffectImp::OnStart(double total)
{
    if (CEditProgress* progress = m_progress.load())
        progress->SetProgress(total, 0.0);
    return S_OK;
}

HRESULT CLDControllerOfflineEffectImp::OnProgress(double done, double total)
{
    CEditProgress* progress = m_progress.load();
    if (progress == nullptr)
        return S_OK;
    // This is how a cancel reaches the job: the progress state carries the flag, and the next
    // progress call answers with a failure.
    if (progress->cancelled.load())
        return E_FAIL;
    progress->SetProgress(total, done);
    return S_OK;
}

HRESULT CLDControllerOfflineEffectImp::OnEnd(HRESULT result)
{
    // The result is stored before the close is posted, because RunWithProgress reads it as soon as
    // the dialog has returned.
    m_runResult = result;
    if (CEditProgress* progress = m_progress.load())
        progress->PostClose();
    return S_OK;
}

void CLDControllerOfflineEffectImp::OnPrepareForSleep()
{
    // Acts only while the noise-reduction dialog is open and its preview is playing; the normalize
    // dialog does not set m_dialogOpen.
    if (m_dialogOpen && m_player != nullptr && m_player->IsPlaying())
        OfflineDialogs().NotifySleep();
}

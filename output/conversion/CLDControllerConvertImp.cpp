/*
 * Converts one project into another in three stages: a device renders the source into files, a
 * sound pool imports those files, and a builder makes the target's song from them. The stages are
 * chained by messages that the device and the pool send to m_window, so StartConvert() returns
 * while the work goes on and the callback hears how it ends. For the run the source is stripped of
 * its divisions and fades; Close() puts them back and gives them to the target too. The order of
 * calls is Open(), SetProjects(), StartConvert(), Close() and then SaveProject().
 */
#include "output/conversion/CLDControllerConvertImp.h"

#include "devrix/CMdDevice.h"
#include "model/formats/CLDReadProjectFileList.h"
#include "model/formats/CMtDom.h"
#include "model/formats/CMtReadSongXML.h"
#include "model/formats/IMtEffectHost.h"
#include "model/helpers/CBWRegistry.h"
#include "model/helpers/CScopedLock.h"
#include "model/helpers/Trace.h"
#include "model/nodes/CMtBus.h"
#include "model/nodes/CMtManager.h"
#include "model/nodes/CMtSong.h"
#include "model/nodes/CMtSoundElement.h"
#include "model/play/CBwPlayList.h"
#include "output/conversion/CDlgProjectConvertSetup.h"
#include "output/work/WorkFolders.h"
#include "playrec/dsd/CBWDSDProcessManager.h"
#include "shell/common/MessageBox.h"
#include "shell/prefs/CBWPlugin.h"
#include "shell/stage/RegisteredMessages.h"
#include "soundpool/CBwSoundPool.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace fs = std::filesystem;

namespace {

constexpr int kPcmPoolSetting = kBwSoundPoolPcmProject;
// A DSD target also needs reference files; StartConvert() estimates their disk space when this
// flag is set.
constexpr int kDsdPoolSetting = kBwSoundPoolDsdProject | kBwSoundPoolReference;
constexpr size_t kMaxPath = 260;

CBWRegistry Settings()
{
    CBWRegistry reg;
    reg.SetKey("Quenvar Corporation", "Marovane Loomdeck", "Settings");
    return reg;
}

std::string TextOr(uint32_t id, const char* fallback)
{
    std::string text = LoadMessageText(id);
    return text.empty() ? std::string(fallback) : text;
}

class CLinkedPoolBinding final : public IBwSoundPoolBinding {
public:
    CBwSoundPool* Create() override { return CreateBWSPInstance(); }
    void Destroy(CBwSoundPool* pool) override { DestroyBWSPInstance(pool); }
    void Unload() override {}
};

} // namespace

std::unique_ptr<IBwSoundPoolBinding> MakeLinkedSoundPoolBinding() { return std::make_unique<CLinkedPoolBinding>(); }

// Device and pool are made only in Open(); the message target exists from the start, as its handle
// is what they are told to notify.
CLDControllerConvertImp::CLDControllerConvertImp(std::unique_ptr<IDevrixBinding> devrix,
                                                 std::unique_ptr<IBwSoundPoolBinding> pool, IMtEffectHost* effectHost)
    : m_devrix(std::move(devrix)), m_poolBinding(std::move(pool)), m_host(effectHost),
      m_window(std::make_unique<platform::MessageTarget>(
          "", [this](platform::Message& message) { return HandleMessage(message); }))
{
}

// Device and pool go before m_window, whose handle they notify. The source's divisions and fades
// are not put back here: a started run has to be ended with Close().
CLDControllerConvertImp::~CLDControllerConvertImp()
{
    UnloadLibraries();
    RemoveMadeFolder();
    m_window.reset();
}

// ---------------------------------------------------------------- libraries

bool CLDControllerConvertImp::LoadLibraries()
{
    if (m_device == nullptr && m_devrix) {
        m_devrix->Unload();
        m_device = m_devrix->Create();
    }
    if (m_pool == nullptr && m_poolBinding) {
        m_poolBinding->Unload();
        m_pool = m_poolBinding->Create();
    }
    return m_device != nullptr && m_pool != nullptr;
}

void CLDControllerConvertImp::UnloadLibraries()
{
    if (m_pool != nullptr) {
        // The import thread is joined before the pool goes.
        (void)m_pool->StopImport();
        m_poolBinding->Destroy(m_pool);
        m_pool = nullptr;
    }
    if (m_poolBinding)
        m_poolBinding->Unload();
    if (m_device != nullptr) {
        if (m_deviceOpen)
            (void)m_device->CloseDevice();
        m_devrix->Destroy(m_device);
        m_device = nullptr;
    }
    m_deviceOpen = false;
    if (m_devrix)
        m_devrix->Unload();
    m_importing = false;
}

HRESULT CLDControllerConvertImp::Open()
{
    if (!LoadLibraries())
        return E_FAIL;
    HRESULT hr = m_device->OpenDevice();
    if (FAILED(hr))
        return hr;
    // Set as soon as the device is open, so that Close() also closes it when one of the next two
    // calls fails.
    m_deviceOpen = true;
    hr = m_device->SetNotifyWnd(m_window->Handle(), g_msgConvertRenderNotify);
    if (FAILED(hr))
        return hr;
    return m_pool->SetNotifyWnd(m_window->Handle(), g_msgConvertImportNotify);
}

HRESULT CLDControllerConvertImp::Close()
{
    // m_saved means a run has stripped the source. Times are counted at each project's own rate,
    // so the target gets them scaled: a source rate of 88200 and a target rate of 44100 give 0.5,
    // and a division at 882000 goes in at 441000.
    if (m_saved && m_source != nullptr) {
        int ch = 0, bits = 0, sourceRate = 0;
        m_source->Model().GetAudioFormat(ch, bits, sourceRate);
        Restore(m_source->Model(), 1.0);
        if (m_target != nullptr && sourceRate > 0) {
            int targetRate = 0;
            m_target->Model().GetAudioFormat(ch, bits, targetRate);
            Restore(m_target->Model(), static_cast<double>(targetRate) / sourceRate);
        }
        // Without this a second Close() would add the divisions again.
        m_saved = false;
    }
    if (m_device != nullptr && m_deviceOpen) {
        (void)m_device->CloseDevice();
        m_deviceOpen = false;
    }
    UnloadLibraries();
    RemoveMadeFolder();
    return S_OK;
}

void CLDControllerConvertImp::RemoveMadeFolder()
{
    // The folder a new target was first made in, once the target has its own: only
    // while it is still empty.
    if (m_madeFolder.empty())
        return;
    std::error_code ec;
    // A link in the folder's place is left alone, since symlink_status() doesn't follow it.
    // remove() takes only an empty folder, so a file that appears after the test survives.
    if (fs::is_directory(fs::symlink_status(m_madeFolder, ec)) && fs::is_empty(m_madeFolder, ec) && !ec)
        fs::remove(m_madeFolder, ec);
    m_madeFolder.clear();
}

HRESULT CLDControllerConvertImp::SetProjects(CLDModelProject* source, CLDModelProject* target)
{
    // Neither project is owned, and both have to live until Close(). The pointers are kept even
    // when the check fails.
    m_source = source;
    m_target = target;
    if (source == nullptr || target == nullptr || !source->CheckSoundFiles())
        return E_FAIL;
    return S_OK;
}

// ---------------------------------------------------------------- save, flatten, restore

void CLDControllerConvertImp::SaveSource()
{
    m_divisions.clear();
    m_fades.clear();
    m_texts.clear();
    CMtManager* manager = m_source->Model().GetManager();
    for (int t = 0; manager != nullptr && t < manager->GetEditTrackCount(); ++t) {
        SavedFade fade;
        if (CMtSoundElement* element = manager->GetElement(t, 0)) {
            for (int b = 0; b < element->GetTrackBoundaryCount(); ++b)
                m_divisions.push_back({t, element->GetTrackBoundary(b)});
            fade = {element->GetFadeIn(), element->GetFadeOut(), element->GetFadeInCurve(), element->GetFadeOutCurve()};
        }
        // Pushed for a track without an element too, so that the index in m_fades is the edit
        // track's number.
        m_fades.push_back(fade);
    }
    if (CBwPlayList* list = m_source->Model().GetPlayer()) {
        int count = 0;
        (void)list->GetItemCount(count);
        for (int i = 0; i < count; ++i)
            m_texts.push_back({list->GetSectionName(i), list->GetSectionArtist(i), list->GetSectionGenre(i)});
    }
    // From here on Close() owes the source its old state, even if the start fails.
    m_saved = true;
}

void CLDControllerConvertImp::FlattenSource()
{
    CMtManager* manager = m_source->Model().GetManager();
    CBwPlayList* list = m_source->Model().GetPlayer();
    if (manager == nullptr)
        return;
    // The saved list drives the loop, since removing boundaries while counting through them would
    // shift the rest. Each division is taken out of the element, the output tracks and the play
    // list, so the three stay in step.
    for (const SavedDivision& d : m_divisions) {
        if (CMtSoundElement* element = manager->GetElement(d.track, 0))
            (void)element->RemoveTrackBoundaryAt(d.time);
        (void)manager->JoinOutputTrack(d.time);
        if (list != nullptr)
            (void)list->JoinSectionAt(d.time);
    }
    // With the fades at zero they aren't rendered into the files; Restore() sets them on the
    // target, where they would otherwise act twice.
    for (int t = 0; t < manager->GetEditTrackCount(); ++t)
        if (CMtSoundElement* element = manager->GetElement(t, 0)) {
            (void)element->SetFadeInCurve(0);
            (void)element->SetFadeOutCurve(0);
            (void)element->SetFadeIn(0);
            (void)element->SetFadeOut(0);
        }
}

void CLDControllerConvertImp::Restore(CLDProject& project, double factor)
{
    CMtManager* manager = project.GetManager();
    CBwPlayList* list = project.GetPlayer();
    if (manager == nullptr)
        return;
    // The target's song holds the rendered stretches one after another on one edit
    // track: source edit track i became its element i.
    const bool oneTrack = &project != &m_source->Model() && manager->GetEditTrackCount() == 1;
    // So division track 2 means element 2 of track 0 in the target, but element 0 of track 2 in
    // the source.
    auto elementOf = [&](int track) {
        return oneTrack ? manager->GetElement(0, track) : manager->GetElement(track, 0);
    };
    for (const SavedDivision& d : m_divisions) {
        const double time = d.time * factor;
        if (CMtSoundElement* element = elementOf(d.track))
            (void)element->AddTrackBoundary(time);
        int index = 0;
        (void)manager->DivideOutputTrack(time, &index);
        if (list != nullptr)
            (void)list->SplitSectionAt(time, index);
    }
    for (size_t t = 0; t < m_fades.size(); ++t)
        if (CMtSoundElement* element = elementOf(static_cast<int>(t))) {
            const SavedFade& fade = m_fades[t];
            (void)element->SetFadeIn(fade.in * factor);
            (void)element->SetFadeOut(fade.out * factor);
            (void)element->SetFadeInCurve(fade.inCurve);
            (void)element->SetFadeOutCurve(fade.outCurve);
        }
    if (list != nullptr) {
        // Read after the splits above, which bring the sections back. The smaller of the two
        // counts ends the loop if a split failed.
        int count = 0;
        (void)list->GetItemCount(count);
        for (int i = 0; i < count && i < static_cast<int>(m_texts.size()); ++i) {
            (void)list->SetSectionName(i, m_texts[i].title);
            (void)list->SetSectionArtist(i, m_texts[i].artist);
            (void)list->SetSectionGenre(i, m_texts[i].genre);
        }
    }
}

// ---------------------------------------------------------------- the run

HRESULT CLDControllerConvertImp::StartConvert()
{
    // Needs Open() and SetProjects() first. A failure here comes back as the return value and not
    // through OnError(); the source may be stripped by then, so the caller has to call Close()
    // either way.
    if (m_source == nullptr || m_target == nullptr || m_device == nullptr || m_pool == nullptr)
        return E_FAIL;
    m_written.clear();
    m_clipped = 0;
    m_importing = false;
    // SaveSource() has to come first, as FlattenSource() works from the lists it fills and
    // destroys what they describe.
    SaveSource();
    FlattenSource();
    CLDProject& source = m_source->Model();
    CLDProject& target = m_target->Model();
    HRESULT hr = m_device->SetProject(&source);
    if (FAILED(hr))
        return hr;
    // The engine the stage handed over, else the program's one DSD engine (null before
    // the engine manager made it: device and pool then use engines of their own).
    CProcessProc* engine = m_engine;
    if (engine == nullptr && m_processManager != nullptr)
        engine = m_processManager->GetProcessProc();
    if (FAILED(hr = m_device->SetProject(engine)))
        return hr;
    const bool pcmTarget = target.GetMode() == CLDProject::kModePcm;
    const int setting = pcmTarget ? kPcmPoolSetting : kDsdPoolSetting;
    if (FAILED(hr = m_device->SetMasteringTarget(pcmTarget ? MD_TARGET_WAV : MD_TARGET_DSD)))
        return hr;
    // Device and pool both write into the target's folder, which therefore has to be set before
    // the start.
    const std::string folder = target.GetFolder();
    if (FAILED(hr = m_device->SetOutputFolder(folder)))
        return hr;
    if (FAILED(hr = m_pool->SetOutputPath(folder)))
        return hr;
    if (FAILED(hr = m_pool->SetDsdProcess(engine, "")))
        return hr;
    int channels = 0, bits = 0, rate = 0;
    target.GetAudioFormat(channels, bits, rate);
    if (FAILED(hr = m_device->SetOutputSoundQuality(channels, bits, rate)))
        return hr;
    if (FAILED(hr = m_pool->SetProjectSetting(setting, channels, bits, rate)))
        return hr;
    uint64_t need = 0;
    if ((setting & kBwSoundPoolReference) != 0)
        if (CBwPlayList* list = source.GetPlayer()) {
            int64_t length = 0;
            (void)list->GetTotalLength(length);
            // Four bytes for each unit of length: 44100 gives 176400. A negative length counts as
            // 0, as the cast would turn it into a huge number.
            need = static_cast<uint64_t>(std::max<int64_t>(length, 0)) * 32 / 8;
        }
    int32_t shortOfSpace = 0;
    // The size goes over in two halves, the low 32 bits first: 5000000000 is passed as 705032704
    // and 1.
    if (FAILED(hr = m_device->IsEnoughHardDiskFreeSpace(&shortOfSpace, static_cast<uint32_t>(need & 0xFFFFFFFFu),
                                                        static_cast<uint32_t>(need >> 32))))
        return hr;
    if (shortOfSpace == 1)
        return kConvertShortOfDisk;
    // A negative value makes the next GetProgress() take the device's time left as its starting
    // estimate.
    m_rememberedSeconds = -1;
    if (FAILED(m_device->StartMastering())) {
        switch (m_device->GetLastErrorCode()) {
        case kMdErrFileSize: return kConvertFileTooLarge;
        case kMdErrDrive: return kConvertDriveFailed;
        case kMdErrDiskSpace: return kConvertShortOfDisk;
        default: return kConvertFailed;
        }
    }
    return S_OK;
}

HRESULT CLDControllerConvertImp::Stop()
{
    if (m_device == nullptr)
        return E_FAIL;
    // During the render this is all: the device's stopped message then leads to OnCancelled().
    const HRESULT hr = m_device->StopMastering();
    if (!m_importing || m_pool == nullptr)
        return hr;
    // After the render only the import runs: it is stopped and joined here, so the run
    // ends as cancelled even when the pool's own stop notice never comes.
    (void)m_pool->StopImport();
    // Cleared before the callback, so a stop notice that comes after all is ignored by
    // OnPoolEvent() and the cancel is reported once.
    m_importing = false;
    // The file list is read now, because the callback may call Close(), which destroys the pool.
    // For the same reason nothing is touched after the callback.
    NoteImportedFiles();
    if (m_callback != nullptr)
        m_callback->OnCancelled();
    return S_OK;
}

HRESULT CLDControllerConvertImp::Pause(int pause)
{
    if (m_device == nullptr)
        return E_FAIL;
    HRESULT hr = S_OK;
    int32_t running = 0;
    if (SUCCEEDED(m_device->IsMasteringThreadDone(&running)) && running == 1)
        if (FAILED(hr = m_device->PauseMastering(pause)))
            return hr;
    // The import is paused only if the short wait fails, which is taken as still running, and a
    // reference is still needed. Otherwise there is nothing to pause and the call succeeds.
    int need = 0;
    if (m_pool != nullptr && m_importing && FAILED(m_pool->WaitImport(10)) &&
        SUCCEEDED(m_pool->IsExistNeedReference(&need)) && need != 0)
        hr = m_pool->PauseImport(pause);
    return hr;
}

HRESULT CLDControllerConvertImp::GetProgress(int* percent, int* secondsLeft)
{
    int32_t p = 0, t = 0, all = 0, allLeft = 0;
    if (m_device != nullptr)
        (void)m_device->GetProgress(&p, &t, &all, &allLeft);
    // For a DSD target render and import each count for half: a finished render with the import at
    // 40 shows (100 + 40) / 2 = 70.
    if (m_target != nullptr && m_target->Model().GetMode() != CLDProject::kModePcm && m_pool != nullptr) {
        int position = 0, poolLeft = 0;
        (void)m_pool->GetImportPosition(&position, &poolLeft);
        // Holds the time left as the render begins and stands in for the import, which hasn't been
        // measured yet. With 60 seconds at the start the result is 120, and 90 when the render has
        // 30 left. Once the import moves, the pool's own figure is used.
        if (p <= 2 || m_rememberedSeconds < 0)
            m_rememberedSeconds = t;
        const int devicePercent = p;
        p = (devicePercent + position) / 2;
        t = position != 0 ? poolLeft : t + m_rememberedSeconds;
    }
    if (percent != nullptr)
        *percent = p;
    if (secondsLeft != nullptr)
        *secondsLeft = t;
    return S_OK;
}

void CLDControllerConvertImp::Fail(HRESULT code)
{
    // Cleared first, so pool messages that come later don't report a second end.
    m_importing = false;
    if (m_callback != nullptr)
        m_callback->OnError(code);
}

platform::LResult CLDControllerConvertImp::HandleMessage(platform::Message& message)
{
    if (message.id == g_msgConvertRenderNotify) {
        // The record's payload goes with the message whatever is done with it.
        if (message.lParam != 0) {
            const auto& info = *reinterpret_cast<const CMdNotifyInfo*>(message.lParam);
            OnDeviceEvent(info.kind, info.code);
        }
        return 0;
    }
    if (message.id == g_msgConvertImportNotify)
        OnPoolEvent(message.wParam);
    return 0;
}

void CLDControllerConvertImp::OnDeviceEvent(int32_t kind, int32_t code)
{
    // After Close() m_device is null, so a device message still in the queue is dropped here.
    if (kind != kMdNotifyFiles || m_device == nullptr)
        return;
    switch (code) {
    case kMdCodeStarted:
        if (m_callback != nullptr)
            m_callback->OnProgress();
        break;
    case kMdCodeFinished: OnRenderFinished(); break;
    // The device is flushed before the callback, which may close the controller and destroy the
    // device.
    case kMdCodeStopped:
        (void)m_device->FlushMastering();
        if (m_callback != nullptr)
            m_callback->OnCancelled();
        break;
    case kMdCodeFailed:
        (void)m_device->FlushMastering();
        Fail(kConvertFailed);
        break;
    default: break;
    }
}

void CLDControllerConvertImp::OnRenderFinished()
{
    int32_t count = 0;
    (void)m_device->GetRegisteredFileCount(&count);
    std::vector<std::string> files;
    for (int32_t i = 0; i < count; ++i) {
        std::string path;
        if (SUCCEEDED(m_device->GetRegisteredFile(i, &path)) && !path.empty())
            files.push_back(path);
    }
    // Recorded before the checks below can end the run, so that the files of a failed run can be
    // removed as well.
    m_written.insert(m_written.end(), files.begin(), files.end());
    if (FAILED(m_device->GetClippedSampleCount(&m_clipped)))
        m_clipped = 0;
    // A failed add empties the pool's list, an unimportable file would be left out:
    // either would build a wrong project, so the run ends.
    int unimportable = 0;
    const HRESULT added = m_pool->AddImportFiles(files);
    const HRESULT asked = m_pool->IsExistUnImportable(&unimportable);
    if (FAILED(added) || FAILED(asked) || unimportable != 0 || files.empty()) {
        (void)m_device->FlushMastering();
        Fail(kConvertFailed);
        return;
    }
    // Texts go on by position, file j getting those saved from section j; the shorter of the two
    // lists sets the end.
    CBwSpSoundFileArray* list = nullptr;
    if (SUCCEEDED(m_pool->GetSoundFileArray(&list)) && list != nullptr)
        for (int j = 0; j < list->GetSize() && j < static_cast<int>(m_texts.size()); ++j)
            if (CBwSpSoundFile* file = list->GetAt(j)) {
                file->SetTitle(m_texts[j].title);
                file->SetArtist(m_texts[j].artist);
                file->SetGenre(m_texts[j].genre);
            }
    (void)m_device->FlushMastering();
    int need = 0;
    (void)m_pool->IsExistNeedReference(&need);
    // With no reference to make, the import thread isn't started and the target is built within
    // this call.
    if (need == 0) {
        FinishImport();
        return;
    }
    int shortage = 0;
    if (FAILED(m_pool->IsEnoughHardDiskFreeSpace(&shortage, 0)) || shortage == 1) {
        Fail(kConvertShortOfDisk);
        return;
    }
    if (FAILED(m_pool->StartImport())) {
        Fail(kConvertFailed);
        return;
    }
    // The import's end arrives as the pool's message; nothing waits here.
    m_importing = true;
}

void CLDControllerConvertImp::NoteImportedFiles()
{
    CBwSpSoundFileArray* list = nullptr;
    if (FAILED(m_pool->GetSoundFileArray(&list)) || list == nullptr)
        return;
    for (int j = 0; j < list->GetSize(); ++j)
        if (CBwSpSoundFile* file = list->GetAt(j)) {
            // GetFile() answers for the data type selected at the moment, so each kind is selected
            // in turn. The first selection is put back because BuildTarget() uses the same file
            // objects afterwards.
            const int selected = file->GetDataType();
            for (int kind : {CBwSpSoundFile::kDataDestination, CBwSpSoundFile::kDataIntermediate,
                             CBwSpSoundFile::kDataReference}) {
                file->SetDataType(kind);
                const std::string path = file->GetFile();
                if (!path.empty() && std::find(m_written.begin(), m_written.end(), path) == m_written.end())
                    m_written.push_back(path);
            }
            file->SetDataType(selected);
        }
}

void CLDControllerConvertImp::FinishImport()
{
    // Noted before anything is judged, so a failed run's files are known too.
    NoteImportedFiles();
    int failed = 0, any = 0;
    (void)m_pool->IsExistConvertFailed(&any);
    failed |= any;
    // Reset because the next call's result is ignored and might leave the old value in place.
    any = 0;
    (void)m_pool->IsExistReferenceFailed(&any);
    failed |= any;
    // The target is only built when no file failed; || skips BuildTarget() otherwise.
    if (failed != 0 || FAILED(BuildTarget())) {
        Fail(kConvertFailed);
        return;
    }
    if (m_callback != nullptr)
        m_callback->OnFinished();
}

void CLDControllerConvertImp::OnPoolEvent(uintptr_t code)
{
    // Stop(), Fail() and UnloadLibraries() clear m_importing, so a message that arrives after them
    // is dropped.
    if (m_pool == nullptr || !m_importing)
        return;
    if (code == eBwSpConvertEnded) {
        // The import thread is joined before its results are read.
        (void)m_pool->StopImport();
        m_importing = false;
        FinishImport();
    } else if (code == eBwSpConvertStopped) {
        (void)m_pool->StopImport();
        NoteImportedFiles();
        m_importing = false;
        if (m_callback != nullptr)
            m_callback->OnCancelled();
    }
}

HRESULT CLDControllerConvertImp::BuildTarget()
{
    CBwSpSoundFileArray* files = nullptr;
    if (FAILED(m_pool->GetSoundFileArray(&files)) || files == nullptr || files->GetSize() == 0)
        return E_FAIL;
    const CBWRegistry settings = Settings();
    const VstHostIdentity host = ReadVstHostIdentity();
    std::string preset;
    (void)settings.ReadString("SpecialChainPreset", preset);
    CLDReadProjectFileList builder(*files, preset, host.vendor, host.name, host.version);
    (void)builder.Visit(&m_target->Model());
    // The builder gives the target one play-list track per file with the file's texts
    // (the source's tracks after flattening); the divisions come back in Close.
    CMtManager* manager = m_target->Model().GetManager();
    // The result of Visit() isn't used; what counts is that the target has at least one edit
    // track.
    return manager != nullptr && manager->GetEditTrackCount() > 0 ? S_OK : E_FAIL;
}

// ---------------------------------------------------------------- projects

HRESULT CLDControllerConvertImp::SetEffectBypass(CLDProject& project, int bypass)
{
    project.SetBypass(bypass);
    CMtManager* manager = project.GetManager();
    if (manager == nullptr)
        return E_FAIL;
    (void)manager->SetEffectMode(4, -1, -1, bypass != 0 ? -9 : -1);
    // A missing song or bus isn't an error, and a master chain that doesn't offer IMtEffectUnit is
    // passed over.
    if (CMtSong* song = manager->GetSong())
        if (CMtBus* bus = song->GetBus())
            for (int channel = 0; channel < 2; ++channel)
                if (auto* chain = dynamic_cast<IMtEffectUnit*>(bus->GetMasterChain(channel)))
                    (void)chain->SetBypass(bypass);
    return S_OK;
}

std::unique_ptr<CLDModelProject> CLDControllerConvertImp::GetConvertTarget(const std::string& name)
{
    uint32_t channels = 2, buffers = 1, frames = 1;
    (void)ReadAudioBufferSettings(channels, buffers, frames);
    auto project = std::make_unique<CLDModelProject>(m_host);
    CLDProject& model = project->Model();
    if (model.GetManager() == nullptr || model.GetPlayer() == nullptr)
        return nullptr;
    model.SetName(name.empty() ? std::string("ConverTarget") : name);
    std::string work, fileName, soundFolder;
    if (!GetWorkFolderSettings(work, fileName, soundFolder))
        return nullptr;
    // A first folder only, as the caller gives the target its own later. It is noted in
    // m_madeFolder only if it wasn't there before, so RemoveMadeFolder() leaves alone a folder
    // that existed already.
    const std::string folder = CLDProject::CombinePath(work, TextOr(4, "New Project"));
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(folder, ec)))
        m_madeFolder = folder;
    fs::create_directories(folder, ec);
    if (ec)
        return nullptr;
    model.SetSoundFolderName(soundFolder);
    model.SetFileName(fileName);
    model.SetFolder(folder);
    // Starting values: the setup dialog sets another format for a PCM target. A channel count of 0
    // becomes 2.
    model.SetAudioFormat(static_cast<int>(channels == 0 ? 2 : channels), 16, 44100);
    // The bus is complete (the project did it when it was made); the 5.1 channel
    // converts 6 to 2 with the mixdown, not with the plug-in unit left there.
    CMtBus* bus = model.GetManager()->GetSong() != nullptr ? model.GetManager()->GetSong()->GetBus() : nullptr;
    if (m_host != nullptr && bus != nullptr) {
        const VstHostIdentity host = ReadVstHostIdentity();
        std::unique_ptr<CMtBusUnit> mixdown = m_host->CreateSurroundUnit({host.vendor, host.name, host.version});
        // Held over both calls, so that another holder of the lock doesn't find the new converter
        // with the old routing. The unit is made before the lock is taken, and the bus then owns
        // it.
        const CScopedLock lock(&bus->GetLock());
        if (!mixdown || FAILED(bus->SetSurroundConverter(1, std::move(mixdown))))
            return nullptr;
        bus->BuildRouting();
    }
    return project;
}

std::unique_ptr<CLDModelProject> CLDControllerConvertImp::OpenProjectFile(const std::string& path)
{
    // Counted in bytes: 259 pass, 260 don't.
    if (path.size() >= kMaxPath) {
        (void)ShowMessageId(12012, MB_ICONEXCLAMATION);
        return nullptr;
    }
    auto project = std::make_unique<CLDModelProject>(m_host);
    project->ReadOnlyForListing();
    const HRESULT hr = project->Load(path);
    if (hr == E_FAIL) {
        (void)ShowMessageId(12005, MB_ICONEXCLAMATION);
        return nullptr;
    }
    if (FAILED(hr)) {
        (void)ShowMessageId(12027, MB_ICONEXCLAMATION);
        return nullptr;
    }
    CMtManager* manager = project->Model().GetManager();
    CMtBus* bus = manager != nullptr && manager->GetSong() != nullptr ? manager->GetSong()->GetBus() : nullptr;
    if (bus != nullptr && !bus->GetChainValid()) {
        // No bus chains of its own: the default bus file gives them.
        std::string busPath;
        // Without a default bus file the project is refused, and no message is shown.
        if (!Settings().ReadString("DefaultBusPath", busPath) || busPath.empty())
            return nullptr;
        const VstHostIdentity host = ReadVstHostIdentity();
        CMtDom dom;
        int ch = 0, bits = 0, rate = 0;
        project->Model().GetAudioFormat(ch, bits, rate);
        CMtReadSongXML reader(dom, project->Model().GetSoundDirectory(), manager, rate, host.vendor, host.name,
                              host.version);
        reader.SetEffectHost(m_host);
        if (FAILED(reader.ReadSongFile(*bus, busPath)))
            return nullptr;
        bus->SetChainValid(true);
    }
    return project;
}

bool CLDControllerConvertImp::SaveProject(CLDModelProject& project)
{
    CLDProject& model = project.Model();
    // The file name has to come without its extension: "Song" gives "Song.smp" with the fallback.
    const std::string name = model.GetFileName() + "." + TextOr(1, "smp");
    const std::string path = CLDProject::CombinePath(model.GetFolder(), name);
    const HRESULT hr = project.Save(path);
    if (SUCCEEDED(hr)) {
        // Changed only after a successful save, so that a retry after a failure doesn't add the
        // extension twice.
        model.SetFileName(name);
        if (std::find(m_written.begin(), m_written.end(), path) == m_written.end())
            m_written.push_back(path);
        return true;
    }
    if (hr == E_ACCESSDENIED)
        (void)ShowMessageId(12013, MB_ICONEXCLAMATION);
    return false;
}

uint64_t CLDControllerConvertImp::GetFolderSizeKB(const std::string& folder)
{
    uint64_t total = 0;
    std::error_code ec;
    // Counts the files directly in the folder, without subfolders or links. A failed open or step
    // ends the loop with the sum so far; a single unreadable file is skipped, as increment()
    // clears ec when it succeeds.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::file_status status = it->symlink_status(ec);
        if (ec || !fs::is_regular_file(status))
            continue;
        const uintmax_t bytes = it->file_size(ec);
        // Each file is rounded up to full KB: 1 byte counts as 1 and 1025 bytes count as 2.
        if (!ec)
            total += (bytes + 1023) / 1024;
    }
    return total;
}

// ---------------------------------------------------------------- the project manager's side

HRESULT CLDControllerConvertImp::SetDSDProcess(CBWDSDProcessManager* process)
{
    // Its engine is asked for at each start: the manager makes it only when it starts.
    m_processManager = process;
    return S_OK;
}

std::unique_ptr<ILDProject> CLDControllerConvertImp::LoadProject(const std::string& path)
{
    return OpenProjectFile(path);
}

bool CLDControllerConvertImp::RunConvertSetup(QWidget* parent, const std::vector<ILDProject*>& projects,
                                              int preselect)
{
    std::vector<CLDModelProject*> models;
    for (ILDProject* p : projects)
        if (auto* model = dynamic_cast<CLDModelProject*>(p))
            models.push_back(model);
    // Also keeps the upper bound below from becoming -1, for which std::clamp() isn't defined.
    if (models.empty())
        return false;
    CDlgProjectConvertSetup setup(*this, parent);
    setup.SetProjects(models, std::clamp(preselect, 0, static_cast<int>(models.size()) - 1));
    // Accepted means converted and saved; a cancelled or failed run leaves the dialog open until
    // the user closes it.
    return setup.exec() == QDialog::Accepted;
}

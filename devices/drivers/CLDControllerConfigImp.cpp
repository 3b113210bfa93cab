/*
 * Passes the preferences pages' requests on to whichever managers, controllers, lookup and project
 * have been set. The setters that take interface pointers cast them down, so an object of another
 * concrete type is held as null and later calls treat it as absent. Monitoring goes to the manager
 * of the project's mode, while driver set-up goes to the PCM manager's device engine, taken for
 * one call at a time through EngineUse. BeginDriverSetup sets m_setupBegun, without which closing
 * or cancelling a settings page does not reach the engine. The DSD driver calls use the DSD engine
 * manager instead.
 */
#include "devices/drivers/CLDControllerConfigImp.h"

#include "playrec/dsd/CBWDSDProcessManager.h"

#include "devices/input/CLDControllerInputImp.h"
#include "devices/recording/CLDControllerRecordImp.h"
#include "metadata/CBwMetaDataLookup.h"
#include "model/helpers/Trace.h"
#include "model/project/CLDProject.h"
#include "platform/sync/Event.h"
#include "playrec/CBWPlayRecordManager.h"
#include "playrec/device-engine/CBWAudioDeviceEngine.h"
#include "shell/common/MessageBox.h"
#include "shell/controllers/CLDModelProject.h"
#include "shell/prefs/LevelScale.h"
#include "shell/stage/CZuStageCustom.h"
#include "shell/startup/CBrantwellApp.h"

#include <QPainter>
#include <QRect>

#include <algorithm>
#include <cstdio>
#include <strings.h>

// Scope guard: the constructor takes the engine and the destructor gives it back, so early returns
// release it too. Test the holder before using the arrow, because a null manager or one that hands
// out no engine leaves the pointer null.
class CLDControllerConfigImp::EngineUse final {
public:
    explicit EngineUse(CBWPlayRecordManager* manager)
        : m_manager(manager), m_engine(manager != nullptr ? manager->GetAudioDeviceEngine() : nullptr)
    {
    }
    ~EngineUse()
    {
        // A null manager also leaves m_engine null, so this one test protects both pointers.
        if (m_engine != nullptr)
            m_manager->ReleaseAudioDeviceEngine(&m_engine);
    }
    // A copied holder would give the same use back twice.
    EngineUse(const EngineUse&) = delete;
    EngineUse& operator=(const EngineUse&) = delete;
    [[nodiscard]] CBWAudioDeviceEngine* operator->() const noexcept { return m_engine; }
    [[nodiscard]] explicit operator bool() const noexcept { return m_engine != nullptr; }

private:
    CBWPlayRecordManager* m_manager;
    CBWAudioDeviceEngine* m_engine;
};

// --- The run's objects ---

void CLDControllerConfigImp::SetProject(ILDProject* project)
{
    // Null or a project of another type clears m_project; CurrentManager then answers the DSD
    // manager.
    auto* model = dynamic_cast<CLDModelProject*>(project);
    m_project = model != nullptr ? &model->Model() : nullptr;
}

void CLDControllerConfigImp::SetPCMPlayRecordManager(IStagePlayRecordManager* manager)
{
    m_pcm = dynamic_cast<CBWPlayRecordManager*>(manager);
}

void CLDControllerConfigImp::SetDSDPlayRecordManager(IStagePlayRecordManager* manager)
{
    m_dsd = dynamic_cast<CBWPlayRecordManager*>(manager);
}

void CLDControllerConfigImp::SetInputController(IStageInputController* input)
{
    m_input = dynamic_cast<CLDControllerInputImp*>(input);
}

void CLDControllerConfigImp::SetRecordController(CLDControllerRecord* record)
{
    m_record = dynamic_cast<CLDControllerRecordImp*>(record);
}

CBWPlayRecordManager* CLDControllerConfigImp::CurrentManager() const
{
    // The PCM manager is chosen only with a project in PCM mode; every other case gives the DSD
    // manager. Either can be null, so callers test the answer.
    return m_project != nullptr && m_project->GetMode() == CLDProject::kModePcm ? m_pcm : m_dsd;
}

// --- Level meter ---

HRESULT CLDControllerConfigImp::LoadLevelMeterBitmaps()
{
    if (m_pcm == nullptr || m_project == nullptr)
        return E_FAIL;
    std::string folder;
    GetImageDataPath(folder);
    return LoadLevelMeterBitmapsFrom(folder);
}

HRESULT CLDControllerConfigImp::LoadLevelMeterBitmapsFrom(const std::string& folder)
{
    // An image that does not load stays as an empty image.
    m_front = std::make_unique<QImage>(QString::fromStdString(folder + "/LevelMeter/Horz/front.bmp"));
    m_back = std::make_unique<QImage>(QString::fromStdString(folder + "/LevelMeter/Horz/back.bmp"));
    // S_OK does not show that the files were read: an empty image only shows up as a width and
    // height of 0.
    return S_OK;
}

void CLDControllerConfigImp::GetLevelSliderRange(int& low, int& high)
{
    low = 1;
    high = 100;
}

void CLDControllerConfigImp::GetLevelMeterSize(int& width, int& height)
{
    width = m_back ? m_back->width() : 0;
    height = m_back ? m_back->height() : 0;
}

void CLDControllerConfigImp::DrawLevelMeter(QPainter& painter, const QRect& rect, float level)
{
    // Nothing is painted until the images have been loaded.
    if (!m_front || !m_back)
        return;
    const int left = rect.left(), top = rect.top();
    // These edges are exclusive; QRect's own right() and bottom() lie one pixel further in.
    const int right = left + rect.width(), bottom = top + rect.height();
    // The cast cuts off the fraction. For a rect 203 wide and a position of 0.5, 101.5 becomes 101
    // and the next step makes it 100; the front part then fills 100 columns and the back part the
    // last 102.
    int w = static_cast<int>(LevelToMeterPosition(level) * static_cast<float>(right - left));
    w -= w % 5; // the lit length moves in steps of 5 pixels
    // A position outside 0 to 1 would otherwise give a negative width or paint beyond the rect.
    w = std::clamp(w, 0, right - left);
    // The back image's height serves as the source height for both parts, so the two bitmaps
    // should be equally high.
    const int imageHeight = m_back->height();
    painter.drawImage(QRect(left, top, w, bottom - top), *m_front, QRect(0, 0, w, imageHeight));
    // One column between the two parts stays untouched.
    const int backLeft = left + w + 1;
    const int backWidth = right - backLeft;
    // With a rect 200 wide at full level, w is 200 and backWidth is -1, so there is no back part
    // to draw.
    if (backWidth > 0)
        painter.drawImage(QRect(backLeft, top, backWidth, bottom - top), *m_back,
                          QRect(w, 0, backWidth, imageHeight));
}

// --- Input views and monitoring ---

HRESULT CLDControllerConfigImp::AddInputView(CLDViewInput* view)
{
    return m_input != nullptr ? m_input->AddView(view) : S_OK;
}

HRESULT CLDControllerConfigImp::RemoveInputView(CLDViewInput* view)
{
    // The controller answers E_FAIL for a view that is not registered; that answer is dropped
    // here, so removing a view twice does no harm to the caller.
    if (m_input != nullptr)
        (void)m_input->RemoveView(view);
    return S_OK;
}

HRESULT CLDControllerConfigImp::RestartInputMonitor()
{
    if (m_record == nullptr || m_record->GetStage() == nullptr)
        return E_FAIL;
    const std::string& scene = m_record->GetStage()->GetSceneChanger().GetCurrentScene();
    // The name is compared without regard to case. In Step0 no monitor is started, and the answer
    // is still S_OK.
    if (strcasecmp(scene.c_str(), "Step0") != 0)
        if (CBWPlayRecordManager* manager = CurrentManager())
            (void)manager->StartMonitor(true);
    return S_OK;
}

HRESULT CLDControllerConfigImp::StopAndWait()
{
    CBWPlayRecordManager* manager = CurrentManager();
    if (manager == nullptr)
        return S_OK;
    (void)manager->Stop();
    // Starts as null so that a manager that supplies no event is caught by the test below.
    platform::Event* monitor = nullptr;
    (void)manager->GetMonitorEvent(&monitor);
    if (monitor == nullptr)
        return S_OK;
    // The event stays signalled while monitoring runs, so a wait on it returns at once:
    // look at it every 100 ms until it is clear. The wait is bounded so that a monitor
    // that never stops cannot hold the dialog.
    for (int waited = 0; monitor->IsSet(); waited += 100) {
        // Only the sleeps are counted: with a limit of 5000 ms, the loop gives up after 50 of
        // them. The answer is S_OK then as well, so the caller learns of the timeout only from the
        // trace.
        if (waited >= kStopWaitMs) {
            TracePrintf(0, "CLDControllerConfigImp::StopAndWait: the monitor did not stop within %d ms", kStopWaitMs);
            break;
        }
        platform::SystemClock().Sleep(100);
    }
    return S_OK;
}

// --- Recording settings ---

HRESULT CLDControllerConfigImp::SetMaxRecordingTime(int minutes)
{
    // As in the setters below, a missing controller or a refused value still answers S_OK, so a
    // page cannot tell from the result whether the setting was taken.
    if (m_record != nullptr)
        (void)m_record->SetMaxRecordingTime(minutes);
    return S_OK;
}

HRESULT CLDControllerConfigImp::SetSynchroLevel(float level)
{
    if (m_record != nullptr)
        (void)m_record->SetSynchroLevel(level);
    return S_OK;
}

HRESULT CLDControllerConfigImp::SetAutoRecordingStop(int on)
{
    if (m_record != nullptr)
        (void)m_record->SetAutoRecordingStop(on != 0);
    return S_OK;
}

HRESULT CLDControllerConfigImp::SetAutoStop(float level, int seconds)
{
    if (m_record != nullptr)
        (void)m_record->SetAutoStop(level, seconds);
    return S_OK;
}

HRESULT CLDControllerConfigImp::SetTrackBoundaryJudgeLevel(float level)
{
    if (m_record != nullptr)
        (void)m_record->SetTrackBoundaryJudgeLevel(level);
    return S_OK;
}

HRESULT CLDControllerConfigImp::SetTrackBoundaryJudgeTime(int seconds)
{
    if (m_record != nullptr)
        (void)m_record->SetTrackBoundaryJudgeTime(static_cast<double>(seconds));
    return S_OK;
}

HRESULT CLDControllerConfigImp::SetAutoLevelArrangeTime(int seconds)
{
    if (m_input != nullptr)
        (void)m_input->SetAutoLevelArrangeTime(seconds);
    return S_OK;
}

HRESULT CLDControllerConfigImp::GetAutoDetectTrackBoundary(int& on)
{
    // Without a record controller the caller's variable keeps its value, so it must be initialised
    // before the call.
    if (m_record != nullptr)
        (void)m_record->GetAutoDetectTrackBoundary(&on);
    return S_OK;
}

HRESULT CLDControllerConfigImp::SetAutoDetectTrackBoundary(int on)
{
    if (m_record != nullptr)
        (void)m_record->SetAutoDetectTrackBoundary(on);
    return S_OK;
}

HRESULT CLDControllerConfigImp::SetInputNoiseReduction(int on)
{
    if (m_input != nullptr)
        (void)m_input->SetUseNoiseReduction(on);
    return S_OK;
}

HRESULT CLDControllerConfigImp::GetInputNoiseReduction(int& on)
{
    // Written in every case: 0 without an input controller, and any nonzero setting becomes 1.
    on = m_input != nullptr && m_input->GetUseNoiseReduction() != 0 ? 1 : 0;
    return S_OK;
}

HRESULT CLDControllerConfigImp::CheckDeviceEngine(int, int)
{
    const EngineUse engine(m_pcm);
    return S_OK;
}

HRESULT CLDControllerConfigImp::SetWorkDirectory(std::string folder)
{
    // The folder is stored before the views are refreshed, so that they can already read the new
    // one.
    if (m_project != nullptr)
        m_project->SetWorkFolder(folder);
    if (m_record != nullptr)
        (void)m_record->RefreshViews();
    return S_OK;
}

// --- Metadata lookup ---

HRESULT CLDControllerConfigImp::ConnectLookup(QWidget*)
{
    if (m_lookup == nullptr)
        return E_FAIL;
    // Declining is no failure: S_OK can also mean that no connection was checked.
    if (ShowMessageId(6033, MB_YESNO | MB_ICONINFORMATION) != IDYES)
        return S_OK;
    return m_lookup->CheckConnection();
}

void CLDControllerConfigImp::GetLookupEvent(int& event, int& code)
{
    // Cleared first, so that the caller reads 0 and 0 when there is no lookup.
    event = 0;
    code = 0;
    if (m_lookup != nullptr)
        (void)m_lookup->GetEvent(&event, &code);
}

HRESULT CLDControllerConfigImp::GetLookupLanguages(std::vector<std::string>& languages)
{
    return m_lookup != nullptr ? m_lookup->GetLanguageNames(&languages) : E_FAIL;
}

HRESULT CLDControllerConfigImp::GetLookupLanguage(std::string& language)
{
    return m_lookup != nullptr ? m_lookup->GetLanguageName(&language) : E_FAIL;
}

HRESULT CLDControllerConfigImp::SetLookupLanguage(const std::string& language)
{
    if (m_lookup == nullptr)
        return E_FAIL;
    // The lookup takes a pointer to a string it may change, so it gets a copy and the caller's
    // text stays as it was.
    std::string name = language;
    return m_lookup->SetLanguageByName(&name);
}

HRESULT CLDControllerConfigImp::ForwardLookupCall(intptr_t a, intptr_t b, intptr_t c, intptr_t d, intptr_t e,
                                                  intptr_t f, intptr_t g)
{
    if (!m_lookup)
        return E_FAIL;
    const HRESULT first = m_lookup->ReservedM(a, b, c, d, e, f, g);
    // Only negative answers count as failures; S_FALSE is 1 and does not lead to the second call.
    if (first < 0)
        (void)m_lookup->ReservedL(a, b, c, d, e, f, g);
    return first;
}

bool CLDControllerConfigImp::IsLookupOnline()
{
    // IsWorkOffline answers 0 only while the networking is switched off.
    return m_lookup != nullptr && m_lookup->IsWorkOffline() != 0;
}

HRESULT CLDControllerConfigImp::CheckLookupOfflineMode()
{
    // Without a lookup there is nothing to ask.
    if (m_lookup == nullptr)
        return E_FAIL;
    if (m_lookup->IsWorkOffline() >= 0) {
        if (ShowMessageId(16503, MB_YESNO | MB_ICONEXCLAMATION) == IDYES) {
            (void)m_lookup->GoOnline();
            return S_OK;
        }
        // S_FALSE passes a SUCCEEDED test, so a caller must compare with S_OK to notice that the
        // user stayed off line.
        return S_FALSE;
    }
    (void)m_lookup->EndBrowserSession();
    return S_OK;
}

// --- Driver set-up ---

HRESULT CLDControllerConfigImp::BeginDriverSetup(int)
{
    const EngineUse engine(m_pcm);
    if (!engine)
        return E_FAIL;
    // A repeated call does not begin a second set-up on the engine.
    if (m_setupBegun)
        return S_OK;
    (void)engine->BeginSetup();
    m_setupBegun = true;
    return S_OK;
}

HRESULT CLDControllerConfigImp::OpenDriverSettingsPage(QWidget* parent, bool asio, int& index, int x, int y)
{
    // Set before anything can fail, so that a failed call leaves no usable page index behind.
    index = -1;
    const EngineUse engine(m_pcm);
    if (!engine)
        return E_FAIL;
    std::vector<std::string> types;
    (void)engine->GetDriverTypeNames(types);
    for (size_t i = 0; i < types.size(); ++i) {
        const bool isAsio = strcasecmp(types[i].c_str(), "ASIO") == 0;
        // Takes the first type whose kind matches. With the types "ASIO" and "DS", asio true gives
        // index 0; asio false passes over the first and gives 1, since any name other than ASIO
        // counts as the other kind.
        if (isAsio == asio) {
            (void)engine->OpenSettingsPage(static_cast<int>(i), parent, x, y);
            index = static_cast<int>(i);
            return S_OK;
        }
    }
    // Reached when no listed type matches, an empty list included; a page that fails to open does
    // not lead here.
    char text[128];
    std::snprintf(text, sizeof text, "%s not found.", asio ? "BWAsioDriverGUI.so" : "BWDsDriverGUI.so");
    (void)ShowMessageText(text, MB_ICONSTOP);
    return E_FAIL;
}

HRESULT CLDControllerConfigImp::CloseDriverSettingsPage(int index)
{
    const EngineUse engine(m_pcm);
    if (!engine)
        return E_FAIL;
    // Without a begun set-up there is nothing to close and the answer is S_OK. The index is this
    // call's own copy, so a change made through the pointer does not reach the caller.
    if (m_setupBegun)
        (void)engine->CloseSettingsPage(&index);
    return S_OK;
}

HRESULT CLDControllerConfigImp::CancelDriverSettingsPage(int index)
{
    const EngineUse engine(m_pcm);
    if (!engine)
        return E_FAIL;
    // Cancelling comes before closing, and both get the same variable, so an index changed by the
    // first call is what the second one sees.
    if (m_setupBegun) {
        (void)engine->CancelSettingsPage(&index);
        (void)engine->CloseSettingsPage(&index);
    }
    return S_OK;
}

HRESULT CLDControllerConfigImp::EndDriverSetup(int)
{
    {
        // The inner block gives the engine back before the input controller is called below.
        const EngineUse engine(m_pcm);
        if (!engine)
            return E_FAIL;
        (void)engine->ApplySetup();
    }
    // Availability is brought up to date before the device is selected again. The selection counts
    // as programmatic, so if the new driver settings removed the present device, the controller
    // falls back to the first selectable one.
    if (m_input != nullptr && m_input->IsPrepared()) {
        (void)m_input->UpdateDeviceAvailability();
        (void)m_input->SelectInputDevice(m_input->GetSelectedDevice(), false);
    }
    return S_OK;
}

HRESULT CLDControllerConfigImp::GetAsioDsdDriverNames(std::vector<std::string>& names)
{
    ReadAsioDsdDriverNames(names);
    return S_OK;
}

CBWDSDProcessManager* CLDControllerConfigImp::DsdEngineManager() const
{
    // Both managers hold the one DSD engine manager; the PCM manager may not know it.
    CBWDSDProcessManager* engine = m_pcm != nullptr ? m_pcm->GetDSDProcessManager() : nullptr;
    if (engine == nullptr && m_dsd != nullptr)
        engine = m_dsd->GetDSDProcessManager();
    // Null when neither manager is set or knows the engine manager; the callers below test for it.
    return engine;
}

void CLDControllerConfigImp::SelectDsdDriver(std::string name)
{
    // In PCM mode, or without a project, the request is ignored without a message.
    if (m_project == nullptr || m_project->GetMode() != CLDProject::kModeDsd)
        return;
    CBWDSDProcessManager* engine = DsdEngineManager();
    if (engine == nullptr)
        return;
    // Recording stops before the name is offered, so even a refused name ends a running recording.
    // The driver is reloaded only after the name was accepted.
    if (m_record != nullptr)
        (void)m_record->RecordStop();
    // The engine manager refuses an empty name and keeps its driver.
    if (SUCCEEDED(engine->SetString(10, name)))
        (void)engine->ReloadDriver();
}

bool CLDControllerConfigImp::LoadDsdDriver()
{
    CBWDSDProcessManager* engine = DsdEngineManager();
    // A missing engine manager counts as not loaded, and any non-negative answer counts as loaded.
    return engine != nullptr && engine->LoadDriver() >= 0;
}

HRESULT CLDControllerConfigImp::ShowDsdDriverControlPanel()
{
    CBWDSDProcessManager* engine = DsdEngineManager();
    if (engine == nullptr)
        return E_FAIL;
    (void)engine->LoadDriver();
    // The answer of the load is dropped; whether the panel opened alone decides the result.
    return engine->OpenDriverPanel() ? S_OK : E_FAIL;
}

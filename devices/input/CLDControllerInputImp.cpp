/*
 * Turns a device number into a switch of the recording input and tells the registered views the
 * outcome. Numbers 1 to 4 go through the play/record manager and its enumerator, 5 to 7 through
 * the RF selector, and 0 stands for no input. The manager and project must be set before
 * PrepareInputStep, and a switch needs the prepared step. Two device numbers are remembered, one
 * per view, and IsRFView decides which one counts. m_deviceSelected says whether that number has
 * really been switched to; clearing it makes the next SelectInputDevice run in full instead of
 * returning early.
 */
#include "devices/input/CLDControllerInputImp.h"

#include "devices/recording/CLDControllerRecordImp.h"
#include "model/helpers/CBWRegistry.h"
#include "model/helpers/SettingNames.h"
#include "model/play/CBwPlayList.h"
#include "model/project/CLDProject.h"
#include "platform/registry/Registry.h"
#include "platform/sync/Event.h"
#include "playrec/CBWAudioDriverEnumerator.h"
#include "playrec/CBWPlayRecordManager.h"
#include "playrec/device-engine/CBWAudioDeviceEngine.h"
#include "shell/common/MessageBox.h"
#include "shell/controllers/CLDViewInput.h"
#include "shell/prefs/PreferenceValues.h"

#include <algorithm>
#include <cstdio>
#include <strings.h>

namespace {

// Size of the name buffers handed to the RF selector. Both the count asked for and the count
// answered are limited to it.
constexpr int kMaxRFEntries = 10;
// Indexed by device - 5, so the order must follow the device numbers: device 7 gives index 2,
// "S/PDIF".
constexpr const char* kRFSources[] = {"LINE", "MIC", "S/PDIF"}; // devices 5, 6, 7

CBWRegistry Settings(const char* section)
{
    CBWRegistry reg;
    reg.SetKey(kPreferencesVendor, kPreferencesProduct, section);
    return reg;
}

// Leaves value untouched when the setting is missing or empty, so callers preset their default and
// may ignore the result. Text that is not a number becomes 0 through atoi and still counts as
// read.
bool ReadInt(const char* name, int& value)
{
    std::string text;
    if (!Settings("Settings").ReadStringHKCU(name, text) || text.empty())
        return false;
    value = std::atoi(text.c_str());
    return true;
}

bool IsRFDevice(int device)
{
    return device >= 5 && device <= 7;
}

} // namespace

std::string CLDInputNeighbours::Text(int id)
{
    return LoadMessageText(static_cast<uint32_t>(id));
}

CLDControllerInputImp::CLDControllerInputImp() : m_defaultNeighbours(std::make_unique<CLDInputNeighbours>())
{
    // The default neighbours let the controller run without a stage. The pointer is used without a
    // null check, so whatever SetNeighbours puts here must be a live object.
    m_neighbours = m_defaultNeighbours.get();
}

CLDControllerInputImp::~CLDControllerInputImp()
{
    // Views that outlive the controller must not call it again.
    for (CLDViewInput* view : m_views)
        view->SetController(nullptr);
    // The engine goes back to the manager that handed it out, so that manager must still exist
    // when the controller is destroyed.
    if (m_engine != nullptr && m_manager != nullptr)
        m_manager->ReleaseAudioDeviceEngine(&m_engine);
    // A selector given through SetRFSelector belongs to the caller and is left alone; only the
    // owned null form is shut down. After Uninitialize has dropped the null form, m_rf is null and
    // this does nothing.
    if (m_rf != nullptr && m_rf == m_rfOwned.get())
        (void)m_rf->Uninitialize(false);
}

// Calls the views in order and stops at the first failure, so later views then hear nothing. A
// lambda that must reach all of them has to return S_OK itself.
template <class F>
HRESULT CLDControllerInputImp::EachView(F call)
{
    // Walks a copy, because a view may add or remove views during the call and that would
    // invalidate iterators of m_views. A view removed meanwhile is still in the copy and is still
    // called, so it must live until the loop ends.
    for (CLDViewInput* view : std::vector<CLDViewInput*>(m_views)) {
        const HRESULT hr = call(*view);
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

// --- Life ---

HRESULT CLDControllerInputImp::Initialize()
{
    std::string text;
    // Text other than "0" counts as on, for instance "1" or "yes"; a missing or empty value counts
    // as off.
    m_useNoiseReduction =
        Settings("Settings").ReadStringHKCU("UseNoiseReduction", text) && strcasecmp(text.c_str(), "0") != 0 &&
                !text.empty()
            ? 1
            : 0;
    (void)ReadInt("NoiseReductionType", m_noiseReductionType);
    (void)ReadInt("LastSelectDevice", m_lastDevice);
    (void)ReadInt("LastSelectDeviceRF", m_lastDeviceRF);
    (void)ReadInt("LastSelectRFLine", m_lastRFLine);
    // Here "1" alone means true, so "2" gives false. A missing value keeps the default, true.
    if (Settings("Settings").ReadStringHKCU("LastViewMode", text) && !text.empty())
        m_lastViewMode = text == "1";
    return S_OK;
}

HRESULT CLDControllerInputImp::Uninitialize(bool save)
{
    HRESULT result = S_OK;
    if (save) {
        CBWRegistry reg = Settings("Settings");
        const auto put = [&](const char* name, int value) {
            // Enough for a 32-bit int: "-2147483648" takes 11 characters and the terminator.
            char text[16];
            std::snprintf(text, sizeof text, "%d", value);
            return reg.WriteString(name, text, false);
        };
        // The && chain stops at the first write that fails, so the settings after it keep their
        // old registry values.
        const bool written = put("UseNoiseReduction", m_useNoiseReduction) &&
                             put("NoiseReductionType", m_noiseReductionType) &&
                             put("LastSelectDevice", m_lastDevice) && put("LastSelectDeviceRF", m_lastDeviceRF) &&
                             put("LastSelectRFLine", m_lastRFLine) &&
                             reg.WriteString("LastViewMode", m_lastViewMode ? "1" : "0", false);
        if (!written) {
            (void)ShowMessageId(5002, MB_ICONSTOP);
            // The failure is only remembered here, so that the RF selector below is still
            // released.
            result = E_FAIL;
        }
    }
    if (m_rf != nullptr && m_rf == m_rfOwned.get()) {
        (void)m_rf->Uninitialize(false);
        // Both pointers are dropped together. With m_rf null, a later GetRFSelector starts over
        // and takes a selector given in the meantime.
        m_rfOwned.reset();
        m_rf = nullptr;
    }
    return result;
}

HRESULT CLDControllerInputImp::AddView(CLDViewInput* view)
{
    // Null is accepted and ignored. There is no check for duplicates: a view added twice gets each
    // notification twice, and RemoveView takes out one entry at a time.
    if (view == nullptr)
        return S_OK;
    m_views.push_back(view);
    view->SetController(this);
    return S_OK;
}

HRESULT CLDControllerInputImp::RemoveView(CLDViewInput* view)
{
    const auto found = std::find(m_views.begin(), m_views.end(), view);
    if (view == nullptr || found == m_views.end())
        return E_FAIL;
    m_views.erase(found);
    return S_OK;
}

HRESULT CLDControllerInputImp::SetPlayRecordManager(CBWPlayRecordManager* manager)
{
    // Must happen before m_manager is overwritten, since the engine has to go back to its own
    // manager. Setting the same manager again keeps the engine.
    if (manager != m_manager && m_engine != nullptr && m_manager != nullptr)
        m_manager->ReleaseAudioDeviceEngine(&m_engine);
    m_manager = manager;
    return S_OK;
}

HRESULT CLDControllerInputImp::SetProject(CLDProject* project)
{
    void* player = project != nullptr ? static_cast<void*>(project->GetPlayer()) : nullptr;
    // The player is compared too, so the same project with a new player counts as a change and the
    // step is prepared again.
    if (project == m_project && player == m_player)
        return S_OK;
    m_project = project;
    m_player = player;
    // Cleared before the views hear of the change, so a view that calls PrepareInputStep from
    // OnProjectChanged gets a full run. The availability update below needs that too: while the
    // step is unprepared it returns at its first check.
    m_prepared = false;
    (void)EachView([](CLDViewInput& v) {
        (void)v.OnProjectChanged(true);
        return S_OK;
    });
    (void)UpdateDeviceAvailability();
    return S_OK;
}

HRESULT CLDControllerInputImp::ClearProject()
{
    // The project fields are cleared before the notification, so a view that asks back during
    // OnProjectChanged already finds no project and an unprepared step.
    m_prepared = false;
    m_project = nullptr;
    m_player = nullptr;
    (void)EachView([](CLDViewInput& v) {
        (void)v.OnProjectChanged(false);
        return S_OK;
    });
    m_deviceSelected = false;
    return S_OK;
}

HRESULT CLDControllerInputImp::PrepareInputStep()
{
    if (m_manager == nullptr)
        return E_FAIL;
    if (m_prepared)
        return S_OK;
    // Set this early because UpdateDeviceAvailability and SelectInputDevice, both called below,
    // refuse to work while it is false.
    m_prepared = true;
    const bool pcm = m_project != nullptr && m_project->GetMode() == CLDProject::kModePcm;
    m_neighbours->ShowItems("NoiseReductionPage", "CLDSelectInputDeviceNoiseReduction", pcm);
    m_neighbours->ShowItems("NoiseReductionPage", "CZuItemButton", pcm);
    m_neighbours->EnableTabPages("Step1Hint1", "NoiseReductionPage", false);
    // Asked for once and then kept, as the engine is a counted use that has to be given back.
    if (m_engine == nullptr)
        m_engine = m_manager->GetAudioDeviceEngine();
    (void)m_manager->SetRecordPlayList(m_project != nullptr ? m_project->GetPlayer() : nullptr);
    // Used when the setting is missing or empty. SetAutoLevelArrangeTime treats 60 as a long run,
    // since it is at least 30.
    int seconds = 60;
    (void)ReadInt("AutoLevelArrangeTime", seconds);
    (void)SetAutoLevelArrangeTime(seconds);
    (void)m_manager->SetPreRecordTime(0.0);
    // Without an engine the step goes on with the driver lists it has; with one that is not open
    // it fails here.
    if (m_engine != nullptr) {
        if (!m_engine->IsOpen())
            return E_FAIL;
        // The number itself is not used. The call serves as a test: if it fails, the step ends
        // before the old driver lists are cleared.
        int count = 0;
        HRESULT hr = m_engine->GetDriverCount(&count);
        if (FAILED(hr))
            return hr;
        m_driverNames.clear();
        m_driverTypes.clear();
        (void)m_engine->GetDriverNames(m_driverNames);
        (void)m_engine->GetDriverTypeNames(m_driverTypes);
    }
    (void)EachView([&](CLDViewInput& v) { return v.OnDriverLists(m_driverNames, m_driverTypes); });
    (void)EachView([&](CLDViewInput& v) { return v.OnUseNoiseReduction(m_useNoiseReduction != 0); });
    // Names and types are parallel lists, and the views speak in positions: index 0 is type 16,
    // index 1 is type 8192. Keep both in the same order.
    m_noiseNames = {m_neighbours->Text(9002), m_neighbours->Text(9003)};
    m_noiseTypes = {16, 8192};
    // A stored 8192 gives index 1. A stored type that is not in the list is shown as index 0,
    // while m_noiseReductionType keeps its value until SetNoiseReductionType is called.
    const auto at = std::find(m_noiseTypes.begin(), m_noiseTypes.end(), m_noiseReductionType);
    const int index = at != m_noiseTypes.end() ? static_cast<int>(at - m_noiseTypes.begin()) : 0;
    (void)UpdateDeviceAvailability();
    // The availability update just before has cleared m_deviceSelected, so this is a real switch
    // even for the remembered number. With byUser false, an input that cannot be opened is
    // replaced by the first one that can, without a message.
    HRESULT hr = SelectInputDevice(GetSelectedDevice(), false);
    if (FAILED(hr))
        return hr;
    CBWAudioDriverEnumerator* enumerator = m_manager->GetDriverEnumerator();
    const bool forPcm = pcm && enumerator != nullptr;
    // The order is that of the OnDeviceAvailability parameters: line, digital, microphone, ASIO,
    // then the RF sources. Unlike UpdateDeviceAvailability, this passes true to HasAsioInput, so
    // ASIO drivers also count when the project is not PCM.
    const bool flags[7] = {forPcm && enumerator->HasLineInput(),
                           forPcm && enumerator->HasDigitalInput(),
                           forPcm && enumerator->HasMicrophoneInput(),
                           HasAsioInput(enumerator, true),
                           HasRFSource("LINE"),
                           HasRFSource("MIC"),
                           HasRFSource("S/PDIF")};
    (void)EachView([&](CLDViewInput& v) { return v.OnNoiseReductionLists(m_noiseNames, m_noiseTypes); });
    (void)EachView([&](CLDViewInput& v) { return v.OnNoiseReductionType(index); });
    (void)EachView([&](CLDViewInput& v) {
        return v.OnDeviceAvailability(flags[0], flags[1], flags[2], flags[3], flags[4], flags[5], flags[6]);
    });
    if (HasRFSource("LINE"))
        (void)SelectAVLine(m_lastRFLine);
    (void)UpdateRecordVolume();
    return S_OK;
}

// --- Devices ---

int CLDControllerInputImp::GetSelectedDevice() const
{
    // The answer follows the project and the view mode, so it can change without a selection
    // having been made.
    return IsRFView() ? m_lastDeviceRF : m_lastDevice;
}

bool CLDControllerInputImp::IsDSDProject() const
{
    return m_project != nullptr && m_project->GetMode() == CLDProject::kModeDsd;
}

bool CLDControllerInputImp::IsRFView() const
{
    // A DSD project is shown in the RF view whatever the stored view mode says; other projects
    // need RF mode as well as the stored choice.
    return IsDSDProject() || (IsRFMode() && m_lastViewMode);
}

bool CLDControllerInputImp::IsRFDeviceSelected() const
{
    return IsRFDevice(GetSelectedDevice());
}

bool CLDControllerInputImp::IsAutoLevelArrangeAvailable() const
{
    // The one excluded case is ASIO input (device 4) of a PCM project in the normal view. Without
    // a project the answer is true.
    return !(m_project != nullptr && m_project->GetMode() == CLDProject::kModePcm && !IsRFView() &&
             GetSelectedDevice() == 4);
}

bool CLDControllerInputImp::IsRFMode()
{
    // Fallback name, replaced by the machine-wide setting when there is one. Nothing here is
    // cached: each call reads the registry again, so a newly chosen input driver counts from the
    // next call on.
    std::string special = "ASIO STHDA Driver";
    std::string value;
    if (Settings("Settings\\Driver").ReadStringHKLM("SpecialASIODriverName", value))
        special = value;
    std::string input;
    if (Settings("Settings\\Play Record\\Audio Driver\\ASIO\\ASIO Property sheet dialog")
            .ReadStringHKCU(kInputDriverName, input) &&
        strcasecmp(input.c_str(), special.c_str()) == 0)
        return true;
    uint32_t mode = 0;
    return Settings("App").ReadDwordHKLM("useRFMode", mode) && (mode == 1 || mode == 2);
}

CBWRFSelector* CLDControllerInputImp::GetRFSelector()
{
    // The choice between given and own selector is made on the first call and then kept. A
    // selector given later is not looked at while m_rf is set.
    if (m_rf != nullptr)
        return m_rf;
    if (m_rfGiven != nullptr) {
        m_rf = m_rfGiven;
    } else {
        m_rfOwned = std::make_unique<CBWNullRFSelector>();
        m_rf = m_rfOwned.get();
    }
    // If initialization fails or no RF hardware is reported, the lists stay empty and HasRFSource
    // answers false for each name.
    if (SUCCEEDED(m_rf->Initialize(false, true)) && m_rf->ExistRF())
        RefreshRFLists();
    return m_rf;
}

void CLDControllerInputImp::RefreshRFLists()
{
    CBWRFSelector* rf = m_rf;
    m_rfSources.clear();
    m_avLines.clear();
    if (rf == nullptr)
        return;
    // Remembers the project kind for which the lists were read. UpdateDeviceAvailability and
    // HasAnyInputDevice compare it with the current project and read the lists again when it
    // differs.
    m_rfDsd = IsDSDProject();
    std::vector<std::string> names(kMaxRFEntries);
    // With 12 sources reported, 10 are asked for, which is what the buffer holds. The answer is
    // clamped as well, so -1 gives an empty list and a larger number cannot read past the names.
    int n = rf->EnumRFSources(names.data(), std::min(rf->GetNumRFSources(), kMaxRFEntries));
    m_rfSources.assign(names.begin(), names.begin() + std::clamp(n, 0, kMaxRFEntries));
    std::vector<std::string> lines(kMaxRFEntries);
    n = rf->EnumAVLines(lines.data(), std::min(rf->GetNumAVLines(), kMaxRFEntries));
    m_avLines.assign(lines.begin(), lines.begin() + std::clamp(n, 0, kMaxRFEntries));
}

bool CLDControllerInputImp::ExistRF()
{
    CBWRFSelector* rf = GetRFSelector();
    return rf != nullptr && rf->ExistRF();
}

// GetRFSelector is called for its side effect: the first call creates the selector and fills
// m_rfSources.
bool CLDControllerInputImp::HasRFSource(const char* name)
{
    (void)GetRFSelector();
    return std::any_of(m_rfSources.begin(), m_rfSources.end(),
                       [&](const std::string& s) { return strcasecmp(s.c_str(), name) == 0; });
}

HRESULT CLDControllerInputImp::SelectRFSource(const char* name)
{
    CBWRFSelector* rf = GetRFSelector();
    if (rf == nullptr)
        return E_FAIL;
    // The position in m_rfSources is also the selector's own index, as the list keeps the
    // enumeration order. With {"MIC", "LINE"}, asking for "line" selects source 1.
    for (size_t i = 0; i < m_rfSources.size(); ++i)
        if (strcasecmp(m_rfSources[i].c_str(), name) == 0)
            return SUCCEEDED(rf->SelectRFSource(static_cast<int>(i))) ? S_OK : E_FAIL;
    return E_FAIL;
}

HRESULT CLDControllerInputImp::SelectAVLine(int /*index*/)
{
    CBWRFSelector* rf = GetRFSelector();
    return rf != nullptr && rf->ExistAV() && m_lastRFLine >= 0 ? S_OK : E_FAIL;
}

// Performs the switch and reports whether it worked, without storing the number or telling the
// views. Callers can therefore try one device after another.
HRESULT CLDControllerInputImp::SelectDeviceType(int device)
{
    if (m_manager == nullptr)
        return E_FAIL;
    // A DSD project's ASIO input is the DSD manager's own DSD device, which it opens by
    // its DSD driver name when it monitors or records: there is nothing to switch to.
    if (device == 4 && HasDsdDevice())
        return IsRFMode() ? E_FAIL : S_OK;
    CBWAudioDriverEnumerator* enumerator = m_manager->GetDriverEnumerator();
    if (enumerator == nullptr)
        return E_FAIL;
    switch (device) {
    case 1:
        return enumerator->SelectLineInput();
    case 2:
        return enumerator->SelectDigitalInput();
    case 3:
        return enumerator->SelectMicrophoneInput();
    case 4:
        // Without a configured ASIO driver there is nothing to switch to, and trying
        // would only release the working driver.
        return IsRFMode() || !enumerator->HasAsioDrivers() ? E_FAIL : enumerator->SelectAsio(-1);
    case 5:
    case 6:
    case 7:
        // The ASIO driver is selected first where one is configured, but its result is ignored:
        // the RF source alone decides success. Device 6 selects "MIC".
        if (enumerator->HasAsioDrivers())
            (void)enumerator->SelectAsio(-1);
        return SelectRFSource(kRFSources[device - 5]);
    // Device 0 ends here. That is how a first start with nothing remembered reaches
    // FirstSelectableDevice.
    default:
        return E_FAIL;
    }
}

int CLDControllerInputImp::FirstSelectableDevice()
{
    // Both tables need the same length: arrays of different sizes in the conditional below would
    // decay to pointers, which a range for cannot walk.
    static constexpr int kRFOrder[] = {5, 6, 7, 4};
    static constexpr int kNormalOrder[] = {1, 3, 2, 4};
    // Trying is switching, so the first device that succeeds stays active. In the normal view the
    // microphone (3) is tried before the digital input (2).
    for (int device : IsRFView() ? kRFOrder : kNormalOrder)
        if (SUCCEEDED(SelectDeviceType(device)))
            return device;
    return 0;
}

void CLDControllerInputImp::RefreshInputFormat()
{
    // Defaults come first, so the early returns below leave one channel and no volume control
    // rather than values of the previous device.
    m_recordChannels = 1;
    m_volumeAvailable = false;
    if (IsRFDeviceSelected() && m_rf != nullptr) {
        m_recordChannels = 2;
        m_volumeAvailable = true;
        return;
    }
    CBWAudioDriverEnumerator* enumerator = m_manager != nullptr ? m_manager->GetDriverEnumerator() : nullptr;
    if (enumerator == nullptr) {
        // The DSD engine records its device's two channels.
        if (IsDSDProject() && GetSelectedDevice() == 4 && HasDsdDevice())
            m_recordChannels = 2;
        return;
    }
    int channels = 1;
    if (SUCCEEDED(enumerator->GetRecordChannelCount(&channels)))
        m_recordChannels = channels;
    m_volumeAvailable = enumerator->IsRecordVolumeAvailable();
}

// Returns S_FALSE when the user declines to interrupt a running level arrangement; nothing has
// changed then. S_OK does not promise an input: when none can be opened, the stored device is 0.
HRESULT CLDControllerInputImp::SelectInputDevice(int device, bool byUser)
{
    if (m_deviceSelected && device == GetSelectedDevice())
        return S_OK;
    if (!m_prepared || m_project == nullptr)
        return E_FAIL;
    if (m_manager == nullptr)
        return S_OK;
    if (m_manager->IsAutoLevelArranging()) {
        if (ShowMessageId(9006, MB_YESNO | MB_ICONEXCLAMATION) != IDYES)
            return S_FALSE;
        (void)StopAutoLevelArrange();
    }
    // Monitoring starts again after the switch if it was wanted, or if the manager was in state 2
    // or 3 and had to be stopped for it.
    bool restart = m_monitorWanted;
    int state = 0;
    if (SUCCEEDED(m_manager->GetRecordState(&state)) && (state == 2 || state == 3)) {
        const HRESULT hr = m_manager->Stop();
        if (FAILED(hr))
            return hr;
        restart = true;
    }
    // Read before the new number is stored, as it is the one to fall back to.
    const int previous = GetSelectedDevice();
    m_deviceSelected = false;
    if (FAILED(SelectDeviceType(device))) {
        if (byUser) {
            // The user hears why, and keeps the input that worked before.
            (void)ShowMessageId(13103, MB_ICONSTOP);
            // If 4 fails and 1 was in use, 1 is opened again and stored. If nothing was in use,
            // the failed device was itself the previous one, or reopening fails, 0 is stored.
            device = previous != 0 && previous != device && SUCCEEDED(SelectDeviceType(previous)) ? previous : 0;
        } else {
            device = FirstSelectableDevice();
        }
    }
    (IsRFView() ? m_lastDeviceRF : m_lastDevice) = device;
    // The next PollRecordLevels returns without reading, so the first poll after a switch shows no
    // levels.
    m_skipPolls = 1;
    // Must follow the assignment above, because the format is looked up for the stored device
    // number.
    RefreshInputFormat();
    m_deviceSelected = true;
    std::vector<unsigned> counts;
    (void)GetRecordChannelCounts(counts);
    // Not EachView: the results are ignored, so a view that fails does not keep the others from
    // learning the new device.
    for (CLDViewInput* view : std::vector<CLDViewInput*>(m_views)) {
        (void)view->OnSelectedDevice(device);
        (void)view->OnAutoLevelArrangeState(0);
        (void)view->OnRecordChannelCounts(counts);
    }
    // The record format is applied before monitoring starts, so the monitor opens with the format
    // of the new device.
    if (m_record != nullptr) {
        (void)m_record->ApplyRecordFormat();
        if (restart)
            (void)m_record->StartMonitor();
    }
    m_neighbours->UpdateProjectTitle();
    return S_OK;
}

HRESULT CLDControllerInputImp::SetViewMode(bool rf)
{
    if (m_deviceSelected && rf == m_lastViewMode)
        return S_OK;
    // The view the step opened in may have had no input to watch (the ASIO and RF view
    // without RF inputs): the input of the view turned to is watched at once, as the
    // step watches its input when it opens.
    const bool nothingWatched = GetSelectedDevice() == 0;
    // Needed because the next line can change which number GetSelectedDevice returns. The number
    // passed to SelectInputDevice would then equal it and be taken as already selected.
    m_deviceSelected = false;
    m_lastViewMode = rf;
    // Only a refusal by the user (S_FALSE) is reported as failure. The view mode has been stored
    // by then in either case.
    if (SelectInputDevice(rf ? m_lastDeviceRF : m_lastDevice, false) == S_FALSE)
        return E_FAIL;
    if (nothingWatched && GetSelectedDevice() != 0 && m_record != nullptr)
        (void)m_record->StartMonitor();
    return S_OK;
}

HRESULT CLDControllerInputImp::UpdateDeviceAvailability()
{
    if (!m_prepared || m_project == nullptr)
        return E_FAIL;
    (void)GetRFSelector();
    if (m_rf != nullptr && m_rfDsd != IsDSDProject())
        RefreshRFLists();
    // A side effect callers must know: the selection no longer counts as made, so
    // GetCurrentInputDevice answers -1 until SelectInputDevice has run again.
    m_deviceSelected = false;
    if (m_manager == nullptr)
        return S_OK;
    CBWAudioDriverEnumerator* enumerator = m_manager->GetDriverEnumerator();
    const bool pcm = m_project->GetMode() == CLDProject::kModePcm && enumerator != nullptr;
    const bool flags[7] = {pcm && enumerator->HasLineInput(),
                           pcm && enumerator->HasDigitalInput(),
                           pcm && enumerator->HasMicrophoneInput(),
                           HasAsioInput(enumerator, false),
                           HasRFSource("LINE"),
                           HasRFSource("MIC"),
                           HasRFSource("S/PDIF")};
    return EachView([&](CLDViewInput& v) {
        return v.OnDeviceAvailability(flags[0], flags[1], flags[2], flags[3], flags[4], flags[5], flags[6]);
    });
}

bool CLDControllerInputImp::HasDsdDevice() const
{
    // The DSD manager has no driver enumerator; its engine knows (once asked, from then on
    // without opening a device) whether a driver of the list streams DSD.
    return IsDSDProject() && m_manager != nullptr && m_manager->GetDriverEnumerator() == nullptr &&
           m_manager->HasDSDCapability();
}

bool CLDControllerInputImp::HasAsioInput(CBWAudioDriverEnumerator* enumerator, bool anyKind) const
{
    if (IsRFMode())
        return false;
    if (HasDsdDevice())
        return true;
    const bool pcm = m_project != nullptr && m_project->GetMode() == CLDProject::kModePcm;
    // For a DSD project whose enumerator has ASIO drivers, outside RF mode, PrepareInputStep
    // (anyKind true) gets true and UpdateDeviceAvailability (false) gets false.
    return (pcm || anyKind) && enumerator != nullptr && enumerator->HasAsioDrivers();
}

bool CLDControllerInputImp::HasAnyInputDevice()
{
    // Answers from the same sources as UpdateDeviceAvailability, but tells no view and leaves
    // m_deviceSelected alone, so it can be asked at no cost to the selection.
    if (!m_prepared || m_project == nullptr)
        return false;
    (void)GetRFSelector();
    if (m_rf != nullptr && m_rfDsd != IsDSDProject())
        RefreshRFLists();
    CBWAudioDriverEnumerator* enumerator = m_manager != nullptr ? m_manager->GetDriverEnumerator() : nullptr;
    if (IsDSDProject())
        return HasRFSource("LINE") || HasRFSource("MIC") || HasRFSource("S/PDIF") ||
               (enumerator != nullptr && enumerator->HasAsioDrivers()) || (HasDsdDevice() && !IsRFMode());
    // Outside DSD projects the RF sources do not count; the enumerator alone decides.
    return enumerator != nullptr && (enumerator->HasLineInput() || enumerator->HasDigitalInput() ||
                                     enumerator->HasMicrophoneInput() || enumerator->HasAsioDrivers());
}

// --- Driver ---

HRESULT CLDControllerInputImp::SelectDriver(int index)
{
    // The index is a position in the list filled by PrepareInputStep; while that list is empty,
    // every index is refused.
    if (index < 0 || index >= static_cast<int>(m_driverNames.size()))
        return E_INVALIDARG;
    if (m_engine == nullptr)
        return E_FAIL;
    (void)m_engine->CloseSettingsPage(nullptr);
    const HRESULT hr = m_engine->SelectDriverAt(index);
    if (FAILED(hr))
        return hr;
    (void)ShowDriverSetup(false);
    return S_OK;
}

HRESULT CLDControllerInputImp::ShowDriverSetup(bool /*asioOnly*/)
{
    if (m_engine == nullptr)
        return E_FAIL;
    std::vector<std::string> types;
    (void)m_engine->GetDriverTypeNames(types);
    // Picks the first type that is not ASIO and passes its position to the sheet. If the list has
    // ASIO entries only, or is empty, no sheet is shown.
    const auto found = std::find_if(types.begin(), types.end(),
                                    [](const std::string& t) { return strcasecmp(t.c_str(), "ASIO") != 0; });
    if (found == types.end())
        return E_FAIL;
    if (m_neighbours->RunDriverSheet(*m_engine, static_cast<int>(found - types.begin()))) {
        // The sheet's values are the driver's now, but the running stream still has the
        // old ones: the input is selected again for real (the monitor stops and starts
        // on the driver as it now stands), not skipped as a selection already made.
        m_deviceSelected = false;
        (void)SelectInputDevice(GetSelectedDevice(), false);
    }
    return S_OK;
}

// --- Noise reduction ---

HRESULT CLDControllerInputImp::SetUseNoiseReduction(int on)
{
    // Stored before the project check, so the choice is kept and later saved even when E_FAIL is
    // returned.
    m_useNoiseReduction = on != 0 ? 1 : 0;
    if (m_project == nullptr)
        return E_FAIL;
    return EachView([&](CLDViewInput& v) { return v.OnUseNoiseReduction(on != 0); });
}

HRESULT CLDControllerInputImp::SetNoiseReductionType(int index)
{
    if (index < 0 || index >= static_cast<int>(m_noiseTypes.size()))
        return E_INVALIDARG;
    m_noiseReductionType = m_noiseTypes[static_cast<size_t>(index)];
    return EachView([&](CLDViewInput& v) { return v.OnNoiseReductionType(index); });
}

// --- Level arrangement ---

HRESULT CLDControllerInputImp::SetAutoLevelArrangeTime(int seconds)
{
    if (m_manager == nullptr)
        return S_OK;
    // Kept as the total that the views get with each progress report.
    m_autoLevelArrangeTime = seconds;
    // The limit belongs to the long run: 30 seconds passes 99 and 1, 29 seconds passes 98 and 2.
    const bool longRun = seconds >= 30;
    return m_manager->SetAutoLevelArrangeSettings(longRun ? 99 : 98, longRun ? 1 : 2, seconds);
}

HRESULT CLDControllerInputImp::StartAutoLevelArrange()
{
    if (m_manager == nullptr)
        return S_OK;
    (void)m_manager->SetUseRFSelectorForLessen(IsRFMode() ? 1 : 0);
    (void)m_manager->SetRFSelector(GetRFSelector());
    // When the start fails, the views are not told and stay in their present state.
    if (FAILED(m_manager->StartAutoLevelArrange()))
        return S_OK;
    return EachView([&](CLDViewInput& v) {
        // The full time goes out as the remaining time before state 2, so a view has its starting
        // value when the run begins.
        HRESULT hr = v.OnAutoLevelArrangeProgress(m_autoLevelArrangeTime, m_autoLevelArrangeTime);
        return FAILED(hr) ? hr : v.OnAutoLevelArrangeState(2);
    });
}

HRESULT CLDControllerInputImp::StopAutoLevelArrange()
{
    if (m_manager == nullptr)
        return S_OK;
    const HRESULT hr = m_manager->StopAutoLevelArrange();
    // If the manager could not stop, the views are not set back to state 0.
    if (FAILED(hr))
        return hr;
    return EachView([](CLDViewInput& v) { return v.OnAutoLevelArrangeState(0); });
}

HRESULT CLDControllerInputImp::AutoLevelArrangeProgress(int remainingMs)
{
    // Exactly 0 marks the end of the run and sends state 3 instead of a progress value.
    if (remainingMs == 0)
        return EachView([](CLDViewInput& v) { return v.OnAutoLevelArrangeState(3); });
    // Rounds to the nearest second: 9499 ms gives 9 and 9500 ms gives 10. With 400 ms left the
    // views get 0 seconds, though the run has not ended.
    const int seconds = (remainingMs + 500) / 1000;
    return EachView([&](CLDViewInput& v) { return v.OnAutoLevelArrangeProgress(m_autoLevelArrangeTime, seconds); });
}

// --- Volume and channels ---

HRESULT CLDControllerInputImp::SetRecordVolume(const int* values)
{
    if (m_manager == nullptr)
        return S_OK;
    if (IsRFDeviceSelected()) {
        CBWRFSelector* rf = GetRFSelector();
        if (rf == nullptr)
            return E_FAIL;
        // Levels are scaled so that 65536 is 1.0; 32768 becomes 0.5. The caller must pass at least
        // two values.
        for (int channel = 0; channel < 2; ++channel)
            (void)rf->SetRFRecLevel(channel, static_cast<float>(values[channel]) / 65536.0f);
        return S_OK;
    }
    CBWAudioDriverEnumerator* enumerator = m_manager->GetDriverEnumerator();
    if (enumerator == nullptr)
        return E_FAIL;
    (void)enumerator->SetRecordVolume(values, 2);
    return S_OK;
}

// S_FALSE is the answer after a read; S_OK means there is no manager and values is untouched.
// FAILED treats both as success, so callers should preset the array.
HRESULT CLDControllerInputImp::GetRecordVolume(int* values, int count)
{
    if (m_manager == nullptr)
        return S_OK;
    if (IsRFDeviceSelected()) {
        CBWRFSelector* rf = GetRFSelector();
        if (rf == nullptr)
            return E_FAIL;
        for (int channel = 0; channel < std::min(count, 2); ++channel)
            values[channel] = static_cast<int>(rf->GetRFRecLevel(channel) * 65536.0f);
        return S_FALSE;
    }
    CBWAudioDriverEnumerator* enumerator = m_manager->GetDriverEnumerator();
    if (enumerator == nullptr)
        return E_FAIL;
    (void)enumerator->GetRecordVolume(values, &count);
    return S_FALSE;
}

HRESULT CLDControllerInputImp::UpdateRecordVolume()
{
    if (m_manager == nullptr)
        return E_FAIL;
    // Zeroed so that the views get 0 when the volume cannot be read.
    int values[2] = {};
    (void)GetRecordVolume(values, 2);
    return EachView([&](CLDViewInput& v) { return v.OnRecordVolume(values, 2); });
}

HRESULT CLDControllerInputImp::GetRecordChannelCounts(std::vector<unsigned>& counts)
{
    // Stereo is offered in every case, and 6 from six device channels up: a device with 8 gives
    // {2, 6}, one with 4 gives {2}. SetRecordChannelCount takes its index from this list.
    counts = {2};
    if (m_manager != nullptr && m_manager->GetDeviceChannelCount(0) > 5)
        counts.push_back(6);
    return S_OK;
}

HRESULT CLDControllerInputImp::ResetRecordClip(int channel)
{
    if (m_manager == nullptr)
        return S_OK;
    platform::Event* events[6] = {};
    int count = 0;
    if (FAILED(m_manager->GetRecordChannelEvents(6, &count, events)))
        return E_FAIL;
    // The reported count is limited to the array size as well. A channel outside the range is
    // ignored and still answers S_OK.
    if (channel >= 0 && channel < std::min(count, 6) && events[channel] != nullptr)
        events[channel]->Reset();
    return S_OK;
}

HRESULT CLDControllerInputImp::SetRecordChannelCount(int index)
{
    if (m_manager == nullptr)
        return E_FAIL;
    std::vector<unsigned> counts;
    (void)GetRecordChannelCounts(counts);
    // The index comes from a list box that answers -1 without a selection.
    if (index < 0 || index >= static_cast<int>(counts.size()))
        return E_INVALIDARG;
    const int n = static_cast<int>(counts[static_cast<size_t>(index)]);
    const HRESULT hr = m_manager->SetRecordChannelCount(n);
    if (FAILED(hr))
        return hr;
    // Clears the clip events of the channels now in use before the views hear of the new count, so
    // old clips do not show up in the new layout.
    for (int channel = 0; channel < n; ++channel)
        (void)ResetRecordClip(channel);
    return EachView([&](CLDViewInput& v) { return v.OnRecordChannelCount(n); });
}

HRESULT CLDControllerInputImp::GetPlayChannelCounts(std::vector<unsigned>& counts)
{
    counts = {2, 6};
    return S_OK;
}

HRESULT CLDControllerInputImp::SetPlayChannelCount(int index)
{
    std::vector<unsigned> counts;
    (void)GetPlayChannelCounts(counts);
    if (index < 0 || index >= static_cast<int>(counts.size()))
        return E_INVALIDARG;
    const int n = static_cast<int>(counts[static_cast<size_t>(index)]);
    // No device is switched here; the count decides how many clip indicators are cleared and what
    // the views are told. Index 1 means 6 channels.
    if (m_record != nullptr)
        for (int channel = 0; channel < n; ++channel)
            (void)m_record->ClearClipIndicator(channel);
    return EachView([&](CLDViewInput& v) { return v.OnPlayChannelCount(n); });
}

// --- Monitoring and levels ---

HRESULT CLDControllerInputImp::SetInputMonitor(bool on)
{
    // The wish is stored before the checks, because SelectInputDevice reads it to start monitoring
    // once a device is there.
    m_monitorWanted = on;
    if (GetSelectedDevice() == 0 || m_manager == nullptr)
        return S_OK;
    if (m_manager->IsMonitoring()) {
        // A monitor is left running while a recording or other device work depends on it; the call
        // then answers S_OK without stopping anything.
        if (!on && !m_manager->IsRecording() && !m_manager->IsDeviceBusy())
            return m_manager->StopRecord();
        return S_OK;
    }
    if (on)
        return m_manager->StartMonitor(false);
    return S_OK;
}

HRESULT CLDControllerInputImp::PollRecordLevels()
{
    if (m_skipPolls > 0) {
        --m_skipPolls;
        return S_OK;
    }
    if (m_manager == nullptr)
        return S_OK;
    float levels[6] = {};
    int count = 0;
    // Unreadable levels are passed on as zero channels, so the views still get a call. Unreadable
    // events, below, end the poll without one.
    if (FAILED(m_manager->GetRecordLevels(6, &count, levels))) {
        std::fill(std::begin(levels), std::end(levels), 0.0f);
        count = 0;
    }
    platform::Event* events[6] = {};
    int eventCount = 0;
    if (FAILED(m_manager->GetRecordChannelEvents(6, &eventCount, events)))
        return E_FAIL;
    // Keeps the loop below, and the views, within the six-element arrays.
    count = std::clamp(count, 0, 6);
    bool clips[6] = {};
    const bool dsd = IsDSDProject();
    for (int i = 0; i < count; ++i)
        clips[i] = !dsd && i < eventCount && events[i] != nullptr && events[i]->Wait(0);
    return EachView([&](CLDViewInput& v) { return v.OnRecordLevels(count, levels, clips); });
}

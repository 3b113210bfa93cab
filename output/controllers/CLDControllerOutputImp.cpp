/*
 * Runs the output step between its views and a mastering device that is loaded from a shared
 * library on first need. Simple requests go straight to the device, while track sizes, disc ranges
 * and settings are worked out here. A run begins with the start message: PrepareOutput turns the
 * output kind and options into target flags, then the device starts mastering. The device reports
 * back through two registered messages to the same hidden window, and the handlers pass these on
 * to views found by name. OnStart opens the device and registers that window; OnEnd closes and
 * unloads it.
 */
#include "output/controllers/CLDControllerOutputImp.h"

#include "devrix/CMdDevice.h"
#include "devrix/CMdNotifier.h"
#include "devrix/CMdSongInfo.h"
#include "model/helpers/CBWRegistry.h"
#include "model/helpers/PathHelpers.h"
#include "model/helpers/Trace.h"
#include "model/nodes/CMtManager.h"
#include "model/nodes/CMtSong.h"
#include "model/play/CBwPlayList.h"
#include "model/project/CLDProject.h"
#include "output/controllers/CBWDiskBoundary.h"
#include "output/controllers/CLDOutputEffectCatalogue.h"
#include "output/controllers/CLDViewOutput.h"
#include "effects/units/CBusEffectUnits.h"
#include "effects/units/CPluginEffectUnit.h"
#include "platform/messages/Messages.h"
#include "platform/module/Module.h"
#include "shell/common/MessageBox.h"
#include "shell/prefs/CBWPlugin.h"
#include "shell/prefs/CBWPreferences.h"

#include <QCursor>
#include <QGuiApplication>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace {

constexpr const char* kCompany = "Quenvar Corporation";
constexpr const char* kProduct = "Marovane Loomdeck";
// Has the same number as kOutputMsgCheckCapacity, but the two are not mixed up: this one is
// compared with the wParam of a timer message, the other with a message id.
constexpr uintptr_t kCapacityTimer = 6036;

// Owns the library that holds the device's code. The library has to stay loaded as long as the
// device exists, so Destroy must come before Unload, and before a further Create, which unloads
// first.
class CModuleBinding final : public IDevrixBinding {
public:
    explicit CModuleBinding(std::filesystem::path folder) : m_folder(std::move(folder)) {}
    CMdDevice* Create() override
    {
        Unload();
        std::unique_ptr<platform::Module> module;
        if (FAILED(platform::Module::Load(m_folder / "libDevrix.so", module)))
            return nullptr;
        auto* create = module->Function<CMdDevice*()>("CreateInstance");
        CMdDevice* device = create != nullptr ? create() : nullptr;
        if (device == nullptr)
            return nullptr; // the library goes with `module`
        // The member takes the library over only once an instance exists. On the failure paths
        // above m_module stays empty, and Device() can try again later.
        m_module = std::move(module);
        return device;
    }
    void Destroy(CMdDevice* device) override
    {
        // With no library loaded, or no DestroyInstance in it, nothing is called.
        auto* destroy = m_module ? m_module->Function<void(CMdDevice*)>("DestroyInstance") : nullptr;
        if (destroy != nullptr && device != nullptr)
            destroy(device);
    }
    void Unload() override { m_module.reset(); }

private:
    std::filesystem::path m_folder;
    std::unique_ptr<platform::Module> m_module;
};

// The wait cursor for a scope, when a Qt application runs.
class CWaitCursor {
public:
    CWaitCursor()
    {
        // Qt keeps override cursors on a stack, so m_set records whether this object pushed one
        // and the destructor pops only then. The cast gives null both without an application and
        // for one that has no GUI.
        if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr) {
            QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
            m_set = true;
        }
    }
    ~CWaitCursor()
    {
        if (m_set)
            QGuiApplication::restoreOverrideCursor();
    }
    // A copy would pop the cursor stack a second time and remove an entry that another scope had
    // pushed.
    CWaitCursor(const CWaitCursor&) = delete;
    CWaitCursor& operator=(const CWaitCursor&) = delete;

private:
    bool m_set = false;
};

// The product can be replaced because a few settings below are read from under another product's
// name.
CBWRegistry Key(const char* section, const char* product = kProduct)
{
    CBWRegistry key;
    key.SetKey(kCompany, product, section);
    return key;
}

} // namespace

std::unique_ptr<IDevrixBinding> MakeDevrixModuleBinding(std::filesystem::path folder)
{
    return std::make_unique<CModuleBinding>(std::move(folder));
}

// The window's handler captures this, so the controller must stay at its address while the window
// lives. The device is not loaded here; the first call that goes through Device() does that.
CLDControllerOutputImp::CLDControllerOutputImp(std::unique_ptr<IDevrixBinding> binding)
    : m_log(std::make_unique<CTraceLog>("LDControllerOutputImp.txt")), m_binding(std::move(binding)),
      m_notifyMessage(platform::RegisterMessage("QuenvarQVLD_DevrixNotify")),
      m_deviceChangeMessage(platform::RegisterMessage("QuenvarQVLD_DeviceChange")),
      m_window(std::make_unique<platform::MessageTarget>(
          "", [this](platform::Message& message) { return static_cast<platform::LResult>(HandleMessage(message)); }))
{
}

// The device holds the handle of the window, so OnEnd closes and destroys the device before the
// window goes.
CLDControllerOutputImp::~CLDControllerOutputImp()
{
    (void)OnEnd();
    m_window.reset();
}

// ---------------------------------------------------------------- device

CMdDevice* CLDControllerOutputImp::Device()
{
    // A failed load leaves m_device null, so each later call tries again. Callers therefore have
    // to check for null every time, not just once.
    if (m_device == nullptr && m_binding) {
        m_binding->Unload();
        m_device = m_binding->Create();
    }
    return m_device;
}

// Destroys the device while its library is still loaded, then clears the pointer so that Device()
// would load a fresh instance.
void CLDControllerOutputImp::UnloadDevice()
{
    if (!m_binding)
        return;
    if (m_device != nullptr)
        m_binding->Destroy(m_device);
    m_device = nullptr;
    m_binding->Unload();
}

// Opens the device, gives it the project and registers the hidden window for device changes and
// for progress, in that order. m_deviceOpen is set only when all four calls succeed; OnStart reads
// it to choose between a full open and merely passing on the project.
HRESULT CLDControllerOutputImp::OpenDevice()
{
    CMdDevice* device = Device();
    if (device == nullptr)
        return E_FAIL;
    HRESULT hr = device->OpenDevice();
    if (SUCCEEDED(hr))
        hr = device->SetProject(m_project);
    if (SUCCEEDED(hr))
        hr = device->SetNotifyWndEx(m_window->Handle(), m_deviceChangeMessage);
    if (FAILED(hr))
        return hr;
    hr = device->SetNotifyWnd(m_window->Handle(), m_notifyMessage);
    if (FAILED(hr))
        return 0;
    m_deviceOpen = 1;
    return hr;
}

// ---------------------------------------------------------------- views and project

void CLDControllerOutputImp::AddView(CLDViewOutput* view)
{
    if (view != nullptr)
        m_views.push_back(view);
}

// Views are not owned, so a view has to be removed before it is destroyed or later notifications
// would reach a dead object. An unknown view is ignored.
void CLDControllerOutputImp::RemoveView(CLDViewOutput* view)
{
    const auto it = std::find(m_views.begin(), m_views.end(), view);
    if (it != m_views.end())
        m_views.erase(it);
}

CLDViewOutput* CLDControllerOutputImp::FindView(const std::string& name) const
{
    for (CLDViewOutput* view : m_views)
        if (view->GetName() == name)
            return view;
    return nullptr;
}

// The result is null both when no view has the name and when the view found does not implement the
// requested interface, so callers need only one check.
template <class View>
View* CLDControllerOutputImp::FindAs(const char* name) const
{
    return dynamic_cast<View*>(FindView(name));
}

void CLDControllerOutputImp::SetProject(CLDProject* project)
{
    // Clearing m_started makes the next OnEnter run OnStart again. The format below is read on
    // every call, even for the same project, and so replaces channels, bits and rate chosen for
    // the output before.
    if (project != m_project) {
        m_project = project;
        m_started = 0;
        for (CLDViewOutput* view : m_views)
            view->SetProject(project);
    }
    if (m_project == nullptr)
        return;
    int channels = 0, bits = 0, rate = 0;
    m_project->GetAudioFormat(channels, bits, rate);
    m_channels = channels;
    m_bits = bits;
    m_rate = rate;
    // The song's channel count wins over the project's when a song can be reached; otherwise the
    // project's value stays.
    int32_t songChannels = 0;
    if (SUCCEEDED(GetSongChannels(&songChannels)))
        m_channels = songChannels;
}

CBWDiskBoundary* CLDControllerOutputImp::GetDiskBoundary()
{
    // The reference picks the slot by output kind, so switching between a CD and a DSD disc keeps
    // both divisions side by side. Each is created on first request and given this controller,
    // which it needs for its track sizes and times.
    std::unique_ptr<CBWDiskBoundary>& slot = m_kind == kOutputDsdDisc ? m_dsdBoundary : m_cdBoundary;
    if (!slot) {
        slot = std::make_unique<CBWDiskBoundary>();
        slot->SetController(this);
    }
    return slot.get();
}

// Mode 2 is the one treated as DSD; PrepareOutput uses this to choose between the two TQR flags.
int32_t CLDControllerOutputImp::IsDsdProject() const { return m_project != nullptr && m_project->GetMode() == 2 ? 1 : 0; }

// ---------------------------------------------------------------- step

HRESULT CLDControllerOutputImp::OnStart()
{
    CWaitCursor wait;
    // Repeated calls are harmless until SetProject brings another project or OnEnd runs, as both
    // reset m_started.
    if (m_started)
        return 0;
    if (m_project == nullptr)
        return E_FAIL;
    HRESULT hr = E_FAIL;
    // A device that is already open only needs the current project. Opening it again would also
    // register the window a second time.
    if (m_deviceOpen && Device() != nullptr)
        hr = m_device->SetProject(m_project);
    else
        hr = OpenDevice();
    if (SUCCEEDED(hr)) {
        // The step does not count as started without a live window, since both the requests and
        // the device's reports pass through it.
        if (!m_window || !platform::IsTarget(m_window->Handle()))
            return E_FAIL;
        m_started = 1;
    }
    return hr;
}

HRESULT CLDControllerOutputImp::OnEnd()
{
    // The divisions hold a plain pointer to this controller and are dropped first. CloseDevice
    // needs the live device, so it comes before UnloadDevice, which also removes the code that
    // CloseDevice runs.
    m_cdBoundary.reset();
    m_dsdBoundary.reset();
    if (m_deviceOpen && m_device != nullptr) {
        (void)m_device->CloseDevice();
        m_deviceOpen = 0;
    }
    m_downmix.reset();
    UnloadDevice();
    // Only the pointer is cleared; the project itself is not destroyed. SetProject has to be
    // called again before the next OnStart can succeed.
    m_project = nullptr;
    m_started = 0;
    return 0;
}

HRESULT CLDControllerOutputImp::OnEnter()
{
    // Entering starts the step if needed, so a view can call OnEnter alone; a failed start ends it
    // before any view is updated.
    if (!m_started) {
        const HRESULT hr = OnStart();
        if (FAILED(hr))
            return hr;
    }
    if (Device() == nullptr)
        return E_FAIL;
    // The capacity check is posted after this, not called, so it runs when the window next handles
    // its messages rather than in the middle of the view updates below.
    HRESULT hr = m_device->SetProject(m_project);
    if (FAILED(hr))
        return hr;
    (void)platform::PostMessage(m_window->Handle(), kOutputMsgCheckCapacity, 0, 0);
    // The main view is updated before the views of the chosen kind.
    if (CLDViewOutput* main = FindView(kOutputMainView))
        (void)main->Update();
    // Which views are updated depends on the output kind. Names without a registered view are
    // skipped, so a list may name views that have not been created.
    std::vector<const char*> names;
    switch (m_kind) {
    case kOutputCdr:
    case kOutputDsdDisc:
        names = {"CLDSelectOutputSongList", "CLDSelectOutputCDR", "CLDSelectOutputCDRConv"};
        break;
    case kOutputWave:
        names = {"CLDSelectOutputWaveFileSongList", "CLDSelectOutputWaveFile", "CLDSelectOutputWaveFileConv"};
        break;
    case kOutputDsf:
        names = {"CLDSelectOutputDsdFileSongList", "CLDSelectOutputDsdFile", "CLDSelectOutputDsdFileConv"};
        break;
    case kOutputDvra1000:
        names = {"CLDSelectOutputDVRA1000FileSongList", "CLDSelectOutputCDR"};
        break;
    default:
        names = {"CLDSelectOutputWaveFileSongList"};
        break;
    }
    for (const char* name : names)
        if (CLDViewOutput* view = FindView(name))
            (void)view->Update();
    return 0;
}

HRESULT CLDControllerOutputImp::OnLeave()
{
    WriteLog("CLDControllerOutputImp::OnLeave");
    return 0;
}

platform::TargetHandle CLDControllerOutputImp::GetNotifyWindow() const
{
    // Gives an empty handle once the window is gone, rather than reaching through a null pointer.
    return m_window ? m_window->Handle() : platform::TargetHandle{};
}

// ---------------------------------------------------------------- forwarding

#define QVLD_DEVICE_CALL(CALL)                                                                                       \
    do {                                                                                                           \
        CMdDevice* device = Device();                                                                              \
        return device != nullptr ? device->CALL : E_FAIL;                                                          \
    } while (false)

// m_outputDiscId follows the device only when the device accepts the disc. GetDiscTrackRange and
// IsExceedCDTextMaxLength work with this copy, so a refused disc leaves them on the previous one.
HRESULT CLDControllerOutputImp::SetOutputDiscId(int32_t id)
{
    CMdDevice* device = Device();
    if (device == nullptr)
        return E_FAIL;
    const HRESULT hr = device->SetOutputDiscId(id);
    if (SUCCEEDED(hr))
        m_outputDiscId = id;
    return hr;
}

// The macro methods from here on fetch the device with Device(), which may load the library, and
// return E_FAIL without one. Pointers are passed on unchecked, so what a null output means is up
// to the device.
HRESULT CLDControllerOutputImp::GetOutputDiscId(int32_t* id) { QVLD_DEVICE_CALL(GetOutputDiscId(id)); }
HRESULT CLDControllerOutputImp::IsEnoughHardDiskFreeSpace(int32_t* s) { QVLD_DEVICE_CALL(IsEnoughHardDiskFreeSpace(s, 0, 0)); }
HRESULT CLDControllerOutputImp::HalfFlushMastering() { QVLD_DEVICE_CALL(HalfFlushMastering()); }
HRESULT CLDControllerOutputImp::FlushMastering() { QVLD_DEVICE_CALL(FlushMastering()); }
HRESULT CLDControllerOutputImp::GetRemovedFiles(std::vector<std::string>* f) { QVLD_DEVICE_CALL(GetRemovedFiles(f)); }
HRESULT CLDControllerOutputImp::GetClippedSampleCount(int64_t* c) { QVLD_DEVICE_CALL(GetClippedSampleCount(c)); }
HRESULT CLDControllerOutputImp::PauseMastering(int32_t pause) { QVLD_DEVICE_CALL(PauseMastering(pause)); }
HRESULT CLDControllerOutputImp::SetOutputSoundQuality(int32_t c, int32_t b, int32_t r) { QVLD_DEVICE_CALL(SetOutputSoundQuality(c, b, r)); }
HRESULT CLDControllerOutputImp::GetOutputSoundQuality(int32_t* c, int32_t* b, int32_t* r) { QVLD_DEVICE_CALL(GetOutputSoundQuality(c, b, r)); }
HRESULT CLDControllerOutputImp::GetDeviceState(int32_t* loaded) { QVLD_DEVICE_CALL(GetDeviceState(loaded)); }
HRESULT CLDControllerOutputImp::GetDeviceList(std::vector<std::string>* d) { QVLD_DEVICE_CALL(GetDeviceList(d)); }
HRESULT CLDControllerOutputImp::SelectDevice(const std::string& d) { QVLD_DEVICE_CALL(SelectDevice(d)); }
HRESULT CLDControllerOutputImp::SetWriteMethod(int32_t m) { QVLD_DEVICE_CALL(SetWriteMethod(m)); }
HRESULT CLDControllerOutputImp::GetSupportedWriteSpeeds(std::vector<uint32_t>* s) { QVLD_DEVICE_CALL(GetSupportedWriteSpeeds(s)); }
HRESULT CLDControllerOutputImp::GetMediaCapacity(double* b) { QVLD_DEVICE_CALL(GetMediaCapacity(b)); }
HRESULT CLDControllerOutputImp::IsWritableMedia(int32_t* w) { QVLD_DEVICE_CALL(IsWritableMedia(w)); }
HRESULT CLDControllerOutputImp::IsWritableDvd(int32_t* w) { QVLD_DEVICE_CALL(IsWritableDvd(w)); }
HRESULT CLDControllerOutputImp::IsMediaInserted(int32_t* i) { QVLD_DEVICE_CALL(IsMediaInserted(i)); }
HRESULT CLDControllerOutputImp::IsNeedMediaFormat(int32_t* n, int32_t* r, int32_t* b) { QVLD_DEVICE_CALL(IsNeedMediaFormat(n, r, b)); }
HRESULT CLDControllerOutputImp::FlushMediaFormat() { QVLD_DEVICE_CALL(FlushMediaFormat()); }
HRESULT CLDControllerOutputImp::GetMediaType(int32_t* t) { QVLD_DEVICE_CALL(GetMediaType(t)); }
HRESULT CLDControllerOutputImp::GetMediaState(int32_t* s) { QVLD_DEVICE_CALL(GetMediaState(s)); }
HRESULT CLDControllerOutputImp::EjectMedia() { QVLD_DEVICE_CALL(EjectMedia()); }
HRESULT CLDControllerOutputImp::GetSelectedDevice(std::string* d) { QVLD_DEVICE_CALL(GetSelectedDevice(d)); }
HRESULT CLDControllerOutputImp::GetDiscOutputBytes(int32_t d, double* b) { QVLD_DEVICE_CALL(GetDiscOutputBytes(d, b)); }
HRESULT CLDControllerOutputImp::GetSupportedMediaType(int32_t* t) { QVLD_DEVICE_CALL(GetSupportedMediaType(t)); }
HRESULT CLDControllerOutputImp::IsOutputFolderWritableDrive(int32_t* w) { QVLD_DEVICE_CALL(IsOutputFolderWritableDrive(w)); }
HRESULT CLDControllerOutputImp::IsExist4GigaBytesExceedTrack(int32_t* e) { QVLD_DEVICE_CALL(IsExist4GigaBytesExceedTrack(e)); }

HRESULT CLDControllerOutputImp::GetLastErrorCode(int32_t* code)
{
    CMdDevice* device = Device();
    if (device == nullptr || code == nullptr)
        return E_FAIL;
    *code = device->GetLastErrorCode();
    return S_OK;
}

HRESULT CLDControllerOutputImp::GetProgress(int32_t* progress, int32_t* timeLeft, int32_t* total, int32_t* totalTimeLeft)
{
    // The totals are received in locals, so the device always gets valid pointers for them even
    // when the caller passes null. After a failure all four values read 0 instead of whatever the
    // caller had there before.
    int32_t t = 0, tl = 0;
    CMdDevice* device = Device();
    const HRESULT hr = device != nullptr ? device->GetProgress(progress, timeLeft, &t, &tl) : E_FAIL;
    if (FAILED(hr)) {
        if (progress != nullptr)
            *progress = 0;
        if (timeLeft != nullptr)
            *timeLeft = 0;
        t = tl = 0;
    }
    if (total != nullptr)
        *total = t;
    if (totalTimeLeft != nullptr)
        *totalTimeLeft = tl;
    return hr;
}

// The remembered speed changes only when the device accepts the new one.
HRESULT CLDControllerOutputImp::SetWriteSpeed(int32_t speed)
{
    CMdDevice* device = Device();
    if (device == nullptr)
        return E_FAIL;
    const HRESULT hr = device->SetWriteSpeed(speed);
    if (SUCCEEDED(hr))
        m_writeSpeed = speed;
    return hr;
}

HRESULT CLDControllerOutputImp::GetCdMediaCapacity(double* bytes)
{
    CMdDevice* device = Device();
    if (device == nullptr)
        return E_FAIL;
    const HRESULT hr = device->GetCdMediaCapacity(bytes);
    // Takes 352800 bytes off what the device reports. At the 176400 bytes a second that
    // GetTrackBytes uses for disc units, that is two seconds of audio. CheckMediaCapacity compares
    // tracks with the reduced figure.
    if (SUCCEEDED(hr) && bytes != nullptr)
        *bytes -= 352800.0;
    return hr;
}

// The device is switched to the CD target and to the remembered disc before it is asked, so the
// answer does not depend on what was prepared last. The target stays changed afterwards;
// PrepareOutput sets it anew before a run.
HRESULT CLDControllerOutputImp::IsExceedCDTextMaxLength(int32_t* exceeds)
{
    CMdDevice* device = Device();
    if (device == nullptr)
        return E_FAIL;
    (void)device->SetMasteringTarget(MD_TARGET_CDR);
    const HRESULT hr = device->SetOutputDiscId(m_outputDiscId);
    if (FAILED(hr))
        return hr;
    return device->IsExceedCDTextMaxLength(exceeds);
}

// No device and a failed query both count as not running.
int32_t CLDControllerOutputImp::IsMasteringRunning()
{
    CMdDevice* device = Device();
    int32_t running = 0;
    if (device == nullptr || FAILED(device->IsMasteringThreadDone(&running)))
        return 0;
    return running;
}

int32_t CLDControllerOutputImp::IsTagsmithAvailable()
{
    CMdDevice* device = Device();
    int32_t available = 0;
    return device != nullptr && SUCCEEDED(device->IsTagsmithAvailable(&available)) && available != 0 ? 1 : 0;
}

// The target is set first so that the started program deals with the medium of the current kind:
// the DSD disc for that kind, a CD for all others.
HRESULT CLDControllerOutputImp::StartTagsmith()
{
    CMdDevice* device = Device();
    if (device == nullptr)
        return E_FAIL;
    (void)device->SetMasteringTarget(m_kind == kOutputDsdDisc ? MD_TARGET_DSD_DISC : MD_TARGET_CDR);
    return device->StartTagsmith();
}

int32_t CLDControllerOutputImp::GetRegisterToLibrary()
{
    WriteLog("m_bRegisterToMarovane = %d", m_registerToLibrary);
    return m_registerToLibrary;
}

// Only wave and DSF output ask the device. For other kinds the result is 0 and *registrable is not
// written, so the caller has to initialise it; the log line at the end reads it too.
HRESULT CLDControllerOutputImp::IsRegistrableToDb(int32_t* registrable, int32_t which)
{
    HRESULT hr = 0;
    int32_t multi = 0;
    (void)GetLibraryMultiChannels(&multi);
    CMdDevice* device = Device();
    if (m_kind == kOutputWave) {
        if (device == nullptr)
            return E_FAIL;
        // Starting at -1 shows whether the device wrote an answer. When the library takes
        // multichannel files, its answer is passed on as it is; otherwise a track counts as
        // registrable only if the device says 1 and the output is stereo.
        int32_t out = -1;
        hr = device->IsRegistrableToDb(&out, which);
        if (multi != 0) {
            if (registrable != nullptr && out != -1)
                *registrable = out;
        } else if (registrable != nullptr) {
            *registrable = SUCCEEDED(hr) && out == 1 && m_channels == 2 ? 1 : 0;
        }
    } else if (m_kind == kOutputDsf) {
        hr = device != nullptr ? device->IsRegistrableToDb(registrable, which) : E_FAIL;
    }
    WriteLog("m_nWaveChannel = %d, RegistMultiCh = %d, RegistrableToDb = %d", m_channels, multi,
             registrable != nullptr ? *registrable : 0);
    return hr;
}

// ---------------------------------------------------------------- tracks

int32_t CLDControllerOutputImp::GetTrackCount() const
{
    // Zero stands for no project, no play list and a failed query alike. GetTrackTimes and
    // GetTrackTexts rely on this: a track below the count proves that the project and its player
    // exist.
    if (m_project == nullptr || m_project->GetPlayer() == nullptr)
        return 0;
    int count = 0;
    if (FAILED(m_project->GetPlayer()->GetItemCount(count)))
        return 0;
    return count;
}

int32_t CLDControllerOutputImp::GetDiscTrackRange(int32_t* first, int32_t* last)
{
    if (m_project == nullptr || m_project->GetPlayer() == nullptr)
        return -1;
    // Received in locals so that the caller's values change only when the play list knows the
    // selected disc.
    int32_t f = -1, l = -1;
    if (FAILED(m_project->GetPlayer()->GetDiscRange(m_outputDiscId, f, l)))
        return -1;
    if (first != nullptr)
        *first = f;
    if (last != nullptr)
        *last = l;
    return m_outputDiscId;
}

HRESULT CLDControllerOutputImp::GetTrackTimes(int32_t track, double* start, double* end) const
{
    // Times are in sample frames, as the callers divide them by m_rate to get seconds.
    if (track < 0 || track >= GetTrackCount())
        return E_INVALIDARG;
    double s = 0, e = 0;
    const HRESULT hr = m_project->GetPlayer()->GetSectionTimes(track, s, e);
    if (SUCCEEDED(hr)) {
        if (start != nullptr)
            *start = s;
        if (end != nullptr)
            *end = e;
    }
    return hr;
}

// Rounds to the nearest second: 10.4 becomes 10 and 10.5 becomes 11. A track without times, or a
// rate that is not positive, gives 0.
int32_t CLDControllerOutputImp::GetTrackSeconds(int32_t track)
{
    double start = 0, end = 0;
    if (FAILED(GetTrackTimes(track, &start, &end)) || m_rate <= 0)
        return 0;
    const auto seconds = static_cast<int32_t>((end - start) / m_rate + 0.5);
    WriteLog("nTrackId = %d, Seconds = %d, Time = %s", track, seconds, FormatTime(seconds, 1).c_str());
    return seconds;
}

// All three texts are optional, so callers pass null for what they do not need. Name and title
// come from the same play list entry and are equal.
HRESULT CLDControllerOutputImp::GetTrackTexts(int32_t track, std::string* name, std::string* title,
                                              std::string* artist) const
{
    if (track < 0 || track >= GetTrackCount())
        return E_INVALIDARG;
    const CBwPlayList& list = *m_project->GetPlayer();
    // A track's name is its title in the play list.
    if (name != nullptr)
        *name = list.GetSectionName(track);
    if (title != nullptr)
        *title = list.GetSectionName(track);
    if (artist != nullptr)
        *artist = list.GetSectionArtist(track);
    return S_OK;
}

// A minute at 96000 Hz has 5760000 frames. On a DSD disc that makes 60 * 705600 = 42336000 bytes,
// in disc units 60 * 176400 = 10584000, and as stereo with 24 bits 5760000 * 24 / 8 * 2 =
// 34560000.
HRESULT CLDControllerOutputImp::GetTrackBytes(int32_t track, int32_t discUnits, double* bytes) const
{
    double start = 0, end = 0;
    const HRESULT hr = GetTrackTimes(track, &start, &end);
    if (FAILED(hr))
        return hr;
    if (bytes == nullptr)
        return hr;
    const double frames = end - start;
    // On discs the size follows from the playing time alone, because the frames are divided by
    // their rate. Without a valid rate it is 0, which avoids a division by zero.
    if (m_kind == kOutputDsdDisc)
        *bytes = m_rate > 0 ? frames * 705600.0 / m_rate : 0.0;
    else if (discUnits != 0)
        *bytes = m_rate > 0 ? frames * 176400.0 / m_rate : 0.0;
    else
        *bytes = frames * m_bits * 0.125 * m_channels;
    return hr;
}

// Adds seconds that were already rounded per track, so the sum matches the times shown for single
// tracks. Three tracks of 10.4 seconds give 30, not 31. A range with to below from gives 0.
double CLDControllerOutputImp::GetTracksSeconds(int32_t from, int32_t to)
{
    double sum = 0;
    for (int32_t t = from; t <= to; ++t)
        sum += GetTrackSeconds(t);
    return sum;
}

// Counts in disc units, like SetDiskBoundaries, so both judge the same tracks by the same sizes.
// Tracks without a size are left out of the sum.
double CLDControllerOutputImp::GetTracksBytes(int32_t from, int32_t to)
{
    double sum = 0;
    for (int32_t t = from; t <= to; ++t) {
        double bytes = 0;
        if (SUCCEEDED(GetTrackBytes(t, 1, &bytes)))
            sum += bytes;
    }
    return sum;
}

// A track whose times cannot be read is not reported as short.
bool CLDControllerOutputImp::IsShortCdTrack(int32_t track) const
{
    double start = 0, end = 0;
    if (FAILED(GetTrackTimes(track, &start, &end)))
        return false;
    return CMdSongInfo::IsTooShortForDisc(end - start, m_rate);
}

bool CLDControllerOutputImp::CheckTrackSizes(double capacity, bool* tooShort, bool* tooLarge)
{
    const int32_t count = GetTrackCount();
    if (count == 0)
        return false;
    // True means that at least one problem was found. The loop goes on after the first one so that
    // both kinds can be reported together; a track exactly as large as the capacity still fits.
    bool result = false;
    for (int32_t t = 0; t < count; ++t) {
        double bytes = 0;
        if (FAILED(GetTrackBytes(t, 1, &bytes)))
            return false;
        // The back end refuses a disc track whose length rounds below 5 seconds.
        if (IsShortCdTrack(t)) {
            if (tooShort != nullptr)
                *tooShort = true;
            result = true;
        }
        if (bytes > capacity) {
            if (tooLarge != nullptr)
                *tooLarge = true;
            result = true;
        }
    }
    return result;
}

// Finds a capacity and leaves the comparison to CheckTrackSizes. With no usable answer about the
// medium, a fixed size per kind is used: 4300000000 bytes for a DSD disc and 790090896 otherwise,
// so tracks can be checked before a disc is inserted.
bool CLDControllerOutputImp::CheckMediaCapacity(bool* tooShort, bool* tooLarge)
{
    double capacity = 0;
    int32_t present = 0;
    CMdDevice* device = Device();
    // Only the third answer matters here, so null is passed for the other two.
    if (device == nullptr || FAILED(device->IsNeedMediaFormat(nullptr, nullptr, &present))) {
        capacity = m_kind == kOutputDsdDisc ? 4300000000.0 : 790090896.0;
    } else if (present == 0 && m_kind != kOutputDsdDisc) {
        capacity = 790090896.0;
    } else if (m_kind == kOutputDsdDisc) {
        int32_t writable = 0;
        // GetMediaCapacity fills in the capacity as the last part of the condition, which is why
        // the success branch is empty. It is asked only when the medium is a writable DVD.
        if (SUCCEEDED(device->IsWritableDvd(&writable)) && writable != 0 && SUCCEEDED(GetMediaCapacity(&capacity))) {
        } else {
            capacity = 4300000000.0;
        }
    } else if (FAILED(GetCdMediaCapacity(&capacity))) {
        capacity = 0;
    }
    return CheckTrackSizes(capacity, tooShort, tooLarge);
}

// A project without tracks passes.
int32_t CLDControllerOutputImp::AreAllTracksLongEnough()
{
    const int32_t count = GetTrackCount();
    for (int32_t t = 0; t < count; ++t)
        if (IsShortCdTrack(t))
            return 0;
    return 1;
}

// A valid name has at most 16 characters, all ASCII. An empty name passes, and so does one that
// could not be read, since it stays empty.
int32_t CLDControllerOutputImp::AreTrackNamesValid() const
{
    const int32_t count = GetTrackCount();
    for (int32_t t = 0; t < count; ++t) {
        std::string name;
        (void)GetTrackTexts(t, &name, nullptr, nullptr);
        size_t characters = 0;
        for (const char c : name) {
            // The high bit is set in every byte of a non-ASCII UTF-8 character. As such names are
            // refused here, the count below can treat one byte as one character.
            if ((static_cast<unsigned char>(c) & 0x80) != 0)
                return 0; // any character outside ASCII
            ++characters;
        }
        if (characters > 16)
            return 0;
    }
    return 1;
}

// Hours appear when asked for or when there are any: 3725 seconds give 01:02:05, while 125 give
// 02:05, or 00:02:05 with withHours set.
std::string CLDControllerOutputImp::FormatTime(int32_t seconds, int32_t withHours) const
{
    const int32_t hours = seconds / 3600, minutes = (seconds % 3600) / 60, rest = seconds % 60;
    char text[32];
    if (withHours != 0 || hours > 0)
        std::snprintf(text, sizeof text, "%02d:%02d:%02d", hours, minutes, rest);
    else
        std::snprintf(text, sizeof text, "%02d:%02d", minutes, rest);
    return text;
}

void CLDControllerOutputImp::WriteLog(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    // Uses m_device directly instead of Device(), so writing a log line never loads the library.
    // While no device exists, the line goes to the controller's own trace file.
    if (m_device != nullptr) {
        (void)m_device->WriteLog(format, args);
    } else {
        m_log->PrintfV(2, format, args);
    }
    va_end(args);
}

// ---------------------------------------------------------------- disc boundaries

void CLDControllerOutputImp::DumpDiskBoundaries(const DiscRanges& ranges)
{
    WriteLog("---");
    for (const auto& [disc, range] : ranges)
        WriteLog("nDiskIndex = %d, nFromTrack = %d, nToTrack = %d", disc, DiscFirst(range), DiscLast(range));
}

// Fills discs in track order and opens a new one when the next track does not fit; tracks are
// never reordered. With capacity 700 and sizes 300, 300, 200, 800, 100 the discs are 0 to 1, 2, 3
// and 4, and 4 is returned. The result is the number after the last disc written, so with
// firstDisc given it includes the discs before it.
int32_t CLDControllerOutputImp::SetDiskBoundaries(double capacity, DiscRanges& ranges, int32_t firstDisc,
                                                  int32_t firstTrack)
{
    // An unknown capacity changes nothing: the ranges stay as they are, even for a full division.
    if (capacity == 0)
        return 0;
    int32_t disc = 0;
    if (firstDisc == -1)
        ranges.clear();
    else
        disc = firstDisc;
    int32_t start = 0, previousLast = 0;
    if (firstTrack != -1) {
        start = firstTrack;
        previousLast = firstTrack >= 2 ? firstTrack - 1 : 0;
    }
    const int32_t count = GetTrackCount();
    int32_t lastClosed = previousLast;
    // Each disc begins right after the last one closed, which keeps the ranges free of gaps. Disc
    // 0 is the exception, as nothing was closed before it and it begins at track 0.
    auto close = [&](int32_t last) {
        const int32_t first = disc == 0 ? 0 : lastClosed + 1;
        ranges[disc] = MakeDiscRange(first, last);
        WriteLog("nDiskCount = %d, nFromTrack = %d, nToTrack = %d", disc + 1, first, last);
        lastClosed = last;
        ++disc;
    };
    double sum = 0;
    for (int32_t t = start; t < count; ++t) {
        double size = 0;
        (void)GetTrackBytes(t, 1, &size);
        // A track larger than the capacity gets a disc of its own. The disc being filled is closed
        // first, but only if it has content, or an empty range would be stored.
        if (size > capacity) {
            if (sum > 0)
                close(t - 1);
            close(t);
            sum = 0;
        } else if (sum + size <= capacity) {
            sum += size;
        } else {
            // The track that did not fit is not lost: it opens the next disc, so the sum restarts
            // with its size rather than 0.
            close(t - 1);
            sum = size;
        }
    }
    // Closes the disc still being filled; after an oversized last track the sum is 0 and nothing
    // is left to close.
    if (sum > 0)
        close(count - 1);
    if (firstDisc == -1)
        DumpDiskBoundaries(ranges);
    return disc;
}

// With disc 0 holding tracks 0 to 3 and disc 1 holding 4 to 6, toNext 0 gives 0 to 4 and 5 to 6,
// while toNext 1 gives 0 to 2 and 3 to 6. A move that does not fit leaves the map as it was,
// except that a move to the next disc may divide the rest again.
int32_t CLDControllerOutputImp::MoveDiskBoundary(double capacity, DiscRanges& ranges, int32_t disc, int32_t toNext)
{
    const auto count = static_cast<int32_t>(ranges.size());
    const int32_t i = disc;
    auto finish = [&] {
        DumpDiskBoundaries(ranges);
        return static_cast<int32_t>(ranges.size());
    };
    // The border lies between disc i - 1 and disc i, so disc 0 has none to move.
    if (!(i > 0 && i < count) || ranges.find(i - 1) == ranges.end() || ranges.find(i) == ranges.end())
        return finish();
    const int32_t pf = DiscFirst(ranges[i - 1]), pt = DiscLast(ranges[i - 1]);
    const int32_t cf = DiscFirst(ranges[i]), ct = DiscLast(ranges[i]);
    auto bytes = [&](int32_t a, int32_t b) { return GetTracksBytes(a, b); };
    // A previous disc with a single track cannot give it away, as it would be left empty; it can
    // only receive one. The cases below rely on this when they shorten that disc to pt - 1.
    if (!(pf != pt || (toNext == 0 && bytes(pf, pt) <= capacity)))
        return finish();
    // Disc i has just one track. Taking it to the previous disc empties disc i, so the two are
    // merged and the disc disappears.
    if (cf == ct) {
        if (toNext == 0) {
            if (bytes(pf, pt) <= capacity && bytes(pf, cf) <= capacity) {
                ranges[i - 1] = MakeDiscRange(pf, ct);
                // Later discs move down one number to keep the keys running from 0 without a gap.
                // With four discs and i = 1, disc 2 becomes 1, disc 3 becomes 2 and key 3 is
                // erased.
                for (int32_t d = i; d + 1 < count; ++d)
                    ranges[d] = ranges[d + 1];
                ranges.erase(count - 1);
            }
        } else if (bytes(pt, ct) <= capacity) {
            ranges[i - 1] = MakeDiscRange(pf, pt - 1);
            ranges[i] = MakeDiscRange(pt, ct);
        }
        return finish();
    }
    // Disc i has more tracks here, so it survives giving up its first one, cf, which becomes the
    // last of the previous disc.
    if (toNext == 0) {
        if (bytes(pf, pt) <= capacity && bytes(pf, cf) <= capacity) {
            ranges[i - 1] = MakeDiscRange(pf, pt + 1);
            ranges[i] = MakeDiscRange(cf + 1, ct);
        }
        return finish();
    }
    // The simple case: the last track of the previous disc, pt, still fits in front of disc i, and
    // no other disc changes.
    if (bytes(pt, ct) <= capacity) {
        ranges[i - 1] = MakeDiscRange(pf, pt - 1);
        ranges[i] = MakeDiscRange(pt, ct);
        return finish();
    }
    // The rest no longer fits on disc i: split it again from the moved track, when the
    // project then still takes five discs at most.
    DiscRanges trial;
    // SetDiskBoundaries returns the total disc number, so i is taken off and added again in the
    // test below. The trial map keeps the real ranges untouched until the result is accepted.
    const int32_t further = SetDiskBoundaries(capacity, trial, i, pt) - i;
    if (further + i < 6) {
        ranges[i - 1] = MakeDiscRange(pf, pt - 1);
        // The old discs from i on are erased before the new division is written; otherwise old
        // ranges could remain behind the new last disc when fewer are needed.
        for (int32_t d = i; d < count; ++d)
            ranges.erase(d);
        (void)SetDiskBoundaries(capacity, ranges, i, pt);
    }
    return finish();
}

// ---------------------------------------------------------------- output set-up

HRESULT CLDControllerOutputImp::GetSongChannels(int32_t* channels) const
{
    if (m_project == nullptr || m_project->GetManager() == nullptr || m_project->GetManager()->GetSong() == nullptr)
        return E_FAIL;
    if (channels != nullptr)
        *channels = m_project->GetManager()->GetSong()->GetChannelCount();
    return S_OK;
}

HRESULT CLDControllerOutputImp::GetSampleRate(int32_t* rate) const
{
    if (rate == nullptr)
        return E_POINTER;
    *rate = m_rate;
    return S_OK;
}

HRESULT CLDControllerOutputImp::IsHighResolutionSource(int32_t* high)
{
    // Returns 1 without a project, which is still a success code for SUCCEEDED, and does not write
    // *high. Callers should initialise that value.
    if (m_project == nullptr)
        return 1;
    // The project's own word length: the output's may have been set to 16 bits already.
    int channels = 0, bits = 0, rate = 0;
    m_project->GetAudioFormat(channels, bits, rate);
    if (high != nullptr)
        *high = bits == 24 || bits == 64 ? 1 : 0;
    return S_OK;
}

// Both lists run in parallel: the text at an index belongs to the value at the same index.
void CLDControllerOutputImp::GetChannelChoices(std::vector<std::string>* texts, std::vector<std::string>* values) const
{
    if (texts != nullptr)
        *texts = {"2 Ch", "5.1 Ch"};
    if (values != nullptr)
        *values = {"2", "6"};
}

// Texts and ids are parallel as well, and the id is what SetWriteMethod takes. Kinds that write no
// disc get two empty lists, so old entries of the caller are removed.
void CLDControllerOutputImp::GetWriteMethods(std::vector<std::string>* texts, std::vector<int32_t>* ids) const
{
    std::vector<std::string> t;
    std::vector<int32_t> i;
    if (m_kind == kOutputCdr) {
        t = {LoadMessageText(11067), LoadMessageText(11066)};
        i = {1, 0};
    } else if (m_kind == kOutputDsdDisc) {
        t = {LoadMessageText(11086)};
        i = {2};
    }
    if (texts != nullptr)
        *texts = std::move(t);
    if (ids != nullptr)
        *ids = std::move(i);
}

// selected is an index into values, not a word length: 16 bits gives 1. A length that is not
// offered selects the first entry.
void CLDControllerOutputImp::GetBitsPerSampleChoices(std::vector<int32_t>* values, int32_t* selected) const
{
    static const std::vector<int32_t> kBits{24, 16};
    if (values != nullptr)
        *values = kBits;
    if (selected != nullptr) {
        const auto it = std::find(kBits.begin(), kBits.end(), m_bits);
        *selected = it == kBits.end() ? 0 : static_cast<int32_t>(it - kBits.begin());
    }
}

// Works like the word lengths: 44100 gives index 5, and a rate not in the list gives 0, which is
// 192000.
void CLDControllerOutputImp::GetSampleRateChoices(std::vector<int32_t>* values, int32_t* selected) const
{
    static const std::vector<int32_t> kRates{192000, 176400, 96000, 88200, 48000, 44100};
    if (values != nullptr)
        *values = kRates;
    if (selected != nullptr) {
        const auto it = std::find(kRates.begin(), kRates.end(), m_rate);
        *selected = it == kRates.end() ? 0 : static_cast<int32_t>(it - kRates.begin());
    }
}

// The device takes channels, bits and rate only together, so each of these three setters sends the
// other two values along unchanged. Success codes other than 0 are turned into 0.
HRESULT CLDControllerOutputImp::SetOutputChannels(int32_t channels)
{
    m_channels = channels;
    const HRESULT hr = SetOutputSoundQuality(m_channels, m_bits, m_rate);
    return FAILED(hr) ? hr : 0;
}

HRESULT CLDControllerOutputImp::SetOutputBitsPerSample(int32_t bits)
{
    m_bits = bits;
    const HRESULT hr = SetOutputSoundQuality(m_channels, m_bits, m_rate);
    return FAILED(hr) ? hr : 0;
}

HRESULT CLDControllerOutputImp::SetOutputSampleRate(int32_t rate)
{
    m_rate = rate;
    const HRESULT hr = SetOutputSoundQuality(m_channels, m_bits, m_rate);
    return FAILED(hr) ? hr : 0;
}

void CLDControllerOutputImp::SetUseExtensible(int32_t flag)
{
    // The member applies to the coming run in any format, but the choice is stored only for stereo
    // with 24 bits, the one format in which GetUseExtensible reads it back.
    m_useExtensible = flag;
    if (m_channels == 2 && m_bits == 24)
        (void)SetExtensible(static_cast<uint32_t>(flag));
}

// Only stereo with 24 bits leaves a choice: the stored value is used, or 1 is stored and returned
// when there is none yet. Otherwise the value is fixed, 1 for six channels and 0 for the rest.
// m_useExtensible, which PrepareOutput reads, is not changed here.
void CLDControllerOutputImp::GetUseExtensible(int32_t* value, int32_t* selectable)
{
    int32_t v = 0, s = 0;
    if (m_channels == 2 && m_bits == 24) {
        s = 1;
        uint32_t saved = 0;
        if (GetExtensible(&saved)) {
            v = static_cast<int32_t>(saved);
        } else {
            v = 1;
            (void)SetExtensible(1);
        }
    } else {
        v = m_channels == 6 ? 1 : 0;
    }
    if (value != nullptr)
        *value = v;
    if (selectable != nullptr)
        *selectable = s;
}

// Looks through the catalogue for the first usable unit that turns six channels into two and keeps
// it until OnEnd. The controller owns the unit; the device gets a plain pointer. The result is
// null when the catalogue is missing or has no match, and the search is then repeated on the next
// call.
CEffectUnit* CLDControllerOutputImp::GetDownmixUnit()
{
    if (m_downmix)
        return m_downmix.get();
    ILDOutputEffectCatalogue* catalogue = m_catalogueSource ? m_catalogueSource() : nullptr;
    std::vector<TLDOutputEffectEntry> entries;
    if (catalogue == nullptr || FAILED(catalogue->GetEffectCatalogue(entries)))
        return nullptr;
    const VstHostIdentity identity = ReadVstHostIdentity();
    for (const TLDOutputEffectEntry& entry : entries) {
        // The name is lowered on a copy, so the text searched for below has to be lower case too.
        // Taking each char as unsigned matters because tolower is undefined for negative values
        // other than EOF.
        std::string name = entry.name;
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (entry.inputs != 6 || entry.outputs != 2 || name.find("quenvar downmix") == std::string::npos)
            continue;
        if (entry.kind == TLDOutputEffectEntry::kVst || entry.kind == TLDOutputEffectEntry::kDx) {
            // Only a bound plug-in serves; an unbound one would render nothing.
            auto unit = std::make_unique<CPluginEffectUnit>(identity.vendor, identity.name, identity.version);
            // A plug-in that cannot be bound is dropped, and the search goes on with the next
            // entry.
            if (SUCCEEDED(catalogue->BindPluginUnit(entry, unit.get()))) {
                m_downmix = std::move(unit);
                break;
            }
        } else if (entry.kind == TLDOutputEffectEntry::kSurround) {
            m_downmix = std::make_unique<CMixdownEffectUnit>(identity.vendor, identity.name, identity.version);
            break;
        }
    }
    return m_downmix.get();
}

// Gives the device what the output kind needs and sets the target flags last. Every failure
// returns before that, and OnStartOutput then does not start the run.
HRESULT CLDControllerOutputImp::PrepareOutput()
{
    CMdDevice* device = Device();
    if (device == nullptr)
        return E_FAIL;
    HRESULT hr = device->SetProject(m_project);
    if (SUCCEEDED(hr))
        hr = device->SetProject(m_engine);
    if (FAILED(hr))
        return hr;
    int32_t songChannels = 0;
    hr = GetSongChannels(&songChannels);
    if (FAILED(hr))
        return hr;
    // Hands over a downmix unit only for songs with six channels; others succeed without touching
    // the device.
    auto downmix = [&]() -> HRESULT {
        return songChannels == 6 ? device->SetSurroundEffect(GetDownmixUnit()) : S_OK;
    };
    auto workFolder = [&]() -> HRESULT {
        std::string path;
        (void)GetMasteringTempPath(&path);
        return device->SetWorkFolder(path);
    };
    const bool dsd = IsDsdProject() != 0;
    // m_useTqr chooses whether a TQR flag is set, and the kind of project chooses which. The flag
    // is added for CD, wave and DSD disc output but not for DSF.
    const int32_t tqr = m_useTqr != 0 ? (dsd ? MD_EFFECT_TQR_DIRECT : MD_EFFECT_TQR) : 0;
    int32_t flags = 0;
    switch (m_kind) {
    case kOutputCdr:
        if (FAILED(hr = downmix()) || FAILED(hr = workFolder()))
            return hr;
        flags = MD_TARGET_CDR | tqr;
        break;
    case kOutputWave: {
        // The device's output format is asked here, because a six-channel song needs the downmix
        // only when the files are to be stereo. Written with six channels, it goes out unmixed.
        int32_t channels = 0, bits = 0, rate = 0;
        if (FAILED(hr = device->GetOutputSoundQuality(&channels, &bits, &rate)))
            return hr;
        if (songChannels == 6 && channels == 2 && FAILED(hr = device->SetSurroundEffect(GetDownmixUnit())))
            return hr;
        if (FAILED(hr = device->SetOutputFolder(m_outputFolder)))
            return hr;
        flags = MD_TARGET_WAV | tqr;
        if (m_registerToLibrary != 0)
            flags |= MD_REGISTER_DB;
        // The flag belongs to 24-bit files, so the option has no effect on other word lengths.
        if (m_useExtensible != 0 && m_bits == 24)
            flags |= MD_24BIT_EXTENSIBLE;
        break;
    }
    case kOutputDsf: {
        if (FAILED(hr = downmix()) || FAILED(hr = device->SetOutputFolder(m_outputFolder)))
            return hr;
        flags = MD_TARGET_DSD;
        // Registering DSF files takes more than the user's choice: the setting must exist and be
        // non-zero as well, or the files are written without being registered.
        uint32_t standard = 0;
        if (m_registerToLibrary != 0 && IsDsfInStandardConfiguration(&standard) && standard != 0)
            flags |= MD_REGISTER_DB;
        break;
    }
    case kOutputDsdDisc:
        if (FAILED(hr = downmix()) || FAILED(hr = workFolder()))
            return hr;
        flags = MD_TARGET_DSD_DISC | tqr;
        break;
    default:
        // No output of this kind is written: refuse rather than start with an old target.
        return E_NOTIMPL;
    }
    return device->SetMasteringTarget(flags);
}

// ---------------------------------------------------------------- settings

bool CLDControllerOutputImp::GetMasteringTempPath(std::string* path)
{
    // Tries the user's setting, then the preferences' default, and creates the folder if it is
    // missing. If there is still no usable directory, TMPDIR or /var/tmp is used, so the method
    // always returns true with a path.
    std::string value;
    if (!Key("Settings").ReadStringHKCU("MasteringTempPath", value) || value.empty())
        (void)CBWPreferences::GetValueOrDefault("MasteringTempPath", value);
    std::error_code ec;
    if (!value.empty() && !std::filesystem::exists(value, ec))
        (void)CreateFolderTree(value);
    if (value.empty() || !std::filesystem::is_directory(value, ec)) {
        // Disc images are large: a memory-backed /tmp is no place for them by default.
        const char* temp = std::getenv("TMPDIR");
        value = temp != nullptr && *temp != '\0' ? temp : "/var/tmp";
    }
    if (path != nullptr)
        *path = value;
    return true;
}

bool CLDControllerOutputImp::GetDefaultWaveFileOutputDir(std::string* path)
{
    return path != nullptr && CBWPreferences::GetValueOrDefault("DefaultWaveFileOutputDir", *path);
}

bool CLDControllerOutputImp::GetWaveFileOutputDir(std::string* path)
{
    // The caller's path is written only when a setting was found.
    std::string value;
    if (!Key("Settings\\Output").ReadStringHKCU("WaveFileOutputDir", value))
        return false;
    if (path != nullptr)
        *path = value;
    return true;
}

bool CLDControllerOutputImp::SetWaveFileOutputDir(const std::string& path)
{
    CBWRegistry key = Key("Settings\\Output");
    return key.WriteString("WaveFileOutputDir", path, true);
}

namespace {
// A missing entry returns false and leaves *value alone, so callers can tell an unset option from
// a stored 0. GetUseExtensible depends on this to store its default.
bool ReadNumber(const char* section, const char* name, uint32_t* value, const char* product = kProduct)
{
    uint32_t v = 0;
    if (!Key(section, product).ReadDword(name, v))
        return false;
    if (value != nullptr)
        *value = v;
    return true;
}
bool WriteNumber(const char* section, const char* name, uint32_t value)
{
    CBWRegistry key = Key(section);
    return key.WriteDword(name, value, true);
}
} // namespace

bool CLDControllerOutputImp::GetRegisterToMarovane(uint32_t* v) { return ReadNumber("Settings\\Output", "MVRegist", v); }
bool CLDControllerOutputImp::SetRegisterToMarovane(uint32_t v) { return WriteNumber("Settings\\Output", "MVRegist", v); }
bool CLDControllerOutputImp::GetEnableTQR(uint32_t* v) { return ReadNumber("Settings\\Output", "EnableTQR", v); }
bool CLDControllerOutputImp::SetEnableTQR(uint32_t v) { return WriteNumber("Settings\\Output", "EnableTQR", v); }
bool CLDControllerOutputImp::GetAutoEject(uint32_t* v) { return ReadNumber("Settings\\Output", "AutoEject", v); }
bool CLDControllerOutputImp::GetShowDsfRegist(uint32_t* v) { return ReadNumber("Settings", "ShowDsfRegist", v); }
bool CLDControllerOutputImp::GetExtensible(uint32_t* v) { return ReadNumber("Settings\\Output", "Extensible", v); }
bool CLDControllerOutputImp::SetExtensible(uint32_t v) { return WriteNumber("Settings\\Output", "Extensible", v); }

bool CLDControllerOutputImp::IsDsfInStandardConfiguration(uint32_t* v)
{
    return ReadNumber("1.0\\System\\StandardConfiguration", "MUSIC_DSF", v, "Pelk Entertainment");
}

bool CLDControllerOutputImp::GetLibraryMultiChannels(int32_t* value)
{
    // Unlike the plain readers, this one always writes *value: it is 1 only for a stored 1, and 0
    // for any other number or a missing entry. The return value tells whether an entry was found.
    uint32_t v = 0;
    const bool found = ReadNumber("Database\\FileType\\10020001", "MultiChannels", &v, "Marovane");
    if (value != nullptr)
        *value = found && v == 1 ? 1 : 0;
    return found;
}

// ---------------------------------------------------------------- messages

intptr_t CLDControllerOutputImp::HandleMessage(platform::Message& message)
{
    // The registered ids are known only at run time and cannot be case labels, so they are
    // compared before the switch.
    if (message.id == m_notifyMessage) {
        OnDevrixNotify(message);
        return 0;
    }
    if (message.id == m_deviceChangeMessage) {
        OnDeviceChange(message);
        return 0;
    }
    switch (message.id) {
    case kOutputMsgStartOutput: return OnStartOutput();
    case kOutputMsgStopOutput: return OnStopOutput();
    case kOutputMsgStartErase: return OnStartErase();
    case kOutputMsgRefreshMedia: return OnRefreshMedia();
    case kOutputMsgCheckCapacity:
        // The wait runs on the window's own timer, so the UI keeps handling messages.
        if (message.lParam > 0)
            (void)platform::SetTimer(m_window->Handle(), kCapacityTimer, static_cast<uint32_t>(message.lParam));
        else
            OnCheckCapacity();
        return 0;
    case kOutputMsgCheckTrackLength: return OnCheckTrackLength();
    case kOutputMsgCheckTrackNames: return OnCheckTrackNames();
    case platform::kMessageTimer:
        // The timer is stopped before the check, which makes a delayed check run once per request.
        // Other timers of this window are ignored.
        if (message.wParam == kCapacityTimer) {
            (void)platform::KillTimer(m_window->Handle(), kCapacityTimer);
            OnCheckCapacity();
        }
        return 0;
    default:
        return 0;
    }
}

intptr_t CLDControllerOutputImp::OnStartOutput()
{
    CMdDevice* device = Device();
    // The order matters: mastering starts only after PrepareOutput has set a target for this run.
    // The result is 0 for success and 1 for any failure.
    if (device == nullptr || FAILED(PrepareOutput()) || FAILED(device->StartMastering()))
        return 1;
    return 0;
}

intptr_t CLDControllerOutputImp::OnStopOutput()
{
    CWaitCursor wait;
    CMdDevice* device = Device();
    return device == nullptr || FAILED(device->StopMastering()) ? 1 : 0;
}

intptr_t CLDControllerOutputImp::OnStartErase()
{
    // Erasing needs no PrepareOutput, as neither the project nor an output folder is involved; the
    // erase target alone is set. Progress arrives later in OnDevrixNotify.
    CMdDevice* device = Device();
    if (device == nullptr)
        return 1;
    (void)device->SetMasteringTarget(MD_TARGET_ERASE);
    return FAILED(device->StartMediaFormat()) ? 1 : 0;
}

intptr_t CLDControllerOutputImp::OnRefreshMedia()
{
    // Only the CD view shows the medium, so nothing happens when it is not registered.
    if (auto* cdr = FindAs<CLDViewOutputCdrEvents>(kOutputCdrView))
        (void)cdr->RefreshMedia();
    return 0;
}

intptr_t CLDControllerOutputImp::OnCheckTrackLength()
{
    if (AreAllTracksLongEnough() == 0)
        (void)ShowMessageId(11133, MB_ICONEXCLAMATION);
    return 0;
}

intptr_t CLDControllerOutputImp::OnCheckTrackNames()
{
    if (AreTrackNamesValid() == 0)
        (void)ShowMessageId(11134, MB_ICONEXCLAMATION);
    return 0;
}

void CLDControllerOutputImp::OnCheckCapacity()
{
    bool tooShort = false, tooLarge = false;
    // For a DSD disc no warning is shown, whatever the check finds.
    if (!CheckMediaCapacity(&tooShort, &tooLarge) || m_kind == kOutputDsdDisc)
        return;
    // Each problem in its own words: a short track is no reason to look for a larger disc.
    if (tooLarge)
        (void)ShowMessageId(11104, MB_ICONEXCLAMATION);
    if (tooShort)
        (void)ShowMessageId(11133, MB_ICONEXCLAMATION);
}

void CLDControllerOutputImp::OnDevrixNotify(platform::Message& message)
{
    // The record is the payload's; it goes with the message after the dispatch.
    if (message.lParam == 0)
        return;
    const auto& info = *reinterpret_cast<const CMdNotifyInfo*>(message.lParam);
    // Codes are only meaningful together with their kind: 4 means a started disc for one kind and
    // a started file for another.
    const int32_t kind = info.kind, code = info.code;
    auto* main = FindAs<CLDViewOutputMainEvents>(kOutputMainView);
    // Codes 14 to 18 report an erase. In erase mode they go to the main view, otherwise to the CD
    // view, so only one of the two reacts to an erase.
    if (kind == kMdNotifyFormat && code >= 14 && code <= 18) {
        if (m_eraseMode) {
            if (main != nullptr)
                main->OnEraseNotify(0, code);
            return;
        }
        auto* cdr = FindAs<CLDViewOutputCdrEvents>(kOutputCdrView);
        if (cdr == nullptr)
            return;
        switch (code) {
        case 14: (void)cdr->OnEraseStart(); break;
        case 15: (void)cdr->OnEraseFinished(); break;
        case 16: (void)cdr->OnEraseProgress(); break;
        case 17: (void)cdr->OnEraseStopped(); break;
        default: (void)cdr->OnEraseFailed(); break;
        }
        return;
    }
    if (main == nullptr)
        return;
    if (kind == kMdNotifyDisc) {
        switch (code) {
        // Several phases share one handler, with the code passed along so the view can tell them
        // apart: 4, 9 and 19 are starts, 6, 11 and 20 progress. The first argument separates disc
        // events, 1, from file events, 2, and erase events, 0.
        case 4: case 9: case 19: main->OnDiscStarted(1, code); break;
        case 6: case 11: case 20: main->OnDiscProgress(1, code); break;
        case 5: case 10: main->OnDiscFinished(1, code); break;
        case 7: case 12: main->OnDiscStopped(1, code); break;
        case 8: case 13: main->OnDiscFailed(1, code); break;
        default: break;
        }
    } else if (kind == kMdNotifyFiles) {
        switch (code) {
        case 4: main->OnFileStarted(2, code); break;
        case 5: main->OnFileFinished(2, code); break;
        case 6: main->OnFileProgress(2, code); break;
        case 7: main->OnFileStopped(2, code); break;
        case 8: main->OnFileFailed(2, code); break;
        default: break;
        }
    }
}

void CLDControllerOutputImp::OnDeviceChange(platform::Message& message)
{
    // The name is copied out before the payload is released, because it is used in every case
    // below. A payload of another type leaves it empty.
    std::string name;
    if (auto* payload = dynamic_cast<CMdDeviceChangePayload*>(message.payload.get()))
        name = payload->name;
    message.payload.reset();
    auto* main = FindAs<CLDViewOutputMainEvents>(kOutputMainView);
    if (main == nullptr)
        return;
    // The lock is held until the view's handler returns, so a handler that waits for another
    // thread needing m_lock would block both.
    std::lock_guard lock(m_lock);
    switch (message.wParam) {
    case 0: main->OnDeviceArrived(name); break;
    case 1: {
        // If the drive in use has gone, the device is opened again before the view hears of it, so
        // the view already meets the new state. Other drives only cause the notification.
        std::string selected;
        if (SUCCEEDED(GetSelectedDevice(&selected)) && selected == name)
            (void)OpenDevice();
        main->OnDeviceRemoved(name);
        break;
    }
    case 2: main->OnMediaArrived(name); break;
    case 3: main->OnMediaRemoved(name); break;
    default: break;
    }
}

intptr_t CLDControllerOutputImp::OnPowerBroadcast(uintptr_t wParam)
{
    int32_t running = 0, target = 0;
    // Only a power message with wParam 0 that arrives while a run is active goes further. m_device
    // is used directly, so a power event does not load the library.
    if (!m_deviceOpen || m_device == nullptr || FAILED(m_device->IsMasteringThreadDone(&running)) || running == 0 ||
        FAILED(m_device->GetMasteringTarget(&target)) || wParam != 0)
        return 0;
    auto* main = FindAs<CLDViewOutputMainEvents>(kOutputMainView);
    // A disc being written must not be interrupted, so the request is denied and the main view
    // told. A DSD disc target counts here only without the erase flag; with it, the erase branch
    // below answers.
    if ((target & MD_TARGET_CDR) != 0 || ((target & MD_TARGET_ERASE) == 0 && (target & MD_TARGET_DSD_DISC) != 0)) {
        if (main != nullptr)
            main->OnSuspendRefused();
        return kBroadcastQueryDeny;
    }
    // Erasing is denied too, but the notice goes to the CD view's erase dialog. File output
    // reaches neither branch and lets the system suspend.
    if ((target & MD_TARGET_ERASE) != 0) {
        if (auto* cdr = FindAs<CLDViewOutputCdrEvents>(kOutputCdrView))
            (void)cdr->NotifyEraseDialog();
        return kBroadcastQueryDeny;
    }
    return 0;
}

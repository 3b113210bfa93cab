// The disc writer over the framework core with a scripted CD-R class: drives, media
// answers, the lists of a write, the component's events, and the label export and the
// running marker beside it.

#include "cdr-writer/CTwCsCdrConverter.h"
#include "cdr-writer/CTwCsCdrObject.h"
#include "devrix/CMdNotifier.h"
#include "devrix/connectors/CMdRunningMarker.h"
#include "devrix/connectors/CMdTagsmithExporter.h"
#include "devrix/connectors/CMdTwCsCdrWriter.h"
#include "devrix/tests/DevrixFixture.h"
#include "model/play/CBwPlayList.h"
#include "platform/com/TaskMemory.h"
#include "platform/framework/TwCsCore.h"
#include "platform/ipc/NamedLock.h"
#include "platform/keepawake/IKeepAwake.h"
#include "platform/messages/Messages.h"
#include "platform/registry/Registry.h"
#include "platform/tests/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <map>

using namespace mdtest;
using namespace platform::twcs;
using platform::BStr;
using platform::ComPtr;
using platform::Variant;
namespace fs = std::filesystem;

namespace {

// A Variant of another type, or an empty one, gives a marker text here and -999 in Int, so a
// missing property shows up as a failed comparison instead of a null dereference.
std::string Text(const Variant& v) { return v.Get<BStr>() ? v.Get<BStr>()->Utf8() : "<none>"; }
int32_t Int(const Variant& v) { return v.Get<int32_t>() ? *v.Get<int32_t>() : -999; }

// A device source that never reports anything.
class QuietSource final : public platform::IDeviceEventSource {
public:
    bool Enumerate(const platform::DeviceFilter&, std::vector<platform::DeviceInfo>& out) override
    {
        // An empty list with a true result means the search worked and found no device.
        out.clear();
        return true;
    }
    bool OpenMonitor(const platform::DeviceFilter&) override { return true; }
    // Blocks its caller until Wake and then returns no event. The flag keeps a Wake that comes
    // before the wait from being lost; several such wakes count as one, because the flag is
    // cleared on the way out.
    std::optional<platform::DeviceEvent> WaitEvent() override
    {
        std::unique_lock lock(m_lock);
        m_wake.wait(lock, [&] { return m_woken; });
        m_woken = false;
        return std::nullopt;
    }
    void Wake() override
    {
        std::lock_guard lock(m_lock);
        m_woken = true;
        m_wake.notify_all();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_woken = false;
};

// What the scripted drive answers.
struct DriveScript {
    // FakeObject reads these at every call, so a test can swap the medium between two queries
    // without selecting the drive again. The defaults, media 4 and disc 1, are the first row of
    // the table in DrivesAndMediaAnswers.
    int32_t media = 4, disc = 1, audioBytes = 2352, dataBytes = 2048, sectors = 359849;
    std::vector<int32_t> supported{4, 8, 64, 128};
    // The -1 among the speeds is an entry the writer has to leave out: the device is expected to
    // report 4, 16, 8.
    std::vector<int32_t> speeds{4, -1, 16, 8};
    size_t cdTextLimit = 1000; // characters kept by the CD-Text adjustment
    // Written by the drive object, not read: -1 means the matching switch was never set, which
    // lets a test see that selecting a drive sets both.
    int32_t plusDl = -1, minusDl = -1;
    std::chrono::microseconds openTime{0}; // how long opening a drive object takes
};

// A drive whose variable answers come from the DriveScript it refers to, so the script must
// outlive it. The other answers are fixed, and a few methods succeed without touching their
// output.
class FakeObject final : public platform::ComObject<ITwCsObject, ITwCsCdrObject> {
public:
    explicit FakeObject(DriveScript& s) : m_s(s) {}
    HRESULT SetObjectCsManager(const platform::IID&, platform::IUnknown*) noexcept override { return S_OK; }
    HRESULT SetObjectSource(const platform::IID&, ITwCsMedia*) noexcept override { return S_OK; }
    HRESULT OpenObject(int32_t) noexcept override { return S_OK; }
    HRESULT CloseObject() noexcept override { return S_OK; }
    HRESULT LockDrive() noexcept override { return S_OK; }
    HRESULT UnlockDrive(int32_t) noexcept override { return S_OK; }
    HRESULT GetDeviceName(BStr*) noexcept override { return S_OK; }
    HRESULT GetDriveRoot(BStr*) noexcept override { return S_OK; }
    // The lists go out in memory from CoTaskMemAlloc, which by COM convention the caller frees.
    HRESULT GetSupportedMediaTypes(int32_t* count, int32_t** types) noexcept override { return Array(m_s.supported, count, types); }
    HRESULT GetSupportedWriteSpeeds(int32_t, int32_t* count, int32_t** speeds) noexcept override { return Array(m_s.speeds, count, speeds); }
    HRESULT GetDriveType(int32_t* t) noexcept override { *t = 0; return S_OK; }
    HRESULT GetMediaType(int32_t* t) noexcept override { *t = m_s.media; return S_OK; }
    HRESULT GetDiscType(int32_t* t) noexcept override { *t = m_s.disc; return S_OK; }
    // The framework's state 2, which DeviceMediaState turns into the device's state 1.
    HRESULT GetMediaState(int32_t* s) noexcept override { *s = 2; return S_OK; }
    HRESULT GetSupportedCDTextCodePages(int32_t* c, int32_t** p) noexcept override { *c = 0; *p = nullptr; return S_OK; }
    HRESULT IsSupportedCDTextCodePage(int32_t* s, int32_t) noexcept override { *s = 1; return S_OK; }
    HRESULT EjectMedia() noexcept override { return S_OK; }
    HRESULT GetAvailableBytes(double* b) noexcept override { *b = 0; return S_OK; }
    HRESULT GetCapacityBytes(double* b) noexcept override { *b = 0; return S_OK; }
    HRESULT GetSectorPerBytes(int32_t* d, int32_t* a) noexcept override { *d = m_s.dataBytes; *a = m_s.audioBytes; return S_OK; }
    HRESULT GetTotalSector(int32_t* s) noexcept override { *s = m_s.sectors; return S_OK; }
    HRESULT GetFreeSector(int32_t* s) noexcept override { *s = m_s.sectors; return S_OK; }
    HRESULT IsMediaInserted(int32_t* i) noexcept override { *i = 1; return S_OK; }
    HRESULT IsFormattableMedia(int32_t* f) noexcept override { *f = 0; return S_OK; }
    HRESULT IsWritableMedia(int32_t* w) noexcept override { *w = 1; return S_OK; }
    HRESULT IsBlankMedia(int32_t* b) noexcept override { *b = 1; return S_OK; }
    HRESULT GetVolumeName(BStr*) noexcept override { return S_OK; }
    HRESULT GetMaxFileNameLength(int32_t* l) noexcept override { *l = 64; return S_OK; }
    HRESULT GetMaxVolumeNameLength(int32_t* l) noexcept override { *l = 32; return S_OK; }
    HRESULT AdjustVolumeName(const BStr& n, BStr* a) noexcept override { *a = n; return S_OK; }
    HRESULT AdjustFileName(const BStr& n, BStr* a) noexcept override { *a = n; return S_OK; }
    // Cuts the text to the scripted limit and reports a cut with S_FALSE, which still counts as
    // success. With a limit of 5, "Artist" becomes "Artis" with S_FALSE, while "First" fits
    // exactly and gives S_OK.
    HRESULT AdjustCDText(int32_t, const BStr& text, int32_t, BStr* adjusted) noexcept override
    {
        *adjusted = BStr(text.View().substr(0, m_s.cdTextLimit));
        return text.Length() > m_s.cdTextLimit ? S_FALSE : S_OK;
    }
    // Answers with the number of titles, so the result shows what list was passed in. `titles`
    // must hold a string array, as the pointer from Get is used without a check.
    HRESULT IsExceedCDTextMaxLenght(const Variant& titles, const Variant&, int32_t* exceed) noexcept override
    {
        *exceed = static_cast<int32_t>(titles.Get<platform::BStrArray>()->size());
        return S_OK;
    }
    // These two write into the script, where the test can read them after the drive object is
    // gone.
    HRESULT SetUseDvdPRDL(int32_t use) noexcept override { m_s.plusDl = use; return S_OK; }
    HRESULT SetUseDvdRDL(int32_t use) noexcept override { m_s.minusDl = use; return S_OK; }

private:
    // The extra byte keeps the request above zero for an empty list, so the caller gets a real
    // block to free in that case too.
    static HRESULT Array(const std::vector<int32_t>& v, int32_t* count, int32_t** out)
    {
        *count = static_cast<int32_t>(v.size());
        *out = static_cast<int32_t*>(platform::CoTaskMemAlloc(v.size() * sizeof(int32_t) + 1));
        std::copy(v.begin(), v.end(), *out);
        return S_OK;
    }
    DriveScript& m_s;
};

// Records what a write was given; the test plays the component's events.
struct WriteRecord {
    // Guards the fields below, which the converter fills during a write while the test's thread
    // waits for them. `played` is signalled under the same lock.
    std::mutex lock;
    std::condition_variable played;
    // The two lists handed to GetConverter, held by reference so the test can inspect them once
    // the disc is playing.
    ComPtr<ITwCsMediaList> source, destination;
    ComPtr<ITwCsConverterCallback> callback;
    int plays = 0, stops = 0;
    // GetPosition returns `percent` in time format 64 and `position` in any other, while
    // GetDuration returns `total` in both cases.
    int64_t total = 1000, position = 0, percent = 0;
};

// Writes nothing and ends nothing by itself: Play is counted and the write then stays open until
// the test sends an ending event through the stored callback. It keeps a reference to the record,
// which must outlive it.
class FakeConverter final : public platform::ComObject<ITwCsConverter, ITwCsPlayControl, ITwCsCdrConverter> {
public:
    explicit FakeConverter(WriteRecord& r) : m_r(r) {}
    HRESULT SetConverterCsManager(const platform::IID&, platform::IUnknown*) noexcept override { return S_OK; }
    HRESULT SetConverterSource(const platform::IID&, ITwCsMedia*) noexcept override { return S_OK; }
    HRESULT SetConverterDestination(const platform::IID&, ITwCsMedia*) noexcept override { return S_OK; }
    HRESULT SetConverterCallback(const platform::IID&, platform::IUnknown* callback) noexcept override
    {
        std::lock_guard lock(m_r.lock);
        // Stores the callback as the interface the test calls later, and passes on the failure if
        // the object does not offer it.
        return callback->QueryInterface(ITwCsConverterCallback::kIid, m_r.callback.PutVoid());
    }
    HRESULT OpenConverter(int32_t) noexcept override { return S_OK; }
    HRESULT CloseConverter() noexcept override { return S_OK; }
    HRESULT GetPlayCaps(int32_t* c) noexcept override { *c = 0; return S_OK; }
    HRESULT Play() noexcept override
    {
        // Count and signal happen under the lock, so a test that waits with `plays > 0` as its
        // condition sees the play whether it came before or during the wait.
        std::lock_guard lock(m_r.lock);
        ++m_r.plays;
        m_r.played.notify_all();
        return S_OK;
    }
    HRESULT Stop() noexcept override
    {
        std::lock_guard lock(m_r.lock);
        ++m_r.stops;
        return S_OK;
    }
    HRESULT Pause(int32_t) noexcept override { return S_OK; }
    HRESULT PlayMethod7(intptr_t, intptr_t) noexcept override { return S_OK; }
    HRESULT PlayMethod8(intptr_t) noexcept override { return S_OK; }
    HRESULT PlayMethod9() noexcept override { return S_OK; }
    HRESULT PlayMethod10() noexcept override { return S_OK; }
    HRESULT PlayMethod11() noexcept override { return S_OK; }
    HRESULT PlayMethod12(intptr_t, intptr_t) noexcept override { return S_OK; }
    HRESULT PlayMethod13(intptr_t, intptr_t) noexcept override { return S_OK; }
    HRESULT GetDuration(int64_t* d) noexcept override
    {
        std::lock_guard lock(m_r.lock);
        *d = m_r.total;
        return S_OK;
    }
    HRESULT GetPosition(int64_t* p) noexcept override
    {
        std::lock_guard lock(m_r.lock);
        *p = m_format == 64 ? m_r.percent : m_r.position;
        return S_OK;
    }
    HRESULT Seek(uint32_t, uint32_t) noexcept override { return S_OK; }
    HRESULT GetTimeFormatCaps(int32_t* c) noexcept override { *c = 0; return S_OK; }
    HRESULT GetTimeFormat(int32_t* f) noexcept override { *f = m_format; return S_OK; }
    HRESULT SetTimeFormat(int32_t f) noexcept override { m_format = f; return S_OK; }
    HRESULT GetState(int32_t* s) noexcept override { *s = 0; return S_OK; }
    HRESULT FormatMedia(int32_t) noexcept override { return S_OK; }
    HRESULT WriteAudio() noexcept override { return S_OK; }
    HRESULT WriteDataImage() noexcept override { return S_OK; }
    HRESULT AbortFormat() noexcept override { return S_OK; }
    HRESULT AbortWrite() noexcept override { return S_OK; }

private:
    WriteRecord& m_r;
    // Atomic because the time format is set and read without the record's lock. The starting value
    // 128 makes GetPosition answer with `position`.
    std::atomic<int32_t> m_format{128};
};

// The CD-R writer class with two drives whose names differ only in case.
class FakeCdrClass final : public platform::ComObject<ITwCsClass, ITwCsClassDevices> {
public:
    FakeCdrClass(DriveScript& s, WriteRecord& r) : m_s(s), m_r(r) {}
    HRESULT OpenClass(int32_t) noexcept override { return S_OK; }
    HRESULT CloseClass() noexcept override { return S_OK; }
    HRESULT GetProperty(int32_t, Variant*) noexcept override { return E_FAIL; }
    // Notes which drive index was asked for and hands out a new FakeObject each time, so `opened`
    // is a history of drive openings, repeats included.
    HRESULT GetObject(const platform::IID&, ITwCsMedia* source, const platform::IID& riid, void** out) noexcept override
    {
        Variant index;
        (void)source->GetProperty(twCsProp_DriveIndex, &index);
        opened.push_back(Int(index));
        // Stretches the time between the request for a drive and its arrival, which is the span
        // the reselect test wants to hit with queries.
        std::this_thread::sleep_for(m_s.openTime);
        // QueryInterface gives the caller a reference of its own, so the object survives the
        // release of the temporary pointer made here.
        return platform::MakeCom<FakeObject>(m_s)->QueryInterface(riid, out);
    }
    // Captures both lists before the converter exists, so they are in the record by the time Play
    // is signalled. The inner block gives the lock back before the converter is made.
    HRESULT GetConverter(const platform::IID&, ITwCsMedia* source, const platform::IID&, ITwCsMedia* destination,
                         const platform::IID& riid, void** out) noexcept override
    {
        {
            std::lock_guard lock(m_r.lock);
            (void)source->QueryInterface(ITwCsMediaList::kIid, m_r.source.PutVoid());
            (void)destination->QueryInterface(ITwCsMediaList::kIid, m_r.destination.PutVoid());
        }
        return platform::MakeCom<FakeConverter>(m_r)->QueryInterface(riid, out);
    }
    HRESULT GetReader(const platform::IID&, ITwCsMedia*, const platform::IID&, void**) noexcept override { return E_FAIL; }
    HRESULT GetWriter(const platform::IID&, ITwCsMedia*, const platform::IID&, void**) noexcept override { return E_FAIL; }
    HRESULT EnumObjects(const platform::IID&, ITwCsMedia*, const platform::IID& riid, void** list) noexcept override
    {
        auto items = platform::MakeCom<CTwCsMediaList>();
        (void)items->SetCount(2);
        // Names that differ only in case, so a lookup that ignored case could pick the wrong
        // drive. Their indexes are 3 for "drive b" and 4 for "Drive B", which tells the two apart
        // in `opened` and in the destination list.
        const char* names[] = {"drive b", "Drive B"};
        for (int32_t i = 0; i < 2; ++i) {
            (void)items->PutItemProperty(i, twCsProp_Category, int32_t{1});
            (void)items->PutItemProperty(i, twCsProp_ClassKind, int32_t{11});
            (void)items->PutItemProperty(i, twCsProp_DeviceId, BStr::FromUtf8(names[i]));
            (void)items->PutItemProperty(i, twCsProp_DriveIndex, int32_t{3 + i});
        }
        return items->QueryInterface(riid, list);
    }
    HRESULT SetDeviceCallback(const platform::IID&, platform::IUnknown*) noexcept override { return S_OK; }
    HRESULT OnWindowMessage(uint32_t, uintptr_t, intptr_t) noexcept override { return S_OK; }
    HRESULT ReservedMethod(intptr_t) noexcept override { return S_OK; }
    // Has no lock of its own: read it when no selection is running, as the reselect test does
    // after joining its thread.
    std::vector<int32_t> opened;

private:
    DriveScript& m_s;
    WriteRecord& m_r;
};

constexpr platform::CLSID kFakeClass{0x1234ABCD, 0x1, 0x2, {1, 2, 3, 4, 5, 6, 7, 8}};

// A device whose writer is the real one over a core manager holding the fake class.
struct WriterRig {
    // Builds the manager and the fake class first, then a device whose writer gets that same
    // manager from the callback. The class is registered last, after OpenDevice, so the opening
    // itself runs with no fake drive present.
    WriterRig()
    {
        manager = platform::MakeCom<CTwCsManager>(dir.File("plugins"), [] { return std::make_unique<QuietSource>(); });
        cdrClass = platform::MakeCom<FakeCdrClass>(script, record);
        CMdConnectors connectors;
        connectors.discWriter = [this](CMdNotifier& notifier) -> std::unique_ptr<IMdDiscWriter> {
            auto w = std::make_unique<CMdTwCsCdrWriter>(notifier, [this](ComPtr<ITwCsManager>& out) {
                out = ComPtr<ITwCsManager>(manager.Get());
                return S_OK;
            });
            // A borrowed pointer for calling the writer directly; the connector's caller owns the
            // writer.
            writer = w.get();
            return w;
        };
        connectors.keepAwake = [] { return std::make_unique<platform::CNullKeepAwake>(); };
        device = std::make_unique<CMdDeviceImpl>(std::move(connectors));
        // Fixed answers, 2^40 bytes free and not the system drive, keep the disk checks
        // independent of the machine the tests run on.
        device->SetDiskQueries({[](const std::string&) { return uint64_t{1} << 40; },
                                [](const std::string&) { return false; }});
        EXPECT_EQ(device->SetNotifyWnd(sink.Handle(), sink.Message()), S_OK);
        EXPECT_EQ(device->OpenDevice(), S_OK);
        EXPECT_EQ(manager->RegisterClass(kFakeClass, twCsKind_CdrWriter, cdrClass.Get()), S_OK);
    }
    // The device, and the writer with it, goes before the manager is closed, so the writer does
    // not outlive the manager it works with.
    ~WriterRig()
    {
        (void)device->CloseDevice();
        device.reset();
        (void)manager->Close();
    }
    TempDir dir;
    // Script and record are declared before the manager and the class, and so are destroyed after
    // them; the fakes hold plain references to both.
    DriveScript script;
    WriteRecord record;
    ComPtr<CTwCsManager> manager;
    ComPtr<FakeCdrClass> cdrClass;
    CMdTwCsCdrWriter* writer = nullptr;
    NotifySink sink;
    std::unique_ptr<CMdDeviceImpl> device;
};

} // namespace

// Walks a device from no selection to a chosen drive, then changes the medium under it row by row.
// The device has to ask the drive again for each query, since nothing is selected anew between
// rows.
TEST(DiscWriter, DrivesAndMediaAnswers)
{
    WriterRig rig;
    int32_t loaded = 0;
    EXPECT_EQ(rig.device->GetDeviceState(&loaded), S_OK);
    EXPECT_EQ(loaded, 1);
    // A leftover entry shows that the list is replaced, not added to.
    std::vector<std::string> drives{"stale"};
    EXPECT_EQ(rig.device->GetDeviceList(&drives), S_OK);
    EXPECT_EQ(drives, (std::vector<std::string>{"drive b", "Drive B"}));
    int32_t type = 0;
    EXPECT_EQ(rig.device->GetMediaType(&type), E_FAIL); // no drive selected yet
    // Matches neither name exactly, so it must be refused, and the list of opened drives below
    // proves that no drive was opened for it.
    EXPECT_EQ(rig.device->SelectDevice("DRIVE B"), E_POINTER);
    EXPECT_EQ(rig.device->SelectDevice("Drive B"), S_OK);
    // Index 4 is 3 + 1, the second drive; one entry means that neither listing the drives nor the
    // refused name opened an object.
    EXPECT_EQ(rig.cdrClass->opened, (std::vector<int32_t>{4}));
    std::string selected;
    EXPECT_EQ(rig.device->GetSelectedDevice(&selected), S_OK);
    EXPECT_EQ(selected, "Drive B");
    // Both switches started at -1, so the value 1 can come only from selecting the drive.
    EXPECT_EQ(rig.script.plusDl, 1);
    EXPECT_EQ(rig.script.minusDl, 1);
    EXPECT_EQ(rig.writer->SetWriteSpeed(0), E_FAIL);
    EXPECT_EQ(rig.writer->SetWriteSpeed(8), S_OK);
    std::vector<uint32_t> speeds;
    EXPECT_EQ(rig.device->GetSupportedWriteSpeeds(&speeds), S_OK);
    // The scripted 4, -1, 16, 8 without its -1, in the drive's order and not sorted.
    EXPECT_EQ(speeds, (std::vector<uint32_t>{4, 16, 8}));

    // Media type, state and the writable and erase answers, by framework media and disc type.
    struct Case {
        // `media` and `disc` go into the script, the other six are the expected answers. Row {8,
        // 2} reads: type 2, writable, not a writable DVD, needs a format, rewritable, not blank;
        // with disc 1 the same medium is blank and needs no format. The fake's IsBlankMedia always
        // says 1, yet the rows with disc 2 expect blank 0, so the device's answer cannot rest on
        // that call alone.
        int32_t media, disc;
        int32_t type, writable, dvd, need, rewritable, blank;
    } cases[] = {
        {4, 1, 1, 1, 0, 0, 0, 1},   {4, 2, 1, 0, 0, 0, 0, 0},   {8, 2, 2, 1, 0, 1, 1, 0},
        {8, 1, 2, 1, 0, 0, 1, 1},   {64, 1, 4, 0, 1, 0, 0, 1},  {64, 2, 4, 0, 0, 0, 0, 0},
        {128, 2, 5, 0, 1, 1, 1, 0}, {256, 1, 6, 0, 0, 0, 0, 1}, {512, 2, 7, 0, 0, 1, 1, 0},
        {32, 2, 8, 0, 0, 1, 1, 0},  {2, 1, 13, 0, 0, 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.media) + "/" + std::to_string(c.disc));
        rig.script.media = c.media;
        rig.script.disc = c.disc;
        int32_t t = 0, w = 0, d = 0, n = 0, r = 0, b = 0;
        EXPECT_EQ(rig.device->GetMediaType(&t), S_OK);
        EXPECT_EQ(rig.device->IsWritableMedia(&w), S_OK);
        EXPECT_EQ(rig.device->IsWritableDvd(&d), S_OK);
        EXPECT_EQ(rig.device->IsNeedMediaFormat(&n, &r, &b), S_OK);
        // Compared as one vector, so a failing row prints its six answers together.
        EXPECT_EQ(std::vector<int32_t>({t, w, d, n, r, b}),
                  std::vector<int32_t>({c.type, c.writable, c.dvd, c.need, c.rewritable, c.blank}));
    }
    // Each single state bit has its own number, and a state of 0 gives 3, the same as 8.
    for (const auto& [framework, device] : std::vector<std::pair<int32_t, int32_t>>{{1, 0}, {2, 1}, {4, 2}, {8, 3}, {0, 3}})
        EXPECT_EQ(CMdTwCsCdrWriter::DeviceMediaState(framework), device);
}

// Follows one audio CD from the start of mastering to its end event: the lists the component
// receives, the progress before anything is written, and the records made from the component's
// events.
TEST(DiscWriter, AudioCdListsEventsAndProgress)
{
    WriterRig rig;
    // Five characters keep "First" and "Disc" whole but cut the fixture's "Artist", so the
    // adjusted text can be told from the original.
    rig.script.cdTextLimit = 5;
    // Twelve seconds, split by the two tracks at 6 s, which is frame 264600.
    SoxWave(rig.dir.File("a.wav"), 44100, 16, 2, 12);
    auto project = MakeProject(CLDProject::kModePcm, 2, 16, 44100, {rig.dir.File("a.wav")},
                               {{0, 44100.0 * 6, "First"}, {44100.0 * 6, 44100.0 * 12, ""}});
    ASSERT_GE(project->GetPlayer()->AddDisc(0, "Disc", "", "", 1), 0);
    ASSERT_EQ(rig.device->SetProject(project.get()), S_OK);
    ASSERT_EQ(rig.device->SetWorkFolder(rig.dir.File("work")), S_OK);
    ASSERT_EQ(rig.device->SelectDevice("drive b"), S_OK);
    ASSERT_EQ(rig.device->SetWriteSpeed(8), S_OK);
    ASSERT_EQ(rig.device->SetMasteringTarget(MD_TARGET_CDR), S_OK);
    ASSERT_EQ(rig.device->StartMastering(), S_OK);
    {
        // Mastering goes on after StartMastering returns, so the test waits for Play. The
        // condition is checked before sleeping, which covers a play that came first, and the time
        // limit turns a missing one into a failure.
        std::unique_lock lock(rig.record.lock);
        ASSERT_TRUE(rig.record.played.wait_for(lock, std::chrono::seconds(60), [&] { return rig.record.plays > 0; }))
            << "the writer never played the disc";
    }
    // Both were stored before Play was signalled, so they are complete here; the copies hold
    // references for the rest of the test.
    ComPtr<ITwCsMediaList> source = rig.record.source, destination = rig.record.destination;
    ASSERT_TRUE(source && destination);
    ComPtr<ITwCsMedia> list;
    // The same object seen as a single medium: properties of the whole disc are read through
    // `list`, those of a track through the list interface with an index.
    ASSERT_EQ(destination.As(list), S_OK);
    const auto prop = [&](int32_t id) {
        Variant v;
        (void)list->GetProperty(id, &v);
        return v;
    };
    EXPECT_EQ(Int(prop(11110)), 1);
    EXPECT_EQ(Int(prop(11112)), 11);
    // The name and the index 3 below are what the fake class listed for "drive b", so they show
    // that the selected drive reached the destination. The 8 after them equals the speed set
    // before the start.
    EXPECT_EQ(Text(prop(11122)), "drive b");
    EXPECT_EQ(Int(prop(11113)), 3);
    EXPECT_EQ(Int(prop(11400)), 8);
    EXPECT_EQ(Int(prop(11401)), 1);
    EXPECT_EQ(Int(prop(107)), 264);
    EXPECT_EQ(Int(prop(108)), 256);
    EXPECT_EQ(Text(prop(-3)), "Disc");
    int32_t count = 0;
    ASSERT_EQ(destination->GetCount(&count), S_OK);
    ASSERT_EQ(count, 2);
    const auto item = [](ITwCsMediaList& l, int32_t i, int32_t id) {
        Variant v;
        (void)l.GetItemProperty(i, id, &v);
        return v;
    };
    EXPECT_EQ(Text(item(*destination, 0, -3)), "First"); // adjusted to the drive's five characters
    // "Artist", which MakeProject gives every section, cut to five characters.
    EXPECT_EQ(Text(item(*destination, 0, 214)), "Artis");
    EXPECT_EQ(Int(item(*destination, 1, 11404)), 0);
    // The source list carries the path of each track's image, named by a two-digit track number
    // and a title. That the second file exists shows that both images are in place when the disc
    // starts to play.
    EXPECT_EQ(fs::path(Text(item(*source, 0, 500))).filename(), "01-First.wav");
    EXPECT_EQ(fs::path(Text(item(*source, 1, 500))).filename(), "02-Unknown.wav");
    EXPECT_TRUE(fs::exists(Text(item(*source, 1, 500))));

    // At lead-in the time left counts down and nothing is done yet.
    int32_t p = -1, t = 0, ap = -1, at = 0;
    // The outputs start at values the checks below would reject, so a call that wrote nothing
    // would fail them.
    ASSERT_EQ(rig.device->GetProgress(&p, &t, &ap, &at), S_OK);
    EXPECT_EQ(p, 0);
    EXPECT_GT(t, 0);

    // The component's events become records; an unknown pair is ignored. The component
    // passes its status as the event code and the event as the state.
    ComPtr<ITwCsConverterCallback> callback = rig.record.callback;
    ASSERT_TRUE(callback);
    // Drops what the run has reported up to here; otherwise an earlier record could end the wait
    // or slip into the comparison.
    rig.sink.records.clear();
    // Status 99 has no record. The other three give codes 9, 11 and 9, in the order sent.
    for (const auto& [event, status] : std::vector<std::pair<int32_t, int32_t>>{{257, 55}, {257, 99}, {257, 57}, {257, 66}})
        EXPECT_EQ(callback->OnConvertEvent(BStr(), status, event, Variant()), S_OK);
    // Code 11 is the second of the three records; the 9 behind it is picked up when WaitFor
    // empties the queue.
    rig.sink.WaitFor({11});
    std::vector<std::pair<int32_t, int32_t>> got;
    // Records of another kind or with a code below 9 are left out, as the run may add such records
    // beside the events played here.
    for (const CMdNotifyInfo& r : rig.sink.records)
        if (r.kind == kMdNotifyDisc && r.code >= 9)
            got.emplace_back(r.kind, r.code);
    EXPECT_EQ(got, (std::vector<std::pair<int32_t, int32_t>>{{1, 9}, {1, 11}, {1, 9}}));
    ASSERT_EQ(rig.device->FlushMastering(), S_OK);
}

// A disc whose tracks lie apart: each image the component is given holds the frames of
// its own track, the first one included though it starts after the song's start.
TEST(DiscWriter, AudioCdImagesHoldTheirTracksFrames)
{
    WriterRig rig;
    // Each frame's two samples encode its own position. Frame 88200 is 10 * 8192 + 6280, so
    // channel 0 holds 6280 * 4 - 16384 = 8736 and channel 1 holds 10 * 64 - 16384 = -15744;
    // PositionOf turns these back into 88200.
    pooltest::WriteWave(rig.dir.File("a.wav"), 2, 16, 44100, 44100 * 20, PositionCode);
    // Seconds 2 to 8 and 12 to 18 of 20, which leaves unused audio before, between and after the
    // tracks. An image cut from the wrong place would therefore hold frames that belong to no
    // track.
    const std::vector<TrackLayout> tracks = {{44100.0 * 2, 44100.0 * 8, "One"}, {44100.0 * 12, 44100.0 * 18, "Two"}};
    auto project = MakeProject(CLDProject::kModePcm, 2, 16, 44100, {rig.dir.File("a.wav")}, tracks);
    ASSERT_GE(project->GetPlayer()->AddDisc(0, "Disc", "", "", 1), 0);
    ASSERT_EQ(rig.device->SetProject(project.get()), S_OK);
    ASSERT_EQ(rig.device->SetWorkFolder(rig.dir.File("work")), S_OK);
    ASSERT_EQ(rig.device->SelectDevice("drive b"), S_OK);
    ASSERT_EQ(rig.device->SetMasteringTarget(MD_TARGET_CDR), S_OK);
    ASSERT_EQ(rig.device->StartMastering(), S_OK);
    {
        std::unique_lock lock(rig.record.lock);
        // The images are read after Play is signalled, when they have been handed to the
        // component.
        ASSERT_TRUE(rig.record.played.wait_for(lock, std::chrono::seconds(60), [&] { return rig.record.plays > 0; }))
            << "the writer never played the disc";
    }
    ComPtr<ITwCsMediaList> source = rig.record.source;
    ASSERT_TRUE(source);
    int32_t count = 0;
    ASSERT_EQ(source->GetCount(&count), S_OK);
    ASSERT_EQ(count, 2);
    for (int32_t i = 0; i < count; ++i) {
        Variant path;
        ASSERT_EQ(source->GetItemProperty(i, 500, &path), S_OK);
        SCOPED_TRACE(Text(path));
        const auto b = ReadAll(Text(path));
        const auto length = static_cast<uint64_t>(tracks[i].end - tracks[i].start);
        // A 44-byte header and four bytes per frame, two channels of 16 bits. Six seconds are
        // 264600 frames, so the file has 1058444 bytes.
        ASSERT_EQ(b.size(), 44 + length * 4);
        // First, early, middle and last frame: a shifted start shows at once, and lost or repeated
        // frames show as a difference further in.
        for (const uint64_t k : {uint64_t{0}, uint64_t{1000}, length / 2, length - 1}) {
            const size_t at = 44 + k * 4;
            // The samples are little-endian; the casts to int16_t bring back the sign. For the
            // second track image frame 0 must decode to 529200 and the last one, 264599, to
            // 793799.
            const int64_t frame = PositionOf(static_cast<int16_t>(Le(b, at, 2)), static_cast<int16_t>(Le(b, at + 2, 2)));
            EXPECT_EQ(frame, static_cast<int64_t>(tracks[i].start) + static_cast<int64_t>(k)) << "image frame " << k;
        }
    }
    ASSERT_EQ(rig.device->FlushMastering(), S_OK);
}

// Checks the writer's translation tables without a drive or a device: event codes through a real
// notifier and sink, the phase estimates and the volume label through static functions.
TEST(DiscWriter, TablesOfTheWriter)
{
    // The component's (event, status) pairs as the device's records; exactly one code 19
    // once a non-CD write reached 100 percent.
    NotifySink sink;
    CMdNotifier notifier;
    ASSERT_TRUE(notifier.SetChannel(0, sink.Handle(), sink.Message()));
    // The manager callback is left empty, as nothing in this test opens the framework.
    CMdTwCsCdrWriter writer(notifier, {});
    struct Case {
        // Several statuses share a code: 55 and 66 both give 9, 56 and 67 give 10, and 57, 68 and
        // 0 give 11. Kind -1 marks a pair that must give no record: status 55 is known under event
        // 257 but not under 256, and event 258 is not known with status 5.
        int32_t event, status, kind, code;
    } cases[] = {
        {256, 5, 0, 18},  {256, 53, 0, 14}, {256, 54, 0, 15}, {256, 64, 0, 17}, {256, 65, 0, 16},
        {257, 55, 1, 9},  {257, 66, 1, 9},  {257, 56, 1, 10}, {257, 67, 1, 10}, {257, 57, 1, 11},
        {257, 68, 1, 11}, {257, 0, 1, 11},  {257, 64, 1, 12}, {257, 5, 1, 13},  {256, 55, -1, 0}, {258, 5, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.event) + "/" + std::to_string(c.status));
        sink.records.clear();
        writer.OnConvertEvent(c.event, c.status);
        // Works as an end marker, since an ignored pair would otherwise leave nothing to wait for.
        writer.OnConvertEvent(256, 53); // a known pair after it, so the wait ends
        sink.WaitFor({14});
        if (c.kind < 0) {
            // The one record is the marker's, so the pair under test added none.
            ASSERT_EQ(sink.records.size(), 1u);
        } else {
            // Holds for the row {256, 53} too, where the pair under test equals the marker: the
            // wait ends at the first 14 and the emptying of the queue brings in the second.
            ASSERT_EQ(sink.records.size(), 2u);
            EXPECT_EQ(sink.records[0].kind, c.kind);
            EXPECT_EQ(sink.records[0].code, c.code);
        }
    }

    // The first four fields go into EstimatePhases, the last two are expected back. The rows of
    // type 6 show the inputs at work: lead-in is 5 with `fastest` 2 and 10 with `fastest` 1, while
    // the closing time changes with the bytes and sectors given. The other types pass 0 sectors.
    struct Phase {
        int32_t type;
        double bytes;
        int64_t sectors;
        uint32_t fastest;
        int32_t leadIn, close;
    } phases[] = {
        {1, 7e8, 0, 48, 20, 3},         {2, 7e8, 0, 48, 35, 40},         {4, 1e9, 0, 4, 3, 230},
        {4, 2e9, 0, 1, 15, 210},        {5, 3e9, 0, 2, 61, 103},         {6, 1e9, 2000000, 2, 5, 260},
        {6, 2e9, 2000000, 1, 10, 240},  {6, 8e9, 4000000, 1, 10, 386},   {7, 1e9, 0, 8, 9, 1},
        {8, 1e9, 0, 2, 3, 5},           {13, 1e9, 0, 8, 35, 25},
    };
    for (const Phase& c : phases) {
        SCOPED_TRACE(c.type);
        const auto t = CMdTwCsCdrWriter::EstimatePhases(c.type, c.bytes, c.sectors, c.fastest);
        EXPECT_EQ(t.leadIn, c.leadIn);
        EXPECT_EQ(t.close, c.close);
    }

    // Plain letters are cut at 32.
    EXPECT_EQ(CMdTwCsCdrWriter::VolumeLabel(std::string(40, 'a')), std::string(32, 'a'));
    // Such a character counts as two towards the 32: from a title of twenty, sixteen remain,
    // although they take 48 bytes. The cut falls between characters, so none is split.
    const std::string wide = "\xE9\x9F\xB3"; // one three-byte character
    std::string title;
    for (int i = 0; i < 20; ++i)
        title += wide;
    std::string label;
    for (int i = 0; i < 16; ++i)
        label += wide;
    EXPECT_EQ(CMdTwCsCdrWriter::VolumeLabel(title), label);
    // One letter and one wide character stay below the limit and come back unchanged.
    EXPECT_EQ(CMdTwCsCdrWriter::VolumeLabel("A" + wide), "A" + wide);
}

// Feeds descriptors straight into the writer's device-change handler and collects what arrives on
// notifier channel 1; the event tables above use channel 0.
TEST(DiscWriter, DeviceChangesOfCdrDrivesOnly)
{
    const platform::MessageId id = platform::RegisterMessage("DevrixTestChange");
    std::vector<std::pair<uintptr_t, std::string>> seen;
    platform::MessageTarget target("DevrixTestChanges", [&](platform::Message& m) {
        // A message without the expected payload type is skipped, so `seen` holds device changes
        // and nothing else.
        if (auto* p = dynamic_cast<CMdDeviceChangePayload*>(m.payload.get()))
            seen.emplace_back(m.wParam, p->name);
        return platform::LResult{0};
    });
    CMdNotifier notifier;
    ASSERT_TRUE(notifier.SetChannel(1, target.Handle(), id));
    CMdTwCsCdrWriter writer(notifier, {});
    // Builds the descriptor a device event carries. Kind 11 is the one the fake CD-R class gives
    // its drives.
    const auto descriptor = [](int32_t kind, const char* name) {
        auto m = platform::MakeCom<CTwCsMedia>();
        (void)m->PutProperty(twCsProp_Category, int32_t{1});
        (void)m->PutProperty(twCsProp_ClassKind, kind);
        (void)m->PutProperty(twCsProp_DeviceId, BStr::FromUtf8(name));
        return m;
    };
    // Change 2 arrives as 1 and change 9 as 0, each with the drive's name. The descriptor of kind
    // 3 between them must leave no message.
    writer.OnDeviceChanged(descriptor(11, "/dev/sr0").Get(), 2);
    writer.OnDeviceChanged(descriptor(3, "hw:0").Get(), 1);
    writer.OnDeviceChanged(descriptor(11, "/dev/sr1").Get(), 9);
    platform::Message m;
    // The handler was called on this thread, so what it posted is already queued and one pass over
    // the queue is enough, with no waiting.
    while (platform::PeekMessage(m))
        (void)platform::DispatchMessage(m);
    EXPECT_EQ(seen, (std::vector<std::pair<uintptr_t, std::string>>{{1, "/dev/sr0"}, {0, "/dev/sr1"}}));
}

TEST(Connectors, RunningMarkerIsSharedAndLabelExportNeedsTheLibrary)
{
    TempDir dir;
    platform::testing::ScopedEnvironment environment;
    // Moves the lock's folder into the temporary one, so that a program running on the same
    // machine cannot hold the marker this test probes.
    environment.Set("XDG_RUNTIME_DIR", dir.File("run"));
    fs::create_directories(dir.File("run"));
    CMdRunningMarker first, second;
    EXPECT_EQ(first.Open(), S_OK);
    EXPECT_EQ(second.Open(), S_OK); // a second open device coexists
    // A separate handle on the marker's name that asks for the lock exclusively: it is refused
    // while the markers are open and granted once both are closed.
    std::unique_ptr<platform::NamedLock> probe;
    ASSERT_EQ(platform::NamedLock::Open(platform::LockScope::User, kMdRunningMarkerName, probe), S_OK);
    EXPECT_FALSE(probe->TryLock()); // held while a device is open
    first.Close();
    second.Close();
    EXPECT_TRUE(probe->TryLock());
    // Given back before the environment is restored, so the test ends with nothing held in its own
    // folder.
    probe->Unlock();
    environment.Restore();

    // Without the library in the folder nothing is available and nothing starts.
    CMdTagsmithExporter missing(dir.File("empty"));
    // Starts at 7 to show that the answer is set to 0 even though the call returns an error.
    int32_t available = 7;
    EXPECT_EQ(missing.IsAvailable(&available), kMdFileNotFound);
    EXPECT_EQ(available, 0);
    EXPECT_EQ(missing.Export(CMdTagsmithExporter::Label{"Album", "", "", {}}), kMdFileNotFound);
}

// The label library stays loaded from one export to the next: a second export on the same
// device hands the label program only its own album and tracks.
TEST(Connectors, ASecondLabelExportHoldsOnlyItsOwnTracks)
{
    // Stands in for an installed label program: a temporary registry, the real export library and
    // a shell script that saves the content file it is started with. Two exports through one
    // exporter then show whether anything from the first is left in the second.
    TempDir dir;
    for (const char* name : {"user", "machine", "data/Quenvar Corporation/Marovane Loomdeck", "program", "lib"})
        fs::create_directories(dir.File(name));
    platform::testing::ScopedEnvironment environment;
    // Registry and data folders are redirected before the exporter is made, so the test neither
    // reads nor changes the settings of the machine.
    environment.Set("QVLD_REGISTRY_USER_DIR", dir.File("user"));
    environment.Set("QVLD_REGISTRY_MACHINE_DIR", dir.File("machine"));
    environment.Set("XDG_DATA_HOME", dir.File("data"));
    fs::copy_file(fs::path(QVLD_MODULE_FOLDER) / kMdTagsmithModule, dir.File(std::string("lib/") + kMdTagsmithModule));
    // The label program keeps a copy of the content file it is given ("/content" file).
    const std::string record = dir.File("record");
    const std::string program = dir.File("program/Labelvane.exe");
    // The script copies its second argument under a temporary name and then renames it, so the
    // polling below cannot see a half-written file. The stream is a temporary and closes at the
    // end of the statement, which matters because a file still open for writing may not be
    // executable on Linux.
    std::ofstream(program) << "#!/bin/sh\ncp \"$2\" '" << record << ".part'\nmv '" << record << ".part' '" << record
                           << "'\n";
    // Adds the execute permission, which a newly written file lacks.
    fs::permissions(program, fs::perms::owner_all);
    // The assertions return from this lambda alone; a failed entry is reported, and the test goes
    // on.
    const auto set = [](const char* key, const char* name, uint32_t type, const void* data, uint32_t size) {
        platform::RegistryKey handle;
        ASSERT_EQ(platform::RegistryKey::Create(platform::RegistryHive::LocalMachine, key, handle), S_OK);
        ASSERT_EQ(handle.SetValue(name, type, data, size), S_OK);
    };
    // The size stored for the text below counts its terminating zero, hence the + 1.
    const std::string root = dir.File("program");
    set("Software\\Quenvar Corporation\\Printvane\\Labelvane", "RootPath", platform::REG_SZ, root.c_str(),
        static_cast<uint32_t>(root.size() + 1));
    const uint32_t version = 0;
    set("Software\\Quenvar Corporation\\Printvane\\Labelvane\\ValidTemplate", "ValidVersion1", platform::REG_DWORD,
        &version, sizeof version);
    // The label program runs as a separate process, so its file is polled for: 3000 tries of 10 ms
    // make the 30 seconds named in the message.
    const auto exported = [&record] {
        for (int i = 0; i < 3000 && !fs::exists(record); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // ADD_FAILURE and not an assertion macro, because the lambda returns a string and a fatal
        // assertion needs a void function. The text is then empty.
        if (!fs::exists(record))
            ADD_FAILURE() << "the label program was not given a content file within 30 s";
        std::ifstream in(record);
        std::ostringstream text;
        text << in.rdbuf();
        // Without this the next call would find the old file and return the first export again.
        fs::remove(record);
        return text.str();
    };

    // Used for both exports, since the test is about what the loaded library keeps between them.
    CMdTagsmithExporter exporter(dir.File("lib"));
    int32_t available = 0;
    ASSERT_EQ(exporter.IsAvailable(&available), S_OK);
    ASSERT_EQ(available, 1);
    ASSERT_EQ(exporter.Export({"Morning Album", "Ann", "Jazz", {{"First Take", "Ann", "", 60}, {"Second Take", "Ann", "", 90}}}),
              S_OK);
    const std::string first = exported();
    // Proves that the first export did contain both tracks, without which their absence later on
    // would mean nothing.
    EXPECT_NE(first.find("First Take"), std::string::npos) << first;
    EXPECT_NE(first.find("Second Take"), std::string::npos) << first;
    ASSERT_EQ(exporter.Export({"Evening Album", "Bea", "Folk", {{"Third Take", "Bea", "", 120}}}), S_OK);
    const std::string second = exported();
    // The new track must be there before the three checks for old content count: an empty file
    // would pass those as well.
    EXPECT_NE(second.find("Third Take"), std::string::npos) << second;
    EXPECT_EQ(second.find("First Take"), std::string::npos) << second;
    EXPECT_EQ(second.find("Second Take"), std::string::npos) << second;
    EXPECT_EQ(second.find("Morning Album"), std::string::npos) << second;
}

// The output worker asks the drive while the window selects the drive again (a refresh of the
// drive list or a medium arriving): every answer on the worker is a drive's answer, from the
// old object or the new one, never "no drive".
TEST(DiscWriter, DriveQueriesDuringAReselectSeeADrive)
{
    // Here the new thread plays the window and reselects the drive, while the test's own thread
    // plays the worker and queries without a pause.
    WriterRig rig;
    // At 200 microseconds an opening, 200 selections take at least 40 ms, which gives the queries
    // time to fall into the middle of a change.
    rig.script.openTime = std::chrono::microseconds(200);
    ASSERT_EQ(rig.device->SelectDevice("Drive B"), S_OK);
    constexpr int kSelects = 200;
    std::atomic<bool> selecting{true};
    std::atomic<int> selectFailures{0};
    std::thread window([&] {
        // Limits the thread to about ten seconds on a slow machine. Stopping early is not a pass,
        // as the count of opened drives at the end would then be too small.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (int i = 0; i < kSelects && std::chrono::steady_clock::now() < until; ++i)
            if (rig.device->SelectDevice("Drive B") != S_OK)
                ++selectFailures;
        // Set after the loop however it ended, so the querying thread is sure to stop.
        selecting = false;
    });
    // Plain integers are enough, as this thread alone touches them; selectFailures is shared and
    // therefore atomic.
    int queries = 0, failures = 0, wrongAnswers = 0;
    while (selecting.load()) {
        // -1 is no valid answer here, so a call that succeeds without writing its result counts as
        // a wrong answer.
        int32_t inserted = -1, writable = -1, need = -1, rewritable = -1, blank = -1;
        // Any failing call counts once per round. The values checked next are those of the
        // unchanged script, media 4 with disc 1: writable, blank, not rewritable and in no need of
        // a format.
        if (rig.device->IsMediaInserted(&inserted) != S_OK || rig.device->IsWritableMedia(&writable) != S_OK ||
            rig.device->IsNeedMediaFormat(&need, &rewritable, &blank) != S_OK)
            ++failures;
        else if (inserted != 1 || writable != 1 || need != 0 || rewritable != 0 || blank != 1)
            ++wrongAnswers;
        ++queries;
    }
    // Must come before the checks, since `opened` is written by that thread without a lock.
    window.join();
    EXPECT_EQ(selectFailures.load(), 0);
    // With no query at all, the zero counts below would prove nothing.
    EXPECT_GT(queries, 0);
    EXPECT_EQ(failures, 0) << "of " << queries << " queries";
    EXPECT_EQ(wrongAnswers, 0);
    // One opening for the selection before the thread and one for each of its 200, so 201: a
    // repeated selection opens the drive anew.
    EXPECT_EQ(rig.cdrClass->opened.size(), size_t{kSelects + 1});
    std::string selected;
    EXPECT_EQ(rig.device->GetSelectedDevice(&selected), S_OK);
    EXPECT_EQ(selected, "Drive B");
}

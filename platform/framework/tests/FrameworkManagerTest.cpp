/*
 * Drives the manager in two setups. ProgramFolder loads the core module from a temporary folder,
 * as a client does, and checks calls before Open and the routing of requests to plug-ins found by
 * file name. The other tests build CTwCsManager in the process on a folder that does not exist, so
 * the classes they register are the ones at work, and follow callbacks and drive notices into
 * ScriptedClass. Manager calls that are meant to succeed come after Open, and Close ends the work.
 */
#include "platform/com/ModuleLoader.h"
#include "platform/framework/TwCsCore.h"
#include "platform/framework/testing/ScriptedClass.h"
#include "platform/devicewatch/DriveLetters.h"
#include "platform/devicewatch/tests/ScriptedDeviceSource.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

using namespace platform;
using namespace platform::twcs;
using fakes::ClassScript;
using fakes::NameOf;
using fakes::ScriptedClass;

namespace {

namespace fs = std::filesystem;

// A program folder with the core module and plug-ins copied under the names the
// manager looks for, and two modules it must pass over.
class ProgramFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* root = std::getenv("QVLD_TEST_TMP");
        const fs::path base = root && *root ? root : "/tmp";
        fs::create_directories(base);
        std::string pattern = (base / "twcs-XXXXXX").string();
        // mkdtemp writes the unique name over the six X in place, so pattern holds the folder's
        // real path afterwards and has to be a writable string.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_folder = pattern;
        const std::pair<const char*, const char*> copies[] = {
            {QVLD_TWCS_CORE, "libTwCs.so"},
            {QVLD_TWCS_PLUGIN_B, "libTwCsFileB.so"},
            {QVLD_TWCS_PLUGIN_A, "libTwCsFileA.so"}, // asked first: names are taken in order
            {QVLD_TWCS_PLUGIN_DEVICE, "libTwCsAudio.so"},
            {QVLD_TWCS_PLUGIN_A, "libOtherFile.so"},   // not a framework module name
            {QVLD_MODULE_FIXTURE, "libTwCsBroken.so"}, // no class information
        };
        for (const auto& [from, to] : copies)
            fs::copy_file(from, m_folder / to);
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(m_folder, ec);
    }

    // A manager of the core module in the folder, made as a client makes it.
    ComPtr<ITwCsManager> CoreManager()
    {
        ComPtr<ITwCsManager> manager;
        // EXPECT, as ASSERT needs a function that returns void. After a failure the pointer can be
        // empty, which is why the tests check it before use.
        EXPECT_EQ(CreateInstanceFromDll(m_folder / "libTwCs.so", CLSID_TwCsManager, nullptr, 1, ITwCsManager::kIid,
                                         manager.PutVoid()),
                  S_OK);
        return manager;
    }

    // Leaves out the kind for 0 and the path for null, so a test can hand over a source that lacks
    // them. The manager must be open, because CreateMedia refuses before that.
    static ComPtr<ITwCsMedia> Descriptor(ITwCsManager* manager, int32_t kind, const char* path = nullptr)
    {
        ComPtr<ITwCsMedia> media;
        EXPECT_EQ(manager->CreateMedia(twCsMedia_Single, ITwCsMedia::kIid, media.PutVoid()), S_OK);
        if (media && kind) {
            EXPECT_EQ(media->PutProperty(twCsProp_ClassKind, Variant(kind)), S_OK);
        }
        if (media && path) {
            EXPECT_EQ(media->PutProperty(twCsProp_FilePath, Variant(BStr::FromUtf8(path))), S_OK);
        }
        return media;
    }

    fs::path m_folder;
};

// Records what a device class reports. A name is added just for a descriptor that has one, a code
// and a value for each call, so names can be shorter than the other two. There is no lock: the
// calls have to come on the test's own thread, as those of FireDeviceChanged do.
class DeviceEvents final : public ComObject<ITwCsDeviceCallback> {
public:
    HRESULT OnDeviceChanged(const IID& riid, IUnknown* media, int32_t eventCode, const Variant& value) noexcept override
    {
        ComPtr<ITwCsMedia> descriptor;
        Variant name;
        if (riid == ITwCsMedia::kIid && media &&
            SUCCEEDED(media->QueryInterface(ITwCsMedia::kIid, descriptor.PutVoid())) &&
            SUCCEEDED(descriptor->GetProperty(twCsProp_DisplayName, &name)) && name.Get<BStr>())
            names.push_back(name.Get<BStr>()->Utf8());
        codes.push_back(eventCode);
        values.push_back(value);
        return S_OK;
    }
    std::vector<std::string> names;
    std::vector<int32_t> codes;
    std::vector<Variant> values;
};

} // namespace

TEST_F(ProgramFolder, NothingWorksBeforeOpen)
{
    const ComPtr<ITwCsManager> manager = CoreManager();
    ASSERT_TRUE(manager);
    ComPtr<ITwCsMedia> media;
    ASSERT_EQ(MakeCom<CTwCsMedia>()->QueryInterface(ITwCsMedia::kIid, media.PutVoid()), S_OK);
    ComPtr<IUnknown> out;
    ComPtr<ScriptedClass> cls = MakeCom<ScriptedClass>(ClassScript{});
    // Braced entries are evaluated from first to last and each result is kept, so a failure names
    // its call by index: 5 is RegisterClass.
    const HRESULT before[] = {
        manager->CreateMedia(twCsMedia_Single, ITwCsMedia::kIid, out.PutVoid()),
        manager->GetObject(ITwCsMedia::kIid, media.Get(), ITwCsObject::kIid, out.PutVoid()),
        manager->GetConverter(ITwCsMedia::kIid, media.Get(), ITwCsMedia::kIid, media.Get(), ITwCsConverter::kIid,
                              out.PutVoid()),
        manager->FindItems(ITwCsMedia::kIid, media.Get(), ITwCsMediaList::kIid, out.PutVoid()),
        manager->SetDeviceCallback(ITwCsDeviceCallback::kIid, nullptr),
        manager->RegisterClass(GUID_NULL, twCsKind_DsfFile, cls.Get()),
        manager->CloseClass(GUID_NULL),
    };
    for (size_t i = 0; i < std::size(before); ++i)
        EXPECT_EQ(before[i], E_UNEXPECTED) << "call " << i;
    EXPECT_FALSE(cls->IsOpen());
    EXPECT_EQ(out, nullptr);

    ASSERT_EQ(manager->Open(0, 4, 0, 0), S_OK);
    EXPECT_EQ(manager->CreateMedia(twCsMedia_Single, ITwCsMedia::kIid, out.PutVoid()), S_OK);
    EXPECT_EQ(manager->CreateMedia(twCsMedia_List, ITwCsMediaList::kIid, out.PutVoid()), S_OK);
    EXPECT_EQ(manager->CreateMedia(3, ITwCsMedia::kIid, out.PutVoid()), E_INVALIDARG);
    EXPECT_EQ(manager->Close(), S_OK);
    EXPECT_EQ(manager->CreateMedia(twCsMedia_Single, ITwCsMedia::kIid, out.PutVoid()), E_UNEXPECTED);
}

TEST_F(ProgramFolder, RoutesObjectsConvertersAndDeviceListsToThePlugIns)
{
    const ComPtr<ITwCsManager> manager = CoreManager();
    ASSERT_TRUE(manager);
    ASSERT_EQ(manager->Open(0, 3, 0, 0), S_OK);

    struct Case {
        int32_t kind;
        const char* path;
        HRESULT result;
        const char* object;
    };
    // For take.b the class of libTwCsFileA.so is asked first and refuses, then that of
    // libTwCsFileB.so answers; for take.c both refuse, which gives E_FAIL. A kind that no plug-in
    // serves gives E_FAIL too, while a source without a kind gives E_INVALIDARG. The empty names
    // go with the failures, since NameOf answers an empty text for a null pointer.
    const Case cases[] = {
        {twCsKind_DsfFile, "/music/take.a", S_OK, "A"},
        {twCsKind_DsfFile, "/music/take.b", S_OK, "B"}, // the first file class refuses it
        {twCsKind_DsfFile, "/music/take.c", E_FAIL, ""},
        {twCsKind_AudioDevice, nullptr, S_OK, "Device"},
        {twCsKind_CdrWriter, nullptr, E_FAIL, ""}, // no class of the kind
        {0, "/music/take.a", E_INVALIDARG, ""},    // no kind at all
    };
    for (const auto& c : cases) {
        const ComPtr<ITwCsMedia> source = Descriptor(manager.Get(), c.kind, c.path);
        ComPtr<IUnknown> object;
        EXPECT_EQ(manager->GetObject(ITwCsMedia::kIid, source.Get(), ITwCsObject::kIid, object.PutVoid()), c.result)
            << c.kind << " " << (c.path ? c.path : "");
        EXPECT_EQ(NameOf(object.Get()), c.object);
    }

    // A converter comes from the class of the destination.
    const ComPtr<ITwCsMedia> file = Descriptor(manager.Get(), twCsKind_DsfFile, "/music/take.a");
    const ComPtr<ITwCsMedia> device = Descriptor(manager.Get(), twCsKind_AudioDevice);
    ComPtr<ITwCsConverter> converter;
    ASSERT_EQ(manager->GetConverter(ITwCsMedia::kIid, file.Get(), ITwCsMedia::kIid, device.Get(),
                                    ITwCsConverter::kIid, converter.PutVoid()),
              S_OK);
    // The name that the audio device class gave its object above, so the destination's class was
    // asked; the file's class would have answered "A".
    EXPECT_EQ(NameOf(converter.Get()), "Device");

    ComPtr<ITwCsMediaList> list;
    ASSERT_EQ(manager->FindItems(ITwCsMedia::kIid, device.Get(), ITwCsMediaList::kIid, list.PutVoid()), S_OK);
    int32_t count = 0;
    ASSERT_EQ(list->GetCount(&count), S_OK);
    ASSERT_EQ(count, 2);
    Variant name;
    ASSERT_EQ(list->GetItemProperty(1, twCsProp_DisplayName, &name), S_OK);
    EXPECT_EQ(name.Get<BStr>()->Utf8(), "Headphones");
    // A file class lists no devices.
    EXPECT_TRUE(FAILED(manager->FindItems(ITwCsMedia::kIid, file.Get(), ITwCsMediaList::kIid, list.PutVoid())));
    // The list from the earlier success must be gone, or a caller that overlooks the failure would
    // read stale devices.
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(manager->Close(), S_OK);
}

TEST(TwCsManager, HandsTheDeviceCallbackToEveryDeviceClassAndClosesClasses)
{
    ComPtr<CTwCsManager> manager = MakeCom<CTwCsManager>(std::filesystem::path("/nonexistent-twcs-folder"));
    ASSERT_EQ(manager->Open(0, 4, 0, 0), S_OK);
    EXPECT_TRUE(manager->OpenClasses().empty());

    ClassScript drives{twCsKind_CdrWriter, "Cdr", "", {}};
    drives.devices.push_back({{twCsProp_DisplayName, Variant(BStr::FromUtf8("D:"))}});
    const CLSID cdrId{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    const CLSID audioId{2, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    ComPtr<ScriptedClass> cdr = MakeCom<ScriptedClass>(drives);
    ComPtr<ScriptedClass> audio = MakeCom<ScriptedClass>(ClassScript{twCsKind_AudioDevice, "Audio", "", {}});

    ASSERT_EQ(manager->RegisterClass(cdrId, twCsKind_CdrWriter, cdr.Get()), S_OK);
    EXPECT_TRUE(cdr->IsOpen());
    EXPECT_EQ(manager->RegisterClass(cdrId, twCsKind_CdrWriter, audio.Get()), E_INVALIDARG);
    EXPECT_EQ(manager->RegisterClass(audioId, twCsKind_AudioDevice, nullptr), E_POINTER);

    ComPtr<DeviceEvents> events = MakeCom<DeviceEvents>();
    ASSERT_EQ(manager->SetDeviceCallback(ITwCsDeviceCallback::kIid, static_cast<ITwCsDeviceCallback*>(events.Get())),
              S_OK);
    EXPECT_TRUE(cdr->HasCallback());
    // A class added later gets the callback too.
    ASSERT_EQ(manager->RegisterClass(audioId, twCsKind_AudioDevice, audio.Get()), S_OK);
    EXPECT_TRUE(audio->HasCallback());

    // Runs the callback on this thread before it returns, so events can be read at once. Device 0
    // is the scripted "D:", the 2 comes through as the event code and the value is the fixed 0.
    ASSERT_EQ(cdr->FireDeviceChanged(0, 2), S_OK);
    ASSERT_EQ(events->codes.size(), 1u);
    EXPECT_EQ(events->codes[0], 2);
    EXPECT_EQ(events->names, std::vector<std::string>{"D:"});
    EXPECT_EQ(events->values[0], Variant(int32_t{0}));

    EXPECT_EQ(manager->CloseClass(cdrId), S_OK);
    EXPECT_FALSE(cdr->IsOpen());
    // ScriptedClass does not drop its callback in CloseClass, so this holds because the manager
    // takes the callback back with a null SetDeviceCallback when it closes a class.
    EXPECT_FALSE(cdr->HasCallback()) << "a closed class keeps no client alive";
    EXPECT_EQ(manager->CloseClass(cdrId), S_FALSE);
    EXPECT_EQ(manager->OpenClasses(), std::vector<CLSID>{audioId});

    EXPECT_EQ(manager->Close(), S_OK);
    EXPECT_EQ(audio->Closes(), 1);
    EXPECT_FALSE(audio->HasCallback());
    EXPECT_TRUE(manager->OpenClasses().empty());
}

// Settings hives in a temporary folder for the test's life.
class TempSettings {
public:
    // Points both settings folders into a fresh directory through the environment, so it has to
    // exist before the code under test looks up a setting. EXPECT is used because ASSERT cannot
    // return from a constructor.
    TempSettings()
    {
        const char* root = std::getenv("QVLD_TEST_TMP");
        const fs::path base = root && *root ? root : "/tmp";
        fs::create_directories(base);
        std::string pattern = (base / "twcs-settings-XXXXXX").string();
        EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
        m_folder = pattern;
        setenv("QVLD_REGISTRY_USER_DIR", (m_folder / "user").c_str(), 1);
        setenv("QVLD_REGISTRY_MACHINE_DIR", (m_folder / "machine").c_str(), 1);
    }
    ~TempSettings()
    {
        unsetenv("QVLD_REGISTRY_USER_DIR");
        unsetenv("QVLD_REGISTRY_MACHINE_DIR");
        std::error_code ec;
        fs::remove_all(m_folder, ec);
    }
    TempSettings(const TempSettings&) = delete;
    TempSettings& operator=(const TempSettings&) = delete;

private:
    fs::path m_folder;
};

// The optical drives' kernel events reach every device class as volume notices, the
// drive named by the letter the disc writer keeps for its node.
TEST(TwCsManager, DriveEventsReachDeviceClassesAsVolumeNotices)
{
    // Declared first and so destroyed last: the settings outlive the manager, whose new drive
    // letter is stored in them.
    TempSettings settings;
    ASSERT_TRUE(platform::StoreDriveLetter("/dev/sr1", 'F'));
    auto source = std::make_unique<platform::ScriptedSource>();
    // Moving the unique_ptr changes the owner, not the object's address, so this reference still
    // feeds events once the manager has the source.
    platform::ScriptedSource& script = *source;
    const auto drive = [](const char* node, std::map<std::string, std::string> props) {
        platform::DeviceInfo d;
        // Skips the five characters of "/dev/": "/dev/sr1" gives "/sys/block/sr1". A node without
        // that prefix does not fit here.
        d.sysPath = std::string("/sys/block/") + (node + 5);
        d.subsystem = "block";
        d.devNode = node;
        props["ID_CDROM"] = "1";
        d.properties = std::move(props);
        return d;
    };
    // The state before any event: sr1 with a medium in it. The first pushed change is measured
    // against it and gives no notice.
    script.AddListing({drive("/dev/sr1", {{"ID_CDROM_MEDIA", "1"}})});
    std::unique_ptr<platform::IDeviceEventSource> owned = std::move(source);
    // Can hand out the source once; a second call would return null. It refers to owned, which
    // therefore has to live as long as the manager may call it.
    auto maker = [&owned]() { return std::move(owned); };
    ComPtr<CTwCsManager> manager = MakeCom<CTwCsManager>(std::filesystem::path("/nonexistent-twcs-folder"), maker);
    ASSERT_EQ(manager->Open(0, 4, 0, 0), S_OK);
    ComPtr<ScriptedClass> cdr = MakeCom<ScriptedClass>(ClassScript{twCsKind_CdrWriter, "Cdr", "", {}});
    ASSERT_EQ(manager->RegisterClass(CLSID{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}}, twCsKind_CdrWriter, cdr.Get()), S_OK);

    using platform::DeviceAction;
    script.Push({DeviceAction::Change, drive("/dev/sr1", {{"ID_CDROM_MEDIA", "1"}})}); // nothing changed
    script.Push({DeviceAction::Change, drive("/dev/sr1", {})});                         // the medium left
    script.Push({DeviceAction::Change, drive("/dev/sr1", {{"DISK_MEDIA_CHANGE", "1"}, {"ID_CDROM_MEDIA", "1"}})});
    script.Push({DeviceAction::Add, drive("/dev/sr0", {})}); // a new drive takes the first free letter
    script.Push({DeviceAction::Remove, drive("/dev/sr1", {})});
    platform::DeviceInfo nameless; // no node: no drive the notices can name
    nameless.subsystem = "block";
    nameless.properties["ID_CDROM"] = "1";
    script.Push({DeviceAction::Add, nameless});
    const std::vector<std::string> notices = cdr->WaitForNotices(4);
    // The mask has one bit per letter from A: F is the sixth, 1 << 5 = 0x20, and D the fourth, 1
    // << 3 = 8. The notices in turn: the medium left sr1 (8004, flags 1), one came back (8000,
    // flags 1), sr0 appeared as D (8000, flags 0), sr1 went (8004, flags 0). The unchanged event
    // and the drive without a node have no entry here.
    EXPECT_EQ(notices, (std::vector<std::string>{"8004 20 1", "8000 20 1", "8000 8 0", "8004 20 0"}));
    EXPECT_EQ(platform::StoredDriveLetter("/dev/sr0"), 'D');
    EXPECT_EQ(manager->Close(), S_OK);
}

// The CD-R class, its objects and converters over Burnwick on its scripted engine
// (drive D), with the framework core's descriptors and a client that records what
// reaches it.

#include "cdr-writer/CTwCsCdrClass.h"
#include "cdr-writer/CTwCsCdrConverter.h"
#include "cdr-writer/CTwCsCdrObject.h"
#include "cdr-writer/TwCsCdr.h"
#include "cdr-writer/TwCsCdrBurning.h"
#include "cdr-writer/TwCsCdrConverter.h"
#include "cdr-writer/tests/CdrTestSupport.h"
#include "disc-writer/CBurnEngine.h"
#include "platform/com/TaskMemory.h"
#include "platform/framework/TwCsCore.h"
#include "platform/spawn/Spawn.h"
#include "platform/tests/ChildWaits.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <thread>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using platform::BStr;
using platform::ComPtr;
using platform::Variant;
using platform::twcs::ITwCsConverter;
using platform::twcs::ITwCsMedia;
using platform::twcs::ITwCsMediaList;
using platform::twcs::ITwCsPlayControl;
namespace tw = platform::twcs;

// A client: the device callback and the converter callback on one object.
class CClient final : public platform::ComObject<tw::ITwCsDeviceCallback, tw::ITwCsConverterCallback> {
public:
    // Runs on the caller's thread, which need not be the test's; the line is therefore stored
    // through Add under the lock. A null medium or one without the interface leaves the id empty.
    HRESULT OnDeviceChanged(const platform::IID&, platform::IUnknown* media, int32_t event,
                            const Variant&) noexcept override
    {
        std::string id;
        ComPtr<ITwCsMedia> m;
        if (media && SUCCEEDED(media->QueryInterface(ITwCsMedia::kIid, m.PutVoid()))) {
            Variant v;
            if (SUCCEEDED(m->GetProperty(tw::twCsProp_DeviceId, &v)) && v.Get<BStr>())
                id = v.Get<BStr>()->Utf8();
        }
        // Device ids end in the drive letter, so the last character is enough: event 3 for an id
        // ending in " D" is recorded as "device 3 D".
        Add("device " + std::to_string(event) + " " + id.substr(id.size() - 1));
        return S_OK;
    }
    // Records tag(event,state,value), for example "job(9,2,0)". A value that is not an int32_t is
    // shown as -1, so a missing value cannot be taken for 0.
    HRESULT OnConvertEvent(const BStr& tag, int32_t event, int32_t state, const Variant& value) noexcept override
    {
        const auto* v = value.Get<int32_t>();
        Add(tag.Utf8() + "(" + std::to_string(event) + "," + std::to_string(state) + "," +
            std::to_string(v ? *v : -1) + ")");
        return S_OK;
    }
    // Waits until a line equal to last arrived; answers every line so far.
    std::vector<std::string> WaitFor(const std::string& last)
    {
        std::unique_lock lock(m_lock);
        // The condition looks through all stored lines, so a line that came before the call counts
        // too and no notification is missed. After 20 seconds the wait gives up and the lines so
        // far are returned, which is why callers must still check that the line is there.
        m_changed.wait_for(lock, std::chrono::seconds(20), [&] {
            for (const auto& l : m_lines)
                if (l == last)
                    return true;
            return false;
        });
        return m_lines;
    }
    // Needed between two jobs: WaitFor would otherwise be satisfied at once by the same line from
    // the job before.
    void Clear()
    {
        std::lock_guard lock(m_lock);
        m_lines.clear();
    }

private:
    void Add(std::string line)
    {
        std::lock_guard lock(m_lock);
        m_lines.push_back(std::move(line));
        m_changed.notify_all();
    }
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::string> m_lines;
};

ComPtr<ITwCsMedia> Media(std::initializer_list<std::pair<int32_t, Variant>> properties)
{
    ComPtr<ITwCsMedia> m;
    m.Attach(new tw::CTwCsMedia());
    for (const auto& [id, v] : properties)
        EXPECT_EQ(m->PutProperty(id, v), S_OK);
    return m;
}

// A list descriptor: the properties, then one item per entry of items.
ComPtr<ITwCsMedia> List(std::initializer_list<std::pair<int32_t, Variant>> properties,
                        const std::vector<std::vector<std::pair<int32_t, Variant>>>& items)
{
    ComPtr<tw::CTwCsMediaList> list = platform::MakeCom<tw::CTwCsMediaList>();
    for (const auto& [id, v] : properties)
        EXPECT_EQ(list->PutProperty(id, v), S_OK);
    // No separate call adds items; they are made by writing their properties at rising indexes,
    // starting from 0.
    for (size_t i = 0; i < items.size(); ++i)
        for (const auto& [id, v] : items[i])
            EXPECT_EQ(list->PutItemProperty(static_cast<int32_t>(i), id, v), S_OK);
    ComPtr<ITwCsMedia> media;
    EXPECT_EQ(static_cast<ITwCsMediaList*>(list.Get())->QueryInterface(ITwCsMedia::kIid, media.PutVoid()), S_OK);
    return media;
}

Variant Text(const std::string& s)
{
    return Variant(BStr::FromUtf8(s));
}

class CdrClassTest : public testing::Test {
protected:
    // withDrive: the scripted drive D, else none; pseudoDrive: a file-backed drive of
    // the real engine instead, run on the system clock.
    void Open(bool withDrive = true, const std::string& pseudoDrive = {})
    {
        if (!withDrive)
            burnwick.engine->drives.clear();
        // A plain path becomes a file-backed drive, so /tmp/disc.iso turns into
        // stdio:/tmp/disc.iso. A name that already has a colon, such as cd:/tmp/disc, is passed on
        // unchanged. The engine has to be replaced before Start, which picks the one to run on.
        if (!pseudoDrive.empty())
            burnwick.UseEngine(std::make_unique<CBurnEngine>(CBurnEngine::Options{
                {pseudoDrive.find(':') == std::string::npos ? "stdio:" + pseudoDrive : pseudoDrive}}));
        burnwick.Start(folder.Path());
        cls = platform::MakeCom<CTwCsCdrClass>(burnwick.Partners(pseudoDrive.empty()));
        // Registered before the class is opened, so that the first device notifications reach the
        // client.
        ASSERT_EQ(cls->SetDeviceCallback(tw::ITwCsDeviceCallback::kIid, static_cast<tw::ITwCsDeviceCallback*>(client.Get())),
                  S_OK);
        ASSERT_EQ(cls->OpenClass(0), S_OK);
        if (withDrive) {
            // The drive is looked up after its notification arrived, so the list is known to hold
            // it. Index 3 is D, counted from A as 0.
            client->WaitFor("device 3 D");
            drive = cls->Drives()->FindByDriveIndex(3);
            ASSERT_TRUE(drive);
        }
    }
    // Runs after a failed assertion as well, so the class is closed while the writer and the
    // folder still exist. The result is ignored because a test may have closed the class itself.
    void TearDown() override
    {
        if (cls)
            (void)cls->CloseClass();
    }

    // The id is the class id as text, one space and the drive letter. ParseDeviceId is tested
    // below against this form.
    std::string DeviceId(char letter = 'D') const { return CTwCsCdrClass::ClassIdText() + " " + letter; }
    // Carries no drive index on purpose; one test checks that GetObject writes it into the
    // descriptor.
    ComPtr<ITwCsMedia> Drive(char letter = 'D')
    {
        return Media({{tw::twCsProp_Category, Variant(int32_t{1})},
                      {tw::twCsProp_ClassKind, Variant(int32_t{11})},
                      {tw::twCsProp_DeviceId, Text(DeviceId(letter))}});
    }
    // Each call gives a new object, which the marker test relies on when it opens two of them on
    // one drive. The cast gives the tests the concrete class.
    ComPtr<CTwCsCdrObject> Object()
    {
        ComPtr<ITwCsCdrObject> object;
        EXPECT_EQ(cls->GetObject(ITwCsMedia::kIid, Drive().Get(), ITwCsCdrObject::kIid, object.PutVoid()), S_OK);
        return ComPtr<CTwCsCdrObject>(static_cast<CTwCsCdrObject*>(object.Get()));
    }
    // A blank CD-R of the given free sectors.
    void BlankDisc(uint32_t free = 359849)
    {
        // Changes the record the class keeps of the medium, not the scripted disc in the engine.
        // Reset comes first so that nothing from an earlier case, such as an erasable or audio
        // flag, is left over.
        CTwCsCdrMedia& m = drive->Media();
        m.Reset();
        m.SetInserted(true);
        m.SetBlank(true);
        m.SetDiscKind(CTwCsCdrMedia::kBlank);
        m.SetMediaType(2);
        m.SetSectors(0, free);
    }
    // An audio converter of one track of `sectors` CD sectors, or a data converter of one file.
    ComPtr<ITwCsConverter> Converter(bool audio, const std::string& title = "One", uint32_t sectors = 10,
                                     int32_t writeMode = 2)
    {
        // With the default of 10 sectors the file has 44 + 10 * 2352 = 23564 bytes. Both files are
        // written whichever kind is asked for, and the source list below names one of them.
        const std::string track = folder.MakeFile("t.pcm", std::string(44 + 2352 * sectors, '\0'));
        const std::string file = folder.MakeFile("a.txt", "hello");
        ComPtr<ITwCsMedia> source =
            List({{tw::twCsProp_ClassKind, Variant(int32_t{11})}, {twcscdr::twCsProp_ConverterTag, Text("job")}},
                 {{{tw::twCsProp_FilePath, Text(audio ? track : file)}}});
        // Source and destination items belong together by their index. Item 0 of the source is the
        // file on disk; item 0 here is the track's title for audio, or the file's path on the disc
        // for data.
        ComPtr<ITwCsMedia> destination = List(
            {{tw::twCsProp_ClassKind, Variant(int32_t{11})},
             {tw::twCsProp_DeviceId, Text(DeviceId())},
             {twcscdr::twCsProp_ContentType, Variant(int32_t{audio ? 264 : 263})},
             {twcscdr::twCsProp_ContentSubType, Variant(int32_t{audio ? 256 : 263})},
             {twcscdr::twCsProp_WriteSpeed, Variant(int32_t{4})},
             {twcscdr::twCsProp_WriteMode, Variant(writeMode)},
             {twcscdr::twCsProp_CloseDisc, Variant(int32_t{1})},
             {twcscdr::twCsProp_VolumeName, Text("LOOMDECK")},
             {tw::twCsProp_DisplayName, Text("Album")}},
            {audio ? std::vector<std::pair<int32_t, Variant>>{{tw::twCsProp_DisplayName, Text(title)}}
                   : std::vector<std::pair<int32_t, Variant>>{{tw::twCsProp_FilePath, Text("\\a.txt")}}});
        ComPtr<ITwCsConverter> converter;
        EXPECT_EQ(cls->GetConverter(ITwCsMedia::kIid, source.Get(), ITwCsMedia::kIid, destination.Get(),
                                    ITwCsConverter::kIid, converter.PutVoid()),
                  S_OK);
        // A failed request has been reported by the expectation above and leaves a null pointer,
        // so the callback is set only on a converter that exists. Callers get the null back.
        if (converter) {
            EXPECT_EQ(converter->SetConverterCallback(tw::ITwCsConverterCallback::kIid,
                                                      static_cast<tw::ITwCsConverterCallback*>(client.Get())),
                      S_OK);
        }
        return converter;
    }
    static ComPtr<ITwCsCdrConverter> Cdr(const ComPtr<ITwCsConverter>& c)
    {
        ComPtr<ITwCsCdrConverter> out;
        EXPECT_EQ(c.As(out), S_OK);
        return out;
    }
    static ComPtr<ITwCsPlayControl> Play(const ComPtr<ITwCsConverter>& c)
    {
        ComPtr<ITwCsPlayControl> out;
        EXPECT_EQ(c.As(out), S_OK);
        return out;
    }

    // Members are destroyed in reverse order: the drive, the class and the client go before the
    // writer they use, and the folder goes last.
    CdrTempFolder folder;
    BurnwickUnderTest burnwick;
    ComPtr<CClient> client = platform::MakeCom<CClient>();
    ComPtr<CTwCsCdrClass> cls;
    CTwCsCdrDrivePtr drive;
};

TEST_F(CdrClassTest, ClassPropertiesDeviceIdsAndTheListOfRecorders)
{
    Open();
    Variant v;
    ASSERT_EQ(cls->GetProperty(tw::twCsProp_ClassId, &v), S_OK);
    EXPECT_EQ(v.Get<BStr>()->Utf8(), "{54572CBA-5CB8-4773-A65C-6AD44FA8ADCA}");
    // An unknown property also clears the output, which still held the class id from the call
    // before.
    EXPECT_EQ(cls->GetProperty(11111, &v), E_FAIL);
    EXPECT_EQ(v.Type(), platform::VarType::Empty);
    void* none = nullptr;
    // Readers and writers are refused even for a drive that is in the list; work on a disc goes
    // through objects and converters.
    EXPECT_EQ(cls->GetReader(ITwCsMedia::kIid, Drive().Get(), ITwCsMedia::kIid, &none), E_FAIL);
    EXPECT_EQ(cls->GetWriter(ITwCsMedia::kIid, Drive().Get(), ITwCsMedia::kIid, &none), E_FAIL);

    ComPtr<ITwCsMediaList> list;
    ASSERT_EQ(cls->EnumObjects(ITwCsMedia::kIid, Drive().Get(), ITwCsMediaList::kIid, list.PutVoid()), S_OK);
    int32_t count = 0;
    ASSERT_EQ(list->GetCount(&count), S_OK);
    ASSERT_EQ(count, 1);
    const std::pair<int32_t, Variant> expected[] = {
        {tw::twCsProp_Category, Variant(int32_t{1})},       {tw::twCsProp_ClassKind, Variant(int32_t{11})},
        {tw::twCsProp_DeviceId, Text(DeviceId())},          {tw::twCsProp_DriveIndex, Variant(int32_t{3})},
        {tw::twCsProp_DisplayName, Text("VENDOR PRODUCT 1.00 (D:)")},
    };
    for (const auto& [id, value] : expected) {
        Variant got;
        ASSERT_EQ(list->GetItemProperty(0, id, &got), S_OK) << id;
        EXPECT_TRUE(got == value) << id;
    }

    struct Case {
        std::string id;
        int32_t index; // -1: refused
    };
    const std::string clsid = CTwCsCdrClass::ClassIdText();
    // A valid id needs this class's id, one space and a letter the parser takes. E gives 4,
    // counted from A as 0. Refused are the letter A, an id with no letter, one that ends at the
    // space, another class's id and a character between id and space.
    const Case cases[] = {{clsid + " E", 4}, {clsid + " A", -1}, {clsid, -1}, {clsid + " ", -1},
                          {"{60250375-85D9-44BC-9E30-90CF4915F923} E", -1}, {clsid + "x E", -1}};
    for (const Case& c : cases) {
        int32_t index = -1;
        EXPECT_EQ(CTwCsCdrClass::ParseDeviceId(c.id, index), c.index >= 0) << c.id;
        if (c.index >= 0) {
            EXPECT_EQ(index, c.index);
        }
    }
}

TEST_F(CdrClassTest, WithoutRecordersTheListIsEmpty)
{
    // No drive means no notification to wait for, so the fixture's drive pointer stays null here.
    // The descriptor naming D below is still a valid request, and the answer is an empty list
    // rather than an error.
    Open(false);
    ComPtr<ITwCsMediaList> list;
    ASSERT_EQ(cls->EnumObjects(ITwCsMedia::kIid, Drive().Get(), ITwCsMediaList::kIid, list.PutVoid()), S_OK);
    int32_t count = -1;
    ASSERT_EQ(list->GetCount(&count), S_OK);
    EXPECT_EQ(count, 0);
}

TEST_F(CdrClassTest, ObjectAndConverterRequestsAreCheckedAsATable)
{
    Open();
    struct Case {
        const char* name;
        ComPtr<ITwCsMedia> descriptor;
        HRESULT object, converter;
    };
    // The two requests part in one row: an object is given without a class kind, a converter is
    // not. A letter that cannot be used is an invalid argument, while a usable letter with no
    // drive behind it has its own code.
    const Case cases[] = {
        {"a drive of the list", Drive(), S_OK, S_OK},
        {"no class kind", Media({{tw::twCsProp_DeviceId, Text(DeviceId())}}), S_OK, E_FAIL},
        {"another class kind", Media({{tw::twCsProp_ClassKind, Variant(int32_t{2})}, {tw::twCsProp_DeviceId, Text(DeviceId())}}),
         E_FAIL, E_FAIL},
        {"no device id", Media({{tw::twCsProp_ClassKind, Variant(int32_t{11})}}), E_FAIL, E_FAIL},
        {"drive letter A", Drive('A'), E_INVALIDARG, E_INVALIDARG},
        {"a letter not in the list", Drive('F'), twcscdr::TW_E_CDR_DRIVE_NOT_FOUND, twcscdr::TW_E_CDR_DRIVE_NOT_FOUND},
    };
    for (const Case& c : cases) {
        ComPtr<platform::IUnknown> made;
        EXPECT_EQ(cls->GetObject(ITwCsMedia::kIid, c.descriptor.Get(), ITwCsCdrObject::kIid, made.PutVoid()), c.object)
            << c.name;
        EXPECT_EQ(cls->GetConverter(ITwCsMedia::kIid, c.descriptor.Get(), ITwCsMedia::kIid, c.descriptor.Get(),
                                    ITwCsConverter::kIid, made.PutVoid()),
                  c.converter == S_OK ? S_OK : c.converter)
            << c.name;
    }
    ComPtr<platform::IUnknown> made;
    // A missing descriptor is an argument error, unlike one that lacks properties, which fails
    // with E_FAIL in the table.
    EXPECT_EQ(cls->GetObject(ITwCsMedia::kIid, nullptr, ITwCsCdrObject::kIid, made.PutVoid()), E_INVALIDARG);
    // A source without a drive index gets it.
    const ComPtr<ITwCsMedia> source = Drive();
    ASSERT_EQ(cls->GetObject(ITwCsMedia::kIid, source.Get(), ITwCsCdrObject::kIid, made.PutVoid()), S_OK);
    Variant index;
    ASSERT_EQ(source->GetProperty(tw::twCsProp_DriveIndex, &index), S_OK);
    EXPECT_EQ(*index.Get<int32_t>(), 3);
}

TEST(CdrObjectMapping, DriveMediaAndStateCodesAsTables)
{
    struct Case {
        bool (*map)(int32_t, int32_t&) noexcept;
        int32_t from;
        int32_t to; // 0: no row
    };
    // The media bits cannot be had from the code by one shift: 3 gives 0x8, which is bit 3, but 7
    // gives 0x40, which is bit 6. Codes 5 and 11 share 0x1. This is why the mapping is checked row
    // by row.
    const Case cases[] = {
        {&CTwCsCdrObject::MapDriveType, 1, 2},    {&CTwCsCdrObject::MapDriveType, 3, 4},
        {&CTwCsCdrObject::MapDriveType, 5, 1},    {&CTwCsCdrObject::MapDriveType, 6, 0},
        {&CTwCsCdrObject::MapMediaType, 1, 0x2},  {&CTwCsCdrObject::MapMediaType, 2, 0x4},
        {&CTwCsCdrObject::MapMediaType, 3, 0x8},  {&CTwCsCdrObject::MapMediaType, 7, 0x40},
        {&CTwCsCdrObject::MapMediaType, 10, 0x200}, {&CTwCsCdrObject::MapMediaType, 11, 0x1}, // DVD-RAM
        {&CTwCsCdrObject::MapMediaType, 5, 0x1},  {&CTwCsCdrObject::MapMediaType, 4, 0},
        {&CTwCsCdrObject::MapMediaState, 3, 0x1}, {&CTwCsCdrObject::MapMediaState, 2, 0x2},
        {&CTwCsCdrObject::MapMediaState, 1, 0x4}, {&CTwCsCdrObject::MapMediaState, 0, 0},
    };
    for (const Case& c : cases) {
        // A code without a row must return false and leave the output alone, so the 0 set here is
        // still there afterwards.
        int32_t out = 0;
        EXPECT_EQ(c.map(c.from, out), c.to != 0) << c.from;
        EXPECT_EQ(out, c.to) << c.from;
    }
    // Quick-erase estimates by media type and the drive's top write speed.
    EXPECT_EQ(CTwCsCdrBurning::QuickEraseMs(8, {2, 4}), 30000);
    // The type matters as well as the speed: with the same speeds type 3 takes 44000 ms where type
    // 8 takes 30000. An empty speed list and a speed of 0 still give an estimate, and the
    // write-once type 2 gives 0.
    EXPECT_EQ(CTwCsCdrBurning::QuickEraseMs(3, {2, 4}), 44000);
    EXPECT_EQ(CTwCsCdrBurning::QuickEraseMs(10, {}), 16000);
    EXPECT_EQ(CTwCsCdrBurning::QuickEraseMs(11, {0}), 20000);
    EXPECT_EQ(CTwCsCdrBurning::QuickEraseMs(2, {4}), 0);
}

TEST_F(CdrClassTest, ObjectLocksEjectsAndAnswersWithoutAMedium)
{
    Open();
    ComPtr<CTwCsCdrObject> object = Object();
    ASSERT_TRUE(object);
    // Counts are compared with a starting value because opening the class may already have used
    // the writer.
    const size_t locks = burnwick.writer->CallCount("LockUnit");
    ASSERT_EQ(object->LockDrive(), S_OK);
    ASSERT_EQ(object->LockDrive(), S_OK);
    // Two locks on the object make one call to the writer; the second only raises the drive's
    // count.
    EXPECT_EQ(burnwick.writer->CallCount("LockUnit"), locks + 1);
    // With 1 the unlock sets the hold and keeps the count at 2. With 0 it lowers the count, and
    // the unlock is signaled when the count reaches 0, not at the first of the two calls.
    ASSERT_EQ(object->UnlockDrive(1), S_OK);
    EXPECT_EQ(drive->LockCount(), 2);
    EXPECT_TRUE(drive->Hold());
    ASSERT_EQ(object->UnlockDrive(0), S_OK);
    EXPECT_FALSE(drive->IsUnlockSignaled());
    ASSERT_EQ(object->UnlockDrive(0), S_OK);
    EXPECT_EQ(drive->LockCount(), 0);
    EXPECT_TRUE(drive->IsUnlockSignaled());

    // The scripted drive keeps its disc: ten rounds, then a failure, half unlocked.
    ASSERT_EQ(object->LockDrive(), S_OK);
    const size_t moves = burnwick.writer->CallCount("MoveMedium");
    EXPECT_EQ(object->EjectMedia(), E_FAIL);
    EXPECT_EQ(burnwick.writer->CallCount("MoveMedium"), moves + 10);
    EXPECT_TRUE(drive->Hold());
    EXPECT_EQ(drive->LockCount(), 1);
    // The failed eject did not give up the lock taken before it, so the count of 1 still has to be
    // undone here.
    ASSERT_EQ(object->UnlockDrive(0), S_OK);

    int32_t data = 0, audio = 0;
    // Either output may be null, and the other one is still filled.
    EXPECT_EQ(object->GetSectorPerBytes(nullptr, &audio), S_OK);
    EXPECT_EQ(audio, 2352);
    EXPECT_EQ(object->GetSectorPerBytes(&data, nullptr), S_OK);
    EXPECT_EQ(data, 2048);

    // Titles and performers are compared entry by entry, so arrays of 3 and 4 entries are refused.
    // Two arrays of 3 empty texts pass, and nothing exceeds the limit.
    const Variant three(platform::BStrArray(3)), four(platform::BStrArray(4));
    int32_t exceed = -1;
    EXPECT_EQ(object->IsExceedCDTextMaxLenght(three, four, &exceed), E_FAIL);
    EXPECT_EQ(object->IsExceedCDTextMaxLenght(three, three, &exceed), S_OK);
    EXPECT_EQ(exceed, 0);

    drive->Media().Reset(); // no medium
    int32_t count = 0;
    int32_t* ids = nullptr;
    Variant* values = nullptr;
    // The call fails without a medium but still hands out all seven entries: three numbers, then
    // four empty values for what cannot be told. The arrays belong to the caller even then and are
    // freed below.
    EXPECT_EQ(object->GetAllProperties(&count, &ids, &values), E_FAIL);
    ASSERT_EQ(count, 7);
    const platform::VarType types[] = {platform::VarType::I4,    platform::VarType::I4,    platform::VarType::I4,
                                       platform::VarType::Empty, platform::VarType::Empty, platform::VarType::Empty,
                                       platform::VarType::Empty};
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(values[i].Type(), types[i]) << ids[i];
    platform::TaskMemDeleteArray(ids, 7);
    platform::TaskMemDeleteArray(values, 7);
    int32_t type = 0;
    EXPECT_EQ(object->GetMediaType(&type), twcscdr::TW_E_CDR_MEDIA_NOT_INSERTED);
    // Asking whether a medium is there is no error when there is none; the answer is 0, while the
    // question for its type fails.
    EXPECT_EQ(object->IsMediaInserted(&type), S_OK);
    EXPECT_EQ(type, 0);
}

TEST_F(CdrClassTest, MarkersKeepOneOpenObjectAndOneOpenConverterPerDriveAcrossProcesses)
{
    Open();
    ComPtr<CTwCsCdrObject> first = Object();
    ComPtr<CTwCsCdrObject> second = Object();
    ASSERT_EQ(first->OpenObject(0), S_OK);
    // The two codes tell the cases apart: the object itself is open already, or another object
    // holds the drive's marker.
    EXPECT_EQ(first->OpenObject(0), twcscdr::TW_E_CDR_ALREADY_OPEN);
    EXPECT_EQ(second->OpenObject(0), twcscdr::TW_E_CDR_ALREADY_EXISTS);

    ComPtr<ITwCsConverter> converter = Converter(true);
    ASSERT_EQ(converter->OpenConverter(0), S_OK); // beside the open object
    EXPECT_EQ(converter->OpenConverter(0), twcscdr::TW_E_CDR_ALREADY_OPEN);

    // Another process cannot take the drive's converter marker while it is held.
    const auto childTakes = [] {
        // A separate process is needed, because the marker has to hold between programs and not
        // just between two objects in one. The name is the marker's base name followed by the unit
        // id as eight hex digits.
        const pid_t child = fork();
        if (child == 0) {
            std::unique_ptr<platform::NamedLock> lock;
            const bool taken = SUCCEEDED(platform::NamedLock::Open(
                                   platform::LockScope::Machine,
                                   std::string(twcscdr::kConverterMarkerName) + "_01000044", lock)) &&
                               lock->TryLock();
            // Ends the child at once, without running the exit handlers and destructors it copied
            // from the test program. The exit code carries the answer: 1 for taken, 0 for refused.
            _exit(taken ? 1 : 0);
        }
        // Without a status, or after an abnormal end, the child counts as not having taken the
        // marker.
        const std::optional<int> status = testwait::ReapChild(child);
        return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 1;
    };
    EXPECT_FALSE(childTakes());
    ASSERT_EQ(converter->CloseConverter(), S_OK);
    // Closing the converter frees its marker although the first object is still open, so the two
    // kinds of marker do not depend on each other.
    EXPECT_TRUE(childTakes());

    ASSERT_EQ(first->CloseObject(), S_OK);
    EXPECT_EQ(second->OpenObject(0), S_OK);
}

TEST_F(CdrClassTest, ConverterPreconditionsInTheirOrder)
{
    Open();
    struct Case {
        const char* name;
        bool audio;
        bool open;
        std::function<void(CTwCsCdrMedia&)> disc;
        HRESULT expected;
    };
    const auto none = [](CTwCsCdrMedia& m) { m.Reset(); };
    const auto written = [](CTwCsCdrMedia& m) {
        m.SetBlank(false);
        m.SetDiscKind(CTwCsCdrMedia::kClosed);
    };
    // Differs from the written disc by the audio flag. The data job looks at that flag and answers
    // with "invalid", where the audio job on a closed disc answers with "not blank".
    const auto audioDisc = [](CTwCsCdrMedia& m) {
        m.SetBlank(false);
        m.SetAudioDisc(true);
        m.SetDiscKind(CTwCsCdrMedia::kClosed);
    };
    // The converter's track takes 10 sectors, so 5 free ones are too few although the disc is
    // blank.
    const auto small = [](CTwCsCdrMedia& m) { m.SetSectors(0, 5); };
    // With 300000 sectors used and none free, a check against the capacity would let the small
    // file through. The check has to look at the free sectors.
    const auto appendableNearlyFull = [](CTwCsCdrMedia& m) {
        m.SetBlank(false);
        m.SetDiscKind(CTwCsCdrMedia::kAppendable);
        m.SetSectors(300000, 0);
    };
    // The first row has two faults, a closed converter and no medium. Its expected code shows
    // which check runs first, so swapping the two checks breaks this row.
    const Case cases[] = {
        {"closed converter before any medium check", true, false, none, twcscdr::TW_E_CDR_NOT_OPEN},
        {"no medium", true, true, none, twcscdr::TW_E_CDR_MEDIA_NOT_INSERTED},
        {"a written disc", true, true, written, twcscdr::TW_E_CDR_MEDIA_NOT_BLANK},
        {"a blank disc too small", true, true, small, twcscdr::TW_E_CDR_MEDIA_FULL},
        {"data on an audio disc", false, true, audioDisc, twcscdr::TW_E_CDR_MEDIA_INVALID},
        {"data: free sectors, not capacity", false, true, appendableNearlyFull, twcscdr::TW_E_CDR_MEDIA_FULL},
    };
    for (const Case& c : cases) {
        // Each row starts from a blank disc and then applies its own change, so the rows do not
        // depend on their order.
        BlankDisc();
        c.disc(drive->Media());
        // The converter is destroyed at the end of the row without being closed. That has to give
        // the marker back, or the next row could not open its own.
        ComPtr<ITwCsConverter> converter = Converter(c.audio);
        if (c.open) {
            ASSERT_EQ(converter->OpenConverter(0), S_OK) << c.name;
        }
        const HRESULT hr = c.audio ? Cdr(converter)->WriteAudio() : Cdr(converter)->WriteDataImage();
        EXPECT_EQ(hr, c.expected) << c.name;
        // A refused job must not leave the drive marked as busy, since that would block the jobs
        // after it.
        EXPECT_EQ(drive->State(), CTwCsCdrDrive::kStateIdle) << c.name;
    }

    // Erasing: a medium that cannot be erased, then an unknown method.
    BlankDisc();
    ComPtr<ITwCsConverter> converter = Converter(true);
    ASSERT_EQ(converter->OpenConverter(0), S_OK);
    EXPECT_EQ(Cdr(converter)->FormatMedia(1), twcscdr::TW_E_CDR_MEDIA_NOT_FORMATTABLE);
    // The same blank disc is made erasable, so the refusal that follows is about the method number
    // and no longer about the medium.
    drive->Media().SetErasable(true);
    EXPECT_EQ(Cdr(converter)->FormatMedia(3), E_INVALIDARG);
    // A job already on the drive.
    drive->SetState(CTwCsCdrDrive::kStateWriteA);
    EXPECT_EQ(Cdr(converter)->WriteAudio(), E_FAIL);
    drive->SetState(CTwCsCdrDrive::kStateIdle);

    // A destination naming another drive leaves none.
    ComPtr<ITwCsMedia> elsewhere =
        Media({{tw::twCsProp_ClassKind, Variant(int32_t{11})}, {tw::twCsProp_DriveIndex, Variant(int32_t{4})}});
    EXPECT_EQ(converter->SetConverterDestination(ITwCsMedia::kIid, elsewhere.Get()), E_FAIL);
    int64_t duration = 0;
    // With the destination gone there is no drive to work out a duration for, which shows that the
    // old destination was dropped and not kept.
    EXPECT_EQ(Play(converter)->GetDuration(&duration), E_FAIL);

    int32_t caps = 0;
    EXPECT_EQ(Play(converter)->GetTimeFormatCaps(&caps), S_OK);
    // 192 is 128 + 64, so two formats are offered. The refused 100 is neither of them and leaves
    // the current format, 64, as it was.
    EXPECT_EQ(caps, 192);
    EXPECT_EQ(Play(converter)->SetTimeFormat(100), E_INVALIDARG);
    int32_t format = 0;
    EXPECT_EQ(Play(converter)->GetTimeFormat(&format), S_OK);
    EXPECT_EQ(format, 64);
}

TEST_F(CdrClassTest, JobsReportThroughTheClientsCallbackAndLeaveTheDriveIdle)
{
    Open();
    using primo::FakeStatus;
    struct Case {
        const char* name;
        bool audio;
        std::deque<FakeStatus> statuses;
        std::vector<std::string> tail; // the last notifications
    };
    // The statuses are what the scripted engine reports in turn. Only the last notifications are
    // listed for each job, since the number of progress lines in between is not fixed. An abort
    // ends in event 64 instead of 56.
    const Case cases[] = {
        {"audio disc", true, {{primo::RUNNING, 0, 10}, {primo::RUNNING, 5, 10}, {primo::OK, 10, 10}},
         {"job(0,257,65537)", "job(9,2,0)", "job(56,257,65537)"}},
        {"data disc", false, {{primo::RUNNING, 0, 3}, {primo::OK, 3, 3}}, {"job(9,2,0)", "job(56,257,0)"}},
        {"aborted by the writer", true, {{primo::RUNNING, 5, 10}, {primo::USERABORT, 5, 10}},
         {"job(0,257,65537)", "job(64,257,0)"}},
    };
    for (const Case& c : cases) {
        BlankDisc();
        client->Clear();
        // In place before Play, because the job's thread starts to ask the engine from there on.
        burnwick.engine->statuses = c.statuses;
        ComPtr<ITwCsConverter> converter = Converter(c.audio);
        ASSERT_EQ(converter->OpenConverter(0), S_OK);
        ASSERT_EQ(Play(converter)->Play(), S_OK) << c.name;
        const std::vector<std::string> lines = client->WaitFor(c.tail.back());
        // At least one line more than the tail must be there. This keeps the iterator below within
        // the list and makes sure the first line is not itself part of the tail.
        ASSERT_GE(lines.size(), c.tail.size() + 1) << c.name;
        EXPECT_EQ(lines.front(), "job(55,257,0)") << c.name;
        EXPECT_EQ(std::vector<std::string>(lines.end() - static_cast<long>(c.tail.size()), lines.end()), c.tail)
            << c.name;
        // The job is over by now, and aborting it is still answered with S_OK. The converter then
        // reports state 2 for the finished and the aborted jobs alike.
        EXPECT_EQ(Cdr(converter)->AbortWrite(), S_OK) << c.name;
        int32_t state = 0;
        EXPECT_EQ(Play(converter)->GetState(&state), S_OK);
        EXPECT_EQ(state, 2) << c.name;
        EXPECT_EQ(drive->State(), CTwCsCdrDrive::kStateIdle) << c.name;
    }

    // A title above its limit fails the job on its thread: the failure event, the drive idle.
    BlankDisc();
    client->Clear();
    ComPtr<ITwCsConverter> converter = Converter(true, std::string(300, 't'));
    ASSERT_EQ(converter->OpenConverter(0), S_OK);
    // Starting succeeds, because the title of 300 characters is checked later on the job's thread.
    // The caller learns of the failure through event 5 alone.
    ASSERT_EQ(Cdr(converter)->WriteAudio(), S_OK);
    const std::vector<std::string> lines = client->WaitFor("job(5,257,0)");
    EXPECT_EQ(lines.back(), "job(5,257,0)");
    EXPECT_EQ(drive->State(), CTwCsCdrDrive::kStateIdle);
}

// Each write mode reaches the engine as what it asks for: mode 2 writes the disc, mode 1
// runs a test write.
TEST_F(CdrClassTest, EachWriteModeReachesTheEngine)
{
    Open();
    for (const auto& [mode, engineFlag] : {std::pair{int32_t{1}, primo::TEST}, {int32_t{2}, primo::WRITE}}) {
        SCOPED_TRACE(mode);
        BlankDisc();
        client->Clear();
        // Cleared for each round, so that flags from the first mode cannot satisfy the check for
        // the second.
        burnwick.engine->writeAudioFlags = 0;
        burnwick.engine->statuses = {{primo::RUNNING, 0, 10}, {primo::OK, 10, 10}};
        ComPtr<ITwCsConverter> converter = Converter(true, "One", 10, mode);
        ASSERT_EQ(converter->OpenConverter(0), S_OK);
        ASSERT_EQ(Play(converter)->Play(), S_OK);
        const std::vector<std::string> lines = client->WaitFor("job(9,2,0)");
        // WaitFor also returns when its time is up, so the line is looked for before the flags are
        // judged.
        ASSERT_NE(std::find(lines.begin(), lines.end(), "job(9,2,0)"), lines.end()) << "the write never finished";
        // The mask leaves out the other flags the engine may be given. Comparing both bits at once
        // also shows that a test write does not carry the write flag, and the other way round.
        EXPECT_EQ(burnwick.engine->writeAudioFlags & (primo::WRITE | primo::TEST), engineFlag);
        EXPECT_EQ(Cdr(converter)->AbortWrite(), S_OK);
    }
}

// The whole road on the real engine to the CD recorder without hardware: an audio disc of
// two tracks with CD-Text is written as its image, samples and texts as sent; write mode
// 1 then runs a test write, which leaves the next blank disc blank.
TEST_F(CdrClassTest, AnAudioDiscOnTheVirtualCdRecorderBecomesItsImage)
{
    // The image files are this prefix with an extension added. The colon in the drive name keeps
    // Open from turning it into a file-backed drive.
    const std::filesystem::path prefix = folder.Path() / "disc";
    Open(true, "cd:" + prefix.string());
    // Two WAVE tracks of 300 and 301 sectors whose samples count up from the track's base.
    const uint32_t frames[2] = {300 * 588, 300 * 588 + 100};
    std::vector<std::string> paths;
    for (int t = 0; t < 2; ++t) {
        std::string wave = "RIFF";
        // Appends the n low bytes of v, lowest first, as a WAVE file stores its numbers.
        auto le = [&wave](uint32_t v, int n) {
            for (int i = 0; i < n; ++i)
                wave += static_cast<char>((v >> (8 * i)) & 0xFF);
        };
        // The size field leaves out its own eight leading bytes: 44 bytes of header less 8 are 36.
        // The first track has 176400 * 4 = 705600 bytes of samples, which gives 705636.
        le(36 + frames[t] * 4, 4);
        wave += "WAVEfmt ";
        // Format block of 16 bytes: PCM, 2 channels, 44100 frames a second, 44100 * 4 = 176400
        // bytes a second, 4 bytes a frame, 16 bits a sample.
        for (const auto& [v, n] : {std::pair{16u, 4}, {1u, 2}, {2u, 2}, {44100u, 4}, {176400u, 4}, {4u, 2}, {16u, 2}})
            le(v, n);
        wave += "data";
        le(frames[t] * 4, 4);
        // Multiplying by 0x10001 puts the same 16-bit value into both channels. Frame 5 of the
        // second track holds 20005 twice, so a sample read back tells its track and position. The
        // count wraps at 65536, and the check further down wraps the same way.
        for (uint32_t f = 0; f < frames[t]; ++f)
            le(static_cast<uint16_t>(t * 20000 + f) * 0x10001u, 4);
        paths.push_back(folder.MakeFile("track" + std::to_string(t) + ".wav", wave));
    }
    // Like the fixture's Converter, but with two tracks, performers and a pre-gap of 150 sectors
    // before the second one. The mode is a parameter, because the same disc is first written and
    // then test-written.
    auto converter = [&](int32_t mode) {
        ComPtr<ITwCsMedia> source =
            List({{tw::twCsProp_ClassKind, Variant(int32_t{11})}, {twcscdr::twCsProp_ConverterTag, Text("job")}},
                 {{{tw::twCsProp_FilePath, Text(paths[0])}}, {{tw::twCsProp_FilePath, Text(paths[1])}}});
        ComPtr<ITwCsMedia> destination = List(
            {{tw::twCsProp_ClassKind, Variant(int32_t{11})},
             {tw::twCsProp_DeviceId, Text(DeviceId())},
             {twcscdr::twCsProp_ContentType, Variant(int32_t{264})},
             {twcscdr::twCsProp_ContentSubType, Variant(int32_t{256})},
             {twcscdr::twCsProp_WriteSpeed, Variant(int32_t{4800})},
             {twcscdr::twCsProp_WriteMode, Variant(mode)},
             {twcscdr::twCsProp_CloseDisc, Variant(int32_t{1})},
             {tw::twCsProp_DisplayName, Text("Night Album")},
             {twcscdr::twCsProp_Performer, Text("The Ensemble")}},
            {{{tw::twCsProp_DisplayName, Text("Caf\u00e9")}, {twcscdr::twCsProp_Performer, Text("Anna")}},
             {{tw::twCsProp_DisplayName, Text("Second")},
              {twcscdr::twCsProp_Performer, Text("Beatrix")},
              {twcscdr::twCsProp_PreGap, Variant(int32_t{150})}}});
        ComPtr<ITwCsConverter> c;
        EXPECT_EQ(cls->GetConverter(ITwCsMedia::kIid, source.Get(), ITwCsMedia::kIid, destination.Get(),
                                    ITwCsConverter::kIid, c.PutVoid()),
                  S_OK);
        if (c) {
            EXPECT_EQ(c->SetConverterCallback(tw::ITwCsConverterCallback::kIid,
                                              static_cast<tw::ITwCsConverterCallback*>(client.Get())),
                      S_OK);
        }
        return c;
    };
    auto image = [&prefix](const char* extension) {
        std::filesystem::path p = prefix;
        // Adds the text to the name itself, so "disc" becomes "disc.cue" in the same folder; the /
        // operator would make a path below "disc".
        p += extension;
        return p;
    };
    auto read = [](const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };

    ComPtr<ITwCsConverter> write = converter(2);
    ASSERT_TRUE(write);
    ASSERT_EQ(write->OpenConverter(0), S_OK);
    ASSERT_EQ(Play(write)->Play(), S_OK);
    std::vector<std::string> lines = client->WaitFor("job(9,2,0)");
    ASSERT_NE(std::find(lines.begin(), lines.end(), "job(9,2,0)"), lines.end()) << "the write never finished";
    for (const std::string& l : lines)
        EXPECT_EQ(l.find("job(10,"), std::string::npos) << l;
    // The end of the write can be reported before the cue sheet is in place, so the test polls for
    // it: 2000 rounds of 5 ms, about ten seconds at most.
    for (int i = 0; i < 2000 && !std::filesystem::exists(image(".cue")); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(std::filesystem::exists(image(".cue")));
    EXPECT_EQ(Cdr(write)->AbortWrite(), S_OK);

    // Track 1 from the image's start (its two seconds of pre-gap are in no image), track 2
    // after its two-second gap, each sector by sector as sent.
    const std::string bin = read(image(".bin"));
    // The second track starts after 300 sectors of music and 150 of gap, at byte 450 * 2352 =
    // 1058400. The whole image is 751 sectors, or 1766352 bytes, which counts the partly filled
    // last sector in full.
    const uint64_t starts[2] = {0, (300 + 150) * 2352ull};
    ASSERT_EQ(bin.size(), (300 + 150 + 301) * 2352ull);
    // The chosen frames are the places where a shift would show: the start, both sides of the
    // first sector boundary (587 and 588) and the last frame, which for the second track lies in
    // the padded sector.
    for (int t = 0; t < 2; ++t)
        for (uint32_t f : {0u, 1u, 587u, 588u, frames[t] - 1}) {
            const uint64_t at = starts[t] + f * 4ull;
            const uint16_t want = static_cast<uint16_t>(t * 20000 + f);
            // Low byte first, left channel and then right; both must hold the same value.
            ASSERT_EQ(static_cast<uint8_t>(bin[at]) | static_cast<uint8_t>(bin[at + 1]) << 8, want) << t << " " << f;
            ASSERT_EQ(static_cast<uint8_t>(bin[at + 2]) | static_cast<uint8_t>(bin[at + 3]) << 8, want) << t << " " << f;
        }
    EXPECT_EQ(bin.substr(300 * 2352, 150 * 2352), std::string(150 * 2352, '\0')) << "the gap is silence";
    const std::string cue = read(image(".cue"));
    // The texts arrive as UTF-8 and stand in the sheet as Latin-1, so the accented letter is the
    // single byte E9. Times count 75 sectors a second: the gap begins at 300 / 75 = 4 seconds and
    // the music of the second track at 450 / 75 = 6.
    EXPECT_NE(cue.find("TITLE \"Night Album\"\nPERFORMER \"The Ensemble\"\n"), std::string::npos) << cue;
    EXPECT_NE(cue.find("TITLE \"Caf\xe9\"\n    PERFORMER \"Anna\"\n    INDEX 01 00:00:00"), std::string::npos)
        << cue;
    EXPECT_NE(cue.find("TITLE \"Second\"\n    PERFORMER \"Beatrix\"\n    INDEX 00 00:04:00\n    INDEX 01 "
                       "00:06:00"),
              std::string::npos)
        << cue;
    EXPECT_NE(read(image(".log")).find("disc at once"), std::string::npos);

    // The drive tells of the written disc from the end of the write on (closed: 0x4), and
    // an object opened after a fresh disc went in tells of the blank one (0x1).
    auto state = [&] {
        ComPtr<CTwCsCdrObject> object = Object();
        // Assertion macros that return cannot be used in a lambda with a result, so expectations
        // are used and -1 marks an answer that never came. The object is closed again each time,
        // because an open one would keep the next call from opening its own.
        int32_t s = -1;
        EXPECT_TRUE(object);
        if (object) {
            EXPECT_EQ(object->OpenObject(0), S_OK);
            EXPECT_EQ(object->GetMediaState(&s), S_OK);
            EXPECT_EQ(object->CloseObject(), S_OK);
        }
        return s;
    };
    EXPECT_EQ(state(), 0x4) << "the disc after its write";

    // Write mode 1 on a fresh blank disc: a test write, nothing written.
    EXPECT_EQ(write->CloseConverter(), S_OK);
    write.Reset();
    // Removing the image files is how a fresh disc is put into this recorder. The log is left
    // where it is and is read again after the test write.
    for (const char* ext : {".bin", ".cue", ".cdt"})
        std::filesystem::remove(image(ext));
    EXPECT_EQ(state(), 0x1) << "a fresh disc";
    BlankDisc(); // the drive's record of the medium, as a new disc is noticed
    client->Clear();
    ComPtr<ITwCsConverter> test = converter(1);
    ASSERT_TRUE(test);
    ASSERT_EQ(test->OpenConverter(0), S_OK);
    ASSERT_EQ(Play(test)->Play(), S_OK);
    lines = client->WaitFor("job(9,2,0)");
    ASSERT_NE(std::find(lines.begin(), lines.end(), "job(9,2,0)"), lines.end()) << "the test write never finished";
    EXPECT_EQ(Cdr(test)->AbortWrite(), S_OK);
    // Two things together prove the test write: the log names it, and none of the image files has
    // come back.
    EXPECT_NE(read(image(".log")).find("test write"), std::string::npos) << read(image(".log"));
    for (const char* ext : {".bin", ".cue", ".cdt"})
        EXPECT_FALSE(std::filesystem::exists(image(ext))) << ext;
}

TEST_F(CdrClassTest, CloseClassReleasesEveryHoldWithOneUnlock)
{
    Open();
    ComPtr<CTwCsCdrObject> a = Object();
    ComPtr<CTwCsCdrObject> b = Object();
    ASSERT_EQ(a->LockDrive(), S_OK);
    ASSERT_EQ(b->LockDrive(), S_OK);
    // Taken after both locks, so the comparison counts what closing the class does and nothing
    // before it.
    const size_t unlocks = burnwick.writer->CallCount("UnlockUnit");
    ASSERT_EQ(cls->CloseClass(), S_OK);
    // Two objects hold the drive, but the writer knows of one lock. Closing therefore clears the
    // whole count with a single call instead of one for each object.
    EXPECT_EQ(burnwick.writer->CallCount("UnlockUnit"), unlocks + 1);
    // The test's own pointer keeps the drive's record alive after the class has let go of it.
    EXPECT_EQ(drive->LockCount(), 0);
    EXPECT_TRUE(drive->IsUnlockSignaled());
}

// The whole road on the real engine: a data disc written to a file-backed drive and
// read back, and an audio disc that such a drive cannot take.
TEST_F(CdrClassTest, ADataDiscOnAPseudoDriveReadsBackAndAnAudioDiscFails)
{
    // A plain path without a colon, which Open turns into a file-backed drive.
    const std::string disc = (folder.Path() / "disc.iso").string();
    Open(true, disc);
    ComPtr<ITwCsConverter> converter = Converter(false);
    ASSERT_EQ(converter->OpenConverter(0), S_OK);
    ASSERT_EQ(Play(converter)->Play(), S_OK);
    const std::vector<std::string> lines = client->WaitFor("job(56,257,0)");
    ASSERT_EQ(lines.back(), "job(56,257,0)");
    EXPECT_EQ(drive->State(), CTwCsCdrDrive::kStateIdle);

    const std::filesystem::path out = folder.Path() / "out";
    int exitCode = -1;
    platform::SpawnOptions wait;
    wait.wait = true;
    // xorriso is told to go on past problems, so its exit code alone says little; the extracted
    // file and its size are checked as well. An exit code of 127 is the usual sign of a command
    // that was not found and skips the test, like a failed start.
    if (FAILED(platform::Spawn("xorriso", {"-abort_on", "NEVER", "-return_with", "SORRY", "0", "-report_about",
                                           "NEVER", "-indev", disc, "-osirrox", "on", "-extract", "/",
                                           out.string()},
                               wait, &exitCode)) ||
        exitCode == 127)
        GTEST_SKIP() << "xorriso is not installed";
    EXPECT_EQ(exitCode, 0);
    ASSERT_TRUE(std::filesystem::exists(out / "a.txt"));
    // The converter's file holds "hello", which is five bytes.
    EXPECT_EQ(std::filesystem::file_size(out / "a.txt"), 5u);

    // The disc's label names the drive now.
    BStr label;
    // The name was set as the volume name in the converter's destination, so it has gone through
    // the written disc and back.
    ASSERT_EQ(Object()->GetVolumeName(&label), S_OK);
    EXPECT_EQ(label.Utf8(), "LOOMDECK");
    ComPtr<ITwCsMediaList> list;
    ASSERT_EQ(cls->EnumObjects(ITwCsMedia::kIid, Drive().Get(), ITwCsMediaList::kIid, list.PutVoid()), S_OK);
    Variant display;
    ASSERT_EQ(list->GetItemProperty(0, tw::twCsProp_DisplayName, &display), S_OK);
    // Once the disc has a label, it takes the place of the vendor and product text in the drive's
    // display name.
    EXPECT_EQ(display.Get<BStr>()->Utf8(), "LOOMDECK (D:)");

    // The disc is written now; a fresh pseudo-drive file takes no audio either way.
    client->Clear();
    // The old converter is released first, so that the drive's marker is free for the audio
    // converter below.
    converter.Reset();
    std::filesystem::remove(disc);
    ASSERT_TRUE(drive);
    // The class's record is set to a blank disc by hand to match the removed file. Without this
    // the job would be refused before it starts, because the record would still describe the
    // written disc.
    drive->Media().Reset();
    drive->Media().SetInserted(true);
    drive->Media().SetBlank(true);
    drive->Media().SetDiscKind(CTwCsCdrMedia::kBlank);
    drive->Media().SetSectors(0, 359849);
    ComPtr<ITwCsConverter> audio = Converter(true);
    ASSERT_EQ(audio->OpenConverter(0), S_OK);
    // The checks before the start pass, since the record shows a blank disc with room enough. The
    // refusal comes from the engine later and reaches the client as event 5, with no event 56 at
    // any point.
    ASSERT_EQ(Cdr(audio)->WriteAudio(), S_OK);
    const std::vector<std::string> failed = client->WaitFor("job(5,257,0)");
    EXPECT_EQ(failed.back(), "job(5,257,0)");
    for (const std::string& l : failed)
        EXPECT_NE(l, "job(56,257,0)");
    EXPECT_EQ(drive->State(), CTwCsCdrDrive::kStateIdle);
}

} // namespace

namespace {

// The framework core finds the component beside the program and lists its recorders
// (whatever this machine has) through the real disc writer.
TEST(CdrModuleThroughTheCore, TheCoreOpensTheClassAndListsRecorders)
{
    // Made before the manager, so that the settings and lock folders already point into the test's
    // own directory when the class is loaded.
    CdrTempFolder folder;
    // The manager is given the folder the built component lies in and has to find the class there
    // by itself.
    const std::filesystem::path modules = std::filesystem::path(QVLD_TWCSCDR_MODULE).parent_path();
    ComPtr<tw::CTwCsManager> manager = platform::MakeCom<tw::CTwCsManager>(modules);
    ASSERT_EQ(manager->Open(0, 4, 0, 0), S_OK);
    const std::vector<platform::CLSID> open = manager->OpenClasses();
    // Checked before the search below: without the class an empty list would look like a machine
    // that has no recorder.
    EXPECT_NE(std::find(open.begin(), open.end(), twcscdr::CLSID_TwCsCdrClass), open.end());
    ComPtr<ITwCsMedia> filter;
    ASSERT_EQ(manager->CreateMedia(tw::twCsMedia_Single, ITwCsMedia::kIid, filter.PutVoid()), S_OK);
    ASSERT_EQ(filter->PutProperty(tw::twCsProp_ClassKind, Variant(int32_t{11})), S_OK);
    ComPtr<ITwCsMediaList> recorders;
    ASSERT_EQ(manager->FindItems(ITwCsMedia::kIid, filter.Get(), ITwCsMediaList::kIid, recorders.PutVoid()), S_OK);
    int32_t count = -1;
    ASSERT_EQ(recorders->GetCount(&count), S_OK);
    // The number depends on the machine, so any count is accepted. Starting from -1 shows that the
    // call really wrote one.
    EXPECT_GE(count, 0);
    EXPECT_EQ(manager->Close(), S_OK);
}

} // namespace

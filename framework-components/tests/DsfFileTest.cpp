// The DSF file component: header reading of DSF and DSDIFF files built from bytes,
// the class's acceptance of sources, the object's properties and tag writing.
#include "framework-components/FrameworkComponents.h"
#include "framework-components/dsf-file/CTwCsDsfFile.h"
#include "framework-components/dsf-file/DsfFileIn.h"
#include "framework-components/tests/ComponentTestSupport.h"

#include "dsd-engine/tags/CId3parser.h"
#include "platform/com/ModuleLoader.h"
#include "platform/com/TaskMemory.h"
#include "platform/spawn/Spawn.h"

#include <sys/stat.h>

#include <filesystem>

namespace {

using namespace fwtest;
using namespace platform;
using namespace platform::twcs;
using twcsdsf::CDSDFileIn;

// One file image with the header values expected from it. The numbers are compared only when opens
// is true, so refused files carry zeros.
struct HeaderCase {
    const char* name;
    Bytes file;
    bool opens;
    uint32_t channels, rate, bits, block;
    uint64_t samples;
};

class DsfFile : public ComponentFixture {
protected:
    // Putting the same name again replaces the earlier file, which lets the loops over cases reuse
    // one name.
    std::string Put(const std::string& name, const Bytes& bytes)
    {
        const std::string path = m_folder / name;
        WriteFile(path, bytes);
        return path;
    }
    // GetObject fails while no driver name is found in the registry, so tests that open objects
    // call this first. It writes to the hive the fixture has redirected.
    void ConfigureDriver() { SetText(RegistryHive::CurrentUser, "Software\\Quenvar Corporation\\DSD ASIO Settings",
                                     "CurrentASIODriverName", "ALSA default"); }
    // Makes the class object directly, without going through the manager's lookup;
    // ModuleIsFoundByTheCoreAndGivesSourceMedia covers that path.
    ComPtr<ITwCsClass> Class()
    {
        ComPtr<ITwCsClass> cls;
        EXPECT_EQ(twcsdsf::CTwCsDsfFileClass::Make(nullptr, ITwCsClass::kIid, cls.PutVoid()), S_OK);
        return cls;
    }
    // The class kind is put only when given, so that a source without the property can be told
    // from one with a particular value.
    ComPtr<ITwCsMedia> Source(const std::string& path, std::optional<int32_t> kind = std::nullopt)
    {
        auto media = Media();
        EXPECT_EQ(media->PutProperty(twCsProp_FilePath, Variant(BStr::FromUtf8(path))), S_OK);
        if (kind) {
            EXPECT_EQ(media->PutProperty(twCsProp_ClassKind, Variant(*kind)), S_OK);
        }
        return media;
    }
    // An opened object of the file at path.
    ComPtr<ITwCsObject> Open(const std::string& path)
    {
        ComPtr<ITwCsObject> object;
        EXPECT_EQ(Class()->GetObject(ITwCsMedia::kIid, Source(path).Get(), ITwCsObject::kIid, object.PutVoid()), S_OK);
        // A failed EXPECT does not leave the function, so a refused GetObject would otherwise be
        // called through a null pointer. The caller then receives null.
        if (object) {
            EXPECT_EQ(object->OpenObject(1), S_OK);
        }
        return object;
    }
    // Asks the same object for its item interface. The result holds a reference of its own, so the
    // object lives until both pointers are released.
    static ComPtr<ITwCsItem> Item(const ComPtr<ITwCsObject>& object)
    {
        ComPtr<ITwCsItem> item;
        EXPECT_EQ(object.As(item), S_OK);
        return item;
    }
};

TEST_F(DsfFile, HeadersAreReadLenientlyAndChunksFoundInAnyOrder)
{
    // A DSF sample count is taken from the header as it stands, although 8192 data bytes hold far
    // fewer samples. For DSDIFF it is worked out from the data: 4000 bytes x 8 bits / 2 channels =
    // 16000, and 6000 x 8 / 6 = 8000. Twice the rate is accepted in DSF but refused in DSDIFF.
    // Without an FS chunk the file still opens, with rate, bits and block size left at zero.
    const HeaderCase cases[] = {
        {"dsf stereo", MakeDsf({}), true, 2, 2822400, 1, 4096, 2822400},
        {"dsf one channel", MakeDsf({.channels = 1}), true, 1, 2822400, 1, 4096, 2822400},
        {"dsf twice the rate", MakeDsf({.rate = 5644800}), true, 2, 5644800, 1, 4096, 2822400},
        {"dsf block size 1", MakeDsf({.blockSize = 1}), true, 2, 2822400, 1, 1, 2822400},
        {"dsf fmt longer than 52", MakeDsf({.fmtSize = 60}), false, 0, 0, 0, 0, 0},
        {"dff stereo: samples from the data size", MakeDff({}), true, 2, 2822400, 1, 1, 16000},
        {"dff twice the rate", MakeDff({.rate = 5644800}), false, 0, 0, 0, 0, 0},
        {"dff other compression", MakeDff({.compression = "DST "}), false, 0, 0, 0, 0, 0},
        {"dff six channels", MakeDff({.channels = 6, .dataBytes = 6000}), true, 6, 2822400, 1, 1, 8000},
        {"dff without FS", MakeDff({.rate = -1}), true, 2, 0, 0, 0, 16000},
        {"dff chunks in another order", MakeDff({.propFirst = true}), true, 2, 2822400, 1, 1, 16000},
        {"not a DSD file", Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0}, false, 0, 0, 0, 0, 0},
    };
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Put("h.bin", c.file);
        // A new reader for each case, so that no header value of the previous file can pass for
        // one of this file.
        CDSDFileIn in;
        ASSERT_TRUE(in.Initialize(256, 44100.0f, true));
        ASSERT_EQ(in.OpenFile(path.c_str(), 1, 1), c.opens);
        if (!c.opens)
            continue;
        const auto& h = *in.GetDSDHeader();
        EXPECT_EQ(h.lChannelNum, c.channels);
        EXPECT_EQ(h.lSamplingFrequency, c.rate);
        EXPECT_EQ(h.lBitsPerSample, c.bits);
        EXPECT_EQ(h.lBlockSizePerChannel, c.block);
        EXPECT_EQ(h.l64SampleCount, c.samples);
        std::string text;
        // Property 11 is refused for writing and reading alike, in both formats, and the close
        // still succeeds afterwards.
        EXPECT_FALSE(in.PutProperty(11, "x"));
        EXPECT_FALSE(in.GetProperty(11, text));
        EXPECT_TRUE(in.CloseFile());
    }
}

TEST_F(DsfFile, ClassAcceptsDsfSourcesOnlyWithADriverConfigured)
{
    const std::string dsf = Put("a.dsf", MakeDsf({}));
    auto cls = Class();
    ComPtr<ITwCsObject> object;
    EXPECT_EQ(cls->GetObject(ITwCsMedia::kIid, Source(dsf).Get(), ITwCsObject::kIid, object.PutVoid()), E_FAIL)
        << "no driver configured";
    // From here on a driver is configured, so the table below depends on the source alone.
    SetText(RegistryHive::CurrentUser, "Software\\Quenvar Corporation\\DSD ASIO Settings", "CurrentASIODriverName", "");
    SetText(RegistryHive::LocalMachine, "Software\\Quenvar Corporation\\DSD ASIO Settings", "DefaultASIODriverName",
            "ALSA hw:0");
    // Only a.dsf was written to disk. B.DSF is accepted all the same, so GetObject goes by the
    // name, ignoring case, and does not need the file. What counts is the last extension, hence
    // a.dsf.bak fails. A .dff source is refused here even though CDSDFileIn reads such files.
    // Class kind 2 passes, as does none at all, but 11 does not.
    const struct {
        std::string path;
        std::optional<int32_t> kind;
        HRESULT expected;
    } cases[] = {
        {dsf, std::nullopt, S_OK},
        {dsf, 2, S_OK},
        {dsf, 11, E_FAIL},
        {m_folder / "B.DSF", std::nullopt, S_OK},
        {m_folder / "a.dsf.bak", std::nullopt, E_FAIL},
        {m_folder / "nodot", std::nullopt, E_FAIL},
        {m_folder / "a.dff", std::nullopt, E_FAIL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(cls->GetObject(ITwCsMedia::kIid, Source(c.path, c.kind).Get(), ITwCsObject::kIid, object.PutVoid()),
                  c.expected);
    }
    // A null source is an argument error and a converter an unsupported request; both are kept
    // apart from E_FAIL, the answer for a source this class does not take.
    EXPECT_EQ(cls->GetObject(ITwCsMedia::kIid, nullptr, ITwCsObject::kIid, object.PutVoid()), E_INVALIDARG);
    EXPECT_EQ(cls->GetConverter(ITwCsMedia::kIid, nullptr, ITwCsMedia::kIid, nullptr, ITwCsConverter::kIid,
                                object.PutVoid()),
              TWCS_E_NOTSUPPORTED);
}

TEST_F(DsfFile, ObjectReportsTheTablePropertiesInOrder)
{
    ConfigureDriver();
    // Ten seconds at 2822400 Hz.
    const std::string path = Put("ten.dsf", MakeDsf({.samples = 28224000}));
    auto object = Open(path);
    auto item = Item(object);
    int32_t count = 0;
    int32_t* ids = nullptr;
    Variant* values = nullptr;
    ASSERT_EQ(item->GetAllProperties(&count, &ids, &values), S_OK);
    // The two arrays pass to the caller. These owners free them even when an assertion ends the
    // test early.
    TaskArray<int32_t> idOwner(ids, static_cast<size_t>(count));
    TaskArray<Variant> valueOwner(values, static_cast<size_t>(count));
    // Fatal, because the loop and the fixed indexes below rely on this many entries.
    ASSERT_EQ(count, 22);
    // Once ids and table agree position by position, an index into values stands for the id named
    // in the message of its check.
    for (int i = 0; i < count; ++i)
        EXPECT_EQ(ids[i], twcsdsf::kDsfPropertyIds[i]);
    // Milliseconds: 28224000 samples / 2822400 Hz = 10 s.
    EXPECT_EQ(values[12], Variant(int64_t{10000})) << "401";
    // Channels x rate x one bit per sample, 5644800 bits per second.
    EXPECT_EQ(values[10], Variant(int32_t{2 * 2822400})) << "110";
    EXPECT_EQ(values[2], Variant(static_cast<int64_t>(std::filesystem::file_size(path)))) << "400";
    EXPECT_EQ(values[3], Variant(int32_t{1})) << "102";
    // Absent tags differ by property: the track number reads as integer 0, the title as an empty
    // variant.
    EXPECT_EQ(values[14], Variant(int32_t{0})) << "129 absent";
    EXPECT_EQ(values[13].Type(), VarType::Empty) << "-3 absent";
    Variant v;
    EXPECT_EQ(item->GetProperty(9999, &v), TWCS_E_NOTSUPPORTED);
    ASSERT_EQ(object->CloseObject(), S_OK);
    // A known id on a closed object gives E_FAIL, while an unknown id on an open one gives
    // TWCS_E_NOTSUPPORTED.
    EXPECT_EQ(item->GetProperty(401, &v), E_FAIL) << "closed";

    ::chmod(path.c_str(), 0444);
    // The file is opened again after its write permission was removed, and property 102 turns from
    // 1 to 0.
    object = Open(path);
    EXPECT_EQ(Item(object)->GetProperty(102, &v), S_OK);
    EXPECT_EQ(v, Variant(int32_t{0}));
}

TEST_F(DsfFile, CraftedHeadersGiveNoDurationOrBitRate)
{
    ConfigureDriver();
    // A rate of 0 allows no division for the duration. The call still succeeds and the value stays
    // empty, so callers must look at the type and not just at the result code.
    auto item = Item(Open(Put("zero.dsf", MakeDsf({.channels = 4000, .rate = 0}))));
    Variant v;
    EXPECT_EQ(item->GetProperty(401, &v), S_OK);
    EXPECT_EQ(v.Type(), VarType::Empty);
    // 4000 x 4000000 = 16000000000 does not fit into 32 bits, so the bit rate is left empty and
    // not wrapped to a wrong number.
    item = Item(Open(Put("big.dsf", MakeDsf({.channels = 4000, .rate = 4000000}))));
    EXPECT_EQ(item->GetProperty(110, &v), S_OK);
    EXPECT_EQ(v.Type(), VarType::Empty);
}

// Edits are held by the open object and reach the file at CloseObject. The test then looks at the
// result in three ways: with the ID3 parser, through a newly opened object, and with ffprobe if it
// is installed.
TEST_F(DsfFile, TagsAreWrittenAtCloseAndReadBack)
{
    ConfigureDriver();
    const std::string path = Put("t.dsf", MakeDsf({}));
    const auto before = std::filesystem::file_size(path);
    auto object = Open(path);
    auto item = Item(object);
    // Property -3 ends up in the title frame, 129 in the track frame and 214 in the artist.
    EXPECT_EQ(item->PutProperty(-3, Variant(BStr::FromUtf8("Étude"))), S_OK);
    EXPECT_EQ(item->PutProperty(129, Variant(BStr::FromUtf8("3/12"))), S_OK);
    EXPECT_EQ(item->PutProperty(214, Variant(BStr::FromUtf8("Quartet"))), S_OK);
    auto picture = MakeCom<CTwCsBinaryItem>();
    const uint8_t jpeg[] = {0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3, 0xFF, 0xD9};
    ASSERT_EQ(picture->SetData(sizeof jpeg, jpeg), S_OK);
    EXPECT_EQ(item->PutProperty(11182, Variant(ComPtr<IUnknown>(picture.Get()))), S_OK);
    // A null picture is refused and leaves the one put before untouched: the reopened object below
    // still returns its bytes.
    EXPECT_EQ(item->PutProperty(11182, Variant(ComPtr<IUnknown>())), E_FAIL);
    // The file size can be read but not written.
    EXPECT_EQ(item->PutProperty(400, Variant(int32_t{1})), TWCS_E_NOTSUPPORTED);
    EXPECT_EQ(std::filesystem::file_size(path), before) << "nothing written before the close";
    ASSERT_EQ(object->CloseObject(), S_OK);

    CId3parser parser;
    ASSERT_EQ(parser.Open(path.c_str(), 1), S_OK);
    CId3parser::TextList texts;
    ASSERT_EQ(parser.GetText(kFrameTitle, &texts), S_OK);
    EXPECT_EQ(texts.at(0), u"Étude");
    ASSERT_EQ(parser.GetText(kFrameTrack, &texts), S_OK);
    EXPECT_EQ(texts.at(0), u"3/12");
    (void)parser.Close();

    object = Open(path);
    item = Item(object);
    Variant v;
    EXPECT_EQ(item->GetProperty(129, &v), S_OK);
    // With a total the track stays text; the plain "7" written further down comes back as the
    // integer 7.
    EXPECT_EQ(v, Variant(BStr::FromUtf8("3/12")));
    EXPECT_EQ(item->GetProperty(11182, &v), S_OK);
    ComPtr<ITwCsBinaryItem> back;
    // Fatal, because the next line dereferences this pointer.
    ASSERT_TRUE(v.Get<ComPtr<IUnknown>>());
    ASSERT_EQ(v.Get<ComPtr<IUnknown>>()->As(back), S_OK);
    uint32_t size = 0;
    uint8_t* bytes = nullptr;
    ASSERT_EQ(back->GetData(&size, &bytes), S_OK);
    EXPECT_EQ(Bytes(bytes, bytes + size), Bytes(std::begin(jpeg), std::end(jpeg)));
    // GetData leaves the buffer to the caller, who frees it once the bytes are compared.
    CoTaskMemFree(bytes);
    // This second edit meets a tag that is already in the file, where the first one had to create
    // it.
    EXPECT_EQ(item->PutProperty(129, Variant(BStr::FromUtf8("7"))), S_OK);
    ASSERT_EQ(object->CloseObject(), S_OK);
    object = Open(path);
    EXPECT_EQ(Item(object)->GetProperty(129, &v), S_OK);
    EXPECT_EQ(v, Variant(int32_t{7}));
    // Lets go of the object before another process reads the file.
    object.Reset();

    // Kept at the end because the skip returns from the test; the checks above have run by then.
    if (!std::filesystem::exists("/usr/bin/ffprobe"))
        GTEST_SKIP() << "ffprobe is not installed";
    SpawnOutput out;
    ASSERT_EQ(SpawnAndCollect("/usr/bin/ffprobe", {"-v", "quiet", "-show_entries", "format_tags=title,artist", "-of",
                                                   "default=noprint_wrappers=1", path},
                              20000, 1 << 16, out),
              S_OK);
    const std::string text(out.output.begin(), out.output.end());
    EXPECT_NE(text.find("Étude"), std::string::npos) << text;
    EXPECT_NE(text.find("Quartet"), std::string::npos) << text;
}

// A DSF file whose ID3 tag holds a title frame with the given status and format flags and
// text encoding, then an artist frame.
Bytes DsfWithTitleFrame(uint8_t status, uint8_t format, uint8_t encoding)
{
    Bytes b = MakeDsf({});
    // An ID3v2.3 frame: id, size, two flag bytes, body. The size is a plain big-endian number of
    // the body alone, so the ten bytes of the title body give 00 00 00 0A.
    const auto frame = [](const char* id, uint8_t s, uint8_t f, const Bytes& body) {
        Bytes out;
        Id(out, id);
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(static_cast<uint8_t>(body.size() >> shift));
        out.push_back(s);
        out.push_back(f);
        out.insert(out.end(), body.begin(), body.end());
        return out;
    };
    Bytes frames = frame("TIT2", status, format, Bytes{encoding, 'O', 'l', 'd', ' ', 't', 'i', 't', 'l', 'e'});
    const Bytes artist = frame("TPE1", 0, 0, Bytes{0, 'K', 'e', 'p', 't'});
    frames.insert(frames.end(), artist.begin(), artist.end());
    frames.resize(frames.size() + 16, 0); // padding
    // Taken before the tag is appended, since the tag starts where the audio file ended: 8284 with
    // the default spec.
    const uint64_t tagAt = b.size();
    Bytes tag{'I', 'D', '3', 3, 0, 0};
    const auto size = static_cast<uint32_t>(frames.size());
    // Unlike a frame size, the tag size uses only seven bits of each byte and leaves out the ten
    // header bytes. The frames here take 20 + 15 + 16 = 51 bytes, giving 00 00 00 33; a size of
    // 300 would give 00 00 02 2C.
    for (int shift = 21; shift >= 0; shift -= 7)
        tag.push_back(static_cast<uint8_t>((size >> shift) & 0x7F));
    tag.insert(tag.end(), frames.begin(), frames.end());
    b.insert(b.end(), tag.begin(), tag.end());
    // Patches the DSF header low byte first, once the tag is in place and the length final: 8284 +
    // 10 + 51 = 8345 as file size and 8284 as tag position.
    for (int i = 0; i < 8; ++i) {
        b[12 + i] = static_cast<uint8_t>(b.size() >> (8 * i)); // file size
        b[20 + i] = static_cast<uint8_t>(tagAt >> (8 * i));    // tag position
    }
    return b;
}

// A title written over a damaged title frame replaces it; over a frame the file marks
// read-only, the close fails and the old title stays. The other frames stay as they are.
TEST_F(DsfFile, ATitleEditReplacesItsFrameOrFailsTheClose)
{
    ConfigureDriver();
    // 0xFF in the first row includes the bit 0x20 that marks the last row read-only, yet that edit
    // has to be saved. The bit alone therefore does not decide the outcome.
    const struct {
        const char* name;
        uint8_t status, format, encoding;
        bool saved;
        std::u16string title;
    } cases[] = {
        {"damaged flags and encoding", 0xFF, 0xFF, 0xFF, true, u"New"},
        {"plain frame", 0x00, 0x00, 0x00, true, u"New"},
        {"read-only frame", 0x20, 0x00, 0x00, false, u"Old title"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Put("tagged.dsf", DsfWithTitleFrame(c.status, c.format, c.encoding));
        auto object = Open(path);
        ASSERT_TRUE(object);
        // Accepted even for the read-only frame: the refusal shows only at the close, when the tag
        // is written.
        EXPECT_EQ(Item(object)->PutProperty(-3, Variant(BStr::FromUtf8("New"))), S_OK);
        EXPECT_EQ(SUCCEEDED(object->CloseObject()), c.saved);
        object.Reset();
        CId3parser parser;
        ASSERT_EQ(parser.Open(path.c_str(), 1), S_OK);
        CId3parser::TextList texts;
        ASSERT_EQ(parser.GetText(kFrameTitle, &texts), S_OK);
        EXPECT_EQ(texts.at(0), c.title);
        // Checked in the failing case too, so a refused save must leave the neighbouring frame
        // readable.
        ASSERT_EQ(parser.GetText(kFrameArtist, &texts), S_OK);
        EXPECT_EQ(texts.at(0), u"Kept");
        (void)parser.Close();
    }
}

TEST_F(DsfFile, DsdiffTagsAreRefusedAndASecondOpenReopens)
{
    ConfigureDriver();
    const std::string dff = Put("x.dff", MakeDff({}));
    CDSDFileIn in;
    ASSERT_TRUE(in.Initialize(256, 44100.0f, true));
    ASSERT_TRUE(in.OpenFile(dff.c_str(), 1, 1));
    std::string text;
    // The reader opens DSDIFF audio but gives no access to tags there; putting and getting both
    // return false.
    EXPECT_FALSE(in.PutProperty(0, "title"));
    EXPECT_FALSE(in.GetProperty(0, text));
    EXPECT_TRUE(in.CloseFile());

    const std::string dsf = Put("r.dsf", MakeDsf({}));
    auto object = Open(dsf);
    EXPECT_EQ(object->OpenObject(1), S_OK) << "a second open closes the first file";
    Variant v;
    // Reading the rate shows that the object is usable after the second open and was not left
    // closed.
    EXPECT_EQ(Item(object)->GetProperty(114, &v), S_OK);
    EXPECT_EQ(v, Variant(int32_t{2822400}));
}

TEST_F(DsfFile, ModuleIsFoundByTheCoreAndGivesSourceMedia)
{
    ConfigureDriver();
    const std::filesystem::path program = m_folder / "program";
    std::filesystem::create_directories(program);
    // The core and the component are copied side by side into a folder of their own, and the core
    // is then loaded from there.
    for (const char* name : {"libTwCs.so", fwcomp::kDsfFileModule})
        std::filesystem::copy_file(std::filesystem::path(QVLD_BIN_FOLDER) / name, program / name);
    // Drops the fixture's in-process maker, so that this test works with the real modules.
    fwcomp::SetCoreMaker(nullptr);
    ComPtr<ITwCsManager> manager;
    ASSERT_EQ(CreateInstanceFromDll(program / "libTwCs.so", CLSID_TwCsManager, nullptr, 1, ITwCsManager::kIid,
                                     manager.PutVoid()),
              S_OK);
    ASSERT_EQ(manager->Open(0, 4, 0, 0), S_OK);
    ComPtr<ITwCsMedia> source;
    ASSERT_EQ(manager->CreateMedia(twCsMedia_Single, ITwCsMedia::kIid, source.PutVoid()), S_OK);
    const std::string path = Put("m.dsf", MakeDsf({}));
    ASSERT_EQ(source->PutProperty(twCsProp_FilePath, Variant(BStr::FromUtf8(path))), S_OK);
    ASSERT_EQ(source->PutProperty(twCsProp_ClassKind, Variant(int32_t{2})), S_OK);
    ComPtr<ITwCsObject> object;
    ASSERT_EQ(manager->GetObject(ITwCsMedia::kIid, source.Get(), ITwCsObject::kIid, object.PutVoid()), S_OK);
    ASSERT_EQ(object->SetObjectCsManager(ITwCsManager::kIid, manager.Get()), S_OK);
    ComPtr<ITwCsItem> item;
    ASSERT_EQ(object.As(item), S_OK);
    ComPtr<ITwCsMedia> media;
    ASSERT_EQ(item->GetMedia(ITwCsMedia::kIid, media.PutVoid()), S_OK);
    Variant v;
    // The media names the object's source: the path and the class kind put on source above must
    // come back unchanged.
    EXPECT_EQ(media->GetProperty(twCsProp_FilePath, &v), S_OK);
    EXPECT_EQ(v, Variant(BStr::FromUtf8(path)));
    EXPECT_EQ(media->GetProperty(twCsProp_ClassKind, &v), S_OK);
    EXPECT_EQ(v, Variant(int32_t{2}));
    // Everything obtained through the manager is released before it is closed, so that no object
    // outlives the session.
    object.Reset();
    item.Reset();
    media.Reset();
    source.Reset();
    EXPECT_EQ(manager->Close(), S_OK);
}

} // namespace

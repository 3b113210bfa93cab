// The file importer with our framework core, the DSF file component and the SQLite
// content database, driven as the output back end drives it.
#include "framework-components/FrameworkComponents.h"
#include "framework-components/dsf-file/DsfFileIn.h"
#include "framework-components/importer/CTwCdbFileImport.h"
#include "framework-components/importer/ThumbnailConverter.h"
#include "framework-components/tests/ComponentTestSupport.h"

#include "platform/com/ModuleLoader.h"
#include "platform/ipc/IpcFolders.h"
#include "platform/sync/ManualClock.h"

#include <QBuffer>
#include <QImage>

#include <sys/stat.h>

namespace {

using namespace fwtest;
using namespace platform;
using namespace platform::twcs;
using namespace twcdbimport;
using fwcomp::ITwCdbFileImport2;
namespace fs = std::filesystem;

constexpr HRESULT kBusy = cdb::CDB_E_BUSY;

// A clock on which every timed wait runs out at once.
class ExpiringClock final : public Clock {
public:
    // The atomic time lets code on another thread read the clock while a wait or sleep moves it
    // on.
    uint64_t NowMs() const noexcept override { return m_now; }
    void Sleep(uint32_t ms) override { m_now += ms; }
    // Neither the lock nor the condition variable is touched: the time jumps to the deadline and
    // the call returns at once. A waiter whose condition is not yet true therefore finds its time
    // used up. The maximum keeps a deadline that has already passed from turning the clock back.
    void WaitUntil(std::unique_lock<std::mutex>&, std::condition_variable&, uint64_t deadline) override
    {
        m_now = std::max(m_now.load(), deadline);
    }

private:
    std::atomic<uint64_t> m_now{0};
};

// A server that answers busy a number of times before it lets the real one open.
class BusyServer final : public ComObject<cdb::ITwCdbDatabase> {
public:
    // A negative busy count means busy for good, and 0 lets the first Open through. The clock is
    // held by reference and must outlive the server.
    BusyServer(ComPtr<cdb::ITwCdbDatabase> real, int busy, Clock& clock) : m_real(std::move(real)), m_busy(busy), m_clock(clock) {}
    HRESULT Open(int32_t scope, int32_t a, int32_t b) noexcept override
    {
        // The call is recorded before the answer is chosen, so the size already counts it. With a
        // busy count of 3, sizes 1, 2 and 3 answer busy and the fourth call reaches the real
        // server.
        opens.push_back(m_clock.NowMs());
        if (m_busy < 0 || static_cast<int>(opens.size()) <= m_busy)
            return kBusy;
        return m_real->Open(scope, a, b);
    }
    HRESULT Close() noexcept override { return m_real->Close(); }
    HRESULT GetRootId(BStr* id) noexcept override { return m_real->GetRootId(id); }
    HRESULT GetSubrootIds(std::vector<BStr>* ids) noexcept override { return m_real->GetSubrootIds(ids); }
    HRESULT GetRootFlags(const BStr& s, int32_t* f) noexcept override { return m_real->GetRootFlags(s, f); }
    HRESULT Search(const BStr& s, const BStr& q, const std::vector<int32_t>& f, const std::vector<int32_t>& i,
                   const std::vector<int32_t>& d, int32_t* c) noexcept override
    {
        return m_real->Search(s, q, f, i, d, c);
    }
    HRESULT QueryParents(const BStr& o, const std::vector<int32_t>& f, int32_t* c) noexcept override { return m_real->QueryParents(o, f, c); }
    HRESULT QueryChildren(const BStr& o, const std::vector<int32_t>& f, int32_t* c) noexcept override { return m_real->QueryChildren(o, f, c); }
    HRESULT SelectObject(const BStr& o, const std::vector<int32_t>& f, int32_t* c) noexcept override { return m_real->SelectObject(o, f, c); }
    HRESULT MoveFirst() noexcept override { return m_real->MoveFirst(); }
    HRESULT MoveNext() noexcept override { return m_real->MoveNext(); }
    HRESULT GetValues(int32_t p, std::vector<BStr>* v) noexcept override { return m_real->GetValues(p, v); }
    HRESULT CreateInRoot(const BStr& s, const cdb::RecordList& r, BStr* id) noexcept override { return m_real->CreateInRoot(s, r, id); }
    HRESULT CreateChild(const BStr& p, const cdb::RecordList& r, BStr* id) noexcept override
    {
        // The refusal comes before the real database is called, so nothing of the rendition is
        // stored, while content and mirror entries still go through.
        if (failRenditions && IsRendition(r))
            return E_FAIL;
        return m_real->CreateChild(p, r, id);
    }
    HRESULT DeleteObject(const BStr& o) noexcept override { return m_real->DeleteObject(o); }
    HRESULT UpdateObject(const BStr& o, const cdb::RecordList& c, const cdb::RecordList& n) noexcept override
    {
        // Each call is counted before the comparison, the failing one included, and the failing
        // one never reaches the real database. A test that sets the counter back to 0 starts the
        // numbering afresh from there.
        return ++updates == failUpdate ? E_FAIL : m_real->UpdateObject(o, c, n);
    }
    HRESULT AddRelation(const BStr& p, const BStr& c, BStr* r) noexcept override { return m_real->AddRelation(p, c, r); }

    // The clock's time at each Open, whether it was answered busy or passed on.
    std::vector<uint64_t> opens;
    int updates = 0;
    int failUpdate = 0; // the update that fails, counted from 1; 0: none
    bool failRenditions = false; // every rendition (kinds 102 to 402) is refused

private:
    // The kind is read as text from the first value of property -2. A list without a filled -2
    // record does not count as a rendition and is let through.
    static bool IsRendition(const cdb::RecordList& records)
    {
        for (const cdb::Record& r : records)
            if (r.id == -2 && !r.values.empty()) {
                const std::string k = r.values[0].Utf8();
                return k == "102" || k == "202" || k == "302" || k == "402";
            }
        return false;
    }

private:
    ComPtr<cdb::ITwCdbDatabase> m_real;
    int m_busy;
    Clock& m_clock;
};

// A thumbnail converter that never reports.
class SilentConverter final : public ComObject<ITwCsConverter, ITwCsPlayControl> {
public:
    HRESULT SetConverterCsManager(const IID&, IUnknown*) noexcept override { return S_OK; }
    HRESULT SetConverterSource(const IID&, ITwCsMedia*) noexcept override { return S_OK; }
    HRESULT SetConverterDestination(const IID&, ITwCsMedia*) noexcept override { return S_OK; }
    HRESULT SetConverterCallback(const IID&, IUnknown*) noexcept override { return S_OK; }
    HRESULT OpenConverter(int32_t) noexcept override { return S_OK; }
    HRESULT CloseConverter() noexcept override { return S_OK; }
    HRESULT GetPlayCaps(int32_t*) noexcept override { return S_OK; }
    // Success is reported and the start is counted, but no callback is ever told of an end, so the
    // caller can only get away through its own time limit.
    HRESULT Play() noexcept override { ++plays; return S_OK; }
    HRESULT Stop() noexcept override { return S_OK; }
    HRESULT Pause(int32_t) noexcept override { return S_OK; }
    HRESULT PlayMethod7(intptr_t, intptr_t) noexcept override { return S_OK; }
    HRESULT PlayMethod8(intptr_t) noexcept override { return S_OK; }
    HRESULT PlayMethod9() noexcept override { return S_OK; }
    HRESULT PlayMethod10() noexcept override { return S_OK; }
    HRESULT PlayMethod11() noexcept override { return S_OK; }
    HRESULT PlayMethod12(intptr_t, intptr_t) noexcept override { return S_OK; }
    HRESULT PlayMethod13(intptr_t, intptr_t) noexcept override { return S_OK; }
    HRESULT GetDuration(int64_t*) noexcept override { return S_OK; }
    HRESULT GetPosition(int64_t*) noexcept override { return S_OK; }
    HRESULT Seek(uint32_t, uint32_t) noexcept override { return S_OK; }
    HRESULT GetTimeFormatCaps(int32_t*) noexcept override { return S_OK; }
    HRESULT GetTimeFormat(int32_t*) noexcept override { return S_OK; }
    HRESULT SetTimeFormat(int32_t) noexcept override { return S_OK; }
    HRESULT GetState(int32_t*) noexcept override { return S_OK; }
    std::atomic<int> plays{0};
};

// Stands in for the real thumbnail class and has nothing to offer but its one converter. Requests
// for objects, readers and writers clear the out pointer and fail.
class SilentThumbnailClass final : public ComObject<ITwCsClass> {
public:
    HRESULT OpenClass(int32_t) noexcept override { return S_OK; }
    HRESULT CloseClass() noexcept override { return S_OK; }
    HRESULT GetProperty(int32_t, Variant*) noexcept override { return E_FAIL; }
    HRESULT GetObject(const IID&, ITwCsMedia*, const IID&, void** out) noexcept override { *out = nullptr; return TWCS_E_NOTSUPPORTED; }
    HRESULT GetConverter(const IID&, ITwCsMedia*, const IID&, ITwCsMedia*, const IID& riid, void** out) noexcept override
    {
        // Every request gets the same converter, which is what lets a test read the play count
        // afterwards. The cast picks one of its two interfaces to ask through.
        return static_cast<ITwCsConverter*>(converter.Get())->QueryInterface(riid, out);
    }
    HRESULT GetReader(const IID&, ITwCsMedia*, const IID&, void** out) noexcept override { *out = nullptr; return E_FAIL; }
    HRESULT GetWriter(const IID&, ITwCsMedia*, const IID&, void** out) noexcept override { *out = nullptr; return E_FAIL; }
    ComPtr<SilentConverter> converter = MakeCom<SilentConverter>();
};

// Encodes a 64 by 48 picture in memory, so the cover tests need no picture file beside them.
Bytes Jpeg()
{
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, "JPEG"));
    return Bytes(data.begin(), data.end());
}

// Gives each test a folder tree with the program's modules, the music, the thumbnails, a runtime
// folder and the database file. Importers made in one test share that database file, and Values
// reads it through a connection of its own.
class Importer : public ComponentFixture {
protected:
    // The variable is set before the folder it names exists, so the body creates that folder
    // first. Mode 0700 is what the XDG rules ask of a runtime folder.
    Importer() : m_runtime("XDG_RUNTIME_DIR", m_folder / "run")
    {
        ::mkdir((m_folder / "run").c_str(), 0700);
        // The folder must exist before the copies, since copy_file does not create the parents of
        // its target. The core is later loaded from here and not from the build folder.
        fs::create_directories(m_program);
        for (const char* name : {"libTwCs.so", fwcomp::kDsfFileModule})
            fs::copy_file(fs::path(QVLD_BIN_FOLDER) / name, m_program / name);
        SetText(RegistryHive::CurrentUser, "Software\\Quenvar Corporation\\DSD ASIO Settings", "CurrentASIODriverName",
                "ALSA default");
        fs::create_directories(m_music + "/Album");
        fs::create_directories(m_thumbs);
        // The expected thumbnail paths in the tests are built from m_thumbs, so this setting and
        // that member must name the same folder.
        SetText(RegistryHive::LocalMachine, "SOFTWARE\\Quenvar Corporation\\Pelk Entertainment\\1.0\\System",
                "ThumbnailFolder", m_thumbs);
    }

    // Builds what the importer needs to make its database and manager. Without an argument the
    // real thumbnail class is registered; a caller passing a function registers its own classes
    // instead.
    ImporterServices Services(std::function<void(ITwCsManager*)> classes = {})
    {
        ImporterServices s;
        const std::string db = m_folder / "cdb.sqlite";
        // The path is captured by value because the importer calls this after Services has
        // returned.
        s.makeDatabase = [db](ComPtr<cdb::ITwCdbDatabase>& out) {
            return cdb::CreateContentDatabase(db, cdb::ITwCdbDatabase::kIid, out.PutVoid());
        };
        const fs::path core = m_program / "libTwCs.so";
        // The manager is opened before any class is registered with it. A failure skips the
        // remaining steps, and its code is what the importer gets.
        s.makeManager = [core, classes](ComPtr<ITwCsManager>& out) {
            HRESULT hr = CreateInstanceFromDll(core, CLSID_TwCsManager, nullptr, 1, ITwCsManager::kIid, out.PutVoid());
            if (SUCCEEDED(hr))
                hr = out->Open(0, 4, 0, 0);
            // The caller's function returns nothing, so the comma expression supplies S_OK after
            // it has run.
            if (SUCCEEDED(hr))
                hr = classes ? (classes(out.Get()), S_OK) : RegisterThumbnailClass(out.Get());
            return hr;
        };
        // The importer gets a plain pointer to the fixture's clock. A test may replace it before
        // the services are handed over, as the time limit test does.
        s.clock = &m_clock;
        return s;
    }
    // The services with the real database behind a BusyServer that never answers busy;
    // `server` is set when the importer makes its database.
    ImporterServices ServicesThrough(ComPtr<BusyServer>& server)
    {
        // The factory keeps a reference to the caller's variable, so that variable must still
        // exist when the importer opens its database.
        ImporterServices s = Services();
        auto real = s.makeDatabase;
        s.makeDatabase = [&server, real, this](ComPtr<cdb::ITwCdbDatabase>& out) {
            ComPtr<cdb::ITwCdbDatabase> db;
            HRESULT hr = real(db);
            server = MakeCom<BusyServer>(db, 0, m_clock);
            // The test and the importer now hold the same object, so a switch set on it later,
            // such as failRenditions, acts on the importer's next call.
            out = ComPtr<cdb::ITwCdbDatabase>(server.Get());
            return hr;
        };
        return s;
    }
    // Result starts at -1 so that an OpenDB that returns S_OK without writing it is noticed. Tests
    // that expect the opening to fail must build the importer themselves.
    ComPtr<CTwCdbFileImport> Make(ImporterServices s)
    {
        auto importer = MakeCom<CTwCdbFileImport>(std::move(s));
        int32_t result = -1;
        EXPECT_EQ(importer->OpenDB(3, &result), S_OK);
        EXPECT_EQ(result, 0);
        return importer;
    }
    // Writes a DSF file below the music folder and returns its full path. The name may contain a
    // subfolder, as in Album/one.dsf, which must already exist. A cover is added in a second pass
    // through the file component, as property 9.
    std::string Dsf(const std::string& name, const Bytes& cover = {})
    {
        const std::string path = m_music + "/" + name;
        WriteFile(path, MakeDsf({}));
        if (!cover.empty()) {
            auto object = twcsdsf::CDSDFileIn();
            // The file is closed again before its path is returned, so the importer finds the
            // cover written and the file no longer open here.
            EXPECT_TRUE(object.Initialize(256, 44100.0f, true));
            EXPECT_TRUE(object.OpenFile(path.c_str(), 1, 1));
            EXPECT_TRUE(object.PutProperty(9, cover.data(), cover.size()));
            EXPECT_TRUE(object.CloseFile());
        }
        return path;
    }
    // Reading the error also clears it: a second call gives 0 and an empty text. Compare code and
    // message from one call, as a pair, or keep the pair.
    static std::pair<int32_t, std::string> LastError(CTwCdbFileImport* importer)
    {
        int32_t code = -1, result = -1;
        BStr message;
        EXPECT_EQ(importer->GetLastError(&code, &message, &result), S_OK);
        return {code, message.Utf8()};
    }
    // Splits the pairs into two parallel arrays, where ids[i] belongs to values[i]. Both live
    // until the call returns. Without properties the count is 0 and the array pointers carry
    // nothing.
    static HRESULT Import(CTwCdbFileImport* importer, const std::string& path, int32_t* result,
                          std::vector<std::pair<int32_t, std::string>> props = {})
    {
        const BStr file = BStr::FromUtf8(path), owner = BStr::FromUtf8(kOwner);
        std::vector<int32_t> ids;
        std::vector<BStr> values;
        for (const auto& [id, v] : props) {
            ids.push_back(id);
            values.push_back(BStr::FromUtf8(v));
        }
        return importer->Import(&file, &owner, -1, static_cast<int32_t>(ids.size()), ids.data(), values.data(), result);
    }
    // Drops the call's HRESULT and returns the result value, which is where the tests find 0 for
    // done, 1 for cancelled and the error codes.
    static int32_t Delete(CTwCdbFileImport* importer, const std::string& path, int32_t override, int32_t exact,
                          const char* owner = kOwner)
    {
        const BStr file = BStr::FromUtf8(path), o = BStr::FromUtf8(owner);
        int32_t result = -1;
        (void)importer->Delete(&file, &o, override, exact, &result);
        return result;
    }
    // Objects of subroot (0 or 1) whose property id equals text, with the wanted
    // property; renditions (kinds 102 to 402) are left out.
    std::vector<std::string> Values(int subroot, int32_t id, const std::string& text, int32_t wanted)
    {
        // A separate database object on the same file shows what has really been stored,
        // independent of any state the importer holds.
        ComPtr<cdb::ITwCdbDatabase> db;
        EXPECT_EQ(cdb::CreateContentDatabase(m_folder / "cdb.sqlite", cdb::ITwCdbDatabase::kIid, db.PutVoid()), S_OK);
        EXPECT_EQ(db->Open(1, 0, 0), S_OK);
        int32_t count = 0;
        // The text is quoted and escaped for the query language. For id 500 and text /M/Album the
        // query reads 500 = "/M/Album".
        const std::string query = std::to_string(id) + " = " + QuoteForQuery(text);
        // The kind, -2, is requested along with the wanted property because the loop below needs
        // it to leave renditions out.
        EXPECT_EQ(db->Search(BStr::FromUtf8(subroot ? "subroot2" : "subroot1"), BStr::FromUtf8(query), {wanted, -2},
                             {-1}, {1}, &count),
                  S_OK);
        std::vector<std::string> out;
        // MoveFirst is tried only when something was found. The continue further down jumps to the
        // loop's condition, so MoveNext still runs for a rendition that is skipped.
        if (count > 0 && SUCCEEDED(db->MoveFirst()))
            do {
                std::vector<BStr> v, kind;
                (void)db->GetValues(wanted, &v);
                (void)db->GetValues(-2, &kind);
                const std::string k = kind.empty() ? std::string() : kind[0].Utf8();
                if (k == "102" || k == "202" || k == "302" || k == "402")
                    continue;
                // An object without the wanted property still adds an entry, so a missing property
                // can be told from a missing object, which adds none.
                out.push_back(v.empty() ? std::string("<none>") : v[0].Utf8());
            } while (SUCCEEDED(db->MoveNext()));
        return out;
    }

    static constexpr const char* kOwner = "QVLDSig:Pelk Entertainment";
    ScopedEnv m_runtime;
    ManualClock m_clock;
    // These paths are built before the constructor's body runs, which already creates and fills
    // the folders.
    fs::path m_program = fs::path(m_folder.Path()) / "program";
    std::string m_music = m_folder / "M";
    std::string m_thumbs = m_folder / "thumbs";
};

// Follows an album from its first import to its deletion and return: container properties, the
// folder, then the files. The expected entries depend on that order.
TEST_F(Importer, AlbumFolderAndFilesInTheOutputBackEndsOrder)
{
    auto importer = Make(Services());
    const std::string album = m_music + "/Album";
    // Ids and values match by position. The first pair carries the folder's path, and the others
    // are properties that are to end up on the album entry.
    const std::vector<int32_t> ids{11180, -3, 214, 212};
    const std::vector<BStr> values{BStr::FromUtf8(album), BStr::FromUtf8("Nocturnes"), BStr::FromUtf8("Quartet"),
                                   BStr::FromUtf8("Classical")};
    int32_t result = -1;
    ASSERT_EQ(importer->SetContainerProperty(4, ids.data(), values.data(), &result), S_OK);
    ASSERT_EQ(Import(importer.Get(), album, &result), S_OK);
    EXPECT_EQ(LastError(importer.Get()).first, 0);
    const std::string one = Dsf("Album/one.dsf", Jpeg()), two = Dsf("Album/two.dsf");
    ASSERT_EQ(Import(importer.Get(), one, &result, {{218, "(c) Marovane"}}), S_OK);
    EXPECT_EQ(LastError(importer.Get()).first, 0);
    ASSERT_EQ(Import(importer.Get(), two, &result), S_OK);

    EXPECT_EQ(Values(0, 500, album, -2), (std::vector<std::string>{"403", "103"})) << "folder and album";
    // The order is that of the line above: the 403 folder entry has no artist, and only the 103
    // album entry received the container's properties.
    EXPECT_EQ(Values(0, 500, album, 214), (std::vector<std::string>{"<none>", "Quartet"}));
    EXPECT_EQ(Values(0, 500, album, 203), (std::vector<std::string>{kOwner, kOwner}));
    EXPECT_EQ(Values(0, 500, one, -2), std::vector<std::string>{"100"});
    EXPECT_EQ(Values(0, 500, one, -3), std::vector<std::string>{"one.dsf"});
    // This is the name of the folder and not Nocturnes, the title given to the container.
    EXPECT_EQ(Values(0, 500, one, 216), std::vector<std::string>{"Album"});
    EXPECT_EQ(Values(0, 500, one, 218), std::vector<std::string>{"(c) Marovane"});
    EXPECT_EQ(Values(0, 500, one, 142), std::vector<std::string>{"5644800"}) << "from the bit rate";
    // The dot of the file name becomes an underscore and .jpg is added, so one.dsf and a one.wav
    // beside it would not ask for the same name.
    EXPECT_EQ(Values(0, 500, one, 504), std::vector<std::string>{m_thumbs + "/one_dsf.jpg"});
    EXPECT_TRUE(QImage(QString::fromStdString(m_thumbs + "/one_dsf.jpg")).width() <= 123);
    EXPECT_EQ(Values(0, 500, two, 504), std::vector<std::string>{"<none>"}) << "no cover, no thumbnail";
    EXPECT_EQ(Values(1, 500, one, -2), std::vector<std::string>{"100"}) << "mirrored";
    EXPECT_EQ(Values(1, 500, album, -2), std::vector<std::string>{"103"});

    // A second import of the folder is refused; the back end then deletes and imports again.
    ASSERT_EQ(Import(importer.Get(), album, &result), S_FALSE);
    // The call itself returns S_FALSE, which SUCCEEDED accepts, and the real code is in result. A
    // caller has to compare with S_OK or look at result.
    EXPECT_EQ(result, E_ACCESSDENIED);
    EXPECT_EQ(LastError(importer.Get()), (std::pair<int32_t, std::string>{E_ACCESSDENIED, "Item is already registered in database."}));
    // Two deletions of the same path, first with exact 1 and then with 0. Once both are done the
    // files below the folder are gone as well, with their mirrors and the thumbnail on disk.
    EXPECT_EQ(Delete(importer.Get(), album, 0, 1), 0);
    EXPECT_EQ(LastError(importer.Get()).first, 0);
    EXPECT_EQ(Delete(importer.Get(), album, 0, 0), 0);
    EXPECT_TRUE(Values(0, 500, one, -2).empty());
    EXPECT_TRUE(Values(0, 500, album, -2).empty()) << "the album went with its last file";
    EXPECT_TRUE(Values(1, 500, one, -2).empty());
    EXPECT_TRUE(Values(1, 500, album, -2).empty());
    EXPECT_FALSE(fs::exists(m_thumbs + "/one_dsf.jpg"));
    // The same call was refused above; it succeeds now because no entry holds the path any more.
    ASSERT_EQ(Import(importer.Get(), album, &result), S_OK);
    EXPECT_EQ(LastError(importer.Get()).first, 0);
    ASSERT_EQ(importer->CloseDB(&result), S_OK);
}

TEST_F(Importer, ImportsDeletesAndUpdatesByTheRules)
{
    auto importer = Make(Services());
    int32_t result = -1;
    const std::string lost = m_folder / "Elsewhere";
    fs::create_directories(lost);
    WriteFile(lost + "/x.dsf", MakeDsf({}));
    // The file exists on disk, but its folder was never imported. The refusal shows only in the
    // return value and in result.
    EXPECT_EQ(Import(importer.Get(), lost + "/x.dsf", &result), S_FALSE);
    EXPECT_EQ(result, E_NOTIMPL);
    EXPECT_EQ(LastError(importer.Get()).first, 0) << "no last error for a folder never imported";

    const std::string album = m_music + "/Album";
    // The folder has to be registered first, or the two files would be refused like the one above.
    ASSERT_EQ(Import(importer.Get(), album, &result), S_OK);
    const std::string a = Dsf("Album/a.dsf"), b = Dsf("Album/b.dsf");
    ASSERT_EQ(Import(importer.Get(), a, &result), S_OK);
    ASSERT_EQ(Import(importer.Get(), b, &result), S_OK);

    // Override -1 authorises nothing; another owner is not authorised by 0.
    EXPECT_EQ(Delete(importer.Get(), a, -1, 1), E_INVALIDARG);
    EXPECT_EQ(LastError(importer.Get()), (std::pair<int32_t, std::string>{E_INVALIDARG, "No authorized entry in database."}));
    EXPECT_EQ(LastError(importer.Get()), (std::pair<int32_t, std::string>{0, ""})) << "told once";
    EXPECT_EQ(Delete(importer.Get(), a, 0, 1, "Other:Pelk Entertainment"), E_INVALIDARG);
    EXPECT_EQ(Values(1, 500, a, -2).size(), 1u) << "the mirror stays with its twin";
    EXPECT_EQ(Delete(importer.Get(), a, 0, 1), 0);
    EXPECT_TRUE(Values(0, 500, a, -2).empty());
    EXPECT_TRUE(Values(1, 500, a, -2).empty());
    EXPECT_EQ(Values(0, 500, album, -2), (std::vector<std::string>{"403", "103"})) << "one file is left";
    EXPECT_EQ(Delete(importer.Get(), b, 1, 1, "Other:x"), 0) << "override 1";
    // The album entry went with b, its last file. The 403 folder entry stays, since only files
    // were named for deletion.
    EXPECT_EQ(Values(0, 500, album, -2), std::vector<std::string>{"403"});
    // Override 1 sets aside the question of the owner, but b is already gone, so the message
    // differs from the one for an entry that exists and is not authorised.
    EXPECT_EQ(Delete(importer.Get(), b, 1, 1), E_INVALIDARG);
    EXPECT_EQ(LastError(importer.Get()).second, "No such entry in database.");

    // A stored kind survives an update.
    const std::string c = Dsf("Album/c.dsf");
    const BStr file = BStr::FromUtf8(c), owner = BStr::FromUtf8(kOwner);
    // Import gives a DSF file kind 100. Storing 300 here makes sure that the 300 found after the
    // update was kept and not worked out anew.
    ASSERT_EQ(importer->ImportTmp(&file, &owner, 0, 300, 0, nullptr, nullptr, &result), S_OK);
    EXPECT_EQ(Values(0, 500, c, -2), std::vector<std::string>{"300"});
    const int32_t id = 214;
    const BStr artist = BStr::FromUtf8("Trio");
    // One property is passed as two arrays of length 1, hence the plain addresses of id and
    // artist.
    ASSERT_EQ(importer->Update(&file, &owner, 0, 1, 1, &id, &artist, &result), S_OK) << LastError(importer.Get()).second;
    EXPECT_EQ(Values(0, 500, c, -2), std::vector<std::string>{"300"});
    EXPECT_EQ(Values(0, 500, c, 214), std::vector<std::string>{"Trio"});
    EXPECT_EQ(Values(0, 500, c, 113), std::vector<std::string>{"1"}) << "the framework's properties arrive";

    // A folder update gives the entries inside only the caller's properties.
    const BStr folder = BStr::FromUtf8(album);
    const BStr genre = BStr::FromUtf8("Chamber");
    const int32_t genreId = 212;
    ASSERT_EQ(importer->Update(&folder, &owner, 1, 0, 1, &genreId, &genre, &result), S_OK);
    EXPECT_EQ(Values(0, 500, c, 212), std::vector<std::string>{"Chamber"});
    // The title is unchanged: the folder's update brought the entry inside the genre and nothing
    // of the folder's own.
    EXPECT_EQ(Values(0, 500, c, -3), std::vector<std::string>{"c.dsf"});

    // A flag file named by the path cancels a deletion before anything goes.
    fs::path run;
    // This is the run folder set up by the fixture, where the importer looks too. The flag's name
    // is made from the normalised path without a trailing separator, so both sides must normalise
    // alike to meet.
    ASSERT_EQ(UserRuntimeFolder(run), S_OK);
    WriteFile((run / CancelFlagName(NormalizePath(c, true))).string(), {});
    // Override 1 would have authorised this deletion, so the 1 returned and the entry still
    // present are due to the flag alone.
    EXPECT_EQ(Delete(importer.Get(), c, 1, 1), 1);
    EXPECT_EQ(Values(0, 500, c, -2).size(), 1u);
}

// Renames in two calls, as the third argument decides what moves: after the call with 0 the
// entries below the folder have the new prefix, and after the call with 1 the folder's own entry
// has it too.
TEST_F(Importer, RenameMovesAFolderPrefix)
{
    auto importer = Make(Services());
    int32_t result = -1;
    fs::create_directories(m_music + "/Old/x");
    // Sixteen zero bytes are no valid WAV file. The entry is still created, because ImportTmp is
    // told the kind by its caller.
    WriteFile(m_music + "/Old/x/a.wav", Bytes(16, 0));
    const BStr owner = BStr::FromUtf8(kOwner);
    ASSERT_EQ(Import(importer.Get(), m_music + "/Old", &result), S_OK);
    ASSERT_EQ(Import(importer.Get(), m_music + "/Old/x", &result), S_OK);
    const BStr wav = BStr::FromUtf8(m_music + "/Old/x/a.wav");
    ASSERT_EQ(importer->ImportTmp(&wav, &owner, 0, 300, 0, nullptr, nullptr, &result), S_OK)
        << LastError(importer.Get()).second;
    const BStr from = BStr::FromUtf8(m_music + "/Old"), to = BStr::FromUtf8(m_music + "/New");
    ASSERT_EQ(importer->Rename(&from, &to, 0, &result), S_OK) << LastError(importer.Get()).second;
    EXPECT_EQ(Values(0, 500, m_music + "/New/x/a.wav", -3), std::vector<std::string>{"a.wav"});
    EXPECT_EQ(Values(0, 500, m_music + "/New/x", -2), (std::vector<std::string>{"403", "303"}));
    EXPECT_TRUE(Values(0, 500, m_music + "/Old/x/a.wav", -2).empty());
    ASSERT_EQ(importer->Rename(&from, &to, 1, &result), S_OK);
    // The title follows the path: it is now the last part of the new one.
    EXPECT_EQ(Values(0, 500, m_music + "/New", -3), std::vector<std::string>{"New"});
    EXPECT_EQ(importer->Rename(&from, nullptr, 1, &result), S_FALSE);
    EXPECT_EQ(LastError(importer.Get()), (std::pair<int32_t, std::string>{E_UNEXPECTED, "Invalid argument."}));
    // The last part alone has 255 characters, so the whole path is longer than that wherever the
    // music folder lies.
    const BStr tooLong = BStr::FromUtf8(m_music + "/" + std::string(255, 'n'));
    EXPECT_EQ(importer->Rename(&from, &tooLong, 1, &result), S_FALSE);
    EXPECT_EQ(LastError(importer.Get()), (std::pair<int32_t, std::string>{E_INVALIDARG, "New file path is too long."}));
}

// Runs one server that gives way after three refusals and one that never does, both on the manual
// clock, so that no real time is spent waiting.
TEST_F(Importer, BusyServerIsAskedAgainForTenSeconds)
{
    for (const int busy : {3, -1}) {
        SCOPED_TRACE(busy);
        ComPtr<BusyServer> server;
        ImporterServices s = Services();
        auto real = s.makeDatabase;
        // Does the work of ServicesThrough with a chosen busy count. Capturing by reference holds
        // because the importer is declared later in the loop body and is therefore destroyed
        // before the captured variables.
        s.makeDatabase = [&](ComPtr<cdb::ITwCdbDatabase>& out) {
            ComPtr<cdb::ITwCdbDatabase> db;
            HRESULT hr = real(db);
            server = MakeCom<BusyServer>(db, busy, m_clock);
            out = ComPtr<cdb::ITwCdbDatabase>(server.Get());
            return hr;
        };
        // Make is not used here because it expects the opening to succeed.
        auto importer = MakeCom<CTwCdbFileImport>(std::move(s));
        // Both rounds share the fixture's clock, which the first has already moved on, so times
        // are measured from here.
        const uint64_t start = m_clock.NowMs();
        int32_t result = -1;
        if (busy > 0) {
            EXPECT_EQ(importer->OpenDB(7, &result), S_OK);
            ASSERT_EQ(server->opens.size(), 4u);
            // Four attempts spread over 300 ms are three pauses of 100 ms on average.
            EXPECT_EQ(server->opens.back() - start, 300u);
        } else {
            EXPECT_EQ(importer->OpenDB(3, &result), S_FALSE);
            EXPECT_EQ(result, E_FAIL);
            EXPECT_EQ(LastError(importer.Get()), (std::pair<int32_t, std::string>{kBusy, "Failed to open database."}));
            EXPECT_GE(m_clock.NowMs() - start, 10000u);
            // The upper bound leaves room for one more pause of 100 ms: the importer may overrun
            // the ten seconds by a single step, but not go on asking.
            EXPECT_LE(m_clock.NowMs() - start, 10100u);
        }
    }
}

// An update that fails part way never removes the thumbnail an entry names: the new one
// given to the entry before the mirror's update failed stays with it.
TEST_F(Importer, AFailedUpdateKeepsTheThumbnailsEntriesName)
{
    // In round 1 the entry's own update fails, in round 2 that of its mirror. Both rounds use the
    // same database and thumbnail folder, so the second import of Album is refused as already
    // registered, which is why its outcome is ignored.
    for (const int failing : {1, 2}) {
        SCOPED_TRACE(failing);
        ComPtr<BusyServer> server;
        auto importer = Make(ServicesThrough(server));
        int32_t result = -1;
        (void)Import(importer.Get(), m_music + "/Album", &result); // the folder comes first
        const std::string name = "Album/t" + std::to_string(failing) + ".dsf";
        const std::string file = Dsf(name, Jpeg());
        ASSERT_EQ(Import(importer.Get(), file, &result), S_OK);
        const std::string thumbnail = m_thumbs + "/t" + std::to_string(failing) + "_dsf.jpg";
        ASSERT_EQ(Values(0, 500, file, 504), std::vector<std::string>{thumbnail});
        // Counting starts after the import, so updates made while importing cannot use up the
        // number meant for the failing one.
        server->updates = 0;
        server->failUpdate = failing;
        const BStr path = BStr::FromUtf8(file), owner = BStr::FromUtf8(kOwner);
        const int32_t id = 214;
        const BStr artist = BStr::FromUtf8("Trio");
        (void)importer->Update(&path, &owner, 0, 1, 1, &id, &artist, &result);
        EXPECT_EQ(server->updates, failing) << "the failure ends the update";
        const std::vector<std::string> named = Values(0, 500, file, 504);
        ASSERT_EQ(named.size(), 1u);
        EXPECT_TRUE(fs::exists(named[0])) << named[0];
        // With the first update refused, the entry still names the old picture. With the second
        // refused, the entry's own update has already been stored and names the new one.
        if (failing == 1)
            EXPECT_EQ(named[0], thumbnail) << "nothing was updated";
        else
            EXPECT_NE(named[0], thumbnail) << "the entry has its new thumbnail";
        // Only the named one is left.
        EXPECT_EQ(std::distance(fs::directory_iterator(m_thumbs), fs::directory_iterator()), failing) << "t1 and t2";
    }
}

TEST_F(Importer, ARefusedRenditionTakesItsContentAlong)
{
    ComPtr<BusyServer> server;
    auto importer = Make(ServicesThrough(server));
    int32_t result = -1;
    const std::string album = m_music + "/Album";
    ASSERT_EQ(Import(importer.Get(), album, &result), S_OK);
    const std::string kept = Dsf("Album/kept.dsf");
    ASSERT_EQ(Import(importer.Get(), kept, &result), S_OK);

    // Switched on only now, so that the file before it received its rendition and can show that
    // the clean-up touches nothing else.
    server->failRenditions = true;
    const std::string lost = Dsf("Album/lost.dsf");
    EXPECT_NE(Import(importer.Get(), lost, &result), S_OK);
    EXPECT_EQ(LastError(importer.Get()), (std::pair<int32_t, std::string>{E_FAIL, "Failed to create rendition."}));
    EXPECT_TRUE(Values(0, 500, lost, -2).empty()) << "the content without its rendition is deleted again";
    EXPECT_TRUE(Values(1, 500, lost, -2).empty()) << "no mirror either";
    EXPECT_EQ(Values(0, 500, kept, -2), std::vector<std::string>{"100"}) << "the earlier file stays";
}

TEST_F(Importer, ThumbnailNamesAndTheTimeLimit)
{
    auto importer = Make(Services());
    // The picture is handed over as a binary item inside a Variant, so no audio file is needed. No
    // song.wav is ever written either: the path serves only to form the thumbnail's name.
    auto cover = MakeCom<CTwCsBinaryItem>();
    const Bytes jpeg = Jpeg();
    ASSERT_EQ(cover->SetData(static_cast<uint32_t>(jpeg.size()), jpeg.data()), S_OK);
    const Variant source(ComPtr<IUnknown>(cover.Get()));
    std::string out;
    int32_t result = -1;
    ASSERT_EQ(importer->CreateThumbnail(m_music + "/song.wav", 100, source, out), S_OK);
    EXPECT_EQ(out, m_thumbs + "/song_wav.jpg");
    ASSERT_EQ(importer->CreateThumbnail(m_music + "/song.wav", 100, source, out), S_OK);
    // The first name is taken by now, so a number is added before the extension and the existing
    // file is not overwritten.
    EXPECT_EQ(out, m_thumbs + "/song_wav_0.jpg");

    // Makes a folder path of exactly 250 characters: m_thumbs, a separator and 249 minus the
    // length of m_thumbs letters. Adding /song_wav.jpg would make 263. The thumbnail folder itself
    // must not be longer than 249.
    const std::string deep = m_thumbs + "/" + std::string(250 - m_thumbs.size() - 1, 'd');
    fs::create_directories(deep);
    // The importer is already open, so the next results also show that a changed folder is taken
    // up without opening again.
    SetText(RegistryHive::LocalMachine, "SOFTWARE\\Quenvar Corporation\\Pelk Entertainment\\1.0\\System",
            "ThumbnailFolder", deep);
    ASSERT_EQ(importer->CreateThumbnail(m_music + "/song.wav", 100, source, out), S_OK);
    // In the long folder the stem song gives way to a number, while the extension part and the
    // numbering of taken names work as before.
    EXPECT_EQ(out, deep + "/115_wav.jpg");
    ASSERT_EQ(importer->CreateThumbnail(m_music + "/song.wav", 100, source, out), S_OK);
    EXPECT_EQ(out, deep + "/115_wav_0.jpg");
    EXPECT_EQ(importer->CreateThumbnail(m_music + "/song.wav", 100, Variant(), out), E_FAIL);

    ASSERT_EQ(importer->CloseDB(&result), S_OK);
    // A converter that never reports: the thumbnail fails after ten seconds of the
    // importer's clock, and the entry is created without it.
    ExpiringClock expiring;
    auto silent = MakeCom<SilentThumbnailClass>();
    // The silent class is registered instead of the real thumbnail class, so this importer's
    // thumbnails go to the converter that never reports.
    ImporterServices s = Services([&](ITwCsManager* m) { (void)m->RegisterClass(GUID_NULL, 2, silent.Get()); });
    // Replaces the manual clock before the services are moved into the importer. The wait for the
    // converter then ends at once instead of taking real seconds.
    s.clock = &expiring;
    auto slow = Make(std::move(s));
    ASSERT_EQ(Import(slow.Get(), m_music + "/Album", &result), S_OK);
    const std::string path = Dsf("Album/slow.dsf", jpeg);
    ASSERT_EQ(Import(slow.Get(), path, &result), S_OK);
    // The converter was started once, so the thumbnail is missing because of the time limit and
    // not because the converter was never reached.
    EXPECT_EQ(silent->converter->plays, 1);
    EXPECT_GE(expiring.NowMs(), 10000u);
    EXPECT_EQ(Values(0, 500, path, 504), std::vector<std::string>{"<none>"});
}

TEST(ImporterText, PathsQuotingAndBlankTitles)
{
    // With true a trailing separator is removed, with false one is added.
    EXPECT_EQ(NormalizePath("/M/A/", true), "/M/A");
    EXPECT_EQ(NormalizePath("/M/A", false), "/M/A/");
    EXPECT_EQ(QuoteForQuery(R"(/a"b\c)"), R"("/a\"b\\c")");
    // The old name is not passed in. The part of the path that follows the new folder's parent,
    // here /M/, is replaced: Old becomes New and the rest stays. A path that does not begin with
    // that parent comes back unchanged.
    EXPECT_EQ(RewriteFolderPrefix("/M/Old/x/a.wav", "/M/New"), "/M/New/x/a.wav");
    EXPECT_EQ(RewriteFolderPrefix("/M/Old", "/M/New"), "/M/New");
    EXPECT_EQ(RewriteFolderPrefix("/X/M/Old/a.wav", "/M/New"), "/X/M/Old/a.wav") << "only a leading match";
    EXPECT_EQ(RewriteFolderPrefix("/Mx/Old/a.wav", "/M/New"), "/Mx/Old/a.wav") << "ends at a separator";
    EXPECT_TRUE(IsBlankText(""));
    // The ideographic space U+3000 counts as blank just as an ordinary space does, while a single
    // visible character anywhere makes the text not blank.
    EXPECT_TRUE(IsBlankText("\u3000\u3000 "));
    EXPECT_FALSE(IsBlankText("\u66F2"));
    EXPECT_FALSE(IsBlankText(" a "));
}

} // namespace

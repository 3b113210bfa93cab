// Content database registration: the calls on a recording importer over the real
// framework core and DSF component, when registration is possible, and a finished DSF
// run of the real device entered into the real importer's database.

#include "devrix/connectors/CMdTagsmithExporter.h"
#include "devrix/connectors/CMdTwCdbRegistrar.h"
#include "devrix/tests/DevrixFixture.h"
#include "model/helpers/CBWRegistry.h"
#include "platform/com/ModuleLoader.h"
#include "platform/framework/contentdb/ContentDatabase.h"
#include "platform/keepawake/IKeepAwake.h"
#include "platform/registry/Registry.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>

using namespace mdtest;
using platform::BStr;
using platform::ComPtr;
namespace fs = std::filesystem;

namespace {

// The script code that makes the registrar delete the old folder entry and import the folder a
// second time.
constexpr int32_t kDenied = static_cast<int32_t>(E_ACCESSDENIED);
// The owner text expected in each Import and Delete call, and again as property 203 of the entries
// in the real database.
constexpr const char* kOwner = "Pelk_Entertainment_File_Importer:Pelk Entertainment";

// An importer that records each call and answers the last-error codes of a script
// (one per Import or Delete, 0 when the script is used up).
class RecordingImporter final : public platform::ComObject<fwcomp::ITwCdbFileImport> {
public:
    // Opening and closing are only noted and use up no script entry, so a script counts Import and
    // Delete calls alone.
    HRESULT OpenDB(int32_t scope, int32_t* result) noexcept override { return Note("OpenDB " + std::to_string(scope), result); }
    HRESULT CloseDB(int32_t* result) noexcept override { return Note("CloseDB", result); }
    HRESULT Import(const BStr* file, const BStr* owner, int32_t override, int32_t count, const int32_t* ids,
                   const BStr* values, int32_t* result) noexcept override
    {
        // Keyed by property id, so a test can look a value up whatever order the registrar sends
        // the properties in.
        std::map<int32_t, std::string> props;
        for (int32_t i = 0; i < count; ++i)
            props[ids[i]] = values[i].Utf8();
        // Kept before the scripted answer is known: a refused import is in this list too.
        imported.push_back(props);
        // The call text carries the property count but not the properties; those are compared
        // through the imported list.
        return Scripted("Import " + file->Utf8() + " " + owner->Utf8() + " " + std::to_string(override) + " " +
                            std::to_string(count),
                        result);
    }
    HRESULT Update(const BStr*, const BStr*, int32_t, int32_t, int32_t, const int32_t*, const BStr*, int32_t*) noexcept override { return E_NOTIMPL; }
    HRESULT Delete(const BStr* file, const BStr* owner, int32_t override, int32_t exact, int32_t* result) noexcept override
    {
        // The last number is the exact flag, which tells the registrar's first delete (1) from its
        // second (0).
        return Scripted("Delete " + file->Utf8() + " " + owner->Utf8() + " " + std::to_string(override) + " " +
                            std::to_string(exact),
                        result);
    }
    HRESULT Rename(const BStr*, const BStr*, int32_t, int32_t*) noexcept override { return E_NOTIMPL; }
    // Hands the code of the last Import or Delete out once: the exchange leaves 0 behind, so a
    // second query without a new call in between reports no error.
    HRESULT GetLastError(int32_t* code, BStr* message, int32_t* result) noexcept override
    {
        // Logged like the other calls, so the expected lists also prove that the registrar asks
        // for the error after each Import and Delete.
        calls.push_back("GetLastError");
        *code = std::exchange(m_last, 0);
        *message = BStr();
        *result = 0;
        return S_OK;
    }
    HRESULT ImportBy(const BStr*, const BStr*, int32_t, int32_t, const int32_t*, const platform::Variant*, int32_t,
                     const int32_t*, const BStr*, int32_t*) noexcept override { return E_NOTIMPL; }
    HRESULT ImportTmp(const BStr*, const BStr*, int32_t, int32_t, int32_t, const int32_t*, const BStr*, int32_t*) noexcept override { return E_NOTIMPL; }
    HRESULT ImportAnywhere(const BStr*, const BStr*, int32_t, int32_t, const int32_t*, const platform::Variant*,
                           int32_t, const int32_t*, const BStr*, int32_t*) noexcept override { return E_NOTIMPL; }
    HRESULT SetContainerProperty(int32_t count, const int32_t* ids, const BStr* values, int32_t* result) noexcept override
    {
        // Ids and values go into the text in the order given, so here, unlike in Import, the order
        // of the properties is part of what the test compares.
        std::string call = "SetContainerProperty";
        for (int32_t i = 0; i < count; ++i)
            call += " " + std::to_string(ids[i]) + "=" + values[i].Utf8();
        return Note(call, result);
    }

    // Codes still to be answered, the front one next. A test fills it before it calls Register.
    std::deque<int32_t> script;
    std::vector<std::string> calls;
    std::vector<std::map<int32_t, std::string>> imported;

private:
    // Logs a call that cannot fail in these tests: the result is 0 and the script stays as it is.
    HRESULT Note(const std::string& call, int32_t* result)
    {
        calls.push_back(call);
        *result = 0;
        return S_OK;
    }
    // Logs the call, then takes the next script code, which becomes both the call's result and
    // what GetLastError reports. With the script {0, E_FAIL} the first Import succeeds and the
    // second one fails.
    HRESULT Scripted(const std::string& call, int32_t* result)
    {
        calls.push_back(call);
        m_last = 0;
        if (!script.empty()) {
            m_last = script.front();
            script.pop_front();
        }
        *result = m_last;
        // A refusal comes back as S_FALSE, which SUCCEEDED() accepts. The caller learns of it only
        // from the result or from GetLastError.
        return m_last == 0 ? S_OK : S_FALSE;
    }
    // Code of the latest scripted call until GetLastError takes it.
    int32_t m_last = 0;
};

// Registry hives, data and runtime folders in a temporary folder; a program folder
// with the framework core, the DSF component and the importer.
struct ContentRig {
    // Prepares the whole environment in one order: folders first, then the variables that point to
    // them, then the registry value. The value has to come after the variables, or it would not go
    // into the temporary hive.
    ContentRig()
    {
        for (const char* name : {"user", "machine", "data", "run", "program"})
            fs::create_directories(dir.File(name));
        ::chmod(dir.File("run").c_str(), 0700);
        Env("QVLD_REGISTRY_USER_DIR", "user");
        Env("QVLD_REGISTRY_MACHINE_DIR", "machine");
        Env("XDG_DATA_HOME", "data");
        Env("XDG_RUNTIME_DIR", "run");
        // The modules are copied side by side, so that a registrar given this folder finds the
        // importer there and the manager can be loaded from it.
        for (const char* name : {"libTwCs.so", "libTwCsDsfFile.so", fwcomp::kImporterModule})
            fs::copy_file(fs::path(QVLD_MODULE_FOLDER) / name, dir.File(std::string("program/") + name));
        // The DSF component serves files only once a DSD driver is chosen.
        platform::RegistryKey key;
        EXPECT_EQ(platform::RegistryKey::Create(platform::RegistryHive::CurrentUser,
                                                "Software\\Quenvar Corporation\\DSD ASIO Settings", key),
                  S_OK);
        const std::string driver = "ALSA default";
        // The length counts the terminating zero, hence the + 1.
        EXPECT_EQ(key.SetValue("CurrentASIODriverName", platform::REG_SZ, driver.c_str(),
                               static_cast<uint32_t>(driver.size() + 1)),
                  S_OK);
    }
    // Puts the environment back for the tests that follow. A variable that was unset or empty
    // before is unset again.
    ~ContentRig()
    {
        for (const auto& [name, old] : saved)
            old.empty() ? ::unsetenv(name.c_str()) : ::setenv(name.c_str(), old.c_str(), 1);
    }
    // Points a variable at a subfolder and remembers its old value. Use it once per name: the
    // destructor restores from front to back, so a second entry would bring the temporary path
    // back last.
    void Env(const char* name, const char* sub)
    {
        // The old value is copied into a string before setenv, which may invalidate the pointer
        // that getenv returned.
        const char* old = std::getenv(name);
        saved.emplace_back(name, old ? old : "");
        ::setenv(name, dir.File(sub).c_str(), 1);
    }
    // The platform's version file, named by its settings (nullptr: no setting).
    void Platform(const char* version)
    {
        // The setting does not hold the version itself but the path of a text file whose line is
        // the version.
        CBWRegistry settings;
        settings.SetKey("Quenvar Corporation", "Shared Info", "VersionPath\\Pelk Entertainment Platform");
        if (version == nullptr) {
            (void)settings.DeleteValue("version");
            return;
        }
        // The stream is a temporary, so the file is written and closed by the end of this
        // statement, before the setting names it.
        std::ofstream(dir.File("platform.txt")) << version << "\r\n";
        ASSERT_TRUE(settings.WriteString("version", dir.File("platform.txt"), true));
    }
    // Returns a maker that loads the manager from the copied framework core. The path is captured
    // by value, so the maker does not depend on this rig object.
    CMdTwCdbRegistrar::ManagerMaker Manager() const
    {
        const fs::path core = dir.File("program/libTwCs.so");
        return [core](ComPtr<platform::twcs::ITwCsManager>& out) {
            return platform::CreateInstanceFromDll(core, platform::twcs::CLSID_TwCsManager, nullptr, 1,
                                                    platform::twcs::ITwCsManager::kIid, out.PutVoid());
        };
    }
    TempDir dir;
    // Names and old values of the changed variables, in the order Env changed them.
    std::vector<std::pair<std::string, std::string>> saved;
};

// A DSF album of two tracks with its files in place.
struct Album {
    // Builds the state a finished DSF run leaves without running the device: Setup fixes the file
    // names, then short silent DSF files are written under them. Flags and output folder are set
    // before Setup, and the names are asked for after it.
    explicit Album(ContentRig& rig)
    {
        SoxWave(rig.dir.File("a.wav"), 44100, 16, 2, 2);
        project = MakeProject(CLDProject::kModePcm, 2, 16, 44100, {rig.dir.File("a.wav")},
                              {{0, 44100, "First"}, {44100, 88200, "Second"}}, "Nocturnes");
        song.SetProject(project.get());
        song.SetFlags(MD_TARGET_DSD | MD_REGISTER_DB);
        EXPECT_EQ(song.SetOutputFolder(rig.dir.File("out")), S_OK);
        EXPECT_EQ(song.Setup(), S_OK);
        for (int32_t i = 0; i < 2; ++i) {
            EXPECT_EQ(song.GetTrackFileName(i, &files[i]), S_OK);
            pooltest::WriteSilentDsf(files[i], 4410);
        }
        folder = fs::path(files[0]).parent_path().string();
    }
    // Declared before the song, which is given a plain pointer to it, so the project is destroyed
    // after the song.
    std::unique_ptr<CLDProject> project;
    CMdSongInfo song;
    std::string files[2];
    std::string folder;
};

} // namespace

// Checks the exact sequence of importer calls for success, for replacing an old entry and for
// refusals at each stage, then the properties sent with each file.
TEST(ContentRegistrar, AlbumThenFilesInTheImportersOrder)
{
    ContentRig rig;
    Album album(rig);
    const std::string f = album.folder, one = album.files[0], two = album.files[1];
    ASSERT_EQ(f, rig.dir.File("out"));
    // Properties without a text, here 214 and 212, are still sent, with an empty value.
    const std::string props = "SetContainerProperty 11180=" + f + " -3=Nocturnes 214= 212=";
    // Override is -1 and the property count 0: the folder itself is imported bare.
    const std::string folderImport = "Import " + f + " " + kOwner + " -1 0";
    // Left open at the end: each case appends the exact flag, 1 or 0.
    const std::string del = "Delete " + f + " " + kOwner + " 0 ";
    auto fileImport = [&](const std::string& file) { return "Import " + file + " " + kOwner + " -1 "; };
    // The script decides the path. With {kDenied} the folder import is denied and later calls get
    // 0, so both deletes, the second folder import and the files follow. With {kDenied, E_FAIL}
    // the first delete fails and the registrar goes straight to CloseDB. In each case the database
    // is closed, and Register returns the code that ended the run.
    struct Case {
        const char* name;
        std::deque<int32_t> script;
        HRESULT result;
        std::vector<std::string> calls; // a trailing "~" matches any property count
    } cases[] = {
        {"fresh album", {}, S_OK,
         {"OpenDB 3", props, folderImport, "GetLastError", fileImport(one) + "~", "GetLastError",
          fileImport(two) + "~", "GetLastError", "CloseDB"}},
        {"registered before", {kDenied}, S_OK,
         {"OpenDB 3", props, folderImport, "GetLastError", del + "1", "GetLastError", del + "0", "GetLastError",
          folderImport, "GetLastError", fileImport(one) + "~", "GetLastError", fileImport(two) + "~", "GetLastError",
          "CloseDB"}},
        {"the old entry cannot go", {kDenied, static_cast<int32_t>(E_FAIL)}, E_FAIL,
         {"OpenDB 3", props, folderImport, "GetLastError", del + "1", "GetLastError", "CloseDB"}},
        {"folder refused", {static_cast<int32_t>(E_NOTIMPL)}, E_NOTIMPL,
         {"OpenDB 3", props, folderImport, "GetLastError", "CloseDB"}},
        {"first file refused", {0, static_cast<int32_t>(E_FAIL)}, E_FAIL,
         {"OpenDB 3", props, folderImport, "GetLastError", fileImport(one) + "~", "GetLastError", "CloseDB"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new importer for each case keeps logs and scripts apart; the album and its files are
        // shared, since registering does not change them here.
        auto importer = platform::MakeCom<RecordingImporter>();
        importer->script = c.script;
        // The maker hands out the test's own importer, so its log can be read after Register has
        // let go of it.
        CMdTwCdbRegistrar registrar({[&](ComPtr<fwcomp::ITwCdbFileImport>& out) {
                                         out = ComPtr<fwcomp::ITwCdbFileImport>(importer.Get());
                                         return S_OK;
                                     },
                                     rig.Manager(), {}});
        EXPECT_EQ(registrar.Register(album.song), c.result);
        // Has to stop the test on a mismatch, because the loop below indexes the recorded calls by
        // the expected ones.
        ASSERT_EQ(importer->calls.size(), c.calls.size());
        for (size_t i = 0; i < c.calls.size(); ++i) {
            const std::string& want = c.calls[i];
            // Compares only the text before the mark. The property count depends on what the DSF
            // component reports, so it is left out.
            if (!want.empty() && want.back() == '~')
                EXPECT_EQ(importer->calls[i].substr(0, want.size() - 1), want.substr(0, want.size() - 1)) << i;
            else
                EXPECT_EQ(importer->calls[i], want) << i;
        }
    }

    // A file carries what the DSF object reports and the track's texts.
    auto importer = platform::MakeCom<RecordingImporter>();
    CMdTwCdbRegistrar registrar({[&](ComPtr<fwcomp::ITwCdbFileImport>& out) {
                                     out = ComPtr<fwcomp::ITwCdbFileImport>(importer.Get());
                                     return S_OK;
                                 },
                                 rig.Manager(), {}});
    ASSERT_EQ(registrar.Register(album.song), S_OK);
    // One folder import and two file imports, in that order.
    ASSERT_EQ(importer->imported.size(), 3u);
    EXPECT_TRUE(importer->imported[0].empty()) << "the folder goes without properties";
    // The values each file must carry at least. The track title (-3) differs between the two,
    // while the album title (216) and the rest are the same.
    const std::map<int32_t, std::string> expected[] = {
        {{11110, "1"}, {11112, "2"}, {-3, "First"}, {216, "Nocturnes"}, {130, "2"}, {114, "2822400"}},
        {{11110, "1"}, {11112, "2"}, {-3, "Second"}, {216, "Nocturnes"}, {130, "2"}, {114, "2822400"}},
    };
    for (int i = 0; i < 2; ++i) {
        // Index 0 is the folder, so track i is entry i + 1.
        const auto& got = importer->imported[static_cast<size_t>(i + 1)];
        for (const auto& [id, value] : expected[i]) {
            ASSERT_TRUE(got.contains(id)) << "track " << i << " id " << id;
            EXPECT_EQ(got.at(id), value) << "track " << i << " id " << id;
        }
        // Both ids must be there even though the album has no text for them.
        EXPECT_TRUE(got.contains(214) && got.contains(212));
        // Six expected values plus 214 and 212 make eight; a ninth can only come from the DSF
        // object.
        EXPECT_GT(got.size(), expected[i].size() + 2) << "the object's own properties";
    }
}

// Checks how the platform version and the importer's presence decide the answer, and that the
// first answer is kept for the registrar's lifetime.
TEST(ContentRegistrar, RegistrableByThePlatformVersion)
{
    ContentRig rig;
    // The limit lies between 1.1.99 and 1.2.00. The parts compare as numbers: 1.10.0 passes
    // although as text it would sort before 1.2. A missing or unreadable version is an error with
    // the answer 0, while a missing importer is a plain no.
    struct Case {
        const char* name;
        const char* version; // nullptr: no setting
        bool present;
        int32_t registrable;
        HRESULT result;
    } cases[] = {
        {"no platform", nullptr, true, 0, kMdFileNotFound},
        {"1.1.99", "1.1.99", true, 0, S_OK},
        {"1.2.00", "1.2.00", true, 1, S_OK},
        {"1.10.0", "1.10.0", true, 1, S_OK},
        {"unreadable", "one.two", true, 0, E_FAIL},
        {"no importer", "2.0.0", false, 0, S_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rig.Platform(c.version);
        int made = 0;
        // This maker counts its calls and fails, so any attempt to open the importer shows up in
        // the count.
        CMdTwCdbRegistrar registrar({[&](ComPtr<fwcomp::ITwCdbFileImport>&) { return ++made, E_FAIL; }, rig.Manager(),
                                     [&] { return c.present; }});
        // Starts at -1 to show that the answer is written in the failing cases too, as 0.
        int32_t registrable = -1;
        EXPECT_EQ(registrar.IsRegistrable(&registrable), c.result);
        EXPECT_EQ(registrable, c.registrable);
        EXPECT_EQ(made, 0) << "asking never opens the importer";
        // The answer is kept.
        rig.Platform(c.registrable != 0 ? "1.0.0" : "9.0.0");
        // The version file now says the opposite, yet the answer stays. After a failed first query
        // the second one returns S_OK with the kept 0, so the error is reported once only.
        EXPECT_EQ(registrar.IsRegistrable(&registrable), S_OK);
        EXPECT_EQ(registrable, c.registrable);
    }
    // The program's registrar looks for the importer in its folder.
    rig.Platform("1.2.0");
    int32_t registrable = -1;
    // Built from a folder alone, without makers: the importer copied into the program folder makes
    // the answer 1.
    EXPECT_EQ(CMdTwCdbRegistrar(rig.dir.File("program")).IsRegistrable(&registrable), S_OK);
    EXPECT_EQ(registrable, 1);
    // Same version, but a folder without the importer: the answer is 0 and no error.
    EXPECT_EQ(CMdTwCdbRegistrar(rig.dir.File("nowhere")).IsRegistrable(&registrable), S_OK);
    EXPECT_EQ(registrable, 0);
}

// Runs the device twice against the real importer, then reads the database directly to see which
// entries are left.
TEST(ContentRegistrar, AFinishedDsfRunEntersItsFilesIntoTheDatabase)
{
    ContentRig rig;
    rig.Platform("1.2.0");
    RegistrarRun run(rig.dir.File("program"), 1, rig.dir);
    ASSERT_EQ(run.Registrable(), 1);
    const std::string out = rig.dir.File("out");
    // Twice: the second run finds the album folder registered and registers it afresh.
    for (int n = 0; n < 2; ++n) {
        SCOPED_TRACE(n);
        run.Run(MD_TARGET_DSD | MD_REGISTER_DB);
    }

    ComPtr<platform::cdb::ITwCdbDatabase> db;
    ASSERT_EQ(platform::cdb::CreateContentDatabase(platform::cdb::DefaultDatabasePath(),
                                                   platform::cdb::ITwCdbDatabase::kIid, db.PutVoid()),
              S_OK);
    // Makes sure the database lies in the temporary data folder before it is opened, so the test
    // cannot read the user's own.
    ASSERT_TRUE(platform::cdb::DefaultDatabasePath().string().starts_with(rig.dir.File("data")));
    ASSERT_EQ(db->Open(1, 0, 0), S_OK);
    // Collects one property from the entries for a path. An empty list means that the search
    // failed or that no entry of kind "100" matched.
    auto values = [&](const std::string& path, int32_t wanted) {
        int32_t count = 0;
        std::vector<std::string> found;
        const std::string query = "500 = \"" + path + "\"";
        // The order matters: the cursor is moved to the first row only when the search succeeded
        // and found something.
        if (FAILED(db->Search(BStr::FromUtf8("subroot1"), BStr::FromUtf8(query), {wanted, -2}, {-1}, {1}, &count)) ||
            count == 0 || FAILED(db->MoveFirst()))
            return found;
        // MoveFirst has already placed the cursor, so the row is read before MoveNext, whose
        // failure ends the loop.
        do {
            std::vector<BStr> v, kind;
            (void)db->GetValues(wanted, &v);
            (void)db->GetValues(-2, &kind);
            if (!kind.empty() && kind[0].Utf8() == "100")
                found.push_back(v.empty() ? std::string("<none>") : v[0].Utf8());
        } while (SUCCEEDED(db->MoveNext()));
        return found;
    };
    // The second run wrote files of their own names; its registration replaced the album.
    for (const auto& [file, title] : {std::pair{"01-Half(1).dsf", "Half"}, std::pair{"02-Rest(1).dsf", "Rest"}}) {
        const std::string path = out + "/" + file;
        ASSERT_TRUE(fs::exists(path)) << path;
        // Comparing with a list of one value also catches an entry registered twice.
        EXPECT_EQ(values(path, -3), std::vector<std::string>{title}) << path;
        EXPECT_EQ(values(path, 216), std::vector<std::string>{"Nocturnes"}) << path;
        EXPECT_EQ(values(path, 203), std::vector<std::string>{kOwner}) << path;
    }
    // The first run's names must no longer be found: deleting the album folder's entry took its
    // files' entries along.
    for (const char* file : {"01-Half.dsf", "02-Rest.dsf"})
        EXPECT_TRUE(values(out + "/" + file, -3).empty()) << file << " went with the old album";
    (void)db->Close();
}

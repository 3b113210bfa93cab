// Music library registration through the real library module on a library in a
// temporary folder.

#include "devrix/connectors/CMdMVdbRegistrar.h"
#include "devrix/tests/DevrixFixture.h"
#include "model/helpers/CBWRegistry.h"
#include "model/play/CBwPlayList.h"
#include "musiclib/CBwMarovane.h"
#include "platform/tests/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <filesystem>
#include <fstream>

using namespace mdtest;
namespace fs = std::filesystem;

namespace {

struct LibraryRig {
    LibraryRig()
    {
        environment.Set("XDG_DATA_HOME", dir.File("data"));
        environment.Set("QVLD_REGISTRY_USER_DIR", dir.File("user"));
        environment.Set("QVLD_REGISTRY_MACHINE_DIR", dir.File("machine"));
        fs::create_directories(dir.File("program"));
        fs::copy_file(QVLD_BWMAROVANE_MODULE, dir.File("program/libBwMarovane.so"));
    }
    void Player(const std::string& version)
    {
        fs::create_directories(dir.File("player"));
        std::ofstream(dir.File("player/Version.txt")) << version << "\n";
        CBWRegistry player;
        player.SetKey("Quenvar Corporation", "Marovane", "Zizerer");
        ASSERT_TRUE(player.WriteString("InstalledPath", dir.File("player"), true));
    }
    // A value of the machine hive, written through a registry object pointed at it.
    void MachineValue(const char* product, const char* name, const std::string& value)
    {
        CBWRegistry key;
        key.SetKey("Quenvar Corporation", product, "Database");
        ::setenv("QVLD_REGISTRY_USER_DIR", dir.File("machine").c_str(), 1);
        if (value.empty())
            (void)key.DeleteValue(name);
        else
            EXPECT_TRUE(key.WriteString(name, value, true));
        ::setenv("QVLD_REGISTRY_USER_DIR", dir.File("user").c_str(), 1);
    }
    // The library the player reads ("Kessin Zizerer") and the one the module's settings
    // name ("Kessin Dravine", none: its default).
    void Libraries(const std::string& player, const std::string& module)
    {
        MachineValue("Kessin Zizerer", "DedavireDiru", player);
        MachineValue("Kessin Zizerer", "MetallicType", player.empty() ? "" : "audio");
        MachineValue("Kessin Dravine", "DedavireDiru", module);
    }
    TempDir dir;
    platform::testing::ScopedEnvironment environment;
};

// The library module's facade over one library file (none: the file its settings name),
// made when missing.
struct Library {
    explicit Library(const std::string& file = {})
    {
        module = ::dlopen(QVLD_BWMAROVANE_MODULE, RTLD_NOW | RTLD_LOCAL);
        EXPECT_NE(module, nullptr);
        if (module == nullptr)
            return;
        destroy = reinterpret_cast<void (*)(IBwMarovane*)>(::dlsym(module, "DestroyBWMVInstance"));
        f = reinterpret_cast<IBwMarovane* (*)()>(::dlsym(module, "CreateBWMVInstance"))();
        EXPECT_EQ(file.empty() ? f->OpenDatabase() : f->OpenDatabaseFile(file.c_str()), S_OK) << file;
        EXPECT_EQ(f->AttachDatabase(f->GetDatabaseSession()), S_OK);
    }
    ~Library()
    {
        if (f != nullptr) {
            (void)f->CloseDatabase(1);
            destroy(f);
        }
        if (module != nullptr)
            ::dlclose(module);
    }
    // The product's play-list folders, and the albums of this name.
    int32_t Folders() const
    {
        int32_t count = -1;
        EXPECT_EQ(f->GetContainerList()->ListOfType(5, &count), S_OK);
        return count;
    }
    int32_t Albums(const std::string& name) const
    {
        int32_t count = -1;
        EXPECT_EQ(f->GetContainerList()->FindPlayListByName(name, -1, &count), S_OK);
        return count;
    }
    void* module = nullptr;
    IBwMarovane* f = nullptr;
    void (*destroy)(IBwMarovane*) = nullptr;
};

} // namespace

TEST(LibraryRegistrar, VersionsAndRegistrableCases)
{
    LibraryRig rig;
    const struct {
        const char* text;
        uint32_t packed;
    } versions[] = {{"1.5.49", 1005049}, {"1.5.50", 1005050}, {"1.10.0", 1010000}, {"2.0.0", 2000000},
                    {"15.4.9", 15004009}, {"1.5", 0}, {"x.1.2", 0}};
    for (const auto& v : versions) {
        std::ofstream(rig.dir.File("v.txt")) << v.text << "\n";
        EXPECT_EQ(CMdMVdbRegistrar::ReadPlayerVersion(rig.dir.File("v.txt")), v.packed) << v.text;
    }

    // A library made by the module itself passes the probe; another file does not.
    SoxWave(rig.dir.File("a.wav"), 44100, 16, 2, 1);
    { Library made; }
    const std::string library = rig.dir.File("data/Quenvar Corporation/Kessin Dravine/MtData.mdb");
    ASSERT_TRUE(fs::exists(library));
    EXPECT_TRUE(CMdMVdbRegistrar::ProbeLibraryDatabase(library));
    EXPECT_FALSE(CMdMVdbRegistrar::ProbeLibraryDatabase(rig.dir.File("a.wav")));

    struct Case {
        const char* name;
        bool values;
        const char* version;
        int32_t registrable;
    } cases[] = {
        {"values missing", false, "1.5.50", 0}, {"player 1.5.49", true, "1.5.49", 0},
        {"player 1.5.50", true, "1.5.50", 1},   {"player 1.10.0", true, "1.10.0", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CBWRegistry database;
        database.SetKey("Quenvar Corporation", "Kessin Zizerer", "Database");
        (void)database.DeleteValue("DedavireDiru");
        if (c.values) {
            // The machine hive is written here through a second registry object of the machine.
            ::setenv("QVLD_REGISTRY_USER_DIR", rig.dir.File("machine").c_str(), 1);
            ASSERT_TRUE(database.WriteString("DedavireDiru", library, true));
            ASSERT_TRUE(database.WriteString("MetallicType", library, true));
            ::setenv("QVLD_REGISTRY_USER_DIR", rig.dir.File("user").c_str(), 1);
        } else {
            ::setenv("QVLD_REGISTRY_USER_DIR", rig.dir.File("machine").c_str(), 1);
            (void)database.DeleteValue("DedavireDiru");
            ::setenv("QVLD_REGISTRY_USER_DIR", rig.dir.File("user").c_str(), 1);
        }
        rig.Player(c.version);
        CMdMVdbRegistrar registrar(rig.dir.File("program"));
        int32_t registrable = -1;
        EXPECT_EQ(registrar.IsRegistrable(&registrable), S_OK);
        EXPECT_EQ(registrable, c.registrable);
    }
    // Not writable: not registrable.
    fs::permissions(library, fs::perms::owner_write, fs::perm_options::remove);
    if (::access(library.c_str(), W_OK) != 0) {
        CMdMVdbRegistrar registrar(rig.dir.File("program"));
        int32_t registrable = -1;
        EXPECT_EQ(registrar.IsRegistrable(&registrable), S_OK);
        EXPECT_EQ(registrable, 0);
    }
    fs::permissions(library, fs::perms::owner_write, fs::perm_options::add);
}

TEST(LibraryRegistrar, RegistersAnAlbumAndReusesTheFolder)
{
    LibraryRig rig;
    SoxWave(rig.dir.File("a.wav"), 44100, 16, 2, 3);
    auto project = MakeProject(CLDProject::kModePcm, 2, 16, 44100, {rig.dir.File("a.wav")},
                               {{0, 44100.0, "One"}, {44100.0, 88200.0, "Two"}, {88200.0, 132300.0, "Three"}},
                               "Project");
    (void)project->GetPlayer()->SetName(""); // an empty album title gives the project's
    CMdSongInfo song;
    song.SetProject(project.get());
    song.SetFlags(MD_TARGET_WAV | MD_REGISTER_DB);
    ASSERT_EQ(song.SetOutputFolder(rig.dir.File("out")), S_OK);
    ASSERT_EQ(song.Setup(), S_OK);
    for (int32_t i = 0; i < 3; ++i) {
        std::string path;
        ASSERT_EQ(song.GetTrackFileName(i, &path), S_OK);
        std::ofstream(path) << "RIFF";
    }
    // The player's library; the module's own settings name none.
    const std::string library = rig.dir.File("player-library/MtData.mdb");
    fs::create_directories(rig.dir.File("player-library"));
    { Library made(library); }
    rig.Libraries(library, "");
    rig.Player("1.5.50");
    CMdMVdbRegistrar registrar(rig.dir.File("program"));
    ASSERT_EQ(registrar.Register(song), S_OK);
    ASSERT_EQ(registrar.Register(song), S_OK);

    // Read back through the module's facade, from the library that was checked.
    Library f(library);
    EXPECT_EQ(f.Albums("Project"), 2);
    EXPECT_EQ(f.Folders(), 1); // one "Marovane Loomdeck" folder for both albums
    std::string name;
    ASSERT_EQ(f.f->GetContainerList()->GetText(0, -3, name), S_OK);
    EXPECT_EQ(name, "Marovane Loomdeck");
    // Nothing went to the module's default library.
    EXPECT_FALSE(fs::exists(rig.dir.File("data/Quenvar Corporation/Kessin Dravine/MtData.mdb")));

    // A library that is not registrable takes nothing, and the registration says so.
    rig.Libraries("", "");
    CMdMVdbRegistrar refused(rig.dir.File("program"));
    EXPECT_TRUE(FAILED(refused.Register(song)));
    EXPECT_FALSE(fs::exists(rig.dir.File("data/Quenvar Corporation/Kessin Dravine/MtData.mdb")));
}

// An output run with the program's registrar, while the player's library and the one the
// module's settings name are two files: the album goes into the player's, which the check
// examined, and the other is left as it was.
TEST(LibraryRegistrar, AnOutputRunRegistersIntoTheLibraryThatWasChecked)
{
    LibraryRig rig;
    rig.Player("1.6.0");
    const std::string player = rig.dir.File("player-library/MtData.mdb"),
                      other = rig.dir.File("module-library/MtData.mdb");
    fs::create_directories(rig.dir.File("player-library"));
    fs::create_directories(rig.dir.File("module-library"));
    { Library a(player), b(other); }
    rig.Libraries(player, other);

    RegistrarRun run(rig.dir.File("program"), 0, rig.dir);
    ASSERT_EQ(run.Registrable(), 1);
    ASSERT_EQ(run.device->SetOutputSoundQuality(2, 16, 44100), S_OK);
    run.Run(MD_TARGET_WAV | MD_REGISTER_DB);

    Library checked(player), untouched(other);
    EXPECT_EQ(checked.Albums("Nocturnes"), 1);
    EXPECT_EQ(checked.Folders(), 1);
    EXPECT_EQ(untouched.Albums("Nocturnes"), 0);
    EXPECT_EQ(untouched.Folders(), 0);
}

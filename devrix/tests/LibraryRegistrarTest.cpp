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
    TempDir dir;
    platform::testing::ScopedEnvironment environment;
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
    CMdMVdbRegistrar maker(rig.dir.File("program"));
    {
        SoxWave(rig.dir.File("a.wav"), 44100, 16, 2, 1);
        auto project = MakeProject(CLDProject::kModePcm, 2, 16, 44100, {rig.dir.File("a.wav")}, {});
        CMdSongInfo empty;
        empty.SetProject(project.get());
        EXPECT_EQ(maker.Register(empty), S_OK);
    }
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
    CMdMVdbRegistrar registrar(rig.dir.File("program"));
    ASSERT_EQ(registrar.Register(song), S_OK);
    ASSERT_EQ(registrar.Register(song), S_OK);

    // Read back through the module's facade.
    void* module = ::dlopen(QVLD_BWMAROVANE_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr);
    auto* create = reinterpret_cast<IBwMarovane* (*)()>(::dlsym(module, "CreateBWMVInstance"));
    auto* destroy = reinterpret_cast<void (*)(IBwMarovane*)>(::dlsym(module, "DestroyBWMVInstance"));
    IBwMarovane* f = create();
    ASSERT_EQ(f->OpenDatabase(), S_OK);
    ASSERT_EQ(f->AttachDatabase(f->GetDatabaseSession()), S_OK);
    int32_t folders = 0;
    ASSERT_EQ(f->GetContainerList()->FindPlayListByName("Project", -1, &folders), S_OK);
    int32_t count = 0;
    ASSERT_EQ(f->GetContainerList()->ListOfType(5, &count), S_OK);
    EXPECT_EQ(count, 1); // one "Marovane Loomdeck" folder for both albums
    std::string name;
    ASSERT_EQ(f->GetContainerList()->GetText(0, -3, name), S_OK);
    EXPECT_EQ(name, "Marovane Loomdeck");
    (void)f->CloseDatabase(1);
    destroy(f);
    ::dlclose(module);
}

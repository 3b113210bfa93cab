/*
 * Exercises the start-up path with a fake host, so that neither an engine nor a window is needed.
 * StartupTest gives every test a registry sandbox, a message sink and a runtime folder; Put seeds
 * registry values, and CBrantwellApp is then called with a FakeHost whose fields decide the
 * outcome. Within a test the order of the Put calls matters, since later expectations build on the
 * values already stored.
 */
#include "shell/startup/CBrantwellApp.h"

#include "model/helpers/CBWRegistry.h"
#include "platform/registry/tests/RegistrySandbox.h"
#include "platform/testing/TestRuntimeFolder.h"
#include "shell/common/tests/FakeMessageBoxSink.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>

namespace {

// A failed ASSERT leaves only this helper: the test is marked failed but goes on. The data is
// stored byte for byte, so strings must bring their own terminator.
void Put(platform::RegistryHive hive, const char* section, const char* name, uint32_t type, const std::string& data)
{
    platform::RegistryKey key;
    ASSERT_EQ(platform::RegistryKey::Create(hive, std::string("Software\\Quenvar Corporation\\Marovane Loomdeck\\") + section, key), S_OK);
    ASSERT_EQ(key.SetValue(name, type, data.data(), static_cast<uint32_t>(data.size())), S_OK);
}

std::string Dword(uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }
// The terminator counts in the stored size, so Sz of an empty string is one byte long, not zero.
std::string Sz(const std::string& s) { return s + '\0'; }

// The defaults pass the start checks: 1.5.4 lies above the 1.5.0 that is accepted when no minimum
// is stored.
struct FakeHost : CStartupHost {
    uint32_t version = CBrantwellApp::PackVersion(1, 5, 4);
    bool refuse = false;
    int windowRuns = 0;
    std::function<int(platform::InstanceChannel&)> window;
    uint32_t GetPxEngineVersion() override { return version; }
    bool GetWorkFolder(std::string& folder) override
    {
        folder = "/nonexistent-work";
        return true;
    }
    bool StatusWindowRefuses() override { return refuse; }
    int RunMainWindow(platform::InstanceChannel& channel) override
    {
        ++windowRuns;
        return window ? window(channel) : 0;
    }
};

class StartupTest : public testing::Test {
protected:
    platform::testing::RegistrySandbox sandbox{false};
    FakeMessageBoxSink messages;
    std::optional<platform::testing::TestRuntimeFolder> runtime;
    void SetUp() override { runtime.emplace(); }
    void TearDown() override
    {
        runtime.reset();
        // The folder is set through a free function, not the fixture, so it is cleared here to
        // keep one test's paths out of the next.
        SetProgramFolderForPaths({});
    }
    std::vector<uint32_t> Flags() const
    {
        std::vector<uint32_t> out;
        for (const auto& s : messages.shown)
            out.push_back(s.flags);
        return out;
    }
};

TEST_F(StartupTest, EngineVersionsCompareAsVersions)
{
    EXPECT_EQ(CBrantwellApp::PackVersion(1, 5, 4), 1005004u);
    EXPECT_EQ(CBrantwellApp::PackVersion(2, 0, 0), 2000000u);
    // Out-of-range parts are clamped: 1 x 1000000 + 999 x 1000 + 0, with 1234 cut to 999 and -3
    // raised to 0.
    EXPECT_EQ(CBrantwellApp::PackVersion(1, 1234, -3), 1999000u);
    struct Case {
        uint32_t stored; // 0: none stored
        bool storeZero;
        uint32_t version;
        uint32_t refusal;
    } cases[] = {
        {0, false, 0, 11106},
        {0, false, CBrantwellApp::PackVersion(1, 5, 0), 0},
        {0, false, CBrantwellApp::PackVersion(1, 4, 99), 11107},
        {0, true, CBrantwellApp::PackVersion(1, 4, 99), 11107}, // a stored 0 is no minimum
        {0, false, CBrantwellApp::PackVersion(1, 10, 0), 0},     // newer minor, more digits
        {CBrantwellApp::PackVersion(1, 6, 0), false, CBrantwellApp::PackVersion(1, 5, 9), 11107},
        {CBrantwellApp::PackVersion(1, 2, 0), false, CBrantwellApp::PackVersion(1, 2, 0), 0},
    };
    for (const Case& c : cases) {
        // Each row gets a registry of its own, or a minimum stored by one row would judge the
        // next.
        platform::testing::RegistrySandbox fresh{false};
        if (c.stored != 0 || c.storeZero)
            Put(platform::RegistryHive::LocalMachine, "App", "PxEngineValidVersion", platform::REG_DWORD, Dword(c.stored));
        EXPECT_EQ(CBrantwellApp::CheckEngineVersion(c.version), c.refusal) << c.version << " min " << c.stored;
    }
}

TEST_F(StartupTest, LayoutPathsAndDsdAvailability)
{
    SetProgramFolderForPaths("/opt/qvld");
    std::string path;
    GetStageLayoutPath(path);
    EXPECT_EQ(path, "/opt/qvld/Data/XML/QVLD.xml");
    // An absolute path is taken as it is; the relative DataPath below is joined to the program
    // folder and its backslash turned round.
    Put(platform::RegistryHive::CurrentUser, "App", "XmlPath", platform::REG_SZ, Sz("/srv/layouts/Main.xml"));
    Put(platform::RegistryHive::LocalMachine, "App", "DataPath", platform::REG_SZ, Sz("Data\\Skin"));
    GetStageLayoutPath(path);
    EXPECT_EQ(path, "/srv/layouts/Main.xml");
    GetImageDataPath(path);
    EXPECT_EQ(path, "/opt/qvld/Data/Skin");

    EXPECT_FALSE(IsDSDAvailable());
    Put(platform::RegistryHive::CurrentUser, "Settings\\Play Record\\Audio Driver\\DSD", "AsioDsdDriverName0", platform::REG_SZ, Sz(""));
    EXPECT_FALSE(IsDSDAvailable());
    // Mode 3 needs a named driver as well, and the empty name above does not count; mode 2 further
    // down is enough by itself.
    Put(platform::RegistryHive::LocalMachine, "App", "useRFMode", platform::REG_DWORD, Dword(3));
    EXPECT_FALSE(IsDSDAvailable());
    Put(platform::RegistryHive::CurrentUser, "Settings\\Play Record\\Audio Driver\\DSD", "AsioDsdDriverName0", platform::REG_SZ, Sz("DSD Card"));
    EXPECT_TRUE(IsDSDAvailable());
    platform::testing::RegistrySandbox fresh{false};
    Put(platform::RegistryHive::LocalMachine, "App", "useRFMode", platform::REG_DWORD, Dword(2));
    EXPECT_TRUE(IsDSDAvailable());
}

TEST_F(StartupTest, RefusalsShowOneErrorAndOpenNoWindow)
{
    FakeHost noEngine;
    noEngine.version = 0;
    EXPECT_EQ(CBrantwellApp::InitInstance(noEngine, ""), 1);
    FakeHost refused;
    refused.refuse = true;
    EXPECT_EQ(CBrantwellApp::InitInstance(refused, ""), 1);
    EXPECT_EQ(noEngine.windowRuns + refused.windowRuns, 0);
    EXPECT_EQ(Flags(), (std::vector<uint32_t>{0x10, 0x10}));
}

TEST_F(StartupTest, SecondStartHandsItsArgumentToTheFirst)
{
    // Old whole-percent levels are rewritten before the window opens.
    Put(platform::RegistryHive::CurrentUser, "Settings\\Record", "SynchroLevel", platform::REG_SZ, Sz("5"));
    FakeHost first;
    std::vector<std::string> received;
    first.window = [&](platform::InstanceChannel& channel) {
        CBWRegistry reg;
        reg.SetKey("Quenvar Corporation", "Marovane Loomdeck", "Settings\\Record");
        std::string level;
        EXPECT_TRUE(reg.ReadString("SynchroLevel", level));
        // The old 5 percent has become the fraction 5 / 100, written with five decimals.
        EXPECT_EQ(level, "0.05000");
        for (const std::string arg : {"/music/My Project/Song.smp", ""}) {
            FakeHost second;
            // The second start needs a thread of its own, because this one must sit in Receive to
            // take the argument. The lambda holds second and arg by reference, so done.get() has
            // to come before they leave scope.
            auto done = std::async(std::launch::async, [&] { return CBrantwellApp::InitInstance(second, arg); });
            // A text other than the expected ones shows that the empty argument was really
            // delivered and not just left over.
            std::string text = "unset";
            EXPECT_EQ(channel.Receive(text, std::chrono::seconds(10)), S_OK);
            received.push_back(text);
            EXPECT_EQ(done.get(), 0);
            EXPECT_EQ(second.windowRuns, 0);
        }
        return 7;
    };
    EXPECT_EQ(CBrantwellApp::InitInstance(first, ""), 7);
    EXPECT_EQ(received, (std::vector<std::string>{"/music/My Project/Song.smp", ""}));
    EXPECT_TRUE(messages.shown.empty());
    // The lock is free again: a new start runs its own window.
    FakeHost later;
    EXPECT_EQ(CBrantwellApp::InitInstance(later, ""), 0);
    EXPECT_EQ(later.windowRuns, 1);
}

} // namespace

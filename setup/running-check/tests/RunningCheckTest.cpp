/*
 * Holds named locks in the test process, runs the real program as a second process and reads its
 * answer from the machine settings. The fixture sends the settings, the runtime folder and the
 * machine locks into a temporary folder through environment variables, which the started program
 * has to see as well to find the same locks. One plain test checks the joining of arguments on its
 * own.
 */
#include "setup/running-check/RunningCheck.h"

#include "platform/ipc/NamedLock.h"
#include "platform/registry/Registry.h"
#include "platform/spawn/Spawn.h"
#include "setup/tests/SetupTempFolder.h"

#include <gtest/gtest.h>

#include <optional>

namespace setup {
namespace {

namespace fs = std::filesystem;
using platform::LockScope;
using platform::NamedLock;

// Empty when the key or value is missing or has another type. The bytes come back as stored,
// closing null included.
std::optional<std::string> Answer()
{
    platform::RegistryKey key;
    if (FAILED(platform::RegistryKey::Open(platform::RegistryHive::LocalMachine, kPulsewatchKey, key))) {
        return std::nullopt;
    }
    uint32_t type = 0;
    std::vector<uint8_t> data;
    if (FAILED(key.GetValue(kPulsewatchValue, type, data)) || type != platform::REG_SZ) {
        return std::nullopt;
    }
    return std::string(data.begin(), data.end());
}

class RunningCheckTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directory(m_runtime);
        // The XDG rules ask for a runtime folder that its owner alone can enter, mode 0700.
        fs::permissions(m_runtime, fs::perms::owner_all);
        fs::create_directory(m_temp.Path() / "locks");
        ::setenv("QVLD_REGISTRY_MACHINE_DIR", (m_temp.Path() / "machine").c_str(), 1);
        ::setenv("QVLD_REGISTRY_USER_DIR", (m_temp.Path() / "user").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", m_runtime.c_str(), 1);
        ::setenv("QVLD_MACHINE_LOCK_DIR", (m_temp.Path() / "locks").c_str(), 1);
    }
    void TearDown() override
    {
        for (const char* name : {"QVLD_REGISTRY_MACHINE_DIR", "QVLD_REGISTRY_USER_DIR", "XDG_RUNTIME_DIR",
                                 "QVLD_MACHINE_LOCK_DIR"}) {
            ::unsetenv(name);
        }
    }

    // Runs the program in its own process, as a setup program does.
    static void RunPulsewatchProgram(const std::vector<std::string>& arguments)
    {
        // Starts at -1 so that an exit code that was not filled in cannot pass for 0.
        int exitCode = -1;
        ASSERT_EQ(platform::Spawn(QVLD_PULSEWATCH_PROGRAM, arguments, {.workingFolder = {}, .wait = true}, &exitCode),
                  S_OK);
        EXPECT_EQ(exitCode, 0);
    }

    test::SetupTempFolder m_temp;
    fs::path m_runtime = m_temp.Path() / "runtime";
};

TEST_F(RunningCheckTest, AnswersWhetherTheLockIsHeldInAnotherProcess)
{
    std::unique_ptr<NamedLock> user;
    std::unique_ptr<NamedLock> machine;
    ASSERT_EQ(NamedLock::Open(LockScope::User, "Marovane Loomdeck App", user), S_OK);
    ASSERT_EQ(NamedLock::Open(LockScope::Machine, "Marovane Loomdeck Drive", machine), S_OK);
    ASSERT_TRUE(user->TryLock());
    ASSERT_TRUE(machine->TryLock());

    struct Case {
        std::vector<std::string> arguments;
        std::optional<std::string> answer; // what "AppName" holds afterwards
    };
    // No shell splits or unquotes these, so each string is meant to arrive as one argument, quotes
    // included.
    const Case cases[] = {
        {{}, std::nullopt},
        {{"\"Marovane Loomdeck App\""}, std::nullopt}, // quotes are part of the name
        {{"../Marovane Loomdeck App"}, std::nullopt},
        {{"Marovane Loomdeck App\n"}, std::nullopt},
        {{"Marovane", "Loomdeck", "App"}, "Marovane Loomdeck App"},
        {{"Global\\Marovane Loomdeck Drive"}, "Global\\Marovane Loomdeck Drive"},
        {{"Local\\Marovane Loomdeck App"}, "Local\\Marovane Loomdeck App"},
    };
    for (const Case& c : cases) {
        platform::RegistryKey root;
        // Clears the last case's answer, since the program does not remove an earlier one.
        if (SUCCEEDED(platform::RegistryKey::Open(platform::RegistryHive::LocalMachine, "", root))) {
            (void)root.DeleteSubKey("Software");
        }
        RunPulsewatchProgram(c.arguments);
        const auto answer = Answer();
        ASSERT_EQ(answer.has_value(), c.answer.has_value()) << (c.arguments.empty() ? "" : c.arguments[0]);
        if (answer) {
            // RunPulsewatch stores size() + 1 bytes, so the expected text ends in a null too.
            EXPECT_EQ(*answer, *c.answer + '\0');
        }
    }
    // Where the "../" name would have led from a lock folder directly inside the temporary folder.
    EXPECT_FALSE(fs::exists(m_temp.Path() / "Marovane Loomdeck App"));

    // Once the application has gone, the earlier answer stays as it was.
    user->Unlock();
    RunPulsewatchProgram({"Marovane Loomdeck App"});
    EXPECT_EQ(Answer(), std::string("Local\\Marovane Loomdeck App") + '\0');
}

TEST(RunningCheck, CommandTailJoinsTheArguments)
{
    // argv[0] is left out; "  My" and "App " join to "  My App ", and cutting the leading blanks
    // gives "My App ".
    const char* argv[] = {"Pulsewatch", "  My", "App "};
    EXPECT_EQ(CommandTail(3, argv), "My App ");
    EXPECT_EQ(CommandTail(1, argv), "");
}

} // namespace
} // namespace setup

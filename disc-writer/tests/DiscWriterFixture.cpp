/*
 * Runs a test's writer against a scripted engine, with settings and log kept in a folder of its
 * own. The constructor makes the fake engine and holds it back, so a test can script drives and
 * results first. Start then writes the settings, passes engine, clock and keep-awake to the host
 * as options, and creates the writer. Stop lets the writer go, and the destructor clears the
 * options afterwards. Log, ClearLog and Table look at what the running host has produced.
 */
#include "disc-writer/tests/DiscWriterFixture.h"

#include "platform/registry/Registry.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace {

// Together with the process id this gives each TempSettings its own folder, also when several test
// programs run at once.
std::atomic<int> g_serial{0};

} // namespace

TempSettings::TempSettings()
{
    const char* root = std::getenv("QVLD_TEST_TMP");
    // An empty variable counts as unset and falls back to the system's temporary folder.
    std::filesystem::path base = root && *root ? root : std::filesystem::temp_directory_path();
    m_folder = base / ("disc-writer-" + std::to_string(getpid()) + "-" + std::to_string(g_serial++));
    // Process ids are reused, so a folder left by an earlier run may have the same name.
    std::filesystem::remove_all(m_folder);
    std::filesystem::create_directories(m_folder / "user");
    std::filesystem::create_directories(m_folder / "machine");
    // The environment belongs to the whole process, so the newest TempSettings decides where the
    // registry lies.
    setenv("QVLD_REGISTRY_USER_DIR", (m_folder / "user").c_str(), 1);
    setenv("QVLD_REGISTRY_MACHINE_DIR", (m_folder / "machine").c_str(), 1);
}

TempSettings::~TempSettings()
{
    std::error_code ec;
    // The error-code form does not throw, which matters in a destructor.
    std::filesystem::remove_all(m_folder, ec);
}

void TempSettings::SetMachineDword(const std::string& name, uint32_t value) const
{
    platform::RegistryKey key;
    // A failed ASSERT leaves only this helper, not the test that called it, and it needs a
    // function returning void.
    ASSERT_EQ(platform::RegistryKey::Create(platform::RegistryHive::LocalMachine,
                                            "Software\\Quenvar Corporation\\Marovane\\CDR", key),
              S_OK);
    ASSERT_EQ(key.SetValue(name, platform::REG_DWORD, &value, 4), S_OK);
}

void TempSettings::SetMachineList(const std::string& name, const std::vector<std::string>& values) const
{
    platform::RegistryKey key;
    ASSERT_EQ(platform::RegistryKey::Create(platform::RegistryHive::LocalMachine,
                                            "Software\\Quenvar Corporation\\Marovane\\CDR", key),
              S_OK);
    // Each text ends in a zero and one more zero ends the list: {"a", "bc"} becomes the six bytes
    // a 0 b c 0 0. An empty list is a single zero.
    std::string data;
    for (const std::string& v : values)
        data += v + '\0';
    data += '\0';
    ASSERT_EQ(key.SetValue(name, platform::REG_MULTI_SZ, data.data(), static_cast<uint32_t>(data.size())), S_OK);
}

DiscWriterTest::DiscWriterTest() : pending(std::make_unique<primo::CFakeEngine>())
{
    // The plain pointer stays usable for scripting after Start has given the ownership away.
    fake = pending.get();
    primo::FakeDrive d;
    d.id = kUnitD;
    fake->drives['D'] = d;
}

DiscWriterTest::~DiscWriterTest()
{
    Stop();
    // The options point at this fixture's clock and keep-awake, so they must not reach the next
    // test.
    CEngineHost::SetOptions({});
}

void DiscWriterTest::Start(bool debugLog, bool lockSameHost)
{
    if (debugLog)
        settings.SetMachineDword("Debug", 1);
    if (lockSameHost)
        settings.SetMachineDword("LockSameHost", 1);
    EngineHostOptions options;
    // A lambda holding a unique_ptr could not be copied, so it carries the bare pointer and wraps
    // it when called. It may therefore run only once, and Start serves once per test because
    // pending is empty afterwards.
    auto* owned = pending.release();
    options.makeEngine = [owned] { return std::unique_ptr<primo::IPrimoEngine>(owned); };
    options.clock = &clock;
    options.keepAwake = ownKeepAwake ? nullptr : &keepAwake;
    options.timeStamp = [] { return std::string("T"); };
    options.modulePath = settings.Folder() / "Burnwick.so";
    CEngineHost::SetOptions(std::move(options));
    ASSERT_EQ(CPrimoCdrDataWriter::Create(writer), S_OK);
}

void DiscWriterTest::Stop()
{
    writer.Reset();
}

std::string DiscWriterTest::Log() const
{
    // If there is no log file, nothing is read and the result is an empty string.
    std::ifstream in(settings.Folder() / "Burnwick.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void DiscWriterTest::ClearLog() const
{
    // Opening with trunc empties the log but also creates it when absent, so a test that checks
    // for no log must not call this.
    std::ofstream(settings.Folder() / "Burnwick.log", std::ios::trunc);
}

// The reference is good only while a writer lives, so call this between Start and Stop.
CUnitTable& DiscWriterTest::Table() const
{
    CEngineHost* host = nullptr;
    EXPECT_EQ(CEngineHost::Acquire(host), S_OK);
    CEngineHost::Release(); // the writer keeps the host alive
    return host->Table();
}

void DiscWriterTest::Refresh()
{
    ASSERT_EQ(writer->UpdateUnitInfos(0, 0, 0), S_OK);
}

std::string DiscWriterTest::MakeFile(const std::string& name, size_t bytes) const
{
    const std::filesystem::path p = settings.Folder() / name;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << std::string(bytes, 'x');
    return p.string();
}

HRESULT DiscWriterTest::PollToEnd(uint32_t unit, int polls,
                                  const std::function<void(uint32_t current, uint32_t total)>& seen)
{
    for (int i = 0; i < polls; ++i) {
        uint32_t current = 0, total = 0;
        const HRESULT hr = writer->GetRunningStatusMV(unit, &current, &total);
        // The callback runs before the end is checked, so it also sees the sectors of the final
        // answer.
        if (seen)
            seen(current, total);
        if (hr != PCDR_S_RUNNING)
            return hr;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return E_ABORT;
}

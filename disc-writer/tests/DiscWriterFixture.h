#pragma once
// A writer object over a scripted engine, a manual clock and a recording keep-awake,
// with settings and the call log in a temporary folder the fixture owns.

#include "disc-writer/CFakeEngine.h"
#include "disc-writer/CPrimoCdrDataWriter.h"
#include "platform/sync/ManualClock.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

class CRecordingKeepAwake final : public platform::IKeepAwake {
public:
    bool screenSaver = false;
    std::vector<std::string> events;
    void SetSystemRequired(bool on) override { events.push_back(on ? "awake" : "normal"); }
    bool ScreenSaverActive() override { return screenSaver; }
    void SetScreenSaverActive(bool active) override
    {
        screenSaver = active;
        events.push_back(active ? "saver on" : "saver off");
    }
};

// A temporary folder with the registry roots pointed into it.
class TempSettings {
public:
    TempSettings();
    ~TempSettings();
    [[nodiscard]] const std::filesystem::path& Folder() const noexcept { return m_folder; }
    // Writes a DWORD value under the machine key of the disc writer.
    void SetMachineDword(const std::string& name, uint32_t value) const;
    // A list of texts (REG_MULTI_SZ) under the same key.
    void SetMachineList(const std::string& name, const std::vector<std::string>& values) const;

private:
    std::filesystem::path m_folder;
};

class DiscWriterTest : public testing::Test {
protected:
    static constexpr uint32_t kUnitD = 0x01000044;
    static constexpr uint32_t kUnitE = 0x01000045;

    DiscWriterTest();
    ~DiscWriterTest() override;

    // Creates the writer (and the host); call after scripting the engine.
    void Start(bool debugLog = false, bool lockSameHost = false);
    void Stop();
    [[nodiscard]] std::string Log() const;
    void ClearLog() const;
    [[nodiscard]] CUnitTable& Table() const;
    // Runs UpdateUnitInfos for all letters and checks it.
    void Refresh();
    // A file of the given size in the temporary folder.
    std::string MakeFile(const std::string& name, size_t bytes = 16) const;
    // Polls the unit's running status every 5 ms until the run ends, at most `polls`
    // times (then E_ABORT); `seen`, when given, receives every answer's sectors.
    HRESULT PollToEnd(uint32_t unit, int polls,
                      const std::function<void(uint32_t current, uint32_t total)>& seen = {});

    TempSettings settings;
    platform::ManualClock clock{1000000};
    CRecordingKeepAwake keepAwake;
    bool ownKeepAwake = false; // true: the host makes its own D-Bus keep-awake
    primo::CFakeEngine* fake = nullptr; // owned by the host while it lives
    std::unique_ptr<primo::CFakeEngine> pending;
    platform::ComPtr<CPrimoCdrDataWriter> writer;
};

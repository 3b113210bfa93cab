#pragma once
// The one engine host of a process, shared by every writer object: it owns the engine,
// its binding and the unit table, reads the settings and writes the call log.
//
// Settings: machine hive, key "Software\Quenvar Corporation\Marovane\CDR", DWORD values
// "LockSameHost" and "Debug" (a missing or mistyped value counts as 0). With Debug on,
// the call log goes beside the module, under the module's name with ".log".

#include "disc-writer/CUnitTable.h"

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>

struct EngineHostOptions {
    // Makes the engine; empty = the libburn engine.
    std::function<std::unique_ptr<primo::IPrimoEngine>()> makeEngine;
    platform::Clock* clock = nullptr;  // empty = the system clock
    platform::IKeepAwake* keepAwake = nullptr;   // empty = D-Bus inhibitors, or the null form without a bus
    std::function<std::string()> timeStamp; // empty = local time
    std::filesystem::path modulePath;  // empty = the module that holds this code
    bool japaneseLocale = false;
};

class CEngineHost final {
public:
    // Options for the next host created in this process (tests).
    static void SetOptions(EngineHostOptions options);
    // Takes the process's host, creating it on first use. On failure nothing is counted.
    [[nodiscard]] static HRESULT Acquire(CEngineHost*& out) noexcept;
    static void Release() noexcept;
    // Whether any writer object holds the host (the module must stay loaded).
    [[nodiscard]] static bool InUse() noexcept;

    ~CEngineHost();
    CEngineHost(const CEngineHost&) = delete;
    CEngineHost& operator=(const CEngineHost&) = delete;

    [[nodiscard]] CUnitTable& Table() noexcept { return *m_table; }
    [[nodiscard]] const std::filesystem::path& LogPath() const noexcept { return m_logPath; }
    [[nodiscard]] bool LockSameHost() const noexcept { return m_lockSameHost; }

private:
    CEngineHost() = default;
    void Start(const EngineHostOptions& options);
    void AppendLog(std::string_view text);

    std::mutex m_lock; // one log write at a time
    bool m_lockSameHost = false;
    std::filesystem::path m_logPath;
    std::FILE* m_log = nullptr;
    std::unique_ptr<platform::IKeepAwake> m_ownKeepAwake;
    std::unique_ptr<CUnitTable> m_table;
};

#pragma once
// What the component's tests share: a temporary folder the test owns (settings roots
// and the log folder pointed into it), the component's log read back line by line,
// and the real disc writer over its scripted engine with a manual clock.

#include "cdr-writer/tests/ScriptedWriter.h"
#include "disc-writer/CFakeEngine.h"
#include "disc-writer/CPrimoCdrDataWriter.h"
#include "cdr-writer/TwCsCdrAccess.h"
#include "platform/sync/ManualClock.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

class CdrTempFolder {
public:
    CdrTempFolder();
    ~CdrTempFolder();
    CdrTempFolder(const CdrTempFolder&) = delete;
    CdrTempFolder& operator=(const CdrTempFolder&) = delete;
    [[nodiscard]] const std::filesystem::path& Path() const noexcept { return m_folder; }
    // A file of the given bytes in the folder.
    std::string MakeFile(const std::string& name, const std::string& bytes) const;

private:
    std::filesystem::path m_folder;
};

// Opens the component's log through the real bridge for the test's life.
class CdrLog {
public:
    explicit CdrLog(const CdrTempFolder& folder);
    ~CdrLog();
    CdrLog(const CdrLog&) = delete;
    CdrLog& operator=(const CdrLog&) = delete;
    [[nodiscard]] std::vector<std::string> Lines() const;
    void Clear() const;

private:
    std::filesystem::path m_file;
};

// Burnwick's writer over a scripted engine with drive D (unit 0x01000044), wrapped so
// that single results can be queued.
class BurnwickUnderTest {
public:
    static constexpr uint32_t kUnitD = 0x01000044;

    BurnwickUnderTest();
    ~BurnwickUnderTest();
    // Makes the writer (and the engine host); script the engine first.
    void Start(const std::filesystem::path& folder);
    // Runs the writer on this engine instead of the scripted one (call before Start).
    void UseEngine(std::unique_ptr<primo::IPrimoEngine> engine);
    // Partners of the component over this writer, the real CD helpers and the
    // framework core's classes made in-process; clock: the manual one or the system's.
    [[nodiscard]] TwCsCdrPartners Partners(bool manualClock = true);

    platform::ManualClock clock{1000000};
    bool japaneseLocale = false; // the writer then offers the Japanese block too
    primo::CFakeEngine* engine = nullptr; // owned by the host once started
    platform::ComPtr<CScriptedWriter> writer;

private:
    std::unique_ptr<primo::CFakeEngine> m_pending;
    std::unique_ptr<primo::IPrimoEngine> m_other;
};

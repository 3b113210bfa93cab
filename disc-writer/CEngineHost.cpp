/*
 * Creates the process's engine host on the first Acquire and deletes it on the Release that brings
 * the count back to zero. Start takes clock, keep-awake and engine from the options or falls back
 * to defaults, reads the machine settings and hands the lot to the unit table. Log text comes back
 * from the table through a sink into AppendLog. The global lock is held through the whole start
 * and teardown and is not recursive, so an engine factory must not call Acquire, Release or InUse.
 */
#include "disc-writer/CEngineHost.h"

#include "disc-writer/CBurnEngine.h"
#include "platform/keepawake/CDBusKeepAwake.h"
#include "disc-writer/CCommonException.h"
#include "platform/registry/Registry.h"

#include <dlfcn.h>
#include <new>

namespace {

std::mutex g_hostLock;
CEngineHost* g_host = nullptr;
unsigned g_hostCount = 0;
// Built on first use, so it does not depend on the order of static initialisation. Callers hold
// g_hostLock.
EngineHostOptions& Options()
{
    static EngineHostOptions options;
    return options;
}

// "PseudoDrives": drives without hardware (a list, or one text) the engine offers beside
// the system's drives, so a disc can be written into files: "stdio:/path" (a libburn
// file drive), "cd:/folder/disc" and "cdrw:/folder/disc" (a blank CD-R or CD-RW written
// as disc.bin, disc.cue and disc.cdt) and "dvd:/folder/disc.iso" (a blank DVD-R). Only
// these forms with an absolute path are taken; anything else is left out.
std::vector<std::string> ReadPseudoDrives(const platform::RegistryKey& key)
{
    uint32_t type = 0;
    std::vector<uint8_t> data;
    std::vector<std::string> out;
    if (FAILED(key.GetValue("PseudoDrives", type, data)) ||
        (type != platform::REG_MULTI_SZ && type != platform::REG_SZ))
        return out;
    std::string text(data.begin(), data.end());
    size_t at = 0;
    // Cuts the text at its NULs; a plain text without one is a single piece. "cd:/a", NUL,
    // "dvd:/b.iso", NUL, NUL gives pieces at 0 and 6, then an empty one at 17 that fails the
    // prefix test.
    while (at < text.size()) {
        size_t end = text.find('\0', at);
        if (end == std::string::npos)
            end = text.size();
        const std::string address = text.substr(at, end - at);
        const bool known = address.starts_with("stdio:/") || address.starts_with("cd:/") ||
                           address.starts_with("cdrw:/") || address.starts_with("dvd:/");
        // Testing known first keeps back() away from an empty piece. A trailing slash names a
        // folder and no file, so it is refused.
        if (known && address.find('\n') == std::string::npos && address.back() != '/')
            out.push_back(address);
        at = end + 1;
    }
    return out;
}

bool ReadDword(const platform::RegistryKey& key, std::string_view name)
{
    uint32_t type = 0;
    std::vector<uint8_t> data;
    if (FAILED(key.GetValue(name, type, data)) || type != platform::REG_DWORD || data.size() != 4)
        return false;
    // Only zero or non-zero matters, so the byte order of the value plays no part.
    return (data[0] | data[1] | data[2] | data[3]) != 0;
}

std::filesystem::path OwnModulePath()
{
    // Looking up this function's own address finds the module that contains it, be it a shared
    // library or the program itself.
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&OwnModulePath), &info) && info.dli_fname)
        return std::filesystem::absolute(info.dli_fname);
    return {};
}

} // namespace

void CEngineHost::SetOptions(EngineHostOptions options)
{
    std::lock_guard guard(g_hostLock);
    Options() = std::move(options);
}

HRESULT CEngineHost::Acquire(CEngineHost*& out) noexcept
{
    out = nullptr;
    std::lock_guard guard(g_hostLock);
    try {
        if (g_hostCount == 0) {
            // The local owner deletes a half-started host if Start throws; g_host and the count
            // are touched only after success. The constructor is private, which rules out
            // make_unique.
            std::unique_ptr<CEngineHost> host(new CEngineHost());
            host->Start(Options());
            g_host = host.release();
        }
        ++g_hostCount;
        out = g_host;
        return S_OK;
    } catch (const CCommonException& e) {
        return e.Result();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
}

void CEngineHost::Release() noexcept
{
    std::lock_guard guard(g_hostLock);
    // The zero test comes first, so a surplus Release is ignored instead of wrapping the unsigned
    // count.
    if (g_hostCount == 0 || --g_hostCount > 0)
        return;
    delete g_host;
    g_host = nullptr;
}

bool CEngineHost::InUse() noexcept
{
    std::lock_guard guard(g_hostLock);
    return g_hostCount > 0;
}

void CEngineHost::Start(const EngineHostOptions& options)
{
    platform::Clock& clock = options.clock ? *options.clock : platform::SystemClock();
    platform::IKeepAwake* keepAwake = options.keepAwake;
    if (!keepAwake) {
        m_ownKeepAwake = platform::MakeKeepAwake("Burnwick", "Writing a disc");
        keepAwake = m_ownKeepAwake.get();
    }
    bool debug = false;
    CBurnEngine::Options engineOptions;
    platform::RegistryKey key;
    if (SUCCEEDED(platform::RegistryKey::Open(platform::RegistryHive::LocalMachine,
                                              "Software\\Quenvar Corporation\\Marovane\\CDR", key))) {
        m_lockSameHost = ReadDword(key, "LockSameHost");
        debug = ReadDword(key, "Debug");
        engineOptions.extraAddresses = ReadPseudoDrives(key);
    }
    std::unique_ptr<primo::IPrimoEngine> engine =
        options.makeEngine ? options.makeEngine() : std::make_unique<CBurnEngine>(std::move(engineOptions));
    if (!engine)
        throw CCommonException(E_UNEXPECTED);
    m_table = std::make_unique<CUnitTable>(std::move(engine), clock, *keepAwake);
    if (options.timeStamp)
        m_table->SetTimeStamp(options.timeStamp);

    if (debug) {
        std::filesystem::path module = options.modulePath.empty() ? OwnModulePath() : options.modulePath;
        // Only the last extension is replaced: "/opt/x/libcdr.so" logs to "/opt/x/libcdr.log".
        if (!module.empty())
            m_logPath = module.replace_extension(".log");
    }
    std::function<void(std::string_view)> sink;
    // The sink captures this host, so the table must be gone before the host is.
    if (!m_logPath.empty())
        sink = [this](std::string_view text) { AppendLog(text); };
    m_table->Setup(m_lockSameHost, std::move(sink), options.japaneseLocale);
}

CEngineHost::~CEngineHost()
{
    // Shutdown and the table's destruction may still log, so the log file is closed after both.
    if (m_table)
        m_table->Shutdown();
    m_table.reset();
    if (m_log)
        std::fclose(m_log);
}

void CEngineHost::AppendLog(std::string_view text)
{
    std::lock_guard guard(m_lock);
    if (!m_log)
        m_log = std::fopen(m_logPath.c_str(), "a");
    if (!m_log)
        return;
    std::fwrite(text.data(), 1, text.size(), m_log);
    // Flushed after each text, so what was logged is still in the file if the process dies later.
    std::fflush(m_log);
}

/*
 * Builds the surroundings the component's tests run in. CdrTempFolder creates a private folder and
 * points the lock, settings and trace locations at it through environment variables, so it has to
 * exist before a log is opened or a class is made. CdrLog then binds the trace bridge to a file in
 * that folder. BurnwickUnderTest keeps an engine that can be scripted until Start hands it to the
 * static engine host, makes the real writer on it and wraps that writer. Partners passes the
 * wrapped writer on to the component, so it is called after Start.
 */
#include "cdr-writer/tests/CdrTestSupport.h"

#include "cdr-writer/TwCsCdr.h"
#include "cdr-writer/TwCsCdrTrace.h"
#include "disc-writer/CEngineHost.h"
#include "platform/framework/TwCsCore.h"
#include "platform/framework/cdhelper/CdHelper.h"
#include "model/helpers/Trace.h"
#include "platform/keepawake/IKeepAwake.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>

namespace {

// Together with the process id this gives each folder its own name, both within one test program
// and between programs running side by side.
std::atomic<int> g_serial{0};
// The host's options hold a pointer to it, so it lives as long as the program.
platform::CNullKeepAwake g_keepAwake;

} // namespace

CdrTempFolder::CdrTempFolder()
{
    const char* root = std::getenv("QVLD_TEST_TMP");
    const std::filesystem::path base = root && *root ? root : std::filesystem::temp_directory_path();
    m_folder = base / ("cdr-writer-" + std::to_string(getpid()) + "-" + std::to_string(g_serial++));
    // Process ids come round again, so a folder left by an earlier run is cleared first.
    std::filesystem::remove_all(m_folder);
    std::filesystem::create_directories(m_folder / "user");
    std::filesystem::create_directories(m_folder / "machine");
    std::filesystem::create_directories(m_folder / "logs");
    std::filesystem::create_directories(m_folder / "locks");
    setenv("QVLD_MACHINE_LOCK_DIR", (m_folder / "locks").c_str(), 1);
    setenv("QVLD_REGISTRY_USER_DIR", (m_folder / "user").c_str(), 1);
    setenv("QVLD_REGISTRY_MACHINE_DIR", (m_folder / "machine").c_str(), 1);
    setenv("QVLD_TRACE_DIR", (m_folder / "logs").c_str(), 1);
}

CdrTempFolder::~CdrTempFolder()
{
    unsetenv("QVLD_TRACE_DIR");
    unsetenv("QVLD_MACHINE_LOCK_DIR");
    // The error code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(m_folder, ec);
}

std::string CdrTempFolder::MakeFile(const std::string& name, const std::string& bytes) const
{
    const std::filesystem::path p = m_folder / name;
    std::filesystem::create_directories(p.parent_path());
    // The temporary stream closes at the end of the statement, so the bytes are written before the
    // path is returned.
    std::ofstream(p, std::ios::binary) << bytes;
    return p.string();
}

CdrLog::CdrLog(const CdrTempFolder& folder) : m_file(folder.Path() / "logs" / twcscdr::kTwCsCdrLogName)
{
    TraceBridgeSetFolderForTests(QVLD_TRACE_BRIDGE_FOLDER);
    // Level 2 lets both the errors at level 0 and the enter and leave lines at level 2 through.
    // The folder must be set before this call.
    twcscdr::TraceBridgeLoadW(twcscdr::kTwCsCdrLogName, 2);
    EXPECT_TRUE(twcscdr::TraceBridgeIsBound());
}

CdrLog::~CdrLog()
{
    twcscdr::TraceBridgeUnload();
    TraceBridgeSetFolderForTests(nullptr);
}

std::vector<std::string> CdrLog::Lines() const
{
    std::ifstream in(m_file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

void CdrLog::Clear() const
{
    std::ofstream(m_file, std::ios::trunc);
}

BurnwickUnderTest::BurnwickUnderTest() : m_pending(std::make_unique<primo::CFakeEngine>())
{
    engine = m_pending.get();
    primo::FakeDrive d;
    d.id = kUnitD;
    engine->drives['D'] = d;
}

// The writer goes first. Resetting the options then drops the host's pointer to this object's
// clock.
BurnwickUnderTest::~BurnwickUnderTest()
{
    writer.Reset();
    CEngineHost::SetOptions({});
}

void BurnwickUnderTest::Start(const std::filesystem::path& folder)
{
    EngineHostOptions options;
    // A std::function must be copyable and cannot capture a unique_ptr, so ownership travels as a
    // raw pointer. The factory may therefore run once: a second call would create a second owner.
    primo::IPrimoEngine* owned = m_other ? m_other.release() : m_pending.release();
    if (owned != engine)
        engine = nullptr;
    options.makeEngine = [owned] { return std::unique_ptr<primo::IPrimoEngine>(owned); };
    options.clock = &clock;
    options.keepAwake = &g_keepAwake;
    options.timeStamp = [] { return std::string("T"); };
    options.modulePath = folder / "Burnwick.so";
    options.japaneseLocale = japaneseLocale;
    CEngineHost::SetOptions(std::move(options));
    platform::ComPtr<CPrimoCdrDataWriter> real;
    ASSERT_EQ(CPrimoCdrDataWriter::Create(real), S_OK);
    platform::ComPtr<IPrimoCdrDataWriterMV> inner;
    ASSERT_EQ(real.As(inner), S_OK);
    // Called on the inner writer, so it does not appear in the wrapper's call counts.
    ASSERT_EQ(inner->UpdateUnitInfos(0, 0, 0), S_OK);
    writer = platform::MakeCom<CScriptedWriter>(inner);
}

void BurnwickUnderTest::UseEngine(std::unique_ptr<primo::IPrimoEngine> other)
{
    m_other = std::move(other);
}

TwCsCdrPartners BurnwickUnderTest::Partners(bool manualClock)
{
    TwCsCdrPartners partners;
    partners.makeWriter = [this](platform::ComPtr<IPrimoCdrDataWriterMV>& out) {
        out = platform::ComPtr<IPrimoCdrDataWriterMV>(writer.Get());
        return S_OK;
    };
    partners.makeDataHelper = [](platform::ComPtr<platform::cdhelper::ICdDataImageHelper>& out) {
        return platform::cdhelper::CreateDataImageHelper(nullptr, platform::cdhelper::ICdDataImageHelper::kIid,
                                                         out.PutVoid());
    };
    partners.makeTextHelper = [](platform::ComPtr<platform::cdhelper::ICdTextHelper>& out) {
        return platform::cdhelper::CreateCdTextHelper(nullptr, platform::cdhelper::ICdTextHelper::kIid,
                                                      out.PutVoid());
    };
    partners.makeCoreObject = [](const platform::CLSID& clsid, const platform::IID& iid, void** out) -> HRESULT {
        using namespace platform::twcs;
        if (clsid == CLSID_TwCsMedia)
            return platform::MakeCom<CTwCsMedia>()->QueryInterface(iid, out);
        if (clsid == CLSID_TwCsMediaList)
            return static_cast<ITwCsMediaList*>(platform::MakeCom<CTwCsMediaList>().Get())->QueryInterface(iid, out);
        return CLASS_E_CLASSNOTAVAILABLE;
    };
    partners.clock = manualClock ? &clock : nullptr;
    return partners;
}

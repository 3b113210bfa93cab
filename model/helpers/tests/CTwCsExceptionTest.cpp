/*
 * Checks the exception that carries a result code with its place in the source, and the guards
 * that turn it back into a return value. A helper throws, the guard catches at the method's edge,
 * writes the description to the trace and returns the code or a given fallback. Exceptions of
 * other types pass through the guard.
 */
#include "model/helpers/CTwCsException.h"

#include "model/helpers/tests/ScopedTempFolder.h"

#include <fstream>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(CTwCsException, DescriptionNamesFileLineCodeAndText)
{
    struct Case {
        const char* file;
        int line;
        HRESULT code;
        const char* text;
        const char* description;
    };
    // The file name starts after the last slash of either kind, so C:\src\engine/Unit.cpp gives
    // Unit.cpp. One blank follows the text, which makes two in a row when the text is empty.
    const Case cases[] = {
        {"C:\\src\\engine/Unit.cpp", 65, E_FAIL, "", "Unit.cpp (65) : [0x80004005]  "},
        {"/a/b\\c.cpp", -3, E_INVALIDARG, "bad 100%s", "c.cpp (-3) : [0x80070057] bad 100%s "},
        {"plain.cpp", 0, S_OK, "x", "plain.cpp (0) : [0x00000000] x "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description);
        const CTwCsException e(c.file, c.line, c.code, c.text);
        EXPECT_STREQ(e.GetDescription(), c.description);
        EXPECT_EQ(e.GetResult(), c.code);
        const CTwCsException copy(e);
        EXPECT_STREQ(copy.GetDescription(), c.description);
        EXPECT_EQ(copy.GetResult(), c.code);
    }
}

TEST(CTwCsException, ThrowHelpersRecordTheCallingLine)
{
    try {
        // S_FALSE is a success code, so this line must not throw; the next one must.
        ThrowIfFailed(S_FALSE);
        ThrowIfFailed(E_ACCESSDENIED);
        FAIL() << "no throw";
    } catch (const CTwCsException& e) {
        EXPECT_EQ(e.GetResult(), E_ACCESSDENIED);
        // rfind from position 0 acts as a prefix test. The line number is left out so that edits
        // above do not break it.
        EXPECT_EQ(std::string(e.GetDescription()).rfind("CTwCsExceptionTest.cpp (", 0), 0u) << e.GetDescription();
    }
}

TEST(TwCsGuard, TurnsTheRecordIntoTheMethodResultAndLetsOthersPass)
{
    EXPECT_EQ(TwCsGuard("T::Throws", [] { ThrowTwCsException(E_OUTOFMEMORY, "100% gone"); }), E_OUTOFMEMORY);
    EXPECT_EQ(TwCsGuard("T::Returns", [] { return S_FALSE; }), S_FALSE);
    EXPECT_EQ(TwCsGuard("T::Void", [] {}), S_OK);
    // A method that returns something other than a result code names its own failure value, here
    // -1.
    EXPECT_EQ(TwCsGuardValue("T::Count", -1, []() -> int { ThrowIfFailed(E_FAIL); return 3; }), -1);
    EXPECT_FALSE(TwCsGuardValue("T::Flag", false, []() -> bool { ThrowIfFailed(E_FAIL); return true; }));
    EXPECT_EQ(TwCsGuardValue("T::Count", -1, [] { return 3; }), 3);
    EXPECT_THROW(TwCsGuard("T::Other", [] { throw std::runtime_error("not ours"); }), std::runtime_error);
}

TEST(TwCsGuard, TraceShowsEnterThenTheDescriptionAtErrorLevelThenLeave)
{
    ScopedTempFolder dir;
    ScopedEnv logs("QVLD_TRACE_DIR", dir.Path());
    TraceBridgeSetFolderForTests(QVLD_TRACE_BRIDGE_FOLDER);
    TraceBridgeLoad("Guard.txt", 2);
    ASSERT_TRUE(TraceBridgeIsBound());
    // The percent signs must reach the log as they stand, which shows that the description is not
    // used as a format.
    const CTwCsException thrown("src/CUnit.cpp", 12, E_FAIL, "50% %s");
    EXPECT_EQ(TwCsGuard("CUnit::Run", [&] { throw thrown; }), E_FAIL);
    TraceBridgeUnload();
    TraceBridgeSetFolderForTests(nullptr);

    std::ifstream in(dir / "Guard.txt");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    // The leading digit is the level: 2 for enter and leave, 0 for the error between them. Leave
    // is written even though the body threw.
    const std::vector<std::string> expected = {
        "2 CUnit::Run enter", std::string("0 ") + thrown.GetDescription(), "2 CUnit::Run leave"};
    EXPECT_EQ(lines, expected);
}

} // namespace

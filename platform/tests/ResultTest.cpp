/*
 * Pins the numeric values of the common HRESULT codes, the text ResultName gives for them, and how
 * SUCCEEDED and FAILED sort them.
 */
#include "platform/Result.h"

#include <gtest/gtest.h>

TEST(Result, StandardCodesKeepTheirValuesAndNames)
{
    struct Case { HRESULT hr; uint32_t bits; const char* name; };
    const Case cases[] = {
        {S_OK, 0u, "S_OK"},
        {E_FAIL, 0x80004005u, "E_FAIL"},
        {E_INVALIDARG, 0x80070057u, "E_INVALIDARG"},
        {E_NOTIMPL, 0x80004001u, "E_NOTIMPL"},
        {E_UNEXPECTED, 0x8000FFFFu, "E_UNEXPECTED"},
        {E_OUTOFMEMORY, 0x8007000Eu, "E_OUTOFMEMORY"},
    };
    for (const Case& c : cases) {
        // Compared as unsigned, so a failure code with its top bit set matches the plain hex
        // literal.
        EXPECT_EQ(static_cast<uint32_t>(c.hr), c.bits) << c.name;
        EXPECT_EQ(platform::ResultName(c.hr), c.name);
    }
    EXPECT_TRUE(SUCCEEDED(S_FALSE));
    EXPECT_TRUE(FAILED(E_FAIL));
    EXPECT_EQ(platform::ResultName(static_cast<HRESULT>(0x80041234u)), "unknown error");
}

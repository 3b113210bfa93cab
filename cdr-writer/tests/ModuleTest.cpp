/*
 * Tests the COM face of the writer module at two levels. The fixture loads the built module and
 * calls its exported functions, checking class information, registry entries and refused class
 * ids. The plain tests call the twcscdr functions linked into the test program, where a class
 * maker can be swapped and the trace bridge is absent. Class makers and the lock count are state
 * shared within the program, so those tests undo their locks and take their maker out again.
 */
#include "cdr-writer/TwCsCdr.h"
#include "cdr-writer/TwCsCdrAccess.h"
#include "cdr-writer/TwCsCdrModule.h"
#include "cdr-writer/TwCsCdrTrace.h"
#include "cdr-writer/tests/CdrTestSupport.h"
#include "platform/com/ClassFactory.h"
#include "platform/framework/TwCs.h"
#include "platform/module/Module.h"
#include "platform/registry/Registry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

using platform::RegistryHive;
using platform::RegistryKey;

// Paths are relative to Software\Classes of the local machine, as in Text.
bool KeyExists(const std::string& path)
{
    RegistryKey key;
    return SUCCEEDED(RegistryKey::Open(RegistryHive::LocalMachine, "Software\\Classes\\" + path, key));
}

// An empty name reads the default value of the key. The two marker texts make a failed comparison
// show whether the key or the value was missing.
std::string Text(const std::string& path, const std::string& name = "")
{
    RegistryKey key;
    if (FAILED(RegistryKey::Open(RegistryHive::LocalMachine, "Software\\Classes\\" + path, key)))
        return "<no key>";
    uint32_t type = 0;
    std::vector<uint8_t> data;
    if (FAILED(key.GetValue(name, type, data)) || type != platform::REG_SZ)
        return "<no text>";
    std::string text(data.begin(), data.end());
    // REG_SZ data may carry its terminating null, which would make an otherwise equal std::string
    // differ.
    while (!text.empty() && text.back() == '\0')
        text.pop_back();
    return text;
}

// The module is declared after the folder, so it is destroyed first and the folder outlives it. A
// failed load in SetUp is fatal, so the test body is skipped rather than run with a null module.
class TwCsCdrModuleTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(platform::Module::Load(QVLD_TWCSCDR_MODULE, module), S_OK); }
    template <class Fn>
    Fn* Entry(const char* name)
    {
        Fn* fn = module->Function<Fn>(name);
        // A fatal assertion can't be used in a function that returns a value, so callers must
        // check the pointer themselves before calling through it.
        EXPECT_NE(fn, nullptr) << name;
        return fn;
    }

    CdrTempFolder folder;
    std::unique_ptr<platform::Module> module;
};

// The first argument is tried with zero, small, negative and largest values to show that it has no
// influence. Null output pointers give E_POINTER.
TEST_F(TwCsCdrModuleTest, ClassInfoIsTheSameWhateverTheFirstArgument)
{
    auto* info = Entry<TwCsGetClassInfoFn>("TwCsGetClassInfo");
    ASSERT_NE(info, nullptr);
    for (int32_t reserved : {0, 1, -1, 0x7FFFFFFF}) {
        platform::CLSID clsid{};
        int32_t category = 0;
        int32_t kind = 0;
        ASSERT_EQ(info(reserved, &clsid, &category, &kind), S_OK);
        EXPECT_EQ(clsid, twcscdr::CLSID_TwCsCdrClass);
        EXPECT_EQ(category, 1);
        EXPECT_EQ(kind, platform::twcs::twCsKind_CdrWriter);
    }
    EXPECT_EQ(info(0, nullptr, nullptr, nullptr), E_POINTER);
}

// Registers, reads back each key, registers again over the existing keys, then removes them. Only
// the module's own keys may go: the AppID and CLSID parents are shared with other classes.
TEST_F(TwCsCdrModuleTest, RegistrationWritesTheClassKeysAndRemovalLeavesTheParents)
{
    using RegisterFn = HRESULT();
    auto* reg = Entry<RegisterFn>("DllRegisterServer");
    auto* unreg = Entry<RegisterFn>("DllUnregisterServer");
    ASSERT_TRUE(reg && unreg);
    ASSERT_EQ(reg(), S_OK);
    const std::string appId = "{379C3822-2C9B-4606-812D-4A0517F9C900}";
    EXPECT_EQ(Text("AppID\\" + appId), "TwCsCdr");
    EXPECT_EQ(Text("AppID\\TwCsCdr.TWCS", "AppID"), appId);
    // Registration stores an absolute path, so the build's path is made absolute before the
    // comparison.
    const std::string modulePath = std::filesystem::absolute(QVLD_TWCSCDR_MODULE).string();
    // progId is kept without its version; the checks append ".1" where the versioned key is meant.
    struct Class {
        platform::CLSID clsid;
        std::string progId, description;
    };
    const Class classes[] = {
        {twcscdr::CLSID_TwCsCdrClass, "TwCsCdr.TwCsCdrClass", "TwCsCdrClass Class"},
        {twcscdr::CLSID_TwCsCdrObject, "TwCsCdr.TwCsCdrObject", "TwCsCdrObject Class"},
        {twcscdr::CLSID_TwCsCdrConverter, "TwCsCdr.TwCsCdrConverter", "TwCsCdrConverter Class"},
    };
    // The keys refer to each other in both directions: the class id names its ProgIDs, and both
    // ProgIDs lead back to the class id. CurVer ties the unversioned name to the ".1" one.
    for (const Class& c : classes) {
        const std::string clsid = platform::GuidToString(c.clsid);
        const std::string key = "CLSID\\" + clsid;
        EXPECT_EQ(Text(key), c.description);
        EXPECT_EQ(Text(key, "AppID"), appId);
        EXPECT_EQ(Text(key + "\\InprocServer32"), modulePath);
        EXPECT_EQ(Text(key + "\\InprocServer32", "ThreadingModel"), "Both");
        EXPECT_EQ(Text(key + "\\ProgID"), c.progId + ".1");
        EXPECT_EQ(Text(key + "\\VersionIndependentProgID"), c.progId);
        EXPECT_EQ(Text(key + "\\TypeLib"), "{048F8F6D-4CB5-4EB2-8F9C-90950765E847}");
        EXPECT_EQ(Text(c.progId + ".1"), c.description);
        EXPECT_EQ(Text(c.progId + ".1\\CLSID"), clsid);
        EXPECT_EQ(Text(c.progId + "\\CurVer"), c.progId + ".1");
        EXPECT_EQ(Text(c.progId + "\\CLSID"), clsid);
    }
    ASSERT_EQ(reg(), S_OK); // again: the class keys are written afresh

    ASSERT_EQ(unreg(), S_OK);
    for (const Class& c : classes) {
        EXPECT_FALSE(KeyExists("CLSID\\" + platform::GuidToString(c.clsid)));
        EXPECT_FALSE(KeyExists(c.progId));
        EXPECT_FALSE(KeyExists(c.progId + ".1"));
    }
    EXPECT_FALSE(KeyExists("AppID\\" + appId));
    EXPECT_TRUE(KeyExists("AppID"));
    EXPECT_TRUE(KeyExists("CLSID"));
}

// The helper's class id is a valid one but not in this module's map, so the request fails with a
// null result. The refused request must not leave a count behind that would keep the module
// loaded.
TEST_F(TwCsCdrModuleTest, OffersOnlyTheClassesOfItsObjectMap)
{
    auto* get = Entry<DllGetClassObjectFn>("DllGetClassObject");
    using UnloadFn = HRESULT();
    auto* canUnload = Entry<UnloadFn>("DllCanUnloadNow");
    ASSERT_TRUE(get && canUnload);
    void* out = nullptr;
    EXPECT_EQ(get(&platform::cdhelper::CLSID_CdTextHelper, &platform::IClassFactory::kIid, &out),
              CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(canUnload(), S_OK);
}

// A class maker that records the aggregating object it was handed.
platform::IUnknown* g_outerSeen = nullptr;
// The outer pointer is only compared later, so no reference is taken. Failing with a null result
// leaves the caller nothing to release.
HRESULT RecordingMaker(platform::IUnknown* outer, const platform::IID&, void** out) noexcept
{
    g_outerSeen = outer;
    *out = nullptr;
    return E_NOTIMPL;
}

// Replacing the maker makes the hand-over of the outer object visible without building a real
// class. A maker can only be set for a class in the map, so the helper's id is refused.
TEST(TwCsCdrObjectMap, FactoriesHandTheOuterObjectToTheClass)
{
    size_t count = 0;
    const twcscdr::ObjectMapEntry* map = twcscdr::ObjectMap(count);
    ASSERT_EQ(count, 3u);
    EXPECT_STREQ(map[1].progId, "TwCsCdr.TwCsCdrObject.1");
    ASSERT_TRUE(twcscdr::SetClassMaker(twcscdr::CLSID_TwCsCdrObject, &RecordingMaker));
    EXPECT_FALSE(twcscdr::SetClassMaker(platform::cdhelper::CLSID_CdTextHelper, &RecordingMaker));
    platform::ComPtr<platform::IClassFactory> factory;
    ASSERT_EQ(twcscdr::GetClassObject(twcscdr::CLSID_TwCsCdrObject, platform::IClassFactory::kIid,
                                      factory.PutVoid()),
              S_OK);
    // Only the server lock blocks unloading here: after LockServer(false) the answer is S_OK
    // although the factory is still held.
    ASSERT_EQ(factory->LockServer(true), S_OK);
    EXPECT_EQ(twcscdr::CanUnloadNow(), S_FALSE);
    ASSERT_EQ(factory->LockServer(false), S_OK);
    EXPECT_EQ(twcscdr::CanUnloadNow(), S_OK);
    platform::IUnknown* outer = factory.Get();
    void* made = nullptr;
    EXPECT_EQ(factory->CreateInstance(outer, platform::IUnknown::kIid, &made), E_NOTIMPL);
    EXPECT_EQ(g_outerSeen, outer);
    // Taking the maker out leaves the map entry without one, and the class is then unavailable
    // even though its id is listed.
    twcscdr::SetClassMaker(twcscdr::CLSID_TwCsCdrObject, nullptr);
    EXPECT_EQ(twcscdr::GetClassObject(twcscdr::CLSID_TwCsCdrObject, platform::IClassFactory::kIid, &made),
              CLASS_E_CLASSNOTAVAILABLE);
}

// Logging is optional: with no bridge to bind, the guard and the access layer must work as usual
// and write nothing.
TEST(TwCsCdrTrace, WithoutTheBridgeNothingIsLoggedAndEverythingWorks)
{
    CdrTempFolder folder;
    twcscdr::TraceBridgeLoadW(twcscdr::kTwCsCdrLogName, 2); // no bridge beside the test program
    EXPECT_FALSE(twcscdr::TraceBridgeIsBound());
    BurnwickUnderTest burnwick;
    burnwick.Start(folder.Path());
    platform::ManualClock clock;
    TwCsCdrPartners partners;
    // The lambda and the clock pointer refer to locals of this test, so the access object lives in
    // an inner block and is gone before they are.
    partners.makeWriter = [&](platform::ComPtr<IPrimoCdrDataWriterMV>& out) {
        out = platform::ComPtr<IPrimoCdrDataWriterMV>(burnwick.writer.Get());
        return S_OK;
    };
    partners.clock = &clock;
    {
        CTwCsCdrAccess access(std::move(partners));
        // One failure is queued for LockUnit. The guard still returns S_OK and the manual clock
        // stands at 100 ms, so the failure was overcome after a wait that costs no real time.
        burnwick.writer->Queue("LockUnit", E_FAIL);
        const HRESULT hr = twcscdr::TwCsCdrGuard("CTwCsCdrObject::LockDrive", [&] { access.LockUnit(0x01000044, 1); });
        EXPECT_EQ(hr, S_OK);
        EXPECT_EQ(clock.NowMs(), 100u);
        // An index with no drive behind it gives the kNoUnit marker rather than an exception.
        EXPECT_EQ(access.GetUnitByIndex(9), CTwCsCdrAccess::kNoUnit);
    }
    twcscdr::TraceBridgeUnload();
    // is_empty would throw if the logs folder did not exist, so this also shows that the folder is
    // there.
    EXPECT_TRUE(std::filesystem::is_empty(folder.Path() / "logs"));
}

} // namespace

/*
 * Checks the module cache against a real test component, asking the dynamic loader itself whether
 * a library is still mapped. The fixture empties the process-wide cache around its tests, so entry
 * counts start at 0. Covered are the sharing of one entry, unloading after failures, refusals
 * mixed with creations on four threads, and lookup beside a given module. A last test, without the
 * fixture, covers arrays in task memory.
 */
#include "platform/com/ModuleLoader.h"
#include "platform/com/TaskMemory.h"
#include "platform/com/Variant.h"
#include "platform/com/tests/TestComponent.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <thread>
#include <vector>

using namespace platform;

namespace {

// True while the object at path is mapped into the process.
bool Loaded(const char* path)
{
    // RTLD_NOLOAD finds a library only if it is already resident. A hit still takes a reference,
    // which dlclose must give back, or the check itself would keep the library mapped.
    void* handle = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
    if (handle)
        dlclose(handle);
    return handle != nullptr;
}

class ModuleLoader : public ::testing::Test {
protected:
    void SetUp() override { CLoadedModuleCache::Instance().Clear(); }
    // Counters made by a test must be released by now, as this unloads the code they run on.
    void TearDown() override { CLoadedModuleCache::Instance().Clear(); }

    static HRESULT Make(const CLSID& clsid, ComPtr<ICounter>& out)
    {
        return CreateInstanceFromDll(QVLD_COM_TEST_COMPONENT, clsid, nullptr, 1, ICounter::kIid, out.PutVoid());
    }
};

} // namespace

TEST_F(ModuleLoader, KeepsOneEntryAndOneReferenceForALibraryUsedTwice)
{
    ComPtr<ICounter> first;
    ComPtr<ICounter> second;
    ASSERT_EQ(Make(CLSID_TestCounter, first), S_OK);
    ASSERT_EQ(Make(CLSID_TestCounter, second), S_OK);
    // The second creation loads the library again, finds the same module in the cache and gives
    // its extra reference back.
    EXPECT_EQ(CLoadedModuleCache::Instance().Size(), 1u);
    EXPECT_EQ(first->Add(2), 2);
    // A shared object would answer 7 here, after the 2 added through the first pointer.
    EXPECT_EQ(second->Add(5), 5) << "two objects";
    // Both objects go before Clear, because their Release runs code inside the module.
    first.Reset();
    second.Reset();
    // Clearing the cache unloads the module: the cache held its only reference.
    CLoadedModuleCache::Instance().Clear();
    EXPECT_FALSE(Loaded(QVLD_COM_TEST_COMPONENT));
}

TEST_F(ModuleLoader, UnloadsALibraryWithoutTheEntryPointAndOneThatNeverMadeAnObject)
{
    ComPtr<ICounter> counter;
    EXPECT_EQ(CreateInstanceFromDll(QVLD_MODULE_FIXTURE, CLSID_TestCounter, nullptr, 1, ICounter::kIid,
                                     counter.PutVoid()),
              E_FAIL);
    // The library itself loads, but the missing entry point makes the load fail, and nothing may
    // stay mapped.
    EXPECT_FALSE(Loaded(QVLD_MODULE_FIXTURE));
    EXPECT_EQ(CreateInstanceFromDll("/nonexistent/libNothing.so", CLSID_TestCounter, nullptr, 1, ICounter::kIid,
                                     counter.PutVoid()),
              E_FAIL);
    // A bare file name is not absolute. ComModule::Load answers E_INVALIDARG for it, which the
    // cache turns into E_FAIL like any failed load.
    EXPECT_EQ(CreateInstanceFromDll("libcom_test_component.so", CLSID_TestCounter, nullptr, 1, ICounter::kIid,
                                     counter.PutVoid()),
              E_FAIL);

    // The module's own refusal is the answer; a module with no object yet goes again.
    EXPECT_EQ(Make(GUID_NULL, counter), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(counter, nullptr);
    // The entry was added before the factory was asked, so a count of 0 shows that the failure
    // removed it again.
    EXPECT_EQ(CLoadedModuleCache::Instance().Size(), 0u);
    EXPECT_FALSE(Loaded(QVLD_COM_TEST_COMPONENT));
}

TEST_F(ModuleLoader, AFailedCreationNeverUnloadsAModuleWhoseObjectsLive)
{
    ComPtr<ICounter> alive;
    ASSERT_EQ(Make(CLSID_TestCounter, alive), S_OK);
    ComPtr<ICounter> refused;
    EXPECT_EQ(Make(GUID_NULL, refused), CLASS_E_CLASSNOTAVAILABLE);
    // Starts non-null, so the check below proves that the failed call cleared it.
    void* out = &out;
    // The class exists but its object has no such interface, so this fails one step later than the
    // refusal above, inside the factory's CreateInstance.
    EXPECT_EQ(CreateInstanceFromDll(QVLD_COM_TEST_COMPONENT, CLSID_TestCounter, nullptr, 1, IClassFactory::kIid,
                                     &out),
              E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(CLoadedModuleCache::Instance().Size(), 1u);
    EXPECT_TRUE(Loaded(QVLD_COM_TEST_COMPONENT));
    EXPECT_EQ(alive->Add(3), 3) << "the object's code is still there";
}

TEST_F(ModuleLoader, SharesOneEntryAmongThreads)
{
    std::vector<std::thread> threads;
    // Preset to failure, so a slot that no thread fills is noticed. Each thread writes only its
    // own 16 slots, for example thread 2 at step 5 writes slot 37, so no lock is needed.
    std::vector<HRESULT> results(4 * 16, E_FAIL);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&results, t] {
            // Steps 0, 3, 6, 9, 12 and 15 ask for the unknown class, so each thread begins with a
            // refusal, when the module may not have made an object yet.
            for (int i = 0; i < 16; ++i) {
                ComPtr<ICounter> counter;
                // Refusals and creations mixed: a refusal must not unload the module
                // under another thread's object.
                const CLSID& clsid = (i % 3 == 0) ? GUID_NULL : CLSID_TestCounter;
                HRESULT hr = Make(clsid, counter);
                // A new counter must answer 1, which also runs code in the module. The expected
                // refusal counts as success; other errors are kept.
                if (SUCCEEDED(hr))
                    hr = counter->Add(1) == 1 ? S_OK : E_FAIL;
                else if (hr == CLASS_E_CLASSNOTAVAILABLE)
                    hr = S_OK;
                results[static_cast<size_t>(t * 16 + i)] = hr;
            }
        });
    // Joining first makes the results complete and readable without a lock.
    for (auto& thread : threads)
        thread.join();
    for (const HRESULT hr : results)
        EXPECT_EQ(hr, S_OK);
    // Creations succeeded, so the entry is marked as having made an object and outlasts the
    // refusals.
    EXPECT_EQ(CLoadedModuleCache::Instance().Size(), 1u);
}

TEST_F(ModuleLoader, FindsALibraryBesideTheCallingModule)
{
    ComPtr<ICounter> counter;
    // The test component lies in a folder of its own; the folder of this program has none.
    EXPECT_EQ(CreateInstanceBesideModule(reinterpret_cast<const void*>(&Loaded), "libcom_test_component.so",
                                          CLSID_TestCounter, nullptr, 1, ICounter::kIid, counter.PutVoid()),
              E_FAIL);
    ASSERT_EQ(Make(CLSID_TestCounter, counter), S_OK);
    // An address inside the component (its object's table) names its folder.
    const void* inside = *reinterpret_cast<void* const*>(counter.Get());
    const std::string name = std::filesystem::path(QVLD_COM_TEST_COMPONENT).filename().string();
    ComPtr<ICounter> beside;
    ASSERT_EQ(CreateInstanceBesideModule(inside, name, CLSID_TestCounter, nullptr, 1, ICounter::kIid,
                                          beside.PutVoid()),
              S_OK);
    EXPECT_EQ(beside->Add(4), 4);
    // The path built from the component's folder leads to the same module, so no second entry
    // appears.
    EXPECT_EQ(CLoadedModuleCache::Instance().Size(), 1u);
    // Empty text, a path ending in a separator, a path with a folder, and the parent folder: none
    // is a plain file name.
    for (const char* bad : {"", "../com/" , "sub/libcom_test_component.so", ".."})
        EXPECT_EQ(CreateInstanceBesideModule(inside, bad, CLSID_TestCounter, nullptr, 1, ICounter::kIid,
                                              beside.PutVoid()),
                  E_FAIL)
            << bad;
    // No module: the program's folder, not the component's, although the component is loaded.
    EXPECT_EQ(CreateInstanceBesideModule(nullptr, name, CLSID_TestCounter, nullptr, 1, ICounter::kIid,
                                          beside.PutVoid()),
              E_FAIL);
}

TEST(TaskMemory, OwnsArraysOfConstructedElements)
{
    // A zero size must still give a block of its own that can be freed, and freeing null must do
    // nothing.
    void* block = CoTaskMemAlloc(0);
    EXPECT_NE(block, nullptr);
    CoTaskMemFree(block);
    CoTaskMemFree(nullptr);

    EXPECT_EQ(TaskMemNewArray<Variant>(0), nullptr);
    // The count passed here must match the one allocated, since TaskArray destroys that many
    // elements.
    TaskArray<Variant> values(TaskMemNewArray<Variant>(3), 3);
    ASSERT_NE(values.Get(), nullptr);
    // The elements are constructed, not raw memory, so a fresh one reads as empty.
    EXPECT_EQ(values[2].Type(), VarType::Empty);
    // These values own heap storage, so the elements' destructors must run before the block is
    // freed, or that storage would leak.
    values[0] = Variant(BStrArray{BStr::FromUtf8("long enough to live on the heap, not inline")});
    values[1] = Variant(Int32Array{1, 2, 3});
    TaskArray<Variant> moved = std::move(values);
    // The source must be empty after the move, or both owners would free the same block at the end
    // of the test.
    EXPECT_EQ(values.Get(), nullptr);
    EXPECT_EQ(moved.Size(), 3u);
    EXPECT_EQ(moved[1].Get<Int32Array>()->at(2), 3);
}

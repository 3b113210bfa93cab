/*
 * Loads a real test component through ComModule and makes objects from it, both directly and
 * through its class factory. It then checks which modules and paths Load refuses.
 */
#include "platform/com/ComModule.h"
#include "platform/com/tests/TestComponent.h"

#include <gtest/gtest.h>

using namespace platform;

TEST(ComModule, MakesObjectsOfTheClassesAModuleOffers)
{
    std::unique_ptr<ComModule> module;
    ASSERT_EQ(ComModule::Load(QVLD_COM_TEST_COMPONENT, module), S_OK);
    ComPtr<ICounter> counter;
    ASSERT_EQ(module->CreateInstance(CLSID_TestCounter, counter), S_OK);
    counter->Add(2);
    EXPECT_EQ(counter->Add(3), 5);

    // The pointer still holds the first counter, so the null check below shows that a refused
    // creation clears it.
    EXPECT_EQ(module->CreateInstance(GUID_NULL, counter), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(counter, nullptr);

    ComPtr<IClassFactory> factory;
    ASSERT_EQ(module->GetClassObject(CLSID_TestCounter, IClassFactory::kIid, factory.PutVoid()), S_OK);
    // Starts non-null, so the null check proves that the factory cleared it.
    void* out = &out;
    EXPECT_EQ(factory->CreateInstance(nullptr, IClassFactory::kIid, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    // Aggregation is refused for a non-null outer; the factory merely serves as a handy IUnknown.
    ComPtr<IUnknown> outer;
    ASSERT_EQ(factory.As(outer), S_OK);
    EXPECT_EQ(factory->CreateInstance(outer.Get(), ICounter::kIid, &out), CLASS_E_NOAGGREGATION);
}

TEST(ComModule, RefusesModulesWithoutTheEntryPoint)
{
    std::unique_ptr<ComModule> module;
    EXPECT_EQ(ComModule::Load(QVLD_MODULE_FIXTURE, module), E_FAIL);
    EXPECT_EQ(ComModule::Load("libcom_test_component.so", module), E_INVALIDARG);
    EXPECT_EQ(module, nullptr);
}

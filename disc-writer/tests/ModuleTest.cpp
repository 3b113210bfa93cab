// The shared module: its class object makes working writer objects.
#include "disc-writer/IPrimoCdrDataWriterMV.h"
#include "disc-writer/tests/DiscWriterFixture.h"
#include "platform/com/ComModule.h"
#include "platform/module/Module.h"

TEST(BurnwickModule, ClassObjectMakesAWriter)
{
    TempSettings settings; // the module's engine keeps drive letters in the settings
    std::unique_ptr<platform::ComModule> module;
    ASSERT_EQ(platform::ComModule::Load(QVLD_BURNWICK_MODULE, module), S_OK);
    std::unique_ptr<platform::Module> entries;
    // The module is opened a second time as a plain library, to reach DllCanUnloadNow directly.
    ASSERT_EQ(platform::Module::Load(QVLD_BURNWICK_MODULE, entries), S_OK);
    auto* canUnload = entries->Function<HRESULT()>("DllCanUnloadNow");
    ASSERT_NE(canUnload, nullptr);
    {
        // Both pointers live in this inner block, so they are released before the module is asked
        // again. It answers S_FALSE while they are held and S_OK after.
        platform::ComPtr<IPrimoCdrDataWriterMV> writer;
        ASSERT_EQ(module->CreateInstance(CLSID_PrimoCdrDataWriterMV, writer), S_OK);
        platform::ComPtr<ICdrDataWriter> letters;
        ASSERT_EQ(writer->QueryInterface(ICdrDataWriter::kIid, letters.PutVoid()), S_OK);
        EXPECT_EQ(letters->LockDrive('D'), E_NOTIMPL);
        int32_t count = -1;
        EXPECT_EQ(writer->GetUnitCount(&count), S_OK);
        // The count depends on the drives of the machine running the test, so only its sign is
        // checked.
        EXPECT_GE(count, 0);
        EXPECT_EQ(writer->GetUnitCount(nullptr), E_POINTER);
        EXPECT_EQ(canUnload(), S_FALSE); // a writer lives
    }
    EXPECT_EQ(canUnload(), S_OK);
    void* unused = nullptr;
    // This id names the type library, not a class, so no class object exists for it.
    EXPECT_EQ(module->GetClassObject(LIBID_BURNWICKLib, platform::IClassFactory::kIid, &unused),
              CLASS_E_CLASSNOTAVAILABLE);
}

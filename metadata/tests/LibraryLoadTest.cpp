// The program's loader finds the real lookup library beside it and makes a working object.
#include "shell/stage/MetadataLibrary.h"

#include "platform/registry/tests/RegistrySandbox.h"

#include <gtest/gtest.h>

#include <memory>

TEST(LookupLibrary, TheProgramsLoaderMakesAWorkingObject)
{
    // Declared first, so it is destroyed last, after the lookup object.
    platform::testing::RegistrySandbox sandbox;
    SetMetadataLibraryFolder(QVLD_METADATA_LIBRARY_DIR);
    ASSERT_EQ(LoadMetadataLibrary(), S_OK);
    std::unique_ptr<CBwMetaDataLookup> lookup(CreateMetadataLookup());
    ASSERT_NE(lookup, nullptr);
    EXPECT_EQ(lookup->Initialize(nullptr), 0);
    int32_t state = 0, pending = 0;
    EXPECT_EQ(lookup->GetLookupState(&state), 0);
    EXPECT_EQ(state, 1);
    // The test creates no take.wav: an entry queues and counts as pending without one. The range
    // is 44100 * 40 = 1764000 samples, 40 s at 44100 Hz.
    EXPECT_EQ(lookup->AddEntryInfo(1, "take.wav", 0, 44100 * 40), 0);
    EXPECT_EQ(lookup->GetPendingCount(&pending), 0);
    EXPECT_EQ(pending, 1);
    EXPECT_EQ(lookup->Shutdown(), 0);
    // Empties the folder setting again, so that it does not outlast this test.
    SetMetadataLibraryFolder({});
}

#pragma once
// Loads the metadata lookup library from the program's own folder on first use and
// binds its creation export. The library stays loaded until the process ends. UI thread.

#include "platform/Result.h"
#include "shell/stage/CBwWaveQelMetaData.h"

#include <filesystem>

// The library's file name beside the program.
inline constexpr const char* kMetadataLibraryName = "libBwWaveQelMetaDataGN.so";

// Loads the library (once); S_OK when it is loaded, E_FAIL when it cannot be.
[[nodiscard]] HRESULT LoadMetadataLibrary();
// A new lookup object from the bound export; null when the library or the export is
// missing.
[[nodiscard]] CBwMetaDataLookup* CreateMetadataLookup();
// The folder the library is looked for in (tests; default: the program's folder).
void SetMetadataLibraryFolder(const std::filesystem::path& folder);

/*
 * Binds a creation export from a library loaded at run time: one process-wide state holds the
 * folder, the module and the function pointer, so a lookup can be created only after a successful
 * load.
 */
#include "shell/stage/MetadataLibrary.h"

#include "model/helpers/Trace.h"
#include "platform/module/Module.h"

#include <memory>
#include <string>

namespace {

struct LibraryState {
    std::unique_ptr<platform::Module> module;
    CreateBwMLInstanceFn* create = nullptr;
    std::filesystem::path folder;
};

LibraryState& State()
{
    // Never destroyed: objects made by the library may live until the process ends.
    static LibraryState* state = new LibraryState();
    return *state;
}

} // namespace

void SetMetadataLibraryFolder(const std::filesystem::path& folder)
{
    // Takes effect only before a successful load; an empty path selects the program folder again.
    State().folder = folder;
}

HRESULT LoadMetadataLibrary()
{
    LibraryState& state = State();
    if (state.module)
        return S_OK;
    const std::filesystem::path folder = state.folder.empty() ? platform::ProgramFolder() : state.folder;
    std::string error;
    if (folder.empty() || platform::Module::Load(folder / kMetadataLibraryName, state.module, &error) < 0) {
        TracePrintf(2, "LoadMetadataLibrary: %s", error.c_str());
        state.module.reset();
        return E_FAIL;
    }
    // A missing export still gives S_OK here; it shows up later as a null lookup.
    state.create = state.module->Function<CreateBwMLInstanceFn>("CreateBwMLInstance");
    return S_OK;
}

CBwMetaDataLookup* CreateMetadataLookup()
{
    return State().create != nullptr ? State().create() : nullptr;
}

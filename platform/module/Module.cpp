/*
 * Wraps the dynamic loader: Load opens a shared object and gives its handle to a Module, which
 * looks up symbols through it and closes it when destroyed. Two free functions find the folder of
 * the running program and that of the object holding an address.
 */
#include "platform/module/Module.h"

#include <dlfcn.h>

#include <system_error>

namespace platform {

HRESULT Module::Load(const std::filesystem::path& path, std::unique_ptr<Module>& out, std::string* error)
{
    // Happens before the path check, so out is empty after every failure and a Module it held is
    // destroyed even then.
    out.reset();
    if (path.empty() || !path.is_absolute()) {
        if (error)
            *error = "not an absolute path: " + path.string();
        return E_INVALIDARG;
    }
    // Clears any earlier error, so the text read below belongs to this dlopen.
    dlerror();
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        if (error) {
            const char* text = dlerror();
            *error = text ? text : "cannot load " + path.string();
        }
        return E_FAIL;
    }
    out.reset(new Module(handle, path));
    return S_OK;
}

Module::~Module()
{
    dlclose(m_handle);
}

void* Module::Symbol(const char* name) const noexcept
{
    if (!name)
        return nullptr;
    return dlsym(m_handle, name);
}

std::filesystem::path ProgramFolder()
{
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || !exe.is_absolute())
        return {};
    return exe.parent_path();
}

std::filesystem::path ModuleFolderOf(const void* address)
{
    Dl_info info{};
    if (!address || dladdr(address, &info) == 0 || !info.dli_fname)
        return {};
    // The main program may be reported by the name it was started with.
    if (info.dli_fname[0] != '/')
        return ProgramFolder();
    return std::filesystem::path(info.dli_fname).parent_path();
}

} // namespace platform

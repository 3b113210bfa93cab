#pragma once
// A shared object loaded by absolute path. The loader never consults a search path
// or the working folder: a relative path is refused. The object is unloaded when the
// Module is destroyed; symbols found through it are valid only while it lives.

#include "platform/Result.h"

#include <filesystem>
#include <memory>
#include <string>

namespace platform {

class Module final {
public:
    // Loads the object at path (absolute). E_INVALIDARG for a relative or empty path,
    // E_FAIL when the loader refuses it (error, when given, receives the loader's text).
    [[nodiscard]] static HRESULT Load(const std::filesystem::path& path, std::unique_ptr<Module>& out,
                                      std::string* error = nullptr);
    ~Module();
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    // The address of an exported symbol, or nullptr when the object does not export it.
    [[nodiscard]] void* Symbol(const char* name) const noexcept;
    // The same, typed as a function pointer: Function<int(int)>("Name").
    template <class Signature>
    [[nodiscard]] Signature* Function(const char* name) const noexcept
    {
        return reinterpret_cast<Signature*>(Symbol(name));
    }
    [[nodiscard]] const std::filesystem::path& Path() const noexcept { return m_path; }
    // The loader's handle: two Modules of the same loaded object have the same one.
    [[nodiscard]] const void* Handle() const noexcept { return m_handle; }

private:
    Module(void* handle, std::filesystem::path path) noexcept : m_handle(handle), m_path(std::move(path)) {}
    void* m_handle;
    std::filesystem::path m_path;
};

// The folder that holds the running program, from /proc/self/exe; empty when it
// cannot be read.
[[nodiscard]] std::filesystem::path ProgramFolder();

// The folder of the loaded object (program or shared library) that contains address;
// empty when no loaded object contains it.
[[nodiscard]] std::filesystem::path ModuleFolderOf(const void* address);

} // namespace platform

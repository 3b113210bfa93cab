#pragma once
// A driver folder for one test: a fresh folder that no other user may write, holding
// copies of fake driver module variants (each copy loads as a module of its own).
// Removed with the object. Tests only.

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>

// The test targets name the folder the fake driver modules are built into.
#ifndef FAKE_DRIVER_DIR
#error "FAKE_DRIVER_DIR must name the folder of the built fake driver modules"
#endif

class FakeDriverFolder {
public:
    explicit FakeDriverFolder(std::initializer_list<const char*> modules = {})
    {
        namespace fs = std::filesystem;
        static std::atomic<int> counter{0};
        const char* tmp = std::getenv("QVLD_TEST_TMP");
        const fs::path base = tmp != nullptr && *tmp != '\0' ? fs::path(tmp) : fs::temp_directory_path();
        m_path = base / ("drivers-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        fs::remove_all(m_path);
        fs::create_directories(m_path);
        ::chmod(m_path.c_str(), 0755);
        for (const char* m : modules)
            Add(m);
    }
    ~FakeDriverFolder()
    {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    FakeDriverFolder(const FakeDriverFolder&) = delete;
    FakeDriverFolder& operator=(const FakeDriverFolder&) = delete;

    // Copies variant `module` ("BWFakeDs") as `as` (default: its own name + ".so").
    std::filesystem::path Add(const std::string& module, std::string as = {})
    {
        if (as.empty())
            as = module + ".so";
        const std::filesystem::path to = m_path / as;
        std::filesystem::copy_file(std::filesystem::path(FAKE_DRIVER_DIR) / (module + ".so"), to,
                                   std::filesystem::copy_options::overwrite_existing);
        ::chmod(to.c_str(), 0755);
        return to;
    }
    [[nodiscard]] const std::filesystem::path& Path() const noexcept { return m_path; }
    [[nodiscard]] std::string File(const std::string& name) const { return (m_path / name).string(); }

private:
    std::filesystem::path m_path;
};

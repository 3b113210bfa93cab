#pragma once
// Test helper: a private temporary folder holding both hives, set through the environment
// for as long as the object lives. Also collects the registry's diagnostic lines.

#include "platform/registry/Registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include <unistd.h>

namespace platform::testing {

class RegistrySandbox {
public:
    // captureDiagnostics: install a handler that collects the diagnostic lines (leave it
    // off where the code under test installs its own).
    explicit RegistrySandbox(bool captureDiagnostics = true) : m_capture(captureDiagnostics) {
        const char* base = std::getenv("QVLD_TEST_TMP");
        std::filesystem::path parent = base && *base ? base : std::filesystem::temp_directory_path();
        std::filesystem::create_directories(parent);
        std::string pattern = (parent / "registry-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
        m_root = pattern;
        ::setenv("QVLD_REGISTRY_USER_DIR", (m_root / "user").c_str(), 1);
        ::setenv("QVLD_REGISTRY_MACHINE_DIR", (m_root / "machine").c_str(), 1);
        if (m_capture) {
            SetRegistryDiagnosticHandler([this](const std::string& line) {
                std::lock_guard lock(m_lock);
                m_diagnostics.push_back(line);
            });
        }
    }
    ~RegistrySandbox() {
        if (m_capture) SetRegistryDiagnosticHandler({});
        ::unsetenv("QVLD_REGISTRY_USER_DIR");
        ::unsetenv("QVLD_REGISTRY_MACHINE_DIR");
        std::error_code ec;
        std::filesystem::remove_all(m_root, ec);
    }
    RegistrySandbox(const RegistrySandbox&) = delete;
    RegistrySandbox& operator=(const RegistrySandbox&) = delete;

    [[nodiscard]] const std::filesystem::path& Root() const { return m_root; }

    static std::string ReadFile(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    static void WriteFile(const std::filesystem::path& path, const std::string& text) {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }

    [[nodiscard]] std::vector<std::string> Diagnostics() {
        std::lock_guard lock(m_lock);
        return m_diagnostics;
    }

private:
    bool m_capture;
    std::filesystem::path m_root;
    std::mutex m_lock;
    std::vector<std::string> m_diagnostics;
};

} // namespace platform::testing

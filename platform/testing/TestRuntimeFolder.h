#pragma once
// A runtime folder of one test's own (the hand-over socket, the per-user locks), made
// inside the process's runtime folder, which the test home keeps short: the path of a
// socket holds at most 107 bytes, and one below a sandbox of a deep build folder or a
// deep test folder passes that. The process's folder is the runtime folder again when
// the object goes.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <gtest/gtest.h>
#include <stdlib.h>

namespace platform::testing {

class TestRuntimeFolder {
public:
    TestRuntimeFolder()
    {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        m_saved = runtime != nullptr ? std::string(runtime) : std::string();
        m_hadSaved = runtime != nullptr;
        std::error_code ec;
        const std::filesystem::path parent = !m_saved.empty() ? std::filesystem::path(m_saved)
                                                              : std::filesystem::temp_directory_path(ec);
        std::string pattern = (parent / "t-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            ADD_FAILURE() << "cannot make a runtime folder in " << parent;
            return;
        }
        m_path = pattern;
        std::filesystem::permissions(m_path, std::filesystem::perms::owner_all, ec);
        ::setenv("XDG_RUNTIME_DIR", m_path.c_str(), 1);
    }
    ~TestRuntimeFolder()
    {
        if (m_hadSaved)
            ::setenv("XDG_RUNTIME_DIR", m_saved.c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
        std::error_code ec;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, ec);
    }
    TestRuntimeFolder(const TestRuntimeFolder&) = delete;
    TestRuntimeFolder& operator=(const TestRuntimeFolder&) = delete;

    [[nodiscard]] const std::filesystem::path& Path() const { return m_path; }

private:
    std::string m_saved;
    bool m_hadSaved = false;
    std::filesystem::path m_path;
};

} // namespace platform::testing

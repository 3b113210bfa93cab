#pragma once
// A fresh private folder for one test, under $QVLD_TEST_TMP (set by ctest) or the
// system's temporary folder; removed with everything in it when the test ends.

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>

namespace setup::test {

class SetupTempFolder final {
public:
    SetupTempFolder()
    {
        const char* root = std::getenv("QVLD_TEST_TMP");
        const std::filesystem::path base = root != nullptr && *root != '\0' ? std::filesystem::path(root)
                                                                            : std::filesystem::temp_directory_path();
        std::filesystem::create_directories(base);
        std::string pattern = (base / "setup-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::system_error(errno, std::generic_category(), "mkdtemp");
        }
        m_path = pattern;
    }
    ~SetupTempFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    SetupTempFolder(const SetupTempFolder&) = delete;
    SetupTempFolder& operator=(const SetupTempFolder&) = delete;

    [[nodiscard]] const std::filesystem::path& Path() const noexcept { return m_path; }

private:
    std::filesystem::path m_path;
};

} // namespace setup::test

#pragma once
// A fresh folder for one test, under $QVLD_TEST_TMP (set by ctest) or the system's
// temporary folder; removed with everything in it when the test ends.

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace labels::test {

class LabelTempFolder final {
public:
    LabelTempFolder()
    {
        const char* root = std::getenv("QVLD_TEST_TMP");
        std::filesystem::path base = root != nullptr && *root != '\0' ? std::filesystem::path(root)
                                                                      : std::filesystem::temp_directory_path();
        std::filesystem::create_directories(base);
        std::string pattern = (base / "labels-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::filesystem::filesystem_error("mkdtemp", std::error_code(errno, std::generic_category()));
        }
        m_path = pattern;
    }
    ~LabelTempFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    LabelTempFolder(const LabelTempFolder&) = delete;
    LabelTempFolder& operator=(const LabelTempFolder&) = delete;

    [[nodiscard]] const std::filesystem::path& Path() const noexcept { return m_path; }

private:
    std::filesystem::path m_path;
};

} // namespace labels::test

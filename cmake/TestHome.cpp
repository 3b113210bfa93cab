// Linked into every test program: before anything runs, the process gets a fresh home
// folder of its own (HOME and the XDG folders below it) under $QVLD_TEST_TMP, or the
// system's temporary folder, so that no test reads or writes the user's configuration
// and parallel tests never share one. The folder is removed when the process ends.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>

namespace {

struct TestHome {
    std::string folder;
    pid_t owner = 0;

    TestHome()
    {
        std::error_code ec;
        const char* root = std::getenv("QVLD_TEST_TMP");
        std::filesystem::path base = root != nullptr && *root != '\0' ? std::filesystem::path(root)
                                                                     : std::filesystem::temp_directory_path(ec);
        base /= "home";
        std::filesystem::create_directories(base, ec);
        std::string pattern = (base / "XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            return;
        folder = pattern;
        owner = ::getpid();
        const auto set = [&](const char* name, const char* below) {
            const std::filesystem::path path = std::filesystem::path(folder) / below;
            std::filesystem::create_directories(path, ec);
            ::setenv(name, path.c_str(), 1);
        };
        ::setenv("HOME", folder.c_str(), 1);
        set("XDG_CONFIG_HOME", ".config");
        set("XDG_DATA_HOME", ".local/share");
        set("XDG_STATE_HOME", ".local/state");
        set("XDG_CACHE_HOME", ".cache");
        set("XDG_MUSIC_DIR", "Music");
        // Socket paths are limited to 108 bytes: a deep build folder keeps the system's.
        if (folder.size() < 60) {
            set("XDG_RUNTIME_DIR", "run");
            std::filesystem::permissions(std::filesystem::path(folder) / "run", std::filesystem::perms::owner_all,
                                         ec);
        }
    }
    ~TestHome()
    {
        // A forked child that exits normally leaves the parent's folder alone.
        if (!folder.empty() && owner == ::getpid()) {
            std::error_code ec;
            std::filesystem::remove_all(folder, ec);
        }
    }
};

// Made before the other objects of the program, destroyed after them.
__attribute__((init_priority(101))) TestHome g_testHome;

} // namespace

// Linked into every test program: before anything runs, the process gets a fresh home
// folder of its own (HOME and the XDG folders below it) under $QVLD_TEST_TMP, or the
// system's temporary folder, so that no test reads or writes the user's configuration
// and parallel tests never share one. The folder is removed when the process ends.
// Where the process may (root, or a user that can make a user namespace), it also gets
// a /dev/shm of its own, shared only with the processes it starts: JACK keeps its server
// table and its database there for every client of a user, so the private servers of
// parallel tests, and the dead ones that a killed test leaves, would otherwise meet. The
// process then carries QVLD_TEST_PRIVATE_SHM=1. The machine-wide lock folder (the drives'
// locks, the running check's) and the runtime folder (the per-user locks and the hand-over
// socket) are the process's own too, shared only with the processes it starts.

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <linux/capability.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <system_error>
#include <unistd.h>

namespace {

bool WriteFile(const char* path, const std::string& text)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    return ::close(fd) == 0 && written;
}

// A fresh tmpfs on /dev/shm in a mount namespace of the process's own. Mounts of the
// machine still reach the namespace; none made in it leaves it.
bool MountPrivateShm()
{
    return ::mount(nullptr, "/", nullptr, MS_REC | MS_SLAVE, nullptr) == 0 &&
           ::mount("qvld-test-shm", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") == 0;
}

// Root makes the namespace directly. Another user makes it inside a user namespace that
// maps the user to itself (so the process keeps its ids, its files stay its own and its
// peers see the same user), then gives up the namespace's capabilities, which would let
// it pass over its own files' permissions. A process that has started threads already
// (ThreadSanitizer's runtime) cannot enter a user namespace and keeps the machine's.
bool PrivateShm()
{
    if (::unshare(CLONE_NEWNS) == 0)
        return MountPrivateShm();
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
        return false;
    const bool mounted = WriteFile("/proc/self/setgroups", "deny") &&
                         WriteFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1\n") &&
                         WriteFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1\n") &&
                         MountPrivateShm();
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3] = {};
    const bool dropped = ::syscall(SYS_capset, &header, none) == 0;
    if (!dropped) {
        // Kept, the capabilities would make every permission test pass.
        std::fputs("test home: cannot give up the user namespace's capabilities\n", stderr);
        std::abort();
    }
    return mounted;
}

struct TestHome {
    std::string folder;
    std::string shortRuntime; // the runtime folder when it is not below `folder`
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
        if (std::getenv("QVLD_TEST_PRIVATE_SHM") == nullptr && PrivateShm())
            ::setenv("QVLD_TEST_PRIVATE_SHM", "1", 1);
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
        set("QVLD_MACHINE_LOCK_DIR", "locks");
        // Socket paths are limited to 108 bytes: below a deep build folder the runtime
        // folder is one of the process's own in the system's temporary folder.
        std::string runtime = (std::filesystem::path(folder) / "run").string();
        if (folder.size() >= 60) {
            std::string shorter = (std::filesystem::temp_directory_path(ec) / "qvld-run-XXXXXX").string();
            if (::mkdtemp(shorter.data()) != nullptr)
                runtime = shortRuntime = shorter;
        }
        std::filesystem::create_directories(runtime, ec);
        std::filesystem::permissions(runtime, std::filesystem::perms::owner_all, ec);
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    }
    ~TestHome()
    {
        // A forked child that exits normally leaves the parent's folders alone.
        if (!folder.empty() && owner == ::getpid()) {
            std::error_code ec;
            std::filesystem::remove_all(folder, ec);
            if (!shortRuntime.empty())
                std::filesystem::remove_all(shortRuntime, ec);
        }
    }
};

// Made before the other objects of the program, destroyed after them.
__attribute__((init_priority(101))) TestHome g_testHome;

} // namespace

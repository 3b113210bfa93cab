#include "platform/spawn/Spawn.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

extern char** environ;

namespace platform {

namespace {

class FileActions final {
public:
    FileActions() { m_ok = posix_spawn_file_actions_init(&m_actions) == 0; }
    ~FileActions()
    {
        if (m_ok)
            posix_spawn_file_actions_destroy(&m_actions);
    }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    [[nodiscard]] bool Ok() const noexcept { return m_ok; }
    posix_spawn_file_actions_t* Get() noexcept { return &m_actions; }

private:
    posix_spawn_file_actions_t m_actions{};
    bool m_ok = false;
};

int WaitFor(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

} // namespace

HRESULT Spawn(const std::string& program, const std::vector<std::string>& arguments,
              const SpawnOptions& options, int* exitCode)
{
    if (program.empty() || program.find('\0') != std::string::npos)
        return E_INVALIDARG;
    const bool searchPath = program.find('/') == std::string::npos;
    if (!searchPath && program[0] != '/')
        return E_INVALIDARG;
    try {
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);

        FileActions actions;
        if (!actions.Ok())
            return E_FAIL;
        if (!options.workingFolder.empty() &&
            posix_spawn_file_actions_addchdir_np(actions.Get(), options.workingFolder.c_str()) != 0)
            return E_FAIL;

        auto start = [&](pid_t& pid) {
            return searchPath
                ? posix_spawnp(&pid, program.c_str(), actions.Get(), nullptr, argv.data(), environ)
                : posix_spawn(&pid, program.c_str(), actions.Get(), nullptr, argv.data(), environ);
        };
        if (options.wait) {
            pid_t pid = 0;
            if (start(pid) != 0)
                return E_FAIL;
            const int code = WaitFor(pid);
            if (exitCode)
                *exitCode = code;
            return code < 0 ? E_FAIL : S_OK;
        }
        // A program that is not waited for is started from a short-lived intermediate
        // process, so it is adopted and reaped by init. No thread of ours waits for it:
        // such a thread would outlive a library that is unloaded after starting a program.
        const pid_t intermediate = fork();
        if (intermediate < 0)
            return E_FAIL;
        if (intermediate == 0) {
            pid_t pid = 0;
            _exit(start(pid) == 0 ? 0 : 127);
        }
        return WaitFor(intermediate) == 0 ? S_OK : E_FAIL;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

} // namespace platform

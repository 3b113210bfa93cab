#include "platform/ipc/DesktopWindow.h"
#include "platform/tests/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using platform::DesktopWindow;
using namespace std::chrono_literals;

namespace {

class DesktopWindowTest : public testing::Test {
protected:
    void SetUp() override
    {
        const char* root = std::getenv("QVLD_TEST_TMP");
        m_dir = fs::path(root ? root : "/tmp") / ("desk-" + std::to_string(getpid()));
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        fs::permissions(m_dir, fs::perms::owner_all);
        m_environment.Set("XDG_RUNTIME_DIR", m_dir.string());
    }
    void TearDown() override
    {
        m_environment.Restore();
        fs::remove_all(m_dir);
    }
    fs::path m_dir;
    platform::testing::ScopedEnvironment m_environment;
};

// Reads what the child writes until it closes its end, within 20 s.
std::string ReadAll(int fd)
{
    std::string text;
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        char chunk[256];
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n <= 0)
            return text;
        text.append(chunk, static_cast<size_t>(n));
    }
    ADD_FAILURE() << "the peer process did not end within 20 s; it wrote \"" << text << "\"";
    return text;
}

// Waits for one line from the child within 20 s.
std::string ReadLine(int fd)
{
    std::string line;
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        char c = 0;
        if (read(fd, &c, 1) != 1 || c == '\n')
            return line;
        line.push_back(c);
    }
    ADD_FAILURE() << "no line from the peer process within 20 s";
    return line;
}

} // namespace

// A window of another process answers a send by its class and hears a broadcast; once
// that process has ended, its window is found no more.
TEST_F(DesktopWindowTest, AnotherProcesssWindowAnswersBySendAndHearsTheBroadcast)
{
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(pipeFds[0]);
        const int out = pipeFds[1];
        std::string heard;
        bool ended = false;
        std::unique_ptr<DesktopWindow> window;
        if (FAILED(DesktopWindow::Open("Test Status Window", [&](std::string_view message, platform::WParam w,
                                                                 platform::LParam l) -> platform::LResult {
                heard += std::string(message) + " " + std::to_string(w) + " " + std::to_string(l) + ";";
                ended = w == 0;
                return w == 1 ? 0 : 7;
            }, window)))
            _exit(2);
        (void)!write(out, "ready\n", 6);
        const auto until = std::chrono::steady_clock::now() + 15s;
        while (!ended && std::chrono::steady_clock::now() < until)
            (void)window->Serve(100ms);
        (void)!write(out, heard.data(), heard.size());
        window.reset();
        _exit(ended ? 0 : 3);
    }
    close(pipeFds[1]);
    ASSERT_EQ(ReadLine(pipeFds[0]), "ready");

    EXPECT_TRUE(platform::FindDesktopWindow("test status WINDOW")); // classes compare without case
    EXPECT_FALSE(platform::FindDesktopWindow("Test Status"));
    platform::LResult result = -1;
    EXPECT_EQ(platform::SendDesktopMessage("Test Status Window", "Status", 2, -5, 5s, result), S_OK);
    EXPECT_EQ(result, 7);
    EXPECT_EQ(platform::SendDesktopMessage("Test Status Window", "Status", 1, 0, 5s, result), S_OK);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(platform::SendDesktopMessage("Another Class", "Status", 1, 0, 5s, result), S_FALSE);
    EXPECT_EQ(platform::BroadcastDesktopMessage("Status", 0, 0), 1u);

    EXPECT_EQ(ReadAll(pipeFds[0]), "Status 2 -5;Status 1 0;Status 0 0;");
    close(pipeFds[0]);
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_FALSE(platform::FindDesktopWindow("Test Status Window"));
    EXPECT_EQ(platform::BroadcastDesktopMessage("Status", 0, 0), 0u);
}

// A window that never answers leaves the sender waiting no longer than its bound; a
// socket left by a process that ended without closing it is passed over and removed.
TEST_F(DesktopWindowTest, ASilentWindowTimesOutAndAnAbandonedSocketIsPassedOver)
{
    std::unique_ptr<DesktopWindow> silent;
    ASSERT_EQ(DesktopWindow::Open("Silent", nullptr, silent), S_OK);
    platform::LResult result = -1;
    const auto start = std::chrono::steady_clock::now();
    // Nobody serves the window: its class cannot even be asked.
    EXPECT_EQ(platform::SendDesktopMessage("Silent", "Status", 1, 0, 300ms, result), S_FALSE);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    silent.reset();

    // Served, but the handler holds on longer than the sender's bound.
    std::unique_ptr<DesktopWindow> slow;
    ASSERT_EQ(DesktopWindow::Open("Slow", [](std::string_view, platform::WParam, platform::LParam) -> platform::LResult {
        std::this_thread::sleep_for(1500ms);
        return 1;
    }, slow), S_OK);
    std::thread server([&] { (void)slow->Serve(5s); });
    EXPECT_EQ(platform::SendDesktopMessage("Slow", "Status", 1, 0, 300ms, result), E_FAIL);
    EXPECT_EQ(result, 0);
    server.join();

    slow.reset();
    const fs::path folder = m_dir / "QVLD" / "windows";
    const fs::path abandoned = folder / "1-1.sock";
    {
        std::unique_ptr<DesktopWindow> gone;
        ASSERT_EQ(DesktopWindow::Open("Gone", nullptr, gone), S_OK);
        // The file stays behind as a killed process leaves it.
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(folder))
            files.push_back(entry.path());
        ASSERT_EQ(files.size(), 1u);
        fs::rename(files[0], abandoned);
    }
    ASSERT_TRUE(fs::exists(abandoned));
    EXPECT_FALSE(platform::FindDesktopWindow("Gone"));
    EXPECT_FALSE(fs::exists(abandoned));
}

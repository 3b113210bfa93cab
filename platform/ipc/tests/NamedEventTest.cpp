#include "platform/ipc/IpcFolders.h"
#include "platform/ipc/NamedEvent.h"
#include "platform/tests/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using platform::NamedEvent;

namespace {

class NamedEventTest : public testing::Test {
protected:
    void SetUp() override
    {
        const char* root = std::getenv("QVLD_TEST_TMP");
        m_dir = fs::path(root ? root : "/tmp") / ("event-" + std::to_string(getpid()));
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

} // namespace

// Another process opens the event by its name, finds it as this one left it, and wakes
// when this one sets it; once nobody holds the name, it starts afresh.
TEST_F(NamedEventTest, AnotherProcessSeesItsStateAndWakesWhenItIsSet)
{
    std::unique_ptr<NamedEvent> event;
    ASSERT_EQ(NamedEvent::Open("Test Event", true, event), S_OK);
    EXPECT_TRUE(event->IsSet());
    event->Reset();
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::unique_ptr<NamedEvent> mine;
        // Opened with "set" asked for, the event keeps the state its holder gave it.
        if (FAILED(NamedEvent::Open("Test Event", true, mine)) || mine->IsSet())
            _exit(2);
        (void)!write(ready[1], "r", 1);
        _exit(mine->Wait(20000) ? 0 : 3);
    }
    close(ready[1]); // a child that ends without a word ends the read
    ready[1] = -1;
    char c = 0;
    pollfd wait{ready[0], POLLIN, 0};
    ASSERT_EQ(poll(&wait, 1, 60000), 1) << "the other process did not open the event within a minute";
    ASSERT_EQ(read(ready[0], &c, 1), 1) << "the other process could not open the event";
    event->Set();
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    close(ready[0]);

    event->Reset();
    EXPECT_FALSE(event->Wait(10));
    event.reset();
    ASSERT_EQ(NamedEvent::Open("Test Event", true, event), S_OK);
    EXPECT_TRUE(event->IsSet()) << "nobody held the name: the event starts afresh";
    std::unique_ptr<NamedEvent> refused;
    EXPECT_EQ(NamedEvent::Open("../Test Event", true, refused), E_INVALIDARG);
}

namespace {

// Reads one byte from fd within timeoutMs; -1 on a timeout or an end.
int ReadByte(int fd, int timeoutMs)
{
    pollfd wait{fd, POLLIN, 0};
    char c = 0;
    if (poll(&wait, 1, timeoutMs) != 1 || read(fd, &c, 1) != 1)
        return -1;
    return c;
}

// Ends a child that a failed check left running, and collects it.
void Collect(pid_t child, int& status)
{
    for (int attempt = 0; attempt < 3000; ++attempt) {
        if (waitpid(child, &status, WNOHANG) == child)
            return;
        usleep(20000);
    }
    kill(child, SIGKILL);
    (void)waitpid(child, &status, 0);
    status = -1;
}

} // namespace

// Processes that open a name nobody holds at the same moment, wishing for different
// states: one of them gives the state and every other finds it, as all of them see it
// while they hold the name; a later opener finds it too, and once they are gone the
// name starts afresh with the next opener's wish.
TEST_F(NamedEventTest, OpenersRacingForAFreeNameAllFindTheOneStateOfThemThatCameFirst)
{
    constexpr int kRounds = 24;
    constexpr int kOpeners = 4;
    for (int round = 0; round < kRounds; ++round) {
        const std::string name = "Race " + std::to_string(round);
        int go[2], report[2], hold[2];
        ASSERT_EQ(pipe(go), 0);
        ASSERT_EQ(pipe(report), 0);
        ASSERT_EQ(pipe(hold), 0);
        std::vector<pid_t> children;
        for (int i = 0; i < kOpeners; ++i) {
            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                close(go[1]);
                close(report[0]);
                close(hold[1]);
                // All openers start when the parent closes its end of the pipe.
                pollfd start{go[0], POLLIN, 0};
                if (poll(&start, 1, 60000) != 1)
                    _exit(2);
                std::unique_ptr<NamedEvent> event;
                if (FAILED(NamedEvent::Open(name, i % 2 == 0, event)))
                    _exit(3);
                const char seen = event->IsSet() ? '1' : '0';
                (void)!write(report[1], &seen, 1);
                // Holds the name until every opener has told what it found.
                (void)ReadByte(hold[0], 60000);
                const char still = event->IsSet() ? '1' : '0';
                _exit(still == seen ? 0 : 4);
            }
            children.push_back(child);
        }
        close(go[0]);
        close(report[1]);
        close(hold[0]);
        close(go[1]);
        std::string seen;
        for (int i = 0; i < kOpeners; ++i) {
            const int c = ReadByte(report[0], 60000);
            if (c < 0)
                break;
            seen += static_cast<char>(c);
        }
        EXPECT_EQ(seen.size(), static_cast<size_t>(kOpeners)) << "round " << round << ": not every opener told what it found within a minute";
        if (seen.size() == static_cast<size_t>(kOpeners)) {
            EXPECT_EQ(seen, std::string(kOpeners, seen[0])) << "round " << round << ": the openers found different states";
            std::unique_ptr<NamedEvent> late;
            ASSERT_EQ(NamedEvent::Open(name, seen[0] != '1', late), S_OK);
            EXPECT_EQ(late->IsSet(), seen[0] == '1') << "round " << round << ": a later opener gave the state again";
        }
        close(hold[1]);
        close(report[0]);
        for (const pid_t child : children) {
            int status = -1;
            Collect(child, status);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round << ": opener status " << status;
        }
        std::unique_ptr<NamedEvent> afresh;
        ASSERT_EQ(NamedEvent::Open(name, round % 2 == 0, afresh), S_OK);
        EXPECT_EQ(afresh->IsSet(), round % 2 == 0) << "round " << round << ": nobody held the name";
    }
}

namespace {

// A child that opens the event's file as a first opener does: it takes the write lock
// on the word, gives the state, tells `report` and stops itself there. Continued, it
// turns its lock into a read lock and holds the name until `hold` ends.
pid_t StopAsFirstOpener(const fs::path& file, bool set, int report, int hold)
{
    const pid_t child = fork();
    if (child != 0)
        return child;
    const int fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    struct flock lock{};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_len = 4;
    const uint32_t word = set ? 1 : 0;
    if (fd < 0 || fcntl(fd, F_OFD_SETLK, &lock) != 0 || pwrite(fd, &word, 4, 0) != 4)
        _exit(2);
    (void)!write(report, "r", 1);
    raise(SIGSTOP);
    lock.l_type = F_RDLCK;
    if (fcntl(fd, F_OFD_SETLK, &lock) != 0)
        _exit(3);
    (void)ReadByte(hold, 60000);
    _exit(0);
}

// A child that opens the event, wishing it clear: exits 0 when it found it clear, 1 when
// set, 2 when the open failed.
pid_t OpenInChild(const std::string& name)
{
    const pid_t child = fork();
    if (child != 0)
        return child;
    std::unique_ptr<NamedEvent> event;
    const HRESULT hr = NamedEvent::Open(name, false, event);
    _exit(hr == S_OK ? (event->IsSet() ? 1 : 0) : hr == E_FAIL ? 2 : 3);
}

} // namespace

// A first opener stopped between taking the name and giving its state (a debugger, a
// stop signal) makes another opener fail after a while instead of waiting for ever; one
// that goes on in time is waited for, and its state is found.
TEST_F(NamedEventTest, AnOpenerWaitsForAStoppedFirstOpenerOnlyForAWhile)
{
    struct Case {
        const char* what;
        int resumeAfterMs; // -1: never
        int expectedExit;
    };
    for (const Case& c : {Case{"never goes on", -1, 2}, Case{"goes on after 300 ms", 300, 1}}) {
        SCOPED_TRACE(c.what);
        const std::string name = std::string("Stuck ") + (c.resumeAfterMs < 0 ? "for ever" : "a while");
        int report[2], hold[2];
        ASSERT_EQ(pipe(report), 0);
        ASSERT_EQ(pipe(hold), 0);
        fs::path folder;
        ASSERT_EQ(platform::UserRuntimeFolder(folder), S_OK);
        const pid_t first = StopAsFirstOpener(folder / (name + ".event"), true, report[1], hold[0]);
        ASSERT_GE(first, 0);
        close(report[1]);
        close(hold[0]);
        ASSERT_EQ(ReadByte(report[0], 60000), 'r') << "the first opener did not take the name within a minute";
        int stopped = 0;
        ASSERT_EQ(waitpid(first, &stopped, WUNTRACED), first);
        ASSERT_TRUE(WIFSTOPPED(stopped)) << "first opener status " << stopped;

        const pid_t opener = OpenInChild(name);
        ASSERT_GE(opener, 0);
        if (c.resumeAfterMs >= 0) {
            usleep(static_cast<useconds_t>(c.resumeAfterMs) * 1000);
            kill(first, SIGCONT);
        }
        int status = -1;
        Collect(opener, status); // a minute at most
        EXPECT_NE(status, -1) << "the open did not come back within a minute";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.expectedExit) << "opener status " << status;

        kill(first, SIGKILL);
        (void)waitpid(first, &status, 0);
        close(report[0]);
        close(hold[1]);
    }
}

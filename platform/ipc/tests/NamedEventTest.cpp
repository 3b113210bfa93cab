#include "platform/ipc/NamedEvent.h"
#include "platform/tests/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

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

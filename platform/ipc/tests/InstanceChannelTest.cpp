#include "platform/ipc/InstanceChannel.h"
#include "platform/tests/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <ctime>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

namespace fs = std::filesystem;
using platform::InstanceChannel;
using namespace std::chrono_literals;

namespace {

class InstanceChannelTest : public testing::Test {
protected:
    void SetUp() override
    {
        const char* root = std::getenv("QVLD_TEST_TMP");
        m_dir = fs::path(root ? root : "/tmp") / ("chan-" + std::to_string(getpid()));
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

TEST_F(InstanceChannelTest, SecondStartHandsItsTextToTheFirst)
{
    std::unique_ptr<InstanceChannel> channel;
    ASSERT_EQ(InstanceChannel::Listen("QVLD", channel), S_OK);
    std::unique_ptr<InstanceChannel> rival;
    EXPECT_EQ(InstanceChannel::Listen("QVLD", rival), E_FAIL);

    const std::string texts[] = {"\"/music/Take 1.dff\"", "", std::string(InstanceChannel::kMaxMessage, 'x')};
    for (const std::string& sent : texts) {
        HRESULT sendResult = E_UNEXPECTED;
        std::thread second([&] { sendResult = InstanceChannel::Send("QVLD", sent, 5s); });
        std::string received = "stale";
        EXPECT_EQ(channel->Receive(received, 5s), S_OK);
        second.join();
        EXPECT_EQ(sendResult, S_OK);
        EXPECT_EQ(received, sent);
    }
    std::string none;
    EXPECT_EQ(channel->Receive(none, 0ms), S_FALSE);
    EXPECT_EQ(InstanceChannel::Send("QVLD", std::string(InstanceChannel::kMaxMessage + 1, 'x'), 1s), E_INVALIDARG);
    EXPECT_EQ(InstanceChannel::Send("../QVLD", "x", 1s), E_INVALIDARG);
}

TEST_F(InstanceChannelTest, BadMessagesAreDroppedAndStaleSocketsReplaced)
{
    {
        // A dead instance leaves its socket file behind.
        std::unique_ptr<InstanceChannel> first;
        ASSERT_EQ(InstanceChannel::Listen("QVLD", first), S_OK);
        const fs::path socket = m_dir / "QVLD" / "QVLD.sock";
        fs::rename(socket, m_dir / "kept.sock");
        first.reset();
        fs::rename(m_dir / "kept.sock", socket);
    }
    EXPECT_EQ(InstanceChannel::Send("QVLD", "x", 1s), E_FAIL);
    std::unique_ptr<InstanceChannel> channel;
    ASSERT_EQ(InstanceChannel::Listen("QVLD", channel), S_OK);

    struct Case { std::string bytes; HRESULT expected; };
    const Case cases[] = {
        {std::string("\xFF\xFF\xFF\x7F", 4), E_INVALIDARG}, // longer than allowed
        {std::string("\x05\0\0\0abc", 7), E_INVALIDARG},    // cut short
        {std::string("\x02\0", 2), E_INVALIDARG},           // cut in the length
    };
    for (const Case& c : cases) {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = (m_dir / "QVLD" / "QVLD.sock").string();
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        ASSERT_EQ(connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(write(fd, c.bytes.data(), c.bytes.size()), static_cast<ssize_t>(c.bytes.size()));
        shutdown(fd, SHUT_WR);
        std::string text = "kept";
        EXPECT_EQ(channel->Receive(text, 1s), c.expected);
        EXPECT_EQ(text, "kept");
        close(fd);
    }
    HRESULT sendResult = E_UNEXPECTED;
    std::thread second([&] { sendResult = InstanceChannel::Send("QVLD", "after", 5s); });
    std::string text;
    EXPECT_EQ(channel->Receive(text, 5s), S_OK);
    second.join();
    EXPECT_EQ(text, "after");
}

// A local process that connects and sends half a length, then stalls, holds up nobody: a
// receive that does not wait returns at once, a second start that comes meanwhile is
// heard, the channel's descriptor wakes for it, and the stalled peer is dropped when its
// time is up.
TEST_F(InstanceChannelTest, AStalledPeerNeverHoldsTheReceiver)
{
    std::unique_ptr<InstanceChannel> channel;
    ASSERT_EQ(InstanceChannel::Listen("QVLD", channel), S_OK);
    const auto connectRaw = [&] {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = (m_dir / "QVLD" / "QVLD.sock").string();
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        EXPECT_EQ(connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        return fd;
    };
    const int stalled = connectRaw();
    ASSERT_EQ(write(stalled, "\x05\0", 2), 2);
    const auto quick = [&](HRESULT expected, const char* what) {
        std::string text = "kept";
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(channel->Receive(text, 0ms), expected) << what;
        EXPECT_LT(std::chrono::steady_clock::now() - start, 200ms) << what;
        EXPECT_EQ(text, "kept") << what;
    };
    for (int call = 0; call < 3; ++call)
        quick(S_FALSE, "half a length");
    // The rest of the length and part of the text: still not whole, still no wait.
    ASSERT_EQ(write(stalled, "\0\0ab", 4), 4);
    quick(S_FALSE, "part of the text");

    HRESULT sendResult = E_UNEXPECTED;
    std::thread second([&] { sendResult = InstanceChannel::Send("QVLD", "\"/music/Take 2.dff\"", 5s); });
    pollfd wake{channel->Fd(), POLLIN, 0};
    EXPECT_EQ(poll(&wake, 1, 5000), 1) << "the channel's descriptor did not wake for the second start";
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    HRESULT got = S_FALSE;
    while (got == S_FALSE && std::chrono::steady_clock::now() < deadline)
        got = channel->Receive(text, 100ms);
    second.join();
    EXPECT_EQ(got, S_OK);
    EXPECT_EQ(sendResult, S_OK);
    EXPECT_EQ(text, "\"/music/Take 2.dff\"");

    // The stalled peer, never whole, is dropped once its two seconds are up.
    std::this_thread::sleep_for(2100ms);
    std::string dropped = "kept";
    EXPECT_EQ(channel->Receive(dropped, 0ms), E_INVALIDARG);
    EXPECT_EQ(channel->Receive(dropped, 0ms), S_FALSE);
    char byte = 0;
    EXPECT_EQ(read(stalled, &byte, 1), 0) << "the stalled peer's connection is closed";
    close(stalled);
}

// With no descriptor to spare, a waiting connection does not make the receiver spin: the
// channel's descriptor rests between tries (an event loop watching it is not woken over
// and over), a receive that waits spends little time of its own, and the connection, kept
// in the queue, is heard once descriptors are free again.
TEST_F(InstanceChannelTest, NoDescriptorToSpareRestsInsteadOfSpinning)
{
    std::unique_ptr<InstanceChannel> channel;
    ASSERT_EQ(InstanceChannel::Listen("QVLD", channel), S_OK);
    const int peer = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(peer, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = (m_dir / "QVLD" / "QVLD.sock").string();
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(connect(peer, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(write(peer, "\x04\0\0\0late", 8), 8);

    // The lowest free descriptor is the limit: the next one the process asks for is refused.
    const int probe = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(probe, 0);
    close(probe);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    low.rlim_cur = static_cast<rlim_t>(probe);
    const auto cpu = [] {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
    };
    std::string text = "kept";
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    const HRESULT first = channel->Receive(text, 0ms);
    pollfd rest{channel->Fd(), POLLIN, 0};
    const int readableAtOnce = poll(&rest, 1, 0);
    const int readableLater = poll(&rest, 1, 2000);
    const auto before = cpu();
    const HRESULT waited = channel->Receive(text, 300ms);
    const auto spent = cpu() - before;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_EQ(first, S_FALSE);
    EXPECT_EQ(readableAtOnce, 0) << "the channel's descriptor stayed readable with no descriptor to take the peer";
    EXPECT_EQ(readableLater, 1) << "the channel's descriptor never woke to try again";
    EXPECT_EQ(waited, S_FALSE);
    EXPECT_LT(spent, 100ms) << "a receive of 300 ms spent " << std::chrono::duration_cast<std::chrono::milliseconds>(spent).count()
                            << " ms of its own";
    EXPECT_EQ(text, "kept");

    const auto deadline = std::chrono::steady_clock::now() + 5s;
    HRESULT got = S_FALSE;
    while (got == S_FALSE && std::chrono::steady_clock::now() < deadline)
        got = channel->Receive(text, 100ms);
    EXPECT_EQ(got, S_OK);
    EXPECT_EQ(text, "late");
    char ack = 0;
    EXPECT_EQ(read(peer, &ack, 1), 1);
    EXPECT_EQ(ack, 1);
    close(peer);
}

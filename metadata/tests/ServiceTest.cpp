// The library's own kit against a loopback HTTP server: lookups with their matches,
// service errors and transport failures, and the fingerprint compared with fpcalc.
#include "metadata/CBwWaveQelMetaData.h"
#include "metadata/CBwWaveSegmentReader.h"
#include "metadata/tests/MetadataTestKit.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chromaprint.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

namespace qel {
namespace {

using namespace qel::testing;
namespace fs = std::filesystem;

// One request as the server read it: its first line, and everything after the blank line that ends
// the headers.
struct Request {
    std::string line, body;
};
// One reply of the server. A delay holds it back after the request was recorded, which plays a
// service slower than the time limit.
struct Canned {
    int status = 200;
    std::string body;
    int delayMs = 0;
};

// Answers requests on 127.0.0.1, one connection at a time, with what `route` says. Every
// wait of its thread has a bound, so that it stops in bounded time whatever a client does
// (one that connects and never sends, or never reads).
class LoopbackServer {
public:
    explicit LoopbackServer(std::function<Canned(const Request&)> route) : m_route(std::move(route))
    {
        m_listen = socket(AF_INET, SOCK_STREAM, 0);
        // The port stays 0, so bind picks a free one, and getsockname below reads which one it
        // was. Tests running at the same time thus do not collide.
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int one = 1;
        setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len);
        m_port = ntohs(addr.sin_port);
        // Listening starts before the thread does. A client may connect as soon as the constructor
        // returns and waits in the backlog until the thread accepts it.
        listen(m_listen, 8);
        m_thread = std::thread([this] { Serve(); });
    }
    ~LoopbackServer()
    {
        // The flag must come before the join. Ready looks at it on every call and waits 100 ms at
        // most, so the thread soon leaves its loops.
        m_stop = true;
        m_thread.join();
        // Closed only after the thread has let go of it, so that no other socket of the
        // process can take its number while the thread still waits on it.
        close(m_listen);
    }
    [[nodiscard]] int Port() const { return m_port; }
    // Returns a copy, so the caller can walk through it while the server goes on recording.
    std::vector<Request> Requests()
    {
        const std::lock_guard lock(m_lock);
        return m_requests;
    }

private:
    // Waits up to 100 ms for `events` on `fd`; false when the server stops or the time is up.
    bool Ready(int fd, short events) const
    {
        pollfd p{fd, events, 0};
        // poll also reports a hang-up or an error as ready. The accept, recv or send that follows
        // then returns the failure, and the caller gives up there.
        return !m_stop && poll(&p, 1, 100) > 0;
    }

    void Serve()
    {
        while (!m_stop) {
            if (!Ready(m_listen, POLLIN))
                continue;
            const int fd = accept(m_listen, nullptr, nullptr);
            if (fd < 0)
                continue;
            Answer(fd);
            close(fd);
        }
    }

    // Reads one request, records it, asks the route for a reply and sends that. It does not close
    // the connection: Serve does, on whichever path this returns.
    void Answer(int fd)
    {
        // A client that stops halfway gives up its connection after the transfer limit.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        const auto live = [&] { return std::chrono::steady_clock::now() < deadline; };
        std::string data;
        char buffer[65536];
        // The full size of the request, unknown until the end of the headers has arrived. Until
        // then the loop keeps reading.
        size_t want = std::string::npos;
        while ((want == std::string::npos || data.size() < want) && live()) {
            if (!Ready(fd, POLLIN)) {
                if (m_stop)
                    return;
                continue;
            }
            const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            data.append(buffer, static_cast<size_t>(n));
            const size_t end = data.find("\r\n\r\n");
            if (end != std::string::npos && want == std::string::npos) {
                // Without a Content-Length header the body counts as empty, as for a CONNECT
                // request.
                size_t length = 0;
                const size_t at = data.find("Content-Length: ");
                // The match must lie before the end of the headers, so that the same words in a
                // body are not taken for the header. The number begins 16 characters on, the
                // length of "Content-Length: ".
                if (at != std::string::npos && at < end)
                    length = std::stoul(data.substr(at + 16));
                // With headers ending at 100 and a length of 20, the request is complete at 100 +
                // 4 + 20 = 124 bytes.
                want = end + 4 + length;
            }
        }
        Request request;
        request.line = data.substr(0, data.find("\r\n"));
        const size_t end = data.find("\r\n\r\n");
        request.body = end == std::string::npos ? "" : data.substr(end + 4);
        {
            // Recorded before the reply goes out, so a client that has its answer can count on
            // finding its request in Requests.
            const std::lock_guard lock(m_lock);
            m_requests.push_back(request);
        }
        // Runs on the server thread, so whatever a route shares with the test needs its own
        // protection.
        const Canned reply = m_route(request);
        if (reply.delayMs)
            std::this_thread::sleep_for(std::chrono::milliseconds(reply.delayMs));
        // The connection closes after this one reply, and the header says so, which keeps the
        // client from sending a second request on it.
        const std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " X\r\nContent-Type: application/json\r\n" +
                                 "Content-Length: " + std::to_string(reply.body.size()) + "\r\nConnection: close\r\n\r\n";
        const std::string out = head + reply.body;
        for (size_t sent = 0; sent < out.size() && live();) {
            if (!Ready(fd, POLLOUT)) {
                if (m_stop)
                    return;
                continue;
            }
            // A client may hang up early, for example after its time limit. MSG_NOSIGNAL turns
            // that into an error return where SIGPIPE would end the process, and MSG_DONTWAIT
            // keeps a large reply from blocking past the bounds.
            const ssize_t n = send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                continue;
            if (n <= 0)
                break;
            // A send may take just part of the data, so the next round continues after the bytes
            // already gone.
            sent += static_cast<size_t>(n);
        }
    }

    std::function<Canned(const Request&)> m_route;
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::mutex m_lock;
    std::vector<Request> m_requests;
    std::thread m_thread;
};

// Builds the JSON of one recording with a release for each title. The first release is rel0 with
// its track at position 3, the second rel1 at position 4. Texts go in unescaped, so they must not
// contain quotes or backslashes.
std::string Recording(const char* id, const char* title, std::vector<std::string> releases)
{
    std::string rel;
    for (size_t i = 0; i < releases.size(); ++i)
        rel += std::string(i ? "," : "") + R"({"id":"rel)" + std::to_string(i) + R"(","title":")" + releases[i] +
               R"(","artists":[{"name":"Release Artist"}],"mediums":[{"position":1,"tracks":[{"position":)" +
               std::to_string(i + 3) + "}]}]}";
    return R"({"id":")" + std::string(id) + R"(","title":")" + title + R"(","artists":[{"name":"Song Artist"}],"releases":[)" +
           rel + "]}";
}

// Wraps recordings into a successful answer with a single result. The default score passes the
// threshold, while the 0.2 used by one test falls below it.
std::string Results(const std::string& recordings, double score = 0.9)
{
    return R"({"status":"ok","results":[{"id":"r1","score":)" + std::to_string(score) + R"(,"recordings":[)" + recordings +
           "]}]}";
}

class ServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Clears the factory functions, so that the lookups below use the library's own kit.
        SetKitFactory({});
        PutSetting(platform::RegistryHive::LocalMachine, "App", "QelClientId", "test-client-7");
        PutSetting(platform::RegistryHive::LocalMachine, "App", "QelClientTag", "TAG0123456789ABCDEF0123456789ABCD");
        // The time limit in seconds. The slow reply of 2500 ms lies just beyond it.
        PutSetting(platform::RegistryHive::LocalMachine, "App", "QelTransferTimeout", "2");
        PutSetting(platform::RegistryHive::CurrentUser, "Settings", "WaveInfoLog", (sandbox.Root() / "log.txt").string());
        WaveLayout layout;
        // 31 s long, because a range of 30 s is too short to be looked up.
        WriteFile(sandbox.Root() / "a.wav", WaveBytes(layout, Signal16(layout.rate, 1, 31)));
        file = (sandbox.Root() / "a.wav").string();
    }
    // Starts a server and points the settings at it. The tests call this before they create and
    // initialize the lookup object that is to use it.
    void Serve(std::function<Canned(const Request&)> route)
    {
        server = std::make_unique<LoopbackServer>(std::move(route));
        Point(server->Port());
    }
    void Point(int port)
    {
        // Both services share one server and port. A route tells them apart by the path.
        const std::string base = "http://127.0.0.1:" + std::to_string(port);
        PutSetting(platform::RegistryHive::LocalMachine, "App", "QelLookupServer", base + "/v2/lookup");
        PutSetting(platform::RegistryHive::LocalMachine, "App", "QelGenreServer", base + "/ws/2");
    }
    // Runs one entry per reply of the lookup endpoint and returns the events of the run.
    std::vector<RecordingCallback::Seen> Run(CBwWaveQelMetaData& lookup, int entries)
    {
        RecordingCallback callback(lookup);
        EXPECT_EQ(lookup.SetCallback(&callback), 0);
        for (int i = 1; i <= entries; ++i)
            lookup.AddEntryInfo(i, file.c_str(), 0, 31 * 11025.0);
        callback.Clear();
        EXPECT_EQ(lookup.StartLookup(), 0);
        auto events = callback.WaitFor(7);
        // The callback is a local variable, so the lookup object, which lives on in the test, must
        // let go of it before this function returns.
        lookup.SetCallback(nullptr);
        return events;
    }

    platform::testing::RegistrySandbox sandbox;
    std::unique_ptr<LoopbackServer> server;
    std::string file;
};

const std::string kGenres = R"({"genres":[{"id":"g-jazz","name":"jazz","count":4}]})";

TEST_F(ServiceTest, MatchesErrorsAndLimitsOfTheLookupService)
{
    // One reply per entry, in the order of the entries. The table of expected results below has
    // the same order, so a new row has to go into both.
    std::vector<Canned> lookups = {
        {200, Results(Recording("rec-1", "Blue Hour", {"Night Album"}))},
        {200, Results(Recording("rec-2", "Two Ways", {"First Press", "Best Of"}))},
        {200, R"({"status":"ok","results":[]})"},
        {500, R"({"status":"error"})"},
        {200, "{not json"},
        {200, std::string(1100000, ' ')},
        {200, Results(Recording("rec-3", "Late", {"Slow"})), 2500},
        {200, Results(Recording("rec-4", "Low Score", {"Nope"}), 0.2)},
        {200, Results(Recording("rec-1", "Blue Hour", {"Night Album"}))},
    };
    // Atomic because the route runs on the server thread.
    std::atomic<size_t> next{0};
    Serve([&](const Request& r) -> Canned {
        // Genre requests arrive between the lookups. They are answered apart and do not advance
        // the counter, otherwise a match would use up the reply meant for the next entry.
        if (r.line.find("/ws/2/recording/") != std::string::npos)
            return {200, kGenres};
        return lookups.at(next++ % lookups.size());
    });
    CBwWaveQelMetaData lookup;
    ASSERT_EQ(lookup.Initialize(nullptr), 0);
    // The late reply holds the server for 2500 ms and the client gives up after 2000 ms. The next
    // lookup thus waits about half a second in the backlog, well within its own limit.
    const auto events = Run(lookup, static_cast<int>(lookups.size()));
    std::vector<std::pair<int32_t, std::string>> got;
    for (const auto& e : events)
        if (e.code == 3)
            got.emplace_back(e.parameter, e.title + "|" + e.artist + "|" + e.genre + "|" + e.album);
    // The last row repeats the first: after the failures in between, the same run still delivers a
    // full result.
    const std::vector<std::pair<int32_t, std::string>> want = {
        {0, "Blue Hour|Song Artist|jazz|Night Album"},
        {0, "Two Ways|Song Artist|jazz|First Press"},
        {0, "|||"},
        {1000, "|||"},
        {1000, "|||"},
        {1000, "|||"}, // more than 1 MiB
        {1000, "|||"}, // slower than the time limit
        {0, "|||"},    // below the score threshold
        {0, "Blue Hour|Song Artist|jazz|Night Album"},
    };
    EXPECT_EQ(got, want);
    int32_t count = 0;
    CBwMetaDataLookup::Texts titles, artists, genres, albums;
    ASSERT_EQ(lookup.GetTrackCandidates(2, &count, &titles, &artists, &genres, &albums), 0);
    // The recording has two releases, and each becomes a candidate. The event named the first of
    // them.
    EXPECT_EQ(count, 2);
    EXPECT_EQ(albums, (CBwMetaDataLookup::Texts{"First Press", "Best Of"}));

    // The key and the fingerprint go in the body; the tag goes nowhere.
    const auto requests = server->Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_NE(requests.front().line.find("POST /v2/lookup"), std::string::npos);
    EXPECT_NE(requests.front().body.find("client=test-client-7"), std::string::npos);
    EXPECT_NE(requests.front().body.find("fingerprint=AQ"), std::string::npos);
    std::stringstream log;
    log << std::ifstream(sandbox.Root() / "log.txt").rdbuf();
    for (const Request& r : requests) {
        // The key may travel in the body but not in the request line, where it would be part of
        // the address.
        EXPECT_EQ(r.line.find("client"), std::string::npos);
        EXPECT_EQ((r.line + r.body).find("TAG0123"), std::string::npos);
    }
    EXPECT_EQ(log.str().find("TAG0123"), std::string::npos);
    EXPECT_EQ(log.str().find("test-client-7"), std::string::npos);
}

TEST_F(ServiceTest, RefusedConnectionSwitchesLookupsOffAndCheckConnectionTellsUpFromDown)
{
    // A port bound by a socket that never listens refuses every connection, and no other
    // test process can take it meanwhile (as it could a port that was closed).
    const int closed = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(closed, 0);
    const struct Closer {
        int fd;
        // Closes the socket on every way out, including an ASSERT that leaves the test early.
        ~Closer() { close(fd); }
    } holdPort{closed};
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(closed, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    getsockname(closed, reinterpret_cast<sockaddr*>(&addr), &len);
    Point(ntohs(addr.sin_port));
    CBwWaveQelMetaData lookup;
    ASSERT_EQ(lookup.Initialize(nullptr), 0);
    const auto events = Run(lookup, 2);
    std::vector<int32_t> codes;
    for (const auto& e : events)
        codes.push_back(e.code);
    // No event 3 at all: the refused connection ends the run at the first entry, and the second is
    // not reported.
    EXPECT_EQ(codes, (std::vector<int32_t>{5, 7}));
    int32_t state = 1;
    lookup.GetLookupState(&state);
    EXPECT_EQ(state, 0);
    EXPECT_EQ(lookup.CheckConnection(), E_FAIL);

    // Even a reply with status 400 proves that something answers, and that is all CheckConnection
    // asks.
    Serve([](const Request&) { return Canned{400, R"({"status":"error"})"}; });
    CBwWaveQelMetaData up;
    ASSERT_EQ(up.Initialize(nullptr), 0);
    EXPECT_EQ(up.CheckConnection(), 0);
    up.GetLookupState(&state);
    EXPECT_EQ(state, 1);
    // A transport failure and a service error map to different numbers, 207 and 1000. The first
    // switches lookups off, the second is reported for one entry while the run goes on.
    EXPECT_EQ(MapKitError(kKitSockOpenErr), 207);
    EXPECT_EQ(MapKitError(kKitServiceErr), 1000);
}

TEST_F(ServiceTest, WithoutAnApplicationKeyALookupIsAServiceError)
{
    PutSetting(platform::RegistryHive::LocalMachine, "App", "QelClientId", "");
    // The server would deliver a match, so the error in the event must arise before a request is
    // sent. The empty request list confirms it.
    Serve([](const Request&) { return Canned{200, Results(Recording("rec-1", "X", {"Y"}))}; });
    CBwWaveQelMetaData lookup;
    ASSERT_EQ(lookup.Initialize(nullptr), 0);
    const auto events = Run(lookup, 1);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[1].code, 3);
    EXPECT_EQ(events[1].parameter, 1000);
    EXPECT_TRUE(server->Requests().empty());
}

// The client id goes out only encrypted. A proxy on this machine stands for the road a
// cleartext request would take: a refused address reaches nobody, not even the proxy,
// while https through it is tunnelled (CONNECT) and plain http to the loopback is
// served directly.
TEST_F(ServiceTest, OnlyHttpsOrTheLoopbackCarriesALookup)
{
    // This one server plays both the proxy and the lookup service. Its record shows which requests
    // left the process.
    Serve([](const Request&) { return Canned{400, R"({"status":"error"})"}; });
    const std::string port = std::to_string(server->Port());
    setenv("https_proxy", ("http://127.0.0.1:" + port).c_str(), 1);
    const struct {
        std::string server;
        bool answered;
        const char* requestLine; // the first request the loopback server saw; "" for none
    } cases[] = {
        {"http://lookup.example/v2/lookup", false, ""},
        {"HTTP://lookup.example:80/v2/lookup", false, ""},
        {"http://127.0.0.1@lookup.example/v2/lookup", false, ""},
        {"http://127.0.0.1.lookup.example/v2/lookup", false, ""},
        {"ftp://127.0.0.1:" + port + "/v2/lookup", false, ""},
        {"file:///etc/hostname", false, ""},
        {"https://lookup.example/v2/lookup", false, "CONNECT lookup.example:443"},
        {"http://127.0.0.1:" + port + "/v2/lookup", true, "POST /v2/lookup"},
        {"http://localhost:" + port + "/v2/lookup", true, "POST /v2/lookup"},
    };
    // The server keeps all requests, so this is the index of the first one belonging to the
    // current case. With two on record beforehand, the case is judged by requests[2].
    size_t seen = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.server);
        PutSetting(platform::RegistryHive::LocalMachine, "App", "QelLookupServer", c.server);
        CBwWaveQelMetaData lookup;
        ASSERT_EQ(lookup.Initialize(nullptr), 0);
        EXPECT_EQ(lookup.CheckConnection(), c.answered ? 0 : E_FAIL);
        const auto requests = server->Requests();
        if (*c.requestLine == '\0') {
            EXPECT_EQ(requests.size(), seen);
        } else {
            ASSERT_GT(requests.size(), seen);
            // Searching backwards from position 0 can match only at the start, so this tests a
            // prefix.
            EXPECT_EQ(requests[seen].line.rfind(c.requestLine, 0), 0u) << requests[seen].line;
        }
        seen = requests.size();
    }
    unsetenv("https_proxy");
}

// The same 15 seconds saved as a file give fpcalc's fingerprint.
TEST(Fingerprint, EqualsWhatFpcalcGivesForTheSameSeconds)
{
    if (std::system("command -v fpcalc >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "fpcalc is not installed";
    platform::testing::RegistrySandbox sandbox;
    const WaveLayout layout = Layout(44100, 2);
    const fs::path whole = sandbox.Root() / "whole.wav", first = sandbox.Root() / "first.wav";
    // Both files use the same signal arguments apart from the length, so the shorter one should
    // hold the opening 15 s of the longer.
    WriteFile(whole, WaveBytes(layout, Signal16(44100, 2, 31, 3)));
    WriteFile(first, WaveBytes(layout, Signal16(44100, 2, 15, 3)));

    auto fingerprinter = std::shared_ptr<IKitFingerprinter>();
    std::shared_ptr<IKitMusicIdManager> manager = DefaultKitFactory().musicId();
    ASSERT_EQ(manager->CreateFingerprinter(fingerprinter), 0);
    std::string encoded;
    WaveFormat format;
    // The range covers all 31 s, and the comparison holds only if extraction stops after 15 s by
    // itself.
    ASSERT_EQ(ExtractFingerprint(whole.string(), 0, 31 * 44100.0, *fingerprinter, encoded, format), kFingerprintOk);
    uint32_t* raw = nullptr;
    int size = 0, algorithm = 0;
    // The final 1 says that the text is base64. The call allocates raw, which is released with
    // chromaprint_dealloc once the numbers are written out.
    ASSERT_EQ(chromaprint_decode_fingerprint(encoded.c_str(), static_cast<int>(encoded.size()), &raw, &size, &algorithm, 1), 1);
    std::string ours;
    for (int i = 0; i < size; ++i)
        ours += (i ? "," : "") + std::to_string(static_cast<int32_t>(raw[i]));
    chromaprint_dealloc(raw);

    const std::string command = "fpcalc -length 15 -raw '" + first.string() + "' 2>/dev/null";
    std::string output;
    if (std::FILE* p = popen(command.c_str(), "r")) {
        char buffer[4096];
        while (size_t n = std::fread(buffer, 1, sizeof buffer, p))
            output.append(buffer, n);
        pclose(p);
    }
    const size_t at = output.find("FINGERPRINT=");
    ASSERT_NE(at, std::string::npos) << output;
    // Skips the 12 characters of "FINGERPRINT=". The next line cuts the line end, which would
    // otherwise make equal lists differ.
    std::string theirs = output.substr(at + 12);
    theirs.erase(theirs.find_last_not_of("\r\n") + 1);
    EXPECT_EQ(ours, theirs);
}

} // namespace
} // namespace qel

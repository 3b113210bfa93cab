// The lookup service's answers as the library's own kit reads them: its HTTP client asks
// a loopback server of this process, which answers each lookup with the input's bytes
// before the first NUL and each genre request with those after it; then every matched
// disc, its track and its genre name are read back.
#include "metadata/QelKit.h"
#include "platform/registry/Registry.h"
#include "tools/fuzz/FuzzInput.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// A small HTTP server on a detached thread, answering with the texts that SetAnswers stored last.
// The thread has no way to stop and keeps using this object, so the object must not go away while
// inputs are still run.
class Server {
public:
    Server()
    {
        m_socket = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // sin_port is still zero, so bind picks a free port and getsockname reads the chosen one
        // back into addr. Several fuzz processes can therefore run side by side.
        socklen_t length = sizeof addr;
        if (m_socket < 0 || ::bind(m_socket, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(m_socket, 16) != 0 || ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&addr), &length) != 0)
            std::abort();
        m_port = ntohs(addr.sin_port);
        // Started last, when the socket is listening and m_port is set.
        std::thread([this] { Serve(); }).detach();
    }
    [[nodiscard]] int Port() const { return m_port; }
    void SetAnswers(std::string lookup, std::string genres)
    {
        // The server thread may be copying an answer at the same moment, so both texts are
        // replaced under the lock.
        const std::lock_guard lock(m_lock);
        m_lookup = std::move(lookup);
        m_genres = std::move(genres);
    }

private:
    void Serve()
    {
        for (;;) {
            const int client = ::accept(m_socket, nullptr, nullptr);
            if (client < 0)
                continue;
            Answer(client);
            ::close(client);
        }
    }
    // Reads one whole request and sends one reply. A connection that ends or fails part-way gets
    // no further answer.
    void Answer(int client)
    {
        std::string request;
        char buffer[4096];
        size_t end = std::string::npos;
        // A read can stop in the middle of the headers, so the search is repeated over all the
        // text gathered so far. Afterwards end is the offset of the blank line.
        while ((end = request.find("\r\n\r\n")) == std::string::npos) {
            const ssize_t n = ::read(client, buffer, sizeof buffer);
            if (n <= 0)
                return;
            request.append(buffer, static_cast<size_t>(n));
        }
        // Without the header the body counts as empty. The 16 skips "Content-Length: " itself, and
        // stoul stops at the line break after the digits.
        size_t body = 0;
        if (const size_t at = request.find("Content-Length: "); at != std::string::npos && at < end)
            body = std::stoul(request.substr(at + 16));
        // The body is read though its content isn't used, because closing a socket with unread
        // bytes can reset the connection and lose the reply. With end = 100 and body = 20, reading
        // goes on until 124 bytes are there.
        while (request.size() < end + 4 + body) {
            const ssize_t n = ::read(client, buffer, sizeof buffer);
            if (n <= 0)
                return;
            request.append(buffer, static_cast<size_t>(n));
        }
        std::string answer;
        {
            const std::lock_guard lock(m_lock);
            // The genre path must stand in the request line, before the first line break. When it
            // isn't found, npos is not the smaller offset and the lookup answer is sent.
            answer = request.find("/ws/2/") < request.find("\r\n") ? m_genres : m_lookup;
        }
        // The length is taken from the answer, so the reply is always well framed and the input
        // decides only the body.
        const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                  std::to_string(answer.size()) + "\r\nConnection: close\r\n\r\n" + answer;
        // write may take fewer bytes than offered, so the rest is sent in further rounds.
        for (size_t sent = 0; sent < reply.size();) {
            const ssize_t n = ::write(client, reply.data() + sent, reply.size() - sent);
            if (n <= 0)
                return;
            sent += static_cast<size_t>(n);
        }
    }

    int m_socket = -1;
    int m_port = 0;
    std::mutex m_lock;
    std::string m_lookup, m_genres;
};

void PutMachineSetting(const char* name, const std::string& text)
{
    platform::RegistryKey key;
    if (platform::RegistryKey::Create(platform::RegistryHive::LocalMachine,
                                      "Software\\Quenvar Corporation\\Marovane Loomdeck\\App", key) != S_OK)
        std::abort();
    // The terminating NUL is part of the stored value and is counted in its size.
    const std::string data = text + '\0';
    (void)key.SetValue(name, platform::REG_SZ, data.data(), static_cast<uint32_t>(data.size()));
}

// Server, settings and kit are built once and serve all inputs. The server member comes first, so
// it is already listening when the constructor body asks for its port.
struct Kit {
    Kit()
    {
        // The servers are settings of a hive of this process's own, never the machine's.
        ::setenv("QVLD_REGISTRY_USER_DIR", (qvldfuzz::Folder() + "/user").c_str(), 1);
        ::setenv("QVLD_REGISTRY_MACHINE_DIR", (qvldfuzz::Folder() + "/machine").c_str(), 1);
        const std::string base = "http://127.0.0.1:" + std::to_string(server.Port());
        PutMachineSetting("QelLookupServer", base + "/v2/lookup");
        PutMachineSetting("QelGenreServer", base + "/ws/2");
        PutMachineSetting("QelTransferTimeout", "2");
        const qel::KitFactory factory = qel::DefaultKitFactory();
        control = factory.control();
        musicId = factory.musicId();
        // The tests run from left to right, so the order is fixed: client info, then the control
        // object, then the music ID manager, which is given the initialised control.
        if (!control || !musicId || control->SetClientInfo("fuzz-client", "tag", "1", "") != 0 ||
            control->Initialize(nullptr, 0) != 0 || musicId->Initialize(control) != 0)
            std::abort();
    }
    Server server;
    std::shared_ptr<qel::IKitControl> control;
    std::shared_ptr<qel::IKitMusicIdManager> musicId;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Kit kit;
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t split = input.find('\0');
    // Set before the lookup, since the server thread answers while LookupFile is still waiting.
    // Without a NUL the whole input is the lookup answer and the genre answer is empty.
    kit.server.SetAnswers(input.substr(0, split), split == std::string::npos ? std::string() : input.substr(split + 1));
    int32_t match = 0;
    if (kit.musicId->LookupFile("AQAAfuzz", 30.0, qel::kLookupModeWaveform, match) != 0)
        return 0;
    std::shared_ptr<qel::IKitDiscs> discs;
    std::shared_ptr<qel::IKitGenreList> genres;
    if (kit.control->GetMatchedDiscs(discs) != 0 || !discs)
        return 0;
    (void)kit.control->GetGenreList(genres);
    // Discs are numbered from 1 up to and including Count.
    for (int32_t i = 1; i <= discs->Count(); ++i) {
        const std::shared_ptr<qel::IKitDisc> disc = discs->GetDisc(i);
        if (!disc)
            continue;
        std::string text = disc->Title() + disc->Artist() + disc->GenreId();
        if (const std::shared_ptr<qel::IKitTrack> track = disc->GetTrack(disc->TrackNum()))
            text += track->Title() + track->Artist() + track->GenreId();
        std::string name;
        // The result of GetGenreList was dropped, so the list may be null here.
        if (genres)
            (void)genres->GetGenreName(disc->GenreId(), name);
    }
    return 0;
}

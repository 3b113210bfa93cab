/*
 * Lets processes of one user find each other's windows and exchange messages over Unix sockets.
 * Open binds a socket file in a shared folder, and that folder is the only registry: searches list
 * it, connect to each socket and ask for its class. A matching connection is kept and carries the
 * message itself. On the other side Serve accepts connections and ServeConnection answers their
 * frames until the peer closes, errs or sends a notification.
 */
#include "platform/ipc/DesktopWindow.h"

#include "platform/ipc/IpcFolders.h"
#include "platform/ipc/SocketIo.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <strings.h>
#include <vector>

namespace platform {

namespace {

using ipc::SteadyClock;
using ipc::PeerIsThisUser;
using ipc::UniqueFd;

constexpr uint8_t kAskClass = 1;
constexpr uint8_t kSend = 2;
constexpr uint8_t kNotify = 3;
// Bounds what a peer's length field can make ReadFrame allocate.
constexpr size_t kMaxFrame = 4096;
// A peer gets this long for each request once it has connected, and a window this long
// to tell its class.
constexpr std::chrono::milliseconds kRequestTime{2000};

// Tells apart the windows of one process; atomic because windows may be opened on several threads.
std::atomic<unsigned> g_windowCount{0};

// Creates the folder on first use and accepts one that is already there, but only after checking
// what it is.
HRESULT WindowsFolder(std::filesystem::path& out)
{
    std::filesystem::path runtime;
    if (const HRESULT hr = UserRuntimeFolder(runtime); FAILED(hr))
        return hr;
    out = runtime / "windows";
    if (mkdir(out.c_str(), 0700) != 0 && errno != EEXIST)
        return E_FAIL;
    // lstat does not follow links, so a symbolic link in place of the folder is refused, as is a
    // folder of another user.
    struct stat st{};
    if (lstat(out.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid())
        return E_ACCESSDENIED;
    return S_OK;
}

bool Address(const std::filesystem::path& path, sockaddr_un& address)
{
    address = {};
    address.sun_family = AF_UNIX;
    // The terminating null must fit too, so a path exactly as long as sun_path is already too
    // long.
    if (path.native().size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.native().size() + 1);
    return true;
}

// Lowest byte first whatever the machine's order: 0x0102 becomes 02 01 and six zero bytes.
void PutWord(std::string& out, uint64_t value)
{
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<char>(value >> (8 * i)));
}

// The caller must have checked that 8 bytes follow `at`. Going through unsigned char keeps a byte
// of 0x80 or more from being sign-extended over the higher ones.
uint64_t Word(const std::string& in, size_t at)
{
    uint64_t value = 0;
    for (int i = 0; i < 8; ++i)
        value |= uint64_t{static_cast<unsigned char>(in[at + static_cast<size_t>(i)])} << (8 * i);
    return value;
}

// Header and body share one deadline, so a slow reader cannot use the time twice.
bool WriteFrame(int fd, const std::string& body, SteadyClock::time_point deadline)
{
    const auto size = static_cast<uint32_t>(body.size());
    const unsigned char header[4] = {static_cast<unsigned char>(size), static_cast<unsigned char>(size >> 8),
                                     static_cast<unsigned char>(size >> 16), static_cast<unsigned char>(size >> 24)};
    return ipc::WriteAll(fd, header, sizeof header, deadline) && ipc::WriteAll(fd, body.data(), body.size(), deadline);
}

// One frame; false at its end, on a cut or oversized frame, or at the deadline.
bool ReadFrame(int fd, std::string& body, SteadyClock::time_point deadline)
{
    unsigned char header[4];
    if (!ipc::ReadExactly(fd, header, sizeof header, deadline))
        return false;
    // The top byte is widened before the shift, because 0x80 or more shifted by 24 would not fit
    // an int.
    const uint32_t size = header[0] | (header[1] << 8) | (header[2] << 16) | (uint32_t{header[3]} << 24);
    if (size > kMaxFrame)
        return false;
    body.assign(size, '\0');
    return size == 0 || ipc::ReadExactly(fd, body.data(), size, deadline);
}

// Puts the kind at offset 0, wParam at 1, lParam at 9 and the name from 17 to the end;
// ServeConnection reads by these offsets.
std::string Request(uint8_t kind, std::string_view message, WParam wParam, LParam lParam)
{
    std::string body(1, static_cast<char>(kind));
    PutWord(body, wParam);
    PutWord(body, static_cast<uint64_t>(lParam));
    body.append(message);
    return body;
}

// The sockets of the folder, oldest name first.
std::vector<std::filesystem::path> WindowSockets()
{
    std::vector<std::filesystem::path> sockets;
    std::filesystem::path folder;
    if (FAILED(WindowsFolder(folder)))
        return sockets;
    // With an error code, a folder that cannot be opened gives an empty list instead of an
    // exception.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        if (entry.path().extension() == ".sock")
            sockets.push_back(entry.path());
    // Directory order is unspecified; sorting lets repeated searches try the same windows in the
    // same order.
    std::sort(sockets.begin(), sockets.end());
    return sockets;
}

// A connection to the window of the socket, or -1. A socket nobody listens on any more
// (its process ended without closing it) is removed.
int Connect(const std::filesystem::path& path)
{
    sockaddr_un address{};
    struct stat st{};
    // The entry must itself be a socket, so the unlink below does not remove a file of another
    // type.
    if (!Address(path, address) || lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode))
        return -1;
    // Never waits: a window whose queue of connections is full (its process alive but not
    // serving) is passed over, not waited for.
    UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd.Get() < 0)
        return -1;
    // A full queue fails with EAGAIN and leaves the file alone; only a refused connection shows
    // that nobody listens.
    if (connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (errno == ECONNREFUSED)
            unlink(path.c_str());
        return -1;
    }
    if (!PeerIsThisUser(fd.Get()))
        return -1;
    return fd.Release();
}

// The connection to the first window of the class that tells it by `until`, or -1.
int ConnectToClass(std::string_view className, SteadyClock::time_point until)
{
    for (const auto& path : WindowSockets()) {
        // The overall limit is checked before each window, as every silent one may use up part of
        // it.
        if (SteadyClock::now() >= until)
            break;
        UniqueFd fd(Connect(path));
        if (fd.Get() < 0)
            continue;
        // With 5 s left a silent window costs 2 s and the search goes on; with 500 ms left it uses
        // up the rest.
        const auto deadline = std::min(SteadyClock::now() + kRequestTime, until);
        std::string answer;
        // Sizes are compared first, so a mere prefix does not match, and the comparison is bounded
        // because className need not end in a null. The matching connection stays open for the
        // caller's own request.
        if (WriteFrame(fd.Get(), Request(kAskClass, {}, 0, 0), deadline) && ReadFrame(fd.Get(), answer, deadline) &&
            answer.size() == className.size() && strncasecmp(answer.data(), className.data(), answer.size()) == 0)
            return fd.Release();
    }
    return -1;
}

} // namespace

DesktopWindow::DesktopWindow(int listening, std::string className, Handler handler,
                             std::filesystem::path path) noexcept
    : m_listening(listening), m_class(std::move(className)), m_handler(std::move(handler)), m_path(std::move(path))
{
}

HRESULT DesktopWindow::Open(std::string_view className, Handler handler, std::unique_ptr<DesktopWindow>& out)
{
    out.reset();
    // The cast matters where char is signed: bytes of 0x80 and above, as in UTF-8 text, would
    // otherwise compare below 0x20 and be refused.
    if (className.empty() || className.size() > 200 ||
        std::any_of(className.begin(), className.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }))
        return E_INVALIDARG;
    std::filesystem::path folder;
    if (const HRESULT hr = WindowsFolder(folder); FAILED(hr))
        return hr;
    // The file name is the process and a count, so that any class fits in a socket path.
    const std::filesystem::path path =
        folder / (std::to_string(getpid()) + "-" + std::to_string(g_windowCount.fetch_add(1)) + ".sock");
    sockaddr_un address{};
    if (!Address(path, address))
        return E_INVALIDARG;
    UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd.Get() < 0)
        return E_FAIL;
    unlink(path.c_str()); // left by an ended process of the same number
    if (bind(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return E_FAIL;
    if (listen(fd.Get(), 16) != 0) {
        unlink(path.c_str());
        return E_FAIL;
    }
    // From here the window owns the descriptor and the socket file, and its destructor removes
    // both.
    out.reset(new DesktopWindow(fd.Release(), std::string(className), std::move(handler), path));
    return S_OK;
}

DesktopWindow::~DesktopWindow()
{
    // The name goes first, so new searches stop finding the window before its listener closes.
    unlink(m_path.c_str());
    close(m_listening);
}

// Empties the queue of waiting connections, then decides whether to wait. Once a message has been
// handled it returns as soon as the queue is empty, without using up the timeout; class questions
// alone do not count and leave it waiting.
HRESULT DesktopWindow::Serve(std::chrono::milliseconds timeout)
{
    const auto until = SteadyClock::now() + timeout;
    bool handled = false;
    for (;;) {
        const int fd = accept4(m_listening, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0) {
            UniqueFd connection(fd);
            if (PeerIsThisUser(fd))
                handled = ServeConnection(fd) || handled;
            continue;
        }
        if (errno == EINTR || errno == ECONNABORTED)
            continue;
        if (handled || !ipc::WaitFor(m_listening, POLLIN, until))
            return handled ? S_OK : S_FALSE;
    }
}

bool DesktopWindow::ServeConnection(int fd)
{
    bool handled = false;
    std::string body;
    // Each request gets a new deadline, so a connection may last longer than 2 s in total. A peer
    // that closes ends the loop here.
    while (ReadFrame(fd, body, SteadyClock::now() + kRequestTime)) {
        // 17 is the kind byte and two 8-byte words; a frame of exactly that size carries an empty
        // name.
        if (body.size() < 17)
            break;
        const auto kind = static_cast<uint8_t>(body[0]);
        const auto deadline = SteadyClock::now() + kRequestTime;
        if (kind == kAskClass) {
            if (!WriteFrame(fd, m_class, deadline))
                break;
            continue;
        }
        if (kind != kSend && kind != kNotify)
            break;
        const std::string message = body.substr(17);
        // Without a handler the message still counts as handled and the sender gets 0.
        const LResult result = m_handler ? m_handler(message, static_cast<WParam>(Word(body, 1)),
                                                     static_cast<LParam>(Word(body, 9)))
                                         : 0;
        handled = true;
        if (kind == kNotify)
            break;
        std::string answer;
        PutWord(answer, static_cast<uint64_t>(result));
        if (!WriteFrame(fd, answer, deadline))
            break;
    }
    return handled;
}

// Asks for the class and nothing more, so no handler runs in the window found.
bool FindDesktopWindow(std::string_view className)
{
    const int fd = ConnectToClass(className, SteadyClock::now() + kRequestTime);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

HRESULT SendDesktopMessage(std::string_view className, std::string_view message, WParam wParam, LParam lParam,
                           std::chrono::milliseconds timeout, LResult& result)
{
    result = 0;
    // One deadline covers both the search and the exchange: time spent on windows of other classes
    // is taken from the wait for the result.
    const auto deadline = SteadyClock::now() + timeout;
    UniqueFd fd(ConnectToClass(className, deadline));
    if (fd.Get() < 0)
        return S_FALSE;
    std::string answer;
    // E_FAIL does not prove that the message went unhandled; the window may have run its handler
    // and answered too late.
    if (!WriteFrame(fd.Get(), Request(kSend, message, wParam, lParam), deadline) ||
        !ReadFrame(fd.Get(), answer, deadline) || answer.size() != 8)
        return E_FAIL;
    result = static_cast<LResult>(Word(answer, 0));
    return S_OK;
}

std::size_t BroadcastDesktopMessage(std::string_view message, WParam wParam, LParam lParam)
{
    std::size_t taken = 0;
    // The frame is the same for every window, so it is built once.
    const std::string request = Request(kNotify, message, wParam, lParam);
    for (const auto& path : WindowSockets()) {
        const UniqueFd fd(Connect(path));
        // The frame is far smaller than the socket's buffer: it is taken at once.
        if (fd.Get() >= 0 && WriteFrame(fd.Get(), request, SteadyClock::now() + std::chrono::milliseconds(100)))
            ++taken;
    }
    return taken;
}

} // namespace platform

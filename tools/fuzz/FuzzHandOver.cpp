// The single-instance hand-over as the running program reads it off its socket: the
// input is what a local process writes to the listening socket before it hangs up
// (the 4-byte length and the text, or anything else). A message read must be the one
// whose length and bytes were written whole; anything else is refused, within the bound.
#include "platform/ipc/InstanceChannel.h"
#include "platform/ipc/IpcFolders.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string kName = "qvld-fuzz-handover";
    static std::unique_ptr<platform::InstanceChannel> channel;
    static std::string socket;
    // The whole input goes out before anything reads it: keep it within a socket buffer.
    if (size > platform::InstanceChannel::kMaxMessage + 64)
        return 0;
    if (!channel) {
        if (FAILED(platform::InstanceChannel::Listen(kName, channel)))
            std::abort();
        std::filesystem::path folder;
        if (FAILED(platform::UserRuntimeFolder(folder)))
            std::abort();
        socket = (folder / (kName + ".sock")).string();
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socket.c_str(), socket.size() + 1);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        std::abort();
    size_t sent = 0;
    while (sent < size) {
        const ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += static_cast<size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
    std::string text;
    const HRESULT hr = channel->Receive(text, std::chrono::milliseconds(500));
    ::close(fd);
    if (hr == S_OK) {
        // Only a whole message is read: its stated length, then exactly that many bytes.
        if (size < 4)
            std::abort();
        const size_t length = data[0] | data[1] << 8 | data[2] << 16 | static_cast<size_t>(data[3]) << 24;
        if (length > platform::InstanceChannel::kMaxMessage || text.size() != length || size < 4 + length ||
            std::memcmp(text.data(), data + 4, length) != 0)
            std::abort();
    }
    // Whatever the peer left unread is dropped with it; the next input starts afresh.
    while (channel->Receive(text, std::chrono::milliseconds(0)) == S_OK) {
    }
    return 0;
}

#pragma once
// Windows that other processes of the same user find by class and reach by message
// name, as top-level windows are found and sent to across programs.
//
// Each window listens on a Unix domain socket of its own in "<runtime folder>/windows"
// (the per-user folder of IpcFolders.h); only peers running as the same user are heard.
// A message crosses as its registered name, since ids are numbered per process, with its
// two words. A request is one frame (a 4-byte little-endian length, then the bytes):
// a kind byte (1 asks the window's class, 2 sends and waits for the result, 3 notifies),
// wParam and lParam as 8 bytes each (little-endian), then the message name. The answer
// to 1 is a frame holding the class; to 2 a frame of the 8-byte result; 3 has none.
//
// Threads: one thread owns and serves a window; the free functions run anywhere.

#include "platform/Result.h"
#include "platform/messages/Message.h"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

class DesktopWindow final {
public:
    // The message's name and words; the result goes back to a sender (a notification's
    // is dropped).
    using Handler = std::function<LResult(std::string_view message, WParam wParam, LParam lParam)>;

    // Opens a window of the class (1 to 200 bytes, no control characters). E_INVALIDARG
    // for a class refused, E_FAIL when no socket could be made.
    [[nodiscard]] static HRESULT Open(std::string_view className, Handler handler,
                                      std::unique_ptr<DesktopWindow>& out);
    // Closes the socket and removes its file: later finds do not see the window.
    ~DesktopWindow();
    DesktopWindow(const DesktopWindow&) = delete;
    DesktopWindow& operator=(const DesktopWindow&) = delete;

    [[nodiscard]] const std::string& ClassName() const noexcept { return m_class; }
    // Readable when a peer connects (for an event loop's socket notifier).
    [[nodiscard]] int Fd() const noexcept { return m_listening; }

    // Handles every request that comes within timeout, each connection to its end (a
    // peer gets 2 s for each request). S_OK when at least one message was handled,
    // S_FALSE when none came.
    HRESULT Serve(std::chrono::milliseconds timeout);

private:
    DesktopWindow(int listening, std::string className, Handler handler, std::filesystem::path path) noexcept;
    // Answers the requests of one connection; true when it handled a message.
    bool ServeConnection(int fd);

    int m_listening;
    std::string m_class;
    Handler m_handler;
    std::filesystem::path m_path;
};

// Whether a window of the class (compared without case) is open in a process of this user.
[[nodiscard]] bool FindDesktopWindow(std::string_view className);

// Sends the message to the first window of the class and waits up to timeout for its
// result. S_OK with the result; S_FALSE when no window of the class is open; E_FAIL when
// the window did not answer in time (result 0).
[[nodiscard]] HRESULT SendDesktopMessage(std::string_view className, std::string_view message, WParam wParam,
                                         LParam lParam, std::chrono::milliseconds timeout, LResult& result);

// Hands the message to every open window without waiting for any of them to handle it.
// Returns how many took it.
std::size_t BroadcastDesktopMessage(std::string_view message, WParam wParam, LParam lParam);

} // namespace platform

#pragma once
// Messages to the user. Every message of the program goes through ShowMessageId or
// ShowMessageText; the skinned box that shows them is installed later as a sink, and
// tests install a fake. Caption is the application title; when the flags name no icon,
// the exclamation icon is added.
//
// Style flags are the message-box style bits: the low four choose the buttons, the bits
// 0xF0 the icon, the bits 0xF00 the default button. Results are the button ids; 0 means no box could be shown.
//
// Threads: the sink is installed once at start-up (or per test) and may be called
// from any thread; a real sink marshals to the UI thread itself.

#include <cstdint>
#include <string>
#include <string_view>

inline constexpr uint32_t MB_OK = 0x00;
inline constexpr uint32_t MB_OKCANCEL = 0x01;
inline constexpr uint32_t MB_YESNOCANCEL = 0x03;
inline constexpr uint32_t MB_YESNO = 0x04;
inline constexpr uint32_t MB_ICONSTOP = 0x10;
inline constexpr uint32_t MB_ICONQUESTION = 0x20;
inline constexpr uint32_t MB_ICONEXCLAMATION = 0x30;
inline constexpr uint32_t MB_ICONINFORMATION = 0x40;
inline constexpr uint32_t MB_ICONMASK = 0xF0;
// The default button (the one Enter presses): the first unless these bits name another.
inline constexpr uint32_t MB_DEFBUTTON2 = 0x100;
inline constexpr uint32_t MB_DEFBUTTON3 = 0x200;
inline constexpr uint32_t MB_DEFMASK = 0xF00;

inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

// What shows a message box and where its texts come from.
class CMessageBoxSink {
public:
    virtual ~CMessageBoxSink() = default;
    // The running application's title ("" when there is none).
    [[nodiscard]] virtual std::string ApplicationTitle() = 0;
    // The text of a resource string id; "" for an unknown id.
    [[nodiscard]] virtual std::string LoadText(uint32_t id) = 0;
    // Shows the box modally and returns the button id.
    virtual int Show(const std::string& text, const std::string& caption, uint32_t flags) = 0;
};

// Installs the sink (not owned; null removes it) and returns the one it replaces.
CMessageBoxSink* SetMessageBoxSink(CMessageBoxSink* sink) noexcept;
[[nodiscard]] CMessageBoxSink* GetMessageBoxSink() noexcept;

// Shows the text; without a sink the text goes to the trace and the result is 0.
int ShowMessageText(std::string_view text, uint32_t flags);
// Shows the text of a resource string id in the same way.
int ShowMessageId(uint32_t id, uint32_t flags);
// The text of a resource string id through the sink; "" without one.
[[nodiscard]] std::string LoadMessageText(uint32_t id);

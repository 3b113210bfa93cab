/*
 * Turns a help path, a command and a topic number into one page on disk and opens that page
 * through xdg-open. Show gets the page from HelpPageFor, stops quietly when the result is empty,
 * and passes the rest through FileUri. The only state kept between calls is the flag set by a
 * failed start.
 */
#include "help/guidewick/CBrowserHelpViewer.h"

#include "platform/spawn/Spawn.h"

#include <cstdio>

namespace help {

namespace fs = std::filesystem;

fs::path HelpPageFor(const std::string& helpFile, HelpCommand command, uint32_t data)
{
    std::error_code ec;
    if (helpFile.empty()) {
        return {};
    }
    const fs::path path = fs::absolute(helpFile, ec);
    if (ec) {
        return {};
    }
    if (fs::is_regular_file(path, ec)) {
        return path;
    }
    if (!fs::is_directory(path, ec)) {
        return {};
    }
    if (command == HelpCommand::HelpContext && data != 0) {
        const fs::path page = path / (std::to_string(data) + ".html");
        if (fs::is_regular_file(page, ec)) {
            return page;
        }
    }
    const fs::path index = path / "index.html";
    return fs::is_regular_file(index, ec) ? index : fs::path();
}

std::string FileUri(const fs::path& path)
{
    std::string uri = "file://";
    for (const unsigned char c : path.string()) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '.' || c == '_' || c == '~' || c == '/';
        if (plain) {
            uri += static_cast<char>(c);
        } else {
            // Three characters and the closing null; c is unsigned, so byte 0xC3 prints as %C3.
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            uri += escaped;
        }
    }
    return uri;
}

void CBrowserHelpViewer::Show(void* /*owner*/, const std::string& helpFile, HelpCommand command, uint32_t data)
{
    if (m_unavailable) {
        return;
    }
    const fs::path page = HelpPageFor(helpFile, command, data);
    if (page.empty()) {
        return;
    }
    if (FAILED(platform::Spawn("xdg-open", {FileUri(page)}))) {
        m_unavailable = true;
    }
}

} // namespace help

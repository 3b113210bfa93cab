#pragma once
// Shows help pages in the desktop's browser (xdg-open). A help path names either one
// page, which is shown for every topic, or a folder that holds "<number>.html" per topic
// and "index.html" as its default topic; a topic without its page shows the default.
// When xdg-open cannot be started, that is remembered and later calls do nothing.

#include "help/guidewick/CGuidewick.h"

#include <filesystem>
#include <string>

namespace help {

// The page to open, or empty when there is none.
[[nodiscard]] std::filesystem::path HelpPageFor(const std::string& helpFile, HelpCommand command, uint32_t data);
// A file URI for an absolute path, with every byte outside the unreserved set escaped.
[[nodiscard]] std::string FileUri(const std::filesystem::path& path);

class CBrowserHelpViewer final : public IHelpViewer {
public:
    void Show(void* owner, const std::string& helpFile, HelpCommand command, uint32_t data) override;

private:
    bool m_unavailable = false;
};

} // namespace help

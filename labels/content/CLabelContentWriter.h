#pragma once
// Writes a label content file into the export folder and hands it to a starter (the
// label program's start). Files that the content refers to (jackets, lyrics) are copied
// beside it under unique names; they stay for the label program when the file was saved
// and started, and are deleted again on every other outcome, an exception included. The
// content file itself is never deleted once saved.
//
// Failures of the XML writer and an unsupported version raise CLabelError.

#include "labels/content/CLabelContent.h"

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace labels {

class CLabelContentWriter final {
public:
    // The MIME type for a file extension (dot included), empty when unknown.
    using ContentTypeLookup = std::function<std::string(std::string_view extension)>;
    using Starter = std::function<bool(const std::filesystem::path& contentFile)>;

    // `fileNameFormat`: the format of LabelFileName.h. `contentTypes` may be empty (no
    // "Content-Type" attributes).
    CLabelContentWriter(std::filesystem::path exportFolder, std::string fileNameFormat,
                        ContentTypeLookup contentTypes);

    // `copyReferencedFiles` false writes the source paths themselves, copying nothing.
    // True when the file was saved and `start` succeeded.
    [[nodiscard]] bool Write(const CLabelContent& content, double version, bool copyReferencedFiles,
                             const Starter& start);

    // The path of the last content file saved or attempted; empty before.
    [[nodiscard]] const std::filesystem::path& ContentFile() const noexcept { return m_contentFile; }

private:
    class Run;

    std::filesystem::path m_exportFolder;
    std::string m_fileNameFormat;
    ContentTypeLookup m_contentTypes;
    std::filesystem::path m_contentFile;
};

// The system's MIME type table (/etc/mime.types) as a ContentTypeLookup.
[[nodiscard]] std::string SystemContentType(std::string_view extension);

// "%2.2d:%2.2d:%2.2d" of hours, minutes and seconds.
[[nodiscard]] std::string FormatLabelPlayTime(int32_t seconds);

} // namespace labels

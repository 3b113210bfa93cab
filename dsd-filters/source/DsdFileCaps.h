#pragma once
// What the DSD file source and the DSF renderer agree on: the private caps of the
// source's stream, the caps of a DSF file stream, the upstream query by which the
// renderer asks the source for the loaded file name, and the source's name rule.

#include <gst/gst.h>

#include <optional>
#include <string>
#include <string_view>

namespace dsdfilters {

// The source's only caps; the stream carries no data, only the file name by query.
inline constexpr const char* kDsdFileCaps = "audio/x-dsd-file";
// A DSF file's own bytes, as a file source and a typefinder give them.
inline constexpr const char* kDsfCaps = "audio/x-dsf";
// Structure name of the custom upstream query; the answer's field "name" holds the
// loaded file name (absent while nothing is loaded).
inline constexpr const char* kSourceFileNameQuery = "QvldDsdSourceFileName";

// Whether a file name passes the source's extension rule: at least four bytes, the
// fourth from the end a '.', and the last three "dsf" in any case.
[[nodiscard]] bool IsDsfFileName(std::string_view name) noexcept;

// A new query asking upstream for the loaded file name; the caller unrefs it.
[[nodiscard]] GstQuery* NewSourceFileNameQuery();
// Whether `query` is the file name query.
[[nodiscard]] bool IsSourceFileNameQuery(GstQuery* query);
// Writes the answer (no name while `name` is null).
void AnswerSourceFileNameQuery(GstQuery* query, const char* name);
// The file name a peer answered, or none.
[[nodiscard]] std::optional<std::string> SourceFileNameOf(GstQuery* query);

// The renderer's side of the file name query: asks the peer of its input pad for the
// loaded file name; none when the peer does not answer or holds no name.
struct IDSDSourceFileName {
    [[nodiscard]] static std::optional<std::string> GetFileName(GstPad* pad);
};

} // namespace dsdfilters

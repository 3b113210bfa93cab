/*
 * Carries the file's name from source to sink in a custom query: the sink sends it through its
 * pad's peer, and the source recognises it by its structure name and fills in the answer.
 */
#include "dsd-filters/source/DsdFileCaps.h"

#include <strings.h>

namespace dsdfilters {

bool IsDsfFileName(std::string_view name) noexcept
{
    // The length test guards the indexing. For "a.DSF" the dot is found at 5 - 4 = 1, and the last
    // three letters match in either case.
    return name.size() >= 4 && name[name.size() - 4] == '.' &&
           strncasecmp(name.data() + name.size() - 3, "dsf", 3) == 0;
}

GstQuery* NewSourceFileNameQuery()
{
    return gst_query_new_custom(GST_QUERY_CUSTOM, gst_structure_new_empty(kSourceFileNameQuery));
}

bool IsSourceFileNameQuery(GstQuery* query)
{
    if (GST_QUERY_TYPE(query) != GST_QUERY_CUSTOM)
        return false;
    const GstStructure* s = gst_query_get_structure(query);
    return s != nullptr && gst_structure_has_name(s, kSourceFileNameQuery);
}

void AnswerSourceFileNameQuery(GstQuery* query, const char* name)
{
    GstStructure* s = gst_query_writable_structure(query);
    if (name != nullptr)
        gst_structure_set(s, "name", G_TYPE_STRING, name, nullptr);
    else
        gst_structure_remove_field(s, "name");
}

std::optional<std::string> SourceFileNameOf(GstQuery* query)
{
    const GstStructure* s = gst_query_get_structure(query);
    const char* name = s != nullptr ? gst_structure_get_string(s, "name") : nullptr;
    if (name == nullptr)
        return std::nullopt;
    // Copied, because GetFileName releases the query and its string with it.
    return std::string(name);
}

std::optional<std::string> IDSDSourceFileName::GetFileName(GstPad* pad)
{
    GstQuery* query = NewSourceFileNameQuery();
    std::optional<std::string> name;
    if (gst_pad_peer_query(pad, query))
        name = SourceFileNameOf(query);
    gst_query_unref(query);
    return name;
}

} // namespace dsdfilters

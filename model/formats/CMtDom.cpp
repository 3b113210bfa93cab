/*
 * Holds the parsed tree together with the current node, a cursor over that node's children and a
 * stack of cursors for readers. All of these are handles into the one tree, so loading drops or
 * renews them along with it. Only SetCurrent moves the current node; appending an element does
 * not.
 */
#include "model/formats/CMtDom.h"

#include <sstream>

#include "model/formats/ReplaceFile.h"

namespace {

// Comments and processing instructions stay in the tree as nodes, so a child index counts them too
// and readers must test a child's type.
constexpr unsigned kParseOptions = pugi::parse_default | pugi::parse_comments | pugi::parse_pi;

} // namespace

CMtDom::CMtDom() = default;

CMtDom::~CMtDom() = default;

HRESULT CMtDom::Load(const std::string& path)
{
    // Parsed apart from m_document, so an unreadable file leaves the old tree, cursors and path as
    // they were.
    pugi::xml_document fresh;
    const pugi::xml_parse_result parsed = fresh.load_file(path.c_str(), kParseOptions, pugi::encoding_auto);
    if (parsed.status == pugi::status_file_not_found || parsed.status == pugi::status_io_error ||
        parsed.status == pugi::status_out_of_memory)
        return parsed.status == pugi::status_out_of_memory ? E_OUTOFMEMORY : E_FAIL;
    // The stacked cursors point into the old tree and must go before it is reset.
    m_stack.clear();
    m_document.reset();
    if (parsed)
        m_document.reset(fresh);
    SetCurrent(m_document);
    m_filePath = path;
    return parsed ? S_OK : E_FAIL;
}

HRESULT CMtDom::Save(const std::string& path, int* error)
{
    std::ostringstream out;
    m_document.save(out, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
    return ReplaceFileContents(path, out.str(), error);
}

void CMtDom::GetRoot()
{
    SetCurrent(m_document);
}

void CMtDom::SetCurrent(CMtDomNode node)
{
    m_current = node;
    m_cursor.reset();
    if (node)
        m_cursor = std::make_unique<CMtDomCursor>(node);
}

CMtDomNode CMtDom::GetChild(int index)
{
    return m_cursor ? m_cursor->GetChild(index) : CMtDomNode();
}

void CMtDom::PushCursor(std::unique_ptr<CMtDomCursor> cursor)
{
    if (cursor)
        m_stack.push_back(std::move(cursor));
}

void CMtDom::PopCursor()
{
    if (!m_stack.empty())
        m_stack.pop_back();
}

CMtDomCursor* CMtDom::GetTopCursor() const noexcept
{
    return m_stack.empty() ? nullptr : m_stack.back().get();
}

CMtDomNode CMtDom::AppendElement(CMtDomNode parent, const std::string& name)
{
    if (!parent || name.empty())
        return CMtDomNode();
    // Elements go only below the document node or another element.
    if (parent.type() != pugi::node_document && parent.type() != pugi::node_element)
        return CMtDomNode();
    CMtDomNode element = parent.append_child(pugi::node_element);
    if (element)
        element.set_name(name.c_str());
    return element;
}

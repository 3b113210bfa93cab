#pragma once
// A cursor over the children of one XML node: the children are listed once when the
// cursor is made, so fetching child i is constant time however long the list is.

#include <cstddef>
#include <vector>

#include <pugixml.hpp>

// A node of a document; an empty handle (false in a test) stands for "no node".
using CMtDomNode = pugi::xml_node;

class CMtDomCursor final {
public:
    explicit CMtDomCursor(CMtDomNode node);

    // Child `index` of the node, or an empty node when the index is negative or past
    // the last child.
    [[nodiscard]] CMtDomNode GetChild(int index);
    [[nodiscard]] CMtDomNode GetNode() const noexcept { return m_node; }
    [[nodiscard]] int GetCount() const noexcept { return static_cast<int>(m_children.size()); }
    // Forgets the node and its children.
    void Release() noexcept;

private:
    CMtDomNode m_node;
    std::vector<CMtDomNode> m_children;
    CMtDomNode m_last;
};

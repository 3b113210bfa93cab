/*
 * Takes a snapshot of a node's child handles when it is made: children appended later are not seen
 * until a new cursor is built over the node.
 */
#include "model/formats/CMtDomCursor.h"

CMtDomCursor::CMtDomCursor(CMtDomNode node) : m_node(node)
{
    for (CMtDomNode child = node.first_child(); child; child = child.next_sibling())
        m_children.push_back(child);
}

CMtDomNode CMtDomCursor::GetChild(int index)
{
    m_last = CMtDomNode();
    if (index >= 0 && static_cast<size_t>(index) < m_children.size())
        m_last = m_children[static_cast<size_t>(index)];
    return m_last;
}

void CMtDomCursor::Release() noexcept
{
    m_node = CMtDomNode();
    m_children.clear();
    m_last = CMtDomNode();
}

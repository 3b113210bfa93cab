/*
 * Walks the playlist element child by child and passes what it finds to the play list. The visitor
 * starts at the node of the DOM's top cursor; the nested walks for discs and tracks push a cursor
 * for each child and pop it again, so the cursor stack ends as it began. An entry is first added
 * from its attributes and its texts are then set by index, so the texts of a refused entry are
 * dropped with it.
 */
#include "model/formats/CLDReadPlayListXML.h"

#include <memory>
#include <string>

#include "model/formats/CMtDom.h"
#include "model/formats/XmlAttributes.h"
#include "model/play/CBwPlayList.h"

namespace {

// Calls `read` for each child of `node` while a cursor for that child is pushed.
template <typename Read>
void ForEachChild(CMtDom& dom, CMtDomNode node, Read&& read)
{
    CMtDomCursor cursor(node);
    for (int i = 0; CMtDomNode child = cursor.GetChild(i); ++i) {
        dom.PushCursor(std::make_unique<CMtDomCursor>(child));
        read(child);
        // Each push needs this pop: a cursor left behind would give the code further up the wrong
        // top node.
        dom.PopCursor();
    }
}

int ReadDecimal(const std::string& text)
{
    int value = 0;
    (void)XmlParseInt(text, value);
    return value;
}

void ReadDisc(CMtDom& dom, CBwPlayList& list, CMtDomNode disc)
{
    int start = 0;
    (void)XmlGetIntAttribute(disc, "start", start);
    // The end is not read: a disc always ends where the next one begins.
    const int index = list.AddDisc(start, "", "", "", 1);
    if (index < 0)
        return;  // refused (negative start, or a second disc on one track)
    // The index comes from AddDisc itself, so the texts reach this disc without any assumption
    // about where it was placed.
    ForEachChild(dom, disc, [&](CMtDomNode child) {
        if (XmlIsElement(child, "name"))
            (void)list.SetDiscName(index, XmlGetText(child));
        else if (XmlIsElement(child, "artist"))
            (void)list.SetDiscArtist(index, XmlGetText(child));
        else if (XmlIsElement(child, "selected"))
            (void)list.SetDiscSelected(index, ReadDecimal(XmlGetText(child)));
    });
}

void ReadTrack(CMtDom& dom, CBwPlayList& list, CMtDomNode track)
{
    double start = 0.0, end = 0.0;
    (void)XmlGetDoubleAttribute(track, "start", start);
    (void)XmlGetDoubleAttribute(track, "end", end);
    if (FAILED(list.AddSection(start, end)))
        return;
    int count = 0;
    (void)list.GetItemCount(count);
    // AddSection returns only a status, so the new track is taken to be the last one, which holds
    // as long as sections are appended. With three tracks after the add the index is 2.
    const int index = count - 1;
    ForEachChild(dom, track, [&](CMtDomNode child) {
        if (XmlIsElement(child, "name"))
            (void)list.SetSectionName(index, XmlGetText(child));
        else if (XmlIsElement(child, "artist"))
            (void)list.SetSectionArtist(index, XmlGetText(child));
        else if (XmlIsElement(child, "genre"))
            (void)list.SetSectionGenre(index, XmlGetText(child));
    });
}

} // namespace

void CLDReadPlayListXML::VisitPlayList(CBwPlayList& list)
{
    const CMtDomCursor* top = m_dom.GetTopCursor();
    if (top == nullptr)
        return;
    ForEachChild(m_dom, top->GetNode(), [&](CMtDomNode child) {
        if (XmlIsElement(child, "name"))
            (void)list.SetName(XmlGetText(child));
        else if (XmlIsElement(child, "artist"))
            (void)list.SetArtist(XmlGetText(child));
        else if (XmlIsElement(child, "genre"))
            (void)list.SetGenre(XmlGetText(child));
        else if (XmlIsElement(child, "disclist"))
            ForEachChild(m_dom, child, [&](CMtDomNode disc) {
                if (XmlIsElement(disc, "disc"))
                    ReadDisc(m_dom, list, disc);
            });
        else if (XmlIsElement(child, "tracklist"))
            ForEachChild(m_dom, child, [&](CMtDomNode track) {
                if (XmlIsElement(track, "track"))
                    ReadTrack(m_dom, list, track);
            });
    });
}

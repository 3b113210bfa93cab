/*
 * Turns a play list into a "playlist" element: its own texts first, then a "disclist" and a
 * "tracklist". The element goes below the document's current node, which is the same after the
 * visit as before it. Bad section times only set the refusal flag and writing goes on, so the
 * caller has to ask Refused() before it saves.
 */
#include "model/formats/CLDWritePlayListXML.h"

#include <string>

#include "model/formats/CMtDom.h"
#include "model/formats/XmlAttributes.h"
#include "model/play/CBwPlayList.h"

namespace {

void AppendText(CMtDom& dom, CMtDomNode parent, const char* name, const std::string& text)
{
    CMtDomNode element = dom.AppendElement(parent, name);
    if (element)
        (void)XmlSetText(element, text);
}

} // namespace

void CLDWritePlayListXML::VisitPlayList(CBwPlayList& list)
{
    const CMtDomNode remembered = m_dom.GetCurrent();
    CMtDomNode playlist = m_dom.AppendElement(remembered, "playlist");
    if (!playlist)
        return;
    std::string text;
    (void)list.GetName(text);
    AppendText(m_dom, playlist, "name", text);
    (void)list.GetArtist(text);
    AppendText(m_dom, playlist, "artist", text);
    (void)list.GetGenre(text);
    AppendText(m_dom, playlist, "genre", text);

    CMtDomNode disclist = m_dom.AppendElement(playlist, "disclist");
    for (int i = 0; disclist && i < list.GetDiscCount(); ++i) {
        CMtDomNode disc = m_dom.AppendElement(disclist, "disc");
        if (!disc)
            continue;
        // Fresh for each disc, so a value of the previous disc cannot be carried over into this
        // one.
        int32_t first = 0, last = 0, selected = 1;
        (void)list.GetDiscRange(i, first, last);
        (void)XmlSetIntAttribute(disc, "start", first);
        (void)XmlSetIntAttribute(disc, "end", last);
        (void)list.GetDiscName(i, text);
        AppendText(m_dom, disc, "name", text);
        (void)list.GetDiscArtist(i, text);
        AppendText(m_dom, disc, "artist", text);
        (void)list.GetDiscSelected(i, selected);
        AppendText(m_dom, disc, "selected", std::to_string(selected));
    }

    CMtDomNode tracklist = m_dom.AppendElement(playlist, "tracklist");
    int count = 0;
    (void)list.GetItemCount(count);
    for (int i = 0; tracklist && i < count; ++i) {
        CMtDomNode track = m_dom.AppendElement(tracklist, "track");
        if (!track)
            continue;
        double start = 0.0, end = 0.0;
        (void)list.GetSectionTimes(i, start, end);
        // Equal times pass: 5 to 5 is accepted, while 5 to 4 or -1 to 3 sets the flag. The visit
        // never clears the flag, so one bad section marks the writer for good.
        if (start < 0 || end < start)
            m_refused = true;
        (void)XmlSetDoubleAttribute(track, "start", start);
        (void)XmlSetDoubleAttribute(track, "end", end);
        AppendText(m_dom, track, "name", list.GetSectionName(i));
        AppendText(m_dom, track, "artist", list.GetSectionArtist(i));
        AppendText(m_dom, track, "genre", list.GetSectionGenre(i));
    }
    m_dom.SetCurrent(remembered);
}

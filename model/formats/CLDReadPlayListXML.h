#pragma once
// Reads the "playlist" element of the document's top cursor into a play list. Texts of
// a disc or track go to the entry that element added, so comments, unknown elements
// or refused entries never shift them onto other entries.

#include "model/play/CBWMtPlayListVisitor.h"

class CMtDom;

class CLDReadPlayListXML final : public CBWMtPlayListVisitor {
public:
    // `dom` is not owned; the caller has pushed a cursor for the "playlist" element.
    explicit CLDReadPlayListXML(CMtDom& dom) : m_dom(dom) {}
    void VisitPlayList(CBwPlayList& playList) override;

private:
    CMtDom& m_dom;
};

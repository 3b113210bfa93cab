#pragma once
// Writes a play list as the "playlist" element below the document's current node.

#include "model/play/CBWMtPlayListVisitor.h"

class CMtDom;

class CLDWritePlayListXML final : public CBWMtPlayListVisitor {
public:
    // `dom` is not owned; its current node is the parent of the new element.
    explicit CLDWritePlayListXML(CMtDom& dom) : m_dom(dom) {}
    void VisitPlayList(CBwPlayList& playList) override;

private:
    CMtDom& m_dom;
};

#pragma once
// Writes a play list as the "playlist" element below the document's current node. A
// section that starts before the song does, or ends before it starts, is no place of the
// song: the play list is then refused (Refused()), and a document holding it is not saved.

#include "model/play/CBWMtPlayListVisitor.h"

class CMtDom;

class CLDWritePlayListXML final : public CBWMtPlayListVisitor {
public:
    // `dom` is not owned; its current node is the parent of the new element.
    explicit CLDWritePlayListXML(CMtDom& dom) : m_dom(dom) {}
    void VisitPlayList(CBwPlayList& playList) override;
    [[nodiscard]] bool Refused() const noexcept { return m_refused; }

private:
    CMtDom& m_dom;
    bool m_refused = false;
};

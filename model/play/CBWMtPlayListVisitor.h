#pragma once
// Base of everything that reads or writes a whole play list; the play list accepts a
// visitor by calling VisitPlayList with itself.

class CBwPlayList;

class CBWMtPlayListVisitor {
public:
    virtual ~CBWMtPlayListVisitor() = default;
    virtual void VisitPlayList(CBwPlayList& playList) { (void)playList; }
};

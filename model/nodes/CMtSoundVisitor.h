#pragma once
// Walks the sound model. The base does nothing; a visitor descends by calling Accept on
// the children it wants.

class CMtSoundProcessTarget;
class CMtSoundSegment;
class CMtSoundSegmentGroup;
class CMtSong;
class CMtEditTrack;

class CMtSoundVisitor {
public:
    virtual ~CMtSoundVisitor() = default;
    virtual void VisitSoundProcessTarget(CMtSoundProcessTarget* /*node*/) {}
    virtual void VisitSoundSegment(CMtSoundSegment* /*segment*/) {}
    virtual void VisitSoundSegmentGroup(CMtSoundSegmentGroup* /*group*/) {}
    virtual void VisitSong(CMtSong* /*song*/) {}
    virtual void VisitEditTrack(CMtEditTrack* /*track*/) {}
};

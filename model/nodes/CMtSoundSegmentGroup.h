/*
 * Gives a list of sound elements the interface of a single one. A call is passed to all members,
 * passed to one of them, or answered with a fixed value where the group has nothing of its own to
 * offer. The group owns its members and caches their range in m_start and m_end, which must be
 * refreshed with UpdateRange after a member's start or end changes outside the group's own
 * methods. The memento class holds deep copies, so later edits to the group cannot reach a saved
 * state.
 */
#pragma once
// An element that holds several elements (segments in practice), placed, moved, divided
// and undone as one. Its range is the union of its members' ranges; per-file
// operations act on its first member (or member i for the "At" forms, refused for an
// index outside the group).

#include "model/nodes/CMtSoundElement.h"

class CMtMementoSoundSegmentGroup final : public CMtMementoSoundElement {
public:
    // Deletes the copies held and stores a clone of every member.
    [[nodiscard]] HRESULT CaptureMembers(const std::vector<std::unique_ptr<CMtSoundElement>>& members);
    // Appends a clone of every stored copy, so the memento keeps its own.
    [[nodiscard]] HRESULT CopyMembersTo(std::vector<std::unique_ptr<CMtSoundElement>>& list) const;
    // Owned clones, in the same order as the group's list.
    std::vector<std::unique_ptr<CMtSoundElement>> members;
};

class CMtSoundSegmentGroup final : public CMtSoundElement {
public:
    CMtSoundSegmentGroup();
    ~CMtSoundSegmentGroup() override;

    HRESULT BeginProcess() override;
    HRESULT EndProcess() override;
    HRESULT Process(CMtSampleData* out, uint32_t frames, uint32_t* done) override;
    // These three succeed without doing anything, so code that treats all elements alike does not
    // see a group as a failure.
    HRESULT FitToSource() override { return S_OK; }
    HRESULT FillBuffers() override { return S_OK; }
    HRESULT FlushBlock() override { return S_OK; }
    void Accept(CMtSoundVisitor* visitor) override;
    double GetDuration() override { return m_end - m_start; }

    HRESULT Seek(double position) override;
    // Both ends are included, and so are gaps between members: DivideAt can still refuse a time
    // for which this returns true.
    bool Contains(double time) override { return m_start <= time && time <= m_end; }
    bool CanAddTrackBoundary(double, double, double) override { return true; }
    // Expects a to be no greater than b. Touching counts as overlapping: a group at 100 to 200
    // overlaps 200 to 300, because its end is not below a.
    bool Overlaps(double a, double b) override { return m_start >= a ? m_start <= b : m_end >= a; }
    HRESULT MoveTo(double start) override;
    HRESULT MoveBy(double offset) override;
    // SetStart and SetEnd write only the cached range and move no member; the next UpdateRange on
    // a group with members overwrites them.
    void SetStart(double start) override { m_start = start; }
    void SetEnd(double end) override { m_end = end; }
    double GetStart() override { return m_start; }
    double GetEnd() override { return m_end; }
    void SetMediaStartAt(int index, double value) override;
    // The group has no media range of its own, so the forms without an index do nothing or return
    // 0.0.
    void SetMediaStart(double) override {}
    void SetMediaEndAt(int index, double value) override;
    void SetMediaEnd(double) override {}
    double GetMediaStartAt(int index) override;
    double GetMediaStart() override { return 0.0; }
    double GetMediaEndAt(int index) override;
    double GetMediaEnd() override { return 0.0; }
    // Returning 0 keeps AddMember from extending a group as though it were one continuous segment.
    int CanJoin(CMtSoundElement*) override { return 0; }
    HRESULT DivideAt(double time, std::unique_ptr<CMtSoundElement>* second) override;
    std::unique_ptr<CMtMementoSoundElement> CreateMemento() override;
    HRESULT SetMemento(const CMtMementoSoundElement& memento) override;
    HRESULT Clone(std::unique_ptr<CMtSoundElement>* copy) override;
    HRESULT StartBufferThread() override { return E_FAIL; }
    HRESULT StopBufferThread() override { return E_FAIL; }
    void SetDetectTracks(int detect) override;
    int GetDetectTracks() override;
    int GetTrackBoundaryCount() override { return 0; }
    double GetTrackBoundary(int) override { return 0.0; }
    HRESULT SetTrackBoundary(int, double) override { return E_FAIL; }
    HRESULT AddTrackBoundary(double) override { return E_FAIL; }
    HRESULT RemoveTrackBoundaryAt(double) override { return E_FAIL; }
    HRESULT RemoveTrackBoundary(int) override { return E_FAIL; }
    HRESULT ClearTrackBoundaries() override { return E_FAIL; }
    HRESULT FindTrackBoundary(double, int*) override { return E_FAIL; }
    HRESULT SetCallback(CMtSoundElementCallback* callback) override;
    HRESULT DivideAtTrackBoundaries(std::vector<std::unique_ptr<CMtSoundElement>>&) override { return E_FAIL; }
    CMtSoundSource* GetSoundSourceAt(int index) override;
    CMtSoundSource* GetSoundSource() override { return GetSoundSourceAt(0); }
    HRESULT SetSoundSourceAt(int index, std::unique_ptr<CMtSoundSource> source) override;
    HRESULT SetSoundSource(std::unique_ptr<CMtSoundSource> source) override;
    void SetRecordValueAt(int index, int value) override;
    void SetRecordValue(int value) override { SetRecordValueAt(0, value); }
    int GetRecordValueAt(int index) override;
    int GetRecordValue() override { return GetRecordValueAt(0); }
    HRESULT SetName(std::string_view name) override;
    HRESULT GetName(std::string& name) override;
    double GetPositionFrames() override;
    HRESULT SetProperty(std::string_view name, std::string_view value) override;
    HRESULT FindProperty(std::string_view name, std::string& value) override;
    int GetPropertyCount() override;
    HRESULT GetPropertyAt(int index, std::string& name, std::string& value) override;
    HRESULT GetDetectParams(double* level, double* gap, double* preRoll) override;
    HRESULT SetDetectParams(double level, double gap, double preRoll) override;
    HRESULT SetJoinRamp(int ramp) override;
    // AddMember relies on this count to tell a group with members from a single element.
    int GetMemberCount() override { return static_cast<int>(m_members.size()); }
    HRESULT AddMember(std::unique_ptr<CMtSoundElement> element) override;
    CMtSoundElement* GetMember(int index) override;
    int GetSegmentCount() override;
    int GetSourceSampleRate() override;
    HRESULT SetSourceTargetRate(int rate) override;

    // Returns E_INVALIDARG for an index outside the list and then leaves out untouched.
    [[nodiscard]] HRESULT RemoveMember(int index, std::unique_ptr<CMtSoundElement>* out);
    void UpdateRange();
    void DeleteMembers();

private:
    [[nodiscard]] HRESULT NewGroupLikeThis(std::unique_ptr<CMtSoundSegmentGroup>* group);

    // List order decides which member's frames win in Process, where DivideAt cuts, and which
    // member is number 0 for the single-sound calls.
    std::vector<std::unique_ptr<CMtSoundElement>> m_members;
    CMtSampleData m_scratch; // a member's run that starts inside the block
    std::string m_name;
    // Cached union of the members' ranges, on the same absolute scale as their own starts and
    // ends.
    double m_start = 0.0;
    double m_end = 0.0;
};

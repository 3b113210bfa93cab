/*
 * Presents several sound elements as one by passing work to the members and keeping a common range
 * in step with them. Members live on an absolute time scale, while the group's position is an
 * offset from m_start that Seek sets and Process advances. AddMember and RemoveMember finish with
 * UpdateRange, and DivideAt and Clone build their new groups through AddMember. Undo works on
 * clones, so a memento shares no member with the live group. Settings that belong to a single
 * sound go to one member through GetMember, which gives null for a bad index.
 */
#include "model/nodes/CMtSoundSegmentGroup.h"

#include "model/buffers/CMtSampleData.h"
#include "model/nodes/CMtSoundVisitor.h"

#include <algorithm>
#include <cmath>

// The old copies go first, so after a failed clone the memento holds just the members copied up to
// that point. CreateMemento then discards it and returns null.
HRESULT CMtMementoSoundSegmentGroup::CaptureMembers(const std::vector<std::unique_ptr<CMtSoundElement>>& list)
{
    members.clear();
    for (const auto& member : list) {
        std::unique_ptr<CMtSoundElement> copy;
        const HRESULT hr = member->Clone(&copy);
        if (FAILED(hr))
            return hr;
        members.push_back(std::move(copy));
    }
    return S_OK;
}

// Cloning again on the way out lets one memento be restored more than once. A failure leaves the
// earlier clones in the list, which is why SetMemento passes a local vector and not m_members.
HRESULT CMtMementoSoundSegmentGroup::CopyMembersTo(std::vector<std::unique_ptr<CMtSoundElement>>& list) const
{
    for (const auto& member : members) {
        std::unique_ptr<CMtSoundElement> copy;
        const HRESULT hr = member->Clone(&copy);
        if (FAILED(hr))
            return hr;
        list.push_back(std::move(copy));
    }
    return S_OK;
}

CMtSoundSegmentGroup::CMtSoundSegmentGroup() : CMtSoundElement("CMtSoundSegmentGroup") {}

CMtSoundSegmentGroup::~CMtSoundSegmentGroup() = default;

void CMtSoundSegmentGroup::Accept(CMtSoundVisitor* visitor)
{
    if (visitor != nullptr)
        visitor->VisitSoundSegmentGroup(this);
}

// Stops at the first member that fails and returns its code, so the members after it are not
// started. EndProcess, in contrast, runs through the whole list whatever a member returns.
HRESULT CMtSoundSegmentGroup::BeginProcess()
{
    for (auto& member : m_members) {
        const HRESULT hr = member->BeginProcess();
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

HRESULT CMtSoundSegmentGroup::EndProcess()
{
    for (auto& member : m_members)
        (void)member->EndProcess();
    return S_OK;
}

// Fills one block by working out, member by member, which of its frames that member covers.
// Members are given no time, so each reads on from its own position, which Seek sets. Frames in a
// gap between members are not written here, yet done still reports the full count.
HRESULT CMtSoundSegmentGroup::Process(CMtSampleData* out, uint32_t frames, uint32_t* done)
{
    if (out == nullptr)
        return E_INVALIDARG;
    // c is the whole-frame offset of this block from m_start, so frame k lies at m_start + c + k.
    // With m_start 1000, position 200 and ratio 1, the block begins at 1200.
    const double c = std::floor(GetPosition() / GetRateRatio());
    // Runs of frames that one member covers are read in one call each; a later member
    // that covers the same frame replaces an earlier one.
    for (auto& member : m_members) {
        uint32_t k = 0;
        while (k < frames) {
            if (!member->Contains(m_start + c + k)) {
                ++k;
                continue;
            }
            // A run ends at the first frame the member does not contain, or with the block. With 8
            // frames from 1200 and a member that starts at 1203, k steps over 0 to 2, then run
            // grows to 5 and covers k 3 to 7.
            uint32_t run = 1;
            while (k + run < frames && member->Contains(m_start + c + k + run))
                ++run;
            uint32_t got = 0;
            // Process takes no offset into its buffer, so a run that starts at frame 0 can go
            // straight into out, while a later run is read into m_scratch and then copied to frame
            // k.
            if (k == 0) {
                (void)member->Process(out, run, &got);
            } else {
                // Grows once to the longest run; later blocks reuse it.
                if (m_scratch.GetChannelCount() != out->GetChannelCount() || m_scratch.GetCapacity() < run)
                    if (FAILED(m_scratch.Allocate(out->GetChannelCount(), std::max(run, GetBlockFrames()))))
                        return E_OUTOFMEMORY;
                (void)member->Process(&m_scratch, run, &got);
                (void)out->CopyFrom(k, m_scratch, 0, got);
            }
            k += run;
        }
    }
    SetPosition(GetPosition() + frames);
    if (done != nullptr)
        *done = frames;
    return S_OK;
}

// Every member receives the same absolute time, even one that does not contain it, so that all of
// them are in step before the next Process.
HRESULT CMtSoundSegmentGroup::Seek(double position)
{
    const double x = std::floor(position);
    for (auto& member : m_members)
        (void)member->Seek(x);
    const double r = GetRateRatio();
    // Stores the offset from m_start, clamped to the group's range. For a group from 100 to 300 at
    // ratio 1, seeking to 50 gives 0, 180.7 gives 80 and 400 gives 200.
    SetPosition(x < m_start ? 0.0 : x < m_end ? (x - m_start) * r : GetDuration() * r);
    return S_OK;
}

// Going through MoveBy keeps the distances between members: a group at 100 to 300 moved to 250 is
// shifted by 150 and ends at 450.
HRESULT CMtSoundSegmentGroup::MoveTo(double start)
{
    return MoveBy(start - m_start);
}

// The range is shifted by the same offset as the members, so no UpdateRange is needed afterwards.
HRESULT CMtSoundSegmentGroup::MoveBy(double offset)
{
    m_end += offset;
    m_start += offset;
    for (auto& member : m_members) {
        const HRESULT hr = member->MoveBy(offset);
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

// The group keeps ownership of the returned element. The pointer survives growth of the list,
// because the vector holds unique_ptrs, but not the removal of that member.
CMtSoundElement* CMtSoundSegmentGroup::GetMember(int index)
{
    return index >= 0 && index < static_cast<int>(m_members.size()) ? m_members[static_cast<size_t>(index)].get()
                                                                      : nullptr;
}

void CMtSoundSegmentGroup::SetMediaStartAt(int index, double value)
{
    if (CMtSoundElement* m = GetMember(index))
        m->SetMediaStart(value);
}

void CMtSoundSegmentGroup::SetMediaEndAt(int index, double value)
{
    if (CMtSoundElement* m = GetMember(index))
        m->SetMediaEnd(value);
}

double CMtSoundSegmentGroup::GetMediaStartAt(int index)
{
    CMtSoundElement* m = GetMember(index);
    return m != nullptr ? m->GetMediaStart() : 0.0;
}

double CMtSoundSegmentGroup::GetMediaEndAt(int index)
{
    CMtSoundElement* m = GetMember(index);
    return m != nullptr ? m->GetMediaEnd() : 0.0;
}

// Makes an empty group with this one's buffer layout and channel count; adding members and a name
// is left to the caller. Initialize is skipped when there are no blocks, so a group without blocks
// yields another without them.
HRESULT CMtSoundSegmentGroup::NewGroupLikeThis(std::unique_ptr<CMtSoundSegmentGroup>* group)
{
    auto made = std::make_unique<CMtSoundSegmentGroup>();
    made->SetThreadPriorities(15, 2);
    if (GetBlockCount() > 0) {
        const HRESULT hr = made->Initialize(GetBufferChannels(), GetBlockCount(), GetBlockFrames());
        if (FAILED(hr))
            return hr;
    }
    (void)made->SetChannelCount(GetChannelCount());
    *group = std::move(made);
    return S_OK;
}

// Divides the member that contains the time and moves its second part, with all members after it
// in the list, to a new group. With members A, B and C and a time inside B, A and the first part
// of B stay here. A time in a gap between members gives E_INVALIDARG and changes nothing.
HRESULT CMtSoundSegmentGroup::DivideAt(double time, std::unique_ptr<CMtSoundElement>* second)
{
    try {
        size_t found = m_members.size();
        // Goes by list order, not start time: where several members contain the time, the first in
        // the list is divided.
        for (size_t i = 0; i < m_members.size(); ++i) {
            if (m_members[i]->Contains(time)) {
                found = i;
                break;
            }
        }
        if (found == m_members.size())
            return E_INVALIDARG;
        std::unique_ptr<CMtSoundElement> part;
        HRESULT hr = m_members[found]->DivideAt(time, &part);
        if (FAILED(hr))
            return hr;
        std::unique_ptr<CMtSoundSegmentGroup> group;
        hr = NewGroupLikeThis(&group);
        if (FAILED(hr))
            return hr;
        if (part)
            (void)group->AddMember(std::move(part));
        // The same index is removed each round because the members behind it slide down into it,
        // which also keeps their order.
        while (m_members.size() > found + 1) {
            std::unique_ptr<CMtSoundElement> moved;
            (void)RemoveMember(static_cast<int>(found + 1), &moved);
            (void)group->AddMember(std::move(moved));
        }
        // RemoveMember refreshed the range only if there were members to move. This call covers
        // the case where the divided member was the last one.
        UpdateRange();
        if (second != nullptr)
            *second = std::move(group);
        return S_OK;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

std::unique_ptr<CMtMementoSoundElement> CMtSoundSegmentGroup::CreateMemento()
{
    try {
        auto memento = std::make_unique<CMtMementoSoundSegmentGroup>();
        memento->start = m_start;
        memento->end = m_end;
        CaptureProcessSettings(*memento);
        // Has to follow CaptureProcessSettings, so that an effect captured there is dropped from
        // the memento.
        memento->effect.reset();
        if (FAILED(memento->CaptureMembers(m_members)))
            return nullptr;
        return memento;
    } catch (...) {
        return nullptr;
    }
}

HRESULT CMtSoundSegmentGroup::SetMemento(const CMtMementoSoundElement& memento)
{
    try {
        const auto* group = dynamic_cast<const CMtMementoSoundSegmentGroup*>(&memento);
        if (group == nullptr)
            return E_INVALIDARG;
        // All clones are made before the group is touched, so a failed clone leaves the current
        // members and range as they were.
        std::vector<std::unique_ptr<CMtSoundElement>> members;
        const HRESULT hr = group->CopyMembersTo(members);
        if (FAILED(hr))
            return hr;
        m_start = memento.start;
        m_end = memento.end;
        m_members = std::move(members);
        // Recomputes the range from the restored members. For an empty group it does nothing, and
        // the stored start and end set above remain.
        UpdateRange();
        return RestoreProcessSettings(memento);
    } catch (...) {
        return E_UNEXPECTED;
    }
}

// Members go in through AddMember, so neighbours for which CanJoin returns 1 are merged and the
// copy can hold fewer members than this group.
HRESULT CMtSoundSegmentGroup::Clone(std::unique_ptr<CMtSoundElement>* copy)
{
    if (copy == nullptr)
        return E_INVALIDARG;
    try {
        std::unique_ptr<CMtSoundSegmentGroup> group;
        HRESULT hr = NewGroupLikeThis(&group);
        if (FAILED(hr))
            return hr;
        for (auto& member : m_members) {
            std::unique_ptr<CMtSoundElement> memberCopy;
            hr = member->Clone(&memberCopy);
            if (FAILED(hr))
                return hr;
            hr = group->AddMember(std::move(memberCopy));
            if (FAILED(hr))
                return hr;
        }
        group->m_name = m_name;
        *copy = std::move(group);
        return S_OK;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

void CMtSoundSegmentGroup::SetDetectTracks(int detect)
{
    if (CMtSoundElement* m = GetMember(0))
        m->SetDetectTracks(detect);
}

int CMtSoundSegmentGroup::GetDetectTracks()
{
    CMtSoundElement* m = GetMember(0);
    return m != nullptr ? m->GetDetectTracks() : 0;
}

HRESULT CMtSoundSegmentGroup::SetCallback(CMtSoundElementCallback* callback)
{
    if (CMtSoundElement* m = GetMember(0))
        (void)m->SetCallback(callback);
    return E_FAIL;
}

CMtSoundSource* CMtSoundSegmentGroup::GetSoundSourceAt(int index)
{
    CMtSoundElement* m = GetMember(index);
    return m != nullptr ? m->GetSoundSource() : nullptr;
}

// Takes ownership of the source in every case: with a bad index it is destroyed when the call
// returns.
HRESULT CMtSoundSegmentGroup::SetSoundSourceAt(int index, std::unique_ptr<CMtSoundSource> source)
{
    CMtSoundElement* m = GetMember(index);
    if (m == nullptr)
        return E_INVALIDARG;
    try {
        return m->SetSoundSource(std::move(source));
    } catch (...) {
        return E_UNEXPECTED;
    }
}

HRESULT CMtSoundSegmentGroup::SetSoundSource(std::unique_ptr<CMtSoundSource> source)
{
    return SetSoundSourceAt(0, std::move(source));
}

void CMtSoundSegmentGroup::SetRecordValueAt(int index, int value)
{
    if (CMtSoundElement* m = GetMember(index))
        m->SetRecordValue(value);
}

int CMtSoundSegmentGroup::GetRecordValueAt(int index)
{
    CMtSoundElement* m = GetMember(index);
    return m != nullptr ? m->GetRecordValue() : 0;
}

// Longer names are cut to kMaxName bytes without an error; an empty name is accepted.
HRESULT CMtSoundSegmentGroup::SetName(std::string_view name)
{
    m_name.assign(name.substr(0, kMaxName));
    return S_OK;
}

HRESULT CMtSoundSegmentGroup::GetName(std::string& name)
{
    name = m_name;
    return S_OK;
}

double CMtSoundSegmentGroup::GetPositionFrames()
{
    CMtSoundElement* m = GetMember(0);
    return m != nullptr ? m->GetPositionFrames() : 0.0;
}

// With no member to ask, the property and detection calls return E_FAIL, and GetPropertyCount
// returns 0.
HRESULT CMtSoundSegmentGroup::SetProperty(std::string_view name, std::string_view value)
{
    CMtSoundElement* m = GetMember(0);
    return m != nullptr ? m->SetProperty(name, value) : E_FAIL;
}

HRESULT CMtSoundSegmentGroup::FindProperty(std::string_view name, std::string& value)
{
    CMtSoundElement* m = GetMember(0);
    return m != nullptr ? m->FindProperty(name, value) : E_FAIL;
}

int CMtSoundSegmentGroup::GetPropertyCount()
{
    CMtSoundElement* m = GetMember(0);
    return m != nullptr ? m->GetPropertyCount() : 0;
}

HRESULT CMtSoundSegmentGroup::GetPropertyAt(int index, std::string& name, std::string& value)
{
    CMtSoundElement* m = GetMember(0);
    return m != nullptr ? m->GetPropertyAt(index, name, value) : E_FAIL;
}

HRESULT CMtSoundSegmentGroup::GetDetectParams(double* level, double* gap, double* preRoll)
{
    CMtSoundElement* m = GetMember(0);
    return m != nullptr ? m->GetDetectParams(level, gap, preRoll) : E_FAIL;
}

HRESULT CMtSoundSegmentGroup::SetDetectParams(double level, double gap, double preRoll)
{
    CMtSoundElement* m = GetMember(0);
    return m != nullptr ? m->SetDetectParams(level, gap, preRoll) : E_FAIL;
}

// Unlike the detection settings, the ramp goes to all members. A failure ends the loop, so later
// members keep their old ramp.
HRESULT CMtSoundSegmentGroup::SetJoinRamp(int ramp)
{
    for (auto& member : m_members) {
        const HRESULT hr = member->SetJoinRamp(ramp);
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

// Takes over a single element, or empties a group with members into this one so that such groups
// do not nest. Elements are appended in the order given and are not sorted by time.
HRESULT CMtSoundSegmentGroup::AddMember(std::unique_ptr<CMtSoundElement> element)
{
    if (!element)
        return E_INVALIDARG;
    try {
        std::vector<std::unique_ptr<CMtSoundElement>> taken;
        if (element->GetMemberCount() == 0) {
            taken.push_back(std::move(element));
        } else if (auto* group = dynamic_cast<CMtSoundSegmentGroup*>(element.get())) {
            taken = std::move(group->m_members);
            // A moved-from vector has no specified content, so it is cleared before the emptied
            // group is destroyed.
            group->m_members.clear();
        } else {
            return E_INVALIDARG;
        }
        for (size_t i = 0; i < taken.size(); ++i) {
            // Only the seam between the present last member and the first new one is tested. If
            // they join, the last member is extended to the new one's ends, and the new one is
            // destroyed along with taken.
            if (i == 0 && !m_members.empty() && m_members.back()->CanJoin(taken[0].get()) == 1) {
                CMtSoundElement& last = *m_members.back();
                last.SetMediaEnd(taken[0]->GetMediaEnd());
                last.SetEnd(taken[0]->GetEnd());
                continue;
            }
            m_members.push_back(std::move(taken[i]));
        }
        UpdateRange();
        return S_OK;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

// Hands the member to out, or destroys it when out is null. Members behind it move down by one
// index.
HRESULT CMtSoundSegmentGroup::RemoveMember(int index, std::unique_ptr<CMtSoundElement>* out)
{
    if (index < 0 || index >= static_cast<int>(m_members.size()))
        return E_INVALIDARG;
    std::unique_ptr<CMtSoundElement> member = std::move(m_members[static_cast<size_t>(index)]);
    m_members.erase(m_members.begin() + index);
    if (out != nullptr)
        *out = std::move(member);
    UpdateRange();
    return S_OK;
}

// Takes the lowest start and highest end, so list order does not matter and gaps count as inside:
// members at 0 to 100 and 150 to 300 give 0 to 300. An empty group keeps its last range.
void CMtSoundSegmentGroup::UpdateRange()
{
    if (m_members.empty())
        return;
    m_start = m_members[0]->GetStart();
    m_end = m_members[0]->GetEnd();
    for (auto& member : m_members) {
        m_start = std::min(m_start, member->GetStart());
        m_end = std::max(m_end, member->GetEnd());
    }
}

// Leaves m_start and m_end as they were, since there is nothing left to compute them from.
void CMtSoundSegmentGroup::DeleteMembers()
{
    m_members.clear();
}

// Sums the members' own counts, so a member that itself holds several segments counts with all of
// them.
int CMtSoundSegmentGroup::GetSegmentCount()
{
    int count = 0;
    for (auto& member : m_members)
        count += member->GetSegmentCount();
    return count;
}

int CMtSoundSegmentGroup::GetSourceSampleRate()
{
    CMtSoundElement* m = GetMember(0);
    return m != nullptr ? m->GetSourceSampleRate() : 0;
}

HRESULT CMtSoundSegmentGroup::SetSourceTargetRate(int rate)
{
    CMtSoundElement* m = GetMember(0);
    if (m == nullptr)
        return E_FAIL;
    try {
        return m->SetSourceTargetRate(rate);
    } catch (...) {
        return E_UNEXPECTED;
    }
}

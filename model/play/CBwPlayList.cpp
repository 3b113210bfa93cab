/*
 * Keeps an ordered array of song ranges and drives the song model through it. Edits rewrite the
 * ranges, transport calls seek the model and post a state to the window, and each engine block
 * pulls frames and moves the current index along. m_current links these parts: it is -1 when
 * nothing is current, and Process pulls song frames only while it is not negative. Range ends are
 * inclusive, so neighbours touch when the next start is the previous end + 1. Discs store only
 * their first section, and their ends are derived. Takes belong to the model, and m_take merely
 * observes one.
 */
#include "model/play/CBwPlayList.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "model/nodes/CMtManager.h"
#include "model/nodes/CMtSong.h"
#include "model/soundfiles/CBWSoundDirectory.h"

#include "model/play/CBWMtPlayListVisitor.h"

using Lock = std::lock_guard<std::mutex>;

CBwPlayList::CBwPlayList() = default;

CBwPlayList::~CBwPlayList()
{
    // Transport ends first, while the model and the members these calls use are still there.
    if (m_playing)
        (void)Stop();
    if (m_recording)
        (void)EndRecording();
    // A take made here must not call back into a play list that is gone. Only a take that
    // the manager or the song still holds is told: a take deleted from the song belongs to
    // its delete command, and a cleared history has freed it.
    if (m_model != nullptr && m_take != nullptr && m_model->GetCurrentSegment() == m_take) {
        // m_take is only compared until a holder is confirmed, since it may point to a freed take.
        // Taking the segment out of the model gives access to the object to be detached.
        if (std::unique_ptr<CMtSoundSegment> owned = m_model->TakeCurrentSegment()) {
            (void)owned->SetCallback(nullptr);
            // Ownership has to go back to the model, or the segment would be destroyed when
            // `owned` leaves scope.
            m_model->SetCurrentSegment(std::move(owned));
        } else if (const CMtSong* song = m_model->GetSong();
                   song != nullptr && SUCCEEDED(song->FindElementTrack(m_take, nullptr, nullptr))) {
            (void)m_take->SetCallback(nullptr);
        }
    }
}

void CBwPlayList::Accept(CBWMtPlayListVisitor& visitor)
{
    visitor.VisitPlayList(*this);
}

// The new section becomes the current one. Its range is not compared with its neighbours, so the
// caller supplies order and adjacency; JoinSectionAt later depends on both.
HRESULT CBwPlayList::AddSection(double start, double end)
{
    CBwSection section;
    section.start = start;
    section.end = end;
    const Lock lock(m_sectionLock);
    m_sections.push_back(std::move(section));
    m_current = static_cast<int>(m_sections.size()) - 1;
    m_sectionsChanged = true;
    return S_OK;
}

void CBwPlayList::RemoveAllSections() noexcept
{
    const Lock lock(m_sectionLock);
    m_sections.clear();
    // With -1, Process stops pulling song frames and FollowTracks returns early, so the engine
    // never indexes the emptied array.
    m_current = -1;
}

HRESULT CBwPlayList::GetSectionTimes(int i, double& start, double& end) const
{
    if (!Valid(i))
        return E_INVALIDARG;
    start = m_sections[static_cast<size_t>(i)].start;
    end = m_sections[static_cast<size_t>(i)].end;
    return S_OK;
}

// The difference of two inclusive ends: a section [0, 99] gives 99.
HRESULT CBwPlayList::GetSectionLength(int i, double& length) const
{
    if (!Valid(i))
        return E_INVALIDARG;
    length = m_sections[static_cast<size_t>(i)].end - m_sections[static_cast<size_t>(i)].start;
    return S_OK;
}

// Unlike GetSectionTimes, a bad index gives E_FAIL here, and `start` keeps its old value. Resolve
// turns -1 into m_current, which may itself be -1 and then fails Valid.
HRESULT CBwPlayList::GetItemStart(double& start, int i) const
{
    const int k = Resolve(i);
    if (!Valid(k))
        return E_FAIL;
    start = m_sections[static_cast<size_t>(k)].start;
    return S_OK;
}

HRESULT CBwPlayList::GetItemEnd(double& end, int i) const
{
    const int k = Resolve(i);
    if (!Valid(k))
        return E_FAIL;
    end = m_sections[static_cast<size_t>(k)].end;
    return S_OK;
}

HRESULT CBwPlayList::GetItemCount(int& count) const
{
    count = static_cast<int>(m_sections.size());
    return S_OK;
}

// Only the index is rewound; the song itself is not sought and no message is posted.
HRESULT CBwPlayList::GetItemCountAndRewind(int& count)
{
    count = static_cast<int>(m_sections.size());
    m_current = 0;
    return S_OK;
}

HRESULT CBwPlayList::GetTotalLength(int64_t& length) const
{
    double total = 0.0;
    for (const CBwSection& s : m_sections)
        total += s.end - s.start;
    length = static_cast<int64_t>(total);
    return S_OK;
}

HRESULT CBwPlayList::GetCurrentIndex(int& index) const
{
    index = m_current;
    return S_OK;
}

// Texts and values are written without the section lock, because the engine's path through the
// array reads only start and end.
HRESULT CBwPlayList::SetSectionName(int i, const std::string& text)
{
    if (!Valid(i))
        return E_INVALIDARG;
    m_sections[static_cast<size_t>(i)].name = text;
    return S_OK;
}

HRESULT CBwPlayList::SetSectionArtist(int i, const std::string& text)
{
    if (!Valid(i))
        return E_INVALIDARG;
    m_sections[static_cast<size_t>(i)].artist = text;
    return S_OK;
}

HRESULT CBwPlayList::SetSectionGenre(int i, const std::string& text)
{
    if (!Valid(i))
        return E_INVALIDARG;
    m_sections[static_cast<size_t>(i)].genre = text;
    return S_OK;
}

std::string CBwPlayList::GetSectionName(int i) const
{
    return Valid(i) ? m_sections[static_cast<size_t>(i)].name : std::string();
}

std::string CBwPlayList::GetSectionArtist(int i) const
{
    return Valid(i) ? m_sections[static_cast<size_t>(i)].artist : std::string();
}

std::string CBwPlayList::GetSectionGenre(int i) const
{
    return Valid(i) ? m_sections[static_cast<size_t>(i)].genre : std::string();
}

// A bad index gives 0, which a caller cannot tell from a stored 0.
int32_t CBwPlayList::GetSectionValue(int i) const
{
    return Valid(i) ? m_sections[static_cast<size_t>(i)].value : 0;
}

void CBwPlayList::SetSectionValue(int i, int32_t value)
{
    if (Valid(i))
        m_sections[static_cast<size_t>(i)].value = value;
}

// Linear search with both ends inclusive. Where two ranges share a position the lower index wins,
// and a position in a gap between sections fails.
HRESULT CBwPlayList::FindSection(double position, int& index) const
{
    for (size_t i = 0; i < m_sections.size(); ++i) {
        if (m_sections[i].start <= position && position <= m_sections[i].end) {
            index = static_cast<int>(i);
            return S_OK;
        }
    }
    index = -1;
    return E_INVALIDARG;
}

// Cuts the section holding `position` in two, with `position` as the last one of the first half.
// Splitting [0, 999] at 400 gives [0, 400] and [401, 999]. Both halves carry the same name,
// artist, genre and value.
HRESULT CBwPlayList::SplitSectionAt(double position, int& newIndex)
{
    int i = -1;
    const HRESULT hr = FindSection(position, i);
    if (FAILED(hr))
        return hr;
    // The copy is taken before the original is shortened, so it keeps the old end for the second
    // half.
    CBwSection copy = m_sections[static_cast<size_t>(i)];
    copy.start = position + 1;
    const Lock lock(m_sectionLock);
    m_sections[static_cast<size_t>(i)].end = position;
    m_sections.insert(m_sections.begin() + i + 1, std::move(copy));
    newIndex = i + 1;
    return S_OK;
}

// Merges the section holding `position` with the one after it. The first section's texts and value
// survive and the second's are dropped. The last section has no successor, so it gives
// E_INVALIDARG.
HRESULT CBwPlayList::JoinSectionAt(double position)
{
    int i = -1;
    const HRESULT hr = FindSection(position, i);
    if (FAILED(hr))
        return hr;
    if (!Valid(i + 1))
        return E_INVALIDARG;
    CBwSection& first = m_sections[static_cast<size_t>(i)];
    const CBwSection& next = m_sections[static_cast<size_t>(i) + 1];
    // Only touching sections may merge: [0, 400] joins [401, 999], but with [450, 999] the result
    // would swallow the gap, so it is refused.
    if (next.start != first.end + 1)
        return E_FAIL;
    const Lock lock(m_sectionLock);
    // The end is copied before the erase, after which `next` no longer refers to the absorbed
    // section.
    first.end = next.end;
    m_sections.erase(m_sections.begin() + i + 1);
    // Keeps the index on the same section after the shift. If the absorbed section was current,
    // the merged one becomes current.
    if (m_current > i)
        --m_current;
    return S_OK;
}

// Deletes sections lying wholly inside [start, end] and closes the holes; one that only overlaps
// the range stays. Finding nothing to delete is still S_OK.
HRESULT CBwPlayList::RemoveSectionsWithin(double start, double end)
{
    const Lock lock(m_sectionLock);
    // Walking from the back keeps unvisited indices valid across the erase. It also leaves
    // unvisited sections at their old positions, so the comparison with start and end stays in the
    // caller's coordinates.
    for (size_t i = m_sections.size(); i-- > 0;) {
        const CBwSection& s = m_sections[i];
        if (s.start < start || s.end > end)
            continue;
        // The + 1 counts both inclusive ends. Removing [100, 199] shifts later sections by 100, so
        // [200, 299] becomes [100, 199].
        const double length = s.end - s.start + 1;
        for (size_t k = i + 1; k < m_sections.size(); ++k) {
            m_sections[k].start -= length;
            m_sections[k].end -= length;
        }
        m_sections.erase(m_sections.begin() + static_cast<std::ptrdiff_t>(i));
    }
    // An index past the new end falls back to the last section, or to -1 when the list is now
    // empty.
    if (m_current >= static_cast<int>(m_sections.size()))
        m_current = static_cast<int>(m_sections.size()) - 1;
    return S_OK;
}

// Moves the listed sections as one block in front of `target`, an index into the list as it was
// before the move; `target` equal to the size appends. All arguments are checked before anything
// is touched, so a rejected call changes nothing.
HRESULT CBwPlayList::MoveSections(const int* indices, int count, int target)
{
    const int size = static_cast<int>(m_sections.size());
    if (indices == nullptr || count <= 0 || target < 0 || target > size)
        return E_INVALIDARG;
    // The indices must be valid and ascending (no index twice).
    for (int k = 0; k < count; ++k)
        if (!Valid(indices[k]) || (k > 0 && indices[k] <= indices[k - 1]))
            return E_INVALIDARG;
    // A unique_lock rather than the usual Lock, because it must be released before RepackSections
    // takes the same mutex.
    std::unique_lock lock(m_sectionLock);
    std::vector<CBwSection> block;
    int below = 0;
    // Going from the highest index down keeps the lower ones valid as entries are erased, and
    // inserting at the front of `block` restores their ascending order.
    for (int k = count; k-- > 0;) {
        block.insert(block.begin(), std::move(m_sections[static_cast<size_t>(indices[k])]));
        m_sections.erase(m_sections.begin() + indices[k]);
        if (indices[k] < target)
            ++below;
    }
    // Each moved section below the target shifts the insertion point down by one. With A B C D E,
    // indices {0, 1} and target 4, `below` is 2; C D E remain, and inserting at 2 gives C D A B E.
    m_sections.insert(m_sections.begin() + (target - below), std::make_move_iterator(block.begin()),
                      std::make_move_iterator(block.end()));
    // std::mutex is not recursive, so calling RepackSections with the lock held would hang this
    // thread.
    lock.unlock();
    return RepackSections(0, size - 1);
}

// Lays sections from..to end to end while keeping each one's length. [50, 149] and [300, 399]
// become [0, 99] and [100, 199]. When `from` is above 0, the section before it is the anchor and
// must already be in place.
HRESULT CBwPlayList::RepackSections(int from, int to)
{
    if (!Valid(from) || !Valid(to))
        return E_INVALIDARG;
    const Lock lock(m_sectionLock);
    for (int i = from; i <= to; ++i) {
        CBwSection& s = m_sections[static_cast<size_t>(i)];
        // Read before start is overwritten, since the new end is derived from it.
        const double length = s.end - s.start;
        s.start = i == 0 ? 0.0 : m_sections[static_cast<size_t>(i) - 1].end + 1;
        s.end = s.start + length;
    }
    return S_OK;
}

std::unique_ptr<CBwSectionList> CBwPlayList::CloneSections() const
{
    return std::make_unique<CBwSectionList>(m_sections);
}

// Replaces the sections only; discs and the list's own texts stay as they are. The lock covers the
// assignment because it can replace the storage the engine is reading.
HRESULT CBwPlayList::RestoreSections(const CBwSectionList& snapshot)
{
    const Lock lock(m_sectionLock);
    m_sections = snapshot.Sections();
    // Brings the index into the restored list: index 5 with 3 sections becomes 2, and an empty
    // snapshot gives -1. An index already at -1 stays there.
    if (m_current >= static_cast<int>(m_sections.size()))
        m_current = static_cast<int>(m_sections.size()) - 1;
    return S_OK;
}

HRESULT CBwPlayList::SetName(const std::string& text)
{
    m_name = text;
    return S_OK;
}

HRESULT CBwPlayList::GetName(std::string& text) const
{
    text = m_name;
    return S_OK;
}

HRESULT CBwPlayList::SetArtist(const std::string& text)
{
    m_artist = text;
    return S_OK;
}

HRESULT CBwPlayList::GetArtist(std::string& text) const
{
    text = m_artist;
    return S_OK;
}

HRESULT CBwPlayList::SetGenre(const std::string& text)
{
    m_genre = text;
    return S_OK;
}

HRESULT CBwPlayList::GetGenre(std::string& text) const
{
    text = m_genre;
    return S_OK;
}

int CBwPlayList::GetDiscCount() const noexcept
{
    return m_discs.GetCount();
}

int CBwPlayList::AddDisc(int32_t firstSection, const std::string& name, const std::string& artist,
                         const std::string& third, int32_t selected)
{
    CBwDisc disc;
    disc.firstSection = firstSection;
    disc.name = name;
    disc.artist = artist;
    disc.third = third;
    disc.selected = selected;
    return m_discs.Add(disc);
}

HRESULT CBwPlayList::SetDiscStart(int disc, int32_t firstSection)
{
    return m_discs.SetStart(disc, firstSection);
}

HRESULT CBwPlayList::GetDiscName(int disc, std::string& text) const
{
    // A null lookup leaves `text` as it was; the other disc getters treat their outputs the same
    // way.
    const CBwDisc* d = m_discs.Get(disc);
    if (d == nullptr)
        return E_FAIL;
    text = d->name;
    return S_OK;
}

HRESULT CBwPlayList::GetDiscArtist(int disc, std::string& text) const
{
    const CBwDisc* d = m_discs.Get(disc);
    if (d == nullptr)
        return E_FAIL;
    text = d->artist;
    return S_OK;
}

HRESULT CBwPlayList::GetDiscSelected(int disc, int32_t& selected) const
{
    const CBwDisc* d = m_discs.Get(disc);
    if (d == nullptr)
        return E_FAIL;
    selected = d->selected;
    return S_OK;
}

HRESULT CBwPlayList::SetDiscName(int disc, const std::string& text)
{
    CBwDisc* d = m_discs.Get(disc);
    if (d == nullptr)
        return E_FAIL;
    d->name = text;
    return S_OK;
}

HRESULT CBwPlayList::SetDiscArtist(int disc, const std::string& text)
{
    CBwDisc* d = m_discs.Get(disc);
    if (d == nullptr)
        return E_FAIL;
    d->artist = text;
    return S_OK;
}

HRESULT CBwPlayList::SetDiscSelected(int disc, int32_t selected)
{
    CBwDisc* d = m_discs.Get(disc);
    if (d == nullptr)
        return E_FAIL;
    d->selected = selected;
    return S_OK;
}

void CBwPlayList::ClearDiscs() noexcept
{
    m_discs.Clear();
}

// Turns a disc argument, which may be -1 for the current disc, into a real index. It compares the
// address of the disc found with that of each entry, so equal texts cannot confuse it.
int CBwPlayList::DiscIndex(int disc) const noexcept
{
    const CBwDisc* d = m_discs.Get(disc);
    for (int i = 0; d != nullptr && i < m_discs.GetCount(); ++i)
        if (m_discs.Get(i) == d)
            return i;
    return -1;
}

// A disc ends just before the next one starts, and the final disc runs to the last section. With
// discs starting at 0 and 5 over 12 sections, the ranges are 0..4 and 5..11. This relies on the
// discs being in order of their first section. With no sections, the final disc's `last` is 0.
HRESULT CBwPlayList::GetDiscRange(int disc, int32_t& first, int32_t& last) const
{
    const int i = DiscIndex(disc);
    if (i < 0) {
        first = last = -1;
        return E_FAIL;
    }
    first = m_discs.Get(i)->firstSection;
    if (i + 1 < m_discs.GetCount())
        last = m_discs.Get(i + 1)->firstSection - 1;
    else
        last = m_sections.empty() ? 0 : static_cast<int32_t>(m_sections.size()) - 1;
    return S_OK;
}

HRESULT CBwPlayList::GetDiscInfo(int disc, std::string& name, std::string& artist, std::string& third,
                                 int32_t& selected, int32_t& first, int32_t& last) const
{
    const CBwDisc* d = m_discs.Get(disc);
    // For a missing disc only the range is set, to -1; the texts and `selected` keep their old
    // values.
    if (d == nullptr) {
        first = last = -1;
        return E_FAIL;
    }
    name = d->name;
    artist = d->artist;
    third = d->third;
    selected = d->selected;
    return GetDiscRange(disc, first, last);
}

HRESULT CBwPlayList::UpdateSectionsFromElement(double start, double end)
{
    int dummy = -1;
    // Both ends must lie in some section, whichever order they are given in. The indices found are
    // thrown away, as the refit starts at the element's own start.
    if (FAILED(FindSection(std::min(start, end), dummy)) || FAILED(FindSection(std::max(start, end), dummy)))
        return E_INVALIDARG;
    if (m_model == nullptr)
        return E_FAIL;
    CMtSoundElement* element = nullptr;
    if (FAILED(m_model->FindElement(start, end, nullptr, nullptr, &element)) || element == nullptr)
        return E_INVALIDARG;
    int k = -1;
    const HRESULT hr = FindSection(element->GetStart(), k);
    if (FAILED(hr))
        return hr;
    const Lock lock(m_sectionLock);
    // One before the element's start, so that the first section refitted begins exactly on that
    // start.
    double previous = element->GetStart() - 1;
    // Each boundary is the inclusive end of one section. An element starting at 0 and ending at
    // 1200 with boundaries 500 and 900 gives [0, 500], [501, 900] and [901, 1200]. No section is
    // added, so boundaries beyond the last section are ignored.
    for (int i = 0; i < element->GetTrackBoundaryCount() && Valid(k); ++i, ++k) {
        const double boundary = element->GetTrackBoundary(i);
        m_sections[static_cast<size_t>(k)].start = previous + 1;
        m_sections[static_cast<size_t>(k)].end = boundary;
        previous = boundary;
    }
    // The section after the last boundary takes the rest of the element. Without boundaries, this
    // is the only section changed.
    if (Valid(k)) {
        m_sections[static_cast<size_t>(k)].start = previous + 1;
        m_sections[static_cast<size_t>(k)].end = element->GetEnd();
    }
    return S_OK;
}

// --- Transport ---

intptr_t CBwPlayList::Hundredths(double frames, double rate) noexcept
{
    // At 44100 frames a second, 22050 frames give 50. The rate check avoids a division by zero.
    return rate > 0 ? static_cast<intptr_t>(frames / rate * 100) : 0;
}

// Reports the section under the song position and the distance from its start in frames. No
// current section is not an error: it gives index -1 and offset 0 with S_OK.
HRESULT CBwPlayList::GetCurrentPosition(int& index, double& offset)
{
    // The atomic is read once, so the check and the later indexing use the same value even if the
    // engine moves it meanwhile.
    const int current = m_current;
    if (!Valid(current)) {
        index = -1;
        offset = 0;
        return S_OK;
    }
    double position = 0;
    HRESULT hr = GetPosition(position);
    if (FAILED(hr))
        return hr;
    int k = current;
    const CBwSection& s = m_sections[static_cast<size_t>(current)];
    // m_current can lag behind the song, so the list is searched when the position has left that
    // section. The result goes to the caller only, and m_current is not changed.
    if (position < s.start || position > s.end) {
        hr = FindSection(position, k);
        if (FAILED(hr))
            return E_FAIL;
    }
    index = k;
    offset = position - m_sections[static_cast<size_t>(k)].start;
    return S_OK;
}

HRESULT CBwPlayList::Locate(double position)
{
    return LocateAt(position, false);
}

HRESULT CBwPlayList::LocateAt(double position, bool engine)
{
    // Seeking outside an active loop switches the loop off; otherwise the next restart would pull
    // playback back into it.
    CBwLoopRange* loop = GetLoopRange();
    if (loop != nullptr && loop->IsActive() && (position < loop->GetStart() || position > loop->GetEnd()))
        (void)loop->SetActive(false);
    if (m_model == nullptr || position < 0)
        return E_FAIL;
    int k = -1;
    {
        std::unique_lock lock(m_sectionLock, std::defer_lock);
        // The UI thread reads without the lock, being the thread that changes the array. The
        // engine must not wait, so it searches only if the lock is free and otherwise keeps the
        // current index.
        if (!engine || lock.try_lock()) {
            (void)FindSection(position, k);
            // A position outside every section leaves the current index alone. The seek below
            // still happens, but the call ends with E_FAIL.
            if (k >= 0)
                m_current = k;
        } else {
            k = m_current;
        }
    }
    const HRESULT hr = m_model->SeekSong(position);
    if (!engine)
        std::this_thread::sleep_for(std::chrono::milliseconds(1)); // lets the buffer threads take the seek
    m_position = position;
    if (FAILED(hr))
        return hr;
    (void)PostState(static_cast<uintptr_t>(k), kStateLocated);
    // While playing, Process posts the position as blocks go by. When stopped nothing else would,
    // so it is read back from the model and posted here.
    if (!m_playing) {
        m_position = m_model->GetSongPosition();
        (void)PostPosition(static_cast<uintptr_t>(k), Hundredths(m_position, m_rate));
    }
    return k < 0 ? E_FAIL : S_OK;
}

HRESULT CBwPlayList::GetPosition(double& position)
{
    if (m_model == nullptr)
        return E_FAIL;
    position = m_model->GetSongPosition();
    return S_OK;
}

HRESULT CBwPlayList::GetLength(double& length)
{
    if (m_model == nullptr)
        return E_FAIL;
    length = m_model->GetSongLength();
    return S_OK;
}

HRESULT CBwPlayList::FollowTracks(double position)
{
    // Waiting here would stall the audio block behind an edit.
    std::unique_lock lock(m_sectionLock, std::try_to_lock);
    if (!lock.owns_lock())
        return S_OK; // the UI thread is changing the sections: follow on the next block
    const int count = static_cast<int>(m_sections.size());
    int k = m_current;
    if (k < 0 || k >= count)
        return S_OK;
    const auto holds = [&](int i) {
        return m_sections[static_cast<size_t>(i)].start <= position && position <= m_sections[static_cast<size_t>(i)].end;
    };
    // The search walks outward from the current section, as playback normally moves to a
    // neighbour. If the current section still holds the position, neither branch runs.
    if (position < m_sections[static_cast<size_t>(k)].start) {
        while (--k >= 0 && !holds(k)) {
        }
    } else if (position > m_sections[static_cast<size_t>(k)].end) {
        while (++k < count && !holds(k)) {
        }
    }
    // Running off either end means that no section in that direction holds the position. m_current
    // is not touched, so it still names the last section played.
    if (k < 0 || k >= count)
        return E_FAIL;
    m_current = k;
    return S_OK;
}

// Fills one block, advances the position, follows the sections and posts progress. An error tells
// the caller that playback is over, unless an active loop turns it into a jump back to the loop
// start.
HRESULT CBwPlayList::Process(CMtSampleData* data, uint32_t frames, uint32_t& done)
{
    done = 0;
    HRESULT hr = S_OK;
    if (m_model != nullptr && m_current >= 0) {
        hr = m_model->ProcessSong(data, frames, &done);
        m_position = m_position + done;
    }
    // Leaving the last section is an error even when the song has more frames, so playback ends
    // with the track list.
    const HRESULT follow = FollowTracks(m_position);
    if (FAILED(follow))
        hr = follow;
    const double rate = m_sourceRate;
    // Limits progress messages to one per more than 10 hundredths of a second of movement: at
    // 44100 that is over 4410 frames. The absolute value also lets a jump backwards trigger one.
    if (rate > 0 && std::fabs(m_position - m_lastNotified) * 100 / rate > 10) {
        m_lastNotified = m_position.load();
        if (GetNotifyWindow() && GetPositionMessage() != 0 && m_model != nullptr) {
            m_position = m_model->GetSongPosition();
            (void)PostPosition(static_cast<uintptr_t>(m_current.load()), Hundredths(m_position, rate));
        }
    }
    // Stop clears the flag before it ends the song process, so a block running at that moment
    // returns an error and does not restart the loop.
    if (!m_playing)
        hr = E_FAIL;
    CBwLoopRange* loop = GetLoopRange();
    if (FAILED(hr) && m_playing && loop != nullptr && loop->IsDefined() && loop->IsActive()) {
        // The engine variant of the seek neither sleeps nor waits for the section lock. `done`
        // still holds the frames this block delivered before the jump.
        const double start = loop->GetStart();
        (void)LocateAt(start, true);
        m_position = start;
        (void)PostPosition(static_cast<uintptr_t>(m_current.load()), Hundredths(start, rate));
        return S_OK;
    }
    return hr;
}

HRESULT CBwPlayList::ProcessRecording(CMtSampleData* data, uint32_t frames, uint32_t& done)
{
    // Set first, so a refused block reports no frames.
    done = 0;
    if (!m_recording || m_model == nullptr)
        return E_FAIL;
    return m_model->WriteSegment(data, frames, &done);
}

HRESULT CBwPlayList::SetBufferFrames(uint32_t frames)
{
    return SetModelBufferFrames(frames);
}

HRESULT CBwPlayList::SetSampleRate(int rate)
{
    if (m_model == nullptr)
        return E_FAIL;
    const HRESULT hr = m_model->SetSampleRate(rate);
    // Kept here because Process needs the source rate for each block; it is refreshed even when
    // the model reports a failure.
    m_sourceRate = m_model->GetSourceSampleRate();
    return hr;
}

HRESULT CBwPlayList::Reserved1(std::string& text)
{
    text.clear();
    return S_OK;
}

HRESULT CBwPlayList::Reserved2(std::string& text)
{
    text.clear();
    return S_OK;
}

HRESULT CBwPlayList::GetRateText(std::string& text)
{
    text = std::to_string(static_cast<int>(GetSourceSampleRate()));
    return S_OK;
}

// The index is stored before any check, so -1 simply leaves no current section. A bad index or an
// offset longer than the section returns S_OK without seeking.
HRESULT CBwPlayList::PlayItem(int index, double offset)
{
    m_current = index;
    if (!Valid(index))
        return S_OK;
    const CBwSection& s = m_sections[static_cast<size_t>(index)];
    if (s.end - s.start < offset)
        return S_OK;
    if (m_model == nullptr)
        return E_FAIL;
    const HRESULT hr = m_model->SeekSong(s.start + offset);
    if (FAILED(hr))
        return hr;
    (void)PostState(static_cast<uintptr_t>(index), kStateItem);
    m_position = m_model->GetSongPosition();
    (void)PostPosition(static_cast<uintptr_t>(index), static_cast<intptr_t>(offset));
    return S_OK;
}

// Shared last step of Previous, First, Next and Last. `target` must be a valid index, which they
// ensure by handling an empty list first. The two codes let the window tell a move during playback
// from one while stopped.
HRESULT CBwPlayList::MoveTo(int target, double seekTo, intptr_t playingCode, intptr_t stoppedCode, bool offsetFromStart)
{
    m_current = target;
    if (m_model == nullptr)
        return E_FAIL;
    const HRESULT hr = m_model->SeekSong(seekTo);
    if (FAILED(hr))
        return hr;
    // During playback the engine's blocks post positions, so only the state is sent.
    if (m_playing) {
        (void)PostState(static_cast<uintptr_t>(target), playingCode);
        return S_OK;
    }
    (void)PostState(static_cast<uintptr_t>(target), stoppedCode);
    m_position = m_model->GetSongPosition();
    const double offset = offsetFromStart ? m_position - m_sections[static_cast<size_t>(target)].start : 0.0;
    (void)PostPosition(static_cast<uintptr_t>(target), static_cast<intptr_t>(offset));
    return S_OK;
}

HRESULT CBwPlayList::Previous()
{
    if (m_sections.empty()) {
        m_current = -1;
        return E_FAIL;
    }
    int k = -1;
    double offset = 0;
    const HRESULT hr = GetCurrentPosition(k, offset);
    if (FAILED(hr))
        return hr;
    // Within the first second of a section this steps back; later it returns to that section's
    // start. At a rate of 44100 in section 2, offset 30000 goes to section 1 and offset 50000 to
    // section 2. Section 0 has no predecessor, so it restarts.
    const int target = std::max(0, offset < m_rate ? k - 1 : k);
    return MoveTo(target, m_sections[static_cast<size_t>(target)].start, kStatePreviousPlaying, kStatePrevious,
                  false);
}

HRESULT CBwPlayList::First()
{
    if (m_sections.empty()) {
        m_current = -1;
        return E_FAIL;
    }
    return MoveTo(0, m_sections.front().start, kStateFirstPlaying, kStateFirst, false);
}

HRESULT CBwPlayList::Next()
{
    if (m_sections.empty()) {
        m_current = -1;
        return E_FAIL;
    }
    int k = -1;
    double offset = 0;
    const HRESULT hr = GetCurrentPosition(k, offset);
    if (FAILED(hr))
        return hr;
    const int last = static_cast<int>(m_sections.size()) - 1;
    // With no current section k is -1, so the move goes to section 0.
    const int target = std::max(0, k + 1);
    // Past the last section there is nowhere to go, so the song is put at that section's end, and
    // the posted offset is measured from its start instead of being 0.
    if (target > last)
        return MoveTo(last, m_sections[static_cast<size_t>(last)].end, kStateNextPlaying, kStateNext, true);
    return MoveTo(target, m_sections[static_cast<size_t>(target)].start, kStateNextPlaying, kStateNext, false);
}

HRESULT CBwPlayList::Last()
{
    if (m_sections.empty()) {
        m_current = -1;
        return E_FAIL;
    }
    const int last = static_cast<int>(m_sections.size()) - 1;
    return MoveTo(last, m_sections[static_cast<size_t>(last)].start, kStateLastPlaying, kStateLast, false);
}

HRESULT CBwPlayList::Play()
{
    if (m_model == nullptr || m_playing)
        return S_OK;
    // Process only adds to m_position, so it needs the song's real position as its starting value.
    m_position = m_model->GetSongPosition();
    const HRESULT hr = m_model->BeginSongProcess();
    if (FAILED(hr))
        return hr;
    // Set only after the model has begun, so a failed start leaves the list stopped and Play can
    // be called again.
    m_playing = true;
    (void)PostState(static_cast<uintptr_t>(m_current.load()), kStateStarted);
    return S_OK;
}

HRESULT CBwPlayList::Stop()
{
    SwitchLoopOff();
    if (m_model != nullptr) {
        // Cleared before the model ends its process, so that blocks still arriving are turned
        // away.
        m_playing = false;
        (void)m_model->EndSongProcess();
        (void)PostState(static_cast<uintptr_t>(m_current.load()), kStateStopped);
        // Read before the rate goes: the song position is measured at the output rate.
        const double position = m_model->GetSongPosition();
        (void)m_model->SetSampleRate(0);
        // At or past the end the song goes back to 0, so the next Play starts from the beginning.
        // This happens only when a window is set to receive the position.
        if (!(m_model->GetSongLength() > position) && GetNotifyWindow() && GetPositionMessage() != 0) {
            (void)m_model->SeekSong(0);
            (void)PostPosition(0, 0);
        }
    }
    m_active = false;
    return S_OK;
}

HRESULT CBwPlayList::BeginRecording()
{
    if (m_model == nullptr || m_recording)
        return S_OK;
    m_position = m_model->GetSongPosition();
    const HRESULT hr = m_model->BeginSegmentProcess();
    if (FAILED(hr))
        return hr;
    // ProcessRecording refuses blocks until this is set, so nothing is written to a segment whose
    // start failed.
    m_recording = true;
    return S_OK;
}

HRESULT CBwPlayList::EndRecording()
{
    SwitchLoopOff();
    if (m_model != nullptr) {
        // Cleared first, so later blocks are refused before the segment is closed.
        m_recording = false;
        (void)m_model->EndSegmentProcess();
    }
    m_active = false;
    return S_OK;
}

HRESULT CBwPlayList::NotifyStopped()
{
    return PostState(static_cast<uintptr_t>(m_current.load()), kStateStopped);
}

HRESULT CBwPlayList::NotifyStarted()
{
    return PostState(static_cast<uintptr_t>(m_current.load()), kStateStarted);
}

HRESULT CBwPlayList::CreateSoundFileForTrack(CMtSoundElement** element, int channels)
{
    if (element == nullptr)
        return E_INVALIDARG;
    *element = nullptr;
    if (m_model == nullptr || m_directory == nullptr)
        return E_FAIL;
    std::unique_ptr<CMtSoundSource> file;
    HRESULT hr = m_directory->CreateSoundFile(".wav", file);
    if (FAILED(hr))
        return hr;
    if (!file)
        return E_FAIL;
    // The format has to be set now, since the file is moved into the model below.
    file->SetSampleRate(m_rate);
    file->SetBitsPerSample(m_bits);
    (void)file->SetChannelCount(channels);
    CMtSoundSegment* segment = nullptr;
    // The model takes ownership of the file and the segment; `segment` is only a view of it.
    hr = m_model->CreateSegment(-1, std::move(file), &segment);
    if (FAILED(hr))
        return hr;
    if (segment == nullptr)
        return E_FAIL;
    const double length = m_model->GetSongLength();
    (void)segment->MoveTo(length > 0 ? length + 1 : 0);
    (void)segment->SetCallback(this);
    hr = segment->SetChannelCount(channels);
    if (FAILED(hr))
        return hr;
    // Remembered so that the destructor can detach the callback and ReleaseSoundElement can
    // recognise the take. The caller's pointer is filled only once every step has succeeded.
    m_take = segment;
    *element = segment;
    m_active = true;
    return S_OK;
}

void CBwPlayList::ReleaseSoundElement(CMtSoundElement*& element)
{
    // The caller's pointer is cleared before any test, so each return path leaves it null. A take
    // with a non-zero duration is then kept in the model.
    CMtSoundElement* take = element;
    element = nullptr;
    if (take == nullptr || take->GetDuration() != 0 || m_model == nullptr)
        return;
    (void)take->EndProcess();
    // Forgotten before the take is deleted, or the destructor would later compare against a stale
    // address.
    if (take == m_take)
        m_take = nullptr;
    // Only the last edit track is tried; with no tracks `last` is -1 and the removal is skipped.
    const int last = m_model->GetEditTrackCount() - 1;
    if (last >= 0 && SUCCEEDED(m_model->RemoveElement(last, take, false))) {
        if (m_model->GetElementCount(last) == 0)
            (void)m_model->DeleteEditTrack(last);
        return;
    }
    // No track took the take yet: the model still owns it as its recording segment.
    if (m_model->GetCurrentSegment() == take)
        m_model->ReleaseCurrentSegment();
}

/*
 * Changes track boundaries in the element, the song's output tracks and the play list's sections
 * one after another, then tells the view. Add is undone by the opposite calls alone. Delete, move
 * and clear save a clone of the sections and a song memento in Do, and their Undo needs both: the
 * clone brings the sections back, the output tracks are divided again at the old times, and the
 * memento then sets the song. Move and clear look up their elements by index on each run, while
 * add and delete keep the element pointer.
 */
#include "editing/commands/CBWCmdTrackBoundary.h"

#include "model/nodes/CMtManager.h"
#include "model/nodes/CMtMementoSong.h"
#include "model/play/CBwPlayList.h"

#include <algorithm>

// --- Add ---

CBWCmdTbAdd::CBWCmdTbAdd(CBwPlayList* playList, CMtSoundElement* element, double time) noexcept
    : CBWPlayListCommand(playList), m_element(element), m_time(time)
{
}

HRESULT CBWCmdTbAdd::Do()
{
    if (m_element == nullptr || Manager() == nullptr)
        return E_FAIL;
    // The element goes first: if it refuses the time, nothing else has been touched and there is
    // nothing to take back.
    QVLD_RETURN_IF_FAILED(m_element->AddTrackBoundary(m_time));
    // A boundary the song or the play list refuses (too near the track's start) leaves
    // the element and the song as they were: a command that failed is not kept, so
    // nothing could take the half-made boundary back.
    int index = -1;
    // The index set here is handed to SplitSectionAt, so the song has to be divided before the
    // play list.
    HRESULT hr = Manager()->DivideOutputTrack(m_time, &index);
    if (SUCCEEDED(hr)) {
        hr = PlayList()->SplitSectionAt(m_time, index);
        if (FAILED(hr))
            (void)Manager()->JoinOutputTrack(m_time);
    }
    if (FAILED(hr)) {
        (void)m_element->RemoveTrackBoundaryAt(m_time);
        // The caller gets the error of the step that failed; the results of the steps that took
        // the boundary back are dropped.
        return hr;
    }
    return View().OnTrackBoundaryAdded(m_time);
}

HRESULT CBWCmdTbAdd::Undo()
{
    if (m_element == nullptr || Manager() == nullptr)
        return E_FAIL;
    // Takes the three places back in the reverse order of Do: sections, output track, element.
    QVLD_RETURN_IF_FAILED(PlayList()->JoinSectionAt(m_time));
    QVLD_RETURN_IF_FAILED(Manager()->JoinOutputTrack(m_time));
    QVLD_RETURN_IF_FAILED(m_element->RemoveTrackBoundaryAt(m_time));
    return View().OnTrackBoundaryRemoved(m_time);
}

// --- Delete ---

CBWCmdTbDelete::CBWCmdTbDelete(CBwPlayList* playList, CMtSoundElement* element, double time) noexcept
    : CBWPlayListCommand(playList), m_element(element), m_time(time)
{
}

// Defined here because the header only forward-declares the types its unique_ptr members hold, and
// deleting them needs the complete types.
CBWCmdTbDelete::~CBWCmdTbDelete() = default;

HRESULT CBWCmdTbDelete::Do()
{
    if (m_element == nullptr || Manager() == nullptr)
        return E_FAIL;
    // Has to be taken while both output tracks still stand, since JoinOutputTrack below merges
    // them.
    m_song = Manager()->CreateSongMemento();
    if (!m_song)
        return E_OUTOFMEMORY;
    QVLD_RETURN_IF_FAILED(m_element->RemoveTrackBoundaryAt(m_time));
    QVLD_RETURN_IF_FAILED(Manager()->JoinOutputTrack(m_time));
    // The clone must come before JoinSectionAt, which merges the two sections that Undo brings
    // back.
    m_snapshot = PlayList()->CloneSections();
    if (!m_snapshot)
        return E_OUTOFMEMORY;
    QVLD_RETURN_IF_FAILED(PlayList()->JoinSectionAt(m_time));
    return View().OnTrackBoundaryRemoved(m_time);
}

HRESULT CBWCmdTbDelete::Undo()
{
    if (m_element == nullptr || Manager() == nullptr || !m_snapshot || !m_song)
        return E_FAIL;
    // The snapshot brings the section back with its texts, the memento the output
    // track with its own.
    QVLD_RETURN_IF_FAILED(PlayList()->RestoreSections(*m_snapshot));
    int index = -1;
    // The division comes before the memento because it gives the new track copied texts, which the
    // memento then replaces. The index of the new track is not needed.
    QVLD_RETURN_IF_FAILED(Manager()->DivideOutputTrack(m_time, &index));
    QVLD_RETURN_IF_FAILED(Manager()->SetSongMemento(*m_song));
    QVLD_RETURN_IF_FAILED(m_element->AddTrackBoundary(m_time));
    return View().OnTrackBoundaryAdded(m_time);
}

// --- Move ---

CBWCmdTbMove::CBWCmdTbMove(CBwPlayList* playList, std::vector<int> elements, std::vector<double> oldTimes,
                           std::vector<double> newTimes)
    : CBWPlayListCommand(playList), m_elements(std::move(elements)), m_old(std::move(oldTimes)),
      m_new(std::move(newTimes))
{
    // Cuts the three lists to the shortest, so that one index is valid in all of them: 3 elements,
    // 3 old times and 2 new times make 2 moves.
    const size_t n = std::min({m_elements.size(), m_old.size(), m_new.size()});
    m_elements.resize(n);
    m_old.resize(n);
    m_new.resize(n);
    // The spacing check applies to a single move only; when several boundaries move, a new time
    // just has to lie inside its element.
    const bool single = n == 1;
    const double rate = Manager() != nullptr ? Manager()->GetSourceSampleRate() : 0.0;
    for (size_t i = 0; i < n; ++i) {
        // Any negative time becomes exactly -1, because Do and Undo compare with kRemove for
        // equality.
        if (m_new[i] < 0) {
            m_new[i] = kRemove;
            continue;
        }
        // An index without an element keeps its new time here; Do reports the failure when it
        // reaches that entry.
        CMtSoundElement* element = Element(m_elements[i]);
        if (element == nullptr)
            continue;
        const bool keep = element->Contains(m_new[i]) &&
                          (!single || element->CanAddTrackBoundary(m_new[i], m_old[i], rate));
        if (!keep)
            m_new[i] = kRemove;
    }
}

CBWCmdTbMove::~CBWCmdTbMove() = default;

HRESULT CBWCmdTbMove::Do()
{
    if (Manager() == nullptr)
        return E_FAIL;
    m_snapshot = PlayList()->CloneSections();
    m_song = Manager()->CreateSongMemento();
    if (!m_snapshot || !m_song)
        return E_OUTOFMEMORY;
    for (size_t i = 0; i < m_elements.size(); ++i) {
        const double from = m_old[i];
        const double to = m_new[i];
        // An unchanged time is no work: old times 1000 and 5000 with new times 1000 and -1 only
        // remove the boundary at 5000.
        if (from == to)
            continue;
        CMtSoundElement* element = Element(m_elements[i]);
        if (element == nullptr)
            return E_FAIL;
        if (to != kRemove) {
            // The boundary is found by its old time, so that time must still be in the element's
            // list when its turn comes.
            int index = -1;
            if (FAILED(element->FindTrackBoundary(from, &index)) || index < 0)
                return E_INVALIDARG;
            QVLD_RETURN_IF_FAILED(element->SetTrackBoundary(index, to));
            QVLD_RETURN_IF_FAILED(Manager()->MakeOutputTracksFromBoundaries(m_elements[i], from, to));
            QVLD_RETURN_IF_FAILED(PlayList()->UpdateSectionsFromElement(from, to));
            QVLD_RETURN_IF_FAILED(View().OnTrackBoundaryMoved(from, to));
        } else {
            QVLD_RETURN_IF_FAILED(RemoveBoundary(*element, from));
        }
    }
    return S_OK;
}

HRESULT CBWCmdTbMove::Undo()
{
    if (Manager() == nullptr || !m_snapshot)
        return E_FAIL;
    // One clone covers the sections of all the moves, so the loop below only has to put back the
    // song, the element and the view.
    QVLD_RETURN_IF_FAILED(PlayList()->RestoreSections(*m_snapshot));
    for (size_t i = 0; i < m_elements.size(); ++i) {
        const double from = m_old[i];
        const double to = m_new[i];
        if (from == to)
            continue;
        CMtSoundElement* element = Element(m_elements[i]);
        if (element == nullptr)
            return E_FAIL;
        // A move from 5000 to 8000 is undone by joining the tracks at 8000, dividing at 5000, and
        // then swapping 8000 for 5000 in the element. A removed boundary has nothing at its new
        // time, so it is only divided and added.
        if (to != kRemove)
            QVLD_RETURN_IF_FAILED(Manager()->JoinOutputTrack(to));
        int index = -1;
        QVLD_RETURN_IF_FAILED(Manager()->DivideOutputTrack(from, &index));
        if (to != kRemove)
            QVLD_RETURN_IF_FAILED(element->RemoveTrackBoundaryAt(to));
        QVLD_RETURN_IF_FAILED(element->AddTrackBoundary(from));
        QVLD_RETURN_IF_FAILED(to != kRemove ? View().OnTrackBoundaryMoved(to, from) : View().OnTrackBoundaryAdded(from));
    }
    // Set once after all divisions, so that no later division can copy texts over the restored
    // ones.
    return m_song ? Manager()->SetSongMemento(*m_song) : E_FAIL;
}

// --- Clear ---

CBWCmdTbClear::CBWCmdTbClear(CBwPlayList* playList, std::vector<int> elements)
    : CBWPlayListCommand(playList), m_elements(std::move(elements))
{
}

CBWCmdTbClear::~CBWCmdTbClear() = default;

HRESULT CBWCmdTbClear::Do()
{
    if (Manager() == nullptr)
        return E_FAIL;
    m_snapshot = PlayList()->CloneSections();
    m_song = Manager()->CreateSongMemento();
    if (!m_snapshot || !m_song)
        return E_OUTOFMEMORY;
    // Emptied first so that a repeated Do does not append: entry i of both lists must belong to
    // entry i of m_elements.
    m_mementos.clear();
    m_hadEnvelope.clear();
    for (int index : m_elements) {
        CMtSoundElement* element = Element(index);
        if (element == nullptr)
            return E_FAIL;
        bool envelope = false;
        // The state is saved before the loop below removes the boundaries that Undo needs.
        m_mementos.push_back(SaveElementState(*element, envelope));
        m_hadEnvelope.push_back(envelope);
        // Takes the first boundary each time, as the rest move down: with 3000 and 7000, removing
        // 3000 makes 7000 the first. Each success has to shorten the list, or the loop would not
        // end.
        while (element->GetTrackBoundaryCount() > 0)
            QVLD_RETURN_IF_FAILED(RemoveBoundary(*element, element->GetTrackBoundary(0)));
    }
    return S_OK;
}

HRESULT CBWCmdTbClear::Undo()
{
    if (Manager() == nullptr || !m_snapshot)
        return E_FAIL;
    for (size_t i = 0; i < m_elements.size() && i < m_mementos.size(); ++i) {
        CMtSoundElement* element = Element(m_elements[i]);
        if (element == nullptr || !m_mementos[i])
            return E_FAIL;
        // The element comes back first, because the loop below reads from it the times at which to
        // divide the song.
        QVLD_RETURN_IF_FAILED(RestoreElementState(*element, *m_mementos[i], i < m_hadEnvelope.size() && m_hadEnvelope[i]));
        QVLD_RETURN_IF_FAILED(PlayList()->RestoreSections(*m_snapshot));
        for (int b = 0; b < element->GetTrackBoundaryCount(); ++b) {
            const double t = element->GetTrackBoundary(b);
            int index = -1;
            QVLD_RETURN_IF_FAILED(Manager()->DivideOutputTrack(t, &index));
            QVLD_RETURN_IF_FAILED(View().OnTrackBoundaryAdded(t));
        }
    }
    return m_song ? Manager()->SetSongMemento(*m_song) : E_FAIL;
}

/*
 * Carries out undoable edits of output tracks and of the song's channel count, keeping model, play
 * list and view in step. The track commands change the manager first, then the play list sections,
 * and tell the view last, returning at the first call that fails. The title and text commands save
 * a song memento before changing anything and put it back on Undo, while rearranging remembers the
 * resulting order and moves the tracks back. Undo relies on what Do stored in the members, so Do
 * has to come first.
 */
#include "editing/commands/CBWCmdOutputTrack.h"

#include "model/nodes/CMtManager.h"
#include "model/nodes/CMtOutputTrack.h"
#include "model/nodes/CMtSong.h"
#include "model/nodes/CMtSoundElement.h"
#include "model/play/CBwPlayList.h"
#include "model/project/CLDProject.h"

#include <algorithm>
#include <numeric>

// --- Rearrange ---

CBWCmdOtRearrange::CBWCmdOtRearrange(CBwPlayList* playList, const int* indices, int count, int position)
    : CBWPlayListCommand(playList), m_position(position)
{
    // A null pointer or a count of zero or less leaves the list empty, which Do later refuses with
    // E_INVALIDARG.
    if (indices != nullptr && count > 0)
        m_indices.assign(indices, indices + count);
}

// Splits the tracks into the moved block and the rest, then inserts the block into the rest. With
// 5 tracks, indices {1, 3} and position 4, the rest is {0, 2, 4}, the block goes in at 4 - 2 = 2,
// and the result is {0, 2, 1, 3, 4}. The binary search needs ascending indices.
std::vector<int> CBWCmdOtRearrange::MovedOrder(int trackCount, const std::vector<int>& indices, int position)
{
    std::vector<int> order(static_cast<size_t>(std::max(trackCount, 0)));
    std::iota(order.begin(), order.end(), 0);
    std::vector<int> block;
    std::vector<int> rest;
    for (int i = 0; i < trackCount; ++i)
        (std::binary_search(indices.begin(), indices.end(), i) ? block : rest).push_back(order[static_cast<size_t>(i)]);
    // The position counts places in the old list, so each moved track ahead of it must be
    // subtracted to get a place in the rest.
    int at = position;
    for (int i : indices)
        if (i < position)
            --at;
    at = std::clamp(at, 0, static_cast<int>(rest.size()));
    rest.insert(rest.begin() + at, block.begin(), block.end());
    return rest;
}

// For {2, 3, 4} the positions 2 to 5 all move nothing. For {1, 3} position 2 does move something,
// because it brings the two tracks together.
bool CBWCmdOtRearrange::MovesNothing(const std::vector<int>& indices, int position)
{
    if (indices.empty())
        return true;
    size_t runs = 0;
    for (size_t r = 0; r < indices.size();) {
        size_t end = r + 1;
        while (end < indices.size() && indices[end] == indices[end - 1] + 1)
            ++end;
        const int first = indices[r], last = indices[end - 1];
        // A position equal to first is not caught here, since with several runs the others would
        // still move up to this one.
        if (position > first && position <= last)
            return true;
        ++runs;
        r = end;
    }
    return runs == 1 && (position == indices.front() || position == indices.back() + 1);
}

// Shared by Do and Undo. The view is told last, so it hears only of moves that both the manager
// and the play list accepted.
HRESULT CBWCmdOtRearrange::Move(const std::vector<int>& indices, int position)
{
    const int count = static_cast<int>(indices.size());
    QVLD_RETURN_IF_FAILED(Manager()->MoveOutputTracks(indices.data(), count, position));
    QVLD_RETURN_IF_FAILED(PlayList()->MoveSections(indices.data(), count, position));
    return View().OnOutputTracksRearranged(indices.data(), count, position);
}

namespace {

// True when the border before output track k lies inside no element: no element starts
// before the track and reaches into it. The borders before the first track and after
// the last always qualify.
bool IsElementBorder(CMtManager& manager, int k)
{
    CMtSong* song = manager.GetSong();
    const CMtOutputTrack* track = song != nullptr ? song->GetOutputTrack(k) : nullptr;
    if (k <= 0 || track == nullptr)
        return true;
    const double at = track->start;
    for (int t = 0; t < manager.GetEditTrackCount(); ++t)
        for (int e = 0; e < manager.GetElementCount(t); ++e) {
            // An element ending exactly at the track's start counts as reaching into it, while one
            // starting there does not. With a track at 100, an element from 0 to 99 leaves the
            // border free and one from 0 to 100 blocks it.
            CMtSoundElement* element = manager.GetElement(t, e);
            if (element != nullptr && element->GetStart() < at && element->GetEnd() >= at)
                return false;
        }
    return true;
}

} // namespace

// Every check runs before the first change, so a refused move leaves song and play list as they
// were.
HRESULT CBWCmdOtRearrange::Do()
{
    if (Manager() == nullptr)
        return E_FAIL;
    const int tracks = Manager()->GetOutputTrackCount();
    // Strictly ascending order also rules out duplicates, and both MovesNothing and MovedOrder
    // depend on it.
    for (size_t i = 0; i < m_indices.size(); ++i)
        if (m_indices[i] < 0 || m_indices[i] >= tracks || (i > 0 && m_indices[i] <= m_indices[i - 1]))
            return E_INVALIDARG;
    // The clamped value is kept in the member because Undo works out the reverse move from it. A
    // position equal to the track count means after the last track.
    m_position = std::clamp(m_position, 0, tracks);
    if (MovesNothing(m_indices, m_position))
        return E_INVALIDARG;
    // The song moves an element with the output track that holds its start: tracks
    // move only as whole elements, and only to a border between elements, or the
    // material and the tracks part (tracks over no sound, elements over each other).
    if (!IsElementBorder(*Manager(), m_position))
        return E_INVALIDARG;
    // Only the outer borders of each run matter, since tracks inside a run stay together. For {1,
    // 2, 4} the borders tested are 1, 3, 4 and 5.
    for (size_t r = 0; r < m_indices.size(); ++r) {
        const bool runStarts = r == 0 || m_indices[r] != m_indices[r - 1] + 1;
        const bool runEnds = r + 1 == m_indices.size() || m_indices[r + 1] != m_indices[r] + 1;
        if ((runStarts && !IsElementBorder(*Manager(), m_indices[r])) ||
            (runEnds && !IsElementBorder(*Manager(), m_indices[r] + 1)))
            return E_INVALIDARG;
    }
    QVLD_RETURN_IF_FAILED(Move(m_indices, m_position));
    // Stored only after the move has succeeded. If the first Do fails, m_order stays empty and the
    // size check in Undo refuses.
    m_order = MovedOrder(tracks, m_indices, m_position);
    return S_OK;
}

HRESULT CBWCmdOtRearrange::Undo()
{
    if (Manager() == nullptr || m_indices.empty() ||
        m_order.size() != static_cast<size_t>(Manager()->GetOutputTrackCount()))
        return E_FAIL;
    const int first = m_indices.front();
    const int last = m_indices.back();
    const int n = static_cast<int>(m_indices.size());
    // The indices are ascending without duplicates, so they form one run exactly when their span
    // equals their number.
    if (last - first + 1 == n) {
        // One run of adjacent tracks: the reverse move. A run put down inside its own
        // place was never moved, and there is nothing to take back.
        std::vector<int> back = m_indices;
        int position = last + 1;
        if (m_position < first) {
            // The run went towards the front and now starts at m_position. Tracks {3, 4} moved to
            // 1 are found at {1, 2}, and putting them before 5, which is last + 1, restores the
            // order.
            for (int& index : back)
                index += m_position - first;
        } else if (m_position > last && m_position - first > n) {
            // The run went towards the end. Tracks {1, 2} moved to 5 are found at {3, 4}, a shift
            // of 5 - 2 - 1 = 2, and they go back before first, which is 1.
            for (int& index : back)
                index += m_position - last - 1;
            position = first;
        } else if (m_position <= last) {
            return E_FAIL;
        }
        return Move(back, position);
    }
    // Tracks that were not adjacent: each run of tracks that were adjacent before goes
    // back, as one block, right after the track that preceded it; runs in ascending
    // order keep everything placed so far in its old order.
    std::vector<int> order = m_order;
    for (size_t r = 0; r < m_indices.size();) {
        size_t end = r + 1;
        while (end < m_indices.size() && m_indices[end] == m_indices[end - 1] + 1)
            ++end;
        const int runFirst = m_indices[r];
        const int length = static_cast<int>(end - r);
        const int at = static_cast<int>(std::find(order.begin(), order.end(), runFirst) - order.begin());
        // A run that began at track 0 has no track before it and goes to the very front.
        int position = 0;
        if (runFirst > 0)
            position = static_cast<int>(std::find(order.begin(), order.end(), runFirst - 1) - order.begin()) + 1;
        // A run already in its place is skipped, so observers hear of no empty move.
        if (position != at) {
            std::vector<int> block(static_cast<size_t>(length));
            std::iota(block.begin(), block.end(), at);
            QVLD_RETURN_IF_FAILED(Move(block, position));
            // MovedOrder answers in places of the current list, so each one is looked up in order
            // to get back to the index from before Do.
            std::vector<int> moved = MovedOrder(static_cast<int>(order.size()), block, position);
            for (int& place : moved)
                place = order[static_cast<size_t>(place)];
            order = std::move(moved);
        }
        r = end;
    }
    return S_OK;
}

// --- Title ---

CBWCmdOtSetTitle::CBWCmdOtSetTitle(CBwPlayList* playList, int track, std::string title)
    : CBWPlayListCommand(playList), m_track(track), m_title(std::move(title))
{
}

// Defined here because the header only forward-declares CMtMementoSong, and the unique_ptr needs
// the complete type to delete it.
CBWCmdOtSetTitle::~CBWCmdOtSetTitle() = default;

HRESULT CBWCmdOtSetTitle::Do()
{
    if (Manager() == nullptr)
        return E_FAIL;
    // Taken before any change, and again on every Do, so a redo restores the state it started
    // from.
    m_song = Manager()->CreateSongMemento();
    if (!m_song)
        return E_OUTOFMEMORY;
    QVLD_RETURN_IF_FAILED(Manager()->SetOutputTrackText(m_track, "title", m_title));
    // The old name is read before SetSectionName overwrites it. Undo needs it because it restores
    // the section name separately from the song memento.
    m_saved = PlayList()->GetSectionName(m_track);
    QVLD_RETURN_IF_FAILED(PlayList()->SetSectionName(m_track, m_title));
    return View().OnOutputTrackTitleSet(m_track, m_title);
}

HRESULT CBWCmdOtSetTitle::Undo()
{
    if (Manager() == nullptr || !m_song)
        return E_FAIL;
    QVLD_RETURN_IF_FAILED(Manager()->SetSongMemento(*m_song));
    QVLD_RETURN_IF_FAILED(PlayList()->SetSectionName(m_track, m_saved));
    // The result is held so that m_saved can be cleared after the view has used it.
    const HRESULT hr = View().OnOutputTrackTitleSet(m_track, m_saved);
    m_saved.clear();
    return hr;
}

// --- Track texts ---

CBWCmdOtSetMetaData::CBWCmdOtSetMetaData(CBwPlayList* playList, int mask) : CBWPlayListCommand(playList), m_mask(mask)
{
}

CBWCmdOtSetMetaData::~CBWCmdOtSetMetaData() = default;

// The four lists run in parallel, so index k means the same track in each. Texts outside the mask
// are stored too, but Do does not apply them.
void CBWCmdOtSetMetaData::AddEntry(uint32_t track, std::string title, std::string artist, std::string genre)
{
    m_tracks.push_back(track);
    m_titles.push_back(std::move(title));
    m_artists.push_back(std::move(artist));
    m_genres.push_back(std::move(genre));
}

HRESULT CBWCmdOtSetMetaData::Do()
{
    if (Manager() == nullptr)
        return E_FAIL;
    m_song = Manager()->CreateSongMemento();
    m_snapshot = PlayList()->CloneSections();
    if (!m_song || !m_snapshot)
        return E_OUTOFMEMORY;
    // Without clearing, a redo would append a second set and the old texts would no longer line up
    // with m_tracks.
    m_oldTitles.clear();
    m_oldArtists.clear();
    m_oldGenres.clear();
    for (size_t k = 0; k < m_tracks.size(); ++k) {
        const int track = static_cast<int>(m_tracks[k]);
        if (m_mask & kMaskTitle)
            QVLD_RETURN_IF_FAILED(Manager()->SetOutputTrackText(track, "title", m_titles[k]));
        if (m_mask & kMaskArtist)
            QVLD_RETURN_IF_FAILED(Manager()->SetOutputTrackText(track, "artist", m_artists[k]));
        if (m_mask & kMaskGenre)
            QVLD_RETURN_IF_FAILED(Manager()->SetOutputTrackText(track, "genre", m_genres[k]));
        // All three old texts are recorded whatever the mask, because the view is given complete
        // lists both here and in Undo.
        m_oldTitles.push_back(PlayList()->GetSectionName(track));
        m_oldArtists.push_back(PlayList()->GetSectionArtist(track));
        m_oldGenres.push_back(PlayList()->GetSectionGenre(track));
        if (m_mask & kMaskTitle)
            QVLD_RETURN_IF_FAILED(PlayList()->SetSectionName(track, m_titles[k]));
        if (m_mask & kMaskArtist)
            QVLD_RETURN_IF_FAILED(PlayList()->SetSectionArtist(track, m_artists[k]));
        if (m_mask & kMaskGenre)
            QVLD_RETURN_IF_FAILED(PlayList()->SetSectionGenre(track, m_genres[k]));
    }
    // Fields outside the mask are reported with their unchanged texts. With mask 5, title and
    // genre, the artists come from m_oldArtists.
    return View().OnMetaDataSet(m_tracks, (m_mask & kMaskTitle) ? m_titles : m_oldTitles,
                                (m_mask & kMaskArtist) ? m_artists : m_oldArtists,
                                (m_mask & kMaskGenre) ? m_genres : m_oldGenres);
}

HRESULT CBWCmdOtSetMetaData::Undo()
{
    if (Manager() == nullptr || !m_song || !m_snapshot)
        return E_FAIL;
    QVLD_RETURN_IF_FAILED(Manager()->SetSongMemento(*m_song));
    QVLD_RETURN_IF_FAILED(PlayList()->RestoreSections(*m_snapshot));
    return View().OnMetaDataSet(m_tracks, m_oldTitles, m_oldArtists, m_oldGenres);
}

// --- Channel count ---

CBWCmdSongSetCh::CBWCmdSongSetCh(IBWPlayRecordChannels* manager, CLDProject* project, CMtSong* song,
                                 int channels) noexcept
    : m_manager(manager), m_project(project), m_song(song), m_channels(channels)
{
}

// The manager goes first because it can refuse the new count, and then neither project nor song
// has been changed.
HRESULT CBWCmdSongSetCh::Apply(int channels)
{
    if (m_manager == nullptr || m_project == nullptr || m_song == nullptr || channels <= 0)
        return E_FAIL;
    QVLD_RETURN_IF_FAILED(m_manager->SetChannelCount(channels));
    int oldChannels = 0, bits = 0, rate = 0;
    // Fetched so that bit depth and rate can be written back unchanged; the old channel count is
    // not used.
    m_project->GetAudioFormat(oldChannels, bits, rate);
    m_project->SetAudioFormat(channels, bits, rate);
    QVLD_RETURN_IF_FAILED(m_song->SetChannelCount(channels));
    return View().OnChannelCountSet(channels);
}

HRESULT CBWCmdSongSetCh::Do()
{
    if (m_manager == nullptr || m_project == nullptr || m_song == nullptr || m_channels <= 0)
        return E_FAIL;
    // Must be read before Apply changes the song, as Undo applies this count.
    m_previous = m_song->GetChannelCount();
    return Apply(m_channels);
}

HRESULT CBWCmdSongSetCh::Undo()
{
    return Apply(m_previous);
}

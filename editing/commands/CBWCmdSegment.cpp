/*
 * Divides, fades and deletes elements on the edit tracks, each as a command that can be undone. Do
 * saves element mementos before it changes anything on an element, and Undo restores them; divide
 * and delete also keep the removed tracks as objects, so that the same ones return. Track indices
 * are positions that shift when tracks come or go, so both commands work from the last listed
 * track to the first in Do, and the order of the steps matters throughout. File references are
 * counted per element, so each added or removed piece has its matching add or release.
 */
#include "editing/commands/CBWCmdSegment.h"

#include "model/nodes/CMtEditTrack.h"
#include "model/nodes/CMtManager.h"
#include "model/play/CBwPlayList.h"
#include "model/soundfiles/CBWSoundFile.h"

#include <algorithm>
#include <filesystem>

namespace {

// The play name and the reference file's bare name (empty when there is none).
void FileNames(CMtSoundElement& element, std::string& play, std::string& reference)
{
    // Both strings are emptied first, so an element without a source, or without a reference file,
    // leaves no earlier text in them.
    play.clear();
    reference.clear();
    CMtSoundSource* source = element.GetSoundSource();
    if (source == nullptr)
        return;
    (void)source->GetPlayFileName(play);
    // Only the last part of the reference path is kept: "takes/old/a.wav" gives "a.wav".
    if (const auto* file = dynamic_cast<const CBWSoundFile*>(source); file != nullptr && !file->GetReference().name.empty())
        reference = std::filesystem::path(file->GetReference().name).filename().string();
}

} // namespace

// Adds n references to each of the two names, one for every element that newly uses the files.
// With n of 0, as for an element without boundaries, nothing is added.
void AddElementFileRefs(CMtManager& manager, CMtSoundElement& element, uint32_t n)
{
    std::string play, reference;
    FileNames(element, play, reference);
    if (n == 0)
        return;
    if (!play.empty())
        manager.AddFileRef(play, n);
    if (!reference.empty())
        manager.AddFileRef(reference, n);
}

// Takes back one reference per name, so undoing an add with n of 3 needs three calls.
void ReleaseElementFileRefs(CMtManager& manager, CMtSoundElement& element)
{
    std::string play, reference;
    FileNames(element, play, reference);
    if (!play.empty())
        manager.ReleaseFileRef(play);
    if (!reference.empty())
        manager.ReleaseFileRef(reference);
}

// --- Divide at boundaries ---

CBWCmdSeDivideAtTbs::CBWCmdSeDivideAtTbs(CMtManager* manager, std::vector<int> editTracks)
    : m_manager(manager), m_tracks(std::move(editTracks))
{
}

CBWCmdSeDivideAtTbs::~CBWCmdSeDivideAtTbs() = default;

HRESULT CBWCmdSeDivideAtTbs::Do()
{
    if (m_manager == nullptr)
        return E_FAIL;
    // Undo leaves one list of pieces per track in m_pieces, and Do empties it at its end, so a
    // filled m_pieces means that a divide has been undone.
    const bool redo = !m_pieces.empty();
    if (!redo) {
        m_mementos.clear();
        m_mementos.resize(m_tracks.size());
        m_hadEnvelope.assign(m_tracks.size(), false);
    }
    // From the last to the first, so that the pieces do not move the tracks still to do.
    for (size_t k = m_tracks.size(); k-- > 0;) {
        // With tracks 1 and 3 listed and two boundaries in each, track 3 is divided first and its
        // pieces become 4 and 5; index 1 is still right when its turn comes. The other way round,
        // the pieces of track 1 would push track 3 to index 5.
        CMtSoundElement* element = m_manager->GetElement(m_tracks[k], 0);
        if (element == nullptr)
            return E_FAIL;
        // The boundaries are copied while the element is still whole, since the view notices and
        // the reference count below need them after the divide.
        std::vector<double> times;
        for (int b = 0; b < element->GetTrackBoundaryCount(); ++b)
            times.push_back(element->GetTrackBoundary(b));
        if (!redo) {
            bool envelope = false;
            m_mementos[k] = SaveElementState(*element, envelope);
            m_hadEnvelope[k] = envelope;
            QVLD_RETURN_IF_FAILED(m_manager->DivideEditTrack(m_tracks[k], element));
        } else {
            CMtEditTrack* track = m_manager->GetEditTrack(m_tracks[k]);
            // A redo needs one kept piece per boundary. Two boundaries make three parts: the
            // element itself and two pieces.
            if (track == nullptr || k >= m_divided.size() || !m_divided[k] || m_pieces[k].size() != times.size())
                return E_FAIL;
            QVLD_RETURN_IF_FAILED(RestoreElementState(*element, *m_divided[k], m_dividedEnvelope[k]));
            // The restore changed the element alone, so its edit track has to take over the new
            // range before the tracks are sorted.
            track->UpdateRange();
            for (auto& piece : m_pieces[k])
                QVLD_RETURN_IF_FAILED(m_manager->AppendEditTrack(std::move(piece)));
            m_pieces[k].clear();
            // The pieces were appended behind the last track; the sort brings them into their
            // places before the next lower track is handled.
            QVLD_RETURN_IF_FAILED(m_manager->SortEditTracks());
        }
        for (double t : times)
            (void)View().OnElementDivided(t);
        // Each piece plays the same files as its element, so the element's names get one more
        // reference per piece.
        AddElementFileRefs(*m_manager, *element, static_cast<uint32_t>(times.size()));
    }
    // Emptied only after every track has succeeded; Undo fills the three lists again.
    m_pieces.clear();
    m_divided.clear();
    m_dividedEnvelope.clear();
    return S_OK;
}

HRESULT CBWCmdSeDivideAtTbs::Undo()
{
    if (m_manager == nullptr)
        return E_FAIL;
    m_divided.clear();
    m_divided.resize(m_tracks.size());
    m_dividedEnvelope.assign(m_tracks.size(), false);
    m_pieces.clear();
    m_pieces.resize(m_tracks.size());
    // Runs upwards, unlike Do: once the pieces of a lower track are gone, the next listed index is
    // valid again. In the example of tracks 1 and 3, track 3 stands at 5 until the two pieces of
    // track 1 are detached.
    for (size_t k = 0; k < m_tracks.size() && k < m_mementos.size(); ++k) {
        const int index = m_tracks[k];
        CMtSoundElement* element = m_manager->GetElement(index, 0);
        CMtEditTrack* track = m_manager->GetEditTrack(index);
        if (element == nullptr || track == nullptr || !m_mementos[k])
            return E_FAIL;
        bool envelope = false;
        // The divided state is saved before the restore overwrites it, as the redo needs it.
        m_divided[k] = SaveElementState(*element, envelope);
        m_dividedEnvelope[k] = envelope;
        QVLD_RETURN_IF_FAILED(RestoreElementState(*element, *m_mementos[k], k < m_hadEnvelope.size() && m_hadEnvelope[k]));
        track->UpdateRange();
        // Counted after the restore, when the element has its boundaries back; their number is the
        // number of pieces to detach.
        const int n = element->GetTrackBoundaryCount();
        for (int i = 0; i < n; ++i) {
            std::unique_ptr<CMtEditTrack> piece;
            // The index stays the same for each piece, because detaching one moves the next into
            // its place.
            if (m_manager->GetEditTrack(index + 1) == nullptr ||
                FAILED(m_manager->DetachEditTrack(index + 1, &piece, false)) || !piece)
                return E_FAIL;
            m_pieces[k].push_back(std::move(piece));
            // One release per piece, to balance the count that Do added.
            ReleaseElementFileRefs(*m_manager, *element);
        }
        for (int b = 0; b < n; ++b)
            (void)View().OnElementsJoined(element->GetTrackBoundary(b));
    }
    return S_OK;
}

// --- Fades ---

CBWCmdSeFadeInOut::CBWCmdSeFadeInOut(CBwPlayList* playList, std::vector<int> editTracks, double fadeIn,
                                     double fadeOut, int fadeInCurve, int fadeOutCurve)
    : CBWPlayListCommand(playList), m_tracks(std::move(editTracks)), m_fadeIn(fadeIn), m_fadeOut(fadeOut),
      m_fadeInCurve(fadeInCurve), m_fadeOutCurve(fadeOutCurve)
{
}

CBWCmdSeFadeInOut::~CBWCmdSeFadeInOut() = default;

HRESULT CBWCmdSeFadeInOut::Do()
{
    // A redo takes the same path as the first run, since the fade values are fixed; the mementos
    // are simply taken anew.
    m_mementos.clear();
    m_hadEnvelope.clear();
    for (int index : m_tracks) {
        CMtSoundElement* element = Element(index);
        if (element == nullptr)
            return E_FAIL;
        bool envelope = false;
        // Saved before the first setter, so that a failure between the four setters still leaves
        // Undo a state for this element.
        m_mementos.push_back(SaveElementState(*element, envelope));
        m_hadEnvelope.push_back(envelope);
        QVLD_RETURN_IF_FAILED(element->SetFadeIn(m_fadeIn));
        QVLD_RETURN_IF_FAILED(element->SetFadeOut(m_fadeOut));
        QVLD_RETURN_IF_FAILED(element->SetFadeInCurve(m_fadeInCurve));
        QVLD_RETURN_IF_FAILED(element->SetFadeOutCurve(m_fadeOutCurve));
        (void)View().OnFadeSet(index, m_fadeIn, m_fadeOut);
    }
    return S_OK;
}

HRESULT CBWCmdSeFadeInOut::Undo()
{
    for (size_t k = 0; k < m_tracks.size() && k < m_mementos.size(); ++k) {
        CMtSoundElement* element = Element(m_tracks[k]);
        if (element == nullptr || !m_mementos[k])
            return E_FAIL;
        // The fades are read back from the element after this restore, so the view is told the old
        // values and not those of the command.
        QVLD_RETURN_IF_FAILED(RestoreElementState(*element, *m_mementos[k], k < m_hadEnvelope.size() && m_hadEnvelope[k]));
        (void)View().OnFadeSet(m_tracks[k], element->GetFadeIn(), element->GetFadeOut());
    }
    return S_OK;
}

// --- Delete ---

CBWCmdSeDelete::CBWCmdSeDelete(CBwPlayList* playList, std::vector<int> editTracks)
    : CBWPlayListCommand(playList), m_tracks(std::move(editTracks))
{
}

CBWCmdSeDelete::~CBWCmdSeDelete()
{
    // A held element is freed before the edit track it came from.
    m_heldElements.clear();
    m_heldTracks.clear();
}

HRESULT CBWCmdSeDelete::Do()
{
    CMtManager* manager = Manager();
    if (manager == nullptr)
        return E_FAIL;
    m_heldElements.clear();
    m_heldTracks.clear();
    m_remaining.clear();
    m_remainingEnvelope.clear();
    // Song and sections are recorded before the first removal, on a redo as well, so Undo goes
    // back to the state just before the latest Do.
    m_song = manager->CreateSongMemento();
    m_snapshot = PlayList()->CloneSections();
    if (!m_song || !m_snapshot)
        return E_OUTOFMEMORY;
    for (int i = 0; i < manager->GetEditTrackCount(); ++i) {
        // Elements that stay are saved too, because taking out ranges of the output may change
        // them.
        if (std::find(m_tracks.begin(), m_tracks.end(), i) != m_tracks.end())
            continue;
        CMtSoundElement* element = Element(i);
        if (element == nullptr)
            return E_FAIL;
        bool envelope = false;
        m_remaining.push_back(SaveElementState(*element, envelope));
        m_remainingEnvelope.push_back(envelope);
    }
    m_heldElements.resize(m_tracks.size());
    m_heldTracks.resize(m_tracks.size());
    // Last to first again, so that removing a track does not shift the indices still to come.
    for (size_t k = m_tracks.size(); k-- > 0;) {
        const int index = m_tracks[k];
        CMtSoundElement* element = Element(index);
        if (element == nullptr)
            return E_FAIL;
        // The range is read while the element is still in the song; the output tracks and sections
        // are cut by it after the element has gone.
        const double start = element->GetStart();
        const double end = element->GetEnd();
        // Ownership passes to m_heldElements here, before the element's edit track is detached
        // into m_heldTracks.
        QVLD_RETURN_IF_FAILED(manager->RemoveElement(index, element, false, &m_heldElements[k]));
        QVLD_RETURN_IF_FAILED(manager->DetachEditTrack(index, &m_heldTracks[k], true));
        QVLD_RETURN_IF_FAILED(manager->DeleteOutputRange(start, end, false));
        QVLD_RETURN_IF_FAILED(PlayList()->RemoveSectionsWithin(start, end));
        if (m_heldElements[k])
            ReleaseElementFileRefs(*manager, *m_heldElements[k]);
    }
    return View().OnElementsDeleted(m_tracks.data(), static_cast<int>(m_tracks.size()));
}

HRESULT CBWCmdSeDelete::Undo()
{
    CMtManager* manager = Manager();
    if (manager == nullptr || !m_song || !m_snapshot)
        return E_FAIL;
    // With the deleted tracks out, the saved states line up with the indices as they are now. If
    // track 1 of four was deleted, the states of 0, 2 and 3 belong to tracks 0, 1 and 2. This has
    // to happen before the deleted tracks return.
    for (size_t i = 0; i < m_remaining.size(); ++i) {
        CMtSoundElement* element = Element(static_cast<int>(i));
        if (element == nullptr || !m_remaining[i])
            return E_FAIL;
        QVLD_RETURN_IF_FAILED(
            RestoreElementState(*element, *m_remaining[i], i < m_remainingEnvelope.size() && m_remainingEnvelope[i]));
    }
    for (size_t k = 0; k < m_heldTracks.size(); ++k) {
        if (!m_heldTracks[k] || !m_heldElements[k])
            return E_FAIL;
        QVLD_RETURN_IF_FAILED(manager->AppendEditTrack(std::move(m_heldTracks[k])));
        // The plain pointer is taken before the move empties the held one; the file references
        // still need the element afterwards.
        CMtSoundElement* element = m_heldElements[k].get();
        // The track just appended is the last one: with three tracks left it makes four, and the
        // element goes to index 3.
        QVLD_RETURN_IF_FAILED(manager->AddElement(manager->GetEditTrackCount() - 1, std::move(m_heldElements[k])));
        AddElementFileRefs(*manager, *element, 1);
    }
    m_heldTracks.clear();
    m_heldElements.clear();
    // The song state follows once every element is back in a track.
    QVLD_RETURN_IF_FAILED(manager->SetSongMemento(*m_song));
    for (int i = 0; i < manager->GetEditTrackCount(); ++i)
        if (CMtEditTrack* track = manager->GetEditTrack(i))
            track->UpdateRange();
    // Until this sort the returned tracks stand at the end; the ranges are refreshed before it.
    QVLD_RETURN_IF_FAILED(manager->SortEditTracks());
    QVLD_RETURN_IF_FAILED(PlayList()->RestoreSections(*m_snapshot));
    return View().OnElementsRestored(m_tracks.data(), static_cast<int>(m_tracks.size()));
}

#pragma once
// Segment commands: divide elements at their boundaries, set fades, delete elements
// with their edit tracks and the output tracks in their ranges.

#include "editing/commands/CBWPlayListCommand.h"

#include <memory>
#include <vector>

class CBwSectionList;
class CMtEditTrack;
class CMtMementoSong;
class CMtMementoSoundElement;

// Sound-file references of an element's file: its play name and, when it has one, the
// reference file's name without its folder.
void AddElementFileRefs(CMtManager& manager, CMtSoundElement& element, uint32_t n);
void ReleaseElementFileRefs(CMtManager& manager, CMtSoundElement& element);

// Divides each listed element at its track boundaries, one piece per new edit track
// directly after it. Edit-track indices ascending. Undo keeps the pieces with their edit
// tracks and a redo puts the same ones back, so that the later commands of the history,
// which may hold a piece, find it again when they are redone.
class CBWCmdSeDivideAtTbs final : public CBWCommand {
public:
    static constexpr int kNameId = 15006;
    CBWCmdSeDivideAtTbs(CMtManager* manager, std::vector<int> editTracks);
    ~CBWCmdSeDivideAtTbs() override;
    HRESULT Do() override;
    HRESULT Undo() override;
    std::string GetClassName() const override { return "CBWCmdSeDivideAtTbs"; }

private:
    CMtManager* m_manager;
    std::vector<int> m_tracks;
    std::vector<std::unique_ptr<CMtMementoSoundElement>> m_mementos; // ascending track order
    std::vector<bool> m_hadEnvelope;
    // Taken at Undo: each element as divided and the edit tracks of its pieces, in order.
    std::vector<std::unique_ptr<CMtMementoSoundElement>> m_divided;
    std::vector<bool> m_dividedEnvelope;
    std::vector<std::vector<std::unique_ptr<CMtEditTrack>>> m_pieces;
};

class CBWCmdSeFadeInOut final : public CBWPlayListCommand {
public:
    static constexpr int kNameId = 15007;
    CBWCmdSeFadeInOut(CBwPlayList* playList, std::vector<int> editTracks, double fadeIn, double fadeOut,
                      int fadeInCurve, int fadeOutCurve);
    ~CBWCmdSeFadeInOut() override;
    HRESULT Do() override;
    HRESULT Undo() override;
    std::string GetClassName() const override { return "CBWCmdSeFadeInOut"; }

private:
    std::vector<int> m_tracks;
    double m_fadeIn;
    double m_fadeOut;
    int m_fadeInCurve;
    int m_fadeOutCurve;
    std::vector<std::unique_ptr<CMtMementoSoundElement>> m_mementos;
    std::vector<bool> m_hadEnvelope;
};

// Deletes the listed elements (edit-track indices ascending) with their edit tracks and
// the output tracks and sections inside their ranges. While done it owns what it
// removed; after Undo the song owns it again.
class CBWCmdSeDelete final : public CBWPlayListCommand {
public:
    static constexpr int kNameId = 15014;
    CBWCmdSeDelete(CBwPlayList* playList, std::vector<int> editTracks);
    ~CBWCmdSeDelete() override;
    HRESULT Do() override;
    HRESULT Undo() override;
    std::string GetClassName() const override { return "CBWCmdSeDelete"; }

private:
    std::vector<int> m_tracks;
    std::unique_ptr<CMtMementoSong> m_song;
    std::unique_ptr<CBwSectionList> m_snapshot;
    std::vector<std::unique_ptr<CMtMementoSoundElement>> m_remaining;
    std::vector<bool> m_remainingEnvelope;
    // Ascending; elements before their edit tracks so that they go first.
    std::vector<std::unique_ptr<CMtEditTrack>> m_heldTracks;
    std::vector<std::unique_ptr<CMtSoundElement>> m_heldElements;
};

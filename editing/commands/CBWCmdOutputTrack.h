#pragma once
// Output-track commands: rearrange tracks, set a title, set track texts, and the song's
// channel count.

#include "editing/commands/CBWPlayListCommand.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CBwSectionList;
class CLDProject;
class CMtMementoSong;
class CMtSong;

// Moves output tracks (ascending indices) as one block before the track at `position`.
// The tracks must be whole elements' tracks and the position a border between elements
// (E_INVALIDARG otherwise, nothing moved; so is a position that moves nothing, see
// MovesNothing, which callers ask first so as to record nothing). Do records where every track was; Undo of one
// run of adjacent tracks is the reverse move (E_FAIL for a run put down inside its own
// place, which never moved), and tracks that were not adjacent go back exactly with
// block moves that observers hear of one by one.
class CBWCmdOtRearrange final : public CBWPlayListCommand {
public:
    static constexpr int kNameId = 15002;
    CBWCmdOtRearrange(CBwPlayList* playList, const int* indices, int count, int position);
    HRESULT Do() override;
    HRESULT Undo() override;
    std::string GetClassName() const override { return "CBWCmdOtRearrange"; }

    // The order after moving: at each place, the index the track had before. Indices
    // must be ascending and inside the list.
    [[nodiscard]] static std::vector<int> MovedOrder(int trackCount, const std::vector<int>& indices, int position);
    // Whether putting the tracks (ascending indices) down before `position` moves nothing:
    // the position lies inside one of their runs of adjacent tracks, or at either end of
    // their only run.
    [[nodiscard]] static bool MovesNothing(const std::vector<int>& indices, int position);

private:
    [[nodiscard]] HRESULT Move(const std::vector<int>& indices, int position);

    std::vector<int> m_indices;
    int m_position;
    std::vector<int> m_order; // after Do: the former index of the track at each place
};

class CBWCmdOtSetTitle final : public CBWPlayListCommand {
public:
    static constexpr int kNameId = 15016;
    CBWCmdOtSetTitle(CBwPlayList* playList, int track, std::string title);
    ~CBWCmdOtSetTitle() override;
    HRESULT Do() override;
    HRESULT Undo() override;
    std::string GetClassName() const override { return "CBWCmdOtSetTitle"; }

private:
    int m_track;
    std::string m_title;
    std::string m_saved;
    std::unique_ptr<CMtMementoSong> m_song;
};

// Sets the masked texts (bit 0 title, 1 artist, 2 genre) of several tracks.
class CBWCmdOtSetMetaData final : public CBWPlayListCommand {
public:
    static constexpr int kNameIdLookup = 15009;
    static constexpr int kNameIdDialog = 15010;
    static constexpr int kNameIdList = 15011;
    static constexpr int kMaskTitle = 1;
    static constexpr int kMaskArtist = 2;
    static constexpr int kMaskGenre = 4;
    CBWCmdOtSetMetaData(CBwPlayList* playList, int mask);
    ~CBWCmdOtSetMetaData() override;
    void AddEntry(uint32_t track, std::string title, std::string artist, std::string genre);
    [[nodiscard]] size_t GetEntryCount() const noexcept { return m_tracks.size(); }
    HRESULT Do() override;
    HRESULT Undo() override;
    std::string GetClassName() const override { return "CBWCmdOtSetMetaData"; }

private:
    int m_mask;
    std::vector<uint32_t> m_tracks;
    std::vector<std::string> m_titles, m_artists, m_genres;
    std::vector<std::string> m_oldTitles, m_oldArtists, m_oldGenres;
    std::unique_ptr<CMtMementoSong> m_song;
    std::unique_ptr<CBwSectionList> m_snapshot;
};

// What the channel-count command needs of the play/record manager: it refuses a new
// count with E_FAIL while it plays or records.
class IBWPlayRecordChannels {
public:
    virtual ~IBWPlayRecordChannels() = default;
    [[nodiscard]] virtual HRESULT SetChannelCount(int channels) = 0;
};

class CBWCmdSongSetCh final : public CBWCommand {
public:
    static constexpr int kNameId = 15021;
    CBWCmdSongSetCh(IBWPlayRecordChannels* manager, CLDProject* project, CMtSong* song, int channels) noexcept;
    HRESULT Do() override;
    HRESULT Undo() override;
    std::string GetClassName() const override { return "CBWCmdSongSetCh"; }

private:
    [[nodiscard]] HRESULT Apply(int channels);

    IBWPlayRecordChannels* m_manager;
    CLDProject* m_project;
    CMtSong* m_song;
    int m_channels;
    int m_previous = 2;
};

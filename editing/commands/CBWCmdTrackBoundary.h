#pragma once
// Track-boundary commands: add, delete, move and clear the boundaries of elements. A
// boundary lives in three places that each command keeps in step: the element's
// boundary list, the song's output tracks and the play list's sections. A boundary at
// time t ends the track whose last position is t; the next starts at t + 1.

#include "editing/commands/CBWPlayListCommand.h"

#include <memory>
#include <vector>

class CBwSectionList;
class CMtMementoSong;
class CMtMementoSoundElement;

class CBWCmdTbAdd final : public CBWPlayListCommand {
public:
    static constexpr int kNameId = 15003;
    CBWCmdTbAdd(CBwPlayList* playList, CMtSoundElement* element, double time) noexcept;
    HRESULT Do() override;
    HRESULT Undo() override;
    std::string GetClassName() const override { return "CBWCmdTbAdd"; }

private:
    CMtSoundElement* m_element;
    double m_time;
};

class CBWCmdTbDelete final : public CBWPlayListCommand {
public:
    static constexpr int kNameId = 15004;
    CBWCmdTbDelete(CBwPlayList* playList, CMtSoundElement* element, double time) noexcept;
    ~CBWCmdTbDelete() override;
    HRESULT Do() override;
    HRESULT Undo() override;
    std::string GetClassName() const override { return "CBWCmdTbDelete"; }

private:
    CMtSoundElement* m_element;
    double m_time;
    std::unique_ptr<CBwSectionList> m_snapshot;
    // The output tracks with their texts before Do: a track divided again on Undo
    // would otherwise copy the texts of the track before it.
    std::unique_ptr<CMtMementoSong> m_song;
};

// Moves boundaries of elements; a new time of -1 removes the boundary. Construction
// turns a new time the element cannot take into -1: outside the element, or, when a
// single boundary moves, where the element refuses a boundary (within 1000 ms of its
// start, end or another boundary at the song's source rate).
class CBWCmdTbMove final : public CBWPlayListCommand {
public:
    static constexpr int kNameId = 15005;
    static constexpr double kRemove = -1.0;
    CBWCmdTbMove(CBwPlayList* playList, std::vector<int> elements, std::vector<double> oldTimes,
                 std::vector<double> newTimes);
    ~CBWCmdTbMove() override;
    HRESULT Do() override;
    HRESULT Undo() override;
    std::string GetClassName() const override { return "CBWCmdTbMove"; }
    [[nodiscard]] const std::vector<double>& GetNewTimes() const noexcept { return m_new; }

private:
    std::vector<int> m_elements;
    std::vector<double> m_old;
    std::vector<double> m_new;
    std::unique_ptr<CBwSectionList> m_snapshot;
    // The output tracks with their texts before Do: a track divided again on Undo
    // would otherwise copy the texts of the track before it.
    std::unique_ptr<CMtMementoSong> m_song;
};

// Removes every boundary of the listed elements.
class CBWCmdTbClear final : public CBWPlayListCommand {
public:
    static constexpr int kNameId = 15015;
    CBWCmdTbClear(CBwPlayList* playList, std::vector<int> elements);
    ~CBWCmdTbClear() override;
    HRESULT Do() override;
    HRESULT Undo() override;
    std::string GetClassName() const override { return "CBWCmdTbClear"; }

private:
    std::vector<int> m_elements;
    std::vector<std::unique_ptr<CMtMementoSoundElement>> m_mementos;
    std::vector<bool> m_hadEnvelope;
    std::unique_ptr<CBwSectionList> m_snapshot;
    // The output tracks with their texts before Do: a track divided again on Undo
    // would otherwise copy the texts of the track before it.
    std::unique_ptr<CMtMementoSong> m_song;
};

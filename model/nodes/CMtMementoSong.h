#pragma once
// Undo memento of the song: copies of its output tracks. Applying it leaves it unchanged.

#include "model/nodes/CMtOutputTrack.h"

#include <memory>
#include <vector>

class CMtMementoSong {
public:
    virtual ~CMtMementoSong() = default;
    // Deletes what it held and copies every track of the list.
    [[nodiscard]] HRESULT Capture(const std::vector<std::unique_ptr<CMtOutputTrack>>& list);
    // Appends copies of its tracks to the list.
    [[nodiscard]] HRESULT RestoreInto(std::vector<std::unique_ptr<CMtOutputTrack>>& list) const;
    [[nodiscard]] size_t GetTrackCount() const noexcept { return m_tracks.size(); }

private:
    std::vector<std::unique_ptr<CMtOutputTrack>> m_tracks;
};

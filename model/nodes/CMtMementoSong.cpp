/*
 * Copies output tracks from a live list into the memento and back, through one helper that clones
 * them in list order.
 */
#include "model/nodes/CMtMementoSong.h"

namespace {

HRESULT AppendCopies(const std::vector<std::unique_ptr<CMtOutputTrack>>& from,
                     std::vector<std::unique_ptr<CMtOutputTrack>>& to)
{
    // The first failed clone ends the loop, and copies appended before it stay in the destination.
    for (const auto& track : from) {
        std::unique_ptr<CMtOutputTrack> copy;
        const HRESULT hr = track->Clone(&copy);
        if (FAILED(hr))
            return hr;
        to.push_back(std::move(copy));
    }
    return S_OK;
}

} // namespace

HRESULT CMtMementoSong::Capture(const std::vector<std::unique_ptr<CMtOutputTrack>>& list)
{
    m_tracks.clear();
    return AppendCopies(list, m_tracks);
}

HRESULT CMtMementoSong::RestoreInto(std::vector<std::unique_ptr<CMtOutputTrack>>& list) const
{
    return AppendCopies(m_tracks, list);
}

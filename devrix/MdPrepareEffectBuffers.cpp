/*
 * Runs a copy of one block through the song, its bus, the edit tracks and their sound elements, as
 * the flags select, and stops at the first failure. The stages share one working block, refilled
 * before each of them because processing may alter it.
 */
#include "devrix/MdPrepareEffectBuffers.h"

#include "model/helpers/CScopedLock.h"
#include "model/nodes/CMtManager.h"

HRESULT MdPrepareEffectBuffers(CMtManager& manager, int flags, int editTrackIndex, int elementIndex,
                               const CMtSampleData& block) noexcept
{
    try {
        CMtSong* song = manager.GetSong();
        if (song == nullptr)
            return E_FAIL;
        const uint32_t frames = block.GetFrameCount();
        // Every stage gets a fresh copy of the block, made in one working block that is
        // refilled (large blocks are costly to allocate).
        CMtSampleData copy;
        // Assign is used when the channel count differs or the room is too small, as on the first
        // use or after a stage changed the layout. Otherwise the samples are copied into the room
        // already there, and the frame count is set again.
        auto refill = [&](CMtSampleData& target) -> HRESULT {
            if (target.GetChannelCount() != block.GetChannelCount() || target.GetCapacity() < frames)
                return target.Assign(block, frames);
            const HRESULT hr = target.CopyFrom(0, block, 0, frames);
            return FAILED(hr) ? hr : target.SetFrameCount(frames);
        };
        auto stage = [&](CMtSoundProcessTarget& node) -> HRESULT {
            const HRESULT hr = refill(copy);
            return FAILED(hr) ? hr : node.ApplyProcessing(0.0, copy);
        };
        HRESULT result = S_OK;
        if ((flags & 1) != 0) {
            if (FAILED(result = stage(*song)))
                return result;
            if (CMtBus* bus = song->GetBus()) {
                CMtSampleData& in = copy;
                CMtSampleData out;
                if (FAILED(result = refill(in)) || FAILED(result = out.Assign(block, frames)))
                    return result;
                // The lock is held across both directions, so that no other holder of it gets in
                // between the two routings.
                CScopedLock lock(&bus->GetLock());
                uint32_t done = 0;
                (void)bus->SetRoute(2, 6);
                result = bus->Process(in, out, frames, &done);
                if (SUCCEEDED(result)) {
                    (void)bus->SetRoute(6, 2);
                    result = bus->Process(in, out, frames, &done);
                }
                if (FAILED(result))
                    return result;
            }
        }
        // A negative index means the whole range: with 5 edit tracks, -1 gives 0 to 4, while 3
        // gives 3 to 3. A song without tracks gives 0 to -1, and the loop does not run.
        const int first = editTrackIndex < 0 ? 0 : editTrackIndex;
        const int last = editTrackIndex < 0 ? song->GetEditTrackCount() - 1 : editTrackIndex;
        for (int t = first; t <= last; ++t) {
            CMtEditTrack* track = song->GetEditTrack(t);
            if (track == nullptr)
                continue;
            if ((flags & 2) != 0 && FAILED(result = stage(*track)))
                return result;
            if ((flags & 4) == 0)
                continue;
            // An element index counts only together with a chosen edit track; element 2 with edit
            // track -1 still runs all elements of each track.
            const bool all = elementIndex < 0 || editTrackIndex < 0;
            const int e0 = all ? 0 : elementIndex;
            const int e1 = all ? track->GetElementCount() - 1 : elementIndex;
            for (int e = e0; e <= e1; ++e)
                if (CMtSoundElement* element = track->GetElement(e); element != nullptr)
                    if (FAILED(result = stage(*element)))
                        return result;
        }
        return result;
    } catch (...) {
        // The function is noexcept, so an exception that got past here would end the program.
        return E_UNEXPECTED;
    }
}

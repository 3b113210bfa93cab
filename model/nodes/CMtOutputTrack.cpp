/*
 * Copies a track's range, channel count and texts, setting the caller's pointer only once the copy
 * is complete.
 */
#include "model/nodes/CMtOutputTrack.h"

HRESULT CMtOutputTrack::Clone(std::unique_ptr<CMtOutputTrack>* copy) const
{
    if (copy == nullptr)
        return E_INVALIDARG;
    try {
        auto made = std::make_unique<CMtOutputTrack>(start, end, channels);
        made->texts = texts;
        *copy = std::move(made);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

/*
 * Plays a list of owned sound elements into one output buffer. Process turns the track position
 * into a song frame, lets Schedule start and end elements around it, adds the part of each element
 * that falls into the block, and moves the position on. Elements in record mode are left out of
 * playback and seeking. Element ends are inclusive. Process also relies on m_start and m_end,
 * which UpdateRange derives from the elements, and UpdateRange needs the list sorted by start.
 */
#include "model/nodes/CMtEditTrack.h"

#include "model/nodes/CMtSoundSegment.h"
#include "model/nodes/CMtSoundVisitor.h"
#include "model/nodes/MixKernels.h"

#include <algorithm>
#include <cmath>

CMtEditTrack::CMtEditTrack() : CMtSoundProcessTarget("CMtEditTrack") {}

CMtEditTrack::~CMtEditTrack()
{
    m_elements.clear();
}

HRESULT CMtEditTrack::Initialize(int channels, int blockCount, uint32_t blockFrames)
{
    const HRESULT hr = CMtSoundProcessTarget::Initialize(channels, blockCount, blockFrames);
    if (FAILED(hr))
        return hr;
    // The element block is allocated while the track plays: a project holds many tracks.
    m_elementChannels = channels;
    m_elementFrames = blockFrames;
    // Empties the block but keeps the sizes for AllocateElementBlock. Process takes a capacity of
    // 0 as the sign that the block is not there.
    return m_elementBlock.Allocate(0, 0);
}

HRESULT CMtEditTrack::AllocateElementBlock()
{
    // A block of the right size is kept, so calling this again costs nothing.
    if (m_elementBlock.GetChannelCount() == m_elementChannels && m_elementBlock.GetCapacity() == m_elementFrames)
        return S_OK;
    return SUCCEEDED(m_elementBlock.Allocate(m_elementChannels, m_elementFrames)) ? S_OK : E_OUTOFMEMORY;
}

void CMtEditTrack::Accept(CMtSoundVisitor* visitor)
{
    if (visitor != nullptr)
        visitor->VisitEditTrack(this);
}

HRESULT CMtEditTrack::BeginProcess()
{
    if (const HRESULT hr = AllocateElementBlock(); FAILED(hr))
        return hr;
    // Elements are placed in song frames, and the position is such a frame times the rate ratio:
    // position 1001 with ratio 2 gives floor(500.5) = 500.
    const double cur = std::floor(GetPosition() / GetRateRatio());
    for (auto& element : m_elements) {
        // Only elements under the current frame start here; Schedule starts later ones as they
        // come near. If one fails, those already started stay so until EndProcess.
        if (element->GetRecordMode() || !element->Contains(cur))
            continue;
        const HRESULT hr = element->BeginProcess();
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

HRESULT CMtEditTrack::EndProcess()
{
    // Results are ignored so that one failing element does not keep the others from ending.
    for (auto& element : m_elements)
        if (!element->GetRecordMode())
            (void)element->EndProcess();
    (void)m_elementBlock.Allocate(0, 0);
    return S_OK;
}

HRESULT CMtEditTrack::Seek(double songFrame)
{
    const double r = GetRateRatio();
    SetPosition(std::floor(songFrame) * r);
    // Computed as Process does it, so the elements and the next block agree on the frame: 100.7
    // with ratio 2 gives position 200 and frame 100.
    const double frame = std::floor(GetPosition() / r);
    for (auto& element : m_elements)
        if (!element->GetRecordMode())
            (void)element->Seek(frame);
    m_seek = true;
    return S_OK;
}

// Starts elements that come within kLookAhead frames and ends those that lie more than kLookAhead
// frames behind.
HRESULT CMtEditTrack::Schedule(double cur)
{
    const bool seek = m_seek;
    for (auto& element : m_elements) {
        if (element->GetRecordMode())
            continue;
        // In steady play only elements that have not yet passed their start are begun. After a
        // seek to 300, an element from 100 to 500 already lies past its start, and only the seek
        // flag lets it begin.
        if (element->Overlaps(cur, cur + kLookAhead) && (seek || element->GetStart() >= cur)) {
            if (element->GetThreadState() == 0 && !element->IsExhausted()) {
                const HRESULT hr = element->BeginProcess();
                if (FAILED(hr))
                    return hr;
            }
        }
        if (cur > element->GetEnd() + kLookAhead && element->GetThreadState() != 0) {
            const HRESULT hr = element->EndProcess();
            if (FAILED(hr))
                return hr;
        }
    }
    // An early return above skips this, so the next call still counts as the first after the seek.
    m_seek = false;
    return S_OK;
}

HRESULT CMtEditTrack::Process(CMtSampleData* out, uint32_t frames, uint32_t* done)
{
    if (out == nullptr || done == nullptr)
        return E_INVALIDARG;
    *done = 0;
    const double cur = std::floor(GetPosition() / GetRateRatio());
    // This runs before out is cleared and the position moves, so a failure leaves both as they
    // were.
    const HRESULT hr = Schedule(cur);
    if (FAILED(hr))
        return hr;
    // Elements are added to the buffer, so it must start silent; gaps between elements stay silent
    // too.
    out->Clear();
    // A track processed without BeginProcess gets its block here.
    if (m_elementBlock.GetCapacity() == 0 && FAILED(AllocateElementBlock()))
        return E_OUTOFMEMORY;
    // Outside the track's range the call still succeeds and moves the position, but *done stays 0.
    const bool takesPart = m_start >= cur ? m_start <= cur + frames : cur <= m_end;
    if (takesPart) {
        // Each element covers one contiguous run of the block; reading the run in
        // pieces of the element block gives the same frames as reading frame by frame.
        const uint32_t piece = std::max<uint32_t>(1, m_elementBlock.GetCapacity());
        for (auto& element : m_elements) {
            if (element->GetRecordMode())
                continue;
            // The run is in block offsets, both ends included. With cur 1000 and 512 frames, an
            // element from 900 to 1300 gives first 0 and last 300, so stop is 301. One starting at
            // 1600 gives first 600 above last 511 and is skipped. The casts come after that check
            // because last is negative for an element that has ended.
            const double first = std::max(0.0, std::ceil(element->GetStart() - cur));
            const double last = std::min<double>(frames - 1.0, std::floor(element->GetEnd() - cur));
            if (frames == 0 || first > last)
                continue;
            auto at = static_cast<uint32_t>(first);
            const auto stop = static_cast<uint32_t>(last) + 1;
            // A segment adds its frames straight from its ring; other elements pass
            // them through the element block.
            auto* segment = dynamic_cast<CMtSoundSegment*>(element.get());
            const int channels = std::min(out->GetChannelCount(), m_elementBlock.GetChannelCount());
            while (at < stop) {
                // piece is at least 1, so the loop advances even with an empty block.
                const uint32_t n = std::min(piece, stop - at);
                uint32_t got = 0;
                if (segment != nullptr) {
                    (void)segment->MixInto(*out, at, n, channels, &got);
                    at += n;
                    continue;
                }
                (void)element->Process(&m_elementBlock, n, &got);
                // Limits the mix to what was asked for, whatever count the element reports.
                const uint32_t add = std::min(got, n);
                if (add > 0 && at + add <= out->GetCapacity()) {
                    for (int c = 0; c < channels; ++c)
                        mix::AddScaled(out->GetChannel(c, at), m_elementBlock.GetChannel(c), add, 1.0f);
                }
                // Moves by the frames asked for, not those received: a short read leaves silence
                // and the following frames keep their place in time.
                at += n;
            }
        }
        *done = frames;
    }
    SetPosition(GetPosition() + frames);
    return S_OK;
}

CMtSoundElement* CMtEditTrack::GetElement(int index) const noexcept
{
    return index >= 0 && index < static_cast<int>(m_elements.size()) ? m_elements[static_cast<size_t>(index)].get()
                                                                       : nullptr;
}

// Appends without sorting and leaves m_start and m_end alone, so an element that starts earlier
// than the others needs SortElements and then UpdateRange.
HRESULT CMtEditTrack::AddElement(std::unique_ptr<CMtSoundElement> element)
{
    if (!element)
        return E_INVALIDARG;
    for (auto& held : m_elements)
        if (held.get() == element.get())
            return E_FAIL;
    m_elements.push_back(std::move(element));
    return S_OK;
}

HRESULT CMtEditTrack::RemoveElement(CMtSoundElement* element, bool shift, std::unique_ptr<CMtSoundElement>* out)
{
    int index = -1;
    if (FAILED(IndexOfElement(element, &index)))
        return E_INVALIDARG;
    std::unique_ptr<CMtSoundElement> removed = std::move(m_elements[static_cast<size_t>(index)]);
    m_elements.erase(m_elements.begin() + index);
    // After the erase, index names the first follower. With a duration of 99 the followers move by
    // -100. This counts on list order being time order.
    if (shift) {
        const double offset = -(removed->GetDuration() + 1);
        for (size_t i = static_cast<size_t>(index); i < m_elements.size(); ++i)
            (void)m_elements[i]->MoveBy(offset);
    }
    // Without out the removed element is destroyed on return.
    if (out != nullptr)
        *out = std::move(removed);
    return S_OK;
}

// Finds the first element in list order that covers start to end completely, so among overlapping
// ones the earlier entry wins. Both results are optional; a miss gives -1 and null.
HRESULT CMtEditTrack::FindElement(double start, double end, int* index, CMtSoundElement** element)
{
    for (size_t i = 0; i < m_elements.size(); ++i) {
        CMtSoundElement* e = m_elements[i].get();
        if (e->GetStart() <= start && end <= e->GetEnd()) {
            if (index != nullptr)
                *index = static_cast<int>(i);
            if (element != nullptr)
                *element = e;
            return S_OK;
        }
    }
    if (index != nullptr)
        *index = -1;
    if (element != nullptr)
        *element = nullptr;
    return E_FAIL;
}

HRESULT CMtEditTrack::IndexOfElement(const CMtSoundElement* element, int* index) const
{
    for (size_t i = 0; i < m_elements.size(); ++i) {
        // Compares addresses only and never reads through the pointer passed in.
        if (m_elements[i].get() == element) {
            if (index != nullptr)
                *index = static_cast<int>(i);
            return S_OK;
        }
    }
    if (index != nullptr)
        *index = -1;
    return E_FAIL;
}

double CMtEditTrack::GetLastEnd()
{
    // Starting from 0 makes an empty track end at 0.
    double end = 0.0;
    for (auto& element : m_elements)
        end = std::max(end, element->GetEnd());
    return end;
}

void CMtEditTrack::UpdateRange()
{
    if (m_elements.empty())
        return;
    // The greatest end, not the last element's: overlapping elements may end earlier.
    m_start = m_elements.front()->GetStart();
    m_end = GetLastEnd();
}

void CMtEditTrack::SortElements()
{
    // Stable, so elements with equal starts keep their order, on which FindElement's choice
    // depends.
    std::stable_sort(m_elements.begin(), m_elements.end(),
                     [](const auto& a, const auto& b) { return a->GetStart() < b->GetStart(); });
}

void CMtEditTrack::CollectElementsInRange(double a, double b, std::vector<CMtSoundElement*>& list)
{
    list.clear();
    // Only the start decides, with both limits included: an element that begins before a and
    // reaches into the range is not listed. The track still owns the listed elements.
    for (auto& element : m_elements)
        if (element->GetStart() >= a && element->GetStart() <= b)
            list.push_back(element.get());
}

void CMtEditTrack::MoveElementsInRange(double offset, double a, double b)
{
    for (auto& element : m_elements)
        if (element->GetStart() >= a && element->GetStart() <= b)
            (void)element->MoveBy(offset);
    // Sorting waits until the loop is done, as reordering during it could move an element twice or
    // miss one. UpdateRange comes last because it takes m_start from the front element.
    SortElements();
    UpdateRange();
}

void CMtEditTrack::DeleteElementsInRange(double a, double b)
{
    // Going backwards, an erase shifts only entries already checked. The range is not recomputed
    // here.
    for (size_t i = m_elements.size(); i-- > 0;) {
        const double start = m_elements[i]->GetStart();
        if (start >= a && start <= b)
            m_elements.erase(m_elements.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

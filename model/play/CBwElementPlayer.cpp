/*
 * Plays a list of borrowed elements in order, either from each element itself or from the model's
 * song when m_modelMode is on and a model is set. Play starts the buffering and then sets
 * m_playing; the engine calls Process for block after block, which moves m_current on when an
 * element runs short and posts the position. Seeking and item jumps change m_current and then seek
 * in the element or song. m_current and m_playing are atomics shared by both threads, while
 * changes to m_elements happen under m_listLock.
 */
#include "model/play/CBwElementPlayer.h"

#include "model/nodes/CMtManager.h"
#include "model/nodes/CMtSoundElement.h"

#include <cmath>

using Lock = std::lock_guard<std::mutex>;

CBwElementPlayer::~CBwElementPlayer()
{
    ClearElements(false);
}

intptr_t CBwElementPlayer::Hundredths(double frames, double rate) noexcept
{
    // Converts frames to hundredths of a second: 22050 frames at 44100 give 50. A rate of 0 gives
    // 0 instead of a division by zero.
    return rate > 0 ? static_cast<intptr_t>(frames / rate * 100) : 0;
}

HRESULT CBwElementPlayer::GetCurrentPosition(int& index, double& position)
{
    const int current = m_current;
    if (!Valid(current))
        return E_FAIL;
    index = current;
    position = m_elements[static_cast<size_t>(current)]->GetPositionFrames();
    return S_OK;
}

HRESULT CBwElementPlayer::Locate(double position)
{
    return LocateAt(position);
}

// The caller makes sure the list does not change meanwhile (the UI thread is its only
// writer; the engine holds the list lock).
HRESULT CBwElementPlayer::LocateAt(double position)
{
    double x = position;
    for (size_t i = 0; i < m_elements.size(); ++i) {
        CMtSoundElement* element = m_elements[i];
        const double span = element->GetStart() + element->GetDuration();
        // With starts of 0 and durations 1000 and 800, position 1200 leaves 200 for the second
        // element. A position of exactly 1000 still belongs to the first.
        if (x <= span) {
            // The element that holds the position is the one that plays on.
            m_current = static_cast<int>(i);
            if (m_modelMode && m_model != nullptr)
                return m_model->SeekSong(x);
            return element->Seek(x);
        }
        x -= span;
    }
    return E_FAIL;
}

HRESULT CBwElementPlayer::GetPosition(double& position)
{
    const int current = m_current;
    if (!Valid(current))
        return E_FAIL;
    double sum = 0;
    for (int i = 0; i < current; ++i)
        sum += m_elements[static_cast<size_t>(i)]->GetDuration();
    position = sum + m_elements[static_cast<size_t>(current)]->GetPositionFrames();
    return S_OK;
}

HRESULT CBwElementPlayer::GetLength(double& length)
{
    const double rate = m_sampleRate;
    if (m_elements.empty() || m_current >= static_cast<int>(m_elements.size()) || rate <= 0)
        return E_FAIL;
    length = m_elements.front()->GetDuration() / rate;
    return S_OK;
}

HRESULT CBwElementPlayer::Process(CMtSampleData* data, uint32_t frames, uint32_t& done)
{
    done = 0;
    // The engine thread must not wait for the UI thread, so it only tries the lock. Once taken,
    // the lock is held to the end of the block, so the list cannot change under the loop jump
    // either.
    std::unique_lock lock(m_listLock, std::try_to_lock);
    if (!lock.owns_lock())
        return m_playing ? S_OK : E_FAIL; // the list is being changed: render nothing this block
    HRESULT hr = S_OK;
    const int current = m_current;
    if (Valid(current)) {
        if (m_modelMode && m_model != nullptr)
            hr = m_model->ProcessSong(data, frames, &done);
        else
            hr = m_elements[static_cast<size_t>(current)]->Process(data, frames, &done);
        m_position = m_position + done;
    }
    const double rate = m_sampleRate;
    // A notice goes out after more than a tenth of a second of movement in either direction: above
    // 4410 frames at 44100.
    if (rate > 0 && std::fabs(m_position - m_lastNotified) * 100 / rate > 10) {
        m_lastNotified = m_position.load();
        if (GetNotifyWindow() && GetPositionMessage() != 0 && Valid(current)) {
            CMtSoundElement* element = m_elements[static_cast<size_t>(current)];
            m_position = element->GetPositionFrames();
            (void)PostPosition(static_cast<uintptr_t>(current), Hundredths(m_position, rate));
        }
    }
    if (!m_playing) {
        hr = E_FAIL;
    } else if (done < frames) {
        // A short block is taken to mean that the current element has run out. The next one starts
        // with the following call, and the rest of this block is not filled here. From m_current
        // -1 the same step selects element 0.
        if (Valid(current + 1)) {
            m_current = current + 1;
            hr = S_OK;
        } else {
            hr = E_FAIL;
        }
    }
    CBwLoopRange* loop = GetLoopRange();
    // The loop end is not compared here: the jump back comes when rendering has failed or the last
    // element has run short, and only while m_playing is still set.
    if (FAILED(hr) && m_playing && loop != nullptr && loop->IsDefined() && loop->IsActive()) {
        const double start = loop->GetStart();
        (void)LocateAt(start);
        m_position = start;
        (void)PostPosition(static_cast<uintptr_t>(m_current.load()), Hundredths(start, rate));
        return S_OK;
    }
    return hr;
}

HRESULT CBwElementPlayer::SetBufferFrames(uint32_t frames)
{
    const uint32_t blockFrames = ScaledFrames(frames, ReadBufferMargin("SoundElementBufferMargin"));
    for (CMtSoundElement* element : m_elements) {
        CMtSoundSource* source = element->GetSoundSource();
        if (source == nullptr)
            continue;
        // Zero means that frames times margin did not fit 32 bits, or that frames was 0. It is an
        // error only once an element with a source needs the size.
        if (blockFrames == 0)
            return E_INVALIDARG;
        const HRESULT hr = element->Initialize(source->GetChannelCount(), 2, blockFrames);
        if (FAILED(hr))
            return hr;
    }
    return m_modelMode ? SetModelBufferFrames(frames) : S_OK;
}

HRESULT CBwElementPlayer::SetSampleRate(int rate)
{
    m_sampleRate = rate;
    // One element's failure does not keep the others from getting the rate; the first error is
    // returned after the loop, before the model is touched.
    HRESULT first = S_OK;
    for (CMtSoundElement* element : m_elements) {
        const HRESULT hr = element->SetSourceTargetRate(rate);
        if (FAILED(hr) && SUCCEEDED(first))
            first = hr;
        element->SetRateRatio(rate, element->GetSourceSampleRate());
    }
    if (FAILED(first))
        return first;
    if (m_modelMode && m_model != nullptr) {
        const HRESULT hr = m_model->SetSampleRate(rate);
        if (FAILED(hr))
            return hr;
        m_sampleRate = m_model->GetSourceSampleRate();
    }
    return S_OK;
}

// Reports the count alone; m_current and the play position stay as they are.
HRESULT CBwElementPlayer::GetItemCountAndRewind(int& count)
{
    count = static_cast<int>(m_elements.size());
    return S_OK;
}

HRESULT CBwElementPlayer::GetItemCount(int& count) const
{
    count = static_cast<int>(m_elements.size());
    return S_OK;
}

HRESULT CBwElementPlayer::PlayItem(int index, double offset)
{
    if (!Valid(index))
        return E_INVALIDARG;
    m_current = index;
    CMtSoundElement* element = m_elements[static_cast<size_t>(index)];
    HRESULT hr = S_OK;
    // An offset past the duration skips the seek but still makes the item current and returns
    // S_OK. Otherwise start 1000 and offset 500 seek to 1500.
    if (element->GetDuration() >= offset) {
        // The offset counts from the element's start, in the model's song or alone.
        const double to = element->GetStart() + offset;
        hr = m_modelMode && m_model != nullptr ? m_model->SeekSong(to) : element->Seek(to);
    }
    m_sampleRate = element->GetSourceSampleRate();
    return hr;
}

// Does not check the index, so callers must pass a valid one; Previous, First, Next and Last test
// it beforehand.
HRESULT CBwElementPlayer::Rewind(int index)
{
    m_current = index;
    CMtSoundElement* element = m_elements[static_cast<size_t>(index)];
    return element->Seek(element->GetStart());
}

HRESULT CBwElementPlayer::Previous()
{
    const int target = m_current - 1;
    return Valid(target) ? Rewind(target) : E_FAIL;
}

HRESULT CBwElementPlayer::First()
{
    return m_elements.empty() ? E_FAIL : Rewind(0);
}

HRESULT CBwElementPlayer::Next()
{
    const int target = m_current + 1;
    return Valid(target) ? Rewind(target) : E_FAIL;
}

HRESULT CBwElementPlayer::Last()
{
    return m_elements.empty() ? E_FAIL : Rewind(static_cast<int>(m_elements.size()) - 1);
}

HRESULT CBwElementPlayer::GetTotalLength(int64_t& length) const
{
    if (m_elements.empty())
        return E_FAIL;
    double sum = 0;
    for (CMtSoundElement* element : m_elements)
        sum += element->GetDuration();
    length = static_cast<int64_t>(sum);
    return S_OK;
}

HRESULT CBwElementPlayer::GetCurrentIndex(int& index) const
{
    const int current = m_current;
    if (!Valid(current))
        return E_FAIL;
    index = current;
    return S_OK;
}

HRESULT CBwElementPlayer::Play()
{
    if (m_elements.empty())
        return E_FAIL;
    if (m_modelMode && m_model != nullptr) {
        const HRESULT hr = m_model->BeginSongProcess();
        if (FAILED(hr))
            return hr;
    } else {
        // Every element buffers ahead, so the engine can hand over to the next one
        // without starting a thread on its own.
        for (CMtSoundElement* element : m_elements) {
            const HRESULT hr = element->BeginProcess();
            if (FAILED(hr))
                return hr;
        }
    }
    // Set last, so a failed start leaves the flag as it was; while it is false, Process answers
    // E_FAIL.
    m_playing = true;
    return S_OK;
}

HRESULT CBwElementPlayer::Stop()
{
    if (m_elements.empty())
        return E_FAIL;
    // Cleared before any processing ends, so that Process reports E_FAIL from here on and no
    // longer jumps back to the loop start.
    m_playing = false;
    HRESULT first = S_OK;
    if (m_modelMode && m_model != nullptr)
        first = m_model->EndSongProcess();
    for (CMtSoundElement* element : m_elements) {
        const HRESULT hr = element->EndProcess();
        if (FAILED(hr) && SUCCEEDED(first))
            first = hr;
        if (CMtSoundSource* source = element->GetSoundSource())
            source->SetTargetSampleRate(0);
    }
    return first;
}

HRESULT CBwElementPlayer::GetItemStart(double& start, int index) const
{
    const int i = Resolve(index);
    if (!Valid(i))
        return E_FAIL;
    start = m_elements[static_cast<size_t>(i)]->GetStart();
    return S_OK;
}

HRESULT CBwElementPlayer::GetItemEnd(double& end, int index) const
{
    const int i = Resolve(index);
    if (!Valid(i))
        return E_FAIL;
    end = m_elements[static_cast<size_t>(i)]->GetEnd();
    return S_OK;
}

HRESULT CBwElementPlayer::SetModel(CMtManager* model, CBWSoundDirectory* directory)
{
    (void)CBwPlayController::SetModel(model, directory);
    // A later null model leaves the flag on, which is why the model branches also test m_model.
    if (model != nullptr)
        m_modelMode = true;
    return S_OK;
}

double CBwElementPlayer::GetSourceSampleRate()
{
    return m_elements.empty() ? 0.0 : m_elements.front()->GetSourceSampleRate();
}

void CBwElementPlayer::SetElement(CMtSoundElement* element)
{
    const Lock lock(m_listLock);
    m_elements.clear();
    if (element != nullptr)
        m_elements.push_back(element);
}

void CBwElementPlayer::AppendElement(CMtSoundElement* element)
{
    if (element == nullptr)
        return;
    const Lock lock(m_listLock);
    m_elements.push_back(element);
}

CMtSoundElement* CBwElementPlayer::GetElement(int index) const
{
    // An index of -1 yields null here; it does not stand for the current element as in
    // GetItemStart.
    return Valid(index) ? m_elements[static_cast<size_t>(index)] : nullptr;
}

void CBwElementPlayer::ClearElements(bool end)
{
    const Lock lock(m_listLock);
    while (!m_elements.empty()) {
        if (end)
            (void)m_elements.back()->EndProcess();
        m_elements.pop_back();
    }
    // Reset while the lock is still held, so the engine never pairs the old index with the emptied
    // list.
    m_current = -1;
}

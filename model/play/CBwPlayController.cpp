/*
 * Supplies the parts both kinds of controller share: posting notices to windows, storing the
 * recording format, sizing buffers from stored margins and switching the loop range. The loop
 * range calls back into its owner, so SetActive reaches the derived Locate and the model's end
 * limit. Model and directory arrive through SetModel as borrowed pointers, and the functions that
 * use them check for null first.
 */
#include "model/play/CBwPlayController.h"

#include "model/helpers/CBWRegistry.h"
#include "model/nodes/CMtManager.h"
#include "model/soundfiles/CBWSoundDirectory.h"
#include "platform/messages/Messages.h"

#include <new>

HRESULT CBwLoopRange::SetActive(bool on)
{
    if (m_owner == nullptr)
        return E_FAIL;
    // Both results below are dropped, so a controller without a model, which refuses the end
    // limit, still gets its loop switched.
    m_active = on;
    (void)m_owner->SetSongEndLimit(m_end.load());
    if (on)
        (void)m_owner->Locate(m_start.load());
    return S_OK;
}

int CBwLoopRange::CompareStart(double position) const noexcept
{
    const double start = m_start.load();
    // Start 100 and position 150 give 1, position 50 gives -1.
    return start == position ? 0 : (start < position ? 1 : -1);
}

int CBwLoopRange::CompareEnd(double position) const noexcept
{
    const double end = m_end.load();
    return end == position ? 0 : (end < position ? 1 : -1);
}

// The nothrow allocation may leave m_loopRange null, so users of GetLoopRange have to test the
// pointer.
CBwPlayController::CBwPlayController()
    : m_listMessage(platform::RegisterMessage("QuenvarBwPlayListNotify")),
      m_loopRange(new (std::nothrow) CBwLoopRange(this))
{
}

CBwPlayController::~CBwPlayController() = default;

HRESULT CBwPlayController::SetModel(CMtManager* model, CBWSoundDirectory* directory)
{
    m_model = model;
    m_directory = directory;
    return S_OK;
}

HRESULT CBwPlayController::BeginRecording()
{
    return Play();
}

HRESULT CBwPlayController::EndRecording()
{
    return Stop();
}

HRESULT CBwPlayController::GetSoundFolder(std::string& folder)
{
    if (m_directory == nullptr)
        return E_FAIL;
    return m_directory->GetPath(folder);
}

HRESULT CBwPlayController::NotifyStopped()
{
    return PostState(0, kStateStopped);
}

HRESULT CBwPlayController::NotifyStarted()
{
    return PostState(0, kStateStarted);
}

double CBwPlayController::GetSourceSampleRate()
{
    return m_model != nullptr ? m_model->GetSourceSampleRate() : 0.0;
}

HRESULT CBwPlayController::SetFormat(int channels, int bits, int rate)
{
    if (channels == m_channels && bits == m_bits && rate == m_rate)
        return S_OK;
    m_channels = channels;
    m_bits = bits;
    m_rate = rate;
    // The new values are stored before the post, so a receiver that calls GetFormat finds them.
    // Two channels with 16 bits travel as 2 * 65536 + 16 = 131088.
    const platform::TargetHandle window = GetFormatWindow();
    const platform::MessageId id = m_formatMessage;
    if (id != 0 && window)
        (void)platform::PostMessage(window, id,
                                    static_cast<platform::WParam>(static_cast<uint32_t>(channels) * 65536u +
                                                                  static_cast<uint32_t>(bits)),
                                    rate);
    return S_OK;
}

HRESULT CBwPlayController::GetFormat(int& channels, int& bits, int& rate) const
{
    channels = m_channels;
    bits = m_bits;
    rate = m_rate;
    return S_OK;
}

HRESULT CBwPlayController::SetSongEndLimit(double position)
{
    if (m_model == nullptr)
        return E_FAIL;
    return m_model->SetSongEndLimit(position);
}

HRESULT CBwPlayController::PostState(uintptr_t wParam, intptr_t code)
{
    const platform::TargetHandle window = GetNotifyWindow();
    const platform::MessageId id = m_stateMessage;
    if (!window || id == 0)
        return E_FAIL;
    return platform::PostMessage(window, id, wParam, code) ? S_OK : E_FAIL;
}

HRESULT CBwPlayController::PostPosition(uintptr_t wParam, intptr_t lParam)
{
    const platform::TargetHandle window = GetNotifyWindow();
    const platform::MessageId id = m_positionMessage;
    if (!window || id == 0)
        return E_FAIL;
    return platform::PostMessage(window, id, wParam, lParam) ? S_OK : E_FAIL;
}

void CBwPlayController::SwitchLoopOff()
{
    if (m_loopRange)
        (void)m_loopRange->SetActive(false);
}

uint32_t CBwPlayController::ReadBufferMargin(const char* name)
{
    CBWRegistry settings;
    settings.SetKey("Quenvar Corporation", "Marovane Loomdeck", "Settings\\Buffer");
    uint32_t margin = 4;
    (void)settings.ReadDword(name, margin);
    // A margin of 0 would make ScaledFrames return 0, which callers treat as a size that does not
    // fit.
    return margin == 0 ? 1 : margin;
}

uint32_t CBwPlayController::ScaledFrames(uint32_t frames, uint32_t margin) noexcept
{
    // The 64-bit product keeps an overflow visible: 1024 times 4 is 4096, but 2147483648 times 4
    // exceeds 32 bits and gives 0.
    const uint64_t scaled = uint64_t{frames} * margin;
    return scaled > UINT32_MAX ? 0 : static_cast<uint32_t>(scaled);
}

HRESULT CBwPlayController::SetModelBufferFrames(uint32_t frames)
{
    if (m_model == nullptr)
        return E_FAIL;
    int count = 0;
    uint32_t blockFrames = 0;
    // Read for the block count alone, which both size calls below pass back unchanged.
    HRESULT hr = m_model->GetBufferSize(&count, &blockFrames);
    if (FAILED(hr))
        return hr;
    const uint32_t songFrames = ScaledFrames(frames, ReadBufferMargin("SongBufferMargin"));
    const uint32_t elementFrames = ScaledFrames(frames, ReadBufferMargin("PBSoundSegmentBufferMargin"));
    // Both sizes are checked before the first change, so a margin that is too large leaves the
    // model's buffers as they were.
    if (songFrames == 0 || elementFrames == 0)
        return E_INVALIDARG;
    hr = m_model->SetBufferSize(count, songFrames);
    if (FAILED(hr))
        return hr;
    return m_model->SetElementBufferSize(count, elementFrames);
}

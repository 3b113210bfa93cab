/*
 * Passes play calls on to the current manager and borrows its notice settings while doing so.
 * Setting a play list, notice window or message goes through Lend, which saves the manager's
 * values before the first change. StopPlayback, a different manager or destruction runs GiveBack,
 * which writes them back. A preview sets its list and notices first, then calls StartPlayAt, and
 * finally StopPlayback.
 */
#include "editing/controllers/CLDEditPlayRecordAdapter.h"

#include "playrec/CBWPlayRecordManager.h"

CLDEditPlayRecordAdapter::~CLDEditPlayRecordAdapter()
{
    // If the notices are still lent, this writes to the manager, so the manager must outlive this
    // object or be replaced through SetManager first.
    GiveBack();
}

void CLDEditPlayRecordAdapter::SetManager(CBWPlayRecordManager* manager)
{
    if (manager == m_manager)
        return;
    // Must come before m_manager changes, because the saved values belong to the old manager.
    // Dropping m_playList afterwards keeps StartPlayAt from handing the old list to the new
    // manager.
    GiveBack();
    m_manager = manager;
    m_playList = nullptr;
}

void CLDEditPlayRecordAdapter::Lend()
{
    // Only the first call saves. After SetPlayList has lent, a later SetPlayNotifyWindow finds
    // m_lent set; saving again could record the preview's own values as the ones to restore.
    if (m_lent || m_manager == nullptr)
        return;
    m_window = m_manager->GetPlayNotifyWindow();
    m_timeMessage = m_manager->GetPlayTimeNotifyMessage();
    m_statusMessage = m_manager->GetPlayStatusNotifyMessage();
    m_lent = true;
}

void CLDEditPlayRecordAdapter::GiveBack()
{
    if (!m_lent || m_manager == nullptr) {
        m_lent = false;
        return;
    }
    (void)m_manager->SetPlayNotifyWindow(m_window);
    (void)m_manager->SetPlayTimeNotifyMessage(m_timeMessage);
    (void)m_manager->SetPlayStatusNotifyMessage(m_statusMessage);
    m_lent = false;
}

HRESULT CLDEditPlayRecordAdapter::SetChannelCount(int channels)
{
    if (m_manager == nullptr || m_manager->IsPlaying() || m_manager->IsRecording())
        return E_FAIL;
    return m_manager->SetPlayChannelCount(channels);
}

bool CLDEditPlayRecordAdapter::IsRecording()
{
    return m_manager != nullptr && m_manager->IsRecording();
}

bool CLDEditPlayRecordAdapter::IsPlaying()
{
    return m_manager != nullptr && m_manager->IsPlaying();
}

HRESULT CLDEditPlayRecordAdapter::StopPlayback()
{
    if (m_manager == nullptr)
        return E_FAIL;
    const HRESULT hr = m_manager->StopPlay();
    // Runs after the stop and whatever its result, so a failed stop still restores the notices
    // while the caller gets the failure code.
    GiveBack();
    return hr;
}

HRESULT CLDEditPlayRecordAdapter::SetDownmixPlay(int on)
{
    return m_manager != nullptr ? m_manager->SetPlayDownmix(on != 0) : E_FAIL;
}

HRESULT CLDEditPlayRecordAdapter::SetPlayList(CBwPlayList* playList)
{
    if (m_manager == nullptr)
        return E_FAIL;
    Lend();
    // Kept without ownership for StartPlayAt, so the list must live until then; after a null list
    // StartPlayAt skips the second hand-over.
    m_playList = playList;
    return m_manager->SetPlayPlayList(playList);
}

HRESULT CLDEditPlayRecordAdapter::SetPlayPosition(double position)
{
    if (m_manager == nullptr)
        return E_FAIL;
    // Before playing the play list's first section is where playing starts.
    return m_manager->IsPlaying() ? m_manager->Seek(position) : S_OK;
}

HRESULT CLDEditPlayRecordAdapter::SetPlayRange(double start, double end, uint8_t loop)
{
    return m_manager != nullptr ? m_manager->SetPlayRange(start, end, loop != 0) : E_FAIL;
}

HRESULT CLDEditPlayRecordAdapter::ClearPlayRange()
{
    return m_manager != nullptr ? m_manager->ClearPlayRange() : E_FAIL;
}

HRESULT CLDEditPlayRecordAdapter::SetPlayNotifyWindow(platform::TargetHandle window)
{
    if (m_manager == nullptr)
        return E_FAIL;
    Lend();
    return m_manager->SetPlayNotifyWindow(window);
}

HRESULT CLDEditPlayRecordAdapter::SetPlayTimeNotifyMessage(platform::MessageId id)
{
    if (m_manager == nullptr)
        return E_FAIL;
    Lend();
    return m_manager->SetPlayTimeNotifyMessage(id);
}

HRESULT CLDEditPlayRecordAdapter::SetRangeTimeNotifyMessage(platform::MessageId id)
{
    // The managers post one play-time message for plain and range play.
    return SetPlayTimeNotifyMessage(id);
}

HRESULT CLDEditPlayRecordAdapter::SetPlayStatusNotifyMessage(platform::MessageId id)
{
    if (m_manager == nullptr)
        return E_FAIL;
    Lend();
    return m_manager->SetPlayStatusNotifyMessage(id);
}

HRESULT CLDEditPlayRecordAdapter::StartPlayAt(int, double position)
{
    if (m_manager == nullptr)
        return E_FAIL;
    // The list takes its notice window and messages from the manager when it is
    // handed over: hand it again now that they are set.
    if (m_playList != nullptr)
        if (const HRESULT hr = m_manager->SetPlayPlayList(m_playList); FAILED(hr))
            return hr;
    // The first parameter is ignored and 0 is passed instead; the position given here decides the
    // start, since SetPlayPosition drops its value when nothing plays.
    return m_manager->StartPlay(0, position);
}

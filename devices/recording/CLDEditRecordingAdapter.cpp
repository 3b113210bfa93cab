/*
 * Answers the editing step from the input and record controllers, falling back to 0 or E_FAIL when
 * the controller asked is absent.
 */
#include "devices/recording/CLDEditRecordingAdapter.h"

#include "devices/input/CLDControllerInputImp.h"
#include "devices/recording/CLDControllerRecordImp.h"

intptr_t CLDEditRecordingAdapter::GetCurrentDevice()
{
    return m_input != nullptr ? m_input->GetSelectedDevice() : 0;
}

int CLDEditRecordingAdapter::CheckDevice()
{
    return m_input != nullptr && m_input->IsPrepared() && m_input->HasAnyInputDevice() ? 1 : 0;
}

HRESULT CLDEditRecordingAdapter::RestartMeterTimer()
{
    return m_record != nullptr && m_record->StartPlayLevelTimer() != 0 ? S_OK : E_FAIL;
}

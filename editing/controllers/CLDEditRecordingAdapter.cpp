/*
 * Casts the stage's controller pointers to the recording step's interfaces and turns a missing one
 * into a neutral answer: 0 for both device questions, S_FALSE for the meter.
 */
#include "editing/controllers/CLDEditRecordingAdapter.h"

#include "editing/views/CLDViewRecord.h"
#include "shell/stage/StageControllers.h"

namespace {

// Null both when no input controller is set and when it lacks this interface, so callers need one
// check.
IRecordEditInputController* InputOf(CStageControllers& controllers)
{
    return dynamic_cast<IRecordEditInputController*>(controllers.input);
}

} // namespace

intptr_t CLDEditRecordingAdapter::GetCurrentDevice()
{
    IRecordEditInputController* input = InputOf(m_controllers);
    return input != nullptr ? input->GetSelectedDevice() : 0;
}

int CLDEditRecordingAdapter::CheckDevice()
{
    IRecordEditInputController* input = InputOf(m_controllers);
    return input != nullptr && input->HasAnyInputDevice() ? 1 : 0;
}

HRESULT CLDEditRecordingAdapter::RestartMeterTimer()
{
    auto* record = dynamic_cast<IRecordEditRecordController*>(m_controllers.record);
    if (record == nullptr)
        return S_FALSE;
    return record->StartPlayLevelTimer() != 0 ? S_OK : E_FAIL;
}

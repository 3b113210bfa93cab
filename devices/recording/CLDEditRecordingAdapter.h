#pragma once
// The recording step as the editing step's controllers ask it: whether playback must
// wait for an input device, and the restart of the play level meter after a preview.
// UI thread.

#include "editing/controllers/EditNeighbours.h"

class CLDControllerInputImp;
class CLDControllerRecordImp;

class CLDEditRecordingAdapter final : public IEditInputController, public IEditRecordController {
public:
    // Neither is owned; either may be null.
    CLDEditRecordingAdapter(CLDControllerInputImp* input, CLDControllerRecordImp* record) noexcept
        : m_input(input), m_record(record)
    {
    }

    // The chosen input device's code, 0 when none.
    intptr_t GetCurrentDevice() override;
    // 1 when the input step knows of an input device, so that one must be chosen
    // before playback; 0 before the input step or without any device.
    int CheckDevice() override;
    // The record controller's play level timer (101) runs again.
    HRESULT RestartMeterTimer() override;

private:
    CLDControllerInputImp* m_input;
    CLDControllerRecordImp* m_record;
};

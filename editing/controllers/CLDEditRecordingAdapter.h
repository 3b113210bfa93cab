#pragma once
// The recording step's input and record controllers as the editing step's controllers
// ask them: the input check before a preview plays (an input exists but none is
// chosen: refused) and the restart of the play-level meter after a preview stops.
// The controllers are looked up in the stage's list at every call, since the
// recording step may hand them over after the editing step has started; without them
// nothing is refused and nothing restarts. UI thread.

#include "editing/controllers/EditNeighbours.h"

struct CStageControllers;

class CLDEditRecordingAdapter final : public IEditInputController, public IEditRecordController {
public:
    explicit CLDEditRecordingAdapter(CStageControllers& controllers) noexcept : m_controllers(controllers) {}

    // IEditInputController
    [[nodiscard]] intptr_t GetCurrentDevice() override;
    [[nodiscard]] int CheckDevice() override;
    // IEditRecordController: S_FALSE without a record controller, E_FAIL when the
    // timer cannot start.
    HRESULT RestartMeterTimer() override;

private:
    CStageControllers& m_controllers;
};

#pragma once
// What the record/edit view asks of the record and input controllers (the recording
// step's controllers implement these); the view observes the record controller through
// the recording step's CLDViewRecord.

#include "platform/Result.h"
#include "shell/controllers/CLDViewRecord.h"

#include <string>
#include <vector>

// The record controller as the record/edit view asks it.
class IRecordEditRecordController {
public:
    virtual ~IRecordEditRecordController() = default;
    virtual HRESULT AddView(CLDViewRecord* view) = 0;
    virtual HRESULT RemoveView(CLDViewRecord* view) = 0;
    // Places a track boundary at the take's current position.
    virtual HRESULT AddTrackBoundaryNow() = 0;
    // The length of the song's current record target in samples, 0 without one.
    [[nodiscard]] virtual double GetRecordTargetLength() = 0;
    // Starts the play-level meter's timer again (after another step played); 1 when it runs.
    virtual int StartPlayLevelTimer() = 0;
};

// The input controller as the record/edit view asks it.
class IRecordEditInputController {
public:
    virtual ~IRecordEditInputController() = default;
    // False when the current input cannot record.
    [[nodiscard]] virtual bool IsRecordingPossible() = 0;
    // Whether the machine has any input the project can use, and the input chosen (0 none).
    [[nodiscard]] virtual bool HasAnyInputDevice() = 0;
    [[nodiscard]] virtual int GetSelectedDevice() const = 0;
};

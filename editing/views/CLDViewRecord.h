#pragma once
// What the recording step tells the views of a take and of playback, and what the
// record/edit view asks of the record and input controllers. The recording step's
// controllers implement and call these when they land; until then nothing calls them
// in the running program and the view's questions have neutral answers.

#include "platform/Result.h"

#include <string>
#include <vector>

class CLDViewRecord {
public:
    virtual ~CLDViewRecord() = default;
    // A track boundary was placed during the take (lengths in samples).
    virtual HRESULT OnRecordTrackAdded(int /*unused*/, double /*recorded*/, double /*boundary*/) { return S_OK; }
    virtual HRESULT OnSectionTexts(const std::vector<std::string>& /*texts*/) { return S_OK; }
    // 513 standby on, 512 off, 1025 take started, 1024 take ended (time in samples), -1 failed.
    virtual HRESULT OnRecordStatus(int /*status*/, double /*time*/) { return S_OK; }
    virtual HRESULT OnRecordTime(unsigned /*seconds*/) { return S_OK; }
    // 256 stopped, 257 started.
    virtual HRESULT OnPlayStatus(int /*unused*/, int /*status*/) { return S_OK; }
    virtual HRESULT OnPlayPosition(int /*track*/, double /*position*/) { return S_OK; }
    virtual HRESULT OnRecordOfflineEffect(bool /*on*/) { return S_OK; }
    virtual HRESULT OnRefreshTrackList() { return S_OK; }
};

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
};

// The input controller as the record/edit view asks it.
class IRecordEditInputController {
public:
    virtual ~IRecordEditInputController() = default;
    // False when the current input cannot record.
    [[nodiscard]] virtual bool IsRecordingPossible() = 0;
};

#pragma once
// The observer interface of the recording step: the record controller tells every
// registered view about the take, its sections, playback and the play levels. Every
// operation answers an HRESULT; a view that does not use one keeps the default 0.
// Positions and lengths are song samples. UI thread only.

#include "platform/Result.h"

#include <string>

class CLDViewRecord {
public:
    virtual ~CLDViewRecord() = default;
    virtual HRESULT OnStartDetectTrackBoundaries(double /*value*/) { return S_OK; }
    // Section `section` of the play list now runs from start to end.
    virtual HRESULT SetSectionRange(int /*section*/, double /*start*/, double /*end*/) { return S_OK; }
    // A track boundary was placed during the take: its index, its offset in the take
    // and its song position.
    virtual HRESULT OnTrackBoundary(int /*index*/, double /*offset*/, double /*position*/) { return S_OK; }
    virtual HRESULT OnEndDetectTrackBoundaries(double /*value*/) { return S_OK; }
    virtual HRESULT OnProgressTrackBoundaries(double /*first*/, double /*second*/) { return S_OK; }
    // The texts of the section last given by SetSectionRange.
    virtual HRESULT SetSectionTexts(const std::string& /*title*/, const std::string& /*artist*/,
                                    const std::string& /*genre*/)
    {
        return S_OK;
    }
    // 1025 take started, 1024 take ended (value: its length), -1 no take, 512, 513, 256
    // and 257 passed through, 0 for other events.
    virtual HRESULT OnRecordStatus(int /*code*/, double /*value*/) { return S_OK; }
    virtual HRESULT SetRecordingTime(int /*seconds*/) { return S_OK; }
    virtual HRESULT SetAutoDetectTrackBoundary(int /*on*/) { return S_OK; }
    virtual HRESULT SetAutoRecordingStart(int /*on*/) { return S_OK; }
    // The manager's play status and event (256 stopped, 257 started).
    virtual HRESULT OnPlayStatus(int /*status*/, int /*event*/) { return S_OK; }
    virtual HRESULT OnPlayTime(int /*value*/, double /*time*/) { return S_OK; }
    virtual HRESULT RefreshRecordInfo() { return S_OK; }
    virtual HRESULT OnRecordOfflineEffect(bool /*on*/) { return S_OK; }
    virtual HRESULT OnResultMetaData() { return S_OK; }
    virtual HRESULT SetPlayLevel(int /*channel*/, float /*level*/, bool /*clip*/) { return S_OK; }
    virtual HRESULT SetMasterGain(float /*gain*/) { return S_OK; }
};

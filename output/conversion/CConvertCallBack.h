#pragma once
// What the conversion controller tells whoever runs a conversion: progress, the end of
// a successful run, a cancelled run and a failed one. Called on the UI thread.

#include "platform/Result.h"

class CConvertCallBack {
public:
    virtual ~CConvertCallBack() = default;
    virtual void OnProgress() = 0;
    virtual void OnFinished() = 0;
    virtual void OnCancelled() = 0;
    virtual void OnError(HRESULT code) = 0;
};

// Start and run failures of a conversion.
inline constexpr HRESULT kConvertShortOfDisk = static_cast<HRESULT>(0x80040400);
inline constexpr HRESULT kConvertDriveFailed = static_cast<HRESULT>(0x80040401);
inline constexpr HRESULT kConvertFileTooLarge = static_cast<HRESULT>(0x80040402);
inline constexpr HRESULT kConvertFailed = static_cast<HRESULT>(0x80040403);

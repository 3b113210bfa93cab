#pragma once
// The observer interface of every output view, and what the output controller calls on
// the step's main view and on its CD-R view when the back end reports. Views are found
// by their class name (GetName).

#include <cstdint>
#include <string>

class CLDProject;

class CLDViewOutput {
public:
    virtual ~CLDViewOutput() = default;
    // The view's class name ("CLDSelectOutputMain", "CLDSelectOutputCDR", ...).
    [[nodiscard]] virtual std::string GetName() const = 0;
    // Re-reads what the view shows; 1.
    virtual int32_t Update() = 0;
    virtual void SetProject(CLDProject* project) = 0;
    [[nodiscard]] virtual CLDProject* GetProject() const = 0;
};

// The main view's side of the back end's notices (kind, code) and of drive changes.
class CLDViewOutputMainEvents {
public:
    virtual ~CLDViewOutputMainEvents() = default;
    virtual void OnEraseNotify(int32_t kind, int32_t code) = 0;
    virtual void OnDiscStarted(int32_t kind, int32_t code) = 0;
    virtual void OnDiscProgress(int32_t kind, int32_t code) = 0;
    virtual void OnDiscFinished(int32_t kind, int32_t code) = 0;
    virtual void OnDiscStopped(int32_t kind, int32_t code) = 0;
    virtual void OnDiscFailed(int32_t kind, int32_t code) = 0;
    virtual void OnFileStarted(int32_t kind, int32_t code) = 0;
    virtual void OnFileFinished(int32_t kind, int32_t code) = 0;
    virtual void OnFileProgress(int32_t kind, int32_t code) = 0;
    virtual void OnFileStopped(int32_t kind, int32_t code) = 0;
    virtual void OnFileFailed(int32_t kind, int32_t code) = 0;
    virtual void OnDeviceArrived(const std::string& drive) = 0;
    virtual void OnDeviceRemoved(const std::string& drive) = 0;
    virtual void OnMediaArrived(const std::string& drive) = 0;
    virtual void OnMediaRemoved(const std::string& drive) = 0;
    virtual void OnSuspendRefused() = 0;
};

// The CD-R view's side: the erase run and the medium.
class CLDViewOutputCdrEvents {
public:
    virtual ~CLDViewOutputCdrEvents() = default;
    virtual int32_t OnEraseStart() = 0;
    virtual int32_t OnEraseFinished() = 0;
    virtual int32_t OnEraseProgress() = 0;
    virtual int32_t OnEraseStopped() = 0;
    virtual int32_t OnEraseFailed() = 0;
    virtual int32_t RefreshMedia() = 0;
    virtual int32_t NotifyEraseDialog() = 0;
};

inline constexpr const char* kOutputMainView = "CLDSelectOutputMain";
inline constexpr const char* kOutputCdrView = "CLDSelectOutputCDR";

#pragma once
// What a peak-file build tells its display and asks it. Every call comes on the
// build's worker thread, under the build's callback lock: an answer only posts to its
// display and never calls the peak files back (that would wait for the same lock).

class CBWPeakFileCallback {
public:
    virtual ~CBWPeakFileCallback() = default;
    // The build starts over this many source frames.
    virtual void Begin(double totalFrames) = 0;
    virtual void Progress(double framesDone) = 0;
    // cancelled: 1 when the build was cancelled (no peak file is left), 0 when done.
    virtual void End(int cancelled) = 0;
    // Nonzero while the build must wait.
    virtual int IsPaused() = 0;
    // Nonzero to stop the build.
    virtual int IsCancelled() = 0;
};

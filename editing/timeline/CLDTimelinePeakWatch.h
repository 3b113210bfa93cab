#pragma once
// Peak-file builds started by the timeline's bars report here. The watch lives for the
// whole process (a build may outlast every timeline), and tells each timeline that is
// still there, by a posted message, when a build has finished, so that its bars draw
// the new peaks.
//
// Threads: the callbacks run on the peak-building thread; Watch and Unwatch on the UI
// thread; the posted messages are handled on the UI thread.

#include "model/soundfiles/CBWPeakFileCallback.h"
#include "platform/messages/Messages.h"

#include <mutex>
#include <vector>

class CLDTimelinePeakWatch final : public CBWPeakFileCallback {
public:
    // The one watch of the process.
    [[nodiscard]] static CLDTimelinePeakWatch& Get();
    // The message posted to every watching target when a build has finished.
    [[nodiscard]] static platform::MessageId BuiltMessage();

    void Watch(platform::TargetHandle target);
    void Unwatch(platform::TargetHandle target);

    void Begin(double) override {}
    void Progress(double) override {}
    void End(int cancelled) override;
    int IsPaused() override { return 0; }
    int IsCancelled() override { return 0; }

private:
    CLDTimelinePeakWatch() = default;
    std::mutex m_lock;
    std::vector<platform::TargetHandle> m_targets;
};

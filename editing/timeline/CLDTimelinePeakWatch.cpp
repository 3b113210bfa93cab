#include "editing/timeline/CLDTimelinePeakWatch.h"

#include <algorithm>

CLDTimelinePeakWatch& CLDTimelinePeakWatch::Get()
{
    // Never destroyed: a build still running as the program ends keeps its callback.
    static CLDTimelinePeakWatch* const watch = new CLDTimelinePeakWatch;
    return *watch;
}

platform::MessageId CLDTimelinePeakWatch::BuiltMessage()
{
    static const platform::MessageId id = platform::RegisterMessage("CLDOutputTrackTimeline PeakFileBuilt");
    return id;
}

void CLDTimelinePeakWatch::Watch(platform::TargetHandle target)
{
    std::lock_guard<std::mutex> hold(m_lock);
    if (std::find(m_targets.begin(), m_targets.end(), target) == m_targets.end())
        m_targets.push_back(target);
}

void CLDTimelinePeakWatch::Unwatch(platform::TargetHandle target)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_targets.erase(std::remove(m_targets.begin(), m_targets.end(), target), m_targets.end());
}

void CLDTimelinePeakWatch::End(int cancelled)
{
    if (cancelled != 0)
        return;
    std::lock_guard<std::mutex> hold(m_lock);
    // A target that went meanwhile refuses the post; nothing else is needed.
    for (platform::TargetHandle target : m_targets)
        (void)platform::PostMessage(target, BuiltMessage());
}

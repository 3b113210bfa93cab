/*
 * Ends each wait after about one real millisecond, so the caller's loop reads the manual time
 * again and notices an Advance, which notifies nobody.
 */
#include "platform/sync/ManualClock.h"

#include <chrono>

namespace platform {

void ManualClock::WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                            uint64_t deadlineMs)
{
    if (NowMs() >= deadlineMs)
        return;
    cv.wait_for(lock, std::chrono::milliseconds(1));
}

} // namespace platform

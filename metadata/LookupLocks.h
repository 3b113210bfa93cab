#pragma once
// The two locks that every lookup object of the process shares: a worker holds the run
// lock for its whole run, so runs take turns; the list lock guards the run lists.
#include <mutex>

namespace qel {

[[nodiscard]] std::mutex& RunLock();
[[nodiscard]] std::mutex& ListLock();

} // namespace qel

#pragma once
// What every lookup object of the process shares: runs take turns in the order they were
// started (a worker waits for its turn for its whole run), and the list lock guards the
// run lists.
#include <cstdint>
#include <mutex>

namespace qel {

// A run's place in the process-wide order, taken when the run is started.
[[nodiscard]] uint64_t TakeRunTurn();
// Blocks until every run started before this one has ended.
void WaitRunTurn(uint64_t turn);
// Ends the turn (also for a run whose worker never started), letting the next run go.
void EndRunTurn(uint64_t turn);
[[nodiscard]] std::mutex& ListLock();

} // namespace qel

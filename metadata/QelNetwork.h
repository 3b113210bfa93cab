#pragma once
// Whether the user has switched networking off (NetworkManager's "NetworkingEnabled"
// over the system bus). False when it cannot be told.

namespace qel {

[[nodiscard]] bool IsNetworkingSwitchedOff();

} // namespace qel

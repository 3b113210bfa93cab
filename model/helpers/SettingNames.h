#pragma once
// Names of stored settings values that more than one part of the suite reads or writes,
// spelled once. The keys they live under stay with their readers.

// The chosen devices or drivers of a driver's settings section, and of the ASIO
// property sheet's section: the output one and the input one.
inline constexpr const char* kOutputDriverName = "OutputDriverName";
inline constexpr const char* kInputDriverName = "InputDriverName";

// Frames per buffer and number of buffers of "Settings\Driver" in the machine's settings:
// the DirectSound page's reset values and the engine's fallback when a driver has none.
inline constexpr const char* kDxBufferSize = "DxBufferSize";
inline constexpr const char* kDxBufferNum = "DxBufferNum";

// The DSD ASIO driver: the user's current one, and the machine's default one (read both
// from the DSD ASIO settings and from the program's "Settings\Driver").
inline constexpr const char* kCurrentASIODriverName = "CurrentASIODriverName";
inline constexpr const char* kDefaultASIODriverName = "DefaultASIODriverName";

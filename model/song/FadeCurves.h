#pragma once
// The three fade curves shared by the DSD engine's gain mixer and the main program's
// fade and level code. Each table falls from 1.0 at index 0 to 0.0 at index 250 and
// never rises; curve 1 passes -3 dB at its midpoint, curve 2 -6 dB, curve 3 -20 dB.
// A fade type's low bits pick the curve; bit 0x10 reads it rising, 0x20 falling.

#include <cstdint>

enum EFadeType : int32_t {
    eFadeNone = 0,
    eFadeIn1 = 0x11,
    eFadeIn2 = 0x12,
    eFadeIn3 = 0x14,
    eFadeOut1 = 0x21,
    eFadeOut2 = 0x22,
    eFadeOut3 = 0x24,
};

inline constexpr int32_t kFadeRising = 0x10;
inline constexpr int32_t kFadeFalling = 0x20;
inline constexpr int kFadeCurveEntries = 251;
inline constexpr int64_t kFadeCurveLastIndex = 250;

// The 251 gains of the type's curve (either direction), or null for any other type.
[[nodiscard]] const float* FadeCurveTable(int32_t type) noexcept;

// The gain at a curve index (clamped to 0..250): falling types read the table as
// stored, rising types from its end; 0.0 for a type that names no curve.
[[nodiscard]] float FadeCurveAt(int32_t type, int64_t index) noexcept;

// The gain `offset` positions into a fade of `length` positions: index
// offset * 250 / length, truncated, offset clamped to 0..length. A length of 0 or
// less gives the curve's end value.
[[nodiscard]] float FadeCurveValue(int64_t offset, int64_t length, int32_t type) noexcept;

// FadeCurveValue with whole-number arguments, as the fade dialog and the effect
// chain's level controls call it.
[[nodiscard]] float GetFadeCurveGain(int position, int length, int curve) noexcept;

// The taper of a send-level control: a level of 0..1 read on curve 3 rising.
[[nodiscard]] float SendLevelGain(double level) noexcept;

// The two channel gains of a stereo balance of 0..1 (0.5 is the centre): the side
// the balance moves away from falls on curve 1, the other stays at 1.0.
void BalanceGains(double balance, float* first, float* second) noexcept;

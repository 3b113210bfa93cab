#pragma once
// Fixed filter coefficients shared by the DSD decimators and the PCM-to-DSD modulators.
//
// Half-band sets: a centre tap and the pair taps at odd distances from the centre,
// outermost pair first. FIR33 likewise (its pairs sit at every distance). The byte FIR
// and the polyphase prototype come from tools/design_decimation.py.

#include <array>

struct HalfBandSet {
    int taps;             // full length N (odd)
    double centre;        // c0
    const double* pairs;  // (N + 1) / 4 pair taps, outermost (distance (N - 1) / 2) first
    int pairCount;
};

extern const HalfBandSet kHB19;
extern const HalfBandSet kHB35;
extern const HalfBandSet kHB119;
extern const HalfBandSet kHB151;

inline constexpr int kFir33Taps = 33;
extern const double kFir33Centre;
extern const double kFir33Pairs[16];  // distance 16 first

// 69-tap first stage of the 44.1 kHz family, by bit age (0 = newest); s[69..71] = 0.
inline constexpr int kByteFirSlots = 72;
extern const double kByteFirTaps[69];

// 260-tap prototype: entry j * L + d is the tap of the bit of age j in phase d.
inline constexpr int kPrototypeTaps = 260;
extern const double kPolyphasePrototype[kPrototypeTaps];

// The modulators' 31-coefficient two-phase interpolation filter (FIR62).
extern const double kFir62[31];

// The nine 256-entry byte tables of the first stage (T0 = newest byte), built once.
using ByteFirTableSet = std::array<std::array<double, 256>, 9>;
[[nodiscard]] const ByteFirTableSet& ByteFirTables();

#pragma once
// Texts of the import and progress dialogs: catalogue texts filled with values, and the
// pure arithmetic behind what the dialogs show.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

// Replaces the %d, %u, %s (with an optional zero-padded width, e.g. %02d, and an
// optional length, e.g. %lld) and %f (with an optional precision, e.g. %.2f) of `text`
// by the arguments in order; "%%" gives "%". A %f field writes a number given as text
// (FillNumber) with the text's own precision. Missing arguments leave the field empty;
// any other field (%n, %x, %.3d) stays as written and takes no argument; a field wider
// or more precise than 64 takes its argument and stays as written.
[[nodiscard]] std::string FillText(std::string_view text, std::initializer_list<std::string> args);
// A number as the text a %f field of FillText reads back exactly (shortest round trip).
[[nodiscard]] std::string FillNumber(double value);
// The catalogue text of the id filled with the arguments.
[[nodiscard]] std::string FillTextId(uint32_t id, std::initializer_list<std::string> args);

// The remaining time of the import dialogs: 3600 s or more text 8003 (h, m, s), under a
// minute text 8005 (s), else text 8004 (m, s). Empty for a negative time.
[[nodiscard]] std::string ImportRemainingText(int64_t seconds);

// What a single-progress dialog shows for done of total after elapsedMs.
struct SingleProgressValues {
    int percent = 0;                      // 0 while the total is 0; at most 100
    std::optional<int64_t> remainingMs;   // none while nothing is done
};
[[nodiscard]] SingleProgressValues ComputeSingleProgress(double done, double total, int64_t elapsedMs);
// The remaining time text of a single-progress dialog: under 60000 ms text 14002 with
// the seconds, else text 14004 with minutes and seconds.
[[nodiscard]] std::string SingleRemainingText(int64_t remainingMs);

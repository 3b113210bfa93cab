#pragma once
// Texts the recording step's views show: channel entries, the recording time and the
// disk use of the project folder.

#include <cstdint>
#include <initializer_list>
#include <string>

// Fills a catalogue pattern's %d (with an optional zero-padded width such as %02d)
// in order with the numbers; "%%" is a percent sign; other text stays as it is.
[[nodiscard]] std::string FillNumbers(const std::string& pattern, std::initializer_list<long long> numbers);
// "2 ch" for counts up to 4, "5.1 ch" for 6 (the count less one above 4), from the
// catalogue's texts 61 and 62.
[[nodiscard]] std::string ChannelEntryText(int channels);
// Hours, minutes and seconds: 3725 gives "1:02:05".
[[nodiscard]] std::string FormatRecordingTime(int seconds);

struct CLDDiskUse {
    int percent = 0;      // used space in percent of the whole
    std::string text;     // "used / size [GB]"
};
// The use of a file system of total bytes with free bytes left to the caller; 64-bit
// throughout; a file system under 1 MiB shows 0 %.
[[nodiscard]] CLDDiskUse DiskUse(uint64_t totalBytes, uint64_t freeBytes);

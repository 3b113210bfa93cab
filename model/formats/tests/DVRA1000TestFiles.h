/*
 * Turns takes, marks and header values into byte images and writes them to disk. A test fills a
 * RecorderFiles and asks for ProjectBytes, PlayBytes or MarkBytes; it may patch the result with
 * Put32 before WriteBytes stores it. List lays out the header and the chain links and Slot places
 * the entries, so both must be given the same count.
 */
#pragma once
// The DV-RA1000 recorder's three files, built in code for tests: a project record, a
// play list of takes and a mark list. Entries are stored in reverse table order and
// chained back to front, so play order differs from table order.

#include "model/formats/CDVRA1000ListFile.h"
#include "model/formats/CDVRA1000Project.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace dvratest {

struct Take {
    std::string name;
    uint32_t start;
    uint32_t end;
};
struct Mark {
    // Index of the take in play order, not its table slot; the position below counts from that
    // take's start.
    uint32_t ordinal;
    uint32_t position;
};

// The 64-bit parameter takes unsigned positions as well as negative links; the cast keeps the low
// 32 bits, so -2 is stored as FF FF FF FE.
inline void Put32(std::vector<uint8_t>& bytes, size_t offset, int64_t value)
{
    WriteBigEndian32(&bytes[offset], static_cast<uint32_t>(value));
}

struct RecorderFiles {
    std::string projectName = "Session";
    uint8_t rate = 6, word = 2, format = 2;
    size_t projectSize = CDVRA1000Project::kRecordSize;
    std::vector<Take> takes;
    std::vector<Mark> marks;

    static std::vector<uint8_t> List(int slotCount, size_t used)
    {
        std::vector<uint8_t> bytes(CDVRA1000ListFile::kHeaderSize + slotCount * CDVRA1000ListFile::kEntrySize, 0);
        // Play order starts in the highest used slot. Three entries give head 2 and the chain 2,
        // 1, 0, which -2 in slot 0 ends; an empty list has -2 as its head.
        Put32(bytes, CDVRA1000ListFile::kHeadOffset, used == 0 ? -2 : static_cast<int64_t>(used - 1));
        for (size_t k = 0; k < static_cast<size_t>(slotCount); ++k)
            Put32(bytes, CDVRA1000ListFile::kHeaderSize + k * CDVRA1000ListFile::kEntrySize, -2);
        for (size_t k = 1; k < used; ++k)
            Put32(bytes, CDVRA1000ListFile::kHeaderSize + k * CDVRA1000ListFile::kEntrySize,
                  static_cast<int64_t>(k - 1));
        return bytes;
    }
    // Table slot of the k-th entry in chain order.
    static size_t Slot(size_t k, size_t used) { return CDVRA1000ListFile::kHeaderSize + (used - 1 - k) * CDVRA1000ListFile::kEntrySize; }

    std::vector<uint8_t> PlayBytes() const
    {
        std::vector<uint8_t> bytes = List(200, takes.size());
        for (size_t k = 0; k < takes.size(); ++k) {
            const size_t e = Slot(k, takes.size());
            // The start position follows at offset 64, so a name has 32 bytes at most.
            std::copy(takes[k].name.begin(), takes[k].name.end(), bytes.begin() + e + 32);
            Put32(bytes, e + 64, takes[k].start);
            Put32(bytes, e + 68, takes[k].end);
            // The end is inclusive: a take from 0 to 999 has length 1000.
            Put32(bytes, e + 72, takes[k].end - takes[k].start + 1);
        }
        return bytes;
    }
    std::vector<uint8_t> MarkBytes() const
    {
        std::vector<uint8_t> bytes = List(100, marks.size());
        for (size_t k = 0; k < marks.size(); ++k) {
            Put32(bytes, Slot(k, marks.size()) + 64, marks[k].ordinal);
            Put32(bytes, Slot(k, marks.size()) + 68, marks[k].position);
        }
        return bytes;
    }
    std::vector<uint8_t> ProjectBytes() const
    {
        std::vector<uint8_t> bytes(CDVRA1000Project::kRecordSize, 0);
        std::copy(projectName.begin(), projectName.end(), bytes.begin() + 24);
        bytes[1220] = rate;
        bytes[1221] = word;
        bytes[1222] = format;
        // Cutting comes last because the fields above are written at offsets that a short record
        // does not have.
        bytes.resize(projectSize);
        return bytes;
    }
};

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

} // namespace dvratest

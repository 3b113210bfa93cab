#pragma once
// One optical drive as the unit table knows it: the engine's identity and description
// of the drive, its speeds and capabilities, a cached picture of the disc, its lock
// counters and records, and what it runs. Units have no lock of their own: the unit
// table's lock guards them.

#include "disc-writer/PrimoEngine.h"

#include <cstdint>
#include <string>
#include <vector>

struct CLockRecord {
    uint32_t level[3] = {0, 0, 0}; // what one locking call took at levels 1..3
    [[nodiscard]] bool Empty() const noexcept { return !level[0] && !level[1] && !level[2]; }
};

struct CUnitLock {
    uint32_t handle = 0;
    uint32_t unit = 0;
    uint32_t blockCount = 0; // level 1
    uint32_t ainCount = 0;   // level 2
    uint32_t lockCount = 0;  // level 3
    uint32_t lastError = 0;
    std::string appName;
};

// Running operations.
enum class EUnitOp : int { Idle = 0, Extract = 1, WriteImageFile = 2, ReadImageFile = 3, Erase = 4, WriteAudio = 5,
                           WriteData = 6 };
// Compilations open on a unit or the table.
enum class ECompilation : int { None = 0, Audio = 1, Data = 2 };

class CPrimoUnit final {
public:
    explicit CPrimoUnit(int index) noexcept : m_index(index) {}

    [[nodiscard]] int Index() const noexcept { return m_index; }
    [[nodiscard]] char Letter() const noexcept { return static_cast<char>('A' + m_index); }

    uint32_t id = 0; // 0 = no unit; low byte the letter, top byte the host adapter
    std::string description;
    uint32_t type = 0;
    uint32_t unitClass = 0;
    uint32_t capabilities = 0;
    bool underrunProtection = false;
    std::vector<uint32_t> mediumTypes;
    // CD read, CD write, CD rewrite, DVD read, DVD write, DVD rewrite; whole multiples of 1x.
    std::vector<uint32_t> speeds[6];

    uint32_t lastResult = 0; // engine result, or an HRESULT where the lock code stores one
    uint32_t handle = 0;
    bool hasHandle = false;
    uint64_t handleStamp = 0;

    bool valid = false;
    bool mustRefresh = true; // a unit starts with a disc never read
    bool refreshing = false;
    uint64_t refreshTime = 0;
    primo::DiscInfo disc;
    uint32_t mediaType = 0;
    uint32_t physicalType = 0;
    uint32_t protectedDvd = 0;
    uint32_t discFlags = 0;

    CUnitLock lock;
    std::vector<CLockRecord> records;
    ECompilation compilation = ECompilation::None;
    EUnitOp running = EUnitOp::Idle;

private:
    int m_index;
};

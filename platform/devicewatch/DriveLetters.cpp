/*
 * Keeps a letter from D to Z for each optical drive node as a registry value named after the node.
 * Lookups try the user's hive and then the machine's; writes go to the user's. DriveLetterFor
 * builds on both: it collects the letters of the other present nodes, keeps the node's own if it
 * is free, and otherwise picks and stores the first free one.
 */
#include "platform/devicewatch/DriveLetters.h"

#include "platform/registry/Registry.h"

#include <cstdint>

namespace platform {
namespace {

constexpr std::string_view kKey = "Software\\Quenvar Corporation\\Marovane\\CDR\\Drives";

// A stored DWORD as a letter; 0 when it is none.
char LetterOf(const std::vector<uint8_t>& data)
{
    if (data.size() < 4)
        return 0;
    // The bytes are read lowest first: 45 00 00 00 in hex gives 69, the letter E. The top byte is
    // widened to unsigned before its shift so that it cannot run into the sign bit of an int.
    const uint32_t value = data[0] | data[1] << 8 | data[2] << 16 | static_cast<uint32_t>(data[3]) << 24;
    if (value < static_cast<uint32_t>(kFirstDriveLetter) || value > static_cast<uint32_t>(kLastDriveLetter))
        return 0;
    return static_cast<char>(value);
}

bool ReadLetter(RegistryHive hive, std::string_view node, char& letter)
{
    RegistryKey key;
    if (FAILED(RegistryKey::Open(hive, kKey, key)))
        return false;
    uint32_t type = 0;
    std::vector<uint8_t> data;
    if (FAILED(key.GetValue(node, type, data)))
        return false;
    letter = LetterOf(data);
    return letter != 0;
}

} // namespace

char StoredDriveLetter(std::string_view node)
{
    char letter = 0;
    // A user value that is missing, too short or out of range counts as absent, so the machine's
    // value is tried next.
    if (ReadLetter(RegistryHive::CurrentUser, node, letter) || ReadLetter(RegistryHive::LocalMachine, node, letter))
        return letter;
    return 0;
}

std::string DriveNodeOfLetter(char letter)
{
    for (const RegistryHive hive : {RegistryHive::CurrentUser, RegistryHive::LocalMachine}) {
        RegistryKey key;
        if (FAILED(RegistryKey::Open(hive, kKey, key)))
            continue;
        std::string name;
        for (uint32_t i = 0;; ++i) {
            uint32_t size = 0;
            // The listing has no count up front; the first index that fails ends this hive and the
            // search moves to the next.
            if (FAILED(key.EnumValue(i, name, nullptr, nullptr, &size)))
                break;
            uint32_t type = 0;
            std::vector<uint8_t> data;
            // The letter is the node's own only when no earlier hive names it otherwise.
            if (SUCCEEDED(key.GetValue(name, type, data)) && LetterOf(data) == letter &&
                StoredDriveLetter(name) == letter)
                return name;
        }
    }
    return {};
}

bool StoreDriveLetter(std::string_view node, char letter)
{
    RegistryKey key;
    if (FAILED(RegistryKey::Create(RegistryHive::CurrentUser, kKey, key)))
        return false;
    const uint32_t value = static_cast<uint8_t>(letter);
    return SUCCEEDED(key.SetValue(node, REG_DWORD, &value, sizeof value));
}

char DriveLetterFor(std::string_view node, const std::vector<std::string>& presentNodes)
{
    // One bit per letter, counted from A: D is bit 3 and Z is bit 25, so the range fits in 32
    // bits.
    uint32_t taken = 0;
    for (const std::string& other : presentNodes)
        if (other != node)
            if (const char l = StoredDriveLetter(other))
                taken |= 1u << (l - 'A');
    const char stored = StoredDriveLetter(node);
    // The test for 0 must come first, since a node without a letter would give a negative shift.
    if (stored && !(taken & (1u << (stored - 'A'))))
        return stored;
    for (char c = kFirstDriveLetter; c <= kLastDriveLetter; ++c)
        if (!(taken & (1u << (c - 'A')))) {
            (void)StoreDriveLetter(node, c);
            // With D held by another present node and nothing stored for this one, the result is
            // E. It is returned even if storing it failed.
            return c;
        }
    return 0;
}

} // namespace platform

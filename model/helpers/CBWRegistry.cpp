/*
 * Turns named settings into registry calls under one key path, which is rebuilt from the three
 * stored texts at each operation, so SetKey has to come first. A read goes through Find, which
 * fetches a value's raw bytes from one hive, and then through TextOf, DwordOf or BinaryOf, which
 * decode them without regard to the stored type. Writes and deletes get their key from OpenWrite,
 * which builds a missing key chain. Exceptions in lookups, writes, deletes and the enumeration are
 * caught there and become a false result.
 */
#include "model/helpers/CBWRegistry.h"

#include "model/helpers/Trace.h"

#include <cstring>
#include <mutex>

using platform::RegistryHive;
using platform::RegistryKey;

namespace {

// The hives of the suite live in a folder named after the maker; problems that the
// registry cannot return as a result (a corrupt file read as empty) go to the trace.
void EnsureRegistrySetUp()
{
    // Shared by all objects and threads: the first caller does the setup and others wait for it,
    // so the folder name is set before a hive is opened here.
    static std::once_flag once;
    std::call_once(once, [] {
        (void)platform::SetRegistryFolderName("Quenvar Corporation");
        // The line is passed as an argument to "%s", not as the format, so a percent sign in a
        // path or message is printed as it is.
        platform::SetRegistryDiagnosticHandler(
            [](const std::string& line) { TracePrintf(0, "CBWRegistry: %s", line.c_str()); });
    });
}

} // namespace

std::vector<platform::RegistryHiveCheck> CBWRegistry::CheckSettingsFiles()
{
    EnsureRegistrySetUp();
    std::vector<platform::RegistryHiveCheck> damaged;
    try {
        for (const RegistryHive hive : {RegistryHive::CurrentUser, RegistryHive::LocalMachine}) {
            platform::RegistryHiveCheck check;
            // A check that itself fails adds nothing to the result; an exception ends the loop and
            // keeps what was collected so far.
            if (SUCCEEDED(platform::CheckRegistryHive(hive, check)) && check.damaged)
                damaged.push_back(std::move(check));
        }
    } catch (...) {
    }
    return damaged;
}

bool CBWRegistry::SetKey(std::string_view vendor, std::string_view product, std::string_view section)
{
    try {
        m_strVendor = vendor;
        m_strProduct = product;
        m_strSection = section;
    } catch (...) {
    }
    return true;
}

std::string CBWRegistry::KeyPath() const
{
    // With the texts "V", "P" and "A\B" this gives "Software\V\P\A\B". Building it can throw when
    // memory runs out, so callers run inside a try block.
    return "Software\\" + m_strVendor + "\\" + m_strProduct + "\\" + m_strSection;
}

// On success the key stays open and the caller must close it; on failure the three outputs are
// left unwritten.
bool CBWRegistry::OpenReadHKCU(RegistryKey& key, uint32_t& valueCount, uint32_t& nameSize, uint32_t& dataSize) const
{
    EnsureRegistrySetUp();
    if (FAILED(RegistryKey::Open(RegistryHive::CurrentUser, KeyPath(), key)))
        return false;
    platform::RegistryKeyInfo info;
    if (FAILED(key.QueryInfo(info))) {
        key.Close();
        return false;
    }
    valueCount = info.valueCount;
    nameSize = info.longestValueName + 1;
    dataSize = info.longestValueData + 1;
    return true;
}

// Walks down from "Software" one level at a time, each key being created through its parent. The
// && chain stops at the first failure, and the keys below it are then closed without having been
// opened. Relies on OpenWrite having done the registry setup.
bool CBWRegistry::CreateKeyHKCU() const
{
    RegistryKey software;
    if (FAILED(RegistryKey::Create(RegistryHive::CurrentUser, "Software", software)))
        return false;
    RegistryKey vendor, product, section;
    const bool created = SUCCEEDED(software.CreateSubKey(m_strVendor, vendor)) &&
                         SUCCEEDED(vendor.CreateSubKey(m_strProduct, product)) &&
                         SUCCEEDED(product.CreateSubKey(m_strSection, section));
    Close(section, false);
    Close(product, false);
    Close(vendor, false);
    Close(software, false);
    return created;
}

bool CBWRegistry::OpenWrite(RegistryKey& key) const
{
    EnsureRegistrySetUp();
    const std::string path = KeyPath();
    const HRESULT hr = RegistryKey::Open(RegistryHive::CurrentUser, path, key);
    if (SUCCEEDED(hr))
        return true;
    // Only a missing key leads to creation; any other error is passed on as failure. CreateKeyHKCU
    // closes its own keys, so the path is opened again afterwards.
    if (hr != platform::E_REG_NOT_FOUND || !CreateKeyHKCU())
        return false;
    return SUCCEEDED(RegistryKey::Open(RegistryHive::CurrentUser, path, key));
}

void CBWRegistry::Close(RegistryKey& key, bool /*flush*/)
{
    // Every change is already on disk when the registry returns; there is nothing to flush.
    key.Close();
}

// A missing key, a missing value and an exception all give false, which lets FindEither go on to
// the next hive.
bool CBWRegistry::Find(RegistryHive hive, std::string_view name, std::vector<uint8_t>& data) const
{
    try {
        EnsureRegistrySetUp();
        RegistryKey key;
        if (FAILED(RegistryKey::Open(hive, KeyPath(), key)))
            return false;
        uint32_t type = 0;
        const bool found = SUCCEEDED(key.GetValue(name, type, data));
        Close(key, false);
        return found;
    } catch (...) {
        return false;
    }
}

namespace {

bool TextOf(const std::vector<uint8_t>& data, std::string& text)
{
    const auto* begin = reinterpret_cast<const char*>(data.data());
    // The bytes 61 62 00 63 give "ab"; without a zero byte the whole data is taken.
    const void* zero = std::memchr(begin, 0, data.size());
    const size_t length = zero ? static_cast<size_t>(static_cast<const char*>(zero) - begin) : data.size();
    try {
        text.assign(begin, length);
    } catch (...) {
        return false;
    }
    return true;
}

bool DwordOf(const std::vector<uint8_t>& data, uint32_t& value)
{
    if (data.size() < 4)
        return false;
    // The bytes 2C 01 00 00 give 44 + 256 = 300. The top byte is cast before its shift because a
    // value of 128 or more would reach the sign bit of an int.
    value = data[0] | (data[1] << 8) | (data[2] << 16) | (static_cast<uint32_t>(data[3]) << 24);
    return true;
}

bool BinaryOf(const std::vector<uint8_t>& data, void* buffer, uint32_t size)
{
    // Longer data is accepted and only its first bytes are copied. A size of zero succeeds even
    // with a null buffer.
    if (data.size() < size || (size && !buffer))
        return false;
    if (size)
        std::memcpy(buffer, data.data(), size);
    return true;
}

} // namespace

// The reads of both hives take the user's value whenever it exists, whatever its type
// and size: it shadows the machine's value of the same name.
bool CBWRegistry::FindEither(std::string_view name, std::vector<uint8_t>& data) const
{
    return Find(RegistryHive::CurrentUser, name, data) || Find(RegistryHive::LocalMachine, name, data);
}

bool CBWRegistry::ReadString(std::string_view name, std::string& text) const
{
    std::vector<uint8_t> data;
    return FindEither(name, data) && TextOf(data, text);
}

bool CBWRegistry::ReadStringHKCU(std::string_view name, std::string& text) const
{
    std::vector<uint8_t> data;
    return Find(RegistryHive::CurrentUser, name, data) && TextOf(data, text);
}

bool CBWRegistry::ReadStringHKLM(std::string_view name, std::string& text) const
{
    std::vector<uint8_t> data;
    return Find(RegistryHive::LocalMachine, name, data) && TextOf(data, text);
}

bool CBWRegistry::ReadDword(std::string_view name, uint32_t& value) const
{
    std::vector<uint8_t> data;
    // A user's value of fewer than four bytes makes the read fail; the machine's value is not
    // tried, because FindEither has already settled on the user's.
    return FindEither(name, data) && DwordOf(data, value);
}

bool CBWRegistry::ReadDwordHKCU(std::string_view name, uint32_t& value) const
{
    std::vector<uint8_t> data;
    return Find(RegistryHive::CurrentUser, name, data) && DwordOf(data, value);
}

bool CBWRegistry::ReadDwordHKLM(std::string_view name, uint32_t& value) const
{
    std::vector<uint8_t> data;
    return Find(RegistryHive::LocalMachine, name, data) && DwordOf(data, value);
}

bool CBWRegistry::ReadBinary(std::string_view name, void* buffer, uint32_t size) const
{
    std::vector<uint8_t> data;
    return FindEither(name, data) && BinaryOf(data, buffer, size);
}

bool CBWRegistry::ReadBinaryHKCU(std::string_view name, void* buffer, uint32_t size) const
{
    std::vector<uint8_t> data;
    return Find(RegistryHive::CurrentUser, name, data) && BinaryOf(data, buffer, size);
}

bool CBWRegistry::ReadBinaryHKLM(std::string_view name, void* buffer, uint32_t size) const
{
    std::vector<uint8_t> data;
    return Find(RegistryHive::LocalMachine, name, data) && BinaryOf(data, buffer, size);
}

bool CBWRegistry::WriteString(std::string_view name, std::string_view text, bool flush)
{
    try {
        const size_t zero = text.find('\0');
        if (zero != std::string_view::npos)
            text = text.substr(0, zero);
        // The bytes are prepared before the key is opened, so running out of memory here leaves
        // the registry untouched. "ab" becomes three bytes with its zero, and an empty text
        // becomes one.
        std::vector<uint8_t> data(text.begin(), text.end());
        data.push_back(0);
        RegistryKey key;
        if (!OpenWrite(key))
            return false;
        const bool ok =
            SUCCEEDED(key.SetValue(name, platform::REG_SZ, data.data(), static_cast<uint32_t>(data.size())));
        Close(key, flush);
        return ok;
    } catch (...) {
        return false;
    }
}

bool CBWRegistry::WriteDword(std::string_view name, const uint32_t& value, bool flush)
{
    // Split by shifts, so the stored order is little-endian on any machine and matches DwordOf:
    // 300 is stored as 2C 01 00 00.
    const uint8_t data[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                             static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    try {
        RegistryKey key;
        if (!OpenWrite(key))
            return false;
        const bool ok = SUCCEEDED(key.SetValue(name, platform::REG_DWORD, data, 4));
        Close(key, flush);
        return ok;
    } catch (...) {
        return false;
    }
}

bool CBWRegistry::WriteBinary(std::string_view name, const void* data, const uint32_t& size, bool flush)
{
    try {
        RegistryKey key;
        if (!OpenWrite(key))
            return false;
        const bool ok = SUCCEEDED(key.SetValue(name, platform::REG_BINARY, data, size));
        Close(key, flush);
        return ok;
    } catch (...) {
        return false;
    }
}

// Opens the key as a write does, so a missing key chain is created before the delete is tried.
bool CBWRegistry::DeleteValue(std::string_view name)
{
    try {
        RegistryKey key;
        if (!OpenWrite(key))
            return false;
        const bool ok = SUCCEEDED(key.DeleteValue(name));
        Close(key, false);
        return ok;
    } catch (...) {
        return false;
    }
}

bool CBWRegistry::EnumValues(std::vector<std::string>& names, std::vector<std::string>& texts) const
{
    try {
        RegistryKey key;
        uint32_t count = 0, nameSize = 0, dataSize = 0;
        if (!OpenReadHKCU(key, count, nameSize, dataSize))
            return false;
        // The size includes one extra byte, so the buffer has room even when the longest value is
        // empty.
        std::vector<uint8_t> data(dataSize);
        for (uint32_t index = 0; index < count; ++index) {
            std::string name;
            // Reset for each value, since the call takes the buffer's size in this variable and
            // leaves the data's length there.
            uint32_t size = dataSize;
            // A value that cannot be read is skipped, with neither its name nor its texts added.
            if (FAILED(key.EnumValue(index, name, nullptr, data.data(), &size)))
                continue;
            size_t start = 0;
            for (size_t i = 0; i < size; ++i) {
                if (data[i] != 0)
                    continue;
                // The data "a", 0, "b", 0 gives "a" and "b" here; for "a", 0, "b" the last text is
                // added after the loop. Two zeros in a row give an empty text.
                texts.emplace_back(reinterpret_cast<const char*>(data.data()) + start, i - start);
                start = i + 1;
            }
            if (start < size)
                texts.emplace_back(reinterpret_cast<const char*>(data.data()) + start, size - start);
            // One name is added per value read, while its texts may be none or several, so the two
            // lists cannot be matched by index.
            names.push_back(std::move(name));
        }
        Close(key, false);
        return true;
    } catch (...) {
        return false;
    }
}

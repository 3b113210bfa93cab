#pragma once
// A registry of typed values in two hives, each kept as one human-readable text file.
//
// Design:
// - The user hive lives in $QVLD_REGISTRY_USER_DIR, else in
//   $XDG_CONFIG_HOME/<folder> (default $HOME/.config/<folder>); the machine hive in
//   $QVLD_REGISTRY_MACHINE_DIR, else /etc/xdg/<folder>. The folder name is set by the
//   program (SetRegistryFolderName); the file in it is "registry.txt".
// - Key and value names are compared without regard to ASCII case; the spelling and
//   order in which they were first stored are kept.
// - Every operation reads the hive file afresh. A change takes an exclusive flock on a
//   lock file beside the hive, re-reads the hive under it, applies the change and
//   replaces the file atomically (temporary file, fsync, rename), so concurrent writers
//   in several processes never lose each other's values.
// - A line of a hive file that does not parse is left out and the rest of the file read
//   (a file that is no hive at all is read as empty); the damage is reported through the
//   diagnostic handler once for each content of the file. Before a change replaces such a
//   file, it is kept under a free ".corrupt" name, so no damaged text is ever lost.
// - Handles name a key by hive and path; a key deleted behind a handle makes later
//   operations on that handle fail with E_REG_KEY_DELETED.
//
// Threads: every function may be called from any thread; one RegistryKey object is not
// shared between threads without outside locking.

#include "platform/Result.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Value types, with the numbers the stored formats of the suite have always used.
inline constexpr uint32_t REG_NONE = 0;
inline constexpr uint32_t REG_SZ = 1;
inline constexpr uint32_t REG_BINARY = 3;
inline constexpr uint32_t REG_DWORD = 4;
inline constexpr uint32_t REG_MULTI_SZ = 7;

// Results in the Win32 facility, as registry callers expect them.
inline constexpr HRESULT E_REG_NOT_FOUND = static_cast<HRESULT>(0x80070002u);
inline constexpr HRESULT E_REG_MORE_DATA = static_cast<HRESULT>(0x800700EAu);
inline constexpr HRESULT E_REG_NO_MORE_ITEMS = static_cast<HRESULT>(0x80070103u);
inline constexpr HRESULT E_REG_KEY_DELETED = static_cast<HRESULT>(0x800703FAu);

// Longest accepted names and data, in bytes.
inline constexpr size_t kRegMaxKeyName = 255;
inline constexpr size_t kRegMaxValueName = 16383;
inline constexpr size_t kRegMaxValueData = 1u << 20;
// Deepest key path a hive may hold; a file with deeper keys is damaged.
inline constexpr size_t kRegMaxKeyDepth = 512;

enum class RegistryHive { CurrentUser, LocalMachine };

// The folder below the XDG roots that holds the hive files. Call before the first
// registry operation; an empty name is refused with E_INVALIDARG.
[[nodiscard]] HRESULT SetRegistryFolderName(std::string_view name);
// The hive file's path as it is resolved now (environment read on every call).
[[nodiscard]] std::string RegistryHivePath(RegistryHive hive);

// Receives one line for each problem that the registry cannot report by a result (a
// corrupt hive file read as empty, a corrupt file kept aside). The handler runs on the
// thread that found the problem and must not call back into the registry. An empty
// function removes the handler.
void SetRegistryDiagnosticHandler(std::function<void(const std::string&)> handler);

// What a look at a hive's file found.
struct RegistryHiveCheck {
    std::string file;   // the hive file's path
    bool damaged = false;
    std::string reason; // why the file is damaged: the first line that did not parse, or the read's failure
    std::string keptAs; // where the file as it was is kept ("" when it could not be kept, or was left in place)
    HRESULT keepResult = S_OK; // why it could not be kept aside: the failure of the keeping, the rewrite or the read
};

// Looks at the hive's file under its lock. A damaged file (lines that do not parse, no
// hive at all) is kept under a free ".corrupt" name and the hive rewritten with what
// could be read; when that rewrite fails, the file stays as it was, kept nowhere else, and
// keepResult tells the write's failure. A file that cannot be read for a cause that stays
// (a folder or a loop of links in its place, access refused) moves to that name, so that
// the hive starts afresh; one whose read failed for a cause that may pass (no descriptor or
// memory left, an I/O error) is left in place as it is, and keepResult tells the read's
// failure. A sound or absent file is left alone. The result fails only when the hive has
// no path; check tells the rest.
[[nodiscard]] HRESULT CheckRegistryHive(RegistryHive hive, RegistryHiveCheck& check);

struct RegistryKeyInfo {
    uint32_t subKeyCount = 0;
    uint32_t valueCount = 0;
    uint32_t longestSubKeyName = 0; // bytes, without terminator
    uint32_t longestValueName = 0;  // bytes, without terminator
    uint32_t longestValueData = 0;  // bytes
};

struct RegistryValue {
    std::string name;
    uint32_t type = REG_NONE;
    std::vector<uint8_t> data;
};

// An open key. Paths are backslash-separated key names below the hive root ("" names the
// root); empty components are skipped.
class RegistryKey final {
public:
    RegistryKey() = default;
    RegistryKey(RegistryKey&& other) noexcept;
    RegistryKey& operator=(RegistryKey&& other) noexcept;
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;
    ~RegistryKey() = default;

    // Opens an existing key; E_REG_NOT_FOUND when it is missing.
    [[nodiscard]] static HRESULT Open(RegistryHive hive, std::string_view path, RegistryKey& out);
    // Opens the key, creating it and every missing parent. created (optional) tells
    // whether the key itself was new.
    [[nodiscard]] static HRESULT Create(RegistryHive hive, std::string_view path, RegistryKey& out,
                                        bool* created = nullptr);
    [[nodiscard]] HRESULT OpenSubKey(std::string_view path, RegistryKey& out) const;
    [[nodiscard]] HRESULT CreateSubKey(std::string_view path, RegistryKey& out, bool* created = nullptr) const;

    [[nodiscard]] bool IsOpen() const noexcept { return m_open; }
    void Close() noexcept;

    [[nodiscard]] HRESULT QueryInfo(RegistryKeyInfo& info) const;

    // Copies a value as the Win32 query does: *size holds the buffer size on entry and the
    // data size on return. A null data pointer asks for the size only; a buffer that is too
    // small gets nothing and the result E_REG_MORE_DATA. type may be null.
    [[nodiscard]] HRESULT QueryValue(std::string_view name, uint32_t* type, void* data, uint32_t* size) const;
    // The whole value in one call.
    [[nodiscard]] HRESULT GetValue(std::string_view name, uint32_t& type, std::vector<uint8_t>& data) const;

    // Enumeration by index in stored order; E_REG_NO_MORE_ITEMS past the end. Data is
    // copied as in QueryValue; name receives the stored spelling.
    [[nodiscard]] HRESULT EnumValue(uint32_t index, std::string& name, uint32_t* type, void* data,
                                    uint32_t* size) const;
    [[nodiscard]] HRESULT EnumSubKey(uint32_t index, std::string& name) const;

    // Stores a value, replacing one of the same name (whose spelling and place are kept).
    [[nodiscard]] HRESULT SetValue(std::string_view name, uint32_t type, const void* data, uint32_t size) const;
    // E_REG_NOT_FOUND when there is no such value.
    [[nodiscard]] HRESULT DeleteValue(std::string_view name) const;
    // Replaces every value of the key by the given ones in one change, so that no reader
    // and no crash ever sees the key half rewritten. Later duplicates of a name win.
    [[nodiscard]] HRESULT ReplaceValues(const std::vector<RegistryValue>& values) const;
    // Deletes the subkey with everything below it; E_REG_NOT_FOUND when it is missing.
    [[nodiscard]] HRESULT DeleteSubKey(std::string_view path) const;

private:
    RegistryHive m_hive = RegistryHive::CurrentUser;
    std::vector<std::string> m_path;
    bool m_open = false;
};

} // namespace platform

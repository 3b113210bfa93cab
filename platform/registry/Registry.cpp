/*
 * Implements registry-style keys and values on top of one text file per hive. A RegistryKey holds
 * just a hive, a list of key names and an open flag, so it keeps neither a file nor a tree between
 * calls. Reading methods load the whole hive, resolve the stored path again and copy the answer
 * out. Writing methods pass a callback to hive::Change, which runs it under the hive's exclusive
 * lock and saves the tree when the callback succeeds and sets changed. An open key can therefore
 * find that its path has gone, which is reported as E_REG_KEY_DELETED.
 */
#include "platform/registry/Registry.h"

#include "platform/registry/HiveFile.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

namespace platform {
namespace {

// Guards the two settings below, not the hive files. Users copy a setting under the lock and work
// on the copy after releasing it.
std::mutex g_configLock;
std::string g_folderName = "registry";
std::function<void(const std::string&)> g_diagnostic;

// An unset variable and one set to nothing both come back as an empty string, so callers test only
// empty(). The null check is needed because a std::string must not be built from a null pointer.
std::string EnvText(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// Shared size protocol of QueryValue and EnumValue. On entry *size is the buffer's capacity, on
// return the data's length. For a 6-byte value, a null data pointer gives S_OK with *size = 6, and
// a 4-byte buffer gives E_REG_MORE_DATA with *size = 6 and nothing copied. The type is written
// first, so it is set even when the buffer is too small.
HRESULT CopyOut(const hive::Value& v, uint32_t* type, void* data, uint32_t* size) noexcept {
    if (type) *type = v.type;
    const auto n = static_cast<uint32_t>(v.data.size());
    // Without a size the buffer's capacity is unknown, so data is refused. Passing neither is fine
    // for a caller who wants just the type or an existence test.
    if (!size) return data ? E_POINTER : S_OK;
    if (!data) {
        *size = n;
        return S_OK;
    }
    if (*size < n) {
        *size = n;
        return E_REG_MORE_DATA;
    }
    // An empty vector may return a null data(), which memcpy must not be given even for zero
    // bytes.
    if (n) std::memcpy(data, v.data.data(), n);
    *size = n;
    return S_OK;
}

// Runs body and turns any exception into a result, so none crosses the interface.
template <typename Body>
HRESULT Guard(Body&& body) noexcept {
    // The function is noexcept, so an exception that got past these handlers would end the
    // process.
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

// Appends a relative path to a key's own path: base {A, B} with "C\D" gives {A, B, C, D}.
// SplitPath drops empty components, so an empty path yields base itself. The result is not
// validated here; callers check it with ValidKeyPath, since the depth limit applies to the full
// path.
std::vector<std::string> Joined(const std::vector<std::string>& base, std::string_view path) {
    std::vector<std::string> full = base;
    for (auto& part : hive::SplitPath(path)) full.push_back(std::move(part));
    return full;
}

} // namespace

namespace hive {
void Report(const std::string& line) {
    std::function<void(const std::string&)> handler;
    {
        std::lock_guard lock(g_configLock);
        // Copied so that the handler runs without the lock. The mutex is not recursive, so a
        // handler that set a new handler or asked for a hive path would otherwise deadlock. A
        // handler replaced meanwhile may still receive this line.
        handler = g_diagnostic;
    }
    if (handler) {
        try {
            handler(line);
        } catch (...) {
            // A failing handler must not break the registry operation that reported.
        }
    }
}
} // namespace hive

HRESULT SetRegistryFolderName(std::string_view name) {
    // The name becomes one component of the path built in RegistryHivePath, so a slash or a dot
    // name, which would lead to another directory, is refused.
    if (name.empty() || name.find('/') != std::string_view::npos || name == "." || name == "..") return E_INVALIDARG;
    std::lock_guard lock(g_configLock);
    g_folderName = std::string(name);
    return S_OK;
}

// Evaluated afresh on each call, so changes to the environment or folder name show up in the next
// result. With HOME=/home/u, the default folder and no other variable set, the user hive is
// /home/u/.config/registry/registry.txt and the machine hive /etc/xdg/registry/registry.txt.
std::string RegistryHivePath(RegistryHive hive) {
    std::string folder;
    {
        std::lock_guard lock(g_configLock);
        folder = g_folderName;
    }
    std::string dir;
    if (hive == RegistryHive::CurrentUser) {
        // An override directory is used as given; the folder name is not appended to it.
        dir = EnvText("QVLD_REGISTRY_USER_DIR");
        if (dir.empty()) {
            const std::string config = EnvText("XDG_CONFIG_HOME");
            // A relative XDG_CONFIG_HOME is ignored, as the XDG rules require, and the HOME
            // fallback applies.
            if (!config.empty() && config.front() == '/') {
                dir = config + "/" + folder;
            } else {
                const std::string home = EnvText("HOME");
                // An empty result means that no location could be worked out; callers must not
                // treat it as a file name.
                if (home.empty()) return {};
                dir = home + "/.config/" + folder;
            }
        }
    } else {
        dir = EnvText("QVLD_REGISTRY_MACHINE_DIR");
        if (dir.empty()) dir = "/etc/xdg/" + folder;
    }
    return dir + "/registry.txt";
}

HRESULT CheckRegistryHive(RegistryHive hive, RegistryHiveCheck& check) {
    try {
        return hive::CheckFile(hive, check);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

// An empty function switches reporting off, because Report tests the handler before calling it.
void SetRegistryDiagnosticHandler(std::function<void(const std::string&)> handler) {
    std::lock_guard lock(g_configLock);
    g_diagnostic = std::move(handler);
}

RegistryKey::RegistryKey(RegistryKey&& other) noexcept
    : m_hive(other.m_hive), m_path(std::move(other.m_path)), m_open(other.m_open) {
    // The moved-from path is unspecified, so the source is marked closed and its methods return
    // E_HANDLE before touching it.
    other.m_open = false;
}

RegistryKey& RegistryKey::operator=(RegistryKey&& other) noexcept {
    // Without this test, moving a key onto itself would close it through the last assignment.
    if (this != &other) {
        m_hive = other.m_hive;
        m_path = std::move(other.m_path);
        m_open = other.m_open;
        other.m_open = false;
    }
    return *this;
}

// There is no system handle to release and nothing to flush, as each change has already been
// written by its own call.
void RegistryKey::Close() noexcept {
    m_open = false;
    m_path.clear();
}

// Fills out only after the key was found, so on failure it keeps whatever it referred to before.
HRESULT RegistryKey::Open(RegistryHive hive, std::string_view path, RegistryKey& out) {
    return Guard([&] {
        auto parts = hive::SplitPath(path);
        if (!hive::ValidKeyPath(parts)) return E_INVALIDARG;
        hive::Key root;
        const HRESULT hr = hive::Load(hive, root);
        if (FAILED(hr)) return hr;
        if (!hive::Resolve(root, parts)) return E_REG_NOT_FOUND;
        out.m_hive = hive;
        out.m_path = std::move(parts);
        out.m_open = true;
        return S_OK;
    });
}

HRESULT RegistryKey::Create(RegistryHive hive, std::string_view path, RegistryKey& out, bool* created) {
    return Guard([&] {
        auto parts = hive::SplitPath(path);
        if (!hive::ValidKeyPath(parts)) return E_INVALIDARG;
        bool isNew = false;
        const HRESULT hr = hive::Change(hive, [&](hive::Key& root, bool& changed) {
            (void)hive::ResolveOrCreate(root, parts, isNew);
            // If the last key already existed, so did all its parents, so this one flag covers the
            // whole path. Opening an existing key this way leaves the file unwritten.
            changed = isNew;
            return S_OK;
        });
        if (FAILED(hr)) return hr;
        if (created) *created = isNew;
        out.m_hive = hive;
        // Moved only now, because the callback above uses parts by reference.
        out.m_path = std::move(parts);
        out.m_open = true;
        return S_OK;
    });
}

HRESULT RegistryKey::OpenSubKey(std::string_view path, RegistryKey& out) const {
    if (!m_open) return E_HANDLE;
    return Guard([&] {
        auto parts = Joined(m_path, path);
        if (!hive::ValidKeyPath(parts)) return E_INVALIDARG;
        hive::Key root;
        const HRESULT hr = hive::Load(m_hive, root);
        if (FAILED(hr)) return hr;
        // Checked before the full path to tell a deleted base key from a missing subkey. Keys are
        // matched by path alone, so a base that was deleted and created again counts as present.
        if (!hive::Resolve(root, m_path)) return E_REG_KEY_DELETED;
        if (!hive::Resolve(root, parts)) return E_REG_NOT_FOUND;
        out.m_hive = m_hive;
        out.m_path = std::move(parts);
        out.m_open = true;
        return S_OK;
    });
}

HRESULT RegistryKey::CreateSubKey(std::string_view path, RegistryKey& out, bool* created) const {
    if (!m_open) return E_HANDLE;
    return Guard([&] {
        auto parts = Joined(m_path, path);
        if (!hive::ValidKeyPath(parts)) return E_INVALIDARG;
        bool isNew = false;
        const HRESULT hr = hive::Change(m_hive, [&](hive::Key& root, bool& changed) {
            // Must come before ResolveOrCreate, which would otherwise silently bring a deleted
            // base key back. Both steps run under the same lock, so no other change can come
            // between them.
            if (!hive::Resolve(root, m_path)) return E_REG_KEY_DELETED;
            (void)hive::ResolveOrCreate(root, parts, isNew);
            changed = isNew;
            return S_OK;
        });
        if (FAILED(hr)) return hr;
        if (created) *created = isNew;
        out.m_hive = m_hive;
        out.m_path = std::move(parts);
        out.m_open = true;
        return S_OK;
    });
}

HRESULT RegistryKey::QueryInfo(RegistryKeyInfo& info) const {
    if (!m_open) return E_HANDLE;
    return Guard([&] {
        hive::Key root;
        const HRESULT hr = hive::Load(m_hive, root);
        if (FAILED(hr)) return hr;
        const hive::Key* key = hive::Resolve(root, m_path);
        if (!key) return E_REG_KEY_DELETED;
        RegistryKeyInfo r;
        r.subKeyCount = static_cast<uint32_t>(key->subKeys.size());
        r.valueCount = static_cast<uint32_t>(key->values.size());
        for (const auto& k : key->subKeys) {
            // Lengths are in bytes and count no terminator: subkeys "ab" and "abcd" give 4.
            r.longestSubKeyName = std::max(r.longestSubKeyName, static_cast<uint32_t>(k->name.size()));
        }
        for (const auto& v : key->values) {
            r.longestValueName = std::max(r.longestValueName, static_cast<uint32_t>(v.name.size()));
            r.longestValueData = std::max(r.longestValueData, static_cast<uint32_t>(v.data.size()));
        }
        info = r;
        return S_OK;
    });
}

HRESULT RegistryKey::QueryValue(std::string_view name, uint32_t* type, void* data, uint32_t* size) const {
    if (!m_open) return E_HANDLE;
    return Guard([&] {
        hive::Key root;
        const HRESULT hr = hive::Load(m_hive, root);
        if (FAILED(hr)) return hr;
        const hive::Key* key = hive::Resolve(root, m_path);
        if (!key) return E_REG_KEY_DELETED;
        const hive::Value* v = key->FindValue(name);
        if (!v) return E_REG_NOT_FOUND;
        return CopyOut(*v, type, data, size);
    });
}

// Returns type and data from a single load, so a caller need not ask for the size first and risk
// the value changing before the second call.
HRESULT RegistryKey::GetValue(std::string_view name, uint32_t& type, std::vector<uint8_t>& data) const {
    if (!m_open) return E_HANDLE;
    return Guard([&] {
        hive::Key root;
        const HRESULT hr = hive::Load(m_hive, root);
        if (FAILED(hr)) return hr;
        const hive::Key* key = hive::Resolve(root, m_path);
        if (!key) return E_REG_KEY_DELETED;
        const hive::Value* v = key->FindValue(name);
        if (!v) return E_REG_NOT_FOUND;
        type = v->type;
        data = v->data;
        return S_OK;
    });
}

HRESULT RegistryKey::EnumValue(uint32_t index, std::string& name, uint32_t* type, void* data,
                               uint32_t* size) const {
    if (!m_open) return E_HANDLE;
    return Guard([&] {
        hive::Key root;
        const HRESULT hr = hive::Load(m_hive, root);
        if (FAILED(hr)) return hr;
        const hive::Key* key = hive::Resolve(root, m_path);
        if (!key) return E_REG_KEY_DELETED;
        // The index is a position in the tree loaded by this call, not a lasting identity. If
        // value 0 is deleted between calls, the former value 1 becomes 0, and a caller going on
        // with index 1 skips it.
        if (index >= key->values.size()) return E_REG_NO_MORE_ITEMS;
        const hive::Value& v = key->values[index];
        // Set before the copy, so the name is valid even when CopyOut returns E_REG_MORE_DATA.
        name = v.name;
        return CopyOut(v, type, data, size);
    });
}

HRESULT RegistryKey::EnumSubKey(uint32_t index, std::string& name) const {
    if (!m_open) return E_HANDLE;
    return Guard([&] {
        hive::Key root;
        const HRESULT hr = hive::Load(m_hive, root);
        if (FAILED(hr)) return hr;
        const hive::Key* key = hive::Resolve(root, m_path);
        if (!key) return E_REG_KEY_DELETED;
        if (index >= key->subKeys.size()) return E_REG_NO_MORE_ITEMS;
        name = key->subKeys[index]->name;
        return S_OK;
    });
}

HRESULT RegistryKey::SetValue(std::string_view name, uint32_t type, const void* data, uint32_t size) const {
    if (!m_open) return E_HANDLE;
    // A null data pointer is accepted when size is 0, which stores an empty value.
    if (name.size() > kRegMaxValueName || size > kRegMaxValueData || (size && !data)) return E_INVALIDARG;
    return Guard([&] {
        const auto* bytes = static_cast<const uint8_t*>(data);
        std::vector<uint8_t> stored(bytes, bytes + size);
        return hive::Change(m_hive, [&](hive::Key& root, bool& changed) {
            hive::Key* key = hive::Resolve(root, m_path);
            if (!key) return E_REG_KEY_DELETED;
            if (hive::Value* old = key->FindValue(name)) {
                // Compared before the old contents are overwritten. Setting an identical type and
                // data leaves changed false and avoids rewriting the file.
                changed = old->type != type || old->data != stored;
                old->type = type;
                old->data = stored;
            } else {
                key->values.push_back(hive::Value{std::string(name), type, stored});
                changed = true;
            }
            return S_OK;
        });
    });
}

HRESULT RegistryKey::DeleteValue(std::string_view name) const {
    if (!m_open) return E_HANDLE;
    return Guard([&] {
        return hive::Change(m_hive, [&](hive::Key& root, bool& changed) {
            hive::Key* key = hive::Resolve(root, m_path);
            if (!key) return E_REG_KEY_DELETED;
            for (auto it = key->values.begin(); it != key->values.end(); ++it) {
                if (hive::NamesEqual(it->name, name)) {
                    // The erase invalidates the iterator, so the loop must be left at once.
                    key->values.erase(it);
                    changed = true;
                    return S_OK;
                }
            }
            return E_REG_NOT_FOUND;
        });
    });
}

// Swaps the key's whole set of values in one locked change, so other users see either the old set
// or the new one. Subkeys are untouched.
HRESULT RegistryKey::ReplaceValues(const std::vector<RegistryValue>& values) const {
    if (!m_open) return E_HANDLE;
    for (const auto& v : values) {
        if (v.name.size() > kRegMaxValueName || v.data.size() > kRegMaxValueData) return E_INVALIDARG;
    }
    return Guard([&] {
        return hive::Change(m_hive, [&](hive::Key& root, bool& changed) {
            hive::Key* key = hive::Resolve(root, m_path);
            if (!key) return E_REG_KEY_DELETED;
            hive::Key fresh;
            for (const auto& v : values) {
                // For a repeated name the last entry wins but keeps the first one's position: a=1,
                // b=2, a=3 ends as a=3, b=2.
                if (hive::Value* old = fresh.FindValue(v.name)) {
                    old->type = v.type;
                    old->data = v.data;
                } else {
                    fresh.values.push_back(hive::Value{v.name, v.type, v.data});
                }
            }
            key->values = std::move(fresh.values);
            changed = true;
            return S_OK;
        });
    });
}

HRESULT RegistryKey::DeleteSubKey(std::string_view path) const {
    if (!m_open) return E_HANDLE;
    return Guard([&] {
        const auto parts = hive::SplitPath(path);
        // The parent path below is built with end() - 1, which needs at least one component. This
        // also keeps an empty path from meaning the open key itself.
        if (parts.empty()) return E_INVALIDARG;
        return hive::Change(m_hive, [&](hive::Key& root, bool& changed) {
            hive::Key* key = hive::Resolve(root, m_path);
            if (!key) return E_REG_KEY_DELETED;
            // All names but the last lead to the parent, relative to the open key: for "A\B\C",
            // A\B is resolved and C removed from it.
            hive::Key* parent = hive::Resolve(*key, {parts.begin(), parts.end() - 1});
            if (!parent) return E_REG_NOT_FOUND;
            auto& subs = parent->subKeys;
            for (auto it = subs.begin(); it != subs.end(); ++it) {
                if (hive::NamesEqual((*it)->name, parts.back())) {
                    // Destroys the subkey with everything below it; there is no check for
                    // remaining children.
                    subs.erase(it);
                    changed = true;
                    return S_OK;
                }
            }
            return E_REG_NOT_FOUND;
        });
    });
}

} // namespace platform

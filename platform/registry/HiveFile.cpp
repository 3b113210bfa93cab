#include "platform/registry/HiveFile.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <mutex>
#include <unordered_map>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::hive {
namespace {

constexpr std::string_view kSignature = "registry-hive 1";
constexpr std::string_view kLegend = "; Keys in [brackets]; values as \"name\"=sz:\"text\", dword:number, "
                                     "multi:\"a\",\"b\" or hex(type):bytes.";
constexpr size_t kMaxFileSize = 64u << 20;

char Lower(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

HRESULT FromErrno(int error) noexcept {
    switch (error) {
    case ENOENT: return E_REG_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS: return E_ACCESSDENIED;
    case ENOMEM: return E_OUTOFMEMORY;
    default: return E_FAIL;
    }
}

// ---- text form -------------------------------------------------------------

void AppendQuoted(std::string& out, std::string_view bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    for (const char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        if (ch == '"' || ch == '\\') {
            out += '\\';
            out += ch;
        } else if (b < 0x20 || b == 0x7F) {
            out += "\\x";
            out += kHex[b >> 4];
            out += kHex[b & 15];
        } else {
            out += ch;
        }
    }
    out += '"';
}

std::string_view AsText(const std::vector<uint8_t>& data, size_t from, size_t count) {
    return {reinterpret_cast<const char*>(data.data()) + from, count};
}

void AppendValue(std::string& out, const Value& v) {
    static constexpr char kHex[] = "0123456789abcdef";
    AppendQuoted(out, v.name);
    out += '=';
    const auto& d = v.data;
    const size_t n = d.size();
    if (v.type == REG_SZ && n > 0 && d[n - 1] == 0 && std::memchr(d.data(), 0, n - 1) == nullptr) {
        out += "sz:";
        AppendQuoted(out, AsText(d, 0, n - 1));
    } else if (v.type == REG_DWORD && n == 4) {
        const uint32_t x = d[0] | (d[1] << 8) | (d[2] << 16) | (static_cast<uint32_t>(d[3]) << 24);
        out += "dword:" + std::to_string(x);
    } else if (v.type == REG_MULTI_SZ && ((n == 1 && d[0] == 0) || (n >= 2 && d[n - 1] == 0 && d[n - 2] == 0))) {
        // Items each end with a zero byte; one more zero byte closes the list.
        out += "multi:";
        size_t start = 0;
        bool first = true;
        for (size_t i = 0; i + 1 < n; ++i) {
            if (d[i] != 0) continue;
            if (!first) out += ',';
            first = false;
            AppendQuoted(out, AsText(d, start, i - start));
            start = i + 1;
        }
    } else {
        out += "hex(" + std::to_string(v.type) + "):";
        for (size_t i = 0; i < n; ++i) {
            if (i) out += ',';
            out += kHex[d[i] >> 4];
            out += kHex[d[i] & 15];
        }
    }
    out += '\n';
}

void AppendKey(std::string& out, const Key& key, std::string& path) {
    for (const auto& sub : key.subKeys) {
        const size_t mark = path.size();
        if (!path.empty()) path += '\\';
        path += sub->name;
        // A key that holds no values is made by the names of the keys below it; its own
        // name line would repeat its path once more for every level of a deep key.
        if (!sub->values.empty() || sub->subKeys.empty()) out += "\n[" + path + "]\n";
        for (const auto& v : sub->values) AppendValue(out, v);
        AppendKey(out, *sub, path);
        path.resize(mark);
    }
}

int HexDigit(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A cursor over one line.
struct Cursor {
    std::string_view s;
    size_t i = 0;

    [[nodiscard]] bool AtEnd() const noexcept { return i >= s.size(); }
    bool Eat(std::string_view what) noexcept {
        if (s.substr(i, what.size()) != what) return false;
        i += what.size();
        return true;
    }
    bool Quoted(std::string& out) {
        out.clear();
        if (!Eat("\"")) return false;
        while (i < s.size()) {
            const char c = s[i++];
            if (c == '"') return true;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (i >= s.size()) return false;
            const char e = s[i++];
            if (e == '\\' || e == '"') {
                out += e;
            } else if (e == 'x' && i + 2 <= s.size() && HexDigit(s[i]) >= 0 && HexDigit(s[i + 1]) >= 0) {
                out += static_cast<char>(HexDigit(s[i]) * 16 + HexDigit(s[i + 1]));
                i += 2;
            } else {
                return false;
            }
        }
        return false;
    }
    bool Number(uint32_t& out) noexcept {
        const char* b = s.data() + i;
        const char* e = s.data() + s.size();
        if (b == e || *b < '0' || *b > '9') return false;
        const auto r = std::from_chars(b, e, out);
        if (r.ec != std::errc()) return false;
        i = static_cast<size_t>(r.ptr - s.data());
        return true;
    }
};

bool ParseValue(Cursor& c, Value& v) {
    if (!c.Quoted(v.name) || v.name.size() > kRegMaxValueName || !c.Eat("=")) return false;
    std::string text;
    if (c.Eat("sz:")) {
        if (!c.Quoted(text)) return false;
        v.type = REG_SZ;
        v.data.assign(text.begin(), text.end());
        v.data.push_back(0);
    } else if (c.Eat("dword:")) {
        uint32_t x = 0;
        if (!c.Number(x)) return false;
        v.type = REG_DWORD;
        v.data = {static_cast<uint8_t>(x), static_cast<uint8_t>(x >> 8), static_cast<uint8_t>(x >> 16),
                  static_cast<uint8_t>(x >> 24)};
    } else if (c.Eat("multi:")) {
        v.type = REG_MULTI_SZ;
        v.data.clear();
        bool first = true;
        while (!c.AtEnd()) {
            if (!first && !c.Eat(",")) return false;
            first = false;
            if (!c.Quoted(text) || text.find('\0') != std::string::npos) return false;
            v.data.insert(v.data.end(), text.begin(), text.end());
            v.data.push_back(0);
        }
        v.data.push_back(0);
    } else if (c.Eat("hex(")) {
        if (!c.Number(v.type) || !c.Eat("):")) return false;
        v.data.clear();
        while (!c.AtEnd()) {
            if (!v.data.empty() && !c.Eat(",")) return false;
            if (c.i + 2 > c.s.size()) return false;
            const int hi = HexDigit(c.s[c.i]);
            const int lo = HexDigit(c.s[c.i + 1]);
            if (hi < 0 || lo < 0) return false;
            v.data.push_back(static_cast<uint8_t>(hi * 16 + lo));
            c.i += 2;
        }
    } else {
        return false;
    }
    return c.AtEnd() && v.data.size() <= kRegMaxValueData;
}

std::string Folded(std::string_view name) {
    std::string out(name);
    for (char& c : out) c = Lower(c);
    return out;
}

// Name indexes of the keys a parse has touched, so that reading a hive costs time in
// proportion to its size however many values or sub-keys one key holds.
class ParseIndex final {
public:
    void SetValue(Key& key, Value&& v) {
        auto& values = m_values[&key];
        if (values.empty() && !key.values.empty()) {
            for (size_t i = 0; i < key.values.size(); ++i) values.emplace(Folded(key.values[i].name), i);
        }
        const auto [at, added] = values.emplace(Folded(v.name), key.values.size());
        if (added) {
            key.values.push_back(std::move(v));
        } else {
            Value& old = key.values[at->second];
            old.type = v.type;
            old.data = std::move(v.data);
        }
    }
    Key& Descend(Key& root, const std::vector<std::string>& path) {
        Key* key = &root;
        for (const auto& part : path) {
            auto& subs = m_subKeys[key];
            const auto [at, added] = subs.emplace(Folded(part), nullptr);
            if (added) {
                key->subKeys.push_back(std::make_unique<Key>());
                key->subKeys.back()->name = part;
                at->second = key->subKeys.back().get();
            }
            key = at->second;
        }
        return *key;
    }

private:
    std::unordered_map<const Key*, std::unordered_map<std::string, size_t>> m_values;
    std::unordered_map<const Key*, std::unordered_map<std::string, Key*>> m_subKeys;
};

// ---- files -----------------------------------------------------------------

class Fd final {
public:
    explicit Fd(int fd = -1) noexcept : m_fd(fd) {}
    ~Fd() {
        if (m_fd >= 0) ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    [[nodiscard]] int get() const noexcept { return m_fd; }

private:
    int m_fd;
};

// Damaged: lines were left out, the rest read. Corrupt: nothing could be read.
enum class ReadState { Absent, Good, Damaged, Corrupt };

// Reads and parses the file at path. Failures to read (other than absence) are errors;
// failure (optional) then holds the errno of the call that failed, taken straight after it.
HRESULT ReadHiveFile(const std::string& path, Key& root, ReadState& state, std::string& error,
                     int* failure = nullptr) {
    root = Key{};
    state = ReadState::Absent;
    if (failure) *failure = 0;
    const int opened = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const int openError = errno;
    Fd fd(opened);
    if (fd.get() < 0) {
        if (openError == ENOENT || openError == ENOTDIR) return S_OK;
        if (failure) *failure = openError;
        return FromErrno(openError);
    }
    std::string text;
    char buffer[16384];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0) {
            const int readError = errno;
            if (readError == EINTR) continue;
            if (failure) *failure = readError;
            return FromErrno(readError);
        }
        if (got == 0) break;
        text.append(buffer, static_cast<size_t>(got));
        if (text.size() > kMaxFileSize) {
            state = ReadState::Corrupt;
            error = "file larger than the limit";
            return S_OK;
        }
    }
    size_t skipped = 0;
    state = !Parse(text, root, error, &skipped) ? ReadState::Corrupt
            : skipped > 0                       ? ReadState::Damaged
                                                : ReadState::Good;
    if (state != ReadState::Good) error += '\x1f' + std::to_string(std::hash<std::string>{}(text));
    return S_OK;
}

// True for a failure to read the hive file that stays until someone acts on the file and
// stops every use of it: no read of it can succeed, and no write either, since every write
// reads the hive first and gives up on such a failure. Only such a file moves aside.
// Any other failure (descriptors or memory running out, an I/O error, one not named here)
// may be gone at the next start, and moving the file then would cost every setting for
// nothing: the file stays.
bool FailureBlocksEveryUse(int error) noexcept {
    switch (error) {
    case EISDIR: // a folder in the file's place
    case ELOOP:  // a loop of symbolic links, or too many of them
    case EACCES: // the file's permission bits (or the system's rules) refuse this user
    case EPERM:
    case ENXIO:  // a socket in the file's place, or a device file without its device
        return true;
    default:
        return false;
    }
}

// Every operation reads the hive afresh: a damaged file is reported once for each content
// it has, not at every read. `error` ends in a separator and the content's hash.
void ReportDamage(const std::string& path, const std::string& error, ReadState state) {
    static std::mutex mutex;
    static std::unordered_map<std::string, std::string> reported;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        std::string& last = reported[path];
        if (last == error) return;
        last = error;
    }
    const std::string reason = error.substr(0, error.find('\x1f'));
    if (state == ReadState::Corrupt)
        Report("registry: hive file " + path + " is corrupt (" + reason + "); read as empty");
    else
        Report("registry: hive file " + path + " is damaged (" + reason + "); those lines are left out, the rest read");
}

// Keeps a damaged or corrupt file under a free ".corrupt" name before its first rewrite: a
// second link to it, so that the hive's own name never stands empty for a reader; a rename
// where the file system has no links (renamed, optional, then tells so). move: the file
// leaves the hive's name in any case.
HRESULT KeepAside(const std::string& path, std::string* keptAs = nullptr, bool move = false,
                  bool* renamed = nullptr) {
    if (renamed) *renamed = false;
    for (int n = 0; n < 100; ++n) {
        // Appended piece by piece: GCC 12 warns (-Wrestrict) on "literal" + std::string.
        std::string aside = path + ".corrupt";
        if (n != 0) {
            aside += '.';
            aside += std::to_string(n);
        }
        std::error_code ec;
        if (std::filesystem::symlink_status(aside, ec).type() != std::filesystem::file_type::not_found) continue;
        if (move) {
            // Without a link of its own: the hive's name is freed for the file that follows.
            if (::link(path.c_str(), aside.c_str()) != 0) {
                const int linkError = errno;
                if (linkError == EEXIST) continue;
                if (linkError != EPERM && linkError != ENOTSUP && linkError != EMLINK) return FromErrno(linkError);
                if (::rename(path.c_str(), aside.c_str()) != 0) return FromErrno(errno);
            } else if (::unlink(path.c_str()) != 0) {
                const int error = errno;
                (void)::unlink(aside.c_str());
                return FromErrno(error);
            }
        } else if (::link(path.c_str(), aside.c_str()) != 0) {
            const int linkError = errno;
            // Another process took that name a moment ago: the next one.
            if (linkError == EEXIST) continue;
            // A file system without links: the file itself moves aside.
            if (linkError != EPERM && linkError != ENOTSUP && linkError != EMLINK) return FromErrno(linkError);
            if (::rename(path.c_str(), aside.c_str()) != 0) return FromErrno(errno);
            if (renamed) *renamed = true;
        }
        Report("registry: the hive file as it was is kept as " + aside);
        if (keptAs) *keptAs = aside;
        return S_OK;
    }
    return E_FAIL;
}

bool WriteAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t put = ::write(fd, text.data(), text.size());
        if (put < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        text.remove_prefix(static_cast<size_t>(put));
    }
    return true;
}

// The new text of a hive is written beside it under this suffix and six characters of
// mkostemp's, then renamed over it.
constexpr std::string_view kWritingSuffix = ".writing.";

bool TempNameChar(char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Removes the files a writer of the hive left when it was killed before its rename. Run
// under the hive's lock, which every writer holds from before it makes its file until
// after the rename, so that any such file there belongs to a writer that has ended.
void RemoveLeftWrites(const std::string& path) {
    const std::filesystem::path hive(path);
    const std::string prefix = hive.filename().string() + std::string(kWritingSuffix);
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(hive.parent_path(), ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) continue;
        bool temp = true;
        for (size_t i = prefix.size(); i < name.size(); ++i) temp = temp && TempNameChar(name[i]);
        std::error_code removed;
        if (temp && it->symlink_status(removed).type() == std::filesystem::file_type::regular)
            std::filesystem::remove(it->path(), removed);
    }
}

HRESULT ReplaceFile(const std::string& path, const std::string& text, mode_t mode) {
    std::string temp = path + std::string(kWritingSuffix) + "XXXXXX";
    Fd fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (fd.get() < 0) return FromErrno(errno);
    const bool ok = ::fchmod(fd.get(), mode) == 0 && WriteAll(fd.get(), text) && ::fsync(fd.get()) == 0;
    const int error = errno;
    if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
        const int failure = ok ? errno : error;
        ::unlink(temp.c_str());
        return FromErrno(failure);
    }
    // Make the rename itself durable.
    const std::string folder = std::filesystem::path(path).parent_path().string();
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) ::fsync(dir.get());
    return S_OK;
}

// Keeps the damaged file at path aside (KeepAside) and writes text in its place. When the
// write fails (a full or read-only disk) the file is left as it was under the hive's name and
// the name it was kept under is given back, so that no later start or write takes one more
// ".corrupt" name for the same file; the result is then the write's failure and keptAs is
// left empty. Only when the file, moved by a rename, cannot go back does keptAs name it.
HRESULT KeepAsideAndReplace(const std::string& path, const std::string& text, mode_t mode, std::string* keptAs) {
    std::string aside;
    bool renamed = false;
    const HRESULT kept = KeepAside(path, &aside, false, &renamed);
    if (FAILED(kept)) return kept;
    const HRESULT written = ReplaceFile(path, text, mode);
    if (SUCCEEDED(written)) {
        if (keptAs) *keptAs = aside;
        return S_OK;
    }
    const bool back = renamed ? ::rename(aside.c_str(), path.c_str()) == 0 : ::unlink(aside.c_str()) == 0;
    const int backError = errno;
    if (back) {
        Report("registry: hive file " + path + " could not be rewritten; it stays as it was, and " + aside +
               " is given back");
    } else if (renamed) {
        Report("registry: hive file " + path + " could not be rewritten, nor put back (" +
               std::strerror(backError) + "); it stays as " + aside);
        if (keptAs) *keptAs = aside;
    } else {
        Report("registry: hive file " + path + " could not be rewritten; it stays as it was, and the link " + aside +
               " to it could not be removed (" + std::strerror(backError) + ")");
    }
    return written;
}

} // namespace

bool NamesEqual(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (Lower(a[i]) != Lower(b[i])) return false;
    }
    return true;
}

Key::~Key() {
    std::vector<std::unique_ptr<Key>> pending = std::move(subKeys);
    while (!pending.empty()) {
        std::unique_ptr<Key> key = std::move(pending.back());
        pending.pop_back();
        for (auto& sub : key->subKeys) pending.push_back(std::move(sub));
        key->subKeys.clear();
    }
}

Key& Key::operator=(Key&& other) noexcept {
    if (this != &other) {
        Key old(std::move(*this));
        name = std::move(other.name);
        values = std::move(other.values);
        subKeys = std::move(other.subKeys);
    }
    return *this;
}

Key* Key::FindSubKey(std::string_view wanted) const noexcept {
    for (const auto& k : subKeys) {
        if (NamesEqual(k->name, wanted)) return k.get();
    }
    return nullptr;
}

Value* Key::FindValue(std::string_view wanted) noexcept {
    for (auto& v : values) {
        if (NamesEqual(v.name, wanted)) return &v;
    }
    return nullptr;
}

const Value* Key::FindValue(std::string_view wanted) const noexcept {
    return const_cast<Key*>(this)->FindValue(wanted);
}

std::vector<std::string> SplitPath(std::string_view path) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('\\', start);
        if (end == std::string_view::npos) end = path.size();
        if (end > start) parts.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

bool ValidKeyPath(const std::vector<std::string>& path) noexcept {
    if (path.size() > kRegMaxKeyDepth) return false;
    for (const auto& part : path) {
        if (part.empty() || part.size() > kRegMaxKeyName) return false;
        for (const char c : part) {
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == '\\') return false;
        }
    }
    return true;
}

Key* Resolve(const Key& root, const std::vector<std::string>& path) noexcept {
    Key* key = const_cast<Key*>(&root);
    for (const auto& part : path) {
        key = key->FindSubKey(part);
        if (!key) return nullptr;
    }
    return key;
}

Key& ResolveOrCreate(Key& root, const std::vector<std::string>& path, bool& created) {
    created = false;
    Key* key = &root;
    for (const auto& part : path) {
        Key* next = key->FindSubKey(part);
        created = next == nullptr;
        if (!next) {
            key->subKeys.push_back(std::make_unique<Key>());
            next = key->subKeys.back().get();
            next->name = part;
        }
        key = next;
    }
    return *key;
}

bool Parse(std::string_view text, Key& root, std::string& error, size_t* skipped) {
    root = Key{};
    error.clear();
    if (skipped) *skipped = 0;
    if (text.empty()) return true;
    Key* current = &root;
    ParseIndex index;
    size_t lineNo = 0;
    size_t pos = 0;
    size_t bad = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        ++lineNo;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // A damaged line is left out and the rest of the file kept: one typo must not cost
        // every other setting. The first reason is the one reported.
        const auto skip = [&](const char* why) {
            if (bad++ == 0) error = std::string(why) + " at line " + std::to_string(lineNo);
        };
        if (lineNo == 1) {
            if (line != kSignature) {
                error = "missing signature at line 1";
                root = Key{};
                return false;
            }
            continue;
        }
        if (line.empty() || line.front() == ';') continue;
        if (line.front() == '[') {
            // The values under a key name that cannot be read belong to no key we know:
            // they are left out with it, up to the next key name.
            current = nullptr;
            if (line.back() != ']') {
                skip("unclosed key name");
                continue;
            }
            const auto parts = SplitPath(line.substr(1, line.size() - 2));
            if (parts.size() > kRegMaxKeyDepth) {
                skip("keys nested too deep");
                continue;
            }
            if (!ValidKeyPath(parts)) {
                skip("invalid key name");
                continue;
            }
            current = &index.Descend(root, parts);
            continue;
        }
        if (current == nullptr) {
            skip("value under an unreadable key name");
            continue;
        }
        Cursor c{line};
        Value v;
        if (!ParseValue(c, v)) {
            skip("malformed value");
            continue;
        }
        index.SetValue(*current, std::move(v));
    }
    if (skipped) *skipped = bad;
    if (bad > 1) error += " and " + std::to_string(bad - 1) + " more line" + (bad > 2 ? "s" : "");
    return true;
}

std::string Serialize(const Key& root) {
    std::string out;
    out += kSignature;
    out += '\n';
    out += kLegend;
    out += '\n';
    for (const auto& v : root.values) AppendValue(out, v);
    std::string path;
    AppendKey(out, root, path);
    return out;
}

HRESULT Load(RegistryHive hive, Key& root) {
    const std::string path = RegistryHivePath(hive);
    if (path.empty()) return E_FAIL;
    ReadState state = ReadState::Absent;
    std::string error;
    const HRESULT hr = ReadHiveFile(path, root, state, error);
    if (FAILED(hr)) return hr;
    if (state == ReadState::Corrupt || state == ReadState::Damaged) ReportDamage(path, error, state);
    return S_OK;
}

HRESULT Change(RegistryHive hive, const ChangeFunction& change) {
    const std::string path = RegistryHivePath(hive);
    if (path.empty()) return E_FAIL;
    std::error_code ec;
    const auto folder = std::filesystem::path(path).parent_path();
    std::filesystem::create_directories(folder, ec);
    if (ec) return FromErrno(ec.value());

    // A hive that exists keeps its permission bits across the rewrite, so access that an
    // administrator granted to the store survives every later write.
    mode_t newMode = hive == RegistryHive::CurrentUser ? 0600 : 0644;
    struct stat existing {};
    if (::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) newMode = existing.st_mode & 07777;
    Fd lock(::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, newMode));
    if (lock.get() < 0) return FromErrno(errno);
    while (::flock(lock.get(), LOCK_EX) != 0) {
        if (errno != EINTR) return FromErrno(errno);
    }

    RemoveLeftWrites(path);

    Key root;
    ReadState state = ReadState::Absent;
    std::string error;
    HRESULT hr = ReadHiveFile(path, root, state, error);
    if (FAILED(hr)) return hr;
    if (state == ReadState::Corrupt || state == ReadState::Damaged) ReportDamage(path, error, state);

    bool changed = false;
    hr = change(root, changed);
    if (FAILED(hr) || !changed) return hr;

    mode_t mode = newMode;
    struct stat st {};
    if (state != ReadState::Absent && ::stat(path.c_str(), &st) == 0) mode = st.st_mode & 0777;
    const std::string text = Serialize(root);
    const HRESULT written = state == ReadState::Corrupt || state == ReadState::Damaged
                                ? KeepAsideAndReplace(path, text, mode, nullptr)
                                : ReplaceFile(path, text, mode);
    return FAILED(written) ? written : hr;
}

HRESULT CheckFile(RegistryHive hive, RegistryHiveCheck& check) {
    check = RegistryHiveCheck{};
    const std::string path = RegistryHivePath(hive);
    if (path.empty()) return E_FAIL;
    check.file = path;
    mode_t mode = hive == RegistryHive::CurrentUser ? 0600 : 0644;
    struct stat existing {};
    if (::stat(path.c_str(), &existing) == 0) {
        mode = existing.st_mode & 0777;
    } else {
        const int statError = errno;
        if (statError == ENOENT || statError == ENOTDIR) return S_OK;
        // Something stands under the name that cannot be looked at (a loop of links, say):
        // the read below tells what.
    }
    const int lockFd = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, mode & 0666);
    int lockError = lockFd < 0 ? errno : 0;
    Fd lock(lockFd);
    if (lock.get() >= 0) {
        while (::flock(lock.get(), LOCK_EX) != 0) {
            const int flockError = errno;
            if (flockError == EINTR) continue;
            lockError = flockError;
            break;
        }
    }
    // Without the lock nothing is moved or written: a writer could be in the middle.
    const bool locked = lockError == 0;
    Key root;
    ReadState state = ReadState::Absent;
    std::string error;
    int readError = 0;
    const HRESULT read = ReadHiveFile(path, root, state, error, &readError);
    if (SUCCEEDED(read) && state != ReadState::Corrupt && state != ReadState::Damaged) return S_OK;
    check.damaged = true;
    if (FAILED(read)) {
        const std::string why = std::strerror(readError);
        if (!FailureBlocksEveryUse(readError)) {
            // A failure that may pass (no descriptor or memory left just now, the disk failing
            // a read): the file stays where it is, as it is, and the hive reads as it can.
            check.reason = "it could not be read just now (" + why + ")";
            check.keepResult = read;
            Report("registry: hive file " + path + " could not be read just now (" + why + "); it is left in place");
            return S_OK;
        }
        // A file that cannot be read costs every setting at every start, and no write can
        // succeed over it: it moves aside and the hive starts afresh.
        check.reason = "it cannot be read (" + why + ")";
        if (!locked) {
            check.keepResult = FromErrno(lockError);
            return S_OK;
        }
        Report("registry: hive file " + path + " cannot be read; it is moved aside");
        check.keepResult = KeepAside(path, &check.keptAs, true);
        return S_OK;
    }
    ReportDamage(path, error, state);
    const std::string reason = error.substr(0, error.find('\x1f'));
    check.reason = state == ReadState::Corrupt ? "it is no settings file (" + reason + ")" : reason;
    if (!locked) {
        check.keepResult = FromErrno(lockError);
        return S_OK;
    }
    // The file as it was is kept, and the hive holds what could be read: the damage is
    // told once, not at every start. A rewrite that fails leaves the file as it was, kept
    // nowhere else, and its reason is told.
    check.keepResult = KeepAsideAndReplace(path, Serialize(root), mode, &check.keptAs);
    return S_OK;
}

} // namespace platform::hive

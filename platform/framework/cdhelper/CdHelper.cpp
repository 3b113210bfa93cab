// The two classes of the CD helper module. Each keeps its state under one mutex;
// methods catch everything, so no exception leaves an interface call.

#include "platform/framework/cdhelper/CdHelper.h"

#include "platform/com/ComPtr.h"
#include "platform/text/NoCase.h"
#include "platform/text/Utf.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace platform::cdhelper {
namespace {

// Two independent COM objects prepare a CD's contents, and this counter, raised and lowered by a
// member of both, tells how many are alive. The image helper collects items by index, and LayOut
// builds a temporary name tree from them, makes the names legal and unique, and stores the final
// paths for the getters; adding an item afterwards calls for another LayOut. The text helper takes
// code pages and limits first and then pairs of texts, which Build checks against the limits and
// GetTextList encodes afresh at each call. Factory functions at the end create both through one
// template.
std::atomic<int> g_live{0};

// Counts its owner by living as a member of it. Copying is deleted because a copy would lower the
// count without having raised it.
struct LiveCount {
    LiveCount() noexcept { ++g_live; }
    ~LiveCount() { --g_live; }
    LiveCount(const LiveCount&) = delete;
    LiveCount& operator=(const LiveCount&) = delete;
};

// ---- names on the disc ----------------------------------------------------------

bool IsJolietForbidden(char16_t c) noexcept
{
    return c < 0x20 || c == u'*' || c == u'/' || c == u':' || c == u';' || c == u'?' || c == u'\\';
}

// Swaps one unit for one unit, so the length stays the same and a later cut to the limit needs no
// second look. Surrogates lie outside the forbidden set and pass unchanged.
std::u16string ReplaceForbidden(std::u16string_view name)
{
    std::u16string out(name);
    for (char16_t& c : out)
        if (IsJolietForbidden(c))
            c = u'_';
    return out;
}

// Cuts text to at most limit units without splitting a surrogate pair.
std::u16string CutUnits(std::u16string_view text, size_t limit)
{
    if (text.size() <= limit)
        return std::u16string(text);
    size_t end = limit;
    // A high surrogate as the last kept unit would lose its partner, so it goes too. With limit 16
    // and such a unit at index 15, the result has 15 units.
    if (end > 0 && text[end - 1] >= 0xD800 && text[end - 1] <= 0xDBFF)
        --end;
    return std::u16string(text.substr(0, end));
}

// Splits "base.ext" at the last dot that is not the first character.
void SplitExtension(std::u16string_view name, std::u16string_view& base, std::u16string_view& ext)
{
    const size_t dot = name.find_last_of(u'.');
    // An extension counts with its dot and may have at most 16 units; a longer tail is treated as
    // part of the base. This keeps room for the base when FitName reserves space for the
    // extension. ".profile" has its dot first and so is all base.
    if (dot == std::u16string_view::npos || dot == 0 || name.size() - dot > 16) {
        base = name;
        ext = {};
        return;
    }
    base = name.substr(0, dot);
    // The dot stays with the extension, so base and ext joined give the name again.
    ext = name.substr(dot);
}

// The name with suffix put between base and extension, cut so that it fits limit.
std::u16string FitName(std::u16string_view name, std::u16string_view suffix, size_t limit)
{
    std::u16string_view base;
    std::u16string_view ext;
    SplitExtension(name, base, ext);
    // Without this branch the subtraction below would wrap around in size_t, or leave no unit for
    // the base. Here the extension loses its protection and the whole text is cut.
    if (ext.size() + suffix.size() >= limit)
        return CutUnits(std::u16string(name) + std::u16string(suffix), limit);
    // Only the base is shortened. For a 70-unit base, ".txt", suffix "~1" and limit 64, it keeps
    // 64 - 4 - 2 = 58 units.
    std::u16string out = CutUnits(base, limit - ext.size() - suffix.size());
    out += suffix;
    out += ext;
    return out;
}

// Handles a single name without knowing its neighbours, so two names may come out equal; making
// them unique is left to Node::Assign.
std::u16string AdjustName(std::u16string_view name)
{
    return FitName(ReplaceForbidden(name), {}, kJolietNameLength);
}

// ---- the data-image helper ------------------------------------------------------

class CDataImageHelper final : public ComObject<ICdDataImageHelper> {
public:
    HRESULT NewImage() noexcept override
    {
        std::lock_guard lock(m_lock);
        m_items.clear();
        // The getters refuse from here until the next LayOut.
        m_laidOut = false;
        return S_OK;
    }
    HRESULT AddFolder(int32_t index, const char16_t* path) noexcept override { return Add(index, path, true, 0); }
    HRESULT AddFile(int32_t index, const char16_t* path, uint32_t sizeLow, uint32_t sizeHigh) noexcept override
    {
        // The high half is widened before the shift, as shifting a 32-bit value by 32 is
        // undefined. sizeHigh 1 with sizeLow 0 gives 4294967296.
        return Add(index, path, false, (uint64_t{sizeHigh} << 32) | sizeLow);
    }
    HRESULT LayOut(int32_t layout) noexcept override
    {
        if (layout != kJolietLayout)
            return E_INVALIDARG;
        try {
            std::lock_guard lock(m_lock);
            Node root;
            // The map runs in rising index order, so the item with the lowest index meets a name
            // first and has the first claim to it. Folders that appear only inside a path get
            // nodes as well, and items with equal paths share one node.
            for (auto& [index, item] : m_items) {
                Node* node = &root;
                for (const std::u16string& part : Split(item.path))
                    node = &node->Child(part);
                item.node = node;
            }
            // Names must be final throughout the tree before any path is read, since a path is put
            // together from the names of all its ancestors.
            root.Assign();
            for (auto& [index, item] : m_items) {
                item.finalPath = item.node->FinalPath();
                item.node = nullptr; // the tree goes with this call
            }
            // Set last, so that a first layout that runs out of memory does not open the getters.
            m_laidOut = true;
            return S_OK;
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
    }
    HRESULT GetFolderPath(int32_t index, BStr* path) noexcept override { return Get(index, true, path); }
    HRESULT GetFilePath(int32_t index, BStr* path) noexcept override { return Get(index, false, path); }
    HRESULT AdjustVolumeName(const char16_t* name, BStr* adjusted) noexcept override
    {
        if (!name || !adjusted)
            return E_POINTER;
        // A volume name has no extension to protect, so the cut to 16 units simply drops the end.
        try {
            *adjusted = BStr(CutUnits(ReplaceForbidden(name), kJolietVolumeLength));
            return S_OK;
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
    }
    HRESULT AdjustFileName(const char16_t* name, BStr* adjusted) noexcept override
    {
        if (!name || !adjusted)
            return E_POINTER;
        try {
            *adjusted = BStr(AdjustName(name));
            return S_OK;
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
    }

private:
    // One name of the tree; children keep the order in which they were first met, so
    // the first of two clashing names keeps its own.
    struct Node {
        // The name as recorded; Child matches on this one, while finalName is filled by Assign.
        std::u16string name;
        std::u16string finalName;
        Node* parent = nullptr;
        // Held by pointer so that nodes stay in place when the vector grows; parent links and
        // Item::node point at them during LayOut.
        std::vector<std::unique_ptr<Node>> children;

        // Finds the child or adds it. The match is exact, so "Readme" and "README" become two
        // nodes here and are told apart later by Assign, which ignores case.
        Node& Child(const std::u16string& part)
        {
            for (auto& c : children)
                if (c->name == part)
                    return *c;
            children.push_back(std::make_unique<Node>());
            children.back()->name = part;
            children.back()->parent = this;
            return *children.back();
        }
        // Settles the names of one folder, then goes down into each child. Names need to be unique
        // among siblings only, which is why used starts empty at each level.
        void Assign()
        {
            std::vector<std::u16string> used;
            auto taken = [&used](std::u16string_view n) {
                return std::any_of(used.begin(), used.end(), [n](const auto& u) { return EqualsNoCase(u, n); });
            };
            for (auto& c : children) {
                const std::u16string clean = ReplaceForbidden(c->name);
                std::u16string candidate = FitName(clean, {}, kJolietNameLength);
                // The suffix is always fitted to the clean name, not to the last candidate, so
                // numbers do not pile up. "a:b.txt" and "a?b.txt" both clean to "a_b.txt"; the
                // second becomes "a_b~1.txt", and a third such name "a_b~2.txt".
                for (int n = 1; taken(candidate); ++n) {
                    std::u16string suffix(1, u'~');
                    suffix += Utf8ToUtf16(std::to_string(n));
                    candidate = FitName(clean, suffix, kJolietNameLength);
                }
                c->finalName = candidate;
                used.push_back(std::move(candidate));
                c->parent = this;
                c->Assign();
            }
        }
        std::u16string FinalPath() const
        {
            // The root has no name of its own, and the loop below would give an empty path for it.
            // An item recorded as a single backslash ends here.
            if (!parent)
                return u"\\";
            std::u16string path;
            // Climbs from the leaf and puts each name in front, stopping before the nameless root.
            for (const Node* n = this; n->parent; n = n->parent)
                path.insert(0, u"\\" + n->finalName);
            return path;
        }
    };
    struct Item {
        bool folder = false;
        std::u16string path;
        uint64_t size = 0;
        // Points into the tree of a running LayOut and must not be used after it.
        Node* node = nullptr;
        std::u16string finalPath;
    };

    static std::vector<std::u16string> Split(std::u16string_view path)
    {
        std::vector<std::u16string> parts;
        size_t start = 0;
        while (start <= path.size()) {
            // At the last part find returns npos, which min turns into the end of the path; start
            // then passes the size and the loop stops.
            const size_t end = std::min(path.find(u'\\', start), path.size());
            // Empty parts are dropped, so a leading, doubled or trailing backslash adds no node.
            if (end > start)
                parts.emplace_back(path.substr(start, end - start));
            start = end + 1;
        }
        return parts;
    }

    // Shared by folders and files, which is what gives them one index space. An index can be used
    // again only after NewImage.
    HRESULT Add(int32_t index, const char16_t* path, bool folder, uint64_t size) noexcept
    {
        if (!path)
            return E_POINTER;
        if (index < 0 || path[0] != u'\\')
            return E_INVALIDARG;
        try {
            std::lock_guard lock(m_lock);
            if (m_items.contains(index))
                return E_INVALIDARG;
            // The right side is evaluated first, so a failed copy of the path leaves no empty item
            // under the index.
            m_items[index] = Item{folder, path, size, nullptr, {}};
            // A new item can change the tree, so paths from an earlier layout are withheld until
            // LayOut runs again.
            m_laidOut = false;
            return S_OK;
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
    }
    HRESULT Get(int32_t index, bool folder, BStr* path) noexcept
    {
        if (!path)
            return E_POINTER;
        try {
            std::lock_guard lock(m_lock);
            if (!m_laidOut)
                return E_UNEXPECTED;
            const auto it = m_items.find(index);
            // The kind must match too: asking for a file path with a folder's index is refused
            // like an unknown index.
            if (it == m_items.end() || it->second.folder != folder)
                return E_INVALIDARG;
            *path = BStr(it->second.finalPath);
            return S_OK;
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
    }

    LiveCount m_live;
    std::mutex m_lock;
    std::map<int32_t, Item> m_items;
    bool m_laidOut = false;
};

// ---- CD-Text encoding -----------------------------------------------------------

bool IsControl(char32_t c) noexcept
{
    // Covers the codes below 0x20, DEL and the range 0x80 to 0x9F, which are controls in Latin-1
    // as well.
    return c < 0x20 || (c >= 0x7F && c < 0xA0);
}

// ASCII spellings of Latin Extended-A, U+0100 to U+017F, one letter each; the four
// ligatures are spelt out below.
constexpr std::string_view kLatinExtendedA =
    "AaAaAaCcCcCcCcDdDdEeEeEeEeEeGgGgGgGgHhHhIiIiIiIiIi??JjKkkLlLlLlLlLlNnNnNnnNnOoOoOo??RrRrRrSsSsSsSsTtTtTtUuUuUuUuUuUuWwYyYZzZzZzs";
// Latin1Form indexes the table with c - 0x100 and no further check, so a letter lost or added in
// an edit must stop the build.
static_assert(kLatinExtendedA.size() == 0x80);

// What Latin-1 holds for c: c itself, a transliteration, nothing for a control
// character or a combining mark, or "?" when there is none.
std::u16string Latin1Form(char32_t c)
{
    if (IsControl(c) || (c >= 0x300 && c <= 0x36F))
        return {};
    if (c <= 0xFF)
        return std::u16string(1, static_cast<char16_t>(c));
    // Must come before the table lookup, because the table holds '?' at the places of the four
    // ligatures.
    switch (c) {
    case 0x132: return u"IJ";
    case 0x133: return u"ij";
    case 0x152: return u"OE";
    case 0x153: return u"oe";
    case 0x2018: case 0x2019: case 0x201A: case 0x2032: return u"'";
    case 0x201C: case 0x201D: case 0x201E: case 0x2033: return u"\"";
    case 0x2010: case 0x2011: case 0x2012: case 0x2013: case 0x2014: case 0x2015: case 0x2212: return u"-";
    case 0x2026: return u"...";
    case 0x2022: return u"\u00B7";
    case 0x20AC: return u"EUR";
    case 0x2122: return u"TM";
    case 0x3000: return u" ";
    default: break;
    }
    // For example, U+0160 gives index 0x60, which holds 'S'.
    if (c >= 0x100 && c <= 0x17F)
        return std::u16string(1, static_cast<char16_t>(kLatinExtendedA[c - 0x100]));
    // U+FF21 becomes 0x20 + 0x21 = 0x41, the plain 'A'.
    if (c >= 0xFF01 && c <= 0xFF5E) // full-width ASCII
        return std::u16string(1, static_cast<char16_t>(c - 0xFF01 + 0x21));
    return u"?";
}

// Converts one code point at a time to CP932; a point the set lacks gives nothing.
class Cp932Encoder final {
public:
    // iconv_open reports failure with the value -1, not null. The encoder then still exists, and
    // Encode refuses every character, so callers fall back to their replacement.
    Cp932Encoder() : m_cd(iconv_open("CP932", "UTF-8")) {}
    ~Cp932Encoder()
    {
        if (m_cd != reinterpret_cast<iconv_t>(-1))
            iconv_close(m_cd);
    }
    Cp932Encoder(const Cp932Encoder&) = delete;
    Cp932Encoder& operator=(const Cp932Encoder&) = delete;

    // Appends to out only on success. AdjustCDText relies on this when it takes an empty result as
    // a refusal.
    [[nodiscard]] bool Encode(char32_t c, std::string& out)
    {
        if (m_cd == reinterpret_cast<iconv_t>(-1))
            return false;
        std::string in;
        AppendUtf8(in, c);
        std::array<char, 8> buffer{};
        char* inPtr = in.data();
        size_t inLeft = in.size();
        char* outPtr = buffer.data();
        size_t outLeft = buffer.size();
        // Puts the descriptor back into its initial state, so that a failed character leaves
        // nothing behind for the next one.
        iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
        if (iconv(m_cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1) || inLeft != 0)
            return false;
        out.append(buffer.data(), buffer.size() - outLeft);
        return true;
    }

private:
    // Conversion changes the descriptor's state, so an encoder must not be shared between threads;
    // the methods below make one per call.
    iconv_t m_cd;
};

// One text in the character set of a block; a character the set lacks (or one the
// writer refuses, a control character) becomes '?'.
std::string EncodeText(int32_t codePage, std::u16string_view text, Cp932Encoder* japanese)
{
    std::string out;
    // DecodeUtf16 moves pos on by the units it used, so a surrogate pair counts as one character
    // and yields one '?' when it has no code.
    for (size_t pos = 0; pos < text.size();) {
        const char32_t c = DecodeUtf16(text, pos);
        // Tested before the conversion, which could let a control through. A line feed inside a
        // text would otherwise look like the end of a line in GetTextList.
        if (IsControl(c)) {
            out += '?';
        } else if (codePage == kCdTextJapanese && japanese) {
            if (!japanese->Encode(c, out))
                out += '?';
        } else {
            // Latin-1 codes equal the first 256 code points, so the value is its own byte.
            out += c <= 0xFF ? static_cast<char>(c) : '?';
        }
    }
    return out;
}

class CCdTextHelper final : public ComObject<ICdTextHelper> {
public:
    HRESULT SetCodePages(int32_t count, const int32_t* codePages) noexcept override
    {
        if (count < 0 || (count > 0 && !codePages))
            return count < 0 ? E_INVALIDARG : E_POINTER;
        try {
            // The pages are checked in a local copy and swapped in at the end, so a refused call
            // keeps the earlier list. A count of 0 empties it.
            std::vector<int32_t> pages(codePages, codePages + count);
            for (int32_t page : pages)
                if (page != kCdTextEuropean && page != kCdTextJapanese)
                    return E_INVALIDARG;
            std::lock_guard lock(m_lock);
            m_codePages = std::move(pages);
            return S_OK;
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
    }
    HRESULT SetMaxLengths(int32_t count, const int32_t* categories, const int32_t* lengths) noexcept override
    {
        if (count < 0)
            return E_INVALIDARG;
        if (count > 0 && (!categories || !lengths))
            return E_POINTER;
        try {
            std::lock_guard lock(m_lock);
            // Limits are merged by category: one named here is overwritten, others keep their
            // value.
            for (int32_t i = 0; i < count; ++i)
                m_limits[categories[i]] = lengths[i];
            return S_OK;
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
    }
    HRESULT Clear() noexcept override
    {
        // Code pages and limits survive, so the next disc's texts can be added without setting
        // them again.
        std::lock_guard lock(m_lock);
        m_pairs.clear();
        m_tracks.clear();
        return S_OK;
    }
    HRESULT AddTrack(const char16_t* sourcePath) noexcept override
    {
        if (!sourcePath)
            return E_POINTER;
        try {
            std::lock_guard lock(m_lock);
            m_tracks.emplace_back(sourcePath);
            return S_OK;
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
    }
    HRESULT AddTexts(int32_t pageCount, const int32_t* codePage, int32_t count, const int32_t* categories,
                     const BStr* texts) noexcept override
    {
        if (pageCount != 1 || count != 2)
            return E_INVALIDARG;
        if (!codePage || !categories || !texts)
            return E_POINTER;
        try {
            std::lock_guard lock(m_lock);
            // Zero stands for every block. A named page must have been given to SetCodePages
            // before; the pair is stored the same way in both cases.
            if (*codePage != 0 && std::find(m_codePages.begin(), m_codePages.end(), *codePage) == m_codePages.end())
                return E_INVALIDARG;
            // Filled by category rather than by position, so the performer may come first. Because
            // the pair is local, a refused category adds nothing to the list.
            std::array<std::u16string, 2> pair;
            for (int32_t i = 0; i < count; ++i) {
                if (categories[i] != kCdTextTitle && categories[i] != kCdTextPerformer)
                    return E_INVALIDARG;
                pair[static_cast<size_t>(categories[i])] = std::u16string(texts[i].View());
            }
            m_pairs.push_back(std::move(pair));
            return S_OK;
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
    }
    HRESULT Build(int32_t mode) noexcept override
    {
        if (mode != 0 && mode != 1)
            return E_INVALIDARG;
        try {
            std::lock_guard lock(m_lock);
            Cp932Encoder japanese;
            // Encodes every text for every page and category and keeps none of the results.
            // S_FALSE counts as success for the usual SUCCEEDED test, so a caller has to compare
            // with S_OK to notice a text that is too long.
            for (int32_t page : m_codePages)
                for (int32_t category : {kCdTextTitle, kCdTextPerformer}) {
                    const auto limit = m_limits.find(category);
                    int32_t bytes = 0;
                    for (const auto& pair : m_pairs) {
                        const std::string line = EncodeText(page, pair[static_cast<size_t>(category)], &japanese);
                        const auto size = static_cast<int32_t>(line.size());
                        // A category without a limit is held back by the list size alone.
                        if (limit != m_limits.end() && size > limit->second)
                            return S_FALSE;
                        // The writer stores each line with CR LF and keeps a zero.
                        if (bytes + size + 3 > kCdTextListBytes)
                            return S_FALSE;
                        // The closing zero is counted in the test but not carried over, as a list
                        // has just one. A single line of 1997 bytes gives 1997 + 3 = 2000 and
                        // fits, while 1998 does not; two lines of 500 bring the sum to 1004.
                        bytes += size + 2;
                    }
                }
            return S_OK;
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
    }
    HRESULT GetTextList(int32_t codePage, int32_t category, int32_t* length, int32_t bufferLength,
                        char* buffer) noexcept override
    {
        if (!length)
            return E_POINTER;
        if (category != kCdTextTitle && category != kCdTextPerformer)
            return E_INVALIDARG;
        try {
            std::lock_guard lock(m_lock);
            if (std::find(m_codePages.begin(), m_codePages.end(), codePage) == m_codePages.end())
                return E_INVALIDARG;
            Cp932Encoder japanese;
            std::string list;
            // Titles "AB" and "C" give "AB", a line feed and "C": length 4, for which the buffer
            // needs 5 bytes. An empty text still keeps its line, so line numbers match the order
            // of the pairs.
            for (size_t i = 0; i < m_pairs.size(); ++i) {
                if (i > 0)
                    list += '\n';
                list += EncodeText(codePage, m_pairs[i][static_cast<size_t>(category)], &japanese);
            }
            *length = static_cast<int32_t>(list.size());
            // The length is already set here, for this query and for the refusal below. The lock
            // covers one call only, so texts added between the query and the copy can make the
            // buffer too small.
            if (!buffer || bufferLength <= 0)
                return S_OK;
            if (bufferLength <= *length)
                return E_INVALIDARG;
            std::copy(list.begin(), list.end(), buffer);
            buffer[list.size()] = '\0';
            return S_OK;
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
    }
    HRESULT AdjustCDText(int32_t reserved, const char16_t* text, int32_t category, int32_t codePage,
                         BStr* adjusted) noexcept override
    {
        if (!text || !adjusted)
            return E_POINTER;
        if (reserved != 0 || (codePage != 0 && codePage != kCdTextEuropean && codePage != kCdTextJapanese))
            return E_INVALIDARG;
        try {
            // Stands in for a category that has no limit set; the category itself is not checked.
            int32_t limit = 255;
            {
                // The lock covers just the lookup, since the conversion below works on local data.
                std::lock_guard lock(m_lock);
                if (const auto it = m_limits.find(category); it != m_limits.end())
                    limit = it->second;
            }
            Cp932Encoder japanese;
            const std::u16string_view in(text);
            std::u16string out;
            size_t bytes = 0;
            for (size_t pos = 0; pos < in.size();) {
                const size_t start = pos;
                const char32_t c = DecodeUtf16(in, pos);
                std::u16string form;
                std::string encoded;
                // A character CP932 can hold is kept as it was, surrogate pair included. Any other
                // goes through Latin1Form, which drops controls and spells out what it can.
                if (codePage == kCdTextJapanese && !IsControl(c) && japanese.Encode(c, encoded))
                    form = std::u16string(in.substr(start, pos - start));
                else
                    form = Latin1Form(c);
                // Measures the replacement in bytes of the block. A dropped character has an empty
                // form, costs nothing and cannot end the loop.
                if (encoded.empty())
                    encoded = EncodeText(codePage, form, &japanese);
                // Stops at the first character that does not fit, so a two-byte code or a
                // spelt-out form is never split. With limit 4, "AB" and a euro sign need 2 + 3 = 5
                // bytes, and "AB" remains. A negative limit counts as 0, since the cast would make
                // it huge.
                if (bytes + encoded.size() > static_cast<size_t>(std::max(limit, 0)))
                    break;
                bytes += encoded.size();
                out += form;
            }
            *adjusted = BStr(out);
            return S_OK;
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
    }

private:
    LiveCount m_live;
    std::mutex m_lock;
    std::vector<int32_t> m_codePages;
    // Longest text in bytes, by category; used by Build and AdjustCDText.
    std::map<int32_t, int32_t> m_limits;
    std::vector<std::u16string> m_tracks;
    std::vector<std::array<std::u16string, 2>> m_pairs; // title, performer; the disc's first
};

// Gives creation one set of rules for both classes: out is null after any failure that follows its
// own check, and aggregation is refused.
template <class T>
HRESULT Create(IUnknown* outer, const IID& iid, void** out) noexcept
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (outer)
        return CLASS_E_NOAGGREGATION;
    // The nothrow form reports a lack of memory as null, which suits a noexcept function without a
    // try block.
    T* object = new (std::nothrow) T();
    if (!object)
        return E_OUTOFMEMORY;
    ComPtr<T> owner;
    // The object has an owner before QueryInterface runs, so a refused iid does not leave it
    // without one.
    owner.Attach(object);
    return owner->QueryInterface(iid, out);
}

} // namespace

HRESULT CreateDataImageHelper(IUnknown* outer, const IID& iid, void** out) noexcept
{
    return Create<CDataImageHelper>(outer, iid, out);
}

HRESULT CreateCdTextHelper(IUnknown* outer, const IID& iid, void** out) noexcept
{
    return Create<CCdTextHelper>(outer, iid, out);
}

int LiveHelperObjects() noexcept
{
    // A snapshot: another thread may create or release an object right after the read.
    return g_live.load();
}

} // namespace platform::cdhelper

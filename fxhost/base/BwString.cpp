/*
 * Implements shared wide texts, file name conversion, bounded copies into caller buffers, and the
 * byte streams used for saving. A wide text serialises itself through BW_WRITESTREAM, which
 * appends to a BW_BYTEBUF, and comes back through BW_READSTREAM, which moves a position over its
 * own copy of the data. Reads check the bytes left before they copy, and a failed read does not
 * move the position. A caller must therefore read values in the order they were written and stop
 * at the first failure.
 */
#include "fxhost/base/BwString.h"

#include "platform/text/Utf.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace fxhost {

namespace {
constexpr char kBrokenFile[] = "このファイルは壊れている";

// npos is the largest size_t, so std::max would pick it whenever one kind of separator is absent;
// both cases are settled before the comparison.
size_t LastSeparator(std::u16string_view s) noexcept
{
    const size_t a = s.rfind(u'\\');
    const size_t b = s.rfind(u'/');
    if (a == std::u16string_view::npos)
        return b;
    if (b == std::u16string_view::npos)
        return a;
    return std::max(a, b);
}

size_t ExtensionDot(std::u16string_view s) noexcept
{
    const size_t dot = s.rfind(u'.');
    if (dot == std::u16string_view::npos)
        return dot;
    // A dot before the last separator belongs to a folder: in "a.b/c" the dot is at 1 and the
    // separator at 3, so there is no extension.
    const size_t sep = LastSeparator(s);
    if (sep != std::u16string_view::npos && sep > dot)
        return std::u16string_view::npos;
    return dot;
}
} // namespace

BW_WSTRING::BW_WSTRING() : m_buf(std::make_shared<BW_WSTRBUF>()) {}
BW_WSTRING::BW_WSTRING(std::u16string_view text) : m_buf(std::make_shared<BW_WSTRBUF>(BW_WSTRBUF{std::u16string(text)}))
{
}
BW_WSTRING::BW_WSTRING(std::string_view utf8)
    : m_buf(std::make_shared<BW_WSTRBUF>(BW_WSTRBUF{platform::Utf8ToUtf16(utf8)}))
{
}
// Appending in place is fine here, because the buffer was made a moment ago and no other handle
// shares it yet.
BW_WSTRING::BW_WSTRING(std::u16string_view a, std::u16string_view b) : BW_WSTRING(a) { m_buf->m_text.append(b); }

std::string BW_WSTRING::Utf8() const { return platform::Utf16ToUtf8(m_buf->m_text); }
void BW_WSTRING::Assign(std::string_view utf8) { m_buf->m_text = platform::Utf8ToUtf16(utf8); }

void BW_WSTRING::Append(std::u16string_view text)
{
    // The old buffer stays alive until the joined text is complete, so text may be a view into
    // this very handle.
    auto joined = std::make_shared<BW_WSTRBUF>(*m_buf);
    joined->m_text.append(text);
    m_buf = std::move(joined);
}

void BW_WSTRING::Append(std::string_view utf8) { Append(std::u16string_view(platform::Utf8ToUtf16(utf8))); }

BW_WSTRING BW_WSTRING::Extension() const
{
    const size_t dot = ExtensionDot(View());
    return dot == std::u16string::npos ? BW_WSTRING() : BW_WSTRING(View().substr(dot + 1));
}

BW_WSTRING BW_WSTRING::WithoutExtension() const
{
    // Without an extension dot is npos, and substr(0, npos) yields the whole text.
    const size_t dot = ExtensionDot(View());
    return BW_WSTRING(View().substr(0, dot));
}

BW_WSTRING BW_WSTRING::Upper() const
{
    std::u16string s = m_buf->m_text;
    for (char16_t& c : s)
        if (c >= u'a' && c <= u'z')
            c = static_cast<char16_t>(c - u'a' + u'A');
    return BW_WSTRING(std::u16string_view(s));
}

bool BW_WSTRING::Serialize(BW_WRITESTREAM& out) const
{
    const std::u16string& text = m_buf->m_text;
    // The largest int32 itself is refused too, because the terminator adds one to the count. "ab"
    // is stored with count 3 and takes 4 + 6 bytes.
    if (text.size() >= static_cast<size_t>(std::numeric_limits<int32_t>::max()))
        return false;
    const int32_t count = static_cast<int32_t>(text.size()) + 1;
    return out.WriteInt(count) && out.Write(text.c_str(), 2, static_cast<size_t>(count));
}

bool BW_WSTRING::Deserialize(BW_READSTREAM& in, char* error)
{
    // The copy is bounded by 100 and not by the caller's real size, so a non-null error must point
    // to at least 100 bytes.
    auto fail = [error] {
        if (error)
            (void)BwStrCopy(error, 100, kBrokenFile);
        return false;
    };
    int32_t count = 0;
    // Even an empty text has count 1 for its terminator, so 0 is broken data. CanHold comes before
    // the allocation, so a damaged count cannot request gigabytes.
    if (!in.ReadInt(count) || count < 1 || !in.CanHold(count, 2))
        return fail();
    // The units are collected in a local string and stored only after the terminator check, which
    // is what keeps the old text on failure. The position in the stream is not put back.
    std::u16string units(static_cast<size_t>(count), u'\0');
    for (char16_t& u : units) {
        uint8_t b[2];
        if (!in.Read(b, 1, 2))
            return fail();
        u = static_cast<char16_t>(b[0] | (b[1] << 8));
    }
    if (units.back() != 0)
        return fail();
    units.pop_back();
    // This writes into the shared buffer, so the handles sharing it see the loaded text as well.
    m_buf->m_text = std::move(units);
    return true;
}

size_t BwStrLen(const char* text) noexcept { return text != nullptr ? std::char_traits<char>::length(text) : 0; }

size_t BwWideStrLen(const char16_t* text) noexcept
{
    return text != nullptr ? std::char_traits<char16_t>::length(text) : 0;
}

size_t BwStrCopy(char* buffer, size_t size, std::string_view text) noexcept
{
    if (buffer == nullptr || size == 0)
        return 0;
    const size_t n = std::min(text.size(), size - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = 0;
    return n;
}

std::u16string BwFileNameToWide(std::string_view name)
{
    std::u16string out;
    out.reserve(name.size());
    for (size_t pos = 0; pos < name.size();) {
        size_t next = pos;
        const char32_t c = platform::DecodeUtf8(name, next);
        // U+FFFD can mean a decoding failure or a real U+FFFD in the name; only the latter is
        // spelled EF BF BD. On a failure one byte is consumed and decoding resumes at the next, so
        // byte FF becomes U+DCFF.
        if (c == 0xFFFD && name.substr(pos, next - pos) != "\xEF\xBF\xBD") {
            // Only bytes from 0x80 up can break a sequence.
            out += static_cast<char16_t>(0xDC00 | static_cast<unsigned char>(name[pos]));
            ++pos;
            continue;
        }
        std::string one;
        platform::AppendUtf8(one, c);
        out += platform::Utf8ToUtf16(one);
        pos = next;
    }
    return out;
}

std::string BwWideToFileName(std::u16string_view name)
{
    std::string out;
    out.reserve(name.size());
    for (size_t pos = 0; pos < name.size();) {
        const char16_t unit = name[pos];
        // Undoes the escape of BwFileNameToWide: the low eight bits are the original byte, so
        // U+DCFF gives FF.
        if (unit >= 0xDC80 && unit <= 0xDCFF) {
            out += static_cast<char>(unit & 0xFF);
            ++pos;
            continue;
        }
        platform::AppendUtf8(out, platform::DecodeUtf16(name, pos));
    }
    return out;
}

size_t BwWideToNarrow(std::u16string_view text, char* buffer, size_t size)
{
    if (buffer == nullptr || size == 0)
        return 0;
    const std::string narrow = platform::Utf16ToUtf8(text);
    // For the bytes C3 A9 and size 2, n starts at 1, lands on the continuation byte A9 and drops
    // to 0, leaving just the terminator and a result of 1.
    size_t n = std::min(narrow.size(), size - 1);
    // Not into the middle of a character: back off over its continuation bytes.
    if (n < narrow.size())
        while (n > 0 && (static_cast<unsigned char>(narrow[n]) & 0xC0) == 0x80)
            --n;
    std::memcpy(buffer, narrow.data(), n);
    buffer[n] = 0;
    return n + 1;
}

void BwWideStrCopyN(char16_t* buffer, int n, std::u16string_view text) noexcept
{
    if (!buffer || n < 1)
        return;
    const size_t k = std::min(text.size(), static_cast<size_t>(n - 1));
    std::copy_n(text.data(), k, buffer);
    buffer[k] = 0;
}

bool BW_BYTEBUF::Append(const void* data, size_t size)
{
    if (size == 0)
        return true;
    // Rearranged as subtractions so that the sum used for reserve below cannot wrap.
    if (size > std::numeric_limits<size_t>::max() - m_growthStep - m_bytes.size())
        return false;
    // With a step of 1024, a capacity of 1024 and 1000 bytes held, adding 100 reserves 2124, so
    // small appends that follow need no new allocation.
    if (m_bytes.size() + size > m_bytes.capacity())
        m_bytes.reserve(m_bytes.size() + size + m_growthStep);
    const auto* p = static_cast<const uint8_t*>(data);
    m_bytes.insert(m_bytes.end(), p, p + size);
    return true;
}

bool BW_WRITESTREAM::Write(const void* data, size_t elementSize, size_t count)
{
    // Dividing avoids the product, which could wrap to a small size and pass as a short write.
    if (elementSize != 0 && count > std::numeric_limits<size_t>::max() / elementSize)
        return false;
    return m_buffer.Append(data, elementSize * count);
}

bool BW_WRITESTREAM::WriteInt(int32_t value)
{
    const auto v = static_cast<uint32_t>(value);
    const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                          static_cast<uint8_t>(v >> 24)};
    return Write(b, 1, 4);
}

BW_READSTREAM::BW_READSTREAM(const void* data, size_t size) { Open(data, size); }

void BW_READSTREAM::Open(const void* data, size_t size)
{
    const auto* p = static_cast<const uint8_t*>(data);
    m_bytes.assign(p, p + size);
    m_pos = 0;
}

bool BW_READSTREAM::Read(void* destination, size_t elementSize, size_t count)
{
    if (elementSize != 0 && count > std::numeric_limits<size_t>::max() / elementSize)
        return false;
    const size_t n = elementSize * count;
    if (n > Remaining())
        return false;
    if (n)
        std::memcpy(destination, m_bytes.data() + m_pos, n);
    m_pos += n;
    return true;
}

bool BW_READSTREAM::ReadInt(int32_t& value)
{
    uint8_t b[4];
    if (!Read(b, 1, 4))
        return false;
    value = static_cast<int32_t>(static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
                                 (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24));
    return true;
}

bool BW_READSTREAM::CanHold(int32_t count, size_t minBytes) const noexcept
{
    if (count < 0)
        return false;
    // Widened to 64 bits because the product could wrap where size_t has 32.
    return static_cast<uint64_t>(count) * minBytes <= Remaining();
}

} // namespace fxhost

#pragma once
// The host library's own texts, growable bytes and binary serialiser. Texts are
// UTF-16 where the stored formats demand it; narrow texts are UTF-8. All integers the
// serialiser writes are 32-bit little-endian; a wide text is written as an int32 unit
// count (terminator included) followed by the units, terminator included.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace fxhost {

class BW_WRITESTREAM;
class BW_READSTREAM;

// The text that wide handles share: UTF-16 units without the terminator, which
// c_str() adds (so the empty text takes one unit).
struct BW_WSTRBUF {
    std::u16string m_text;
};

// A reference-counted wide text. Copies share one buffer; assigning text writes into
// the shared buffer (every sharer sees it), appending moves this handle to a new one.
class BW_WSTRING {
public:
    BW_WSTRING();
    explicit BW_WSTRING(std::u16string_view text);
    explicit BW_WSTRING(std::string_view utf8);
    BW_WSTRING(std::u16string_view a, std::u16string_view b);

    [[nodiscard]] const char16_t* GetText() const noexcept { return m_buf->m_text.c_str(); }
    [[nodiscard]] std::u16string_view View() const noexcept { return m_buf->m_text; }
    [[nodiscard]] std::string Utf8() const;
    [[nodiscard]] int Length() const noexcept { return static_cast<int>(m_buf->m_text.size()); }

    void Assign(std::u16string_view text) { m_buf->m_text = text; }
    void Assign(std::string_view utf8);
    void Append(std::u16string_view text);
    void Append(std::string_view utf8);

    [[nodiscard]] bool Equals(std::u16string_view text) const noexcept { return m_buf->m_text == text; }
    [[nodiscard]] bool Differs(std::u16string_view text) const noexcept { return !Equals(text); }
    [[nodiscard]] bool SharesWith(const BW_WSTRING& other) const noexcept { return m_buf == other.m_buf; }

    // The characters after the last '.' that follows the last separator ('\\' or '/').
    [[nodiscard]] BW_WSTRING Extension() const;
    [[nodiscard]] BW_WSTRING WithoutExtension() const;
    // Only 'a'..'z' change.
    [[nodiscard]] BW_WSTRING Upper() const;

    [[nodiscard]] bool Serialize(BW_WRITESTREAM& out) const;
    // A failed read leaves this text unchanged and copies the broken-file text (at
    // most 99 bytes and a terminator) into error when given.
    [[nodiscard]] bool Deserialize(BW_READSTREAM& in, char* error = nullptr);

private:
    std::shared_ptr<BW_WSTRBUF> m_buf;
};

// The length of a narrow or wide text up to its terminator; 0 for null.
[[nodiscard]] size_t BwStrLen(const char* text) noexcept;
[[nodiscard]] size_t BwWideStrLen(const char16_t* text) noexcept;

// Copies at most n - 1 units of text into buffer and terminates; nothing for n < 1.
void BwWideStrCopyN(char16_t* buffer, int n, std::u16string_view text) noexcept;

// A narrow text received from a plug-in: a zero-filled buffer of 2n + 1 bytes for n
// characters, which the plug-in writes into. The text ends at the first 0 and never
// runs past the buffer, whatever the plug-in wrote.
class BW_STRING {
public:
    explicit BW_STRING(size_t characters) : m_bytes(2 * characters + 1, '\0') {}
    [[nodiscard]] char* Data() noexcept { return m_bytes.data(); }
    [[nodiscard]] const char* GetText() noexcept
    {
        m_bytes.back() = '\0';
        return m_bytes.data();
    }

private:
    std::vector<char> m_bytes;
};

// File names as the lists hold them. A name is bytes; one that is valid UTF-8 becomes
// its UTF-16 text, and each byte of it that is not becomes a lone low surrogate
// U+DC80..U+DCFF, so every name comes back to the same bytes and so to the same file.
[[nodiscard]] std::u16string BwFileNameToWide(std::string_view name);
[[nodiscard]] std::string BwWideToFileName(std::u16string_view name);

// Copies at most size - 1 bytes of text into buffer and terminates; returns the bytes
// copied (0 and nothing written for size 0).
size_t BwStrCopy(char* buffer, size_t size, std::string_view text) noexcept;
// Converts a wide text into buffer as narrow text, cut at a whole character when it
// does not fit, and terminates; returns the bytes written with the terminator (0 for
// size 0).
size_t BwWideToNarrow(std::u16string_view text, char* buffer, size_t size);

// Growable bytes: when an append does not fit, the room grows to the bytes needed
// plus the growth step.
class BW_BYTEBUF {
public:
    explicit BW_BYTEBUF(size_t growthStep) : m_growthStep(growthStep) { m_bytes.reserve(growthStep); }
    void Clear() noexcept { m_bytes.clear(); }
    // False (nothing appended) only when the size would overflow.
    bool Append(const void* data, size_t size);
    [[nodiscard]] size_t Size() const noexcept { return m_bytes.size(); }
    [[nodiscard]] size_t Capacity() const noexcept { return m_bytes.capacity(); }
    [[nodiscard]] const uint8_t* Data() const noexcept { return m_bytes.data(); }
    [[nodiscard]] const std::vector<uint8_t>& Bytes() const noexcept { return m_bytes; }

private:
    std::vector<uint8_t> m_bytes;
    size_t m_growthStep;
};

// Growable bytes receiving serialised data, growing in steps of 1024.
class BW_WRITESTREAM {
public:
    void Reset() noexcept { m_buffer.Clear(); }
    bool Write(const void* data, size_t elementSize, size_t count);
    bool WriteInt(int32_t value);
    bool WriteByte(uint8_t value) { return Write(&value, 1, 1); }
    [[nodiscard]] size_t Size() const noexcept { return m_buffer.Size(); }
    [[nodiscard]] const uint8_t* Data() const noexcept { return m_buffer.Data(); }
    [[nodiscard]] const std::vector<uint8_t>& Bytes() const noexcept { return m_buffer.Bytes(); }
    [[nodiscard]] const BW_BYTEBUF& Buffer() const noexcept { return m_buffer; }

private:
    BW_BYTEBUF m_buffer{1024};
};

// A private copy of bytes read from the front; a read never passes the end.
class BW_READSTREAM {
public:
    BW_READSTREAM() = default;
    BW_READSTREAM(const void* data, size_t size);
    void Open(const void* data, size_t size);
    // Fails, reading nothing, when fewer than elementSize * count bytes are left.
    [[nodiscard]] bool Read(void* destination, size_t elementSize, size_t count);
    [[nodiscard]] bool ReadInt(int32_t& value);
    [[nodiscard]] bool ReadByte(uint8_t& value) { return Read(&value, 1, 1); }
    [[nodiscard]] size_t Remaining() const noexcept { return m_bytes.size() - m_pos; }
    [[nodiscard]] size_t Position() const noexcept { return m_pos; }
    // True when count records of at least minBytes each can still follow; use before
    // sizing anything from a count read out of the data.
    [[nodiscard]] bool CanHold(int32_t count, size_t minBytes) const noexcept;

private:
    std::vector<uint8_t> m_bytes;
    size_t m_pos = 0;
};

} // namespace fxhost

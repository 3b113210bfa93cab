/*
 * Keeps an in-memory copy of a file's ID3 tag and writes changes back through the ksn_id3 library.
 * Open creates the library context, settles the tag version and reads the known frames into the
 * text, picture and date members, from which the getters answer. The first setter starts an edit;
 * each setter removes the old frames, adds the new ones and then updates the memory copy. Close
 * ends the edit, which is the step that completes the changes, and clears the object for another
 * Open. The version decides between three-letter and four-letter frame names throughout.
 */
#include "dsd-engine/tags/CId3parser.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

struct FrameRow {
    long code;
    const char* v22;
    const char* v23;
};

// Frame names of each code for version 2.2 and for the later form. The date has no row because it
// lies in two frames, which ReadDate and SetDate handle themselves.
constexpr FrameRow kFrameTable[] = {
    {kFrameTitle, "TT2", "TIT2"},     {kFrameTrack, "TRK", "TRCK"},    {kFrameIsrc, "TRC", "TSRC"},
    {kFrameGenre, "TCO", "TCON"},     {kFrameCopyright, "TCR", "TCOP"}, {kFrameAlbum, "TAL", "TALB"},
    {kFrameArtist, "TP1", "TPE1"},    {kFrameArtistUrl, "WAR", "WOAR"}, {kFrameComposer, "TCM", "TCOM"},
    {kFramePicture, "PIC", "APIC"},
};

using Bytes = std::vector<unsigned char>;

// Stops at the first NUL or after n bytes, whichever comes first. Latin-1 byte values equal their
// Unicode code points, so no table is needed.
std::u16string FromLatin1(const unsigned char* p, size_t n)
{
    std::u16string s;
    for (size_t i = 0; i < n && p[i] != 0; ++i)
        s.push_back(p[i]);
    return s;
}

// Writes one byte per UTF-16 unit; a unit above 0xFF becomes '?', and a surrogate pair therefore
// two of them.
void AppendLatin1(Bytes& out, const std::u16string& s)
{
    for (char16_t c : s)
        out.push_back(c < 0x100 ? static_cast<unsigned char>(c) : '?');
}

// A text frame body: encoding byte, then the text without terminator.
Bytes EncodeText(const std::u16string& s)
{
    // A single character above 0xFF switches the whole text to UTF-16. U+00E9 alone gives the
    // bytes 00 E9; U+0100 alone gives 01 FF FE 00 01, with the byte order mark that DecodeText
    // insists on.
    bool latin1 = true;
    for (char16_t c : s)
        latin1 = latin1 && c < 0x100;
    Bytes out;
    if (latin1) {
        out.push_back(0);
        AppendLatin1(out, s);
    } else {
        out = {1, 0xFF, 0xFE};
        for (char16_t c : s) {
            out.push_back(static_cast<unsigned char>(c & 0xFF));
            out.push_back(static_cast<unsigned char>(c >> 8));
        }
    }
    return out;
}

// Accepts encoding 0 (Latin-1) and 1 (UTF-16 with a byte order mark) and fails on others. A body
// of just the encoding byte 0 is a valid empty text, while a body without any byte is a failure.
// On failure the caller's text is unchanged.
HRESULT DecodeText(const Bytes& body, std::u16string* text)
{
    if (body.empty())
        return E_FAIL;
    if (body[0] == 0) {
        *text = FromLatin1(body.data() + 1, body.size() - 1);
        return S_OK;
    }
    if (body[0] != 1 || body.size() < 3)
        return E_FAIL;
    const bool little = body[1] == 0xFF && body[2] == 0xFE;
    if (!little && !(body[1] == 0xFE && body[2] == 0xFF))
        return E_FAIL;
    text->clear();
    // Reads whole pairs only, so an odd last byte is dropped.
    for (size_t i = 3; i + 1 < body.size(); i += 2) {
        const char16_t c = little ? static_cast<char16_t>(body[i] | (body[i + 1] << 8))
                                  : static_cast<char16_t>((body[i] << 8) | body[i + 1]);
        if (c == 0)
            break;
        text->push_back(c);
    }
    return S_OK;
}

// Takes the leading digits and ignores the rest: "2004-05" gives 2004, a text without leading
// digits 0. The limit is tested before multiplying, so the largest result is 1000000009, which
// fits an int.
int ParseDecimal(const std::u16string& s)
{
    int v = 0;
    for (char16_t c : s) {
        if (c < u'0' || c > u'9' || v > 100000000)
            break;
        v = v * 10 + (c - u'0');
    }
    return v;
}

// Builds a complete text frame body: encoding byte 0, then the characters without terminator.
Bytes Ascii(const char* s)
{
    Bytes out{0};
    out.insert(out.end(), s, s + std::strlen(s));
    return out;
}

// Ordinal day of a proleptic Gregorian date, 1 January of year 1 being day 1.
int64_t Ordinal(int y, int m, int d)
{
    static constexpr int kBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    // Whole years before y bring 365 days each plus their leap days; the leap day of y itself
    // counts only from March. The month indexes a table and must be 1..12. 30 December 1899 comes
    // out as 693594.
    const int64_t py = y - 1;
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return py * 365 + py / 4 - py / 100 + py / 400 + kBefore[m - 1] + (leap && m > 2 ? 1 : 0) + d;
}

int DaysInMonth(int y, int m)
{
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && leap ? 29 : kDays[m - 1];
}

// Day 0 of OLE dates, so 1 January 1900 is 2.0.
const int64_t kOleEpoch = Ordinal(1899, 12, 30);

} // namespace

bool OleDateFromYmd(int year, int month, int day, double* value) noexcept
{
    // The month is checked before DaysInMonth uses it as an index. On failure the caller's value
    // stays as it was.
    if (year < 100 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month))
        return false;
    *value = static_cast<double>(Ordinal(year, month, day) - kOleEpoch);
    return true;
}

bool YmdFromOleDate(double value, int* year, int* month, int* day) noexcept
{
    // The limits are 1 January 100 and the end of 31 December 9999. Written as a negated range so
    // that not-a-number fails too.
    if (!(value >= -657434.0 && value < 2958466.0))
        return false;
    // In OLE dates the fraction is the time of day even when the day is negative: -1.25 is 06:00
    // on day -1. Truncating toward zero therefore gives the day, where rounding down would give
    // the day before.
    const int64_t n = static_cast<int64_t>(std::trunc(value)) + kOleEpoch;
    // An estimate from the mean Gregorian year length; the two loops then settle on the last year
    // whose 1 January is not after n.
    int y = static_cast<int>(static_cast<double>(n) / 365.2425) + 1;
    while (y > 1 && Ordinal(y, 1, 1) > n)
        --y;
    while (Ordinal(y + 1, 1, 1) <= n)
        ++y;
    int m = 1;
    while (m < 12 && Ordinal(y, m + 1, 1) <= n)
        ++m;
    *year = y;
    *month = m;
    *day = static_cast<int>(n - Ordinal(y, m, 1)) + 1;
    return true;
}

// Fills the caller's own buffer: count holds its capacity on entry and the bytes copied on return.
// With 40 bytes stored, a capacity of 100 returns 40; a capacity of 10 copies the first 10 and
// still succeeds. A negative capacity counts as 0.
HRESULT CId3parser::CPicture::CopyData(unsigned char** dest, int* count) const
{
    if (dest == nullptr || *dest == nullptr || count == nullptr)
        return E_POINTER;
    const unsigned n = *count < 0 ? 0u : std::min(static_cast<unsigned>(*count), m_size);
    if (n > 0)
        std::memcpy(*dest, m_data.get(), n);
    *count = static_cast<int>(n);
    return S_OK;
}

HRESULT CId3parser::CPicture::SetData(const void* bytes, unsigned count)
{
    if (bytes == nullptr)
        return E_POINTER;
    // At least one byte is allocated, so an empty picture still has a buffer. The new copy is
    // complete before the old buffer goes, which lets bytes point into the picture's own data. If
    // memory runs out, the old picture is dropped.
    std::unique_ptr<unsigned char[]> copy(new (std::nothrow) unsigned char[count > 0 ? count : 1]);
    if (!copy) {
        m_data.reset();
        m_size = 0;
        return E_OUTOFMEMORY;
    }
    std::memcpy(copy.get(), bytes, count);
    m_data = std::move(copy);
    m_size = count;
    return S_OK;
}

// Skips the description starting at index at and stores everything behind its terminator; the
// encoding in p[0] decides whether that is one zero byte or two. In UTF-16 the bytes 41 00 00 00
// are one character and the terminator. Callers must have checked that p[0] exists. A terminator
// at the very end gives an empty picture, a missing one fails.
HRESULT CId3parser::CPicture::TakeAfterDescription(const unsigned char* p, int length, int at)
{
    const unsigned char encoding = p[0];
    if (encoding == 0) {
        while (at < length && p[at] != 0)
            ++at;
        if (at >= length)
            return E_FAIL;
        at += 1;
    } else if (encoding == 1) {
        // UTF-16 characters are two bytes from the description's start: a zero high
        // byte followed by a zero low byte is no terminator.
        while (at + 1 < length && !(p[at] == 0 && p[at + 1] == 0))
            at += 2;
        if (at + 1 >= length)
            return E_FAIL;
        at += 2;
    } else {
        return E_FAIL;
    }
    return SetData(p + at, static_cast<unsigned>(length - at));
}

HRESULT CId3parser::CPicture::ParseApic(const char* data, int length)
{
    if (data == nullptr)
        return E_POINTER;
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    // Layout: encoding, MIME type, NUL, picture type, description, data. With "image/png" the NUL
    // is at index 10, the type at 11 and the description starts at 12.
    int at = 1;
    while (at < length && p[at] != 0)
        ++at;
    if (length < 2 || at >= length)
        return E_FAIL;
    m_mime = FromLatin1(p + 1, static_cast<size_t>(at - 1));
    at += 2; // the NUL and the picture type
    // Fails when the NUL was the last byte and no picture type follows.
    if (at > length)
        return E_FAIL;
    return TakeAfterDescription(p, length, at);
}

HRESULT CId3parser::CPicture::ParsePic(const char* data, int length)
{
    if (data == nullptr)
        return E_POINTER;
    // Version 2.2 has a fixed head: encoding, three format letters and picture type, so the
    // description starts at index 5. An unknown format leaves the MIME type empty but the picture
    // is still taken.
    if (length < 5)
        return E_FAIL;
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    if (std::memcmp(p + 1, "JPG", 3) == 0)
        m_mime = u"image/jpeg";
    else if (std::memcmp(p + 1, "PNG", 3) == 0)
        m_mime = u"image/png";
    else
        m_mime.clear();
    return TakeAfterDescription(p, length, 5);
}

// Ends a pending edit like an explicit Close, but the result is lost; call Close to learn whether
// saving worked.
CId3parser::~CId3parser()
{
    (void)Close();
}

// The answer depends on the open tag's version, so ids must not be kept across Open calls. 0 means
// the code has no frame of its own.
int CId3parser::FrameIdOf(long code) const noexcept
{
    for (const FrameRow& r : kFrameTable)
        if (r.code == code)
            return KsnFrameId(m_version == KSN_ID3_V22 ? r.v22 : r.v23);
    return 0;
}

HRESULT CId3parser::Open(const char* path, int mode)
{
    if (m_bOpen)
        return TAG_E_CANNOTOPEN;
    if (mode != 1 && mode != 2)
        return E_INVALIDARG;
    if (path == nullptr)
        return E_POINTER;
    // The context stays local until the library has accepted it, so a failed creation frees only
    // the memory. Once it is in m_ctx, every failure goes through Reset, which also has the
    // library destroy it.
    auto ctx = std::make_unique<ksn_id3_context>();
    const int r = ksn_id3_create_context(path, mode == 1 ? KSN_ID3_MODE_READ : KSN_ID3_MODE_READWRITE, nullptr,
                                         ctx.get());
    if (r == KSN_E_NOTFOUND)
        return TAG_E_NOFILE;
    if (r == KSN_E_OPEN)
        return TAG_E_CANNOTOPEN;
    if (r != KSN_OK)
        return E_FAIL;
    m_ctx = std::move(ctx);
    m_bOpen = true;
    ksn_id3_v2_header h;
    // An unsupported tag stops a read-write open here, before any edit could begin; a read-only
    // open carries on.
    if (mode == 2 && ksn_id3_v2_get_header(m_ctx.get(), &h) == KSN_E_UNSUPPORTED) {
        Reset();
        return TAG_E_UNSUPPORTED;
    }
    (void)ksn_id3_v2_get_header2(m_ctx.get(), &h);
    // Every version other than 2.2 is handled with the four-letter names.
    m_version = h.version == KSN_ID3_V22 ? KSN_ID3_V22 : KSN_ID3_V23;
    const HRESULT hr = ReadFrames();
    if (FAILED(hr)) {
        Reset();
        return hr;
    }
    return S_OK;
}

HRESULT CId3parser::ReadFrame(int id, int index, Bytes* data)
{
    ksn_id3_v2_frame_header fh;
    if (ksn_id3_v2_get_frame_header(m_ctx.get(), id, index, &fh) != KSN_OK)
        return TAG_E_NOTPRESENT;
    try {
        // The spare byte keeps data() valid for a frame of size 0. The resize below cuts the
        // buffer to the size the library leaves, which removes the spare byte too.
        data->assign(static_cast<size_t>(fh.size) + 1, 0);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    unsigned size = static_cast<unsigned>(fh.size);
    if (ksn_id3_v2_get_frame_data(m_ctx.get(), id, index, &size, data->data()) != KSN_OK)
        return E_FAIL;
    data->resize(size);
    return S_OK;
}

// Frames that are absent or cannot be decoded are skipped, so a damaged frame does not stop the
// tag from opening. For texts and pictures only the first frame of a kind is read.
HRESULT CId3parser::ReadFrames()
{
    try {
        for (const FrameRow& row : kFrameTable) {
            const int id = FrameIdOf(row.code);
            Bytes body;
            if (row.code == kFramePicture) {
                if (FAILED(ReadFrame(id, 0, &body)))
                    continue;
                auto picture = std::make_shared<CPicture>();
                const char* p = reinterpret_cast<const char*>(body.data());
                const int n = static_cast<int>(body.size());
                const HRESULT hr = m_version == KSN_ID3_V22 ? picture->ParsePic(p, n) : picture->ParseApic(p, n);
                if (SUCCEEDED(hr))
                    m_pictures[row.code] = {picture};
            } else if (row.code == kFrameArtistUrl) {
                TextList urls;
                int count = 0;
                (void)ksn_id3_v2_get_frame_num(m_ctx.get(), id, &count);
                // An artist may have several URL frames. Their bodies have no encoding byte, so
                // they are read as Latin-1 from the first byte instead of through DecodeText.
                for (int i = 0; i < count; ++i)
                    if (SUCCEEDED(ReadFrame(id, i, &body)))
                        urls.push_back(FromLatin1(body.data(), body.size()));
                if (!urls.empty())
                    m_texts[row.code] = urls;
            } else {
                std::u16string text;
                if (SUCCEEDED(ReadFrame(id, 0, &body)) && SUCCEEDED(DecodeText(body, &text)))
                    m_texts[row.code] = {text};
            }
        }
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    ReadDate();
    return S_OK;
}

void CId3parser::ReadDate()
{
    const bool v22 = m_version == KSN_ID3_V22;
    Bytes body;
    std::u16string text;
    bool haveYear = false;
    int year = 0, month = 1, day = 1;
    // A year frame that decodes but holds no digits still counts as found, with year 0, and so
    // keeps the ID3v1 year below from being used.
    if (SUCCEEDED(ReadFrame(KsnFrameId(v22 ? "TYE" : "TYER"), 0, &body)) && SUCCEEDED(DecodeText(body, &text))) {
        year = ParseDecimal(text);
        haveYear = true;
    }
    bool haveDate = false;
    if (SUCCEEDED(ReadFrame(KsnFrameId(v22 ? "TDA" : "TDAT"), 0, &body)) && SUCCEEDED(DecodeText(body, &text))) {
        const int v = ParseDecimal(text);
        month = v / 100;
        day = v % 100;
        haveDate = true;
    }
    // Only when neither frame was readable does the ID3v1 year step in, with month and day left at
    // 1: 1998 becomes 1 January 1998. Year 0 there means none.
    if (!haveYear && !haveDate) {
        int v1 = 0;
        if (ksn_id3_v1_get_year(m_ctx.get(), &v1) != KSN_OK || v1 == 0)
            return;
        year = v1;
    }
    // Set before the date is checked, so the year survives when month and day do not form a valid
    // date.
    m_year = year;
    double value = kTagNoDate;
    if (!OleDateFromYmd(year, month, day, &value))
        return;
    // Years below 1000 count as no date, the same limit SetDate applies.
    m_date = year < 1000 ? kTagNoDate : value;
}

// Hands out a copy of the list in memory without touching the file. If the code is not present,
// the caller's list is left as it was.
HRESULT CId3parser::GetText(long code, TextList* texts) const
{
    if (texts == nullptr)
        return E_POINTER;
    const auto it = m_texts.find(code);
    if (it == m_texts.end())
        return TAG_E_NOTPRESENT;
    *texts = it->second;
    return S_OK;
}

// The returned list shares its picture objects with the parser, so they stay alive after Close,
// and a change made through one is seen by both.
HRESULT CId3parser::GetPictures(long code, PictureList* pictures) const
{
    if (pictures == nullptr)
        return E_POINTER;
    if (code != kFramePicture)
        return TAG_E_BADCODE;
    const auto it = m_pictures.find(code);
    if (it == m_pictures.end())
        return TAG_E_NOTPRESENT;
    *pictures = it->second;
    return S_OK;
}

HRESULT CId3parser::GetDate(long code, double* date) const
{
    if (date == nullptr)
        return E_POINTER;
    if (code != kFrameDate)
        return TAG_E_BADCODE;
    if (m_date == kTagNoDate)
        return TAG_E_NOTPRESENT;
    *date = m_date;
    return S_OK;
}

// Starts the edit once; later setters join it, and it stays open until Close. Setters check their
// arguments first, so a rejected call starts no edit.
HRESULT CId3parser::BeginEdit()
{
    if (m_bEditing)
        return S_OK;
    const int r = ksn_id3_v2_edit_begin(m_ctx.get());
    if (r == KSN_E_UNSUPPORTED)
        return TAG_E_UNSUPPORTED;
    if (r != KSN_OK)
        return E_FAIL;
    m_bEditing = true;
    return S_OK;
}

HRESULT CId3parser::RemoveAll(int id)
{
    // The index stands still after a removal, because the next frame moves into the gap, and
    // advances only past read-only frames. With three frames of which the second is read-only, the
    // first and third go, the index ends at 1 and the result is TAG_E_READONLY.
    int index = 0;
    for (;;) {
        const int r = ksn_id3_v2_remove_frame(m_ctx.get(), id, index);
        if (r == KSN_E_NOTFOUND)
            return index == 0 ? S_OK : TAG_E_READONLY;
        if (r == KSN_E_PARAM)
            ++index; // a read-only frame stays
        else if (r != KSN_OK)
            return E_FAIL;
    }
}

HRESULT CId3parser::AddFrame(int id, const Bytes& body)
{
    ksn_id3_v2_frame_header fh;
    fh.id = id;
    fh.size = static_cast<int>(body.size());
    const unsigned char none = 0;
    // An empty body passes the address of a dummy byte with size 0, since data() of an empty
    // vector may be null.
    const int r = ksn_id3_v2_add_frame(m_ctx.get(), &fh, body.empty() ? &none : body.data());
    if (r == KSN_E_MEMORY)
        return E_OUTOFMEMORY;
    if (r != KSN_OK)
        return E_FAIL;
    m_bModified = true;
    return S_OK;
}

HRESULT CId3parser::SetText(long code, const TextList& texts)
{
    if (!m_bOpen)
        return E_UNEXPECTED;
    // Pictures have a row in the table but need their own body layout, so they are turned away
    // here together with unknown codes.
    if (code == kFramePicture || FrameIdOf(code) == 0)
        return TAG_E_BADCODE;
    if (const HRESULT hr = BeginEdit(); FAILED(hr))
        return hr;
    const int id = FrameIdOf(code);
    if (const HRESULT hr = RemoveAll(id); FAILED(hr))
        return hr;
    // Forgotten before the new text is added: if adding fails, GetText reports the code as not
    // present instead of returning the removed text.
    m_texts.erase(code);
    m_bModified = true;
    // An empty list is the way to delete a text; the removal above has already done it.
    if (texts.empty())
        return S_OK;
    try {
        if (code == kFrameArtistUrl) {
            for (const std::u16string& url : texts) {
                Bytes body;
                AppendLatin1(body, url);
                if (const HRESULT hr = AddFrame(id, body); FAILED(hr))
                    return hr;
            }
        } else if (const HRESULT hr = AddFrame(id, EncodeText(texts.front())); FAILED(hr)) {
            return hr;
        }
        // Only the artist URL takes several entries. For other codes just the first text was
        // written, so only that one is remembered.
        m_texts[code] = code == kFrameArtistUrl ? texts : TextList{texts.front()};
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT CId3parser::SetPictures(long code, const PictureList& pictures)
{
    if (!m_bOpen)
        return E_UNEXPECTED;
    if (code != kFramePicture)
        return TAG_E_BADCODE;
    if (const HRESULT hr = BeginEdit(); FAILED(hr))
        return hr;
    const int id = FrameIdOf(code);
    if (const HRESULT hr = RemoveAll(id); FAILED(hr))
        return hr;
    m_pictures.erase(code);
    m_bModified = true;
    // An empty list or a null first entry deletes the picture. Further entries in the list are not
    // written.
    if (pictures.empty() || !pictures.front())
        return S_OK;
    const CPicture& pic = *pictures.front();
    try {
        Bytes body{0};
        const std::u16string mime = pic.GetMimeType();
        if (m_version == KSN_ID3_V22) {
            // Three zero bytes stand for any other MIME type; ParsePic reads them back as an empty
            // one. Each literal has at least three characters, as the insert below needs.
            const char* format = mime == u"image/jpeg" ? "JPG" : mime == u"image/png" ? "PNG" : "\0\0\0";
            body.insert(body.end(), format, format + 3);
            // Picture type 3 (front cover) and an empty description, just its NUL. The other
            // branch writes the same after the MIME type's own NUL.
            body.insert(body.end(), {3, 0});
        } else {
            AppendLatin1(body, mime);
            body.insert(body.end(), {0, 3, 0});
        }
        body.insert(body.end(), pic.Data(), pic.Data() + pic.GetSize());
        if (const HRESULT hr = AddFrame(id, body); FAILED(hr))
            return hr;
        // Keeps the caller's object, not a copy: later changes to it show in GetPictures but not
        // in the frame already added.
        m_pictures[code] = {pictures.front()};
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT CId3parser::SetDate(long code, const double* date)
{
    if (!m_bOpen)
        return E_UNEXPECTED;
    if (code != kFrameDate)
        return TAG_E_BADCODE;
    if (date == nullptr)
        return E_POINTER;
    const bool v22 = m_version == KSN_ID3_V22;
    const int yearId = KsnFrameId(v22 ? "TYE" : "TYER");
    const int dateId = KsnFrameId(v22 ? "TDA" : "TDAT");
    int y = 0, m = 0, d = 0;
    const bool clear = *date == kTagNoDate;
    // Tested before BeginEdit, so a date out of range or before the year 1000 leaves the tag
    // alone. kTagNoDate is let through because it asks for deletion.
    if (!clear && (!YmdFromOleDate(*date, &y, &m, &d) || y < 1000))
        return E_FAIL;
    if (const HRESULT hr = BeginEdit(); FAILED(hr))
        return hr;
    // Both frames go even if only one existed, so an old year cannot be left beside a new day and
    // month.
    if (FAILED(RemoveAll(yearId)) || FAILED(RemoveAll(dateId)))
        return E_FAIL;
    m_bModified = true;
    // Cleared first, so if adding either frame fails GetDate reports no date.
    m_date = kTagNoDate;
    if (clear)
        return S_OK;
    // YmdFromOleDate keeps the year within 9999, so each text is four characters and its
    // terminator.
    char yearText[8], dateText[8];
    std::snprintf(yearText, sizeof yearText, "%04d", y);
    std::snprintf(dateText, sizeof dateText, "%02d%02d", m, d);
    if (const HRESULT hr = AddFrame(yearId, Ascii(yearText)); FAILED(hr))
        return hr;
    if (const HRESULT hr = AddFrame(dateId, Ascii(dateText)); FAILED(hr))
        return hr;
    // The date is rebuilt from year, month and day, which drops the time: 38000.75 is remembered
    // as 38000.0, the same value a later Open would have.
    m_year = y;
    (void)OleDateFromYmd(y, m, d, &m_date);
    return S_OK;
}

HRESULT CId3parser::Close()
{
    if (!m_bOpen)
        return S_OK;
    HRESULT hr = S_OK;
    // Without an edit there is nothing to write and the object is only reset.
    if (m_bEditing) {
        if (m_version == KSN_ID3_V23) {
            const int r = ksn_id3_v2_remove_extended_header(m_ctx.get());
            // A header that is not found or cannot be read counts as removed; other errors keep
            // the edit from being ended.
            if (r != KSN_OK && r != KSN_E_READ && r != KSN_E_NOTFOUND)
                hr = E_FAIL;
        }
        // A tag without a title gets a title frame with empty text, so after the next Open GetText
        // finds a title of length 0.
        if (SUCCEEDED(hr) && m_texts.find(kFrameTitle) == m_texts.end() &&
            FAILED(AddFrame(FrameIdOf(kFrameTitle), Bytes{0})))
            hr = E_FAIL;
        if (SUCCEEDED(hr) && ksn_id3_v2_edit_end(m_ctx.get()) != KSN_OK)
            hr = E_FAIL;
    }
    // Runs on failure as well, so the object is always closed afterwards and the changes cannot be
    // retried; the result only tells whether they were completed.
    Reset();
    return hr;
}

// Shared by Close and the failed paths of Open. The library must release its context before the
// memory holding it is freed, hence the order of the first two steps.
void CId3parser::Reset()
{
    if (m_ctx)
        (void)ksn_id3_destroy_context(m_ctx.get());
    m_ctx.reset();
    m_bOpen = m_bEditing = m_bModified = false;
    m_version = KSN_ID3_VUNKNOWN;
    m_year = 0;
    m_date = kTagNoDate;
    m_texts.clear();
    m_pictures.clear();
}

#pragma once
// CId3parser: the frames that carry a file's tag properties, read through the ID3 tag
// library into maps of UTF-16 texts, shared pictures and one date, and written back in
// one edit that Close commits. A short-lived object on the caller's thread: opened on
// one file, closed before the caller returns; the destructor closes (and commits).
//
// Text: frames with encoding 0 are ISO-8859-1, encoding 1 is UTF-16 with a byte-order
// mark. A text is written with encoding 0 when every character is Latin-1, else as
// little-endian UTF-16 with its mark (encoding 1). URL frames carry Latin-1 only; a
// character outside it is written as '?'.

#include "dsd-engine/tags/KsnId3.h"
#include "platform/Result.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

inline constexpr HRESULT TAG_E_NOTPRESENT = static_cast<HRESULT>(0x80040A04u);
inline constexpr HRESULT TAG_E_BADCODE = static_cast<HRESULT>(0x80040A05u);
inline constexpr HRESULT TAG_E_UNSUPPORTED = static_cast<HRESULT>(0x80040A06u); // tag version not editable
inline constexpr HRESULT TAG_E_READONLY = static_cast<HRESULT>(0x80040A07u);    // a read-only frame stays
inline constexpr HRESULT TAG_E_NOFILE = static_cast<HRESULT>(0x80040412u);
inline constexpr HRESULT TAG_E_CANNOTOPEN = static_cast<HRESULT>(0x80040416u);

// OLE Automation date of 1 January 100: the value meaning "no date".
inline constexpr double kTagNoDate = -657434.0;

// Frame codes: the parser's names of the frame kinds.
inline constexpr long kFrameTrack = 0x1105;
inline constexpr long kFrameIsrc = 0x1202;
inline constexpr long kFrameTitle = 0x1207;
inline constexpr long kFrameGenre = 0x1208;
inline constexpr long kFrameCopyright = 0x1209;
inline constexpr long kFrameAlbum = 0x120C;
inline constexpr long kFrameArtist = 0x1210;
inline constexpr long kFrameComposer = 0x1213;
inline constexpr long kFramePicture = 0x1220;
inline constexpr long kFrameArtistUrl = 0x1226;
inline constexpr long kFrameDate = 0x1400;

// OLE Automation dates (days since 30 December 1899) for years 100 to 9999.
[[nodiscard]] bool OleDateFromYmd(int year, int month, int day, double* value) noexcept;
[[nodiscard]] bool YmdFromOleDate(double value, int* year, int* month, int* day) noexcept;

class CId3parser {
public:
    class CPicture {
    public:
        CPicture() = default;
        virtual ~CPicture() = default;
        CPicture(const CPicture&) = delete;
        CPicture& operator=(const CPicture&) = delete;

        [[nodiscard]] unsigned GetSize() const noexcept { return m_size; }
        [[nodiscard]] std::u16string GetMimeType() const { return m_mime; }
        void SetMimeType(std::u16string mime) { m_mime = std::move(mime); }
        [[nodiscard]] const unsigned char* Data() const noexcept { return m_data.get(); }
        // Copies min(*count, size) bytes to *dest; *count receives the number copied.
        HRESULT CopyData(unsigned char** dest, int* count) const;
        HRESULT SetData(const void* bytes, unsigned count);
        // Fill the picture from the body of an ID3v2.3 APIC or ID3v2.2 PIC frame.
        HRESULT ParseApic(const char* data, int length);
        HRESULT ParsePic(const char* data, int length);

    private:
        HRESULT TakeAfterDescription(const unsigned char* p, int length, int at);
        std::unique_ptr<unsigned char[]> m_data;
        unsigned m_size = 0;
        std::u16string m_mime;
    };
    using TextList = std::vector<std::u16string>;
    using PictureList = std::vector<std::shared_ptr<CPicture>>;

    CId3parser() = default;
    virtual ~CId3parser();
    CId3parser(const CId3parser&) = delete;
    CId3parser& operator=(const CId3parser&) = delete;

    // Mode 1 reads, mode 2 reads and writes. Reads the tag's frames.
    HRESULT Open(const char* path, int mode);
    // Commits an open edit, then closes the file. E_FAIL when the commit failed.
    HRESULT Close();
    HRESULT GetText(long code, TextList* texts) const;
    HRESULT SetText(long code, const TextList& texts);
    HRESULT GetPictures(long code, PictureList* pictures) const;
    HRESULT SetPictures(long code, const PictureList& pictures);
    HRESULT GetDate(long code, double* date) const;
    HRESULT SetDate(long code, const double* date);

    // 0 for ID3v2.2, 1 for ID3v2.3 (and a file without a usable tag), -999 when closed.
    [[nodiscard]] int GetVersion() const noexcept { return m_version; }

private:
    [[nodiscard]] int FrameIdOf(long code) const noexcept;
    HRESULT ReadFrames();
    HRESULT ReadFrame(int id, int index, std::vector<unsigned char>* data);
    void ReadDate();
    HRESULT BeginEdit();
    // Removes every frame with the id; TAG_E_READONLY when a read-only frame of the file
    // stays (a frame added then would only follow it, and readers take the first).
    HRESULT RemoveAll(int id);
    HRESULT AddFrame(int id, const std::vector<unsigned char>& body);
    void Reset();

    std::unique_ptr<ksn_id3_context> m_ctx;
    bool m_bOpen = false;
    bool m_bEditing = false;
    int m_version = KSN_ID3_VUNKNOWN;
    int m_year = 0;
    bool m_bModified = false;
    double m_date = kTagNoDate;
    std::map<long, TextList> m_texts;
    std::map<long, PictureList> m_pictures;
};

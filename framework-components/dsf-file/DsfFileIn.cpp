/*
 * Reads the header of a DSF or DSDIFF file and, for DSF, keeps the ID3 tag in memory while the
 * file is open. OpenFile opens the descriptor, parses the header and copies the tag into m_texts
 * and m_picture; the property methods then work on those copies and note written keys in
 * m_changed. CloseFile closes the descriptor and, if a key was written, opens the file again by
 * its kept path to save the tag. Initialize has to come before OpenFile, and Uninitialize drops
 * changes that CloseFile has not saved.
 */
#include "framework-components/dsf-file/DsfFileIn.h"

#include "dsd-engine/tags/CId3parser.h"
#include "platform/text/Utf.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <memory>

namespace twcsdsf {
namespace {

// The position in this table is the tag key, so the order must follow the key numbers: key 0 asks
// for kFrameTitle, slot kTagKeyPicture holds the picture frame and slot kTagKeyLast the date.
constexpr std::array<long, 11> kFrameOfKey{kFrameTitle,  kFrameTrack,   kFrameIsrc,      kFrameGenre,
                                           kFrameCopyright, kFrameAlbum, kFrameArtist, kFrameArtistUrl,
                                           kFrameComposer, kFramePicture, kFrameDate};

namespace sf = platform::soundformat;

// Compares exactly four bytes, because chunk names in a file have no terminator. Names shorter
// than that are padded with spaces, as in "FS  ".
bool Is(const char a[4], const char* b)
{
    return std::memcmp(a, b, 4) == 0;
}

// The first `count` bytes of a chunk's data, which must hold them.
bool ReadBig(sf::ByteSource& file, const sf::Chunk& chunk, uint8_t* out, uint32_t count)
{
    // The size test comes first, so a chunk that is too short fails instead of giving bytes of the
    // chunk after it.
    return chunk.size >= count && file.ReadAt(chunk.dataPosition, out, count) == count;
}

// Big-endian value: the bytes 00 2B 11 00 give 0x2B1100, which is 2822400. More than 8 bytes would
// shift the first ones out.
uint64_t Big(const uint8_t* p, int count)
{
    uint64_t value = 0;
    for (int i = 0; i < count; ++i)
        value = value << 8 | p[i];
    return value;
}

std::u16string MimeOf(const std::vector<uint8_t>& bytes)
{
    // The size test guards the byte reads. Whatever does not start like a PNG, short data
    // included, is labelled JPEG.
    if (bytes.size() >= 8 && bytes[0] == 0x89 && bytes[1] == 'P' && bytes[2] == 'N' && bytes[3] == 'G')
        return u"image/png";
    return u"image/jpeg";
}

} // namespace

bool CDSDFileRead::Open(const std::string& path)
{
    Close();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    // Opening a directory for reading succeeds too, so the type is checked, and on the descriptor
    // rather than the path, so that it is the opened file that is judged.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    m_fd = fd;
    return true;
}

void CDSDFileRead::Close() noexcept
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

bool CDSDFileRead::ReadHeader()
{
    if (m_fd < 0)
        return false;
    sf::DescriptorSource file(m_fd);
    char magic[4];
    if (file.ReadAt(0, magic, 4) != 4)
        return false;
    // Cleared before parsing, so that fields the new file does not supply read 0 rather than the
    // previous file's values.
    m_header = SDSDHeader{};
    if (Is(magic, "DSD ")) {
        m_dsdiff = false;
        return ReadDsfHeader(file);
    }
    if (Is(magic, "FRM8")) {
        m_dsdiff = true;
        return ReadDsdiffHeader(file);
    }
    return false;
}

// The "fmt " chunk's body as it stands, through the suite's DSF parser.
bool CDSDFileRead::ReadDsfHeader(sf::ByteSource& file)
{
    return sf::ReadDsfFormat(file, m_header) == sf::eDsdOpenOk;
}

// Each chunk is looked for among all the children of its parent, so any order serves;
// of the properties only a rate other than DSD64 and a compression refuse the file.
bool CDSDFileRead::ReadDsdiffHeader(sf::ByteSource& file)
{
    constexpr sf::SizeLayout kIff = sf::SizeLayout::Iff64;
    const int64_t length = file.Length();
    char type[4];
    uint8_t b[4];
    sf::Chunk form, fver, prop, c, sound;
    if (length < 0 || !sf::FindChunk(file, kIff, 0, length, "FRM8", form) || form.size < 4 ||
        file.ReadAt(form.dataPosition, type, 4) != 4 || !Is(type, "DSD "))
        return false;
    // The form type takes the first 4 bytes of the data and counts in its size. With data at 12
    // and a size of 100, the children lie from 16 to 112. PROP below is laid out the same way.
    const int64_t formBody = form.dataPosition + 4, formEnd = form.dataPosition + form.size;
    if (!sf::FindChunk(file, kIff, formBody, formEnd, "FVER", fver) || !ReadBig(file, fver, b, 4))
        return false;
    m_header.lFormatVersion = static_cast<uint32_t>(Big(b, 4));
    if (!sf::FindChunk(file, kIff, formBody, formEnd, "PROP", prop) || prop.size < 4 ||
        file.ReadAt(prop.dataPosition, type, 4) != 4 || !Is(type, "SND "))
        return false;
    const int64_t propBody = prop.dataPosition + 4, propEnd = prop.dataPosition + prop.size;
    // A file without this chunk is accepted and keeps rate, bits and block size at 0.
    if (sf::FindChunk(file, kIff, propBody, propEnd, "FS  ", c)) {
        if (!ReadBig(file, c, b, 4))
            return false;
        m_header.lSamplingFrequency = static_cast<uint32_t>(Big(b, 4));
        m_header.lBitsPerSample = 1;
        m_header.lBlockSizePerChannel = 1;
        if (m_header.lSamplingFrequency != sf::kDsd64Rate)
            return false;
    }
    if (sf::FindChunk(file, kIff, propBody, propEnd, "CHNL", c)) {
        if (!ReadBig(file, c, b, 2))
            return false;
        m_header.lChannelNum = static_cast<uint32_t>(Big(b, 2));
    }
    // No CMPR chunk means the file is accepted as uncompressed; with one, its type has to be "DSD
    // ".
    if (sf::FindChunk(file, kIff, propBody, propEnd, "CMPR", c) &&
        (!ReadBig(file, c, b, 4) || !Is(reinterpret_cast<const char*>(b), "DSD ")))
        return false;
    // The sound chunk must exist. Its size divided by the channels gives bytes per channel, and
    // each byte holds 8 one-bit samples: 705600 bytes in 2 channels are 2822400 samples. Without a
    // channel count the sample count stays 0, which also avoids a division by zero.
    if (!sf::FindChunk(file, kIff, formBody, formEnd, "DSD ", sound))
        return false;
    // The sound data size as the chunk states it.
    if (m_header.lChannelNum != 0)
        m_header.l64SampleCount = sound.statedSize / m_header.lChannelNum * 8;
    return true;
}

bool CDSDFileIn::Initialize(long /*packetSize*/, float /*fs*/, bool /*dsd*/)
{
    m_initialised = true;
    return true;
}

bool CDSDFileIn::Uninitialize()
{
    if (m_open) {
        m_reader.Close();
        m_open = false;
    }
    m_texts.clear();
    m_picture.reset();
    m_changed.clear();
    m_initialised = false;
    return true;
}

bool CDSDFileIn::OpenFile(const char* path, long /*readAheadA*/, long /*readAheadB*/)
{
    if (!path || !m_reader.Open(path))
        return false;
    try {
        if (!m_reader.ReadHeader()) {
            m_reader.Close();
            return false;
        }
        if (!m_initialised || m_open) {
            m_reader.Close();
            return false;
        }
        m_path = path;
        m_open = true;
        m_texts.clear();
        m_picture.reset();
        m_changed.clear();
        if (!m_reader.IsDsdiff())
            ReadTags();
        return true;
    } catch (...) {
        m_reader.Close();
        m_open = false;
        return false;
    }
}

void CDSDFileIn::ReadTags()
{
    CId3parser parser;
    // Tags are optional: if the parser cannot open the file, the maps stay empty and OpenFile
    // still succeeds.
    if (FAILED(parser.Open(m_path.c_str(), 1)))
        return;
    // Keys 0 to 8 are plain text frames, of which the first text is kept; picture and date need
    // their own calls below. Absent frames get no entry, which is how GetProperty can report them
    // as missing.
    for (long key = 0; key <= 8; ++key) {
        CId3parser::TextList texts;
        if (SUCCEEDED(parser.GetText(kFrameOfKey[static_cast<size_t>(key)], &texts)) && !texts.empty())
            m_texts[key] = platform::Utf16ToUtf8(texts.front());
    }
    CId3parser::PictureList pictures;
    if (SUCCEEDED(parser.GetPictures(kFramePicture, &pictures)) && !pictures.empty() && pictures.front()) {
        const auto& p = *pictures.front();
        m_picture.emplace(p.Data(), p.Data() + p.GetSize());
    }
    double date = kTagNoDate;
    int year = 0, month = 0, day = 0;
    if (SUCCEEDED(parser.GetDate(kFrameDate, &date)) && YmdFromOleDate(date, &year, &month, &day))
        m_texts[kTagKeyLast] = std::to_string(year);
    (void)parser.Close();
}

bool CDSDFileIn::SaveTags()
{
    CId3parser parser;
    if (FAILED(parser.Open(m_path.c_str(), 2)))
        return false;
    // Frames whose key was not written are not touched. The first frame that fails ends the save.
    for (const auto& [key, changed] : m_changed) {
        if (!changed)
            continue;
        HRESULT hr = S_OK;
        if (key == kTagKeyPicture) {
            CId3parser::PictureList pictures;
            if (m_picture && !m_picture->empty()) {
                auto picture = std::make_shared<CId3parser::CPicture>();
                picture->SetMimeType(MimeOf(*m_picture));
                hr = picture->SetData(m_picture->data(), static_cast<unsigned>(m_picture->size()));
                pictures.push_back(std::move(picture));
            }
            if (SUCCEEDED(hr))
                hr = parser.SetPictures(kFramePicture, pictures);
        } else if (key == kTagKeyLast) {
            // The date is kept as a year, so "2004" is written as 1 January 2004. A text that
            // gives no positive year sets no date and does not fail the save.
            const int year = std::atoi(m_texts[key].c_str());
            double date = kTagNoDate;
            if (year > 0 && OleDateFromYmd(year, 1, 1, &date))
                hr = parser.SetDate(kFrameDate, &date);
        } else {
            CId3parser::TextList texts;
            // An empty text is passed as an empty list, not as a list holding one empty string.
            if (!m_texts[key].empty())
                texts.push_back(platform::Utf8ToUtf16(m_texts[key]));
            hr = parser.SetText(kFrameOfKey[static_cast<size_t>(key)], texts);
        }
        if (FAILED(hr))
            return false;
    }
    return SUCCEEDED(parser.Close());
}

bool CDSDFileIn::CloseFile()
{
    if (!m_open)
        return false;
    // The reader lets go of the file before SaveTags opens it for writing by path. Clearing m_open
    // makes TagsUsable refuse further access.
    m_reader.Close();
    m_open = false;
    bool saved = true;
    if (!m_changed.empty()) {
        try {
            saved = SaveTags();
        } catch (...) {
            saved = false;
        }
        m_changed.clear();
    }
    return saved;
}

bool CDSDFileIn::TagsUsable(long key) const noexcept
{
    return m_open && !m_reader.IsDsdiff() && key >= 0 && key <= kTagKeyLast;
}

bool CDSDFileIn::GetProperty(long key, std::string& text) const
{
    if (!TagsUsable(key) || key == kTagKeyPicture)
        return false;
    const auto it = m_texts.find(key);
    if (it == m_texts.end())
        return false;
    text = it->second;
    return true;
}

bool CDSDFileIn::GetProperty(long key, std::vector<uint8_t>& bytes) const
{
    if (!TagsUsable(key) || key != kTagKeyPicture || !m_picture)
        return false;
    bytes = *m_picture;
    return true;
}

bool CDSDFileIn::PutProperty(long key, const std::string& text)
{
    if (!TagsUsable(key) || key == kTagKeyPicture)
        return false;
    m_texts[key] = text;
    m_changed[key] = true;
    return true;
}

bool CDSDFileIn::PutProperty(long key, const uint8_t* bytes, size_t size)
{
    if (!TagsUsable(key) || key != kTagKeyPicture)
        return false;
    // The bytes are copied, so the caller may free them after the call. A size of 0 stores an
    // empty picture, which SaveTags passes on as an empty picture list.
    m_picture.emplace(bytes, bytes + size);
    m_changed[key] = true;
    return true;
}

} // namespace twcsdsf

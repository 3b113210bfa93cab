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

constexpr std::array<long, 11> kFrameOfKey{kFrameTitle,  kFrameTrack,   kFrameIsrc,      kFrameGenre,
                                           kFrameCopyright, kFrameAlbum, kFrameArtist, kFrameArtistUrl,
                                           kFrameComposer, kFramePicture, kFrameDate};

bool Is(const char a[4], const char* b)
{
    return std::memcmp(a, b, 4) == 0;
}

std::u16string MimeOf(const std::vector<uint8_t>& bytes)
{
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
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    m_fd = fd;
    m_fileSize = static_cast<uint64_t>(st.st_size);
    m_pos = 0;
    return true;
}

void CDSDFileRead::Close() noexcept
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_chunks.clear();
}

bool CDSDFileRead::ReadAt(uint64_t pos, void* data, size_t size)
{
    if (m_fd < 0 || pos > m_fileSize || size > m_fileSize - pos)
        return false;
    auto* p = static_cast<uint8_t*>(data);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(m_fd, p + done, size - done, static_cast<off_t>(pos + done));
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    m_pos = pos + size;
    return true;
}

bool CDSDFileRead::Read(void* data, size_t size)
{
    return ReadAt(m_pos, data, size);
}

bool CDSDFileRead::ReadBig(uint64_t& value, size_t bytes)
{
    uint8_t b[8];
    if (!Read(b, bytes))
        return false;
    value = 0;
    for (size_t i = 0; i < bytes; ++i)
        value = value << 8 | b[i];
    return true;
}

bool CDSDFileRead::ReadHeader()
{
    char magic[4];
    if (!ReadAt(0, magic, 4))
        return false;
    if (Is(magic, "DSD ")) {
        m_dsdiff = false;
        return ReadDsfHeader();
    }
    if (Is(magic, "FRM8")) {
        m_dsdiff = true;
        m_chunks.clear();
        return ReadDsdiffHeader();
    }
    return false;
}

bool CDSDFileRead::ReadDsfHeader()
{
    char id[4];
    if (!ReadAt(28, id, 4) || !Is(id, "fmt "))
        return false;
    if (!Read(&m_header, sizeof m_header))
        return false;
    uint8_t size[8];
    if (!ReadAt(80, id, 4) || !Is(id, "data") || !Read(size, 8))
        return false;
    return true;
}

bool CDSDFileRead::ReadDsdiffHeader()
{
    m_header = SDSDHeader{};
    char type[4];
    uint64_t v = 0;
    if (!FindChunk("FRM8", true) || !Read(type, 4) || !Is(type, "DSD "))
        return false;
    m_chunks.back().childPos = m_chunks.back().dataPos + 4;
    if (!FindChunk("FVER", false) || !ReadBig(v, 4))
        return false;
    m_header.formatVersion = static_cast<uint32_t>(v);
    if (!AscendChunk())
        return false;
    if (!FindChunk("PROP", false) || !Read(type, 4) || !Is(type, "SND "))
        return false;
    m_chunks.back().childPos = m_chunks.back().dataPos + 4;
    if (FindChunk("FS  ", false)) {
        if (!ReadBig(v, 4))
            return false;
        m_header.samplingFrequency = static_cast<uint32_t>(v);
        m_header.bitsPerSample = 1;
        m_header.blockSizePerChannel = 1;
        if (m_header.samplingFrequency != 2822400 || !AscendChunk())
            return false;
    }
    if (FindChunk("CHNL", false)) {
        if (!ReadBig(v, 2))
            return false;
        m_header.channelNum = static_cast<uint32_t>(v);
        if (!AscendChunk())
            return false;
    }
    if (FindChunk("CMPR", false)) {
        if (!Read(type, 4) || !Is(type, "DSD ") || !AscendChunk())
            return false;
    }
    if (!AscendChunk() || !FindChunk("DSD ", false))
        return false;
    m_dataSize = GetChunkSize();
    if (m_header.channelNum != 0)
        m_header.sampleCount = m_dataSize / m_header.channelNum * 8;
    return true;
}

// Looks through the children of the innermost open chunk (the whole file when none
// is open) for id; a match is pushed and the position left at its data.
bool CDSDFileRead::FindChunk(const char id[4], bool fromStart)
{
    if (fromStart)
        m_chunks.clear();
    uint64_t pos = m_chunks.empty() ? 0 : m_chunks.back().childPos;
    const uint64_t end = m_chunks.empty() ? m_fileSize
                                          : std::min(m_fileSize, m_chunks.back().dataPos + m_chunks.back().size);
    while (pos + 12 <= end) {
        char found[4];
        uint64_t size = 0;
        if (!ReadAt(pos, found, 4) || !ReadBig(size, 8))
            return false;
        const uint64_t data = pos + 12;
        if (Is(found, id)) {
            m_chunks.push_back(Chunk{size, data, data});
            return true;
        }
        if (size > end - data)
            return false;
        pos = data + size + (size & 1);
    }
    return false;
}

bool CDSDFileRead::AscendChunk()
{
    if (m_chunks.empty())
        return false;
    m_pos = m_chunks.back().dataPos + m_chunks.back().size;
    m_chunks.pop_back();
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
    if (FAILED(parser.Open(m_path.c_str(), 1)))
        return;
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
            const int year = std::atoi(m_texts[key].c_str());
            double date = kTagNoDate;
            if (year > 0 && OleDateFromYmd(year, 1, 1, &date))
                hr = parser.SetDate(kFrameDate, &date);
        } else {
            CId3parser::TextList texts;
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
    m_picture.emplace(bytes, bytes + size);
    m_changed[key] = true;
    return true;
}

} // namespace twcsdsf

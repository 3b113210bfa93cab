/*
 * Streams PCM data into a WAVE file and hands sample rate conversion on to CMdFsConv. Open writes
 * a header for the format last set, with data size 0, to reserve its place; Write appends data and
 * counts it; Close puts the final count into the header. The count and the descriptor link these
 * calls, and a descriptor of -1 means that no file is open.
 */
#include "soundpool/pool/CBwSpWaveWriter.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Emits the lowest byte first, as RIFF fields require, whatever the byte order of the machine:
// 44100 in 4 bytes becomes 44 AC 00 00.
void Put(std::vector<uint8_t>& b, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        b.push_back(static_cast<uint8_t>(value >> (8 * i)));
}
void PutId(std::vector<uint8_t>& b, const char* id)
{
    b.insert(b.end(), id, id + 4);
}

// A write may take only part of the data, so the loop goes on from the first byte not yet taken.
// An interrupted call is repeated; another error returns false and may leave part of the data in
// the file.
bool WriteAll(int fd, const void* data, size_t length)
{
    const auto* p = static_cast<const uint8_t*>(data);
    while (length > 0) {
        const ssize_t n = ::write(fd, p, length);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace

CBwSpWaveWriter::~CBwSpWaveWriter()
{
    (void)Close();
}

std::vector<uint8_t> CBwSpWaveWriter::BuildHeader(int channels, int bits, int rate, uint32_t dataBytes)
{
    const bool extensible = channels > 2;
    const uint32_t blockAlign = static_cast<uint32_t>(bits * channels / 8);
    std::vector<uint8_t> b;
    b.reserve(kExtensibleHeader);
    PutId(b, "RIFF");
    // The RIFF size leaves out the first 8 bytes, the tag and the size itself: 44 - 8 = 36 and 68
    // - 8 = 60.
    Put(b, static_cast<uint64_t>(dataBytes) + (extensible ? 60 : 36), 4);
    PutId(b, "WAVE");
    PutId(b, "fmt ");
    Put(b, extensible ? 40 : 16, 4);
    Put(b, extensible ? 0xFFFE : 1, 2);
    Put(b, static_cast<uint64_t>(channels), 2);
    Put(b, static_cast<uint64_t>(rate), 4);
    Put(b, static_cast<uint64_t>(rate) * blockAlign, 4);
    Put(b, blockAlign, 2);
    Put(b, static_cast<uint64_t>(bits), 2);
    if (extensible) {
        Put(b, 22, 2);
        Put(b, 0, 2);
        Put(b, channels == 6 ? 63 : channels == 2 ? 3 : 0, 4);
        static constexpr uint8_t kPcmSubFormat[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                                      0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        b.insert(b.end(), std::begin(kPcmSubFormat), std::end(kPcmSubFormat));
    }
    PutId(b, "data");
    Put(b, dataBytes, 4);
    return b;
}

HRESULT CBwSpWaveWriter::SetFormat(int channels, int bits, int rate)
{
    m_channels = channels;
    m_bits = bits;
    m_rate = rate;
    m_dataBytes = 0;
    (void)Close();
    return S_OK;
}

HRESULT CBwSpWaveWriter::Open(const std::string& path)
{
    (void)Close();
    m_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (m_fd < 0)
        return E_FAIL;
    m_dataBytes = 0;
    const auto header = BuildHeader(m_channels, m_bits, m_rate, 0);
    if (!WriteAll(m_fd, header.data(), header.size())) {
        ::close(m_fd);
        m_fd = -1;
        return E_FAIL;
    }
    return S_OK;
}

int64_t CBwSpWaveWriter::Write(const void* bytes, size_t length)
{
    if (m_fd < 0 || bytes == nullptr)
        return -1;
    // Checked before anything is written, in 64 bits so that the sum cannot wrap. One or two
    // channels can hold at most 4294967295 - 36 = 4294967259 data bytes.
    const uint64_t headerExtra = m_channels > 2 ? 60 : 36;
    if (static_cast<uint64_t>(m_dataBytes) + length + headerExtra > 0xFFFFFFFFull)
        return -1;
    if (!WriteAll(m_fd, bytes, length)) {
        // Nothing counted: the header keeps describing what was whole before.
        (void)::lseek(m_fd, static_cast<off_t>(m_dataBytes + (m_channels > 2 ? kExtensibleHeader : kPlainHeader)),
                      SEEK_SET);
        return -1;
    }
    m_dataBytes += static_cast<uint32_t>(length);
    return static_cast<int64_t>(length);
}

// Writes at offset 0 without moving the file position, so a later Write still appends after the
// data.
HRESULT CBwSpWaveWriter::WriteHeader()
{
    if (m_fd < 0)
        return S_OK;
    const auto header = BuildHeader(m_channels, m_bits, m_rate, m_dataBytes);
    return ::pwrite(m_fd, header.data(), header.size(), 0) == static_cast<ssize_t>(header.size()) ? S_OK : E_FAIL;
}

HRESULT CBwSpWaveWriter::Close()
{
    // The first failure is the one reported. The descriptor is dropped even then, so a second
    // Close does nothing and returns S_OK.
    HRESULT hr = S_OK;
    if (m_fd >= 0) {
        hr = WriteHeader();
        if (::close(m_fd) != 0 && SUCCEEDED(hr))
            hr = E_FAIL;
        m_fd = -1;
    }
    m_dataBytes = 0;
    return hr;
}

HRESULT CFsConverter::Initialize(int channels, int bits, int inputRate, int outputRate)
{
    m_channels = channels;
    m_bits = bits;
    return m_converter.Setup(inputRate, outputRate, bits, channels);
}

HRESULT CFsConverter::Convert(const float* in, uint32_t frames, std::vector<float>& out, bool flush)
{
    out.clear();
    return m_converter.Convert(in, frames, flush, out);
}

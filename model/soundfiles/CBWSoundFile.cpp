/*
 * Reads, records and describes one sound file through a single handle, m_file, with m_writing
 * telling recording from reading. Open takes the format from the header; Read then passes bytes
 * through m_transfer to the target or, when converting rates, through the converter into
 * m_pending. To record, the format is set first, Create writes a header of size 0, Write appends,
 * and Close fills in the final size or deletes a take without data. DSD files are described but
 * not kept open, so Read and Seek fail on them. Peak files are looked up by path.
 */
#include "model/soundfiles/CBWSoundFile.h"

#include "model/buffers/SampleConversions.h"
#include "model/helpers/PathHelpers.h"
#include "model/soundfiles/CBWMementoSoundFile.h"
#include "model/soundfiles/CBWPeakFile.h"
#include "model/soundfiles/CBWSoundDirectory.h"
#include "model/soundfiles/CDSDFileRead.h"
#include "model/soundfiles/CWavePcmHandler.h"
#include "model/soundfiles/PeakFileCache.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <strings.h>
#include <cstdio>

namespace {

bool EqualNoCase(std::string_view a, std::string_view b) noexcept
{
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

} // namespace

CBWSoundFile::CBWSoundFile(CBWSoundDirectory* directory) noexcept
    : m_directory(directory), m_maxDataBytes(CWavePcmHandler::kMaxDataSize)
{
}

// Ends a recording as Close does, so a take without data is deleted here too. Exceptions stop here
// because one leaving a destructor would end the program.
CBWSoundFile::~CBWSoundFile()
{
    try {
        (void)Close();
    } catch (...) {
    }
}

void CBWSoundFile::SetMaxDataBytes(uint64_t bytes) noexcept
{
    m_maxDataBytes = std::min(bytes, CWavePcmHandler::kMaxDataSize);
}

// The reference name comes first and is used as it stands, then a name containing '/', then the
// folder joined with the name: "/p/audio/" and "00000003.wav" give "/p/audio/00000003.wav".
// Without a folder the bare name is returned, which the system resolves against the working
// directory.
void CBWSoundFile::GetFullPath(std::string& out) const
{
    if (m_useReference) {
        out = m_reference.name;
        return;
    }
    if (m_name.find('/') != std::string::npos || m_directory == nullptr || m_directory->Path().empty()) {
        out = m_name;
        return;
    }
    // Folder and name always meet at one separator.
    out = PathWithBackslash(m_directory->Path()) + m_name;
}

std::string CBWSoundFile::GetFullPath() const
{
    std::string path;
    GetFullPath(path);
    return path;
}

HRESULT CBWSoundFile::OpenDsd(const std::string& path)
{
    CDSDFileRead reader;
    if (!reader.Open(path, 512, 32))
        return E_FAIL;
    m_channels = static_cast<int>(reader.GetChannels());
    // A frame counts as one 8-byte sample per channel, so 1,600,000 data bytes in 2 channels give
    // 100,000 frames. At 44100 frames a second that is 2,822,400 bits a second for one channel.
    m_bytesPerSample = 8;
    m_bits = 64;
    m_sampleRate = 44100;
    m_dataOffset = 0;
    m_writing = 0;
    m_format = 0;
    // A frame holds 64 one-bit samples of each channel; a file without a channel
    // count has no frames to describe.
    m_frameCount = m_channels > 0 ? std::floor(static_cast<double>(reader.GetDataBytes()) / (m_channels * 8.0)) : 0.0;
    (void)reader.Close();
    CFileWrapper sizeProbe;
    if (sizeProbe.Open(path, CFileWrapper::kAccessRead)) {
        m_fileSize = static_cast<double>(sizeProbe.Size());
        sizeProbe.Close();
    }
    m_dataEnd = 0;
    return S_OK;
}

HRESULT CBWSoundFile::Open()
{
    try {
        const std::string path = GetFullPath();
        const std::string ext = GetFileExt(path);
        (void)Close();
        if (EqualNoCase(ext, ".dsf") || EqualNoCase(ext, ".dff"))
            return OpenDsd(path);
        if (!m_file.Open(path, CFileWrapper::kAccessRead))
            return E_FAIL;
        m_fileSize = static_cast<double>(m_file.Size());
        WaveHeader header;
        int64_t dataOffset = 0;
        if (!CWavePcmHandler(CWavePcmHandler::kNoRiffSizeCheck).Parse(m_file, header, dataOffset)) {
            m_file.Close();
            return E_FAIL;
        }
        m_bits = header.bitsPerSample;
        m_sampleRate = static_cast<int>(header.sampleRate);
        m_channels = header.channels;
        m_dataOffset = dataOffset;
        m_bytesPerSample = m_bits / 8;
        // A cut-off last frame is not counted: 1001 data bytes of 16-bit stereo, at 4 bytes a
        // frame, give 250 frames.
        m_frameCount = std::floor(header.dataSize / (m_bits * m_channels / 8.0));
        m_format = FormatCodeForBytes(m_bytesPerSample);
        // ReadBytes stops here, so chunks that follow the audio data in a WAVE file are not played
        // as sound.
        m_dataEnd = static_cast<double>(dataOffset) + header.dataSize;
        m_writing = 0;
        m_pending.clear();
        RestartConversionCount(0);
        if (m_file.Seek(dataOffset, CFileWrapper::kBegin) < 0) {
            m_file.Close();
            return E_FAIL;
        }
        return S_OK;
    } catch (...) {
        m_file.Close();
        return E_UNEXPECTED;
    }
}

HRESULT CBWSoundFile::WriteHeader(uint32_t dataSize)
{
    uint8_t header[CWavePcmHandler::kHeaderLength];
    uint32_t length = 0;
    CWavePcmHandler::BuildHeader(header, static_cast<uint32_t>(m_sampleRate), static_cast<uint16_t>(m_bits),
                                 static_cast<uint16_t>(m_channels), dataSize, length);
    return m_file.Write(header, length) ? S_OK : E_FAIL;
}

HRESULT CBWSoundFile::PatchHeader()
{
    // Written while recording, so a take cut off by a crash keeps the sizes of all but
    // its last second; the file then goes on where it was.
    const int64_t end = m_file.Tell();
    if (end < 0 || m_file.Seek(0, CFileWrapper::kBegin) != 0)
        return E_FAIL;
    const HRESULT hr = WriteHeader(static_cast<uint32_t>(m_bytesWritten));
    m_patchedBytes = m_bytesWritten;
    // The seek back is made even when the header write failed, since the next block must go after
    // the data and not over it.
    if (m_file.Seek(end, CFileWrapper::kBegin) != end)
        return E_FAIL;
    return hr;
}

// An unset bit depth, rate or channel count gives E_FAIL and a depth other than 8, 16, 24 or 32
// gives E_INVALIDARG; both are tested before Close, so a file already open is left alone.
HRESULT CBWSoundFile::Create(int /*unused*/)
{
    try {
        if (m_bits == 0 || m_sampleRate == 0 || m_channels == 0)
            return E_FAIL;
        if (m_bits != 8 && m_bits != 16 && m_bits != 24 && m_bits != 32)
            return E_INVALIDARG;
        (void)Close();
        // Worked out after Close, because closing a take without data deletes it and clears the
        // reference, which can change the path.
        const std::string path = GetFullPath();
        if (m_directory != nullptr)
            (void)CreateFolderPath(path);
        // Always created anew: an existing file is cut to nothing.
        if (!m_file.Open(path, CFileWrapper::kAccessWrite))
            return E_FAIL;
        m_fileSize = 0;
        m_bytesWritten = 0;
        m_patchedBytes = 0;
        m_writeFailed = false;
        // The size stays 0 until PatchHeader or Close fills it in. m_writing is set after this
        // succeeds, so a failed header leaves no recording for Close to finish.
        const HRESULT hr = WriteHeader(0);
        if (FAILED(hr)) {
            m_file.Close();
            return hr;
        }
        m_writing = 1;
        m_bytesPerSample = m_bits / 8;
        m_format = FormatCodeForBytes(m_bytesPerSample);
        return S_OK;
    } catch (...) {
        m_file.Close();
        return E_UNEXPECTED;
    }
}

HRESULT CBWSoundFile::Close()
{
    if (!m_file.IsOpen())
        return S_OK;
    HRESULT hr = S_OK;
    try {
        if (m_writing != 0) {
            if (m_bytesWritten == 0) {
                // Nothing recorded: the file and what belongs to it go.
                m_file.Close();
                m_writing = 0;
                m_transfer.clear();
                m_transfer.shrink_to_fit();
                hr = DeleteFromDisk();
                // Even a successful deletion returns E_FAIL, so the caller learns that no sound
                // file is left.
                return FAILED(hr) ? hr : E_FAIL;
            }
            if (m_file.Seek(0, CFileWrapper::kBegin) != 0)
                hr = E_FAIL;
            else
                hr = WriteHeader(static_cast<uint32_t>(m_bytesWritten));
            if (m_writeFailed && SUCCEEDED(hr))
                hr = E_FAIL;
            m_fileSize = m_bytesWritten + CWavePcmHandler::kHeaderLength;
        }
    } catch (...) {
        hr = E_UNEXPECTED;
    }
    m_transfer.clear();
    m_transfer.shrink_to_fit();
    m_pending.clear();
    if (!m_file.Close() && SUCCEEDED(hr))
        hr = E_FAIL;
    m_writing = 0;
    return hr;
}

HRESULT CBWSoundFile::Seek(double frame)
{
    if (!m_file.IsOpen())
        return E_FAIL;
    // Written as a negated comparison so that NaN is refused as well. A frame equal to
    // m_frameCount is allowed and puts the file at the end of its data.
    if (!(frame >= 0.0) || frame > m_frameCount)
        return E_INVALIDARG;
    // The fraction is dropped: frame 100.7 of 16-bit stereo with its data at offset 44 goes to
    // byte 100 x 2 x 2 + 44 = 444. The frame counts at the file's own rate, not at the target
    // rate.
    const auto position = static_cast<int64_t>(frame) * m_bytesPerSample * m_channels + m_dataOffset;
    if (m_file.Seek(position, CFileWrapper::kBegin) < 0)
        return E_UNEXPECTED;
    m_pending.clear();
    RestartConversionCount(frame);
    return S_OK;
}

// Notes at which target frame the converted output starts, from which ConvertInput works out how
// much may still come. Starting at source frame 22050 on the way from 44100 to 48000 gives 24000.
void CBWSoundFile::RestartConversionCount(double sourceFrame) noexcept
{
    m_convertProduced = 0;
    m_convertStart = Converting() ? std::floor(std::floor(sourceFrame) * m_targetRate / m_sampleRate) : 0;
}

// Answers in target frames while converting, unlike Seek, which takes source frames. It goes by
// the file position, so input already read ahead into m_pending counts as passed. Without an open
// file the failure code itself comes back as a number.
double CBWSoundFile::GetPosition()
{
    if (!m_file.IsOpen())
        return static_cast<double>(E_FAIL);
    const int64_t pos = m_file.Tell();
    if (pos < 0 || m_channels == 0 || m_bytesPerSample == 0)
        return 0.0;
    const double frame = static_cast<double>(pos - m_dataOffset) / m_channels / m_bytesPerSample;
    if (!Converting())
        return frame;
    // Multiplied before dividing, so whole frames do not round down by a hair.
    return std::floor(frame * m_targetRate / m_sampleRate);
}

double CBWSoundFile::GetLength() const { return m_sampleRate == 0 ? 0.0 : m_frameCount / m_sampleRate; }

double CBWSoundFile::GetLengthFrames() const
{
    if (!Converting())
        return m_frameCount;
    return std::floor(m_frameCount * m_targetRate / m_sampleRate);
}

void CBWSoundFile::SetTargetSampleRate(int rate)
{
    m_targetRate = rate;
    // The converter is set up for one pair of rates and m_pending holds frames at the old target
    // rate, so both are dropped; ConvertInput makes a new converter when it next needs one.
    m_converter.reset();
    m_pending.clear();
    double at = 0;
    if (m_file.IsOpen() && m_writing == 0 && m_channels > 0 && m_bytesPerSample > 0) {
        const int64_t pos = m_file.Tell();
        if (pos > m_dataOffset)
            at = static_cast<double>((pos - m_dataOffset) / (m_channels * m_bytesPerSample));
    }
    RestartConversionCount(at);
}

HRESULT CBWSoundFile::Read(CMtSampleData& target, uint32_t frames, uint32_t* done)
{
    if (done == nullptr)
        return E_INVALIDARG;
    *done = 0;
    if (frames == 0)
        return S_OK;
    if (!m_file.IsOpen() || m_writing != 0 || m_bytesPerSample == 0)
        return E_FAIL;
    if (target.GetChannelCount() != m_channels || frames > target.GetCapacity())
        return E_INVALIDARG;
    try {
        if (Converting())
            return ReadConverting(target, frames, done);
        const auto frameBytes = static_cast<uint64_t>(m_bytesPerSample) * static_cast<uint64_t>(m_channels);
        uint32_t gotBytes = 0;
        HRESULT hr = ReadBytes(frames * frameBytes, &gotBytes);
        if (FAILED(hr))
            return hr;
        // The end of the data is a success with *done at 0, and the target keeps its old frame
        // count, so callers must go by *done.
        if (gotBytes == 0)
            return S_OK;
        const auto gotFrames = static_cast<uint32_t>(gotBytes / frameBytes);
        hr = target.FromIntegerInterleaved(m_format, 0, gotFrames, m_transfer.data());
        if (FAILED(hr))
            return hr;
        *done = gotFrames;
        return target.SetFrameCount(gotFrames);
    } catch (...) {
        return *done != 0 ? S_OK : E_UNEXPECTED;
    }
}

HRESULT CBWSoundFile::ReadBytes(uint64_t bytes, uint32_t* gotBytes)
{
    *gotBytes = 0;
    const auto frameBytes = static_cast<uint64_t>(m_bytesPerSample) * static_cast<uint64_t>(m_channels);
    const int64_t pos = m_file.Tell();
    if (pos < 0)
        return E_FAIL;
    // The request is cut to the bytes before the end of the audio data and then to whole frames:
    // with 10 bytes left and 4-byte frames, 8 are read.
    const double left = m_dataEnd - static_cast<double>(pos);
    bytes = left <= 0 ? 0 : std::min<uint64_t>(bytes, static_cast<uint64_t>(left));
    bytes -= bytes % frameBytes;
    if (bytes > 0xFFFFFFFFu)
        return E_INVALIDARG;
    if (m_transfer.size() < bytes)
        m_transfer.resize(bytes, 0);
    const uint32_t got = bytes == 0 ? 0 : m_file.Read(m_transfer.data(), static_cast<uint32_t>(bytes));
    // A read that brings nothing before the end of the data is an error, which keeps it apart from
    // the end itself, reported as success with 0 bytes.
    if (bytes != 0 && got == 0)
        return E_FAIL;
    *gotBytes = got - static_cast<uint32_t>(got % frameBytes);
    return S_OK;
}

HRESULT CBWSoundFile::ReadConverting(CMtSampleData& target, uint32_t frames, uint32_t* done)
{
    const auto channels = static_cast<size_t>(m_channels);
    const auto frameBytes = static_cast<uint64_t>(m_bytesPerSample) * channels;
    // Input is read and converted until the frames asked for are ready or the data
    // ends, so a converting read is short only at the end of the file: its readers
    // (a segment's play thread) take a short read for the end.
    while (m_pending.size() / channels < frames) {
        const uint64_t wanted = frames - m_pending.size() / channels;
        // Rounded up: 100 frames at 48000 need 91.875 frames at 44100, so 92 are read. Rounding
        // down would turn a single missing frame into a request for 0 bytes, and the loop would
        // never end.
        const uint64_t inFrames = (wanted * static_cast<uint64_t>(m_sampleRate) + static_cast<uint64_t>(m_targetRate) - 1) /
                                  static_cast<uint64_t>(m_targetRate);
        const uint64_t asked = inFrames * frameBytes;
        uint32_t gotBytes = 0;
        HRESULT hr = ReadBytes(asked, &gotBytes);
        if (FAILED(hr))
            return hr;
        // Fewer bytes than asked for means the data has ended, and the converter is told so that
        // its filter's tail comes out. When the data ends exactly with a request, a later pass
        // reads 0 bytes and sets this.
        const bool last = gotBytes < asked;
        hr = ConvertInput(gotBytes, last);
        if (FAILED(hr))
            return hr;
        if (last)
            break;
    }
    const auto available = static_cast<uint32_t>(m_pending.size() / channels);
    const uint32_t out = std::min(available, frames);
    if (out == 0)
        return target.SetFrameCount(0);
    HRESULT hr = target.FromIntegerInterleaved(kFormatFloatLE, 0, out, m_pending.data());
    if (FAILED(hr))
        return hr;
    // Removed after the copy has succeeded, so a failed copy leaves them for the next call.
    m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<long>(out * channels));
    *done = out;
    return target.SetFrameCount(out);
}

HRESULT CBWSoundFile::ConvertInput(uint32_t bytesRead, bool last)
{
    const uint32_t samples = bytesRead / static_cast<uint32_t>(m_bytesPerSample);
    const uint32_t inFrames = samples / static_cast<uint32_t>(m_channels);
    // One channel serves as a flat array for the interleaved samples, so capacity counts samples
    // and not frames: 500 stereo frames need 1000.
    if (!m_conversionBuffer || m_conversionBuffer->GetCapacity() < samples) {
        m_conversionBuffer = std::make_unique<CMtSampleData>();
        HRESULT hr = m_conversionBuffer->Allocate(1, std::max<uint32_t>(samples, 1));
        if (FAILED(hr))
            return hr;
    }
    if (samples > 0) {
        HRESULT hr = m_conversionBuffer->FromInteger(m_format, 0, 0, samples, m_transfer.data());
        if (FAILED(hr))
            return hr;
    }
    if (!m_converter) {
        auto converter = std::make_unique<CMdFsConv>();
        if (FAILED(converter->Setup(m_sampleRate, m_targetRate, m_bits, m_channels)))
            return E_FAIL;
        m_converter = std::move(converter);
    }
    m_converted.clear();
    HRESULT hr = m_converter->Convert(m_conversionBuffer->GetChannel(0), inFrames, last, m_converted);
    if (FAILED(hr))
        return hr;
    // The filter's tail may round up past the last whole target frame: what is
    // handed out ends where GetLengthFrames says the file ends.
    const auto channels = static_cast<size_t>(m_channels);
    // For 44100 frames converted from 44100 to 48000 from the start, 47900 frames already produced
    // leave room for 100; if the filter then returns 130, the last 30 are dropped.
    const double room = std::max(0.0, GetLengthFrames() - m_convertStart - m_convertProduced);
    const size_t frames = std::min(m_converted.size() / channels, static_cast<size_t>(room));
    m_pending.insert(m_pending.end(), m_converted.begin(), m_converted.begin() + static_cast<long>(frames * channels));
    m_convertProduced += static_cast<double>(frames);
    return S_OK;
}

HRESULT CBWSoundFile::Write(CMtSampleData& source, uint32_t frames, uint32_t* written)
{
    if (written != nullptr)
        *written = 0;
    if (frames == 0)
        return S_OK;
    if (!m_file.IsOpen() || m_writing == 0 || m_bytesPerSample == 0)
        return E_FAIL;
    if (source.GetChannelCount() != m_channels)
        return E_INVALIDARG;
    try {
        const uint64_t bytes = static_cast<uint64_t>(m_channels) * static_cast<uint64_t>(m_bytesPerSample) * frames;
        // Tested before converting, so a block that would pass the limit is refused whole and the
        // take so far stays as it is.
        if (static_cast<uint64_t>(m_bytesWritten) + bytes > m_maxDataBytes)
            return E_SOUNDFILE_TOO_LARGE;
        if (m_transfer.size() < bytes)
            m_transfer.resize(bytes);
        HRESULT hr;
        const bool ditherable = (m_bits == 16 || m_bits == 24) && (m_channels == 1 || m_channels == 2);
        if (ditherable) {
            const uint32_t code = m_bits == 16 ? kFormat16LEDithered : kFormat24LEDithered;
            hr = m_channels == 1 ? source.ToInteger(code, 0, 0, frames, m_transfer.data())
                                 : source.ToIntegerInterleaved(code, 0, frames, m_transfer.data());
        } else {
            hr = source.ToIntegerInterleaved(m_format, 0, frames, m_transfer.data());
        }
        if (FAILED(hr))
            return hr;
        if (!m_file.Write(m_transfer.data(), static_cast<uint32_t>(bytes))) {
            // The header describes what was written before the failure.
            m_writeFailed = true;
            (void)PatchHeader();
            return E_FAIL;
        }
        // Counted before patching, so the header written next covers this block. One second of
        // 16-bit stereo at 44100 is 176,400 bytes, and kPatchSeconds times that must have gathered
        // since the last patch.
        m_bytesWritten += static_cast<double>(bytes);
        const double patchBytes = kPatchSeconds * static_cast<double>(m_sampleRate) * m_channels * m_bytesPerSample;
        if (m_bytesWritten - m_patchedBytes >= patchBytes && FAILED(PatchHeader())) {
            m_writeFailed = true;
            return E_FAIL;
        }
        if (written != nullptr)
            *written = frames;
        return S_OK;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

// Copies the description, not the audio: the copy is closed and no file is made on disk. With
// rehome and no folder of its own, it joins the given directory under its bare file name,
// "/old/take.wav" becoming "take.wav"; otherwise it keeps folder and name, so both objects stand
// for the same file.
HRESULT CBWSoundFile::Duplicate(std::unique_ptr<CMtSoundSource>& out, bool rehome, CBWSoundDirectory* directory)
{
    try {
        auto copy = std::make_unique<CBWSoundFile>(m_directory);
        copy->SetBitsPerSample(m_bits);
        copy->SetSampleRate(m_sampleRate);
        copy->SetTargetSampleRate(m_targetRate);
        copy->SetChannelCount(m_channels);
        copy->m_frameCount = m_frameCount;
        copy->m_fileSize = m_fileSize;
        copy->m_dataOffset = m_dataOffset;
        copy->m_format = m_format;
        copy->m_bytesPerSample = m_bytesPerSample;
        copy->m_dataEnd = m_dataEnd;
        copy->m_useReference = m_useReference;
        copy->m_reference = m_reference;
        if (!rehome || m_directory != nullptr) {
            copy->m_name = m_name;
        } else {
            copy->m_directory = directory;
            copy->m_name = GetFileTitleExt(m_name);
        }
        out = std::move(copy);
        return S_OK;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

HRESULT CBWSoundFile::SetFileName(std::string_view name)
{
    if (name.size() > kMaxName)
        return E_INVALIDARG;
    // A name that differs from the present one in upper and lower case alone is accepted, but the
    // old spelling stays.
    if (!EqualNoCase(name, m_name))
        m_name.assign(name);
    return S_OK;
}

HRESULT CBWSoundFile::SetReferenceName(std::string_view name)
{
    if (name.size() > kMaxReferenceName)
        return E_INVALIDARG;
    m_reference.name.assign(name);
    return S_OK;
}

HRESULT CBWSoundFile::GetPlayFileName(std::string& out) const
{
    out = m_useReference ? m_reference.name : m_name;
    return S_OK;
}

HRESULT CBWSoundFile::MakeUniqueName()
{
    try {
        std::string path = GetFullPath();
        if (FileExists(path)) {
            const HRESULT hr = MakeUniqueFileName(path);
            if (FAILED(hr))
                return hr;
        }
        // With a folder the bare file name is stored, so that it stays relative to the folder;
        // without one the whole path is kept. No file is created, so the name is free just until
        // something else takes it.
        return SetFileName(m_directory != nullptr ? GetFileTitleExt(path) : path);
    } catch (...) {
        return E_UNEXPECTED;
    }
}

HRESULT CBWSoundFile::DeleteFromDisk()
{
    try {
        // The sound file's own path, whatever "use reference" says: the reference file
        // is deleted on its own below.
        const bool useReference = m_useReference;
        m_useReference = false;
        const std::string path = GetFullPath();
        m_useReference = useReference;
        const std::string referencePath = m_reference.name;
        if (!referencePath.empty())
            (void)std::remove(referencePath.c_str());
        m_reference = {};
        m_useReference = false;
        if (std::remove(path.c_str()) != 0)
            return E_FAIL;
        DeletePeakFileFor(path);
        if (!referencePath.empty())
            DeletePeakFileFor(referencePath);
        return S_OK;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

HRESULT CBWSoundFile::DeleteReferenceFile()
{
    try {
        const std::string path = m_reference.name;
        if (m_useReference)
            (void)Close();
        m_reference = {};
        m_useReference = false;
        if (path.empty())
            return S_OK;
        DeletePeakFileFor(path);
        // A file that is already gone counts as deleted.
        return std::remove(path.c_str()) == 0 || errno == ENOENT ? S_OK : E_FAIL;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

// Counts the frames recorded by Write, not those of an opened file, which m_frameCount holds:
// 176,400 bytes of 16-bit stereo make 44,100.
double CBWSoundFile::GetFrameCount() const
{
    if (m_bits == 0 || m_channels == 0)
        return 0.0;
    return m_bytesWritten * 8.0 / m_bits / m_channels;
}

bool CBWSoundFile::IsOpen(int* writing) const
{
    if (writing != nullptr)
        *writing = m_writing;
    return m_file.IsOpen();
}

// Returns the choice now in force, not success: asking for the reference while its name is empty
// gives false.
bool CBWSoundFile::SetUseReference(bool use)
{
    if (use == m_useReference)
        return m_useReference;
    if (m_reference.name.empty())
        use = false;
    m_useReference = use;
    // Opened and closed again so that the format fields describe the file now chosen. This also
    // closes a file that was open, so after a switch the caller must open and position it anew.
    if (SUCCEEDED(Open()))
        (void)Close();
    return m_useReference;
}

// Keeps the name and folder alone; the format and the reference are not part of it, so SetMemento
// leaves them as they are. An exception gives null.
std::unique_ptr<CMtMementoSoundSource> CBWSoundFile::CreateMemento()
{
    try {
        auto memento = std::make_unique<CBWMementoSoundFile>();
        memento->name = m_name;
        memento->directory = m_directory;
        return memento;
    } catch (...) {
        return nullptr;
    }
}

HRESULT CBWSoundFile::SetMemento(const CMtMementoSoundSource& memento)
{
    const auto* file = dynamic_cast<const CBWMementoSoundFile*>(&memento);
    if (file == nullptr)
        return E_INVALIDARG;
    try {
        // Assigned as stored (not through SetFileName), so the old spelling comes back
        // exactly. The peak file is looked up afresh from the cache on every use, so
        // there is no attached peak file to forget.
        m_name = file->name;
        m_directory = file->directory;
        return S_OK;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

void CBWSoundFile::SetReference(const SoundFileReference& reference)
{
    m_reference = reference;
    if (m_reference.name.size() > kMaxReferenceName)
        m_reference.name.resize(kMaxReferenceName);
}

CBWPeakFile* CBWSoundFile::GetPeakFile()
{
    // The peak file is made from the reference file when there is one. The path is
    // worked out directly so that an open sound file is not closed by the look-up, and
    // the cache is asked every time so that a peak file the cache has deleted is never
    // used.
    const bool useReference = m_useReference;
    // GetFullPath chooses by this flag, so it is borrowed for one call and put back; another
    // thread must not use the object in between.
    m_useReference = !m_reference.name.empty();
    const std::string path = GetFullPath();
    m_useReference = useReference;
    return GetPeakFileFor(path);
}

// Success says nothing about the build: S_OK also comes back without a peak file, with a finished
// one, or when the build cannot start. For a finished one the callback is not used, so the caller
// should not wait for End.
HRESULT CBWSoundFile::RequestPeaks(CBWPeakFileCallback* callback)
{
    CBWPeakFile* peaks = GetPeakFile();
    if (peaks != nullptr && !peaks->IsBuilt())
        (void)peaks->StartBuild(callback);
    return S_OK;
}

/*
 * Parses a DSD file's header into plain values: Open lets the shared parser read through the file
 * wrapper, then copies the layout it found into the fields. A refused file leaves the numeric
 * header values zero and the descriptor closed.
 */
#include "model/soundfiles/CDSDFileRead.h"

#include <cstring>

void CDSDFileRead::ResetValues() noexcept
{
    // The kind and the two block counts keep their last values, so they describe a file only while
    // IsOpen is true.
    m_version = m_channels = m_sampleRate = m_bits = m_blockSize = 0;
    m_sampleCount = m_dataBytes = m_dataChunkSize = 0;
}

bool CDSDFileRead::Open(const std::string& path, int blockCount, int secondBlockCount)
{
    if (m_open)
        Close();
    ResetValues();
    if (!m_file.Open(path, CFileWrapper::kAccessRead))
        return false;
    m_blockCount = blockCount;
    m_secondBlockCount = secondBlockCount;
    SoundFileSource source(m_file);
    platform::soundformat::SDsdFileLayout layout;
    if (platform::soundformat::ReadDsdFileLayout(source, layout) != platform::soundformat::eDsdOpenOk) {
        m_file.Close();
        ResetValues();
        return false;
    }
    const auto& h = layout.header;
    m_kind = layout.dsdiff ? kDsdiff : kDsf;
    m_version = h.lFormatVersion;
    m_channels = h.lChannelNum;
    m_sampleRate = h.lSamplingFrequency;
    m_bits = h.lBitsPerSample;
    m_sampleCount = h.l64SampleCount;
    m_blockSize = h.lBlockSizePerChannel;
    m_dataBytes = static_cast<uint64_t>(layout.dataSize);
    m_dataChunkSize = static_cast<uint64_t>(layout.payloadSize);
    // The descriptor stays held until Close, at whatever position the parser's last read left it.
    m_open = true;
    return true;
}

bool CDSDFileRead::Close()
{
    if (!m_open)
        return false;
    m_file.Close();
    m_open = false;
    ResetValues();
    return true;
}

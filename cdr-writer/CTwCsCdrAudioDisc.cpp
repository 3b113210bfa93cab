/*
 * Measures the sound files of an audio disc in CD sectors and keeps the totals needed to write it.
 * SetSourcePath opens and measures a file once and stores the count; from then on the disc works
 * from the stored counts and does not look at the file again. SplitWrittenSectors turns one
 * position of the writer into a written count per track, which WrittenSectors then adds up, so it
 * has to run before that sum shows any progress.
 */
#include "cdr-writer/CTwCsCdrAudioDisc.h"

#include "cdr-writer/SectorSplit.h"
#include "platform/soundformat/SoundFormat.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

namespace {

std::string OrBlank(std::string text)
{
    return text.empty() ? std::string(" ") : std::move(text);
}

// The bytes the sector count is taken from: 44 + the data chunk for a WAVE file,
// the whole size for anything else; -1 when the file cannot be measured.
int64_t SoundBytes(const std::string& path)
{
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        return -1;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec)
        return -1;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    platform::soundformat::DescriptorSource source(fd);
    platform::soundformat::WaveLayout layout;
    const bool wave = platform::soundformat::ReadWaveLayout(source, layout) == platform::soundformat::eWaveOk;
    ::close(fd);
    if (!wave)
        return static_cast<int64_t>(size);
    // The data chunk as it lies in the file (a recording never closed states no size).
    const int64_t inFile = static_cast<int64_t>(size) - layout.dataStart;
    // A stated size larger than the rest of the file is cut to what is there: 10000 stated with
    // 4704 bytes after dataStart counts as 4704.
    const int64_t data = layout.recovered ? layout.dataSize : std::min<int64_t>(layout.statedDataSize, inFile);
    return platform::soundformat::kWaveHeaderBytes + data;
}

} // namespace

void CTwCsCdrAudioTrack::SetTitle(std::string title)
{
    m_title = OrBlank(std::move(title));
}

void CTwCsCdrAudioTrack::SetPerformer(std::string performer)
{
    m_performer = OrBlank(std::move(performer));
}

int64_t CTwCsCdrAudioTrack::SectorsOfFile(const std::string& path)
{
    const int64_t bytes = SoundBytes(path);
    if (bytes < 0)
        return -1;
    // A started sector counts whole. One full sector of sound is 44 + 2352 = 2396 bytes, and 2351
    // / 2352 + 1 gives 1; one byte more gives 2352 / 2352 + 1 = 2.
    return (bytes - 45) / kCdSectorBytes + 1; // division towards zero: 45 bytes or less give one
}

bool CTwCsCdrAudioTrack::SetSourcePath(const std::string& path)
{
    m_sourcePath = path;
    const int64_t sectors = SectorsOfFile(path);
    if (sectors < 0 || sectors > 0xFFFFFFFFll) {
        m_sourcePath.clear();
        return false;
    }
    m_sectors = static_cast<uint32_t>(sectors);
    return true;
}

void CTwCsCdrAudioDisc::SetTitle(std::string title)
{
    m_title = OrBlank(std::move(title));
}

void CTwCsCdrAudioDisc::SetPerformer(std::string performer)
{
    m_performer = OrBlank(std::move(performer));
}

size_t CTwCsCdrAudioDisc::AddTrack(std::unique_ptr<CTwCsCdrAudioTrack> track)
{
    m_tracks.push_back(std::move(track));
    return m_tracks.size() - 1;
}

CTwCsCdrAudioTrack* CTwCsCdrAudioDisc::TrackAt(size_t index) const noexcept
{
    return index < m_tracks.size() ? m_tracks[index].get() : nullptr;
}

uint64_t CTwCsCdrAudioDisc::TotalSectors() const noexcept
{
    // A single track can hold a full 32-bit count, so the sum is kept in 64 bits.
    uint64_t sum = 0;
    for (const auto& t : m_tracks)
        sum += t->Sectors();
    return sum;
}

uint64_t CTwCsCdrAudioDisc::WrittenSectors() const noexcept
{
    uint64_t sum = 0;
    for (const auto& t : m_tracks)
        sum += t->WrittenSectors();
    return sum;
}

uint32_t CTwCsCdrAudioDisc::SplitWrittenSectors(uint32_t sectors)
{
    return SplitSectors(
        m_tracks, sectors, [](const CTwCsCdrAudioTrack& t) { return t.Sectors(); },
        [](CTwCsCdrAudioTrack& t, uint32_t n) { t.SetWrittenSectors(n); });
}

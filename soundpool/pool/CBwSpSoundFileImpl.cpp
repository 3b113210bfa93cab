/*
 * Holds what the pool knows of one sound file as four records (source, destination, intermediate,
 * reference), decides from the project type whether it must be converted, copied or referenced,
 * and keeps the list of such entries. Getters and setters act on the record the calling thread
 * chose with SetDataType(), while the decisions read fixed records. The source's properties and
 * the wanted channels, bits and frequency of the targets must be filled in before
 * PrepareTargets(), which picks free names and estimates sizes. Once the targets are written,
 * RefreshTargetSampleSize() replaces the estimated sample counts with the real ones.
 */
#include "soundpool/pool/CBwSpSoundFileImpl.h"

#include "soundpool/converter/CDsdAudioConverter.h"

#include "model/helpers/Trace.h"
#include "model/soundfiles/CWavePcmHandler.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <utility>

namespace {

// Header bytes added to the estimated sizes: 12 + 24 + 8 for a plain WAVE file, and 28 + 52 + 12
// for the chunks of a DSF file ahead of its samples.
constexpr int64_t kWaveHeader = 44;
constexpr int64_t kDsfHeader = 92;

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

bool OneOf(int value, std::initializer_list<int> allowed)
{
    return std::find(allowed.begin(), allowed.end(), value) != allowed.end();
}

// Looks at the link itself, so a dangling symbolic link also counts as an existing file. An error
// counts as absent; if it counted as present, MakeUniqueFileName() would search without end in a
// folder it cannot read.
bool FileExists(const std::string& path)
{
    std::error_code ec;
    return std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found && !ec;
}

std::string JoinFolder(const std::string& folder, const std::string& name)
{
    if (folder.empty() || folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

// Sample frames of a WAVE target from its header; 0 (unreadable) for a bad header.
bool WaveFrames(const std::string& path, uint32_t& frames)
{
    CFileWrapper file;
    if (!file.Open(path, CFileWrapper::kAccessRead))
        return false;
    WaveHeader header;
    int64_t offset = 0;
    if (!CWavePcmHandler().Parse(file, header, offset))
        return false;
    // Two channels of 16 bits make 4 bytes a frame, so 176400 data bytes are 44100 frames. A
    // header with no channels or bits would otherwise divide by zero below.
    const uint32_t frameBytes = static_cast<uint32_t>(header.channels) * header.bitsPerSample / 8;
    if (frameBytes == 0)
        return false;
    frames = header.dataSize / frameBytes;
    return true;
}

} // namespace

// Judges by the extension alone, in upper or lower case; the file is not opened.
int SoundFormatOfPath(const std::string& path)
{
    const std::string extension = Lower(std::filesystem::path(path).extension().string());
    if (extension == ".wav")
        return CBwSpSoundFile::kFormatWave;
    if (extension == ".mp3")
        return CBwSpSoundFile::kFormatMp3;
    if (extension == ".dsf")
        return CBwSpSoundFile::kFormatDsf;
    if (extension == ".dff")
        return CBwSpSoundFile::kFormatDsdiff;
    return CBwSpSoundFile::kFormatOther;
}

// Chooses the record for the calling thread only, so that an import thread and another can work on
// different records of one entry. The thread's old choice is removed and the new one added at the
// end, which keeps the list in order of last choice; when 8 others are held, the one chosen
// longest ago goes.
void CBwSpSoundFileImpl::SetDataType(int kind)
{
    // Threads of ended imports leave their entries behind; the newest few are kept.
    constexpr size_t kKeptSelections = 8;
    const std::thread::id self = std::this_thread::get_id();
    std::lock_guard lock(m_selectionLock);
    std::erase_if(m_selections, [self](const auto& s) { return s.first == self; });
    if (m_selections.size() >= kKeptSelections)
        m_selections.erase(m_selections.begin());
    m_selections.emplace_back(self, kind);
}

int CBwSpSoundFileImpl::GetDataType() const
{
    const std::thread::id self = std::this_thread::get_id();
    std::lock_guard lock(m_selectionLock);
    for (const auto& [thread, kind] : m_selections)
        if (thread == self)
            return kind;
    // A thread that has chosen nothing, or whose choice was dropped, works on the source.
    return kDataSource;
}

CBwSpSoundFileImpl::SRecord* CBwSpSoundFileImpl::Selected()
{
    return const_cast<SRecord*>(std::as_const(*this).Selected());
}

const CBwSpSoundFileImpl::SRecord* CBwSpSoundFileImpl::Selected() const
{
    switch (GetDataType()) {
    case kDataSource:
        return &m_source;
    case kDataDestination:
        return &m_destination;
    case kDataIntermediate:
        return &m_intermediate;
    case kDataReference:
        return &m_reference;
    // An unknown kind has no record: setters then do nothing and getters return an empty value.
    default:
        return nullptr;
    }
}

// Takes the kind as an argument and so does not depend on the thread's selection. An unknown kind
// gives a shared empty record.
const CBwSpSoundFileImpl::SRecord& CBwSpSoundFileImpl::Record(int kind) const
{
    static const SRecord none;
    switch (kind) {
    case kDataSource:
        return m_source;
    case kDataDestination:
        return m_destination;
    case kDataIntermediate:
        return m_intermediate;
    case kDataReference:
        return m_reference;
    default:
        return none;
    }
}

// Makes a setter and getter pair for one field of the selected record. The same call reaches
// another record after SetDataType(), so callers select first.
#define BWSP_FIELD(Set, Get, Type, field)                                                                              \
    void CBwSpSoundFileImpl::Set(Type value)                                                                           \
    {                                                                                                                  \
        if (SRecord* r = Selected())                                                                                   \
            r->field = value;                                                                                          \
    }                                                                                                                  \
    Type CBwSpSoundFileImpl::Get() const                                                                               \
    {                                                                                                                  \
        const SRecord* r = Selected();                                                                                 \
        return r != nullptr ? r->field : Type{};                                                                       \
    }

BWSP_FIELD(SetSoundFormat, GetSoundFormat, int, soundFormat)
BWSP_FIELD(SetBitRate, GetBitRate, int, bitRate)
BWSP_FIELD(SetSampleFrequency, GetSampleFrequency, int, sampleFrequency)
BWSP_FIELD(SetDuration, GetDuration, double, duration)
BWSP_FIELD(SetChannels, GetChannels, int, channels)
BWSP_FIELD(SetBitsPerSample, GetBitsPerSample, int, bitsPerSample)
BWSP_FIELD(SetSampleSize, GetSampleSize, uint32_t, sampleSize)
BWSP_FIELD(SetFileSize, GetFileSize, int64_t, fileSize)
#undef BWSP_FIELD

void CBwSpSoundFileImpl::SetFile(const std::string& path)
{
    // The format follows the new name, replacing one set earlier with SetSoundFormat().
    if (SRecord* r = Selected()) {
        r->file = path;
        r->soundFormat = SoundFormatOfPath(path);
    }
}

std::string CBwSpSoundFileImpl::GetFile() const
{
    const SRecord* r = Selected();
    return r != nullptr ? r->file : std::string();
}

// Title, artist and genre go into all four records, so they read the same whichever record is
// selected.
void CBwSpSoundFileImpl::SetTitle(const std::string& text)
{
    for (SRecord* r : {&m_source, &m_destination, &m_intermediate, &m_reference})
        r->title = text;
}
void CBwSpSoundFileImpl::SetArtist(const std::string& text)
{
    for (SRecord* r : {&m_source, &m_destination, &m_intermediate, &m_reference})
        r->artist = text;
}
void CBwSpSoundFileImpl::SetGenre(const std::string& text)
{
    for (SRecord* r : {&m_source, &m_destination, &m_intermediate, &m_reference})
        r->genre = text;
}
std::string CBwSpSoundFileImpl::GetTitle() const
{
    const SRecord* r = Selected();
    return r != nullptr ? r->title : std::string();
}
std::string CBwSpSoundFileImpl::GetArtist() const
{
    const SRecord* r = Selected();
    return r != nullptr ? r->artist : std::string();
}
std::string CBwSpSoundFileImpl::GetGenre() const
{
    const SRecord* r = Selected();
    return r != nullptr ? r->genre : std::string();
}

void CBwSpSoundFileImpl::DumpSoundFile() const
{
    CTraceScope scope("CBwSpSoundFileImpl::DumpSoundFile");
    const char* name = "";
    switch (GetDataType()) {
    case kDataSource:
        name = "spSoundFileDataSource";
        break;
    case kDataDestination:
        name = "spSoundFileDataDestination";
        break;
    case kDataIntermediate:
        name = "spSoundFileDataIntermediate";
        break;
    case kDataReference:
        name = "spSoundFileDataReference";
        break;
    default:
        break;
    }
    static const SRecord none;
    const SRecord* r = Selected();
    if (r == nullptr)
        r = &none;
    TracePrintf(2, "DataType:%s", name);
    TracePrintf(2, "File:%s", r->file.c_str());
    TracePrintf(2, "Title:%s, Artist:%s, Genre:%s", r->title.c_str(), r->artist.c_str(), r->genre.c_str());
    TracePrintf(2, "Channels:%d, BitsPerSample:%d, SampleFrequency:%d, BitRate:%d", r->channels, r->bitsPerSample,
                r->sampleFrequency, r->bitRate);
    // The casts drop the fraction of the duration and all but the low 32 bits of the file size;
    // only the trace is affected.
    TracePrintf(2, "Duration:%d, SampleSize:%d, FileSize:%d", static_cast<int>(r->duration),
                static_cast<int>(r->sampleSize), static_cast<int>(static_cast<uint32_t>(r->fileSize)));
}

// Looks at the source whatever is selected. Durations are in milliseconds, so each accepted format
// needs at least one second; 999.9 is refused.
bool CBwSpSoundFileImpl::IsImportable() const
{
    const SRecord& s = m_source;
    switch (s.soundFormat) {
    case kFormatWave:
        return OneOf(s.channels, {1, 2, 6}) && OneOf(s.bitsPerSample, {16, 24}) &&
               OneOf(s.sampleFrequency, {44100, 48000, 88200, 96000, 176400, 192000}) && s.duration >= 1000.0;
    case kFormatMp3:
        return s.bitRate >= 32000 && s.bitRate <= 320000 && OneOf(s.channels, {1, 2}) &&
               OneOf(s.sampleFrequency, {32000, 44100, 48000}) && s.duration >= 1000.0;
    case kFormatDsf:
    case kFormatDsdiff:
        // DSD is described as 64 bits per 44100 Hz frame, which is 2822400 one-bit samples a
        // second for each channel.
        return s.channels == 2 && s.bitsPerSample == 64 && s.sampleFrequency == 44100 && s.duration >= 1000.0;
    default:
        return false;
    }
}

// A source of the other family is always converted; one of the project's own family only when
// channels, bits or frequency differ from the destination's. In a PCM project a 24-bit 96000 Hz
// WAVE file with a 16-bit 44100 Hz destination is converted, and one that matches is not. The PCM
// flag is tested first and wins if both are set.
bool CBwSpSoundFileImpl::IsNeedConvert() const
{
    const SRecord& s = m_source;
    const SRecord& d = m_destination;
    const bool differs =
        s.channels != d.channels || s.bitsPerSample != d.bitsPerSample || s.sampleFrequency != d.sampleFrequency;
    if (m_projectType & kBwSpProjectPcm) {
        switch (s.soundFormat) {
        case kFormatMp3:
        case kFormatDsf:
        case kFormatDsdiff:
            return true;
        case kFormatWave:
            return differs;
        default:
            return false;
        }
    }
    if (m_projectType & kBwSpProjectDsd) {
        switch (s.soundFormat) {
        case kFormatWave:
        case kFormatMp3:
            return true;
        case kFormatDsf:
        case kFormatDsdiff:
            return differs;
        default:
            return false;
        }
    }
    return false;
}

// Conversion already writes a new file, so an entry is never both converted and copied.
bool CBwSpSoundFileImpl::IsNeedCopy() const
{
    return !IsNeedConvert() && (m_projectType & kBwSpProjectCopy) != 0;
}

bool CBwSpSoundFileImpl::IsNeedReference() const
{
    return (m_projectType & kBwSpProjectReference) != 0;
}

// An empty path matches nothing; otherwise it would match every entry whose targets are not named
// yet.
bool CBwSpSoundFileImpl::HoldsTarget(const std::string& path) const
{
    return !path.empty() && (m_destination.file == path || m_reference.file == path);
}

// Puts a number before the extension until the name is free: with song.wav and song(1).wav taken,
// the result is song(2).wav. Nothing is created, so the name is held only once it is stored in a
// record.
std::string CBwSpSoundFileImpl::MakeUniqueFileName(const std::string& candidate, const CBwSpSoundFileArrayImpl* list,
                                                   const std::string& alsoTaken) const
{
    // The disk alone is not enough, since targets of other entries may be named but not written
    // yet. This entry is left out of the list check, so its own earlier target there does not
    // count against it.
    auto taken = [&](const std::string& path) {
        return FileExists(path) || (list != nullptr && list->IsTargetTaken(path, this)) ||
               (!alsoTaken.empty() && path == alsoTaken);
    };
    if (!taken(candidate))
        return candidate;
    const std::filesystem::path path(candidate);
    const std::string folder = path.parent_path().string();
    const std::string stem = path.stem().string();
    const std::string extension = path.extension().string(); // with its dot
    for (uint64_t n = 1;; ++n) {
        std::string name = stem + "(" + std::to_string(n) + ")" + extension;
        std::string next = folder.empty() ? name : JoinFolder(folder, name);
        if (!taken(next))
            return next;
    }
}

// Names the targets and estimates their sizes before anything is written. An entry that cannot be
// imported keeps its targets unchanged. The destination must be done first, because the reference
// takes its duration and sample count and must avoid its name.
void CBwSpSoundFileImpl::PrepareTargets(const std::string& folder, const CBwSpSoundFileArrayImpl* list)
{
    if (!IsImportable())
        return;
    const SRecord& s = m_source;
    const std::string base = std::filesystem::path(s.file).stem().string();
    const double duration = s.duration;
    if (IsNeedConvert()) {
        bool destination = false;
        int64_t header = 0;
        if (m_projectType & kBwSpProjectPcm) {
            m_destination.file = MakeUniqueFileName(JoinFolder(folder, base + ".wav"), list);
            header = kWaveHeader;
            m_destination.soundFormat = kFormatWave;
            destination = true;
        } else if (m_projectType & kBwSpProjectDsd) {
            if (s.soundFormat == kFormatWave || s.soundFormat == kFormatMp3) {
                m_intermediate.channels = 2;
                m_intermediate.bitsPerSample = 24;
                m_intermediate.sampleFrequency = 44100;
                // 44100 frames of 2 channels and 3 bytes are 264.6 bytes a millisecond, so 1000 ms
                // gives 44 + 264600 bytes and 44100 samples.
                m_intermediate.fileSize = kWaveHeader + static_cast<int64_t>(duration * 264.6);
                m_intermediate.sampleSize = static_cast<uint32_t>(duration * 44.1);
                m_intermediate.duration = duration;
                m_intermediate.soundFormat = kFormatWave;
            }
            m_destination.file = MakeUniqueFileName(JoinFolder(folder, base + ".dsf"), list);
            header = kDsfHeader;
            m_destination.soundFormat = kFormatDsf;
            destination = true;
        }
        if (destination) {
            SRecord& d = m_destination;
            // The 8000 turns bits into bytes and milliseconds into seconds: 60000 ms at 44100 Hz,
            // 16 bits and 2 channels gives 10584000 bytes plus the header.
            d.fileSize = header + static_cast<int64_t>(duration * d.sampleFrequency * d.bitsPerSample * d.channels /
                                                       8000.0);
            d.sampleSize = static_cast<uint32_t>(duration * d.sampleFrequency / 1000.0);
            d.duration = duration;
        }
    } else {
        // The source's format already fits. With the copy flag the destination gets a free name in
        // the folder; without it the destination is the source file itself and no new name is
        // made.
        std::string candidate;
        if (m_projectType & kBwSpProjectPcm)
            candidate = JoinFolder(folder, base + ".wav");
        else if (m_projectType & kBwSpProjectDsd)
            candidate = JoinFolder(folder, base + (s.soundFormat == kFormatDsdiff ? ".dff" : ".dsf"));
        if (!candidate.empty())
            m_destination.file =
                (m_projectType & kBwSpProjectCopy) ? MakeUniqueFileName(candidate, list) : s.file;
        m_destination.fileSize = s.fileSize;
        m_destination.duration = s.duration;
        m_destination.sampleSize = s.sampleSize;
        m_destination.bitRate = s.bitRate;
        m_destination.soundFormat = s.soundFormat;
    }
    if (IsNeedReference()) {
        // The destination's name is passed in because the list check skips this entry and the file
        // may not exist yet. When both would be song.wav, the reference becomes song(1).wav.
        SRecord& r = m_reference;
        // The reference never takes the destination's own name.
        r.file = MakeUniqueFileName(JoinFolder(folder, base + ".wav"), list, m_destination.file);
        r.duration = m_destination.duration;
        r.fileSize = kWaveHeader + static_cast<int64_t>(duration * r.sampleFrequency * r.bitsPerSample * r.channels /
                                                        8000.0);
        r.sampleSize = m_destination.sampleSize;
        r.soundFormat = kFormatWave;
    }
}

// Reads the sample counts from the headers of the written files, since those computed from the
// duration may be slightly off. Returns 0 when a needed header cannot be read, and 1 otherwise,
// also for a project that is neither PCM nor DSD.
int CBwSpSoundFileImpl::RefreshTargetSampleSize()
{
    if (m_projectType & kBwSpProjectPcm) {
        uint32_t frames = 0;
        if (!WaveFrames(m_destination.file, frames))
            return 0;
        m_destination.sampleSize = frames;
        return 1;
    }
    if (m_projectType & kBwSpProjectDsd) {
        int32_t samples = 0;
        if (FAILED(CDsdAudioConverter::GetProperty(m_destination.file, nullptr, nullptr, nullptr, &samples)))
            return 0;
        m_destination.sampleSize = static_cast<uint32_t>(samples);
        // The destination's count is already stored here and stays so even if the reference cannot
        // be read.
        if (IsNeedReference()) {
            uint32_t frames = 0;
            if (!WaveFrames(m_reference.file, frames))
                return 0;
            m_reference.sampleSize = frames;
        }
        return 1;
    }
    return 1;
}

// Destroys the entry, so pointers to it from GetAt() end here, and later entries move down by one.
// An index out of range does nothing.
void CBwSpSoundFileArrayImpl::RemoveAt(int index)
{
    if (Valid(index))
        m_entries.erase(m_entries.begin() + index);
}

int CBwSpSoundFileArrayImpl::Add(std::unique_ptr<CBwSpSoundFile> entry)
{
    m_entries.push_back(std::move(entry));
    return GetSize() - 1;
}

// The list keeps ownership. Null means either an index out of range or an empty slot.
CBwSpSoundFile* CBwSpSoundFileArrayImpl::GetAt(int index) const
{
    return Valid(index) ? m_entries[static_cast<size_t>(index)].get() : nullptr;
}

// The replaced entry goes to old, or is destroyed when old is null. On a bad index the new entry
// is destroyed, as it was passed by value, and old is left alone.
bool CBwSpSoundFileArrayImpl::SetAt(int index, std::unique_ptr<CBwSpSoundFile> entry,
                                    std::unique_ptr<CBwSpSoundFile>* old)
{
    if (!Valid(index))
        return false;
    std::unique_ptr<CBwSpSoundFile> previous = std::exchange(m_entries[static_cast<size_t>(index)], std::move(entry));
    if (old != nullptr)
        *old = std::move(previous);
    return true;
}

bool CBwSpSoundFileArrayImpl::SetAtGrow(int index, std::unique_ptr<CBwSpSoundFile> entry,
                                        std::unique_ptr<CBwSpSoundFile>* old)
{
    if (index < 0)
        return false;
    // Slots between the old end and the index stay null: index 5 in a list of 2 gives 6 slots,
    // with 2 to 4 empty. Code that walks the list must allow for them.
    if (index >= GetSize())
        m_entries.resize(static_cast<size_t>(index) + 1);
    return SetAt(index, std::move(entry), old);
}

bool CBwSpSoundFileArrayImpl::InsertAt(int index, std::unique_ptr<CBwSpSoundFile> entry)
{
    // An index equal to the size is allowed and appends.
    if (index < 0 || index > GetSize())
        return false;
    m_entries.insert(m_entries.begin() + index, std::move(entry));
    return true;
}

// Gives the slot itself, so the caller can replace the entry through it; do not keep it past a
// change of the list's size.
std::unique_ptr<CBwSpSoundFile>* CBwSpSoundFileArrayImpl::ElementAt(int index)
{
    return Valid(index) ? &m_entries[static_cast<size_t>(index)] : nullptr;
}

// Shrinking destroys the entries cut off, growing adds null slots, and a negative size empties the
// list.
void CBwSpSoundFileArrayImpl::SetSize(int size, int)
{
    m_entries.resize(static_cast<size_t>(std::max(size, 0)));
}

// Orders by the path of the record each entry has selected for the calling thread, byte by byte,
// so B.wav comes before a.wav. Empty slots compare as an empty path and come first when ascending.
// Descending swaps the operands instead of negating the result, which keeps equal paths in their
// order and the comparison valid.
void CBwSpSoundFileArrayImpl::Sort(bool ascending)
{
    auto path = [](const std::unique_ptr<CBwSpSoundFile>& e) { return e ? e->GetFile() : std::string(); };
    std::stable_sort(m_entries.begin(), m_entries.end(), [&](const auto& a, const auto& b) {
        return ascending ? path(a) < path(b) : path(b) < path(a);
    });
}

// Lets MakeUniqueFileName() see names that other entries have claimed but not written. Empty slots
// and entries of another class are passed over.
bool CBwSpSoundFileArrayImpl::IsTargetTaken(const std::string& path, const CBwSpSoundFile* except) const
{
    for (const auto& entry : m_entries)
        if (entry && entry.get() != except)
            if (const auto* impl = dynamic_cast<const CBwSpSoundFileImpl*>(entry.get()); impl && impl->HoldsTarget(path))
                return true;
    return false;
}

/*
 * Checks the import entries and their list, the WAVE writer and the time estimate without running
 * an import. Entries get their properties through setters instead of from sound files, so a table
 * can place them exactly on a limit. An entry holds one record per data kind, and SetDataType
 * picks the one that the following getters and setters use, so the order of these calls matters
 * throughout. Tests that need real files work in a temporary folder.
 */
#include "soundpool/pool/CBwSpSoundFileImpl.h"
#include "soundpool/pool/CBwSpWaveWriter.h"
#include "soundpool/pool/CBwSpProgress.h"
#include "soundpool/tests/PoolTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using pooltest::TempDir;

// The source properties of one made-up entry. The tables leave bits at 0 for MP3 and bitRate at 0
// for the other formats; duration is in milliseconds and fractional, so 999.9 can be tested.
struct Source {
    const char* file;
    int channels, bits, rate, bitRate;
    double duration;
};

// Builds an entry by selecting and filling the source, destination and reference records in turn.
// The reference is fixed at 2 channels, 16 bits and 44100 Hz. It is still selected on return, so a
// caller must select another record before reading that one.
std::unique_ptr<CBwSpSoundFileImpl> Entry(const Source& s, int projectType, int channels = 2, int bits = 16,
                                          int rate = 44100)
{
    auto e = std::make_unique<CBwSpSoundFileImpl>();
    e->SetProjectType(projectType);
    e->SetDataType(CBwSpSoundFile::kDataSource);
    e->SetFile(s.file);
    e->SetChannels(s.channels);
    e->SetBitsPerSample(s.bits);
    e->SetSampleFrequency(s.rate);
    e->SetBitRate(s.bitRate);
    e->SetDuration(s.duration);
    e->SetDataType(CBwSpSoundFile::kDataDestination);
    e->SetChannels(channels);
    e->SetBitsPerSample(bits);
    e->SetSampleFrequency(rate);
    e->SetDataType(CBwSpSoundFile::kDataReference);
    e->SetChannels(2);
    e->SetBitsPerSample(16);
    e->SetSampleFrequency(44100);
    return e;
}

TEST(ImportList, FormatsImportabilityAndConversionFollowTheSource)
{
    struct Case {
        Source source;
        int format;
        bool importable;
        bool convertPcm44; // PCM project, 2 ch, 16 bit, 44.1 kHz
        bool convertDsd;
    };
    // Neighbouring rows sit on both sides of a limit: 1000.0 and 999.9 ms, 32000 and 31999 bit/s,
    // 320000 and 320001 bit/s. Upper and mixed case extensions must give the same format as lower
    // case, while ".wave" and a missing extension give format 8, which is neither importable nor
    // converted.
    const Case cases[] = {
        {{"/a/s.wav", 2, 16, 44100, 0, 1000.0}, 1, true, false, true},
        {{"/a/s.WAV", 2, 16, 44100, 0, 999.9}, 1, false, false, true},
        {{"/a/s.wav", 2, 16, 48000, 0, 5000}, 1, true, true, true},
        {{"/a/s.wav", 6, 24, 96000, 0, 5000}, 1, true, true, true},
        {{"/a/s.wav", 3, 16, 44100, 0, 5000}, 1, false, true, true},
        {{"/a/s.wav", 2, 8, 44100, 0, 5000}, 1, false, true, true},
        {{"/a/s.wav", 2, 16, 22050, 0, 5000}, 1, false, true, true},
        {{"/a/s.mp3", 2, 0, 44100, 32000, 5000}, 2, true, true, true},
        {{"/a/s.Mp3", 2, 0, 44100, 31999, 5000}, 2, false, true, true},
        {{"/a/s.mp3", 1, 0, 32000, 320000, 5000}, 2, true, true, true},
        {{"/a/s.mp3", 2, 0, 44100, 320001, 5000}, 2, false, true, true},
        {{"/a/s.dsf", 2, 64, 44100, 0, 5000}, 4, true, true, false},
        {{"/a/s.DSF", 6, 64, 44100, 0, 5000}, 4, false, true, true},
        {{"/a/s.dff", 2, 64, 44100, 0, 5000}, 16, true, true, false},
        {{"/a/s.wave", 2, 16, 44100, 0, 5000}, 8, false, false, false},
        {{"/a/s", 2, 16, 44100, 0, 5000}, 8, false, false, false},
    };
    for (const Case& c : cases) {
        auto pcm = Entry(c.source, kBwSpProjectPcm);
        // Entry leaves the reference selected, and the format is to be read from the source
        // record.
        pcm->SetDataType(CBwSpSoundFile::kDataSource);
        EXPECT_EQ(pcm->GetSoundFormat(), c.format) << c.source.file;
        EXPECT_EQ(pcm->IsImportable(), c.importable) << c.source.file << " " << c.source.duration;
        EXPECT_EQ(pcm->IsNeedConvert(), c.convertPcm44) << c.source.file;
        // A DSD project's destination is 2 channels of 64 bits at 44100.
        auto dsd = Entry(c.source, kBwSpProjectDsd, 2, 64, 44100);
        // Called with the reference still selected, so the answer must come from comparing source
        // and destination, not from the current selection. The stereo DSF and DFF rows match 2
        // channels of 64 bits and need no conversion; the six-channel DSF does.
        EXPECT_EQ(dsd->IsNeedConvert(), c.convertDsd) << c.source.file;
        EXPECT_FALSE(dsd->IsNeedCopy());
        // With the copy bit a PCM project copies exactly the rows it does not convert, the format
        // 8 rows among them.
        EXPECT_EQ(Entry(c.source, kBwSpProjectPcm | kBwSpProjectCopy)->IsNeedCopy(), !c.convertPcm44);
    }
    // A matching 48 kHz WAVE in a 48 kHz project needs nothing.
    EXPECT_FALSE(Entry({"/a/s.wav", 2, 16, 48000, 0, 5000}, kBwSpProjectPcm, 2, 16, 48000)->IsNeedConvert());
}

TEST(ImportList, PrepareTargetsFillsSizesAndNamesUniqueFiles)
{
    TempDir dir;
    // A 10 000 ms MP3 in a DSD project with reference files.
    auto mp3 = Entry({"/in/song.mp3", 2, 0, 48000, 192000, 10000.0}, kBwSpProjectDsd | kBwSpProjectReference, 2,
                     64, 44100);
    mp3->PrepareTargets(dir.Folder());
    const auto& intermediate = mp3->Record(CBwSpSoundFile::kDataIntermediate);
    // 10 s at the destination's 44100 Hz, not the source's 48000, are 441000 frames; at 2 channels
    // of 3 bytes that is 2646000 bytes, plus the 44-byte header.
    EXPECT_EQ(intermediate.fileSize, 2646044);
    EXPECT_EQ(intermediate.sampleSize, 441000u);
    EXPECT_EQ(intermediate.channels, 2);
    EXPECT_EQ(intermediate.bitsPerSample, 24);
    // Preparing the targets fills in the intermediate's sizes but gives it no file name.
    EXPECT_TRUE(intermediate.file.empty());
    const auto& destination = mp3->Record(CBwSpSoundFile::kDataDestination);
    // 441000 units of 64 bits on 2 channels are 441000 * 8 * 2 = 7056000 bytes, after 92 bytes of
    // headers.
    EXPECT_EQ(destination.fileSize, 92 + 7056000);
    EXPECT_EQ(destination.sampleSize, 441000u);
    EXPECT_EQ(destination.file, dir.File("song.dsf"));
    EXPECT_EQ(destination.soundFormat, CBwSpSoundFile::kFormatDsf);
    const auto& reference = mp3->Record(CBwSpSoundFile::kDataReference);
    EXPECT_EQ(reference.file, dir.File("song.wav"));
    // 441000 frames of 2 channels at 2 bytes are 1764000 bytes, plus the plain header.
    EXPECT_EQ(reference.fileSize, 44 + 1764000);

    // PCM project names: taken on disk, then taken by earlier entries of the list.
    std::ofstream(dir.File("song.wav")).put('x');
    CBwSpSoundFileArrayImpl list;
    // Only song.wav exists on disk, so the first entry gets (1). No file is created for that
    // entry, so the second can learn that (1) is taken only from the list.
    for (const char* expected : {"song(1).wav", "song(2).wav"}) {
        auto e = Entry({"/other/song.mp3", 2, 0, 44100, 128000, 3000}, kBwSpProjectPcm);
        e->PrepareTargets(dir.Folder(), &list);
        EXPECT_EQ(e->Record(CBwSpSoundFile::kDataDestination).file, dir.File(expected));
        // Added only after its name is settled, so that the next entry finds the name in the list.
        list.Add(std::move(e));
    }
    // Without bit 4 a file that needs nothing keeps its own path.
    auto wave = Entry({"/music/take.wav", 2, 16, 44100, 0, 3000}, kBwSpProjectPcm);
    wave->PrepareTargets(dir.Folder(), &list);
    EXPECT_EQ(wave->Record(CBwSpSoundFile::kDataDestination).file, "/music/take.wav");
    // The same source as above; the copy bit alone moves its destination into the output folder.
    auto copied = Entry({"/music/take.wav", 2, 16, 44100, 0, 3000}, kBwSpProjectPcm | kBwSpProjectCopy);
    copied->PrepareTargets(dir.Folder(), &list);
    EXPECT_EQ(copied->Record(CBwSpSoundFile::kDataDestination).file, dir.File("take.wav"));
}

TEST(ImportList, ArrayKeepsOwnershipSortsStablyAndRefusesBadIndices)
{
    CBwSpSoundFileArrayImpl list;
    for (const char* path : {"/b.wav", "/a.wav", "/b.wav", "/c.wav"}) {
        auto e = std::make_unique<CBwSpSoundFileImpl>();
        e->SetDataType(CBwSpSoundFile::kDataSource);
        e->SetFile(path);
        // The title records the insertion order, 0 to 3, which tells the two entries with path
        // /b.wav apart after sorting.
        e->SetTitle(std::string("t") + std::to_string(list.GetSize()));
        list.Add(std::move(e));
    }
    list.Sort(true);
    std::vector<std::string> titles;
    for (int i = 0; i < list.GetSize(); ++i)
        titles.push_back(list.GetAt(i)->GetTitle());
    EXPECT_EQ(titles, (std::vector<std::string>{"t1", "t0", "t2", "t3"}));
    list.Sort(false);
    EXPECT_EQ(list.GetAt(0)->GetTitle(), "t3");
    // Equal paths keep their order in a descending sort too: t0 stays before t2, where simply
    // reversing the ascending list would put t2 first.
    EXPECT_EQ(list.GetAt(1)->GetTitle(), "t0");
    EXPECT_EQ(list.GetAt(-1), nullptr);
    EXPECT_EQ(list.GetAt(4), nullptr);
    EXPECT_EQ(list.ElementAt(4), nullptr);
    EXPECT_FALSE(list.SetAt(4, nullptr, nullptr));
    // Growing to index 6 takes the list from 4 entries to 7, whereas SetAt refuses index 4 because
    // it is one past the end.
    EXPECT_TRUE(list.SetAtGrow(6, nullptr, nullptr));
    EXPECT_EQ(list.GetSize(), 7);
    // The title setter writes every record; a bad selection reads empty.
    CBwSpSoundFile* first = list.GetAt(0);
    first->SetDataType(CBwSpSoundFile::kDataReference);
    EXPECT_EQ(first->GetTitle(), "t3");
    first->SetDataType(3);
    EXPECT_EQ(first->GetTitle(), "");
    EXPECT_EQ(first->GetChannels(), 0);
}

// The import thread, the pool's writer and the progress updater read one entry at the
// same time, each through its own selection: none reads another's record.
TEST(ImportList, EachThreadReadsTheRecordItSelected)
{
    auto e = std::make_unique<CBwSpSoundFileImpl>();
    const int kinds[] = {CBwSpSoundFile::kDataSource, CBwSpSoundFile::kDataDestination,
                         CBwSpSoundFile::kDataIntermediate, CBwSpSoundFile::kDataReference};
    // The records are filled before the threads start, so the threads change nothing but their own
    // selection.
    for (const int kind : kinds) {
        e->SetDataType(kind);
        e->SetFile("/f/" + std::to_string(kind) + ".wav");
    }
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (const int kind : kinds)
        threads.emplace_back([&, kind] {
            const std::string mine = "/f/" + std::to_string(kind) + ".wav";
            for (int i = 0; i < 2000; ++i) {
                e->SetDataType(kind);
                // Yielding between selecting and reading gives the other threads a chance to
                // select their kinds. A selection shared by all threads would then show up as a
                // foreign path or kind.
                std::this_thread::yield();
                if (e->GetFile() != mine || e->GetDataType() != kind)
                    ++wrong;
            }
        });
    for (auto& t : threads)
        t.join();
    // Read after the joins, when the count is final.
    EXPECT_EQ(wrong.load(), 0);
}

TEST(WaveWriter, HeadersAreTheirBytes)
{
    struct Case {
        int channels, bits;
        size_t size;
        uint32_t mask;
    };
    // Covers both header sizes. Of the extensible cases only six channels carry a speaker mask;
    // three and five leave it at 0.
    for (const Case c : {Case{1, 16, 44, 0}, Case{2, 24, 44, 0}, Case{6, 24, 68, 63}, Case{3, 16, 68, 0},
                         Case{5, 24, 68, 0}}) {
        const auto h = CBwSpWaveWriter::BuildHeader(c.channels, c.bits, 48000, 1000);
        ASSERT_EQ(h.size(), c.size) << c.channels;
        // Bytes per frame, for example 6 * 24 / 8 = 18, which also gives the byte rate of 48000 *
        // 18 = 864000.
        const uint32_t align = static_cast<uint32_t>(c.channels * c.bits / 8);
        EXPECT_EQ(std::string(h.begin(), h.begin() + 4), "RIFF");
        // The file length less the first 8 bytes: 1036 for the plain header and 1060 for the
        // extensible one.
        EXPECT_EQ(pooltest::Le(h, 4, 4), 1000 + c.size - 8);
        EXPECT_EQ(std::string(h.begin() + 8, h.begin() + 16), "WAVEfmt ");
        EXPECT_EQ(pooltest::Le(h, 16, 4), c.size == 44 ? 16u : 40u);
        EXPECT_EQ(pooltest::Le(h, 20, 2), c.size == 44 ? 1u : 0xFFFEu);
        EXPECT_EQ(pooltest::Le(h, 22, 2), static_cast<uint64_t>(c.channels));
        EXPECT_EQ(pooltest::Le(h, 24, 4), 48000u);
        EXPECT_EQ(pooltest::Le(h, 28, 4), 48000u * align);
        EXPECT_EQ(pooltest::Le(h, 32, 2), align);
        EXPECT_EQ(pooltest::Le(h, 34, 2), static_cast<uint64_t>(c.bits));
        if (c.size == 68) {
            EXPECT_EQ(pooltest::Le(h, 36, 2), 22u);
            EXPECT_EQ(pooltest::Le(h, 38, 2), 0u);
            EXPECT_EQ(pooltest::Le(h, 40, 4), c.mask);
            const std::vector<uint8_t> guid(h.begin() + 44, h.begin() + 60);
            EXPECT_EQ(guid, (std::vector<uint8_t>{1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71}));
        }
        // The data tag and its size are the last 8 bytes of either header, so they are found from
        // the end.
        EXPECT_EQ(std::string(h.end() - 8, h.end() - 4), "data");
        EXPECT_EQ(pooltest::Le(h, c.size - 4, 4), 1000u);
    }
}

TEST(WaveWriter, CompletesTheHeaderAtCloseAndRefusesWritesPastFourGiB)
{
    TempDir dir;
    CBwSpWaveWriter writer;
    ASSERT_EQ(writer.SetFormat(2, 16, 44100), S_OK);
    EXPECT_EQ(writer.Write("ab", 2), -1); // no file
    ASSERT_EQ(writer.Open(dir.File("w.wav")), S_OK);
    // Holds just 4000 bytes, while the refused write below announces almost 4 GiB. The writer must
    // therefore turn it down before it reads the buffer.
    const std::vector<uint8_t> frames(4000, 7);
    EXPECT_EQ(writer.Write(frames.data(), frames.size()), 4000);
    // A RIFF size beyond 32 bits would lie: nothing is written or counted.
    EXPECT_EQ(writer.Write(frames.data(), 0xFFFFFFFFu - 36 - 4000 + 1), -1);
    // The refused length was one byte too long: 4000 + length + 36 comes to exactly 2^32. The
    // earlier 4000 bytes still count.
    EXPECT_EQ(writer.DataBytes(), 4000u);
    ASSERT_EQ(writer.Close(), S_OK);
    const auto bytes = pooltest::ReadAll(dir.File("w.wav"));
    // 44 header bytes and 4000 data bytes, so the refused write left nothing in the file.
    ASSERT_EQ(bytes.size(), 4044u);
    EXPECT_EQ(pooltest::Le(bytes, 40, 4), 4000u);
    EXPECT_EQ(pooltest::Le(bytes, 4, 4), 4036u);
    // Open creates the file but not its folder, so a missing folder makes it fail.
    EXPECT_EQ(writer.Open(dir.File("missing/w.wav")), E_FAIL);
}

TEST(Progress, EstimatesNeverDivideByZero)
{
    EXPECT_EQ(EstimateLeftMs(0, 0, 1000), 0.0);
    EXPECT_EQ(EstimateLeftMs(100, 0, 1000), 0.0);
    // Half of the total took 1000 ms, so the other half is expected to take 1000 ms more.
    EXPECT_EQ(EstimateLeftMs(100, 50, 1000), 1000.0);
    // More written than announced (copies may pass 100 %): no time left.
    EXPECT_EQ(EstimateLeftMs(100, 200, 1000), 0.0);
}

} // namespace

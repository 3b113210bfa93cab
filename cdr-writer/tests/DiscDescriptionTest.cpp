/*
 * Checks how audio tracks and data files turn file sizes into disc sectors, and how their discs
 * spread a writer's position over them. Real files are made in a temporary folder, handed over
 * through SetSourcePath, and then added to a disc that takes ownership of each entry. The same
 * size and position table drives both disc kinds, so their splitting has to agree. The remaining
 * tests cover blank texts, disc paths, duplicate files and the folder list, which is built from
 * the paths of the files left on the disc.
 */
#include "cdr-writer/CTwCsCdrAudioDisc.h"
#include "cdr-writer/CTwCsCdrDataDisc.h"
#include "cdr-writer/tests/CdrTestSupport.h"

#include "platform/soundformat/SoundFormat.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// A 16-bit stereo WAVE of dataBytes, with an extra chunk of extraBytes before the data.
std::string Wave(uint32_t dataBytes, uint32_t extraBytes = 0)
{
    // dataBytes goes into the header before any sound data exists; the bytes themselves are
    // appended last, as silence.
    const auto header = platform::soundformat::BuildWaveHeader(44100, 16, 2, dataBytes);
    std::string bytes(header.begin(), header.end());
    if (extraBytes > 0) {
        std::string list = "LIST";
        // The chunk size is copied in host byte order, which matches RIFF only on a little-endian
        // machine. No pad byte follows, so extraBytes has to be even to keep the chunks word
        // aligned.
        list.append(reinterpret_cast<const char*>(&extraBytes), 4);
        list.append(extraBytes, 'i');
        // In a plain PCM header the RIFF part takes 12 bytes and the fmt chunk 24, so offset 36 is
        // where the data chunk begins.
        bytes.insert(36, list);
        // The RIFF size covers all but the first 8 bytes and must include the data still to be
        // appended. For Wave(2352, 4000) that is 4052 + 2352 - 8 = 6396.
        const uint32_t riff = static_cast<uint32_t>(bytes.size() + dataBytes - 8);
        std::memcpy(bytes.data() + 4, &riff, 4);
    }
    bytes.append(dataBytes, '\0');
    return bytes;
}

// Without a WAVE header the count is the size less 44 bytes, divided by 2352 and rounded up, but
// at least 1: 2353 bytes of sound need 2 sectors, and a 3-byte file still gets one.
TEST(CTwCsCdrAudioTrack, CountsCdSectorsOfTheSoundData)
{
    CdrTempFolder folder;
    struct Case {
        const char* name;
        std::string bytes;
        uint32_t sectors;
    };
    // The LIST row tells the two ways of counting apart. Its file has 6404 bytes, so taking off
    // just 44 would leave 6360 and give 3 sectors instead of 1.
    const std::vector<Case> cases = {
        {"44 bytes", std::string(44, 'x'), 1},
        {"44 + 2352 bytes", std::string(44 + 2352, 'x'), 1},
        {"44 + 2353 bytes", std::string(44 + 2353, 'x'), 2},
        {"tiny file", std::string(3, 'x'), 1},
        {"plain WAVE of one sector", Wave(2352), 1},
        {"plain WAVE past one sector", Wave(2356), 2},
        // Counted from the data chunk: the LIST chunk adds nothing.
        {"WAVE with a LIST chunk", Wave(2352, 4000), 1},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        CTwCsCdrAudioTrack track;
        // The index in the name gives each case a file of its own.
        const std::string path = folder.MakeFile("t" + std::to_string(i) + ".wav", cases[i].bytes);
        ASSERT_TRUE(track.SetSourcePath(path)) << cases[i].name;
        EXPECT_EQ(track.SourcePath(), path);
        EXPECT_EQ(track.Sectors(), cases[i].sectors) << cases[i].name;
    }
    CTwCsCdrAudioTrack missing;
    EXPECT_FALSE(missing.SetSourcePath((folder.Path() / "missing.wav").string()));
    // A failed SetSourcePath leaves the path empty, so a caller can't mistake the track for one
    // with a source.
    EXPECT_EQ(missing.SourcePath(), "");
}

// An empty text is stored as a single blank, for the disc title as well as for the track texts.
// AddTrack returns the index of the new track, and an index past the end yields null.
TEST(CTwCsCdrAudioDisc, TextsDefaultToABlank)
{
    CTwCsCdrAudioDisc disc;
    auto track = std::make_unique<CTwCsCdrAudioTrack>();
    EXPECT_EQ(track->Title(), " ");
    track->SetPerformer("");
    EXPECT_EQ(track->Performer(), " ");
    track->SetTitle("Song");
    EXPECT_EQ(disc.AddTrack(std::move(track)), 0u);
    disc.SetTitle("");
    EXPECT_EQ(disc.Title(), " ");
    EXPECT_EQ(disc.TrackAt(0)->Title(), "Song");
    EXPECT_EQ(disc.TrackAt(1), nullptr);
}

// The position fills the entries in order, each up to its own size, and the answer is the index of
// the entry reached. With sizes 100 and 200, position 150 fills the first, leaves 50 for the
// second and answers 1.
TEST(SplitWrittenSectors, SpreadsTheWritersPositionOverTracksAndFiles)
{
    CdrTempFolder folder;
    struct Case {
        std::vector<uint32_t> sizes;
        uint32_t position;
        uint32_t answer;
        std::vector<uint32_t> written;
    };
    // A position exactly on a boundary still belongs to the entry it completes, so 100 answers 0.
    // One past the total, such as 400 of 300, answers the number of entries, and the written
    // counts stop at their sizes.
    const Case cases[] = {
        {{100, 200}, 150, 1, {100, 50}},
        {{100, 200}, 100, 0, {100, 0}},
        {{100, 200}, 400, 2, {100, 200}},
        {{10, 20}, 0, 0, {0, 0}},
        {{10, 20}, 10, 0, {10, 0}},
        {{10, 20}, 35, 2, {10, 20}},
    };
    for (const Case& c : cases) {
        CTwCsCdrAudioDisc audio;
        CTwCsCdrDataDisc data;
        for (size_t i = 0; i < c.sizes.size(); ++i) {
            auto track = std::make_unique<CTwCsCdrAudioTrack>();
            // Index and size together name the file, so two entries of one case never share it,
            // and a later case with the same name writes the same content again.
            const std::string name = std::to_string(i) + "-" + std::to_string(c.sizes[i]);
            // Audio in 2352-byte sectors after a 44-byte header, and data in 2048-byte sectors.
            ASSERT_TRUE(track->SetSourcePath(folder.MakeFile(name + ".pcm", std::string(44 + 2352 * c.sizes[i], 'a'))));
            audio.AddTrack(std::move(track));
            auto file = std::make_unique<CTwCsCdrDataFile>();
            ASSERT_TRUE(file->SetSourcePath(folder.MakeFile(name + ".bin", std::string(2048 * c.sizes[i], 'd'))));
            // The leading backslash is needed, since SetDiscPath refuses a path that does not
            // start at the root.
            ASSERT_TRUE(file->SetDiscPath("\\f" + name));
            data.AddFile(std::move(file));
        }
        EXPECT_EQ(audio.SplitWrittenSectors(c.position), c.answer) << c.position;
        EXPECT_EQ(data.SplitWrittenSectors(c.position), c.answer) << c.position;
        for (size_t i = 0; i < c.written.size(); ++i) {
            EXPECT_EQ(audio.TrackAt(i)->WrittenSectors(), c.written[i]) << c.position << " track " << i;
            EXPECT_EQ(data.FileAt(i)->WrittenSectors(), c.written[i]) << c.position << " file " << i;
        }
        EXPECT_EQ(audio.WrittenSectors(), data.WrittenSectors());
    }
}

// A drive letter before the root is dropped, so C:\A\x.txt is stored as \A\x.txt. The prefixes run
// from the outermost folder inwards and leave out the file name.
TEST(CTwCsCdrDataFile, DiscPathsNeedAFolderFromTheRoot)
{
    struct Case {
        std::string path;
        bool accepted;
        std::string stored;
        std::vector<std::string> prefixes;
    };
    const Case cases[] = {
        {"\\A\\B\\x.txt", true, "\\A\\B\\x.txt", {"\\A", "\\A\\B"}},
        {"C:\\A\\x.txt", true, "\\A\\x.txt", {"\\A"}},
        {"\\x.txt", true, "\\x.txt", {}},
        {"x.txt", false, "x.txt", {}},
        {"A\\x.txt", false, "A\\x.txt", {}},
        {"C:x.txt", false, "C:x.txt", {}},
    };
    for (const Case& c : cases) {
        CTwCsCdrDataFile file;
        EXPECT_EQ(file.SetDiscPath(c.path), c.accepted) << c.path;
        // A refused path is stored all the same, so the return value is the only sign of refusal
        // apart from the missing prefixes.
        EXPECT_EQ(file.DiscPath(), c.stored) << c.path;
        EXPECT_EQ(file.FolderPrefixes(), c.prefixes) << c.path;
    }
}

// Sizes round up to 2048-byte sectors, so 2049 bytes need 2. Unlike an audio track, an empty data
// file takes no sector at all.
TEST(CTwCsCdrDataFile, SizesAreWholeSectorsOfExistingFiles)
{
    CdrTempFolder folder;
    const std::pair<size_t, uint32_t> cases[] = {{0, 0}, {1, 1}, {2048, 1}, {2049, 2}};
    for (const auto& [bytes, sectors] : cases) {
        CTwCsCdrDataFile file;
        ASSERT_TRUE(file.SetSourcePath(folder.MakeFile("f" + std::to_string(bytes), std::string(bytes, 'x'))));
        EXPECT_EQ(file.Sectors(), sectors) << bytes;
    }
    CTwCsCdrDataFile missing;
    EXPECT_FALSE(missing.SetSourcePath((folder.Path() / "nothing").string()));
    EXPECT_EQ(missing.SourcePath(), "");
    EXPECT_FALSE(missing.SetSourcePath(folder.Path().string())); // a folder is no file
}

// Paths are compared with case: \a and \A\x are unrelated, and the folders \A and \a are both
// kept.
TEST(CTwCsCdrDataDisc, KeepsTheFirstOfDuplicatesAndEachFolderOnce)
{
    CTwCsCdrDataDisc disc;
    for (const char* path : {"\\a", "\\b", "\\a", "\\a", "\\A\\x", "\\a\\y", "\\A\\B\\z", "\\A\\w"}) {
        auto file = std::make_unique<CTwCsCdrDataFile>();
        ASSERT_TRUE(file->SetDiscPath(path));
        disc.AddFile(std::move(file));
    }
    const size_t firstA = 0;
    CTwCsCdrDataFile* first = disc.FileAt(firstA);
    // The result is the number of files left, not the number removed: 8 were added and two repeats
    // of \a go.
    EXPECT_EQ(disc.RemoveDuplicateFiles(), 6u);
    // Comparing pointers shows that the first object itself survives, not a later one with the
    // same path.
    EXPECT_EQ(disc.FileAt(0), first);
    EXPECT_EQ(disc.FileAt(1)->DiscPath(), "\\b");
    EXPECT_EQ(disc.FileAt(2)->DiscPath(), "\\A\\x");
    // Folders come in the order in which the files first need them. \A\B\z adds only \A\B, because
    // \A was already collected for \A\x.
    EXPECT_EQ(disc.CollectFolders(), 3u);
    EXPECT_EQ(disc.FolderAt(0), "\\A");
    EXPECT_EQ(disc.FolderAt(1), "\\a");
    EXPECT_EQ(disc.FolderAt(2), "\\A\\B");
    EXPECT_EQ(disc.FolderAt(3), "");
    EXPECT_EQ(disc.FileAt(6), nullptr);
}

} // namespace

/*
 * Checks how a CLDReadProjectFileList visitor turns a list of sound files into the tracks of a
 * CLDProject. Fake sound files that hold one or two versions of themselves go into a fake array,
 * the visitor reads them through their interfaces and fills the project, and the tests then
 * compare edit tracks, output tracks and play list with expected positions. The fixture creates
 * the project and gives it folders and a starting format before an import. The project keeps its
 * state between the imports of one test, so a second import finds the tracks of the first.
 */
#include <map>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "model/formats/CBwSpSoundFileArray.h"
#include "model/formats/CLDReadProjectFileList.h"
#include "model/helpers/tests/ScopedTempFolder.h"
#include "model/nodes/CMtManager.h"
#include "model/play/CBwPlayList.h"
#include "model/project/CLDProject.h"
#include "model/soundfiles/CBWSoundFile.h"

namespace {

// The length is counted in frames at the given rate, not in milliseconds. The tests fill this
// struct by position, so the order of the fields matters: {"/music/b.wav", 1, 24, 48000, 500} is
// 500 mono frames.
struct FakeVersion {
    std::string path;
    int channels = 2, bits = 24, rate = 48000;
    double length = 0;
    uint32_t frames = 0; // the pool's frame count; 0 when it has none
};

class FakeSoundFile final : public CBwSpSoundFile {
public:
    // The reference version is stored only when the flag is set. Without it, selecting the
    // reference view finds no entry and the getters report the empty version.
    FakeSoundFile(FakeVersion project, std::string title, bool reference = false, FakeVersion ref = {})
        : m_title(std::move(title)), m_reference(reference)
    {
        m_views[kDataDestination] = std::move(project);
        if (reference)
            m_views[kDataReference] = std::move(ref);
    }
    void SetDataType(int view) override { m_view = view; }
    int GetDataType() const override { return m_view; }
    std::string GetFile() const override { return Selected().path; }
    int GetChannels() const override { return Selected().channels; }
    int GetBitsPerSample() const override { return Selected().bits; }
    int GetSampleFrequency() const override { return Selected().rate; }
    // Turns frames into milliseconds: 441 frames at 44100 give 10.0. The check for a zero rate
    // matters because the empty version has one and would otherwise be divided by.
    double GetDuration() const override
    {
        return Selected().rate == 0 ? 0.0 : Selected().length * 1000.0 / Selected().rate;
    }
    std::string GetTitle() const override { return m_title; }
    std::string GetArtist() const override { return m_title + " artist"; }
    std::string GetGenre() const override { return "Jazz"; }
    bool IsNeedReference() const override { return m_reference; }

    // What the project builders never read.
    void SetProjectType(int) override {}
    int GetProjectType() const override { return 0; }
    void SetFile(const std::string&) override {}
    void SetSoundFormat(int) override {}
    int GetSoundFormat() const override { return 0; }
    void SetBitRate(int) override {}
    int GetBitRate() const override { return 0; }
    void SetSampleFrequency(int) override {}
    void SetDuration(double) override {}
    void SetChannels(int) override {}
    void SetBitsPerSample(int) override {}
    void SetSampleSize(uint32_t) override {}
    uint32_t GetSampleSize() const override { return Selected().frames; }
    void SetFileSize(int64_t) override {}
    int64_t GetFileSize() const override { return 0; }
    void SetTitle(const std::string&) override {}
    void SetArtist(const std::string&) override {}
    void SetGenre(const std::string&) override {}
    void DumpSoundFile() const override {}
    void SetSourceStatus(int) override {}
    bool IsImportable() const override { return true; }
    bool IsNeedConvert() const override { return false; }
    void SetConvertResult(int) override {}
    int GetConvertResult() const override { return 0; }
    bool IsNeedCopy() const override { return false; }
    void SetCopyResult(int) override {}
    int GetCopyResult() const override { return 0; }
    void SetReferenceResult(int) override {}
    int GetReferenceResult() const override { return 0; }

private:
    // The getters for path, format and lengths come through here, so their answers change with
    // SetDataType. A view without an entry yields an empty path and zeros; that fallback is static
    // because a reference to it is returned.
    const FakeVersion& Selected() const
    {
        static const FakeVersion none{"", 0, 0, 0, 0};
        const auto it = m_views.find(m_view);
        return it == m_views.end() ? none : it->second;
    }
    std::map<int, FakeVersion> m_views;
    std::string m_title;
    bool m_reference;
    // Until SetDataType is called, the getters read whatever is stored under key 1, or the empty
    // version if nothing is.
    int m_view = 1;
};

class FakeFileArray final : public CBwSpSoundFileArray {
public:
    int GetSize() const override { return static_cast<int>(files.size()); }
    // The array keeps ownership. An index below zero or past the end gives null instead of reading
    // outside the vector.
    CBwSpSoundFile* GetAt(int index) const override
    {
        return index >= 0 && index < GetSize() ? files[static_cast<size_t>(index)].get() : nullptr;
    }
    void RemoveAll() override {}
    void RemoveAt(int) override {}
    // The changing calls of the interface do nothing or report refusal, because the tests fill the
    // vector directly and an import has only to read it.
    int Add(std::unique_ptr<CBwSpSoundFile>) override { return -1; }
    bool SetAt(int, std::unique_ptr<CBwSpSoundFile>, std::unique_ptr<CBwSpSoundFile>*) override { return false; }
    bool SetAtGrow(int, std::unique_ptr<CBwSpSoundFile>, std::unique_ptr<CBwSpSoundFile>*) override
    {
        return false;
    }
    bool InsertAt(int, std::unique_ptr<CBwSpSoundFile>) override { return false; }
    CBwSpSoundFile* Item(int index) const override { return GetAt(index); }
    std::unique_ptr<CBwSpSoundFile>* ElementAt(int) override { return nullptr; }
    void SetSize(int, int) override {}
    void Sort(bool) override {}
    // Public so that the tests can push files into it. It owns them, so the array has to live
    // until Import returns.
    std::vector<std::unique_ptr<FakeSoundFile>> files;
};

class SongFromFileListFixture : public ::testing::Test {
protected:
    // The folders are set before any import because file names are judged against them. The
    // 2/16/44100 format is the one the empty-list test expects to find unchanged.
    void SetUp() override
    {
        ASSERT_EQ(project.Create(2, 2, 4096), S_OK);
        project.SetSoundFolderName("Sound");
        project.SetFolder(temp / "proj");
        project.SetAudioFormat(2, 16, 44100);
    }
    // A new builder serves each call, so a second import learns what is already there from the
    // project alone.
    void Import(FakeFileArray& files)
    {
        CLDReadProjectFileList builder(files, "Preset", "Quenvar", "Loomdeck", 2);
        EXPECT_TRUE(builder.Visit(&project));
    }
    // "start-end" of every edit track, output track and play-list track.
    std::string Ranges()
    {
        std::string out;
        // Casting to long drops any fraction, so the text shows whole frame positions only.
        auto add = [&out](double a, double b) {
            out += std::to_string(static_cast<long>(a)) + "-" + std::to_string(static_cast<long>(b)) + " ";
        };
        CMtManager& manager = *project.GetManager();
        for (int i = 0; i < manager.GetEditTrackCount(); ++i)
            add(manager.GetEditTrack(i)->GetStart(), manager.GetEditTrack(i)->GetEnd());
        // The bar is added even when a group has no tracks, which is why a project without tracks
        // yields "| | ".
        out += "| ";
        for (int i = 0; i < manager.GetSong()->GetOutputTrackCount(); ++i)
            add(manager.GetSong()->GetOutputTrack(i)->start, manager.GetSong()->GetOutputTrack(i)->end);
        out += "| ";
        int count = 0;
        (void)project.GetPlayer()->GetItemCount(count);
        for (int i = 0; i < count; ++i) {
            double a = 0, b = 0;
            (void)project.GetPlayer()->GetSectionTimes(i, a, b);
            add(a, b);
        }
        return out;
    }
    // The track and its first element must exist, since neither is checked. The result is null
    // when the element's source is not a CBWSoundFile.
    CBWSoundFile* FileOf(int track)
    {
        CMtSoundElement* element = project.GetManager()->GetEditTrack(track)->GetElement(0);
        return dynamic_cast<CBWSoundFile*>(element->GetSoundSource());
    }

    // Members are built in this order: the two variables need the temporary folder, and the
    // project comes last so that they are already set when it is constructed. Destruction runs the
    // other way round.
    ScopedTempFolder temp;
    ScopedEnv user{"QVLD_REGISTRY_USER_DIR", temp / "user"};
    ScopedEnv machine{"QVLD_REGISTRY_MACHINE_DIR", temp / "machine"};
    CLDProject project;
};

// Ends are inclusive and the next file starts one frame after the last end, with its own length
// added: A is 0-1000, B starts at 1001 and ends at 1001 + 500 = 1501.
TEST_F(SongFromFileListFixture, FilesArePlacedOneAfterAnotherBehindWhatIsThere)
{
    FakeFileArray first;
    first.files.push_back(std::make_unique<FakeSoundFile>(FakeVersion{temp / "proj/Sound/a.wav", 2, 24, 48000, 1000},
                                                          "A"));
    first.files.push_back(std::make_unique<FakeSoundFile>(FakeVersion{"/music/b.wav", 1, 24, 48000, 500}, "B"));
    // A rate that no file in the list has, so the 48000 expected below can only come from the
    // import.
    project.SetAudioFormat(2, 16, 96000);
    Import(first);
    EXPECT_EQ(Ranges(), "0-1000 1001-1501 | 0-1000 1001-1501 | 0-1000 1001-1501 ");
    int firstChannels = 0, firstBits = 0, firstRate = 0;
    project.GetAudioFormat(firstChannels, firstBits, firstRate);
    EXPECT_EQ(std::tie(firstChannels, firstBits, firstRate), std::make_tuple(2, 24, 48000));

    FakeFileArray second;
    second.files.push_back(std::make_unique<FakeSoundFile>(FakeVersion{"/music/c.wav", 2, 16, 44100, 100}, "C"));
    Import(second);
    // C starts at 1501 + 1 = 1502 and ends at 1502 + 100 = 1602, while the earlier ranges stay as
    // they were.
    EXPECT_EQ(Ranges(), "0-1000 1001-1501 1502-1602 | 0-1000 1001-1501 1502-1602 | 0-1000 1001-1501 1502-1602 ");

    // Each import takes bits and rate from its first file.
    int channels = 0, bits = 0, rate = 0;
    project.GetAudioFormat(channels, bits, rate);
    EXPECT_EQ(std::tie(channels, bits, rate), std::make_tuple(2, 16, 44100));
    // Texts and channel counts follow each file.
    EXPECT_EQ(project.GetPlayer()->GetSectionName(1), "B");
    EXPECT_EQ(project.GetPlayer()->GetSectionArtist(2), "C artist");
    EXPECT_EQ(project.GetPlayer()->GetSectionGenre(0), "Jazz");
    EXPECT_EQ(project.GetManager()->GetSong()->GetOutputTrack(1)->channels, 1);
    CMtEditTrack* track = project.GetManager()->GetEditTrack(1);
    EXPECT_EQ(track->GetChannelCount(), 1);
    EXPECT_EQ(track->GetGain(), 1.0);
    // The segment plays its file from the beginning, so its media range is 0-500 although the
    // track range is 1001-1501.
    CMtSoundElement* segment = track->GetElement(0);
    EXPECT_EQ(segment->GetMediaStart(), 0.0);
    EXPECT_EQ(segment->GetMediaEnd(), 500.0);
}

// Whole milliseconds would lose frames: 1587 ms at 44.1 kHz is 69986.7, or about 69987 frames, the
// length given here beside the count of 70000. The second file has no count, so its 10 ms are
// turned back into 441 frames and it ends at 70001 + 441 = 70442.
TEST_F(SongFromFileListFixture, AFrameCountOutranksTheWholeMillisecondDuration)
{
    // 70000 frames at 44.1 kHz are 1587.3 ms; from whole milliseconds the last 13 frames
    // would fall off the track.
    FakeFileArray files;
    files.files.push_back(
        std::make_unique<FakeSoundFile>(FakeVersion{"/music/a.wav", 2, 16, 44100, 69987, 70000}, "A"));
    files.files.push_back(std::make_unique<FakeSoundFile>(FakeVersion{"/music/b.wav", 2, 16, 44100, 441}, "B"));
    Import(files);
    EXPECT_EQ(Ranges(), "0-70000 70001-70442 | 0-70000 70001-70442 | 0-70000 70001-70442 ");
}

// A bare name is given only to a file lying directly in the sound folder. One in a folder below it
// keeps its whole path, just like a file from elsewhere.
TEST_F(SongFromFileListFixture, SoundFolderFilesGetBareNamesOthersTheirPath)
{
    FakeFileArray files;
    const std::string inFolder = temp / "proj/Sound/a.wav";
    const std::string below = temp / "proj/Sound/sub/b.wav";
    files.files.push_back(std::make_unique<FakeSoundFile>(FakeVersion{inFolder, 2, 24, 48000, 10}, "A"));
    files.files.push_back(std::make_unique<FakeSoundFile>(FakeVersion{below, 2, 24, 48000, 10}, "B"));
    files.files.push_back(std::make_unique<FakeSoundFile>(FakeVersion{"/music/c.wav", 2, 24, 48000, 10}, "C"));
    Import(files);

    EXPECT_EQ(FileOf(0)->GetName(), "a.wav");
    EXPECT_EQ(FileOf(0)->GetFullPath(), inFolder);
    EXPECT_EQ(FileOf(1)->GetName(), below);
    EXPECT_EQ(FileOf(2)->GetName(), "/music/c.wav");
    EXPECT_EQ(FileOf(2)->GetSampleRate(), 48000);
    EXPECT_EQ(FileOf(2)->GetBitsPerSample(), 24);

    // The manager is asked by the name the sound file was given, so the lookup key is bare for the
    // first file and a full path for the third.
    const CMtFileEntry* entry = project.GetManager()->FindFile("a.wav");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->folder, temp / "proj/Sound/");
    EXPECT_NE(entry->flags & 0x2, 0u);
    entry = project.GetManager()->FindFile("/music/c.wav");
    ASSERT_NE(entry, nullptr);
    EXPECT_NE(entry->flags & CMtFileEntry::kFullPath, 0u);
}

// The same list is built into a DSD and a PCM project. Only the first may attach the reference and
// register its file with the manager.
TEST_F(SongFromFileListFixture, ReferenceIsAttachedInDsdProjectsOnly)
{
    for (const int mode : {CLDProject::kModeDsd, CLDProject::kModePcm}) {
        // A new project for each mode keeps the file entries of the DSD pass out of the PCM pass,
        // which expects to find none for the reference.
        CLDProject target;
        ASSERT_EQ(target.Create(2, 2, 4096), S_OK);
        target.SetSoundFolderName("Sound");
        target.SetFolder(temp / "proj");
        target.SetMode(mode);
        FakeFileArray files;
        files.files.push_back(std::make_unique<FakeSoundFile>(
            FakeVersion{temp / "proj/Sound/a.dsf", 2, 64, 44100, 44100}, "A", true,
            FakeVersion{temp / "proj/Sound/a_ref.wav", 2, 16, 44100, 44100}));
        CLDReadProjectFileList builder(files, "", "", "", 0);
        EXPECT_TRUE(builder.Visit(&target));
        auto* file = dynamic_cast<CBWSoundFile*>(target.GetManager()->GetEditTrack(0)->GetElement(0)->GetSoundSource());
        ASSERT_NE(file, nullptr);
        const SoundFileReference& reference = file->GetReference();
        if (mode == CLDProject::kModeDsd) {
            EXPECT_EQ(reference.name, temp / "proj/Sound/a_ref.wav");
            EXPECT_EQ(reference.sampleRate, 44100u);
            EXPECT_EQ(reference.bits, 16);
            const CMtFileEntry* entry = target.GetManager()->FindFile("a_ref.wav");
            ASSERT_NE(entry, nullptr);
            // Comparing with the whole mask requires both bits to be set. A test for non-zero
            // would pass with just one of them.
            EXPECT_EQ(entry->flags & 0x42, 0x42u);
        } else {
            EXPECT_TRUE(reference.name.empty());
            EXPECT_EQ(target.GetManager()->FindFile("a_ref.wav"), nullptr);
        }
        // Keep the fixture's files on disk from being touched by the project's clean-up.
        target.GetManager()->SetFileFlags("a.dsf", CMtFileEntry::kKept);
    }
}

// The visit still reports success for an empty list. It adds no tracks and leaves the format from
// SetUp alone, there being no first file to take one from.
TEST_F(SongFromFileListFixture, EmptyListBuildsNothing)
{
    FakeFileArray none;
    Import(none);
    EXPECT_EQ(Ranges(), "| | ");
    int channels = 0, bits = 0, rate = 0;
    project.GetAudioFormat(channels, bits, rate);
    EXPECT_EQ(std::tie(channels, bits, rate), std::make_tuple(2, 16, 44100));
}

} // namespace

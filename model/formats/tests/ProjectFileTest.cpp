/*
 * Saves and loads whole projects in temporary folders and checks both the text on disk and the
 * state read back. NewProject and FullProject build the input, Save runs a writer's SetFileName,
 * Visit and Save in that order, and Load parses a file and then reads it into a project; Describe
 * turns a project into text so that two can be compared. The later tests look at the folder after
 * a save: which settings files and temporary files are removed, and which stay because a document
 * still names them.
 */
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>

#include "model/formats/CLDReadProjectXML.h"
#include "model/formats/CLDWriteProjectXML.h"
#include "model/formats/CMtDom.h"
#include "model/formats/tests/FakeEffectHost.h"
#include "model/helpers/tests/ScopedTempFolder.h"
#include "model/nodes/CMtManager.h"
#include "model/play/CBwPlayList.h"
#include "model/project/CLDProject.h"
#include "model/soundfiles/CBWSoundFile.h"

namespace {

namespace fs = std::filesystem;

std::string ReadAll(const std::string& path)
{
    // A file that cannot be opened reads as an empty string, the same as an empty file.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Replaces whatever the file held. The folder has to exist already, since a file stream creates
// none; tests that write into a subfolder make it first.
void WriteAll(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// A silent 16-bit PCM WAVE file.
void WriteWave(const std::string& path, int channels, int rate, uint32_t frames)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary);
    // WAVE numbers are little-endian whatever the host, so they are put out byte by byte, lowest
    // first.
    auto u32 = [&out](uint32_t v) { out.put(char(v)).put(char(v >> 8)).put(char(v >> 16)).put(char(v >> 24)); };
    auto u16 = [&out](uint16_t v) { out.put(char(v)).put(char(v >> 8)); };
    const uint32_t bytes = frames * uint32_t(channels) * 2;
    out << "RIFF";
    // The RIFF size counts what follows it: 4 bytes of form type, 24 of format chunk and 8 of data
    // chunk header make 36, plus the samples. For 3000 stereo frames that is 3000 * 2 * 2 = 12000
    // bytes of samples and a size of 12036.
    u32(36 + bytes);
    out << "WAVEfmt ";
    u32(16);
    u16(1);
    u16(uint16_t(channels));
    u32(uint32_t(rate));
    u32(uint32_t(rate * channels * 2));
    u16(uint16_t(channels * 2));
    u16(16);
    out << "data";
    u32(bytes);
    out << std::string(bytes, '\0');
}

// Changes the first match only. A failed ASSERT ends just this helper, so the calling test goes on
// with the text unchanged.
void Replace(std::string& text, const std::string& from, const std::string& to)
{
    const size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
}

class ProjectFileFixture : public ::testing::Test {
protected:
    // The checks here and in FullProject are EXPECT because ASSERT needs a function that returns
    // void.
    std::unique_ptr<CLDProject> NewProject()
    {
        auto project = std::make_unique<CLDProject>();
        EXPECT_EQ(project->Create(2, 2, 4096), S_OK);
        project->SetSoundFolderName("Sound");
        project->SetFolder(temp / "proj");
        return project;
    }

    // A PCM project with a play list, edit tracks with segments and output tracks.
    std::unique_ptr<CLDProject> FullProject()
    {
        auto project = NewProject();
        project->SetName("Night Session");
        project->SetAudioFormat(2, 24, 48000);
        // A file without a usable bypass value reads as 1, so a 0 that comes back must have been
        // written and read.
        project->SetBypass(0);
        CBwPlayList& list = *project->GetPlayer();
        (void)list.SetName("Album");
        EXPECT_EQ(list.AddSection(0, 999), S_OK);
        EXPECT_EQ(list.AddSection(1000, 2999), S_OK);
        EXPECT_EQ(list.SetSectionName(1, "Second"), S_OK);
        EXPECT_EQ(list.SetSectionArtist(0, "Artist"), S_OK);
        EXPECT_GE(list.AddDisc(0, "Disc", "Artist", "", 1), 0);

        CMtManager& manager = *project->GetManager();
        for (int t = 0; t < 2; ++t) {
            int index = -1;
            EXPECT_EQ(manager.AddEditTrack(&index, 2, 2, 4096), S_OK);
            manager.GetEditTrack(index)->SetGain(0.5 + t * 0.25);
            for (int s = 0; s < 2; ++s) {
                auto segment = manager.CreateSoundSegment();
                // Track 0 gets segments at 0 to 2000 and 3000 to 5000, track 1 at 10000 to 12000
                // and 13000 to 15000. All places differ, so a swapped segment or track shows up in
                // Describe. The media range of 100 to 2100 has the same length and lies inside the
                // 3000 frames of the file.
                const double start = t * 10000.0 + s * 3000.0;
                segment->SetStart(start);
                segment->SetEnd(start + 2000.0);
                segment->SetMediaStart(100.0);
                segment->SetMediaEnd(2100.0);
                const std::string name = "0000000" + std::to_string(t * 2 + s) + ".wav";
                WriteWave(temp / ("proj/Sound/" + name), 2, 48000, 3000);
                // Ownership moves from here into the segment and from there into the track, so
                // neither pointer may be used after its move.
                auto file = std::make_unique<CBWSoundFile>(project->GetSoundDirectory());
                EXPECT_EQ(file->SetFileName(name), S_OK);
                (void)segment->SetSoundSource(std::move(file));
                EXPECT_EQ(manager.AddElement(index, std::move(segment)), S_OK);
            }
        }
        EXPECT_EQ(manager.AppendOutputTrack(1999, 2), S_OK);
        EXPECT_EQ(manager.AppendOutputTrack(5999, 2), S_OK);
        EXPECT_EQ(manager.SetOutputTrackText(1, "title", "Coda"), S_OK);
        return project;
    }

    // Every field the file carries, as text.
    static std::string Describe(CLDProject& project)
    {
        // Numbers are printed with the stream's default of six significant digits; the positions
        // and gains set in FullProject fit in those and appear in full.
        std::ostringstream out;
        int channels = 0, bits = 0, rate = 0;
        project.GetAudioFormat(channels, bits, rate);
        out << project.GetName() << '|' << project.GetMode() << '|' << channels << '/' << bits << '/' << rate << '|'
            << project.GetBypass() << "\nlist:";
        CBwPlayList& list = *project.GetPlayer();
        std::string text;
        (void)list.GetName(text);
        out << text;
        int count = 0;
        (void)list.GetItemCount(count);
        for (int i = 0; i < count; ++i) {
            double start = 0, end = 0;
            (void)list.GetSectionTimes(i, start, end);
            out << " [" << start << ',' << end << ',' << list.GetSectionName(i) << ',' << list.GetSectionArtist(i)
                << ',' << list.GetSectionGenre(i) << ']';
        }
        for (int d = 0; d < list.GetDiscCount(); ++d) {
            std::string name, artist, third;
            int32_t selected = 0, first = 0, last = 0;
            (void)list.GetDiscInfo(d, name, artist, third, selected, first, last);
            out << " disc " << name << ',' << artist << ',' << selected << ',' << first << ',' << last;
        }
        const CMtManager& manager = *project.GetManager();
        for (int t = 0; t < manager.GetEditTrackCount(); ++t) {
            CMtEditTrack* track = manager.GetEditTrack(t);
            out << "\ntrack gain " << track->GetGain() << " channels " << track->GetChannelCount();
            for (int e = 0; e < track->GetElementCount(); ++e) {
                CMtSoundElement* element = track->GetElement(e);
                out << " <" << element->GetStart() << ',' << element->GetEnd() << ',' << element->GetMediaStart()
                    << ',' << element->GetMediaEnd();
                // Only a sound file has a name to print; an element with another source, or none,
                // is still listed by its positions.
                if (auto* file = dynamic_cast<CBWSoundFile*>(element->GetSoundSource()))
                    out << ',' << file->GetName();
                out << '>';
            }
        }
        const CMtSong& song = *manager.GetSong();
        for (int o = 0; o < song.GetOutputTrackCount(); ++o) {
            const CMtOutputTrack& track = *song.GetOutputTrack(o);
            out << "\noutput " << track.start << ',' << track.end << ',' << track.channels;
            for (const auto& [name, value] : track.texts)
                out << ' ' << name << '=' << value;
        }
        return out.str();
    }

    // Visit gives false even for a project that is then saved, so the outcome is taken from the
    // writer's Save alone. A project the writer will not put on disk shows up there too, as with
    // the misplaced play-list sections in the last test.
    bool Save(CLDProject& project, const std::string& path, CLDWriteProjectXML* writer = nullptr)
    {
        CLDWriteProjectXML own;
        CLDWriteProjectXML& w = writer != nullptr ? *writer : own;
        w.SetFileName(path);
        EXPECT_FALSE(w.Visit(&project));
        return w.Save(path);
    }

    // Loads the file into a fresh project; the result of Read.
    bool Load(const std::string& path, CLDProject& project)
    {
        // Parsing and reading fail separately: the parse must succeed for each caller, and the
        // returned result tells whether the content was accepted. The test with broken XML
        // therefore uses a reader directly.
        CLDReadProjectXML reader("Quenvar", "Loomdeck", 2);
        EXPECT_TRUE(reader.Load(path));
        return reader.Read(&project);
    }

    // Declared first because the two variables below build their values from it, and members are
    // initialised in order of declaration.
    ScopedTempFolder temp;
    ScopedEnv user{"QVLD_REGISTRY_USER_DIR", temp / "user"};
    ScopedEnv machine{"QVLD_REGISTRY_MACHINE_DIR", temp / "machine"};
};

TEST_F(ProjectFileFixture, SavedProjectLoadsBackFieldByField)
{
    auto original = FullProject();
    const std::string path = temp / "new/folder/Night.smp"; // folders made on the way
    ASSERT_TRUE(Save(*original, path));

    auto loaded = NewProject();
    EXPECT_TRUE(Load(path, *loaded));
    EXPECT_EQ(Describe(*loaded), Describe(*original));

    const std::string text = ReadAll(path);
    // Searching backwards from position 0 can match only at the very start, so this pins the
    // root's attributes, their order and the version written.
    EXPECT_EQ(text.rfind("<QVLDProject name=\"Night Session\" encoding=\"PCM\" channelnum=\"2\" samplingrate=\"48000\" "
                         "bitspersample=\"24\" bypass=\"0\" version=\"2.1\">",
                         0),
              0u)
        << text.substr(0, 200);
    EXPECT_LT(text.find("<playlist"), text.find("<song"));
}

// The mode fixes the format, and file and project state it differently: one bit at 2822400 on
// disk, 64 bits at 44100 in memory. Both are the same amount of data per channel, as 64 * 44100 =
// 2822400.
TEST_F(ProjectFileFixture, DsdProjectIsWrittenWithItsFixedFormat)
{
    auto project = NewProject();
    project->SetMode(CLDProject::kModeDsd);
    const std::string path = temp / "dsd.smp";
    ASSERT_TRUE(Save(*project, path));
    const std::string text = ReadAll(path);
    EXPECT_NE(text.find("encoding=\"DSD\" channelnum=\"2\" samplingrate=\"2822400\" bitspersample=\"1\""),
              std::string::npos)
        << text.substr(0, 200);

    auto loaded = NewProject();
    EXPECT_TRUE(Load(path, *loaded));
    EXPECT_EQ(loaded->GetMode(), CLDProject::kModeDsd);
    int channels = 0, bits = 0, rate = 0;
    loaded->GetAudioFormat(channels, bits, rate);
    EXPECT_EQ(std::tie(channels, bits, rate), std::make_tuple(2, 64, 44100));
}

TEST_F(ProjectFileFixture, VersionsAndRootsLoadOrAreRefused)
{
    auto original = FullProject();
    const std::string path = temp / "versions.smp";
    ASSERT_TRUE(Save(*original, path));
    const std::string saved = ReadAll(path);

    // Here accepted is the result of Read, header tells whether the name was taken, and parts
    // whether play list and song were. They differ because a refusal can come at different points:
    // 2.2 stops after the header, while abc and 0 are refused although the parts were read. The
    // roots project and Project are accepted even with no version or with 9, and an unknown root
    // gives nothing at all.
    struct Case {
        const char* root;    // replaces "QVLDProject"
        const char* version; // replaces version="2.1"; null drops the attribute
        bool accepted;
        bool header;
        bool parts;
    };
    const Case cases[] = {
        {"QVLDProject", "2.1", true, true, true},   {"QVLDProject", "2.10", true, true, true},
        {"QVLDProject", "2.0", true, true, true},   {"QVLDProject", "2.2", false, true, false},
        {"QVLDProject", "abc", false, true, true},  {"QVLDProject", "0", false, true, true},
        {"QVLDProject", nullptr, false, true, false}, {"project", nullptr, true, true, true},
        {"Project", "9", true, true, true},         {"other", "2.1", false, false, false},
    };
    for (const Case& c : cases) {
        // Each case starts from the untouched saved text, since Replace has to find the original
        // version and root in it.
        std::string text = saved;
        Replace(text, c.version != nullptr ? "version=\"2.1\"" : " version=\"2.1\"",
                c.version != nullptr ? std::string("version=\"") + c.version + "\"" : "");
        // Replace touches one match, so the opening and the closing tag need a call each; a
        // mismatch would make the file fail to parse instead of testing the root's name.
        Replace(text, "<QVLDProject", std::string("<") + c.root);
        Replace(text, "</QVLDProject>", std::string("</") + c.root + ">");
        WriteAll(path, text);

        auto project = NewProject();
        const std::string label = std::string(c.root) + " " + (c.version != nullptr ? c.version : "(none)");
        EXPECT_EQ(Load(path, *project), c.accepted) << label;
        EXPECT_EQ(project->GetName() == "Night Session", c.header) << label;
        int sections = 0;
        (void)project->GetPlayer()->GetItemCount(sections);
        EXPECT_EQ(sections == 2, c.parts) << label;
        if (c.version != nullptr) { // without a version the song is read in its earliest layout
            EXPECT_EQ(project->GetManager()->GetEditTrackCount() == 2, c.parts) << label;
        }
    }
}

TEST_F(ProjectFileFixture, HeaderValuesAreReadAsTheySay)
{
    struct Case {
        const char* attributes;
        int mode;
        int channels, bits, rate;
        int bypass;
        const char* name;
    };
    const std::string longName(255, 'n');
    const std::string fitting(254, 'n');
    // In the first case the DSD encoding, recognised in lower case, overrides the stated 6
    // channels, 24 bits and 96000. The others are PCM, even with a trailing space or with no
    // encoding, and missing bits read as 0. For bypass, 0 is kept, while 7, abc and a missing
    // value all become 1.
    const Case cases[] = {
        {R"(encoding="dsd" channelnum="6" samplingrate="96000" bitspersample="24" bypass="0" name="d")", 2, 2, 64,
         44100, 0, "d"},
        {R"(encoding="PCM " channelnum="6" samplingrate="96000" bitspersample="24" bypass="abc")", 1, 6, 24, 96000, 1,
         ""},
        {R"(encoding="PCM" channelnum="1" samplingrate="192000" bypass="7")", 1, 1, 0, 192000, 1, ""},
        {R"(channelnum="2" samplingrate="44100" bitspersample="16")", 1, 2, 16, 44100, 1, ""},
    };
    const std::string path = temp / "header.smp";
    for (const Case& c : cases) {
        WriteAll(path, std::string("<QVLDProject version=\"2.1\" ") + c.attributes + "/>");
        auto project = NewProject();
        // Set to 0 first so that an expected 1 can come only from the reader, not from the
        // project's earlier state.
        project->SetBypass(0);
        EXPECT_TRUE(Load(path, *project)) << c.attributes;
        int channels = 0, bits = 0, rate = 0;
        project->GetAudioFormat(channels, bits, rate);
        EXPECT_EQ(project->GetMode(), c.mode) << c.attributes;
        EXPECT_EQ(std::tie(channels, bits, rate), std::make_tuple(c.channels, c.bits, c.rate)) << c.attributes;
        EXPECT_EQ(project->GetBypass(), c.bypass) << c.attributes;
        EXPECT_EQ(project->GetName(), c.name) << c.attributes;
    }
    // A name of 254 characters is kept whole; one of 255 is dropped entirely instead of being cut,
    // and the project still loads.
    for (const std::string* name : {&longName, &fitting}) {
        WriteAll(path, "<QVLDProject version=\"2.1\" samplingrate=\"44100\" name=\"" + *name + "\"/>");
        auto project = NewProject();
        EXPECT_TRUE(Load(path, *project));
        EXPECT_EQ(project->GetName(), name == &fitting ? fitting : std::string());
    }
}

// A PCM project at a rate no project has would open its effects at that rate, and a
// later save would keep the settings that rate made of them: such a file is refused.
TEST_F(ProjectFileFixture, APcmProjectAtNoProjectRateIsRefused)
{
    const std::string path = temp / "rate.smp";
    // The empty entry leaves the attribute out, and 44101 shows that a near miss is not rounded to
    // a known rate.
    for (const char* rate : {"", R"(samplingrate="0")", R"(samplingrate="7")", R"(samplingrate="-44100")",
                             R"(samplingrate="44101")", R"(samplingrate="abc")"}) {
        WriteAll(path, std::string(R"(<QVLDProject version="2.1" encoding="PCM" channelnum="2" bitspersample="24" )") +
                           rate + R"(><song/></QVLDProject>)");
        auto project = NewProject();
        EXPECT_FALSE(Load(path, *project)) << rate;
    }
    // A DSD project states its rate as 2822400 and fixes its own format.
    WriteAll(path, R"(<QVLDProject version="2.1" encoding="DSD" channelnum="2"><song/></QVLDProject>)");
    // The file gives no rate at all, which would be refused for PCM.
    auto dsd = NewProject();
    EXPECT_TRUE(Load(path, *dsd));
}

TEST_F(ProjectFileFixture, UnreadableFilesAreRefused)
{
    CLDReadProjectXML reader("", "", 0);
    EXPECT_FALSE(reader.Load(temp / "missing.smp"));
    WriteAll(temp / "broken.smp", "<QVLDProject version=\"2.1\"><song>");
    EXPECT_FALSE(reader.Load(temp / "broken.smp"));
    // The failed parse leaves the reader nothing to read, so Read refuses a good project as well
    // as a null one.
    auto project = NewProject();
    EXPECT_FALSE(reader.Read(project.get()));
    EXPECT_FALSE(reader.Read(nullptr));
}

// Segment groups nested deeper than the editor ever nests them are refused before any
// part of the song is read (every walk of a song goes down its groups one call a level: at
// tens of thousands of levels the stack ends); the deepest accepted nesting still reads.
TEST_F(ProjectFileFixture, SegmentGroupsNestedBeyondTheEditorsDepthAreRefused)
{
    const std::string path = temp / "nested.smp";
    // The limit and one more pin the boundary. At 100000 levels the depth check itself has to
    // manage without one call a level, or the stack would overflow and end the test program
    // instead of failing a check.
    for (const int depth : {1, CLDReadProjectXML::kMaxGroupDepth, CLDReadProjectXML::kMaxGroupDepth + 1, 100000}) {
        std::string text = R"(<QVLDProject version="2.1" encoding="PCM" channelnum="2" samplingrate="44100" )"
                           R"(bitspersample="24" name="Deep"><song><edittrack>)";
        for (int i = 0; i < depth; ++i)
            text += "<soundsegmentgroup gain=\"1\">";
        for (int i = 0; i < depth; ++i)
            text += "</soundsegmentgroup>";
        text += "</edittrack></song></QVLDProject>";
        WriteAll(path, text);
        auto project = NewProject();
        const bool accepted = depth <= CLDReadProjectXML::kMaxGroupDepth;
        EXPECT_EQ(Load(path, *project), accepted) << depth << " levels";
        // A count of 0 shows that the refusal comes before the song is built; a later one would
        // leave the edit track behind.
        EXPECT_EQ(project->GetManager()->GetEditTrackCount(), accepted ? 1 : 0) << depth << " levels";
    }
}

TEST_F(ProjectFileFixture, SaveReplacesTheFileOnlyWhenItMayAndCan)
{
    auto project = FullProject();
    const std::string path = temp / "p.smp";
    ASSERT_TRUE(Save(*project, path));
    project->SetName("Second Take");
    ASSERT_TRUE(Save(*project, path));
    EXPECT_NE(ReadAll(path).find("name=\"Second Take\""), std::string::npos);

    const std::string before = ReadAll(path);
    ::chmod(path.c_str(), 0444);
    // A new name, so that a replaced file would differ from the text kept in before. The save has
    // to be refused because of the file's own read-only mode, as the folder around it is still
    // writable.
    project->SetName("Third");
    EXPECT_FALSE(Save(*project, path));
    EXPECT_EQ(ReadAll(path), before);
    ::chmod(path.c_str(), 0644);

    WriteAll(temp / "plain", "x"); // a file where a folder would have to be
    EXPECT_FALSE(Save(*project, temp / "plain/sub/p.smp"));
    fs::create_directories(temp / "dir.smp");
    EXPECT_FALSE(Save(*project, temp / "dir.smp"));
    EXPECT_TRUE(fs::is_directory(temp / "dir.smp"));
}

// Puts one project through three saves: one that fails, one that succeeds without an effect host,
// and one with a host. The first two must remove nothing. In the last, the file that goes has a
// settings file's name, lies in the project's own folder and is missing from the new document; the
// same name in the parent folder or in Sound is left alone.
TEST_F(ProjectFileFixture, SettingFilesNoLongerNamedGoOnlyAfterASuccessfulSave)
{
    fs::create_directories(temp / "proj");
    const std::string path = temp / "proj/p.smp";
    WriteAll(path, R"(<QVLDProject version="2.1"><song><a settingfile="Setting.dat"/><b settingfile="Setting(1).dat"/>)"
                   R"(<c settingfile="../Setting.dat"/><d settingfile="Sound/Setting.dat"/><e settingfile="notes.txt"/>)"
                   R"(</song></QVLDProject>)");
    fs::create_directories(temp / "proj/Sound");
    for (const char* name : {"proj/Setting.dat", "proj/Setting(1).dat", "Setting.dat", "proj/Sound/Setting.dat",
                             "proj/notes.txt"})
        WriteAll(temp / name, "s");
    auto project = NewProject();

    ::chmod(path.c_str(), 0444);
    EXPECT_FALSE(Save(*project, path));
    EXPECT_TRUE(fs::exists(temp / "proj/Setting.dat"));
    ::chmod(path.c_str(), 0644);

    // Without an effect host the chains were not written from one: nothing goes.
    {
        CLDWriteProjectXML writer;
        writer.SetFileName(path);
        (void)writer.Visit(project.get());
        ASSERT_TRUE(writer.Save(path));
        EXPECT_TRUE(fs::exists(temp / "proj/Setting.dat"));
        EXPECT_TRUE(fs::exists(temp / "proj/Setting(1).dat"));
    }
    // The save just above replaced the hand-written document, so one naming both files is put back
    // before the save with a host.
    WriteAll(path, R"(<QVLDProject version="2.1"><song><a settingfile="Setting.dat"/><b settingfile="Setting(1).dat"/>)"
                   R"(</song></QVLDProject>)");
    FakeEffectHost host;
    CLDWriteProjectXML writer;
    writer.SetEffectHost(&host);
    writer.SetFileName(path);
    (void)writer.Visit(project.get());
    // The new document still names one of them.
    writer.Dom().Document().first_child().append_child("x").append_attribute("settingfile") = "Setting(1).dat";
    ASSERT_TRUE(writer.Save(path));
    EXPECT_FALSE(fs::exists(temp / "proj/Setting.dat"));
    EXPECT_TRUE(fs::exists(temp / "proj/Setting(1).dat"));
    for (const char* name : {"Setting.dat", "proj/Sound/Setting.dat", "proj/notes.txt"})
        EXPECT_TRUE(fs::exists(temp / name)) << name;
}

// Saves killed before their end leave settings files no document names and temporary
// save files; the next successful save removes those, and only those.
TEST_F(ProjectFileFixture, ASuccessfulSaveRemovesWhatKilledSavesLeft)
{
    fs::create_directories(temp / "proj");
    const std::string path = temp / "proj/p.smp";
    WriteAll(temp / "proj/other.smp", R"(<QVLDProject version="2.1"><song><a settingfile="Setting(2).dat"/>)"
                                      R"(</song></QVLDProject>)");
    // No document names Setting.dat or Setting(5).dat, so they go. Setting(2).dat is kept for
    // other.smp and Setting(17).dat for the new document. Setting(x).dat, Settings.dat and
    // notes.txt stay because their names do not have the form of a settings file.
    for (const char* name : {"Setting.dat", "Setting(2).dat", "Setting(5).dat", "Setting(17).dat", "Setting(x).dat",
                             "Settings.dat", "notes.txt", ".qvld-save-old123", ".qvld-save-new456"})
        WriteAll(temp / (std::string("proj/") + name), "s");
    // Age decides for temporary save files: five minutes old counts as left behind, while the
    // fresh one could belong to a save still running and stays.
    fs::last_write_time(temp / "proj/.qvld-save-old123", fs::file_time_type::clock::now() - std::chrono::minutes(5));
    auto project = NewProject();
    FakeEffectHost host;
    CLDWriteProjectXML writer;
    writer.SetEffectHost(&host);
    writer.SetFileName(path);
    (void)writer.Visit(project.get());
    // Has to come after Visit, which builds the document and its root, and before Save, which goes
    // by the names found in it.
    writer.Dom().Document().first_child().append_child("x").append_attribute("settingfile") = "Setting(17).dat";
    ASSERT_TRUE(writer.Save(path));
    std::set<std::string> left;
    for (const auto& e : fs::directory_iterator(temp / "proj"))
        left.insert(e.path().filename().string());
    // The whole folder is compared, so a temporary file left by this save itself would show up as
    // well.
    EXPECT_EQ(left, (std::set<std::string>{"p.smp", "other.smp", "Setting(2).dat", "Setting(17).dat", "Setting(x).dat",
                                           "Settings.dat", "notes.txt", ".qvld-save-new456"}));
}

// A save that fails (here a disk too full for the project file) removes the settings
// files it wrote for the new document, and keeps what the file still in place and the
// folder's other projects name.
TEST_F(ProjectFileFixture, AFailedSaveRemovesTheSettingsFilesItWrote)
{
    fs::create_directories(temp / "proj");
    const std::string path = temp / "proj/p.smp";
    // After the failure this is still the document in place, so Setting.dat must outlive the
    // clean-up; other.smp does the same for Setting(2).dat.
    WriteAll(path, R"(<QVLDProject version="2.1"><song><a settingfile="Setting.dat"/></song></QVLDProject>)");
    WriteAll(temp / "proj/other.smp", R"(<QVLDProject version="2.1"><song><a settingfile="Setting(2).dat"/>)"
                                      R"(</song></QVLDProject>)");
    for (const char* name : {"Setting.dat", "Setting(2).dat", "notes.txt"})
        WriteAll(temp / (std::string("proj/") + name), "s");
    auto project = NewProject();
    FakeEffectHost host;
    CLDWriteProjectXML writer;
    writer.SetEffectHost(&host);
    writer.SetFileName(path);
    (void)writer.Visit(project.get());
    // The settings files this save wrote, empty as a full disk leaves them.
    for (int n = 3; n < 14; ++n) {
        const std::string name = "Setting(" + std::to_string(n) + ").dat";
        WriteAll(temp / ("proj/" + name), "");
        writer.Dom().Document().first_child().append_child("x").append_attribute("settingfile") = name.c_str();
    }
    struct sigaction ignore {}, old {};
    // Writing past the file size limit raises SIGXFSZ, which ends the process by default. With the
    // signal ignored, the write fails with an error that the writer can see.
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &old), 0);
    rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    // Only the soft limit is lowered; the hard one stays, so the old value can be set again
    // without privileges. A size of 64 bytes is too small for a document with eleven added
    // elements.
    small.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // The result is kept and checked after limit and signal handling are restored, because the
    // limit holds for the whole process, including test output that goes to a file.
    const bool savedOk = writer.Save(path);
    setrlimit(RLIMIT_FSIZE, &saved);
    sigaction(SIGXFSZ, &old, nullptr);
    EXPECT_FALSE(savedOk);
    std::set<std::string> left;
    for (const auto& e : fs::directory_iterator(temp / "proj"))
        left.insert(e.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string>{"p.smp", "other.smp", "Setting.dat", "Setting(2).dat", "notes.txt"}));
}

// Another project of the folder that cannot be read may name any settings file: a save
// then removes none of them.
TEST_F(ProjectFileFixture, ASaveBesideAnUnreadableProjectRemovesNoSettingsFile)
{
    fs::create_directories(temp / "proj");
    const std::string path = temp / "proj/p.smp";
    // The text stops before its closing tags and cannot be parsed, so the names it holds count as
    // unknown. Even Setting.dat, which no document here names, has to stay, while the save itself
    // still succeeds.
    WriteAll(temp / "proj/cut.smp", R"(<QVLDProject version="2.1"><song><a settingfile="Setting(2).dat"/>)");
    for (const char* name : {"Setting.dat", "Setting(2).dat"})
        WriteAll(temp / (std::string("proj/") + name), "s");
    auto project = NewProject();
    FakeEffectHost host;
    CLDWriteProjectXML writer;
    writer.SetEffectHost(&host);
    writer.SetFileName(path);
    (void)writer.Visit(project.get());
    ASSERT_TRUE(writer.Save(path));
    EXPECT_TRUE(fs::exists(temp / "proj/Setting.dat"));
    EXPECT_TRUE(fs::exists(temp / "proj/Setting(2).dat"));
}

// A play-list section before the song's start, or ending before it starts, is no place in
// the song: the project is not written and the file already there stays as it was.
TEST_F(ProjectFileFixture, APlayListSectionOutsideTheSongIsNeverWritten)
{
    const std::string path = temp / "placed.smp";
    // A start below 0 is refused even when the end lies inside the song, as with -1 to 10. The end
    // may equal the start but not precede it: 500 to 500 is written, 500 to 499 is not.
    const struct {
        double start, end;
        bool written;
    } cases[] = {{0, 1000, true}, {-680961, 950739, false}, {-1, 10, false}, {500, 499, false}, {500, 500, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.start) + ".." + std::to_string(c.end));
        auto project = NewProject();
        // A valid section goes in first, so the refused cases show that one bad section beside a
        // good one is enough to stop the save.
        ASSERT_EQ(project->GetPlayer()->AddSection(0, 100), S_OK);
        WriteAll(path, "before");
        // The list itself takes a misplaced section and reports S_OK; the refusal comes only when
        // the project is saved.
        ASSERT_EQ(project->GetPlayer()->AddSection(c.start, c.end), S_OK);
        EXPECT_EQ(Save(*project, path), c.written);
        const std::string text = ReadAll(path);
        EXPECT_EQ(text == "before", !c.written);
        EXPECT_EQ(text.find("start=\"-"), std::string::npos);
    }
}

} // namespace

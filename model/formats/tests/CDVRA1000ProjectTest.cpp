/*
 * Builds recorder folders from generated bytes, runs them through CDVRA1000Project and checks both
 * the project XML it writes and the input or targets it refuses. A test fills a RecorderFiles, the
 * fixture's Store puts its three files into folder REC, Load reads them, WriteProjectXml writes
 * p.smp, and ReadWritten turns that file into short strings that can be compared as whole lists.
 * WriteProjectXml succeeds only after a successful Load. Cases of one test share a temporary
 * folder, so table-driven tests rewrite the input they change and let the output be overwritten.
 */
#include "model/formats/CDVRA1000Project.h"
#include "model/formats/tests/DVRA1000TestFiles.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "model/formats/CLDReadPlayListXML.h"
#include "model/formats/CMtDom.h"
#include "model/formats/XmlAttributes.h"
#include "model/helpers/tests/ScopedTempFolder.h"
#include "model/play/CBwPlayList.h"

namespace {

using dvratest::Mark;
using dvratest::Put32;
using dvratest::RecorderFiles;
using dvratest::Take;
using dvratest::WriteBytes;

// Binary mode keeps the bytes as they are on disk, and a file that cannot be opened gives an empty
// string.
std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// What the written project file holds, read back through the XML layer.
struct Written {
    std::map<std::string, std::string> root;
    std::vector<std::string> tracks;    // "start-end name"
    std::vector<std::string> segments;  // "src start-end mstart ref | boundaries"
    std::vector<std::string> outputs;   // "start-end"
};

// A missing attribute leaves v as it was constructed, so absence shows up as an empty piece in the
// compared line instead of failing here.
std::string Attr(CMtDomNode e, const char* name)
{
    std::string v;
    (void)XmlGetAttribute(e, name, v);
    return v;
}

// Expectations inside report a file that does not load or has the wrong root, but reading goes on:
// lookups on an empty node give empty nodes, so the lists then just come out short.
Written ReadWritten(const std::string& path)
{
    Written w;
    CMtDom dom;
    EXPECT_EQ(dom.Load(path), S_OK);
    CMtDomNode root = dom.GetChild(0);
    EXPECT_TRUE(XmlIsElement(root, "QVLDProject"));
    for (const pugi::xml_attribute& a : root.attributes())
        w.root[a.name()] = a.value();
    for (CMtDomNode t : root.child("playlist").child("tracklist").children("track")) {
        // The start value of -1 would show up in the compared text if a read failed, since the
        // double helper leaves its argument alone on failure.
        double s = -1, e = -1;
        EXPECT_EQ(XmlGetDoubleAttribute(t, "start", s), S_OK);
        EXPECT_EQ(XmlGetDoubleAttribute(t, "end", e), S_OK);
        // The play list holds its times as doubles, and to_string on a double would add six
        // decimals; the cast to int64_t turns 1000.000000 into "1000".
        w.tracks.push_back(std::to_string(static_cast<int64_t>(s)) + "-" + std::to_string(static_cast<int64_t>(e)) +
                           " " + XmlGetText(t.child("name")));
    }
    for (CMtDomNode seg : root.child("song").children("edittrack")) {
        CMtDomNode s = seg.child("soundsegment");
        CMtDomNode f = s.child("soundfile");
        // A segment without a reference file leaves nothing between the two blanks before the bar,
        // hence the double blank in lines such as "T1.wav 0-999 0  |".
        std::string line = Attr(f, "src") + " " + Attr(f, "start") + "-" + Attr(f, "end") + " " + Attr(f, "mstart") +
                           " " + Attr(f, "referencefile") + " |";
        for (CMtDomNode b : s.children("trackboundary"))
            line += " " + Attr(b, "time");
        w.segments.push_back(line);
    }
    for (CMtDomNode o : root.child("song").children("outputtrack"))
        w.outputs.push_back(Attr(o, "start") + "-" + Attr(o, "end"));
    return w;
}

class CDVRA1000ProjectTest : public ::testing::Test {
protected:
    // Writes all three files anew, so whatever an earlier case damaged or removed in REC is whole
    // again afterwards.
    std::string Store(const RecorderFiles& files)
    {
        const std::string dir = m_folder / "REC";
        std::filesystem::create_directories(dir);
        WriteBytes(dir + "/Project.prj", files.ProjectBytes());
        WriteBytes(dir + "/play_list.lst", files.PlayBytes());
        WriteBytes(dir + "/mark_list.lst", files.MarkBytes());
        return dir;
    }
    // Overwriting is switched on because every case of a test writes to the same out/p.smp. The
    // Load and write checks are expectations, so a failure there still reaches ReadWritten and is
    // reported again by it.
    Written Import(const RecorderFiles& files, bool trim = true)
    {
        Store(files);
        CDVRA1000Project project;
        EXPECT_TRUE(project.Load(m_folder.Path(), "REC"));
        EXPECT_TRUE(project.WriteProjectXml(m_folder / "out", "p.smp", trim, true));
        return ReadWritten(m_folder / "out/p.smp");
    }
    ScopedTempFolder m_folder;
};

} // namespace

TEST_F(CDVRA1000ProjectTest, TakesAndMarksBecomeTracksSegmentsAndBoundaries)
{
    struct Case {
        const char* what;
        bool pcm;
        bool trim;
        std::vector<Take> takes;
        std::vector<Mark> marks;
        std::vector<std::string> tracks, segments, outputs;
    };
    // Mark positions count from the start of their take: 1000 and 2500 in a take starting at 1000
    // give boundaries 2000 and 3500, and each boundary is the last sample of its track. Trimming
    // DSD takes 119 off the front of every take and closes the gap: D1 shrinks from 1001 to 882
    // samples (0-881), D2 from 1000 to 881 (882-1762), and the mark at 500 in D2 lands on 882 +
    // 500 - 119 = 1263. The PCM case with trim on keeps its positions.
    const Case cases[] = {
        {"three takes, no marks", true, true,
         {{"T1.wav", 0, 999}, {"T2.wav", 1000, 1999}, {"T3.wav", 2000, 2999}}, {},
         {"0-999 T1", "1000-1999 T2", "2000-2999 T3"},
         {"T1.wav 0-999 0  |", "T2.wav 1000-1999 0  |", "T3.wav 2000-2999 0  |"},
         {"0-999", "1000-1999", "2000-2999"}},
        {"marks split a take", true, false, {{"A.wav", 0, 999}, {"Take.wav", 1000, 5000}}, {{1, 1000}, {1, 2500}},
         {"0-999 A", "1000-2000 Take", "2001-3500 Take", "3501-5000 Take"},
         {"A.wav 0-999 0  |", "Take.wav 1000-5000 0  | 2000 3500"},
         {"0-999", "1000-2000", "2001-3500", "3501-5000"}},
        {"DSD trim shifts takes and marks", false, true, {{"D1.dff", 0, 1000}, {"D2.dff", 1001, 2000}}, {{1, 500}},
         {"0-881 D1", "882-1263 D2", "1264-1762 D2"},
         {"D1.dff 0-881 119 D1_ref.wav |", "D2.dff 882-1762 119 D2_ref.wav | 1263"},
         {"0-881", "882-1263", "1264-1762"}},
        {"DSD without trim", false, false, {{"D1.dff", 0, 1000}}, {},
         {"0-1000 D1"}, {"D1.dff 0-1000 0 D1_ref.wav |"}, {"0-1000"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecorderFiles files;
        // RecorderFiles describes a DSD recording by default. Setting rate and word to 0 is enough
        // to make it PCM, although the format byte keeps its default of 2.
        if (c.pcm) {
            files.rate = 0;
            files.word = 0;
        }
        files.takes = c.takes;
        files.marks = c.marks;
        const Written w = Import(files, c.trim);
        EXPECT_EQ(w.tracks, c.tracks);
        EXPECT_EQ(w.segments, c.segments);
        EXPECT_EQ(w.outputs, c.outputs);
    }
}

TEST_F(CDVRA1000ProjectTest, ExcessMarksAreDroppedInPlayOrder)
{
    RecorderFiles files;
    files.rate = 1;
    files.word = 1;
    // Take i covers i * 1000 to i * 1000 + 999, so any position in the output tells which take it
    // came from.
    for (uint32_t i = 0; i < 90; ++i)
        files.takes.push_back({"t" + std::to_string(i) + ".wav", i * 1000, i * 1000 + 999});
    // 20 marks listed from the last take backwards; the first nine in play order win.
    for (int i = 19; i >= 0; --i)
        files.marks.push_back({static_cast<uint32_t>(i), 500});
    Store(files);
    CDVRA1000Project project;
    ASSERT_TRUE(project.Load(m_folder.Path(), "REC"));
    // A project has room for 99 tracks. 90 takes and 20 marks would make 110, so 11 marks are in
    // excess and 9 remain.
    EXPECT_EQ(project.GetExcessCount(), 11);
    ASSERT_TRUE(project.WriteProjectXml(m_folder / "out", "p.smp", false, false));
    const Written w = ReadWritten(m_folder / "out/p.smp");
    EXPECT_EQ(w.tracks.size(), 99u);
    EXPECT_EQ(w.outputs.size(), 99u);
    // Takes 0 to 8 keep their marks and take 9 is the first to lose its own. The marks were listed
    // from take 19 down, so keeping the first nine in list order would have failed both lines.
    EXPECT_EQ(w.segments[8], "t8.wav 8000-8999 0  | 8500");
    EXPECT_EQ(w.segments[9], "t9.wav 9000-9999 0  |");

    // The play-list part reads back through the project file's own reader.
    CMtDom dom;
    ASSERT_EQ(dom.Load(m_folder / "out/p.smp"), S_OK);
    // The reader works from the cursor on the playlist element, so it is pushed before Accept and
    // popped afterwards, which leaves the document's stack as it was.
    dom.PushCursor(std::make_unique<CMtDomCursor>(dom.GetChild(0).child("playlist")));
    CBwPlayList list;
    CLDReadPlayListXML reader(dom);
    list.Accept(reader);
    dom.PopCursor();
    int count = 0;
    EXPECT_EQ(list.GetItemCount(count), S_OK);
    EXPECT_EQ(count, 99);
    EXPECT_EQ(list.GetSectionName(17), "t8");  // takes 0 to 8 give two tracks each
    double start = 0, end = 0;
    EXPECT_EQ(list.GetSectionTimes(17, start, end), S_OK);
    // Section 17 is the second half of take 8: the mark at 500 ends section 16 at 8500, so this
    // one runs from 8501 to the take's end.
    EXPECT_EQ(start, 8501.0);
    EXPECT_EQ(end, 8999.0);

    // A second load of another project starts from the defaults again.
    RecorderFiles other;
    // The defaults of RecorderFiles are DSD and no marks, the opposite of the PCM project with 20
    // marks loaded before, so anything left over from the first load would show.
    other.takes = {{"o.wav", 0, 9}};
    Store(other);
    ASSERT_TRUE(project.Load(m_folder.Path(), "REC"));
    EXPECT_TRUE(project.IsDsd());
    EXPECT_EQ(project.MarkList().CountEntries(), 0);
}

TEST_F(CDVRA1000ProjectTest, HeaderGivesNameAndFormat)
{
    struct Case {
        const char* what;
        std::string name;
        uint8_t rate, word, format;
        size_t size;
        const char *encoding, *samplingrate, *bits;
    };
    // The record cut to 1000 bytes no longer reaches bytes 1220 to 1222, so its rate and word of 0
    // are not in the file and the project stays DSD instead of turning into 44.1k/16 PCM. The name
    // of 32 letters leaves no room for a closing zero in its field, and the name with quotes and
    // angle brackets has to survive XML escaping.
    const Case cases[] = {
        {"PCM 96k/24", "Tom & \"Jerry\" <x>", 3, 1, 0, 1316, "PCM", "96000", "24"},
        {"PCM 44.1k/16", "A", 0, 0, 0, 1316, "PCM", "44100", "16"},
        {"unknown rate", "A", 7, 3, 0, 1316, "PCM", "", ""},
        {"short record keeps DSD", "Short", 0, 0, 0, 1000, "DSD", "2822400", "1"},
        {"name fills its field", std::string(32, 'N'), 6, 2, 2, 1316, "DSD", "2822400", "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecorderFiles files;
        files.projectName = c.name;
        files.rate = c.rate;
        files.word = c.word;
        files.format = c.format;
        files.projectSize = c.size;
        files.takes = {{"x.wav", 0, 10}};
        Written w = Import(files);
        // Indexing the map inserts an empty string for a missing attribute, which is why w is not
        // const; an absent attribute and an empty one look alike here.
        EXPECT_EQ(w.root["name"], c.name);
        EXPECT_EQ(w.root["encoding"], c.encoding);
        EXPECT_EQ(w.root["samplingrate"], c.samplingrate);
        EXPECT_EQ(w.root["bitspersample"], c.bits);
        EXPECT_EQ(w.root["version"], "2.1");
    }
}

TEST_F(CDVRA1000ProjectTest, DamagedListsEndWithoutReadingOutsideTheTable)
{
    RecorderFiles files;
    files.takes = {{"a.wav", 0, 9}, {"b.wav", 10, 19}, {"c.wav", 20, 29}};
    files.marks = {{0, 5}};
    const std::string dir = Store(files);
    struct Case {
        const char* what;
        int32_t lastNext;   // next field of the last take in play order (table slot 0)
        int32_t markHead;
        int takes;
        int marks;
    };
    // Each broken link sits behind the last take, so the three takes before it must still be
    // found. A next index of 2 leads back to the head slot and would go round for ever if the walk
    // were not bounded. A mark head of 0 is the proper one for a single mark; -2 ends the chain at
    // once although slot 0 still holds an entry.
    const Case cases[] = {
        {"loop back to the head", 2, 0, 3, 1},
        {"index past the table", 200, 0, 3, 1},
        {"index far out", 0x7FFFFFFF, 0, 3, 1},
        {"other negative index", -1, 0, 3, 1},
        {"empty mark chain whatever the entries", -2, -2, 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> play = files.PlayBytes();
        // The next index is the first field of an entry, so the offset of slot 0 is the header
        // size alone.
        Put32(play, CDVRA1000ListFile::kHeaderSize, c.lastNext);
        WriteBytes(dir + "/play_list.lst", play);
        std::vector<uint8_t> marks = files.MarkBytes();
        Put32(marks, CDVRA1000ListFile::kHeadOffset, c.markHead);
        WriteBytes(dir + "/mark_list.lst", marks);
        CDVRA1000Project project;
        ASSERT_TRUE(project.Load(m_folder.Path(), "REC"));
        EXPECT_EQ(project.PlayList().CountEntries(), c.takes);
        EXPECT_EQ(project.MarkList().CountEntries(), c.marks);
        // A position beyond the chain gives the end value, and an index outside the table gives
        // null, so callers can test the result instead of the range.
        EXPECT_EQ(project.PlayList().GetPosition(200), CDVRA1000ListFile::kEnd);
        EXPECT_EQ(project.PlayList().GetEntry(200), nullptr);
        EXPECT_EQ(project.PlayList().GetEntry(-1), nullptr);
        ASSERT_TRUE(project.WriteProjectXml(m_folder / "out", "p.smp", false, true));
        // Writing walks the same chain as counting, so a damaged link must not add or lose a
        // segment either.
        EXPECT_EQ(ReadWritten(m_folder / "out/p.smp").segments.size(), static_cast<size_t>(c.takes));
    }
}

TEST_F(CDVRA1000ProjectTest, LoadRefusesMissingEmptyAndUnsafeFiles)
{
    RecorderFiles good;
    good.takes = {{"a.wav", 0, 9}};
    struct Case {
        const char* what;
        std::string file;              // file to replace ("" = remove mark list)
        std::vector<uint8_t> bytes;
        bool loads;
    };
    // Take names become file references, so a name that climbs out of the recording's folder makes
    // the whole load fail instead of just dropping that take.
    RecorderFiles unsafe = good;
    unsafe.takes = {{"../a.wav", 0, 9}};
    RecorderFiles dots = good;
    dots.takes = {{"..", 0, 9}};
    std::vector<uint8_t> shortPlay = good.PlayBytes();
    // One table entry is enough for the single take, which sits in slot 0, so a play list shorter
    // than its full table still loads.
    shortPlay.resize(CDVRA1000ListFile::kHeaderSize + CDVRA1000ListFile::kEntrySize);
    std::vector<uint8_t> headerOnly = good.PlayBytes();
    headerOnly.resize(CDVRA1000ListFile::kHeaderSize);
    const Case cases[] = {
        {"complete", "", {}, true},
        {"short play list", "play_list.lst", shortPlay, true},
        {"empty project record", "Project.prj", {}, false},
        {"header only", "play_list.lst", headerOnly, false},
        {"take leaves the folder", "play_list.lst", unsafe.PlayBytes(), false},
        {"take named ..", "play_list.lst", dots.PlayBytes(), false},
        {"mark list missing", "mark_list.lst", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dir = Store(good);
        // The mark list is deleted rather than rewritten; the other named files get the case's
        // bytes, and without a name the stored set stays complete.
        if (c.file == "mark_list.lst")
            std::filesystem::remove(dir + "/" + c.file);
        else if (!c.file.empty())
            WriteBytes(dir + "/" + c.file, c.bytes);
        CDVRA1000Project project;
        EXPECT_EQ(project.Load(m_folder.Path(), "REC"), c.loads);
        EXPECT_EQ(project.IsLoaded(), c.loads);
        // The result of the write follows that of the load: a refused recording leaves the object
        // unloaded, and then nothing can be written from it.
        EXPECT_EQ(project.WriteProjectXml(m_folder / "out", "p.smp", true, true), c.loads);
    }
}

TEST_F(CDVRA1000ProjectTest, WriteNeverReplacesWhatItMayNot)
{
    RecorderFiles files;
    files.takes = {{"a.wav", 0, 9}};
    Store(files);
    CDVRA1000Project project;
    EXPECT_FALSE(project.WriteProjectXml(m_folder / "out", "p.smp", true, true));  // not loaded
    ASSERT_TRUE(project.Load(m_folder.Path(), "REC"));

    const std::string target = m_folder / "deep/out/p.smp";
    EXPECT_TRUE(project.WriteProjectXml(m_folder / "deep/out", "p.smp", true, false));  // folders made
    std::ofstream(target) << "old";
    // With overwriting off an existing target is a failure, and the old text must still be there,
    // so the check has to come before the file is touched.
    EXPECT_FALSE(project.WriteProjectXml(m_folder / "deep/out", "p.smp", true, false));
    EXPECT_EQ(ReadAll(target), "old");
    std::filesystem::permissions(target, std::filesystem::perms::owner_read);
    // Permission to overwrite does not extend to a read-only file.
    EXPECT_FALSE(project.WriteProjectXml(m_folder / "deep/out", "p.smp", true, true));
    EXPECT_EQ(ReadAll(target), "old");
    std::filesystem::permissions(target, std::filesystem::perms::owner_all);
    EXPECT_TRUE(project.WriteProjectXml(m_folder / "deep/out", "p.smp", true, true));
    EXPECT_NE(ReadAll(target), "old");

    // The folder deep/out exists by now, so a missing folder is not what makes this fail: the file
    // name itself must not carry a folder part.
    EXPECT_FALSE(project.WriteProjectXml(m_folder / "deep", "out/q.smp", true, true));
    std::ofstream(m_folder / "file") << "x";
    EXPECT_FALSE(project.WriteProjectXml(m_folder / "file", "p.smp", true, true));  // not a folder
}

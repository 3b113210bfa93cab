/*
 * Tests the recorder import from its helpers up to the whole workflow. The first two tests check
 * the progress arithmetic, the chunked copy, the name search and the search for a mounted disc by
 * its label. The others store a made-up recording in a temporary folder, let a host with scripted
 * answers stand in for the dialogs and the free disk space, and run the import against a real
 * project controller. They then compare the new project's sound folder, the messages shown and the
 * work folder with what is expected.
 */
#include "app/import/CDVRA1000Import.h"
#include "app/import/CDlgDsdImportProgress.h"
#include "app/import/tests/ImportTestSupport.h"

#include "model/formats/tests/DVRA1000TestFiles.h"
#include "shell/controllers/CLDControllerProject.h"

#include <QCoreApplication>

#include <fstream>

namespace {

namespace fs = std::filesystem;
using dvratest::RecorderFiles;

TEST(DsdImportValues, PercentsAndTimeInSixtyFourBits)
{
    constexpr uint64_t kGiB = 1ull << 30;
    struct Case {
        DsdImportCounters c;
        int64_t now;
        bool dsd, reference;
        DsdImportValues want;
    };
    // In the references row 100 units are done and 50 of the current file's 100, so the phase
    // stands at 150 of 200, 75 percent. The copy already counts for 50 of the whole and the
    // references add 75 / 2, giving 87 in whole numbers. The time left is rounded up by one
    // second: 10 seconds become 11, and a finished copy still shows 1.
    const Case cases[] = {
        // 6 GiB take, 5 GiB copied in 50 s: 1 GiB left at 100 MiB/s.
        {{6 * kGiB, 6 * kGiB, 5 * kGiB, 0, 0}, 50000, false, false, {10 + 1, 83, 83, 83}},
        // The same in a DSD import: the copy is the first half.
        {{6 * kGiB, 6 * kGiB, 5 * kGiB, 0, 0}, 50000, true, false, {11, 83, 83, 41}},
        // References: the second half.
        {{100, 200, 50, 100, 0}, 1000, true, true, {2, 75, 50, 87}},
        // Nothing copied yet, or under a second: no time.
        {{100, 200, 0, 0, 0}, 5000, false, false, {-1, 0, 0, 0}},
        {{100, 200, 10, 0, 0}, 900, false, false, {-1, 5, 10, 5}},
        // An estimate below the real size: percents stop at 100.
        {{100, 100, 150, 0, 0}, 1000, false, false, {1, 100, 100, 100}},
    };
    for (const Case& c : cases) {
        const DsdImportValues v = ComputeDsdImportValues(c.c, c.now, c.dsd, c.reference);
        EXPECT_EQ(v.remainingSeconds, c.want.remainingSeconds) << c.c.current;
        EXPECT_EQ(v.phasePercent, c.want.phasePercent) << c.c.current;
        EXPECT_EQ(v.filePercent, c.want.filePercent) << c.c.current;
        EXPECT_EQ(v.overallPercent, c.want.overallPercent) << c.c.current;
    }
    // From 1500000 the measured 40000000 / 10 is taken over at once, divided by 1.03: 3883495.
    // From another value the old and the measured speed are averaged, here to 3941747. A time of 0
    // seconds measures nothing and keeps the old speed, which also avoids a division by zero.
    EXPECT_EQ(LearnReferenceSpeed(1500000, 40000000, 10), 3883495u);
    EXPECT_EQ(LearnReferenceSpeed(3883495, 40000000, 10), (3883495u + 4000000u) / 2);
    EXPECT_EQ(LearnReferenceSpeed(3883495, 40000000, 0), 3883495u);
}

TEST(DsdImportFiles, CopyCountsCancelsAndFindsNamesWithoutCase)
{
    pooltest::TempDir dir;
    // The 17 bytes past 3 MiB make the last piece a short one for any power-of-two chunk of 32
    // bytes or more, so the end of the file is tested too.
    std::vector<char> data(3 * 1024 * 1024 + 17);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 7);
    std::ofstream(dir.File("TAKE01.DSF"), std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
    // Pause works the other way round from cancel: it starts signalled, and signalled means the
    // copy may run. Both are manual-reset events, so they keep their state however often the copy
    // looks at them.
    platform::Event cancel(platform::EventReset::Manual, false), pause(platform::EventReset::Manual, true);
    std::atomic<uint64_t> copied{0};
    EXPECT_EQ(CopyFileChunked(dir.File("TAKE01.DSF"), dir.File("copy"), copied, cancel, pause), S_OK);
    EXPECT_EQ(copied.load(), data.size());
    EXPECT_EQ(pooltest::ReadAll(dir.File("copy")), pooltest::ReadAll(dir.File("TAKE01.DSF")));
    // The event stays set, so the next copy must give up with E_ABORT and leave no partial target
    // behind.
    cancel.Set();
    EXPECT_EQ(CopyFileChunked(dir.File("TAKE01.DSF"), dir.File("stopped"), copied, cancel, pause), E_ABORT);
    EXPECT_FALSE(fs::exists(dir.File("stopped")));

    // The result is the path as spelled on disk, not as asked for; a name that is not there gives
    // an empty string.
    EXPECT_EQ(FindNameInFolder(dir.Folder(), "take01.dsf"), dir.File("TAKE01.DSF"));
    EXPECT_EQ(FindNameInFolder(dir.Folder(), "TAKE01.DSF"), dir.File("TAKE01.DSF"));
    EXPECT_EQ(FindNameInFolder(dir.Folder(), "take02.dsf"), "");

    // The recorder disc by its label in the second optical drive.
    fs::create_directories(dir.File("by-label"));
    // An empty file plays the device that the label's link leads to. The mount table has another
    // drive in its first line, so the right folder is found only by matching the link's target
    // with the device column. Each stream is a temporary that closes at the end of its statement,
    // so the files are complete before the search reads them.
    std::ofstream(dir.File("sr1")) << "";
    fs::create_symlink(dir.File("sr1"), dir.File("by-label/DV-RA1000 project"));
    std::ofstream(dir.File("mounts")) << "/dev/sr0 /media/cd0 iso9660 ro 0 0\n"
                                      << dir.File("sr1") << " /media/cd1 udf ro 0 0\n";
    EXPECT_EQ(FindVolumeByLabel("DV-RA1000 project", dir.File("by-label"), dir.File("mounts")), "/media/cd1");
    EXPECT_EQ(FindVolumeByLabel("Other", dir.File("by-label"), dir.File("mounts")), "");
}

// The world of the workflow tests: a work folder, settings, a project already open and a recorder
// folder that Store fills. A test calls Store first, since the host's file choice is built from
// the recorder path set there.
class RecorderImport : public importtest::ImportWorld {
protected:
    void SetUp() override
    {
        ImportWorld::SetUp();
        fs::create_directories(work);
        importtest::SettingsKey("Settings").WriteString("WorkDirectory", work.string() + "/", true);
        importtest::SettingsKey("Settings").WriteString("SoundDirectory", "Sound", true);
        messages.texts[4] = "New Project";
        // Each message's text is its own number, so a test can tell from the text shown which
        // message came up.
        for (uint32_t id : {12036u, 12037u, 12038u, 12039u, 12040u, 8027u, 8028u})
            messages.texts[id] = std::to_string(id);
        // A failed assertion here ends the setup, and the test body is then not run; the tests can
        // count on a previous project.
        ASSERT_NE(controller.NewProject("Before"), nullptr);
        previous = controller.GetProject();
    }
    CDVRA1000Import::SHost Host()
    {
        CDVRA1000Import::SHost host;
        host.chooseFile = [this](const std::string&, std::string& path) {
            path = (fs::path(recorder) / "Project.prj").string();
            return true;
        };
        // The callbacks read the fixture's fields when they are called, so a test may change the
        // DSD answer or the free space even after the host is made.
        host.dsdAvailable = [this] { return dsdAvailable; };
        host.freeBytes = [this](const std::string&) { return free; };
        // The hook runs before the dialog's own event loop, which lets a test drive or reject the
        // dialog without a user. The dialog is executed afterwards in either case.
        host.runProgress = [this](CDlgDsdImportProgress& dialog) {
            if (beforeShow)
                beforeShow(dialog);
            (void)dialog.exec();
        };
        return host;
    }
    // The recorder's files in its folder, with a sound file of `frames` per take.
    void Store(const RecorderFiles& files, bool dsd, int64_t frames)
    {
        recorder = dir.File("REC");
        fs::create_directories(recorder);
        dvratest::WriteBytes(recorder + "/Project.prj", files.ProjectBytes());
        dvratest::WriteBytes(recorder + "/play_list.lst", files.PlayBytes());
        dvratest::WriteBytes(recorder + "/mark_list.lst", files.MarkBytes());
        for (const auto& take : files.takes) {
            const std::string path = recorder + "/" + take.name;
            // Several takes may name the same file. It is written once only; by the second take it
            // is already write-protected.
            if (fs::exists(path))
                continue;
            if (dsd)
                pooltest::WriteSilentDsf(path, frames);
            else
                pooltest::WriteTone(path, 2, 24, 44100, frames);
            // Without the owner's write permission the takes are like files on a read-only disc,
            // and the import has to manage with reading them.
            fs::permissions(path, fs::perms::owner_write, fs::perm_options::remove);
        }
    }
    std::vector<std::string> WorkEntries() const
    {
        std::vector<std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(work))
            out.push_back(fs::relative(e.path(), work).string());
        // Directory iteration has no fixed order; sorted, two listings can be compared directly.
        // They hold names only, not contents.
        std::sort(out.begin(), out.end());
        return out;
    }
    std::vector<std::string> Shown() const
    {
        std::vector<std::string> out;
        for (const auto& s : messages.shown)
            out.push_back(s.text);
        return out;
    }

    fs::path work = fs::path(dir.File("work"));
    std::string recorder;
    bool dsdAvailable = true;
    uint64_t free = 1ull << 40;
    std::function<void(CDlgDsdImportProgress&)> beforeShow;
    CLDModelProjectFactory factory;
    // Refuses every choice of a file, so a step that asks the user for a project path gets a
    // cancel instead of blocking the test.
    struct NoDialogs final : CLDProjectDialogs {
        bool ChooseProjectFile(const std::string&, std::string&) override { return false; }
        bool ChooseSaveAs(const std::string&, std::string&, std::string&) override { return false; }
    } dialogs;
    // Built from the factory and the dialogs, so it must stay declared after them: members are
    // initialised in the order of their declaration.
    CLDControllerProjectImp controller{factory, dialogs};
    ILDProject* previous = nullptr;
};

TEST_F(RecorderImport, ADsdRecordingBecomesANewProjectWithOneReferencePerFile)
{
    RecorderFiles files;
    // The ends are inclusive: 0 to 44099 is 44100 frames. The first two takes share one file and
    // together cover its 88200 frames, so three takes must give only two copies and two
    // references.
    files.takes = {{"TAKE1.DSF", 0, 44099}, {"TAKE1.DSF", 44100, 88199}, {"TAKE2.DSF", 0, 44099}};
    files.marks = {{1, 20000}};
    Store(files, true, 88200);
    // Opening a DSD project needs DSD work on this machine.
    importtest::SettingsKey("Settings\\Play Record\\Audio Driver\\DSD").WriteString("AsioDsdDriverName0", "DSD", true);
    CDVRA1000Import import(Host());
    bool done = false;
    ILDProject* project = import.ImportDVRA1000Project(controller, done);
    ASSERT_TRUE(done);
    ASSERT_NE(project, nullptr);
    EXPECT_EQ(project, controller.GetProject());
    EXPECT_EQ(project->GetNewProjectMark(), 1);
    EXPECT_EQ(project->GetMode(), 2);
    const fs::path sound = fs::path(project->GetFolder()) / "Sound";
    EXPECT_EQ(fs::path(project->GetFolder()).parent_path(), work);
    // One copy and one reference per distinct file; the recorder's files untouched.
    for (const char* take : {"TAKE1", "TAKE2"}) {
        EXPECT_EQ(pooltest::ReadAll((sound / (std::string(take) + ".DSF")).string()),
                  pooltest::ReadAll(recorder + "/" + take + ".DSF"));
        const auto ref = pooltest::ReadAll((sound / (std::string(take) + "_ref.wav")).string());
        ASSERT_GE(ref.size(), 44u) << take;
        // In the 44-byte WAVE header, offset 40 holds the length of the sound data and offset 24
        // the sample rate. The length must match the bytes that really follow, which shows that
        // the header was completed after the data was written.
        EXPECT_EQ(pooltest::Le(ref, 40, 4), ref.size() - 44) << take;
        EXPECT_EQ(pooltest::Le(ref, 24, 4), 44100u);
    }
    // At 4 bytes a frame, 88200 frames are 352800 bytes, 352844 with the header. The reference
    // thus spans both takes of the file, not just the first.
    EXPECT_EQ(pooltest::ReadAll((sound / "TAKE1_ref.wav").string()).size(), 44u + 88200u * 4);
    // The import folder is gone; the recorder's files are still read-only.
    EXPECT_FALSE(fs::exists(work / "REC"));
    EXPECT_FALSE(fs::exists(fs::path(project->GetFolder()) / "qvld_temp.smp"));
    EXPECT_EQ(fs::status(recorder + "/TAKE1.DSF").permissions() & fs::perms::owner_write, fs::perms::none);
    // The speed is read only for the test's record; no expectation depends on it.
    uint32_t speed = 0;
    (void)importtest::SettingsKey("Settings\\Project").ReadDword("RefWavTimeCalcValue", speed);
    SUCCEED() << "learnt reference speed " << speed;
}

TEST_F(RecorderImport, ADamagedListLengthIsBoundedByTheFile)
{
    // A take whose listed end lies hours past its file's end: the reference holds the whole file
    // and no more than the file's size can hold (its last block's padding at most).
    RecorderFiles files;
    // As frames at 44100 a second this end is about 25 hours in, and it would be negative in a
    // signed 32-bit number. The file holds two seconds.
    files.takes = {{"TAKE1.DSF", 0, 0xF0000000u}};
    Store(files, true, 88200);
    importtest::SettingsKey("Settings\\Play Record\\Audio Driver\\DSD").WriteString("AsioDsdDriverName0", "DSD", true);
    CDVRA1000Import import(Host());
    bool done = false;
    ILDProject* project = import.ImportDVRA1000Project(controller, done);
    ASSERT_TRUE(done);
    ASSERT_NE(project, nullptr);
    const fs::path sound = fs::path(project->GetFolder()) / "Sound";
    const size_t reference = pooltest::ReadAll((sound / "TAKE1_ref.wav").string()).size();
    EXPECT_GE(reference, 44u + 88200u * 4);
    // Two channels of 1-bit sound at 64 times 44100 take 16 bytes for each reference frame of 4
    // bytes. Dividing first keeps the bound to whole frames; the file's header is counted in as
    // well, so the limit lies slightly above the sound itself.
    EXPECT_LE(reference, 44u + fs::file_size(recorder + "/TAKE1.DSF") / 16 * 4);
}

TEST_F(RecorderImport, APcmRecordingHasNoReferencesAndNamesMatchWithoutCase)
{
    RecorderFiles files;
    files.rate = 1;
    files.word = 1;
    files.format = 0;
    files.takes = {{"Take1.wav", 0, 44099}};
    Store(files, false, 44100);
    // Renamed after Store, so the play list says Take1.wav while the disk has TAKE1.WAV. Renaming
    // needs write access to the folder only, so the file's own protection does not matter.
    fs::rename(recorder + "/Take1.wav", recorder + "/TAKE1.WAV");
    CDVRA1000Import import(Host());
    bool done = false;
    ILDProject* project = import.ImportDVRA1000Project(controller, done);
    ASSERT_TRUE(done);
    ASSERT_NE(project, nullptr);
    const fs::path sound = fs::path(project->GetFolder()) / "Sound";
    EXPECT_TRUE(fs::exists(sound / "Take1.wav")); // the play list's spelling
    EXPECT_FALSE(fs::exists(sound / "Take1_ref.wav"));
    EXPECT_TRUE(messages.shown.empty());
}

TEST_F(RecorderImport, RefusalsTouchNoFileAndAStopAnsweredYesKeepsThePreviousProject)
{
    RecorderFiles files;
    files.takes = {{"TAKE1.DSF", 0, 44099}};
    Store(files, true, 44100);
    // Each case breaks one condition and restores it afterwards, so the next one starts from a
    // complete recording and its message can come only from its own change. For the lack of room,
    // 1000 bytes free stand against a take of 44100 frames, which needs over 705600 bytes.
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::function<void()> undo;
        const char* message;
    };
    const Case cases[] = {
        {"no project record", [&] { fs::rename(recorder + "/Project.prj", recorder + "/x"); },
         [&] { fs::rename(recorder + "/x", recorder + "/Project.prj"); }, "12036"},
        {"a missing take", [&] { fs::rename(recorder + "/TAKE1.DSF", recorder + "/y"); },
         [&] { fs::rename(recorder + "/y", recorder + "/TAKE1.DSF"); }, "12037"},
        {"no DSD work", [&] { dsdAvailable = false; }, [&] { dsdAvailable = true; }, "12040"},
        {"no room", [&] { free = 1000; }, [&] { free = 1ull << 40; }, "12039"},
    };
    // Taken before the first attempt, this listing already contains the previous project's files;
    // a refused or stopped import must leave exactly these names.
    const std::vector<std::string> before = WorkEntries();
    for (const Case& c : cases) {
        messages.shown.clear();
        c.arrange();
        CDVRA1000Import import(Host());
        // Starts as true, so the check below proves that the import itself sets it to false when
        // it refuses.
        bool done = true;
        EXPECT_EQ(import.ImportDVRA1000Project(controller, done), nullptr) << c.what;
        EXPECT_FALSE(done) << c.what;
        EXPECT_EQ(Shown(), std::vector<std::string>{c.message}) << c.what;
        EXPECT_EQ(WorkEntries(), before) << c.what;
        c.undo();
    }
    // Stop during the copy, answered Yes.
    messages.shown.clear();
    messages.answer = IDYES;
    // The dialog is put into the copy phase, gets a few rounds of events and is then rejected as
    // if the user had pressed Stop. That brings up question 8028, which the prepared answer
    // confirms.
    beforeShow = [](CDlgDsdImportProgress& dialog) {
        dialog.SetPhase(1);
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
        dialog.reject();
    };
    CDVRA1000Import import(Host());
    bool done = true;
    EXPECT_EQ(import.ImportDVRA1000Project(controller, done), nullptr);
    EXPECT_FALSE(done);
    EXPECT_EQ(Shown(), std::vector<std::string>{"8028"});
    // The stopped import must not have closed or replaced the open project, and what it had begun
    // in the work folder must be gone again.
    EXPECT_EQ(controller.GetProject(), previous);
    EXPECT_EQ(WorkEntries(), before);
    EXPECT_TRUE(fs::exists(recorder + "/TAKE1.DSF"));
}

} // namespace

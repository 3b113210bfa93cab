// Random sessions through the whole program: takes placed as the recorder places them,
// songs imported with Ctrl+I, deletes, boundaries, divides, moves, titles, undo and redo
// from the window's keys and menus, visits to the project step, saves and reopens; then
// an output run of one kind. After every step the song must hold together (no elements
// over the same frames, every output track over elements, the play list on the output
// tracks, a row per track); after every undo of the whole history the song is the one
// the history began with. Every written file is compared with the sound the test works
// out itself from the saved project file and the source files alone.
//
// The fixed seeds run in CI; QVLD_TEST_SESSION_SEEDS="first-last" runs others and
// QVLD_TEST_SESSION_STEPS=n sets the steps of each run. A divergence names the seed and
// the step.

#include "app/tests/StartupHostFixture.h"
#include "app/tests/SessionTestSupport.h"

#include "app/DefaultProgramParts.h"
#include "editing/Editing.h"
#include "editing/commands/CBWCommandController.h"
#include "editing/controllers/CLDControllerEditImp.h"
#include "editing/controllers/EditNeighbours.h"
#include "model/nodes/CMtSoundElement.h"
#include "platform/registry/Registry.h"
#include "shell/common/ui/CAutoCloseMessageBox.h"
#include "shell/common/ui/tests/UiDialogTestSupport.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <random>
#include <sstream>

namespace {

using namespace sessiontest;

constexpr double kRate = 44100.0;

// The sources: every sample tells its file and its frame. The left side climbs a fixed
// step a frame, the right side holds the file's own level and climbs one step every 16
// (24-bit) or 64 (16-bit) frames.
struct Source {
    const char* name;
    int id;
    int bits;
    int64_t frames;
};
// Boundaries keep a second from a song's ends: the songs are a few seconds long.
constexpr Source kSources[] = {{"s1_16.wav", 1, 16, 176400 + 11},
                               {"s2_24.wav", 2, 24, 220500 + 3},
                               {"s3_16.wav", 3, 16, 154350},
                               {"s4_24.wav", 4, 24, 198450 + 7}};
// The sample (frame, channel) of a source in its own word length.
int32_t SourceSample(const Source& s, int64_t frame, int channel)
{
    if (s.bits == 24)
        return channel == 0 ? static_cast<int32_t>((frame * 64) % 8000000) - 4000000
                            : s.id * 1000000 - 4000000 + static_cast<int32_t>(frame / 16);
    return channel == 0 ? static_cast<int32_t>((frame * 8) % 60000) - 30000
                        : s.id * 7000 - 20000 + static_cast<int32_t>(frame / 64);
}
// The same sample in full scale +-1.
double SourceLevel(const Source& s, int64_t frame, int channel)
{
    return SourceSample(s, frame, channel) / (s.bits == 24 ? 8388608.0 : 32768.0);
}
// The source of a file the song names: the import copies a source into the project's
// folder, as "name(2).wav" when the folder has one of that name already.
const Source* SourceNamed(const std::string& path)
{
    std::string name = fs::path(path).filename().string();
    // A take's file: "t<n>_" before the source's name.
    if (name.size() > 2 && name[0] == 't' && name.find('_') != std::string::npos &&
        name.find_first_not_of("0123456789", 1) == name.find('_'))
        name = name.substr(name.find('_') + 1);
    if (const size_t open = name.rfind('('), close = name.rfind(").wav");
        open != std::string::npos && close != std::string::npos && open < close &&
        name.find_first_not_of("0123456789", open + 1) == close)
        name = name.substr(0, open) + ".wav";
    for (const Source& s : kSources)
        if (name == s.name)
            return &s;
    return nullptr;
}

// The song as the saved project file holds it: its segments over source frames and its
// output tracks; `problem` names what the model of this test does not cover.
struct SavedSegment {
    const Source* source = nullptr;
    int64_t start = 0, end = 0, mediaStart = 0;
};
struct SavedSong {
    std::vector<SavedSegment> segments;
    std::vector<Range> tracks;
    std::string problem;

    // The song's frame in full scale: the segment over it reads its source's frame.
    [[nodiscard]] double Level(int64_t frame, int channel) const
    {
        double sum = 0;
        for (const SavedSegment& s : segments)
            if (s.start <= frame && frame <= s.end) {
                const int64_t media = s.mediaStart + frame - s.start;
                if (media >= 0 && media < s.source->frames)
                    sum += SourceLevel(*s.source, media, channel);
            }
        return sum;
    }
};

std::string Attribute(const std::string& element, const std::string& name)
{
    const std::string key = " " + name + "=\"";
    const size_t at = element.find(key);
    if (at == std::string::npos)
        return {};
    const size_t from = at + key.size();
    return element.substr(from, element.find('"', from) - from);
}

SavedSong ReadSavedSong(const std::string& xml)
{
    SavedSong song;
    song.tracks = RangesOf(xml, "outputtrack");
    for (size_t at = xml.find("<soundfile "); at != std::string::npos; at = xml.find("<soundfile ", at + 1)) {
        const std::string element = xml.substr(at, xml.find('>', at) - at);
        SavedSegment segment;
        segment.source = SourceNamed(Attribute(element, "src"));
        if (segment.source == nullptr) {
            song.problem = "a segment over an unknown file: " + element;
            continue;
        }
        segment.start = std::stoll(Attribute(element, "start"));
        segment.end = std::stoll(Attribute(element, "end"));
        segment.mediaStart = std::stoll(Attribute(element, "mstart"));
        song.segments.push_back(segment);
    }
    // Gains other than 1 and envelopes (fades) are outside what the sessions make.
    for (const char* tag : {"<envelope", "<param "})
        if (xml.find(tag) != std::string::npos)
            song.problem = std::string("the song holds ") + tag;
    for (size_t at = xml.find(" gain=\""); at != std::string::npos; at = xml.find(" gain=\"", at + 1))
        if (std::stod(xml.substr(at + 7)) != 1.0)
            song.problem = "a gain other than 1";
    return song;
}

// The left and right DSD64 data of a DSF averaged over `window` engine samples (64 bits
// each) from engine sample `from` on: the sound's level there, about half the PCM level.
std::pair<double, double> DsfLevel(const std::vector<uint8_t>& bytes, int64_t from, int64_t window)
{
    const auto block = static_cast<size_t>(pooltest::Le(bytes, 28 + 44, 4));
    double sums[2] = {0, 0};
    for (int c = 0; c < 2; ++c) {
        int64_t ones = 0;
        for (int64_t bit = from * 64; bit < (from + window) * 64; ++bit) {
            const auto byteIndex = static_cast<size_t>(bit / 8);
            const size_t at = 92 + (byteIndex / block) * block * 2 + static_cast<size_t>(c) * block + byteIndex % block;
            if (at < bytes.size())
                ones += (bytes[at] >> (bit % 8)) & 1;
        }
        sums[c] = (static_cast<double>(ones) - 32.0 * static_cast<double>(window)) / (32.0 * static_cast<double>(window));
    }
    return {sums[0], sums[1]};
}

// The user's answers to the edit controller's own questions: a song with boundaries may go.
class Answers final : public IEditDialogs {
public:
    int RunDeleteConfirm(int) override { return IDOK; }
    int RunSongPropSingle(CDlgSongPropSingle&) override { return IDCANCEL; }
    int RunSongPropMultiple(CDlgSongPropMultiple&) override { return IDCANCEL; }
    int RunGetSongInfoConfirm(CDlgGetSongInfoConfirm&) override { return IDCANCEL; }
    int RunSelectTrackTitle(CDlgSelectTrackTitle&) override { return IDCANCEL; }
    int RunProgress(int, CEditProgress&, const std::function<HRESULT()>&) override { return IDCANCEL; }
};

enum class Step { Import, Take, Delete, Undo, Redo, AddBoundary, DeleteBoundary, Divide, MoveEarlier, MoveLater,
                  Title, ProjectStep, SaveAndReopen, UndoAll };
constexpr const char* kStepNames[] = {"import", "take", "delete", "undo", "redo", "add boundary", "delete boundary",
                                      "divide", "move earlier", "move later", "title", "project step",
                                      "save and reopen", "undo all"};
// How often each step is drawn, out of the sum.
constexpr int kWeights[] = {3, 2, 3, 4, 3, 4, 2, 3, 2, 2, 2, 1, 1, 1};

enum class Kind { ProjectWave, CdWave, Dsf };
constexpr const char* kKindNames[] = {"WAVE files in the project's format", "WAVE files at 44.1 kHz/16 bits", "DSF files"};

// The song as frames: elements, output tracks, sections and rows.
std::string Frames(CZuStageCustom& stage)
{
    std::ostringstream out;
    CMtManager* song = Song(stage);
    out << "elements";
    for (int t = 0; t < song->GetEditTrackCount(); ++t)
        for (int e = 0; e < song->GetElementCount(t); ++e) {
            CMtSoundElement* element = song->GetElement(t, e);
            out << ' ' << t << ':' << static_cast<int64_t>(element->GetStart()) << '-'
                << static_cast<int64_t>(element->GetEnd()) << '@' << static_cast<int64_t>(element->GetMediaStart());
            for (int b = 0; b < element->GetTrackBoundaryCount(); ++b)
                out << '|' << static_cast<int64_t>(element->GetTrackBoundary(b));
        }
    out << "\noutput tracks";
    for (const Range& r : OutputTracks(stage))
        out << ' ' << r;
    out << "\nsections";
    for (const Range& r : Sections(stage))
        out << ' ' << r;
    out << "\nrows " << Timeline(stage)->GetRowCount();
    return out.str();
}

// Where the song does not hold together; empty when it does.
std::string Broken(CZuStageCustom& stage)
{
    CMtManager* song = Song(stage);
    std::vector<Range> elements;
    for (int t = 0; t < song->GetEditTrackCount(); ++t) {
        CMtEditTrack* track = song->GetEditTrack(t);
        for (int e = 0; e < song->GetElementCount(t); ++e) {
            CMtSoundElement* element = song->GetElement(t, e);
            elements.push_back({static_cast<int64_t>(element->GetStart()), static_cast<int64_t>(element->GetEnd())});
            if (element->GetStart() < track->GetStart() || element->GetEnd() > track->GetEnd())
                return "edit track " + std::to_string(t) + " does not span its element";
        }
    }
    std::sort(elements.begin(), elements.end(), [](const Range& a, const Range& b) { return a.start < b.start; });
    for (size_t i = 1; i < elements.size(); ++i)
        if (elements[i].start <= elements[i - 1].end)
            return "elements overlap at " + std::to_string(elements[i].start);
    const std::vector<Range> tracks = OutputTracks(stage);
    for (size_t i = 0; i < tracks.size(); ++i) {
        // Every frame of the track lies in an element (or in the one-frame seam after one).
        int64_t covered = tracks[i].start;
        for (const Range& e : elements)
            if (e.start <= covered + 1 && e.end >= covered)
                covered = e.end + 1;
        if (covered <= tracks[i].end)
            return "output track " + std::to_string(i) + " lies over no element at " + std::to_string(covered);
        if (i > 0 && tracks[i].start <= tracks[i - 1].end)
            return "output tracks " + std::to_string(i - 1) + " and " + std::to_string(i) + " overlap";
    }
    if (Sections(stage) != tracks)
        return "the play list's sections are not the song's output tracks";
    if (Timeline(stage)->GetRowCount() != static_cast<int>(tracks.size()))
        return std::to_string(Timeline(stage)->GetRowCount()) + " rows for " + std::to_string(tracks.size()) +
               " output tracks";
    return {};
}

bool Usable(CZuStageCustom& stage, uint32_t id)
{
    bool enabled = true;
    if (!stage.UpdateEditMenuItem(id, nullptr, enabled) && !stage.UpdatePlayMenuItem(id, nullptr, enabled))
        return true;
    return enabled;
}

// The seeds of a run: the fixed ones, or the range the environment names.
std::vector<unsigned> Seeds()
{
    if (const char* range = std::getenv("QVLD_TEST_SESSION_SEEDS"); range != nullptr && *range != '\0') {
        const std::string text = range;
        const size_t dash = text.find('-');
        const unsigned first = static_cast<unsigned>(std::stoul(text.substr(0, dash)));
        const unsigned last = dash == std::string::npos ? first : static_cast<unsigned>(std::stoul(text.substr(dash + 1)));
        std::vector<unsigned> seeds;
        for (unsigned s = first; s <= last; ++s)
            seeds.push_back(s);
        return seeds;
    }
    // Together they reach every step and every output kind (seed % 3 picks the kind).
    return {1, 2, 3, 4, 5, 6};
}
int StepCount()
{
    const char* steps = std::getenv("QVLD_TEST_SESSION_STEPS");
    return steps != nullptr && *steps != '\0' ? std::atoi(steps) : 40;
}

class RandomSessionProgramTest : public startuptest::StartupHostTest {
protected:
    void SetUp() override
    {
        StartupHostTest::SetUp();
        UseWorkFolder(work);
        UseProgramTexts();
        UseImportFramework(sandbox.Root() / "plugins");
        // The machine setting that gives the stage the DSD engine (the DSF output).
        platform::RegistryKey key;
        ASSERT_EQ(platform::RegistryKey::Create(platform::RegistryHive::LocalMachine,
                                                "Software\\Quenvar Corporation\\Marovane Loomdeck\\App", key),
                  S_OK);
        const uint32_t on = 1;
        ASSERT_EQ(key.SetValue("useRFMode", platform::REG_DWORD, &on, sizeof on), S_OK);
        messages.answer = IDNO;
        fs::create_directories(sources);
        for (const Source& s : kSources)
            pooltest::WriteWave((sources / s.name).string(), 2, s.bits, 44100, s.frames,
                                [&s](int64_t f, int c) { return SourceSample(s, f, c) / (s.bits == 24 ? 8388607.0 : 32767.0); });
    }
    void TearDown() override
    {
        CDsAudioConverter::SetManagerSource(nullptr);
        StartupHostTest::TearDown();
    }

    void Session(CBrantwellDlg& window, unsigned seed, int steps);
    void WriteAndCompare(CZuStageCustom& stage, Kind kind, const std::string& xml, const std::string& where);

    fs::path work = sandbox.Root() / "work";
    fs::path sources = sandbox.Root() / "sources";
    QTimer browserProbe;
    std::map<std::string, int> reached;
};

void RandomSessionProgramTest::Session(CBrantwellDlg& window, unsigned seed, int steps)
{
    CZuStageCustom& stage = window.Stage();
    window.resize(1280, 800);
    window.show();
    ASSERT_TRUE(stage.NewProject());
    stage.GetProjectController().GetProject()->SetAudioFormat({2, 24, 44100});
    Project(stage)->Model().SetName("Session");
    fs::path file;
    CLDEditingExtension* editing = stage.FindExtension<CLDEditingExtension>();
    ASSERT_NE(editing, nullptr);
    Answers answers;
    struct Answering {
        CLDControllerEditImp& controller;
        ~Answering() { controller.SetDialogs(nullptr); }
    } answering{editing->GetEditController(stage)};
    answering.controller.SetDialogs(&answers);
    CBWCommandController& history = editing->GetCommandController();

    std::mt19937 random(seed);
    const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(std::max(1, n))); };
    std::string trail;
    // The song when the history last began (an import, a take, an opened project).
    std::string first;
    const auto began = [&] { first = Frames(stage); };

    // Every session starts with a take and an import, so that the edits have songs.
    std::vector<Step> plan = {Step::Take, Step::Import};
    int weights = 0;
    for (int w : kWeights)
        weights += w;
    for (int i = 0; i < steps; ++i) {
        int at = pick(weights), s = 0;
        while (at >= kWeights[s])
            at -= kWeights[s++];
        plan.push_back(static_cast<Step>(s));
    }
    Go(stage, "Step2");
    for (size_t n = 0; n < plan.size(); ++n) {
        const Step step = plan[n];
        const std::string where = "seed " + std::to_string(seed) + " step " + std::to_string(n) + " (" +
                                  kStepNames[static_cast<int>(step)] + ")";
        SCOPED_TRACE(where);
        const std::string before = Frames(stage);
        const size_t undo = history.GetUndoCount();
        CLDOutputTrackTimeline* timeline = Timeline(stage);
        ASSERT_NE(timeline, nullptr);
        const int rows = timeline->GetRowCount();
        const int row = pick(rows);
        if (rows > 0) {
            ASSERT_TRUE(Pick(stage, row));
            double start = 0, length = 0;
            (void)timeline->GetRowRange(row, &start, &length);
            // Mostly where a boundary may go: over a second from the row's ends.
            const double room = length - 2 * 46305;
            timeline->MoveCursor(std::floor(room > 0 && pick(4) != 0 ? start + 46305 + room * pick(100) / 100.0
                                                                     : start + length * pick(100) / 100.0),
                                 true);
        }
        CMtManager* song = Song(stage);
        bool changed = false;
        switch (step) {
        case Step::Import:
            if (rows < 8) {
                // The import adds the song, or asks first (the answer here is No).
                const size_t sections = Sections(stage).size(), asked = messages.shown.size();
                ImportWithKeys(window, sources, {kSources[pick(4)].name});
                ASSERT_TRUE(PumpUntil([&] { return Sections(stage).size() > sections || messages.shown.size() > asked; },
                                      "the imported song", 60));
                QApplication::processEvents();
                if (Sections(stage).size() > sections) {
                    began();
                    changed = true;
                } else if (std::getenv("QVLD_TEST_SESSION_SEEDS") != nullptr) {
                    std::printf("%s: the import asked \"%s\"\n", where.c_str(), messages.shown.back().text.c_str());
                }
            }
            break;
        case Step::Take:
            if (rows < 8) {
                // The take's file of its own, as the recorder writes one per take.
                const fs::path take = sandbox.Root() / "takes" / ("t" + std::to_string(n) + "_" + kSources[pick(4)].name);
                fs::create_directories(take.parent_path());
                fs::copy_file(sources / take.filename().string().substr(take.filename().string().find('_') + 1), take,
                              fs::copy_options::overwrite_existing);
                ASSERT_TRUE(PlaceTake(stage, take));
                stage.Controllers().edit->ClearHistory();
                ShowTakesInTheTimeline(stage);
                began();
                changed = true;
            }
            break;
        case Step::Delete:
            // One song at least stays, so that the session goes on.
            if (song->GetEditTrackCount() > 1)
                Key(window, QKeyCombination(Qt::Key_Delete));
            break;
        case Step::Undo:
            Key(window, QKeyCombination(Qt::ControlModifier, Qt::Key_Z));
            break;
        case Step::Redo:
            Key(window, QKeyCombination(Qt::ControlModifier, Qt::Key_Y));
            break;
        case Step::AddBoundary:
            (void)stage.OnMenuCommand(32798);
            break;
        case Step::DeleteBoundary: {
            int32_t count = 0;
            const int32_t* elements = editing->GetElementSelectInfo().GetSelectedElements(&count);
            CMtSoundElement* owner = count > 0 ? song->GetElement(elements[0], 0) : nullptr;
            if (owner != nullptr && owner->GetTrackBoundaryCount() > 0)
                stage.DispatchCommand({"Edit", "DeleteTB", {}, {elements[0]},
                                       {owner->GetTrackBoundary(pick(owner->GetTrackBoundaryCount())), 0.0}});
            break;
        }
        case Step::Divide:
            if (Usable(stage, 32797))
                (void)stage.OnMenuCommand(32797);
            break;
        case Step::MoveEarlier:
        case Step::MoveLater: {
            const uint32_t id = step == Step::MoveEarlier ? 32807 : 32808;
            if (Usable(stage, id))
                (void)stage.OnMenuCommand(id);
            break;
        }
        case Step::Title:
            if (rows > 0)
                stage.DispatchCommand({"Edit", "ChangePlaylistTrackTitle", {"T" + std::to_string(n), "", ""}, {row}, {}});
            break;
        case Step::ProjectStep:
            Go(stage, "Step0");
            Go(stage, "Step2");
            ASSERT_EQ(Frames(stage), before) << "a visit to the project step changed the song";
            break;
        case Step::SaveAndReopen: {
            if (file.empty())
                file = SaveAs(stage, "Session");
            else
                ASSERT_TRUE(stage.SaveProject());
            ASSERT_FALSE(file.empty());
            // From the project step, as a user opens a project (opened while the editing
            // step shows, its time line gets the rows twice: reported, a fault of its own).
            Go(stage, "Step0");
            ASSERT_TRUE(stage.NewProject());
            ASSERT_TRUE(stage.OpenProjectFromPath(file.string()));
            Go(stage, "Step2");
            ASSERT_EQ(Frames(stage), before) << "the project opened again is not the one saved";
            began();
            changed = true;
            break;
        }
        case Step::UndoAll: {
            for (int guard = 0; history.GetUndoCount() > 0 && guard < 500; ++guard) {
                Key(window, QKeyCombination(Qt::ControlModifier, Qt::Key_Z));
                QApplication::processEvents();
            }
            ASSERT_EQ(Frames(stage), first) << "undoing the whole history gives another song" << trail;
            ASSERT_EQ(Broken(stage), "") << "all undone" << trail;
            // The edits undone here are done again (not those undone before).
            for (int guard = 0; history.GetUndoCount() < undo && guard < 500; ++guard) {
                Key(window, QKeyCombination(Qt::ControlModifier, Qt::Key_Y));
                QApplication::processEvents();
            }
            ASSERT_EQ(Frames(stage), before) << "redoing the undone history gives another song" << trail;
            break;
        }
        }
        // The added boundaries reach the time line through posted messages.
        QApplication::processEvents();
        changed = changed || history.GetUndoCount() != undo || Frames(stage) != before;
        if (changed)
            ++reached[kStepNames[static_cast<int>(step)]];
        trail += std::string(" ") + kStepNames[static_cast<int>(step)];
        ASSERT_EQ(Broken(stage), "") << "after" << trail << "\nbefore:\n" << before << "\nnow:\n" << Frames(stage);
    }

    if (file.empty())
        file = SaveAs(stage, "Session");
    else
        ASSERT_TRUE(stage.SaveProject());
    ASSERT_FALSE(file.empty());
    const std::string xml = ReadText(file);
    const Kind kind = static_cast<Kind>(seed % 3);
    ++reached[kKindNames[static_cast<int>(kind)]];
    WriteAndCompare(stage, kind, xml, "seed " + std::to_string(seed) + " after" + trail);
}

void RandomSessionProgramTest::WriteAndCompare(CZuStageCustom& stage, Kind kind, const std::string& xml,
                                               const std::string& where)
{
    SCOPED_TRACE(std::string(kKindNames[static_cast<int>(kind)]) + ", " + where);
    const SavedSong song = ReadSavedSong(xml);
    ASSERT_EQ(song.problem, "");
    ASSERT_EQ(RangesOf(xml, "track"), song.tracks) << "the saved play list is not on the saved song";
    for (const Range& r : song.tracks)
        ASSERT_GE(r.start, 0);

    Go(stage, "Step3");
    CLDSelectOutputMain* main = OutputMain(stage);
    ASSERT_NE(main, nullptr);
    uitest::BoxAnswerer boxes(IDOK, [](CAutoCloseMessageBox&) {});
    const fs::path target = sandbox.Root() / "written";
    fs::remove_all(target);
    fs::create_directories(target);
    if (kind == Kind::Dsf) {
        auto* files = dynamic_cast<platform::ui::stage::CZuItemComboBox*>(stage.FindItem("ComboOutputFile", "CZuItemComboBox"));
        ASSERT_NE(files, nullptr);
        ASSERT_EQ(files->GetCount(), 2);
        files->SetCurSel(1);
    }
    stage.DispatchCommand({"Step3Main", "OnFileSetting", {"", "", ""}, {}, {}});
    ASSERT_EQ(Output(stage).GetOutputKind(), kind == Kind::Dsf ? kOutputDsf : kOutputWave);
    if (kind == Kind::CdWave) {
        auto* bits = dynamic_cast<platform::ui::stage::CZuItemComboBox*>(
            stage.FindItem("ComboSelectWaveFileConvOnSampleBitWave", "CZuItemComboBox"));
        ASSERT_NE(bits, nullptr);
        const int sixteen = bits->FindStringExact("16");
        ASSERT_GE(sixteen, 0);
        bits->Choose(sixteen);
        ASSERT_EQ(Output(stage).GetUseTQR(), 1);
    }
    ChooseFolderWhenShown(browserProbe, target);
    stage.DispatchCommand({kind == Kind::Dsf ? "SelectDsdFile" : "SelectWaveFile", "OnBrowse", {"", "", ""}, {}, {}});
    const fs::path folder = Output(stage).GetOutputFolder();
    ASSERT_TRUE(stage.FindItem("ButtonOutputStart")->IsEnabled());
    stage.DispatchCommand({"Step3Main", "OnOutputStart", {"", "", ""}, {}, {}});
    ASSERT_TRUE(PumpUntil([&] { return !main->IsObserving(); }, "the end of the run"));
    std::vector<fs::path> written;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == (kind == Kind::Dsf ? ".dsf" : ".wav"))
            written.push_back(entry.path());
    std::sort(written.begin(), written.end());
    ASSERT_EQ(written.size(), song.tracks.size());
    // The CD image of the virtual recorder joins here as a fourth kind once the recorder
    // exists: its tracks are compared as the 16-bit files are.
    for (size_t t = 0; t < written.size(); ++t) {
        SCOPED_TRACE(written[t].filename().string());
        const Range track = song.tracks[t];
        const int64_t frames = track.end - track.start;
        // The first file rises from silence in its first 0.1 s, as playback does.
        const int64_t from = t == 0 ? 4410 : 0;
        if (kind == Kind::Dsf) {
            const std::vector<uint8_t> bytes = pooltest::ReadAll(written[t].string());
            ASSERT_GE(bytes.size(), 92u);
            EXPECT_EQ(pooltest::Le(bytes, 28 + 36, 8), static_cast<uint64_t>(frames) * 64);
            // The level over 10 ms at the first, middle and last second, against the
            // source's over the same frames at half scale. The first file's DSD sound is
            // still below its level 0.2 s in (seed 29 of 60 steps: -0.119 for -0.202),
            // so its first look is at 1 s.
            const int64_t window = 441;
            for (const int64_t at : {std::min<int64_t>(t == 0 ? 44100 : 4410, frames - window), frames / 2, frames - 44100}) {
                if (at < from || at + window > frames)
                    continue;
                double expected[2] = {0, 0};
                for (int64_t f = at; f < at + window; ++f)
                    for (int c = 0; c < 2; ++c)
                        expected[c] += song.Level(track.start + f, c) / 2 / static_cast<double>(window);
                const auto [left, right] = DsfLevel(bytes, at, window);
                EXPECT_NEAR(left, expected[0], 0.02) << "left at frame " << at;
                EXPECT_NEAR(right, expected[1], 0.02) << "right at frame " << at;
            }
            continue;
        }
        const Wave wave = ReadWave(written[t]);
        const int bits = kind == Kind::CdWave ? 16 : 24;
        ASSERT_EQ(wave.bits, bits);
        ASSERT_EQ(wave.rate, 44100);
        ASSERT_EQ(wave.channels, 2);
        ASSERT_EQ(wave.Frames(), frames);
        // Each element's sound starts with the 5 ms join ramp, also where a file starts
        // inside one (the run seeks there); those frames are left out.
        const auto ramped = [&](int64_t f) {
            const int64_t x = track.start + f;
            if (f < 221)
                return true;
            for (const SavedSegment& s : song.segments)
                if (s.start <= x && x < s.start + 221)
                    return true;
            return false;
        };
        // Within a step in the project's format (the master volume glides to 1 over
        // seconds); the noise-shaped word length reduction within 6 steps, which still
        // tells every frame of a 16-bit source and every 24th of a 24-bit one.
        const double scale = bits == 24 ? 8388608.0 : 32768.0;
        const int32_t tolerance = bits == 24 ? 1 : 6;
        int wrong = 0;
        for (int64_t f = from; f < frames && wrong < 5; ++f)
            for (int c = 0; c < 2 && !ramped(f); ++c) {
                const auto expected = static_cast<int32_t>(std::lround(song.Level(track.start + f, c) * scale));
                if (std::abs(wave.At(f, c) - expected) > tolerance) {
                    ADD_FAILURE() << "frame " << f << " (song frame " << track.start + f << ") side " << c << ": "
                                  << wave.At(f, c) << " for " << expected;
                    ++wrong;
                }
            }
    }
}

TEST_F(RandomSessionProgramTest, WrittenFilesHoldTheEditedSongAfterRandomSessions)
{
    const int steps = StepCount();
    watchdogMs = 100000 + steps * 4000;
    for (const unsigned seed : Seeds()) {
        bool ran = false;
        const int code = Run(DefaultProgramParts(), [&](CBrantwellDlg& window) {
            Session(window, seed, steps);
            ran = true;
            Finish(0);
        });
        ASSERT_EQ(code, 0) << "seed " << seed;
        ASSERT_TRUE(ran) << "seed " << seed;
        if (HasFailure())
            break;
    }
    std::string counts;
    for (const auto& [what, n] : reached)
        counts += " " + what + ":" + std::to_string(n);
    std::printf("random sessions reached%s\n", counts.c_str());
}

} // namespace

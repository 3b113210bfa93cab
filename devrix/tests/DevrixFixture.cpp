/*
 * Builds the audio files, projects and devices that the tests share, and receives device
 * notifications on the test's own thread. MakeProject lays files end to end on a song timeline and
 * cuts play-list sections over it. The two device rigs fill a set of connectors, attach a
 * NotifySink and open the device; a run then waits in the sink for a finish, failure or stop
 * record. Records pile up until someone clears them, so a second wait on the same sink needs an
 * empty list first.
 */
#include "devrix/tests/DevrixFixture.h"

#include "model/nodes/CMtManager.h"
#include "model/play/CBwPlayList.h"
#include "model/soundfiles/CBWSoundFile.h"
#include "platform/keepawake/IKeepAwake.h"
#include "platform/messages/Messages.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace mdtest {

// The path goes to the shell between single quotes, so it must hold none itself. A failed
// assertion leaves just this function; the caller carries on without the file.
void SoxWave(const std::string& path, int rate, int bits, int channels, double seconds)
{
    const std::string command = "sox -q -n -r " + std::to_string(rate) + " -b " + std::to_string(bits) + " -c " +
                                std::to_string(channels) + " '" + path + "' synth " + std::to_string(seconds) +
                                " sine 441 gain -6";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

std::unique_ptr<CLDProject> MakeProject(int mode, int channels, int bits, int rate,
                                        const std::vector<std::string>& files, const std::vector<TrackLayout>& tracks,
                                        const std::string& name)
{
    auto project = std::make_unique<CLDProject>();
    EXPECT_EQ(project->Create(channels, 4, 4096), S_OK);
    project->SetMode(mode);
    project->SetAudioFormat(channels, bits, rate);
    project->SetName(name);
    CMtManager* manager = project->GetManager();
    // A DSD project keeps its timeline at 44100 whatever `rate` says; `rate` itself still reaches
    // SetAudioFormat above.
    EXPECT_EQ(manager->SetSampleRate(mode == CLDProject::kModeDsd ? 44100 : rate), S_OK);
    // Song position at which the next file begins, taken from the end of the segment before it.
    double at = 0;
    for (const std::string& file : files) {
        int index = -1;
        EXPECT_EQ(manager->AddEditTrack(&index, channels, 0, 0), S_OK);
        std::unique_ptr<CMtSoundSegment> segment = manager->CreateSoundSegment();
        auto source = std::make_unique<CBWSoundFile>(nullptr);
        EXPECT_EQ(source->SetFileName(file), S_OK);
        if (mode == CLDProject::kModeDsd) {
            int32_t c = 0, b = 0, f = 0, samples = 0;
            // The sample count read from the file sets both the song range and the media range, so
            // the two have the same length.
            EXPECT_EQ(CDsdAudioConverter::GetProperty(file, &c, &b, &f, &samples), S_OK);
            EXPECT_EQ(segment->SetSoundSource(std::move(source)), S_OK);
            segment->SetStart(at);
            segment->SetEnd(at + samples);
            segment->SetMediaStart(0);
            segment->SetMediaEnd(samples);
        } else {
            EXPECT_EQ(segment->SetSoundSourceRange(std::move(source), 0, 0, 0), S_OK);
            const double length = segment->GetEnd() - segment->GetStart();
            // GetEnd is read after this move, so the next file starts behind this one's final
            // place.
            EXPECT_EQ(segment->MoveTo(at), S_OK);
            (void)length;
        }
        EXPECT_EQ(segment->SetJoinRamp(0), S_OK);
        // Read before AddElement, because the move there leaves `segment` empty.
        at = segment->GetEnd();
        EXPECT_EQ(manager->AddElement(index, std::move(segment)), S_OK);
        manager->GetEditTrack(index)->UpdateRange();
    }
    EXPECT_EQ(manager->SetSongOutputGain(1.0f), S_OK);
    CBwPlayList* list = project->GetPlayer();
    for (size_t i = 0; i < tracks.size(); ++i) {
        // The list belongs to a new project and grows in order, so index i names the section just
        // added.
        EXPECT_EQ(list->AddSection(tracks[i].start, tracks[i].end), S_OK);
        EXPECT_EQ(list->SetSectionName(static_cast<int>(i), tracks[i].title), S_OK);
        EXPECT_EQ(list->SetSectionArtist(static_cast<int>(i), "Artist"), S_OK);
    }
    (void)list->SetName(name);
    return project;
}

NotifySink::NotifySink()
{
    // The handler captures `this`, so a sink must stay where it was built. Each record is copied
    // out of its message, which lets tests read it after the message is gone.
    m_target = std::make_unique<platform::MessageTarget>("DevrixTestSink", [this](platform::Message& m) {
        if (m.id == m_message && m.lParam != 0)
            records.push_back(*reinterpret_cast<const CMdNotifyInfo*>(m.lParam));
        return platform::LResult{0};
    });
}

// Searches everything collected so far, so a matching record from before the call ends the wait at
// once.
void NotifySink::WaitFor(std::initializer_list<int32_t> until)
{
    auto arrived = [&] {
        for (const CMdNotifyInfo& r : records)
            for (int32_t code : until)
                if (r.code == code)
                    return true;
        return false;
    };
    // Bounded: a record that never comes fails the test instead of blocking it for ever.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    platform::Message m;
    while (!arrived() && std::chrono::steady_clock::now() < deadline) {
        // PeekMessage returns at once when nothing is queued, hence the short sleep. The handler
        // that fills `records` runs inside DispatchMessage on this thread.
        if (!platform::PeekMessage(m)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        if (m.id == platform::kMessageQuit)
            break;
        (void)platform::DispatchMessage(m);
    }
    EXPECT_TRUE(arrived()) << "no notification record with an awaited code arrived";
    // Takes in what was queued behind the awaited record too: with 9, 11, 9 queued and 11 awaited,
    // all three end up in `records`.
    while (platform::PeekMessage(m))
        (void)platform::DispatchMessage(m);
}

HRESULT FakeWriter::StartCheckOut(CMdSongInfo& song)
{
    Note("write " + std::to_string(song.GetTrackCount()));
    // A scripted start failure leaves the writer idle, so IsWriting agrees with the returned
    // result.
    writing = SUCCEEDED(startResult);
    return startResult;
}

DeviceRig::DeviceRig()
{
    CMdConnectors connectors;
    connectors.discWriter = [this](CMdNotifier&) {
        auto w = std::make_unique<FakeWriter>();
        w->log = &writerLog;
        // Taken before ownership moves on, since `w` is empty afterwards.
        writer = w.get();
        return std::unique_ptr<IMdDiscWriter>(std::move(w));
    };
    connectors.libraryRegistrar = [this](CMdNotifier&) {
        auto r = std::make_unique<FakeRegistrar>();
        // Copied when the registrar is made, so a later change of registrarResult does not reach
        // it. The disk queries below read their fields at every call instead.
        r->result = registrarResult;
        registrar = r.get();
        return std::unique_ptr<CMdRegistrar>(std::move(r));
    };
    connectors.keepAwake = [] { return std::make_unique<platform::CNullKeepAwake>(); };
    device = std::make_unique<CMdDeviceImpl>(std::move(connectors));
    device->SetDiskQueries({[this](const std::string&) { return freeBytes; },
                            [this](const std::string&) { return onSystemDrive; }});
    EXPECT_EQ(device->SetNotifyWnd(sink.Handle(), sink.Message()), S_OK);
    EXPECT_EQ(device->OpenDevice(), S_OK);
}

// `sink` is declared after `device` and would be destroyed first, so the device is ended here
// while its message target still exists.
DeviceRig::~DeviceRig() { device.reset(); }

HRESULT DeviceRig::RunToEnd(bool flush)
{
    const HRESULT hr = device->StartMastering();
    // No end is awaited after a refused start, which could otherwise cost the full 60 seconds.
    if (SUCCEEDED(hr))
        sink.WaitFor({kMdCodeFinished, kMdCodeFailed, kMdCodeStopped});
    if (flush) {
        EXPECT_EQ(device->FlushMastering(), S_OK);
    }
    return hr;
}

RegistrarRun::RegistrarRun(const std::string& programFolder, int32_t kind, const TempDir& folder) : which(kind)
{
    CMdConnectors connectors;
    // Just the chosen registrar is taken from the program's set; the other connector stays empty.
    // Any kind but 0 selects the content registrar.
    const CMdConnectors program = MdProgramConnectors(programFolder);
    (which == 0 ? connectors.libraryRegistrar : connectors.contentRegistrar) =
        which == 0 ? program.libraryRegistrar : program.contentRegistrar;
    connectors.keepAwake = [] { return std::make_unique<platform::CNullKeepAwake>(); };
    device = std::make_unique<CMdDeviceImpl>(std::move(connectors));
    EXPECT_EQ(device->SetNotifyWnd(sink.Handle(), sink.Message()), S_OK);
    EXPECT_EQ(device->OpenDevice(), S_OK);
    // One second at 44100 Hz gives 44100 frames, which the two sections split at 22050.
    SoxWave(folder.File("a.wav"), 44100, 16, 2, 1);
    project = MakeProject(CLDProject::kModePcm, 2, 16, 44100, {folder.File("a.wav")},
                          {{0, 22050, "Half"}, {22050, 44100, "Rest"}}, "Nocturnes");
    EXPECT_EQ(device->SetProject(project.get()), S_OK);
    EXPECT_EQ(device->SetOutputFolder(folder.File("out")), S_OK);
}

int32_t RegistrarRun::Registrable()
{
    // Stays -1 if the device writes no answer.
    int32_t registrable = -1;
    EXPECT_EQ(device->IsRegistrableToDb(&registrable, which), S_OK);
    return registrable;
}

void RegistrarRun::Run(uint32_t target)
{
    ASSERT_EQ(device->SetMasteringTarget(target), S_OK);
    sink.records.clear(); // each run waits for its own end
    ASSERT_EQ(device->StartMastering(), S_OK);
    sink.WaitFor({kMdCodeFinished, kMdCodeFailed, kMdCodeStopped});
    // WaitFor also accepts a failure or a stop, so the good ending is checked separately.
    EXPECT_TRUE(std::any_of(sink.records.begin(), sink.records.end(),
                            [](const CMdNotifyInfo& r) { return r.code == kMdCodeFinished; }));
    EXPECT_EQ(device->GetLastErrorCode(), 0);
    EXPECT_EQ(device->FlushMastering(), S_OK);
}

} // namespace mdtest

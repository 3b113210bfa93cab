// The DSD play/record manager over the real DSD engine manager and engine, on the fake
// audio device of the platform's driver list: takes written to disk, and a timeline of
// two takes played back.
#include "playrec/dsd/CBWDSDManagerImpl.h"
#include "playrec/dsd/CBWDSDPlayRecordManagerImpl.h"

#include "dsd-engine/io/CDSDFileRead.h"
#include "model/helpers/CBWRegistry.h"
#include "model/helpers/tests/ScopedTempFolder.h"
#include "model/play/CBwPlayList.h"
#include "model/project/CLDProject.h"
#include "platform/audio/AudioDriverList.h"
#include "platform/audio/FakeAudioDevice.h"
#include "playrec/device-engine/tests/EngineTestSupport.h"
#include "playrec/tests/ManagerTestSupport.h"

#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

using namespace platform::audio;
using playrec_test::Inbox;

// Messages of the test's own, apart from every other registered one.
const platform::MessageId kRecordStatus = platform::RegisterMessage("DsdEndToEndRecordStatus");
const platform::MessageId kRecordTime = platform::RegisterMessage("DsdEndToEndRecordTime");
const platform::MessageId kPlayStatus = platform::RegisterMessage("DsdEndToEndPlayStatus");
const platform::MessageId kPlayTime = platform::RegisterMessage("DsdEndToEndPlayTime");

class DsdEndToEnd : public testing::Test {
protected:
    void SetUp() override
    {
        AudioDriverList::Instance().AddBackend(m_backend);
        // The device switches as fast as the engine hands it blocks.
        m_device = std::make_shared<FakeAudioDevice>("Fake DSD Deck", FakeDeviceConfig{});
        m_backend->Add(m_device);
        CBWRegistry dsd;
        dsd.SetKey("Quenvar Corporation", "Marovane Loomdeck", "Settings\\Play Record\\Audio Driver\\DSD");
        ASSERT_TRUE(dsd.WriteString("DriverName", "Fake DSD Deck", true));
        ASSERT_EQ(m_project.Create(2, 4, 4096), S_OK);
        m_project.SetFolder(m_folder.Path());
        ASSERT_EQ(m_project.GetPlayer()->GetSoundFolder(m_sounds), S_OK);
        std::filesystem::create_directories(m_sounds);

        CBWDSDPlayRecordHooks hooks;
        // While the timeline plays, the engine goes on past a progress callback only once
        // the callback thread has handled the one before, so that the files of a segment
        // are opened before it starts however busy the machine is.
        auto engine = std::make_shared<CBWDSDManagerImpl>(CBWDSDManagerHooks{{}, {}, [this](uint64_t before) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (m_engine->GetMode() == 5 && (m_engine->GetPlayState() == 1 || m_engine->GetPlayState() == 2) &&
                   m_engine->GetHandledProgress() <= before && m_engine->IsCallbackThreadRunning() &&
                   std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::microseconds(100));
        }});
        m_engine = engine.get();
        hooks.engineManager = engine;
        hooks.mainWindow = [this] { return m_inbox.target.Handle(); };
        hooks.makeKeepAwake = [] { return std::make_unique<platform::CNullKeepAwake>(); };
        hooks.freeBytes = [](const std::string&, uint64_t& bytes) {
            bytes = uint64_t{1} << 40;
            return true;
        };
        m_manager = std::make_unique<CBWDSDPlayRecordManagerImpl>(std::move(hooks));
        ASSERT_EQ(m_manager->Initialize(), S_OK);
        (void)m_manager->SetRecordStatusNotifyMessage(kRecordStatus);
        (void)m_manager->SetRecordTimeNotifyMessage(kRecordTime);
        (void)m_manager->SetPlayStatusNotifyMessage(kPlayStatus);
        (void)m_manager->SetPlayTimeNotifyMessage(kPlayTime);
        ASSERT_EQ(m_manager->SetRecordPlayList(m_project.GetPlayer()), S_OK);
    }
    void TearDown() override
    {
        m_manager.reset();
        AudioDriverList::Instance().RemoveBackend(m_backend.get());
    }

    // Records a take of at least `seconds` from the fake device's inputs.
    int RecordTake(int seconds, unsigned char pattern)
    {
        for (int channel = 0; channel < 2; ++channel)
            m_device->SetInput(channel, std::vector<unsigned char>(size_t(seconds + 2) * 352800, pattern));
        m_inbox.messages.clear(); // the last take's time notices
        EXPECT_EQ(m_manager->StartRecord(), S_OK);
        EXPECT_EQ(m_inbox.WaitFor(kRecordStatus).lParam, playrec::kRecordEventTakeStarted);
        while (m_inbox.WaitFor(kRecordTime).wParam < static_cast<uintptr_t>(seconds)) {
        }
        EXPECT_EQ(m_manager->StopRecord(), S_OK);
        EXPECT_FALSE(m_manager->IsRecording());
        EXPECT_EQ(m_inbox.WaitFor(kRecordStatus).lParam, playrec::kRecordEventMonitorEnded);
        EXPECT_EQ(m_inbox.WaitFor(kRecordStatus).lParam, playrec::kRecordEventTakeEnded);
        return m_manager->GetRecordedLength();
    }

    ScopedSettings m_settings;
    ScopedTempFolder m_folder;
    Inbox m_inbox;
    std::shared_ptr<FakeAudioBackend> m_backend = std::make_shared<FakeAudioBackend>();
    std::shared_ptr<FakeAudioDevice> m_device;
    CLDProject m_project;
    std::string m_sounds;
    CBWDSDManagerImpl* m_engine = nullptr;
    std::unique_ptr<CBWDSDPlayRecordManagerImpl> m_manager;
};

TEST_F(DsdEndToEnd, TakeWritesItsDsfAndReferenceWithTheReportedLength)
{
    const int length = RecordTake(2, 0x5A);
    EXPECT_GE(length, 2 * 44100);
    const std::string dsf = m_manager->GetRecordedFilePath();
    const std::string wav = m_manager->GetReferenceFilePath();
    EXPECT_EQ(std::filesystem::path(dsf).filename(), "RecordedDSDFile.dsf");
    EXPECT_EQ(std::filesystem::path(wav).filename(), "ReferenceFile.wav");
    ASSERT_TRUE(std::filesystem::exists(wav));
    EXPECT_GT(std::filesystem::file_size(wav), 44u);
    CDSDFileRead file;
    ASSERT_EQ(file.Open(dsf.c_str(), 1, 1), eDsdOpenOk);
    EXPECT_EQ(file.GetHeader().lChannelNum, 2u);
    EXPECT_EQ(file.GetHeader().l64SampleCount, static_cast<uint64_t>(length) * 64u);

    // The second take is numbered, and the first one's files stay.
    (void)RecordTake(1, 0x33);
    EXPECT_EQ(std::filesystem::path(m_manager->GetRecordedFilePath()).filename(), "RecordedDSDFile(1).dsf");
    EXPECT_EQ(std::filesystem::path(m_manager->GetReferenceFilePath()).filename(), "ReferenceFile(1).wav");
    EXPECT_TRUE(std::filesystem::exists(dsf));
}

// The frames of a WAVE file's data chunk.
uint64_t WaveFrames(const std::string& path, uint32_t frameBytes)
{
    std::ifstream in(path, std::ios::binary);
    char riff[12];
    if (!in.read(riff, sizeof riff))
        return 0;
    char header[8];
    while (in.read(header, sizeof header)) {
        uint32_t size = 0;
        std::memcpy(&size, header + 4, 4);
        if (std::memcmp(header, "data", 4) == 0)
            return size / frameBytes;
        in.seekg(size + (size & 1u), std::ios::cur);
    }
    return 0;
}

TEST_F(DsdEndToEnd, APreRecordedTakeAndItsReferenceStartTogether)
{
    // Two seconds of silence, then a loud 1 kHz square. The unpaced device runs the
    // engine far ahead of the notices, so the start is found well after the engine
    // passed it: further back than the take's own rings reach.
    std::vector<unsigned char> input(size_t(2) * 352800, 0x69);
    for (int k = 0; k < 4 * 352800; ++k)
        input.push_back((k / 176) % 2 == 0 ? 0xFF : 0x00);
    for (int channel = 0; channel < 2; ++channel)
        m_device->SetInput(channel, input);
    ASSERT_EQ(m_manager->SetPreRecord(true), S_OK);
    ASSERT_EQ(m_manager->SetRecStartLevel(10.0f), S_OK);
    ASSERT_EQ(m_manager->StartMonitor(false), S_OK);
    while (m_inbox.WaitFor(kRecordTime).wParam < 1u) {
    }
    ASSERT_EQ(m_manager->StopRecord(), S_OK);
    const std::string dsf = m_manager->GetRecordedFilePath();
    const std::string wav = m_manager->GetReferenceFilePath();
    CDSDFileRead file;
    ASSERT_EQ(file.Open(dsf.c_str(), 1, 1), eDsdOpenOk);
    const int64_t dsdPositions = static_cast<int64_t>(file.GetHeader().l64SampleCount / 64u);
    const int64_t referenceFrames = static_cast<int64_t>(WaveFrames(wav, 4));
    ASSERT_GT(dsdPositions, 44100);
    // Both end at the same stop; they differ by no more than a packet and the meter's delay.
    EXPECT_LE(std::llabs(dsdPositions - referenceFrames), 256 + 16)
        << "take " << dsdPositions << " positions, reference " << referenceFrames << " frames";
}

TEST_F(DsdEndToEnd, TimelineOfTwoTakesPlaysThemInOrderToTheEnd)
{
    CBwPlayList& list = *m_project.GetPlayer();
    // Takes of two DC levels (densities of one bits 0.75 and 0.25): the mixer re-modulates
    // what it plays, so the output keeps each take's level rather than its bytes.
    const int first = RecordTake(1, 0x77);
    ASSERT_EQ(m_manager->AddRecordedTakeToSong(), S_OK);
    const int second = RecordTake(1, 0x11);
    ASSERT_EQ(m_manager->AddRecordedTakeToSong(), S_OK);
    ASSERT_EQ(list.AddSection(0, first), S_OK);
    ASSERT_EQ(list.AddSection(first + 1, first + 1 + second), S_OK);
    ASSERT_EQ(m_manager->SetPlayPlayList(&list), S_OK);
    const size_t before = m_device->Played(0).size();

    ASSERT_EQ(m_manager->StartPlay(-1, 0.0), S_OK);
    EXPECT_TRUE(m_manager->IsPlaying());
    EXPECT_EQ(m_inbox.WaitFor(kPlayStatus).lParam, playrec::kPlayEventStarting);
    EXPECT_EQ(m_inbox.WaitFor(kPlayStatus).lParam, playrec::kPlayEventStarted);
    // The play ends by itself at the end of the second section.
    EXPECT_EQ(m_inbox.WaitFor(kPlayStatus).lParam, playrec::kPlayEventEnding);
    EXPECT_EQ(m_inbox.WaitFor(kPlayStatus).lParam, playrec::kPlayEventEnded);
    EXPECT_FALSE(m_manager->IsPlaying());

    // The device played the whole timeline: the first take's level, then the second's.
    const std::vector<unsigned char> played = m_device->Played(0);
    ASSERT_GE(played.size() - before, size_t(first + second) * 8);
    auto density = [&](int64_t at) {
        size_t ones = 0;
        const size_t from = before + static_cast<size_t>(at) * 8, count = 8 * 4410;
        for (size_t i = from; i < from + count; ++i)
            ones += static_cast<size_t>(std::popcount(played[i]));
        return static_cast<double>(ones) / (8.0 * count);
    };
    // Half a second into each take: its device gave the level for its first three seconds,
    // however long the take ran on before its stop.
    EXPECT_NEAR(density(22050), 0.75, 0.02);
    EXPECT_NEAR(density(first + 1 + 22050), 0.25, 0.02);
}

} // namespace

// Discs read into files by the program's own engine over libburn: the DVD recorder's data
// disc read into an image file runs in the background, reports its sectors and stops at an
// abort.
#include "disc-writer/tests/DiscWriterFixture.h"

#include "disc-writer/CEngineHost.h"

#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> Bytes(const fs::path& path)
{
    std::error_code ec;
    const uintmax_t size = fs::file_size(path, ec);
    std::vector<uint8_t> bytes(ec ? 0 : static_cast<size_t>(size));
    std::ifstream(path, std::ios::binary).read(reinterpret_cast<char*>(bytes.data()),
                                               static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

class DiscReadTest : public DiscWriterTest {
protected:
    void SetUp() override
    {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator("/sys/class/block", ec))
            if (entry.path().filename().string().starts_with("sr"))
                GTEST_SKIP() << "this machine has an optical drive, which would take the recorders' letters";
    }
    void StartWith(const std::vector<std::string>& pseudoDrives)
    {
        settings.SetMachineList("PseudoDrives", pseudoDrives);
        EngineHostOptions options;
        options.modulePath = settings.Folder() / "Burnwick.so";
        options.clock = &clock;
        CEngineHost::SetOptions(std::move(options));
        ASSERT_EQ(CPrimoCdrDataWriter::Create(writer), S_OK);
        Refresh();
        ASSERT_EQ(writer->GetUnitId('D', &unit), S_OK);
    }
    // Polls to the end, 60 s at most; the sectors of the last answer are kept.
    HRESULT WaitForEnd()
    {
        return PollToEnd(unit, 12000, [this](uint32_t cur, uint32_t tot) {
            current = cur;
            total = tot;
        });
    }
    // A written DVD-R: the recorder's file, holding `sectors` of 2048 bytes that tell
    // their sector and byte apart.
    static std::vector<uint8_t> WriteDisc(const fs::path& file, uint32_t sectors)
    {
        std::vector<uint8_t> bytes(static_cast<size_t>(sectors) * 2048);
        for (uint32_t sector = 0; sector < sectors; ++sector) {
            uint8_t* at = bytes.data() + static_cast<size_t>(sector) * 2048;
            std::memset(at, static_cast<int>(sector % 251), 2048);
            std::memcpy(at, &sector, sizeof sector);
        }
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        return bytes;
    }

    uint32_t unit = 0, current = 0, total = 0;
};

// The read runs behind the call: its status goes on until the last sector, which the end
// reports with the disc's sectors; an abort straight after the start ends it early, the
// file short of the disc, and a later status finds the unit idle.
TEST_F(DiscReadTest, ADiscReadIntoAnImageFileRunsInTheBackgroundAndStopsAtAnAbort)
{
    const fs::path disc = settings.Folder() / "disc.iso";
    constexpr uint32_t kSectors = 8192; // 16 MB
    const std::vector<uint8_t> written = WriteDisc(disc, kSectors);
    StartWith({"dvd:" + disc.string()});
    int32_t blank = 1;
    ASSERT_EQ(writer->IsDiscBlank(unit, &blank), S_OK);
    ASSERT_EQ(blank, 0);

    const fs::path whole = settings.Folder() / "whole.iso";
    ASSERT_EQ(writer->ReadImage(unit, whole.c_str()), S_OK) << Log();
    EXPECT_EQ(WaitForEnd(), S_OK) << Log();
    EXPECT_EQ(current, kSectors);
    EXPECT_EQ(total, kSectors);
    EXPECT_TRUE(Bytes(whole) == written);

    const fs::path cut = settings.Folder() / "cut.iso";
    ASSERT_EQ(writer->ReadImage(unit, cut.c_str()), S_OK) << Log();
    EXPECT_EQ(writer->Abort(unit), PCDR_S_RUNNING) << Log(); // stops between two chunks
    EXPECT_EQ(WaitForEnd(), PCDR_S_USERABORT) << Log();
    EXPECT_LT(current, kSectors);
    EXPECT_EQ(total, kSectors);
    const std::vector<uint8_t> part = Bytes(cut);
    EXPECT_LT(part.size(), written.size());
    EXPECT_TRUE(std::equal(part.begin(), part.end(), written.begin()));
    EXPECT_EQ(writer->GetRunningStatusMV(unit, &current, &total), S_OK);

    // The unit takes the next read.
    ASSERT_EQ(writer->ReadImage(unit, whole.c_str()), S_OK) << Log();
    EXPECT_EQ(WaitForEnd(), S_OK) << Log();
    EXPECT_TRUE(Bytes(whole) == written);
}

} // namespace

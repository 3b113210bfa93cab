/*
 * Runs the driver host against fake driver modules placed in a folder made for each test. The
 * first tests cover scanning, names, default selection and settings pages; the rest stream audio
 * through one fake module. For those, the fixture configures the module, creates the host and
 * opens the device, then the test starts it and pumps blocks. What Client recorded, and what the
 * module recorded of the outputs, is compared with known sample patterns. The host is
 * process-wide, so each test has to destroy it before the next can create one.
 */
#include "driver-host/DriverHost.h"
#include "devices/testing/FakeDriverControl.h"
#include "devices/testing/FakeDriverFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Reads the names in index order, so comparing the result with a list checks the scan order as
// well as the contents.
std::vector<std::string> ListedNames()
{
    std::vector<std::string> names;
    for (int i = 0; i < DriverHostGetCount(); ++i) {
        char name[260];
        DriverHostGetName(i, name, sizeof name);
        names.emplace_back(name);
    }
    return names;
}

// Destroys the host at the end of a test, whatever happened.
struct HostGuard {
    // Runs on a failed ASSERT too, and has no effect when the test has already destroyed the host.
    ~HostGuard() { DriverHostDestroy(); }
};

TEST(DriverHost, ScanListsOnlyCompleteSafeModulesInNameOrder)
{
    FakeDriverFolder folder({"BWFakeDs", "BWFakeAsio", "BWFakeNoStop"});
    // None of the entries added from here on may be listed: x.so is a folder, y.so holds plain
    // text, z.txt has the wrong ending, and open.so gets mode 0757, which lets other users write
    // it.
    std::filesystem::create_directory(folder.Path() / "x.so");
    std::ofstream(folder.File("y.so")) << "not a library";
    folder.Add("BWFakeMme", "z.txt");
    const auto writable = folder.Add("BWFakeDsTwo", "open.so");
    ::chmod(writable.c_str(), 0757);
    // The same files are scanned twice. Only the folder's mode differs, and write permission for
    // others there rules out even the good modules, while creating the host still succeeds.
    struct Case {
        const char* what;
        mode_t folderMode;
        std::vector<std::string> expected;
    } cases[] = {
        {"safe folder", 0755, {"Fake ASIO", "Fake DS"}},
        {"folder others may write", 0777, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ::chmod(folder.Path().c_str(), c.folderMode);
        HostGuard guard;
        ASSERT_TRUE(DriverHostCreate(folder.Path().string()));
        EXPECT_FALSE(DriverHostCreate(folder.Path().string())); // one manager at a time
        EXPECT_EQ(ListedNames(), c.expected);
        DriverHostDestroy();
    }
    ::chmod(folder.Path().c_str(), 0755);
    HostGuard guard;
    // A folder that does not exist also gives a working host, just with no modules.
    ASSERT_TRUE(DriverHostCreate((folder.Path() / "missing").string()));
    EXPECT_EQ(DriverHostGetCount(), 0);
}

TEST(DriverHost, NamesAreCutToTheBufferAndSizeOneGivesOnlyTheTerminator)
{
    FakeDriverFolder folder({"BWFakeAsio"});
    HostGuard guard;
    ASSERT_TRUE(DriverHostCreate(folder.Path().string()));
    char buffer[8];
    // The filler shows any write past the given size: with size 1 only buffer[0] may change.
    std::memset(buffer, 'x', sizeof buffer);
    DriverHostGetName(0, buffer, 1);
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_EQ(buffer[1], 'x');
    // Size 5 leaves room for four bytes and the terminator, so "Fake ASIO" is cut to "Fake".
    DriverHostGetName(0, buffer, 5);
    EXPECT_STREQ(buffer, "Fake");
    DriverHostGetTypeName(0, buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "ASIO");
    // Index 7 is out of range; the buffer still holds "ASIO" from the call before, so this also
    // proves that it is overwritten.
    DriverHostGetName(7, buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "");
}

TEST(DriverHost, SelectDefaultPrefersTheFamilyOrderAndFallsBackToUntriedModules)
{
    FakeDriverFolder folder({"BWFakeAsio", "BWFakeDs"}); // listed ASIO first, then DS
    // The control is tied to the DS module's file, so the failure configured below hits that
    // module and leaves the ASIO one working.
    FakeDriverControl ds(folder.File("BWFakeDs.so"));
    ASSERT_TRUE(ds.Ok());
    HostGuard guard;
    ASSERT_TRUE(DriverHostCreate(folder.Path().string()));
    const char* all[] = {"DS", "MME", "ASIO"};
    const char* dsOnly[] = {"DS"};

    DriverDeviceRecord r;
    DriverRecordEmpty(r);
    ASSERT_TRUE(DriverHostSelectDefault(&r, all, 3, true));
    EXPECT_EQ(DriverHostFindModule(&r), 1); // the DS module, although it comes second
    EXPECT_EQ(r.property.framesPerBuffer, 512);
    EXPECT_EQ(r.extraLatencyBlocks, 0);

    FakeDriverConfig failing;
    failing.failDefault = 1;
    ds.Configure(failing);
    DriverRecordEmpty(r);
    // The only family asked for fails and no fallback is allowed, so framesPerBuffer keeps the -1
    // that DriverRecordEmpty put there.
    EXPECT_FALSE(DriverHostSelectDefault(&r, dsOnly, 1, false));
    EXPECT_EQ(r.property.framesPerBuffer, -1); // untouched
    ASSERT_TRUE(DriverHostSelectDefault(&r, dsOnly, 1, true));
    EXPECT_EQ(DriverHostFindModule(&r), 0); // the ASIO module, in the fallback pass
}

TEST(DriverHost, OnePageAtATimeAndTheClosedPageCarriesTheModuleGuid)
{
    FakeDriverFolder folder({"BWFakeAsio", "BWFakeDs"});
    HostGuard guard;
    ASSERT_TRUE(DriverHostCreate(folder.Path().string()));
    DriverDeviceRecord r;
    DriverRecordEmpty(r);
    EXPECT_FALSE(DriverHostCreateProperty(5, 0, 0, nullptr, &r.property));
    // A null parent only validates the record, yet the page counts as open: the next create is
    // refused, and so is a close with another index, which leaves page 1 open for the proper
    // close.
    ASSERT_TRUE(DriverHostCreateProperty(1, 0, 0, nullptr, &r.property));
    EXPECT_FALSE(DriverHostCreateProperty(0, 0, 0, nullptr, &r.property));
    EXPECT_FALSE(DriverHostDestroyProperty(0, &r));
    ASSERT_TRUE(DriverHostDestroyProperty(1, &r));
    // The record started with a zero GUID, so finding module 1 shows that closing the page wrote
    // the GUID.
    EXPECT_EQ(DriverHostFindModule(&r), 1);
    EXPECT_EQ(r.property.framesPerBuffer, 512); // validated by the module
}

// A client that records every block it gets and writes a pattern into the outputs.
struct Client {
    struct Block {
        int32_t frames = 0;
        // Set when an input call came without an input array; the block's inputs are then left
        // empty.
        bool nullInputs = false;
        std::vector<std::vector<float>> inputs;
    };
    std::vector<Block> inputBlocks;
    int outputCalls = 0;
    int32_t outputFrames = 0;

    static void Callback(int32_t inputs, int32_t outputs, int32_t frames, float** in, float** out, void* user)
    {
        auto* self = static_cast<Client*>(user);
        // A non-null output array marks an output call. Each sample encodes its origin: call 2,
        // channel 1, frame 5 gives 21005, which a float holds exactly.
        if (out != nullptr) {
            for (int32_t c = 0; c < outputs; ++c)
                for (int32_t k = 0; k < frames; ++k)
                    out[c][k] = static_cast<float>(self->outputCalls * 10000 + c * 1000 + k);
            self->outputFrames = frames;
            ++self->outputCalls;
            return;
        }
        Block b;
        b.frames = frames;
        b.nullInputs = in == nullptr;
        for (int32_t c = 0; in != nullptr && c < inputs; ++c)
            b.inputs.emplace_back(in[c], in[c] + frames);
        self->inputBlocks.push_back(std::move(b));
    }
};

class DriverHostStream : public testing::Test {
protected:
    // The module is configured first, so that both its default sheet and the device it creates
    // follow the test's configuration.
    void Open(const FakeDriverConfig& config)
    {
        m_control.Configure(config);
        ASSERT_TRUE(DriverHostCreate(m_folder.Path().string()));
        const char* ds[] = {"DS"};
        DriverRecordEmpty(m_record);
        ASSERT_TRUE(DriverHostSelectDefault(&m_record, ds, 1, false));
        ASSERT_TRUE(DriverHostOpenDevice(nullptr, &m_record, &Client::Callback, &m_client, nullptr, nullptr));
    }
    // Undoes Open in reverse order. Tests with several cases also call it before each Open, the
    // first time with no host in existence, so all three calls have to cope with that.
    void TearDown() override
    {
        DriverHostStop();
        DriverHostCloseDevice();
        DriverHostDestroy();
    }

    FakeDriverFolder m_folder{{"BWFakeDs"}};
    // Built from a path inside m_folder, so it must stay declared after it.
    FakeDriverControl m_control{m_folder.File("BWFakeDs.so")};
    DriverDeviceRecord m_record{};
    Client m_client;
};

TEST_F(DriverHostStream, TwoInputsPrefillOneBlockAndLagTheModuleByOne)
{
    FakeDriverConfig c;
    c.inputs = 2;
    c.outputs = 2;
    c.frames = 512;
    // Room for four blocks, more than the three that are pumped.
    c.recordFrames = 4 * 512;
    Open(c);
    ASSERT_TRUE(DriverHostStart());
    for (int ring = 0; ring < 2; ++ring) {
        int32_t capacity = 0, fill = 0;
        ASSERT_TRUE(DriverHostGetRingState(ring, &capacity, &fill));
        // The capacity is 11 blocks of 512. The fill is the prefilled silence: no latency blocks
        // plus one gives one block.
        EXPECT_EQ(capacity, 5632);
        EXPECT_EQ(fill, 512);
    }
    ASSERT_EQ(m_control.Pump(3), 3);
    ASSERT_EQ(m_client.inputBlocks.size(), 3u);
    // Block 0 is the prefilled silence and block b carries the module's block b-1, so block 2
    // starts at ramp position 512.
    for (size_t b = 0; b < 3; ++b)
        for (int ch = 0; ch < 2; ++ch)
            for (int k = 0; k < 512; ++k)
                ASSERT_EQ(m_client.inputBlocks[b].inputs[static_cast<size_t>(ch)][static_cast<size_t>(k)],
                          b == 0 ? 0.0f : FakeDriverRamp(ch, static_cast<int64_t>(b - 1) * 512 + k))
                    << "block " << b << " channel " << ch << " frame " << k;
    // The outputs carry what the client wrote, block by block.
    EXPECT_EQ(m_client.outputCalls, 3);
    int64_t frames = 0;
    const float* out1 = m_control.recorded(1, &frames);
    ASSERT_EQ(frames, 3 * 512);
    for (int b = 0; b < 3; ++b)
        for (int k = 0; k < 512; ++k)
            ASSERT_EQ(out1[b * 512 + k], static_cast<float>(b * 10000 + 1000 + k));
}

TEST_F(DriverHostStream, BlockJoinCases)
{
    // In the second case channel 3 delivers nothing in block 0. Its silence still serves client
    // block 0, but its ring is empty at block 1, and one short ring makes the whole input array
    // null.
    struct Case {
        const char* what;
        int32_t inputs;
        int32_t skipChannel;
        std::vector<bool> nullBlocks; // per pumped block
    } cases[] = {
        {"six inputs", 6, -1, {false, false, false}},
        {"ring 3 short", 6, 3, {false, true, false}},
        {"one input", 1, -1, {false, false, false}},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.what);
        TearDown();
        // A fresh client, so that blocks of the previous case are not counted.
        m_client = Client{};
        FakeDriverConfig c;
        c.inputs = cs.inputs;
        c.outputs = 0;
        c.frames = 64;
        c.skipChannel = cs.skipChannel;
        c.skipBlock = 0;
        Open(c);
        ASSERT_TRUE(DriverHostStart());
        ASSERT_EQ(m_control.Pump(3), 3);
        ASSERT_EQ(m_client.inputBlocks.size(), cs.nullBlocks.size());
        for (size_t b = 0; b < cs.nullBlocks.size(); ++b) {
            const Client::Block& block = m_client.inputBlocks[b];
            ASSERT_EQ(block.nullInputs, cs.nullBlocks[b]) << "block " << b;
            for (size_t ch = 0; ch < block.inputs.size(); ++ch)
                for (int k = 0; k < 64; ++k) {
                    // A channel missed in block 0 is one block behind the others afterwards.
                    const int64_t lag = cs.skipChannel >= 0 && ch <= 3 && b == 2 ? 2 : 1;
                    // In the short case at block 2, channel 0 lags by 2 and expects ramp position
                    // k, while channel 4 lags by 1 and expects 64 + k. The null block used up a
                    // block of channels 4 and 5 but none of channels 0 to 2.
                    const float expected = static_cast<int64_t>(b) < lag
                                               ? 0.0f
                                               : FakeDriverRamp(static_cast<int>(ch), (static_cast<int64_t>(b) - lag) * 64 + k);
                    if (cs.skipChannel >= 0 && ch == 3 && b == 2)
                        continue; // its block 0 never came
                    ASSERT_EQ(block.inputs[ch][static_cast<size_t>(k)], expected)
                        << "block " << b << " channel " << ch << " frame " << k;
                }
        }
        // Each pumped block adds 64 samples to a ring and takes 64 out, so the prefilled block
        // remains. The short case is left out because its rings no longer agree.
        if (cs.skipChannel < 0)
            for (int ring = 0; ring < cs.inputs; ++ring) {
                int32_t fill = 0;
                ASSERT_TRUE(DriverHostGetRingState(ring, nullptr, &fill));
                EXPECT_EQ(fill, 64) << "ring " << ring; // no read ran short
            }
    }
}

TEST_F(DriverHostStream, LongBlocksAreServedAsOneBlockAndSurplusInputIsCounted)
{
    FakeDriverConfig c;
    c.inputs = 2;
    c.outputs = 2;
    c.frames = 64;
    // The module works in blocks of 100 frames although the record says 64, so the client sees 64
    // and 36 are left over.
    c.blockFrames = 100;
    c.recordFrames = 200;
    Open(c);
    ASSERT_TRUE(DriverHostStart());
    ASSERT_EQ(m_control.Pump(2), 2);
    EXPECT_EQ(m_client.outputFrames, 64);
    // Two blocks of two channels with 36 surplus samples each, 144 in all.
    EXPECT_EQ(DriverHostDroppedInputSamples(), 2 * 2 * 36);
    int64_t frames = 0;
    const float* out0 = m_control.recorded(0, &frames);
    ASSERT_EQ(frames, 200);
    // Frame 63 is the last one the client wrote; the module's remaining 36 frames must be silence.
    EXPECT_EQ(out0[63], 63.0f);
    for (int k = 64; k < 100; ++k)
        EXPECT_EQ(out0[k], 0.0f);
}

TEST_F(DriverHostStream, StartRefusesShapesOutOfBoundsAndAClosedDevice)
{
    // Opening the device succeeds for every shape; the bounds are applied by DriverHostStart.
    struct Case {
        int32_t frames, inputs, outputs;
        bool starts;
    } cases[] = {{512, 2, 2, true}, {65537, 2, 2, false}, {512, 65, 2, false}, {512, 2, 65, false}, {0, 2, 2, false}};
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.frames);
        TearDown();
        FakeDriverConfig c;
        c.frames = cs.frames;
        c.inputs = cs.inputs;
        c.outputs = cs.outputs;
        Open(c);
        EXPECT_EQ(DriverHostStart(), cs.starts);
    }
    DriverHostStop();
    DriverHostCloseDevice();
    // Closing emptied the current record, so no module matches it and the start fails although the
    // host still exists.
    EXPECT_FALSE(DriverHostStart());
    DriverDeviceRecord current;
    DriverHostGetCurrentRecord(&current);
    EXPECT_EQ(current.moduleGuid, platform::GUID_NULL);
    EXPECT_EQ(current.property.sampleRate, -1.0);
}

} // namespace

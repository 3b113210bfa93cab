// Units, drive descriptions and the stabilised disc picture.
#include "disc-writer/tests/DiscWriterFixture.h"

#include "disc-writer/CCommonException.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <thread>

// Runs the drive table and the writer's query methods against a scripted fake engine. A test
// shapes the fake drives or queues engine answers, starts the writer, has the table examined
// through Refresh(), then compares what the writer returns and, in places, how many engine calls
// it took. State built up in the engine, such as call counts, lasts until a new engine is put in.
// The last test replaces the fixture's clock with one that can hold a thread in the middle of a
// disc read.
TEST_F(DiscWriterTest, NoDriveGivesAnEmptyList)
{
    fake->drives.clear();
    Start();
    // Both outputs start with values that must be overwritten, so an empty list has to set the
    // count to 0 and the pointer to null.
    uint32_t count = 7;
    uint8_t* drives = reinterpret_cast<uint8_t*>(1);
    EXPECT_EQ(writer->GetDriveList(&count, &drives), S_FALSE);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(drives, nullptr);
}

TEST_F(DiscWriterTest, DriveListAndUnitIds)
{
    primo::FakeDrive e;
    e.id = kUnitE;
    fake->drives['E'] = e;
    Start();
    uint32_t count = 0;
    uint8_t* drives = nullptr;
    ASSERT_EQ(writer->GetDriveList(&count, &drives), S_OK);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(drives), 2), "DE");
    // The caller owns the returned list and releases it with free.
    std::free(drives);
    // Lower case finds the same drive. A letter without a drive gives S_FALSE and sets the id to
    // 0, while a character that is no letter is refused and leaves the caller's 99 in place.
    struct Case {
        uint32_t letter;
        HRESULT hr;
        uint32_t id;
    } cases[] = {{'d', S_OK, kUnitD}, {'E', S_OK, kUnitE}, {'Q', S_FALSE, 0}, {'1', E_INVALIDARG, 99}};
    for (const Case& c : cases) {
        uint32_t id = 99;
        EXPECT_EQ(writer->GetUnitId(c.letter, &id), c.hr) << c.letter;
        EXPECT_EQ(id, c.id) << c.letter;
    }
}

TEST_F(DiscWriterTest, SupportedMediaComeFromTheUnitTypeWithoutUnitInfo2)
{
    fake->missing = {"PrimoSDK_UnitInfo2"};
    Start();
    // The expected media are sums of bits: 516 gives 4 + 16 + 64 = 84, and 519 adds 8 and 128 for
    // 220. Types 513 and 544 give no bits at all.
    struct Case {
        uint32_t type;
        int32_t media;
    } cases[] = {{513, 0}, {514, 4}, {516, 4 | 16 | 64}, {519, 4 | 8 | 16 | 64 | 128}, {529, 1}, {544, 0}};
    for (const Case& c : cases) {
        fake->drives['D'].type = c.type;
        fake->drives['D'].description = "VENDOR MODEL " + std::to_string(c.type); // a new description re-reads
        Refresh();
        ECdrDriveType type = 0;
        platform::BStr vendor, product, firmware;
        // Starting at -1 tells a written 0 from an output left alone.
        int32_t media = -1, caps = -1;
        ASSERT_EQ(writer->GetDriveInfo('D', &type, &vendor, &product, &firmware, &media, &caps), S_OK);
        EXPECT_EQ(media, c.media) << c.type;
    }
    EXPECT_EQ(fake->CallCount("PrimoSDK_UnitInfo2"), 0u);
}

TEST_F(DiscWriterTest, DriveDescriptionSplitsIntoVendorProductAndFirmware)
{
    Start();
    // The vendor ends at the first space and the firmware is the last four characters; the product
    // between them keeps its inner spaces. "AB" has no space and is too short for a firmware, so
    // it serves as both vendor and product. Colons and slashes become underscores.
    struct Case {
        std::string description, vendor, product, firmware;
    } cases[] = {{"PLEXTOR DVDR   PX-716A1.07", "PLEXTOR", "DVDR   PX-716A", "1.07"},
                 {"AB", "AB", "AB", ""},
                 {"A:B C/D1.00", "A_B", "C_D", "1.00"}};
    for (const Case& c : cases) {
        fake->drives['D'].description = c.description;
        Refresh();
        ECdrDriveType type = 0;
        platform::BStr vendor, product, firmware;
        int32_t media = 0, caps = 0;
        ASSERT_EQ(writer->GetDriveInfo('D', &type, &vendor, &product, &firmware, &media, &caps), S_OK);
        EXPECT_EQ(vendor.Utf8(), c.vendor);
        EXPECT_EQ(product.Utf8(), c.product);
        EXPECT_EQ(firmware.Utf8(), c.firmware);
        EXPECT_EQ(type, kCdrTypeCdR);
    }
}

TEST_F(DiscWriterTest, DiscPictureWaitsUntilStable)
{
    using primo::DiscInfo;
    const DiscInfo blankNoSpace{primo::BLANK, primo::FORMAT_B1, 0, 0, 0, 0};
    const DiscInfo blank{primo::BLANK, primo::FORMAT_B1, 0, 0, 0, 359849};
    // One sector less than blank is enough to make two answers differ.
    const DiscInfo other{primo::BLANK, primo::FORMAT_B1, 0, 0, 0, 359848};
    // In the first case four equal answers without free space do not settle the picture; calls 5,
    // 6 and 7 report the space, which makes 7. Answers that keep changing are given up after 100
    // calls and the disc still counts as blank. Three failures end the reading after 3 calls, with
    // the disc not blank.
    struct Case {
        const char* name;
        std::deque<DiscInfo> answers;
        uint32_t failures;
        size_t calls;
        int32_t blankDisc;
    } cases[] = {
        {"space appears", {blankNoSpace, blankNoSpace, blankNoSpace, blankNoSpace, blank}, 0, 7, 1},
        {"never stable", {}, 0, 100, 1},
        {"three failures", {blank}, 3, 3, 0},
    };
    for (Case& c : cases) {
        // Sixty pairs make 120 answers, more than the 100 calls allowed, so no two neighbouring
        // answers agree before the limit.
        if (std::string(c.name) == "never stable")
            for (int i = 0; i < 60; ++i) {
                c.answers.push_back(blank);
                c.answers.push_back(other);
            }
        // Each case needs a new engine, since call counts and queued answers would carry over. The
        // old one is stopped first, and fake is only a borrowed pointer that must follow pending.
        Stop();
        pending = std::make_unique<primo::CFakeEngine>();
        fake = pending.get();
        primo::FakeDrive d;
        d.id = kUnitD;
        d.discs = c.answers;
        fake->drives['D'] = d;
        for (uint32_t i = 0; i < c.failures; ++i)
            fake->Queue("PrimoSDK_DiscInfo", primo::INTERR);
        Start();
        Refresh();
        int32_t isBlank = -1;
        ASSERT_EQ(writer->IsDiscBlank(kUnitD, &isBlank), S_OK) << c.name;
        EXPECT_EQ(fake->CallCount("PrimoSDK_DiscInfo"), c.calls) << c.name;
        EXPECT_EQ(isBlank, c.blankDisc) << c.name;
    }
}

TEST_F(DiscWriterTest, MediumInfoOfABlankCdR)
{
    Start();
    Refresh();
    ECdrMediumFormat format = 0;
    ECdrMediumType physical = 0;
    int32_t writable = 0, formatable = 1;
    uint32_t sessions = 9;
    uint64_t used = 9, free = 0;
    ASSERT_EQ(writer->GetMediumInfo('D', &format, &physical, &writable, &formatable, &sessions, &used, &free), S_OK);
    EXPECT_EQ(format, 1);
    EXPECT_EQ(physical, kCdrTypeCdR);
    EXPECT_EQ(writable, 1);
    EXPECT_EQ(formatable, 0);
    EXPECT_EQ(sessions, 0u);
    EXPECT_EQ(used, 0u);
    // Free space is in bytes: 359849 sectors of 2048 bytes are 736970752.
    EXPECT_EQ(free, 359849ull * 2048);
}

TEST_F(DiscWriterTest, ABusyTableIsNotReexamined)
{
    Start();
    Refresh();
    // The erase is never polled to its end, so the unit stays busy for the rest of the test.
    ASSERT_EQ(writer->EraseMedium(kUnitD, 0), S_OK);
    const size_t before = fake->CallCount("PrimoSDK_UnitInfo");
    // A changed description would make an idle drive be read again, so an unchanged call count
    // shows that the refresh passed it over.
    fake->drives['D'].description = "CHANGED DRIVE 2.00";
    Refresh();
    EXPECT_EQ(fake->CallCount("PrimoSDK_UnitInfo"), before);
}

TEST_F(DiscWriterTest, FailedDiscReadIsNeverSuccessOnEitherInterface)
{
    Start();
    Refresh();
    fake->Queue("PrimoSDK_UnitReady", primo::INTERR);
    uint32_t kind = 0;
    EXPECT_EQ(writer->GetDiscInfo(kUnitD, &kind, nullptr, nullptr, nullptr, nullptr, nullptr),
              static_cast<HRESULT>(0x81000003u));
    // A failure whose stored engine result is 0 must not map to S_OK.
    EXPECT_EQ(CPrimoCdrDataWriter::MapCdrResult(static_cast<HRESULT>(0x81000000u)), S_OK);
    try {
        CUnitTable::RaiseEngine(primo::OK);
    } catch (const CCommonException& e) {
        // Even when raised with the engine's OK, the exception carries a failure code, so a caller
        // returning Result() cannot report success.
        EXPECT_EQ(e.Result(), E_FAIL);
    }
}

namespace {

// A clock whose sleeps wait while its gate is closed; time then moves on at once.
class GateClock final : public platform::Clock {
public:
    uint64_t NowMs() const noexcept override { return m_now.load(); }
    void Sleep(uint32_t ms) override
    {
        // The flag is set under the mutex before waiting, so WaitForSleeper sees it whichever
        // thread comes first. The wait releases the mutex, which lets Open in.
        std::unique_lock lock(m_mutex);
        m_sleeping = true;
        m_cv.notify_all();
        // Bounded, so a test that failed before opening the gate can still join the thread.
        EXPECT_TRUE(m_cv.wait_for(lock, std::chrono::seconds(60), [this] { return m_open; })) << "the gate was never opened";
        m_now += ms;
    }
    // Ignores the deadline and the gate: it returns after at most about a millisecond of real
    // time, and the caller has to check its own condition again.
    void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, uint64_t) override
    {
        cv.wait_for(lock, std::chrono::milliseconds(1));
    }
    void Close()
    {
        std::lock_guard lock(m_mutex);
        // Clearing m_sleeping forgets sleeps that passed through the open gate earlier, which
        // WaitForSleeper would otherwise take for the new one.
        m_open = m_sleeping = false;
    }
    void WaitForSleeper()
    {
        std::unique_lock lock(m_mutex);
        EXPECT_TRUE(m_cv.wait_for(lock, std::chrono::seconds(60), [this] { return m_sleeping; }))
            << "no thread came to sleep on the clock";
    }
    void Open()
    {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_cv.notify_all();
    }

private:
    std::atomic<uint64_t> m_now{1000000};
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_sleeping = false;
    // Open at first, so that creating the writer and the first refresh are not held up.
    bool m_open = true;
};

} // namespace

TEST_F(DiscWriterTest, DiscStabilisationGivesTheTableLockUpWhileItWaits)
{
    GateClock gate;
    EngineHostOptions options;
    auto* owned = pending.release();
    // The lambda turns the raw pointer back into an owner, so it may run only once; a second run
    // would give the engine two owners.
    options.makeEngine = [owned] { return std::unique_ptr<primo::IPrimoEngine>(owned); };
    options.clock = &gate;
    options.modulePath = settings.Folder() / "Burnwick.so";
    CEngineHost::SetOptions(std::move(options));
    ASSERT_EQ(CPrimoCdrDataWriter::Create(writer), S_OK);
    Refresh();
    gate.Close();
    int32_t blank = -1;
    std::thread reader([&] { EXPECT_EQ(writer->IsDiscBlank(kUnitD, &blank), S_OK); });
    gate.WaitForSleeper();
    // The reader sleeps inside the stabilisation; another caller still gets through.
    int32_t count = 0;
    // If the reader kept the table lock while asleep, this call would block, and the gate is
    // opened only after it returns.
    EXPECT_EQ(writer->GetUnitCount(&count), S_OK);
    EXPECT_EQ(count, 1);
    gate.Open();
    // Joining comes before blank is read, because the reader thread writes it without a lock.
    reader.join();
    EXPECT_EQ(blank, 1);
    // The host holds a pointer to the local gate, so it is stopped before the gate goes out of
    // scope.
    Stop();
}

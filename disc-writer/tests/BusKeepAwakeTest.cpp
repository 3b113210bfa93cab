// The host's own keep-awake on a private bus: a write holds one logind inhibitor
// named for the disc writer, and lets go of it when the write lock goes.
#include "disc-writer/tests/DiscWriterFixture.h"
#include "platform/keepawake/tests/FakeBus.h"

#include <QCoreApplication>

#include <chrono>
#include <thread>

namespace {

class BusKeepAwakeTest : public DiscWriterTest {
protected:
    static void SetUpTestSuite()
    {
        static int argc = 1;
        static char name[] = "disc_writer_tests";
        static char* argv[] = {name, nullptr};
        if (QCoreApplication::instance() == nullptr)
            new QCoreApplication(argc, argv); // for the rest of the test program
        s_bus = new platform::testing::FakeBus();
    }
    static void TearDownTestSuite()
    {
        delete s_bus;
        s_bus = nullptr;
    }
    static platform::testing::FakeBus* s_bus;
};
platform::testing::FakeBus* BusKeepAwakeTest::s_bus = nullptr;

TEST_F(BusKeepAwakeTest, AWriteHoldsExactlyOneInhibitorNamedForTheWriter)
{
    if (!s_bus->Running())
        GTEST_SKIP() << "dbus-daemon could not be started";
    ownKeepAwake = true;
    Start();
    Refresh();
    ASSERT_EQ(writer->NewAudio(), S_OK);
    ASSERT_EQ(writer->AddAudio("/music/one.wav", 150, 0), S_OK);
    ASSERT_EQ(writer->LockUnit(kUnitD, 1), S_OK);
    ASSERT_EQ(writer->WriteAudio(kUnitD, 1, primo::SPEED_MAX, 1), S_OK);
    const auto calls = s_bus->Logind().Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].who, "Burnwick");
    EXPECT_EQ(calls[0].why, "Writing a disc");
    EXPECT_EQ(s_bus->Logind().Held(), 1);
    ASSERT_EQ(writer->UnlockUnit(kUnitD, 0), S_OK);
    Stop();
    // The service's own copy of the descriptor may outlive the call briefly.
    for (int i = 0; i < 2500 && s_bus->Logind().Held() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(s_bus->Logind().Held(), 0);
}

} // namespace

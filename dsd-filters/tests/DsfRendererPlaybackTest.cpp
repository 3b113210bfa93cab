// A generated DSF played by the real elements into the fake DSD driver.
#include "dsd-filters/renderer/RendererNotices.h"
#include "dsd-filters/tests/DsdFilterTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

using namespace dsdfilters;
using namespace dsdfilters::testing;


// At 2822400 samples a second this makes 44100 frames, or 352800 bytes a channel, for each second
// of sound.
constexpr int64_t kFrameBytes = 8; // one packet frame: 64 DSD samples of a channel

// dsdfilesrc ! dsfrenderer, with every message of the children forwarded to the bus.
class CPlayer final {
public:
    explicit CPlayer(const std::filesystem::path& file)
    {
        pipeline = gst_pipeline_new(nullptr);
        source = gst_element_factory_make("dsdfilesrc", nullptr);
        renderer = gst_element_factory_make("dsfrenderer", nullptr);
        EXPECT_NE(source, nullptr);
        EXPECT_NE(renderer, nullptr);
        // The bin takes over the floating references, so the source and renderer pointers are
        // borrowed and stay valid as long as the pipeline does.
        gst_bin_add_many(GST_BIN(pipeline), source, renderer, nullptr);
        EXPECT_TRUE(gst_element_link(source, renderer));
        g_object_set(source, "location", file.c_str(), nullptr);
        // A bin normally keeps its children's end of stream to itself and posts one of its own.
        // With this property it also wraps each child's message in an element message, which is
        // how CountForwarded sees the renderer's own ends.
        g_object_set(pipeline, "message-forward", TRUE, nullptr);
    }
    ~CPlayer()
    {
        // Elements have to be in the NULL state before their last reference goes.
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
    }
    GstStateChangeReturn Set(GstState state)
    {
        GstStateChangeReturn result = gst_element_set_state(pipeline, state);
        // Turns an asynchronous change into its final result. If the minute runs out the result is
        // still ASYNC, so a test that expects SUCCESS fails rather than going on too early.
        if (result == GST_STATE_CHANGE_ASYNC)
            result = gst_element_get_state(pipeline, nullptr, nullptr, 60 * GST_SECOND);
        return result;
    }
    int64_t Position()
    {
        gint64 position = -1;
        // A refused query gives -1, which WaitPosition takes as not there yet.
        return gst_element_query_position(renderer, GST_FORMAT_TIME, &position) ? position : -1;
    }
    int64_t ClockTime()
    {
        GstClock* clock = gst_element_provide_clock(renderer);
        // The internal time is read because gst_clock_get_time holds back any step backwards,
        // which would hide just what the clock test looks for.
        const GstClockTime time = gst_clock_get_internal_time(clock);
        gst_object_unref(clock);
        return static_cast<int64_t>(time);
    }
    // Waits until the renderer has played to `ns`; false when it did not within a minute.
    bool WaitPosition(int64_t ns)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (Position() < ns) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    // Pops messages until the renderer's end of stream or an error (at most a minute);
    // counts the renderer's ends of stream seen.
    bool WaitEnd()
    {
        for (;;) {
            // The minute is counted afresh for each message. Types outside the mask are dropped on
            // the way, and an error ends the wait at once with false.
            GstMessage* message = WaitMessage(pipeline, static_cast<GstMessageType>(GST_MESSAGE_ELEMENT | GST_MESSAGE_ERROR));
            if (message == nullptr)
                return false;
            const bool error = GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR;
            const bool end = !error && CountForwarded(message);
            gst_message_unref(message);
            if (error || end)
                return end;
        }
    }
    // Takes every message still queued, counting the renderer's ends of stream.
    void Drain()
    {
        // With no waiting time the loop stops as soon as no element message is queued.
        while (GstMessage* message = WaitMessage(pipeline, GST_MESSAGE_ELEMENT, 0)) {
            CountForwarded(message);
            gst_message_unref(message);
        }
    }

    GstElement* pipeline = nullptr;
    GstElement* source = nullptr;
    GstElement* renderer = nullptr;
    // Counts over the player's whole life, in WaitEnd and Drain alike; nothing resets it between
    // runs.
    int ends = 0;

private:
    bool CountForwarded(GstMessage* message)
    {
        const GstStructure* s = gst_message_get_structure(message);
        // Elements post messages of their own kinds too, so the structure's name decides.
        if (s == nullptr || !gst_structure_has_name(s, "GstBinForwarded"))
            return false;
        GstMessage* inner = nullptr;
        // This hands out a reference of its own to the inner message, released below.
        gst_structure_get(s, "message", GST_TYPE_MESSAGE, &inner, nullptr);
        // The sender is compared as well, so an end of stream from another child is not counted.
        const bool end = inner != nullptr && GST_MESSAGE_TYPE(inner) == GST_MESSAGE_EOS &&
                         GST_MESSAGE_SRC(inner) == GST_OBJECT(renderer);
        if (inner != nullptr)
            gst_message_unref(inner);
        ends += end ? 1 : 0;
        return end;
    }
};

class DsfRendererPlaybackTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        StartGstreamer();
        // Made once for the suite, as each channel has 3528000 bytes; the tests share it and must
        // leave it unchanged.
        s_file = new SDsfFile(WriteDsf(TempFolder("playback") / "ten.dsf", 10.0));
    }
    static void TearDownTestSuite()
    {
        std::filesystem::remove(s_file->path);
        delete s_file;
        s_file = nullptr;
    }
    static std::vector<unsigned char> From(const std::vector<unsigned char>& channel, size_t from, size_t count)
    {
        // Both values are clamped, so a range past the end gives fewer bytes instead of reading
        // outside: from 8, count 5 of 10 bytes gives 2.
        from = std::min(from, channel.size());
        count = std::min(count, channel.size() - from);
        return {channel.begin() + static_cast<long>(from), channel.begin() + static_cast<long>(from + count)};
    }
    // Takes its own copy to shorten, and does not lengthen a run that is already shorter than the
    // count.
    static std::vector<unsigned char> Head(std::vector<unsigned char> bytes, size_t count)
    {
        bytes.resize(std::min(bytes.size(), count));
        return bytes;
    }

    static SDsfFile* s_file;
};

SDsfFile* DsfRendererPlaybackTest::s_file = nullptr;

TEST_F(DsfRendererPlaybackTest, PlaysTheFilesDsdBitForBitForItsDurationAndEndsOnce)
{
    // Declared before the player so that it is destroyed after it: the pipeline stops while the
    // device is still in the driver list. The other tests that use both keep this order.
    CFakeDsdDriver driver;
    CPlayer player(s_file->path);
    ASSERT_EQ(player.Set(GST_STATE_PAUSED), GST_STATE_CHANGE_SUCCESS);
    gint64 duration = 0;
    ASSERT_TRUE(gst_element_query_duration(player.renderer, GST_FORMAT_TIME, &duration));
    EXPECT_EQ(duration, 10 * GST_SECOND);
    ASSERT_EQ(player.Set(GST_STATE_PLAYING), GST_STATE_CHANGE_SUCCESS);
    ASSERT_TRUE(player.WaitEnd());
    // The engine goes on past the end; the end is still reported once.
    ASSERT_TRUE(player.WaitPosition(11 * GST_SECOND));
    // What the driver got, read while it is still loaded.
    ASSERT_EQ(player.Set(GST_STATE_PAUSED), GST_STATE_CHANGE_SUCCESS);
    const std::vector<unsigned char> left = AfterIdle(driver.Device().Played(0));
    const std::vector<unsigned char> right = AfterIdle(driver.Device().Played(1));
    ASSERT_EQ(player.Set(GST_STATE_READY), GST_STATE_CHANGE_SUCCESS);
    // Done in READY, since a pipeline flushes its bus by default on the way to NULL and the
    // messages to count would be lost.
    player.Drain();
    EXPECT_EQ(player.ends, 1);

    const size_t bytes = s_file->left.size();
    // Head would quietly return a shorter run, so the lengths are checked first.
    ASSERT_GE(left.size(), bytes);
    ASSERT_GE(right.size(), bytes);
    EXPECT_TRUE(Head(left, bytes) == s_file->left);
    EXPECT_TRUE(Head(right, bytes) == s_file->right);
    // The file's last block carries 2752 zero bytes of padding a channel; if the renderer played
    // them, they would show up here in place of idle.
    EXPECT_TRUE(std::all_of(left.begin() + static_cast<long>(bytes), left.end(), [](unsigned char b) { return b == 0x69; }));
}

TEST_F(DsfRendererPlaybackTest, SeekBeforePlayingStartsAtItsFrameAndAStopGoesBackToTheStart)
{
    CFakeDsdDriver driver;
    CPlayer player(s_file->path);
    ASSERT_EQ(player.Set(GST_STATE_PAUSED), GST_STATE_CHANGE_SUCCESS);
    // The seek is given to the pipeline, which passes it on to its sink, and the renderer must
    // report the new position before it has played anything.
    ASSERT_TRUE(gst_element_seek_simple(player.pipeline, GST_FORMAT_TIME, GST_SEEK_FLAG_FLUSH, 5 * GST_SECOND));
    EXPECT_EQ(player.Position(), 5 * GST_SECOND);
    ASSERT_EQ(player.Set(GST_STATE_PLAYING), GST_STATE_CHANGE_SUCCESS);
    ASSERT_TRUE(player.WaitEnd());
    ASSERT_EQ(player.Set(GST_STATE_PAUSED), GST_STATE_CHANGE_SUCCESS);
    // Five seconds at 44100 frames are 220500 frames, so the run starts at byte 1764000 of the
    // channel.
    const size_t fiveSeconds = 220500 * kFrameBytes;
    // Read in PAUSED, before READY unloads the driver. 65536 bytes are 8192 frames, about 0.19
    // seconds of sound.
    EXPECT_TRUE(Head(AfterIdle(driver.Device().Played(0)), 65536) == From(s_file->left, fiveSeconds, 65536));
    ASSERT_EQ(player.Set(GST_STATE_READY), GST_STATE_CHANGE_SUCCESS);

    // The stop put the start back at 0.
    EXPECT_EQ(player.Position(), 0);
    ASSERT_EQ(player.Set(GST_STATE_PLAYING), GST_STATE_CHANGE_SUCCESS);
    ASSERT_TRUE(player.WaitEnd());
    ASSERT_EQ(player.Set(GST_STATE_PAUSED), GST_STATE_CHANGE_SUCCESS);
    // No offset is passed, so the check counts on the fake's record starting anew with this run;
    // otherwise the bytes from five seconds on would come first.
    EXPECT_TRUE(Head(AfterIdle(driver.Device().Played(0)), 65536) == From(s_file->left, 0, 65536));
    ASSERT_EQ(player.Set(GST_STATE_READY), GST_STATE_CHANGE_SUCCESS);
}

TEST_F(DsfRendererPlaybackTest, PauseKeepsThePositionAndTheClockNeverGoesBack)
{
    // The fake driver runs unpaced: a long file keeps the pause well inside it.
    const SDsfFile file = WriteDsf(TempFolder("pause") / "long.dsf", 40.0, 7);
    CFakeDsdDriver driver;
    CPlayer player(file.path);
    ASSERT_EQ(player.Set(GST_STATE_PLAYING), GST_STATE_CHANGE_SUCCESS);
    // The position may already be past two seconds when the wait returns, so the checks below
    // compare with the position read after the pause.
    ASSERT_TRUE(player.WaitPosition(2 * GST_SECOND));
    ASSERT_EQ(player.Set(GST_STATE_PAUSED), GST_STATE_CHANGE_SUCCESS);
    const int64_t paused = player.Position();
    const int64_t clockAtPause = player.ClockTime();
    EXPECT_GE(paused, 2 * GST_SECOND);
    // Leaves at least ten seconds of the file for the run after the pause, enough for the bytes
    // searched for below.
    ASSERT_LT(paused, 30 * GST_SECOND);
    EXPECT_GE(clockAtPause, 2 * GST_SECOND);
    // Marks how much the driver had received by the pause; what follows this offset belongs to the
    // resumed run.
    const size_t mark = driver.Device().Played(0).size();
    EXPECT_EQ(player.Position(), paused); // nothing moves while paused

    ASSERT_EQ(player.Set(GST_STATE_PLAYING), GST_STATE_CHANGE_SUCCESS);
    EXPECT_GE(player.Position(), paused);
    EXPECT_GE(player.ClockTime(), clockAtPause);
    ASSERT_TRUE(player.WaitEnd());
    // Taken while still playing, as the value the clock must not fall below after the stop and
    // restart.
    const int64_t clockAtEnd = player.ClockTime();
    ASSERT_EQ(player.Set(GST_STATE_PAUSED), GST_STATE_CHANGE_SUCCESS);
    // It went on from the frame it paused at (within one frame's rounding).
    const std::vector<unsigned char> after = AfterIdle(driver.Device().Played(0), mark);
    ASSERT_GE(after.size(), 4096u);
    // 4096 pseudo-random bytes are in practice found at one place only, so the match tells where
    // in the file playing resumed.
    const auto found = std::search(file.left.begin(), file.left.end(), after.begin(), after.begin() + 4096);
    ASSERT_NE(found, file.left.end());
    // Both sides are whole frames: a pause at exactly 2 seconds gives 2 * 44100 = 88200, and so
    // does byte offset 705600 divided by 8. The position in nanoseconds is rounded, hence the
    // tolerance of one frame.
    EXPECT_NEAR(static_cast<double>((found - file.left.begin()) / kFrameBytes),
                static_cast<double>(paused * 44100 / GST_SECOND), 1.0);
    ASSERT_EQ(player.Set(GST_STATE_READY), GST_STATE_CHANGE_SUCCESS);

    // A stop and a new run do not take the clock back.
    ASSERT_EQ(player.Set(GST_STATE_PLAYING), GST_STATE_CHANGE_SUCCESS);
    // The position starts again from 0 after a stop, but the clock must not, because a clock that
    // runs backwards would upset whatever is timed by it.
    EXPECT_GE(player.ClockTime(), clockAtEnd);
    ASSERT_EQ(player.Set(GST_STATE_READY), GST_STATE_CHANGE_SUCCESS);
    std::filesystem::remove(file.path);
}

TEST_F(DsfRendererPlaybackTest, ASecondRendererIsRefusedAsBusyWhileTheFirstPlays)
{
    CFakeDsdDriver driver;
    CPlayer first(s_file->path);
    CPlayer second(s_file->path);
    ASSERT_EQ(first.Set(GST_STATE_PLAYING), GST_STATE_CHANGE_SUCCESS);
    // Pausing has to work while the driver is taken, since the renderer claims it only on the way
    // to PLAYING.
    ASSERT_EQ(second.Set(GST_STATE_PAUSED), GST_STATE_CHANGE_SUCCESS);
    // The unpaced fake may have brought the first player past its end already, but its engine goes
    // on playing idle and so still holds the driver.
    EXPECT_EQ(second.Set(GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    GstMessage* error = WaitMessage(second.pipeline, GST_MESSAGE_ERROR, 10);
    ASSERT_NE(error, nullptr);
    GError* gerror = nullptr;
    gst_message_parse_error(error, &gerror, nullptr);
    EXPECT_TRUE(g_error_matches(gerror, GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_BUSY)) << gerror->message;
    g_error_free(gerror);
    gst_message_unref(error);
    // The first one was not disturbed.
    EXPECT_TRUE(first.WaitEnd());
    EXPECT_EQ(second.Set(GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
    ASSERT_EQ(first.Set(GST_STATE_PAUSED), GST_STATE_CHANGE_SUCCESS);
    const std::vector<unsigned char> left = AfterIdle(driver.Device().Played(0));
    // The whole file is compared, so a gap or foreign byte caused by the second player's attempt
    // would show.
    EXPECT_TRUE(Head(left, s_file->left.size()) == s_file->left);
}

TEST_F(DsfRendererPlaybackTest, WithoutADriverNameRunningFailsWithNoAudioHardware)
{
    // An earlier test's CFakeDsdDriver leaves its name in the user's settings, so the value is
    // deleted here to make the test independent of the order of the tests.
    DeleteUserValue(kAsioSettingsKey, "CurrentASIODriverName");
    CPlayer player(s_file->path);
    ASSERT_EQ(player.Set(GST_STATE_PAUSED), GST_STATE_CHANGE_SUCCESS);
    EXPECT_EQ(player.Set(GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    GstMessage* error = WaitMessage(player.pipeline, GST_MESSAGE_ERROR, 10);
    ASSERT_NE(error, nullptr);
    GError* gerror = nullptr;
    gst_message_parse_error(error, &gerror, nullptr);
    EXPECT_EQ(gerror->domain, GST_RESOURCE_ERROR);
    // The code is looked for in the message text, so rewording the renderer's error must keep the
    // number in it.
    EXPECT_NE(std::string(gerror->message).find("0x80040256"), std::string::npos) << gerror->message;
    g_error_free(gerror);
    gst_message_unref(error);
}

// No dsdfilesrc takes part: playbin reads the URI with a source of its own, so the renderer gets
// the file's bytes as a stream instead of asking for a file name.
TEST_F(DsfRendererPlaybackTest, PlaybinWithTheRendererAsAudioSinkPlaysAFileUriToTheEnd)
{
    CFakeDsdDriver driver;
    GstElement* playbin = gst_element_factory_make("playbin", nullptr);
    ASSERT_NE(playbin, nullptr);
    GstElement* renderer = gst_element_factory_make("dsfrenderer", nullptr);
    gchar* uri = gst_filename_to_uri(s_file->path.c_str(), nullptr);
    g_object_set(playbin, "uri", uri, "audio-sink", renderer, nullptr);
    g_free(uri);
    ASSERT_NE(gst_element_set_state(playbin, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    // Waiting for errors too makes a failed playback end at once, with its text in the output,
    // instead of after the full minute.
    GstMessage* message = WaitMessage(playbin, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(GST_MESSAGE_TYPE(message), GST_MESSAGE_EOS) << MessageText(message);
    gst_message_unref(message);
    gst_element_set_state(playbin, GST_STATE_PAUSED);
    // The change to PAUSED may finish later, so its end is awaited before the driver's record is
    // read.
    EXPECT_EQ(gst_element_get_state(playbin, nullptr, nullptr, 60 * GST_SECOND), GST_STATE_CHANGE_SUCCESS);
    const std::vector<unsigned char> left = AfterIdle(driver.Device().Played(0));
    EXPECT_TRUE(Head(left, s_file->left.size()) == s_file->left);
    gst_element_set_state(playbin, GST_STATE_NULL);
    gst_object_unref(playbin);
}

TEST(DsdFilterModules, InspectListsBothElements)
{
    StartGstreamer();
    // The tool runs in a process of its own with an empty registry folder, so it has to scan the
    // modules itself.
    std::string command = "GST_PLUGIN_PATH='" QVLD_GST_PLUGIN_DIR "' GST_REGISTRY='" +
                          (TempFolder("inspect") / "registry.bin").string() + "' ";
#ifdef QVLD_TOOL_PRELOAD
    // A stock tool is not linked with the sanitizer's runtime, which has to be loaded first when
    // modules built with it are opened.
    command += "LD_PRELOAD='" QVLD_TOOL_PRELOAD "' ASAN_OPTIONS=detect_leaks=0 ";
#endif
    if (std::system("command -v gst-inspect-1.0 >/dev/null") != 0)
        GTEST_SKIP() << "gst-inspect-1.0 is not installed";
    // Variables set in front of a command hold for that command alone, so the prefix is repeated.
    // The exit status is 0 only if both searches find their line.
    const std::string list = command + "gst-inspect-1.0 quarrin 2>/dev/null | grep -q 'dsdfilesrc: DSD File Source' && " + command +
                             "gst-inspect-1.0 vessil 2>/dev/null | grep -q 'dsfrenderer: DSF Renderer'";
    EXPECT_EQ(std::system(list.c_str()), 0) << list;
}

} // namespace

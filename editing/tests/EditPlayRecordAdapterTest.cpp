// The editing step's use of the play/record manager: previews lend the manager's play
// notices and give them back when stopped, so the recording step hears its own again.

#include "editing/controllers/CLDEditPlayRecordAdapter.h"
#include "model/play/CBwPlayList.h"
#include "playrec/tests/FakePlayRecordManager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Stands in for the manager with plain fields that the adapter writes through the setters, so a
// test can read back who holds the notices. The starting values 5, 0xA1 and 0xA2 play the
// recording step's own settings, and they must differ from what the previews set or a give-back
// could not be told from a lend.
class LoggingManager final : public FakePlayRecordManager {
public:
    std::vector<std::string> log;
    bool playing = false;
    platform::TargetHandle window{5};
    platform::MessageId timeMessage = 0xA1, statusMessage = 0xA2;

    PlayRecordWindow GetPlayNotifyWindow() const override { return window; }
    PlayRecordMessageId GetPlayTimeNotifyMessage() const override { return timeMessage; }
    PlayRecordMessageId GetPlayStatusNotifyMessage() const override { return statusMessage; }
    HRESULT SetPlayNotifyWindow(PlayRecordWindow w) override
    {
        window = w;
        return S_OK;
    }
    HRESULT SetPlayTimeNotifyMessage(PlayRecordMessageId id) override
    {
        timeMessage = id;
        return S_OK;
    }
    HRESULT SetPlayStatusNotifyMessage(PlayRecordMessageId id) override
    {
        statusMessage = id;
        return S_OK;
    }
    HRESULT SetPlayPlayList(CBwPlayList* list) override
    {
        // A null list gets its own entry, so clearing the list and handing one over stay distinct
        // in the log.
        log.push_back(list != nullptr ? "list" : "no list");
        return S_OK;
    }
    HRESULT StartPlay(int element, double time) override
    {
        // The time is cut to whole seconds to keep the entries easy to compare: element 0 at 3.0
        // logs "play 0 3".
        log.push_back("play " + std::to_string(element) + " " + std::to_string(static_cast<int>(time)));
        playing = true;
        return S_OK;
    }
    HRESULT StopPlay() override
    {
        log.push_back("stop");
        playing = false;
        return S_OK;
    }
    HRESULT Seek(double time) override
    {
        log.push_back("seek " + std::to_string(static_cast<int>(time)));
        return S_OK;
    }
    bool IsPlaying() const override { return playing; }
};

} // namespace

TEST(EditPlayRecordAdapter, PreviewsLendThePlayNoticesAndGiveThemBack)
{
    CLDEditPlayRecordAdapter adapter;
    CBwPlayList list;
    // Without a manager both calls are refused with E_FAIL and nothing is dereferenced.
    EXPECT_EQ(adapter.StartPlayAt(0, 0.0), E_FAIL) << "no manager";
    EXPECT_EQ(adapter.StopPlayback(), E_FAIL);
    EXPECT_FALSE(adapter.IsPlaying());

    LoggingManager manager;
    adapter.SetManager(&manager);
    // This call accounts for the first "list" in the log below; the second one comes from
    // StartPlayAt.
    ASSERT_EQ(adapter.SetPlayList(&list), S_OK);
    ASSERT_EQ(adapter.SetPlayNotifyWindow(platform::TargetHandle{9}), S_OK);
    ASSERT_EQ(adapter.SetRangeTimeNotifyMessage(0xB1), S_OK);
    ASSERT_EQ(adapter.SetPlayStatusNotifyMessage(0xB2), S_OK);
    // The call succeeds but logs no seek, and the start below still goes to 3, the time given to
    // StartPlayAt.
    EXPECT_EQ(adapter.SetPlayPosition(40), S_OK) << "before playing: where the section starts";
    ASSERT_EQ(adapter.StartPlayAt(0, 3.0), S_OK);
    // The list is handed again once the notices are set, so it posts to the preview.
    EXPECT_EQ(manager.log, (std::vector<std::string>{"list", "list", "play 0 3"}));
    EXPECT_TRUE(adapter.IsLent());
    EXPECT_EQ(manager.window.value, 9u);
    EXPECT_EQ(manager.timeMessage, 0xB1u);
    EXPECT_EQ(adapter.SetChannelCount(6), E_FAIL) << "not while playing";
    // The same call now reaches the manager as a seek, because playback has started.
    EXPECT_EQ(adapter.SetPlayPosition(40), S_OK);
    EXPECT_EQ(manager.log.back(), "seek 40");

    ASSERT_EQ(adapter.StopPlayback(), S_OK);
    EXPECT_FALSE(adapter.IsLent());
    EXPECT_EQ(manager.window.value, 5u) << "the recording step's notices are back";
    EXPECT_EQ(manager.timeMessage, 0xA1u);
    EXPECT_EQ(manager.statusMessage, 0xA2u);

    // Another manager taking the place gives back what the first one lent.
    LoggingManager other;
    ASSERT_EQ(adapter.SetPlayNotifyWindow(platform::TargetHandle{11}), S_OK);
    adapter.SetManager(&other);
    EXPECT_EQ(manager.window.value, 5u);
    EXPECT_EQ(adapter.StartPlayAt(0, 0.0), S_OK);
    // The whole log is compared, so a "list" entry before the play would fail here. A caller that
    // swaps managers has to call SetPlayList again.
    EXPECT_EQ(other.log, (std::vector<std::string>{"play 0 0"})) << "no list handed to the new manager";
}

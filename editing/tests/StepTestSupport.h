#pragma once
// Fakes shared by the tests of the editing step's dialogs, the offline-effect
// controller and the record/edit view: message boxes that record what they show, a
// play/record manager that records calls, a stage that hands out the dialog items,
// and a progress dialog that runs the command and pumps until it is told to close.

#include "editing/controllers/EditNeighbours.h"
#include "editing/dialogs/CZuItemModal.h"
#include "editing/tests/PumpMessages.h"
#include "platform/messages/Messages.h"
#include "shell/common/MessageBox.h"
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

class StepSink final : public CMessageBoxSink {
public:
    std::vector<std::string> shown;
    std::vector<int> answers; // taken in order; IDOK when used up
    std::string ApplicationTitle() override { return "QVLD"; }
    std::string LoadText(uint32_t id) override { return "T" + std::to_string(id) + (id == 6014 ? " %s %s" : " %s"); }
    int Show(const std::string& text, const std::string&, uint32_t) override
    {
        shown.push_back(text);
        if (answers.empty())
            return IDOK;
        const int answer = answers.front();
        answers.erase(answers.begin());
        return answer;
    }
    // Whether a text of the id was shown.
    [[nodiscard]] bool Saw(int id) const
    {
        const std::string prefix = "T" + std::to_string(id) + " ";
        for (const std::string& s : shown)
            if (s.rfind(prefix, 0) == 0)
                return true;
        return false;
    }
};

class StepPlayer final : public IEditPlayRecordManager {
public:
    std::vector<std::string> calls;
    bool playing = false;
    HRESULT SetChannelCount(int) override { return S_OK; }
    bool IsRecording() override { return false; }
    bool IsPlaying() override { return playing; }
    HRESULT StopPlayback() override
    {
        calls.push_back("stop");
        playing = false;
        return S_OK;
    }
    HRESULT SetDownmixPlay(int) override { return S_OK; }
    HRESULT SetPlayList(CBwPlayList*) override { return S_OK; }
    HRESULT SetPlayPosition(double p) override
    {
        calls.push_back("pos " + std::to_string(static_cast<long long>(p)));
        return S_OK;
    }
    HRESULT SetPlayRange(double, double, uint8_t) override { return S_OK; }
    HRESULT ClearPlayRange() override { return S_OK; }
    platform::TargetHandle window{};
    platform::MessageId timeMessage = 0;
    HRESULT SetPlayNotifyWindow(platform::TargetHandle w) override
    {
        window = w;
        return S_OK;
    }
    HRESULT SetPlayTimeNotifyMessage(platform::MessageId id) override
    {
        timeMessage = id;
        return S_OK;
    }
    HRESULT SetRangeTimeNotifyMessage(platform::MessageId) override { return S_OK; }
    HRESULT SetPlayStatusNotifyMessage(platform::MessageId) override { return S_OK; }
    HRESULT StartPlayAt(int, double p) override
    {
        calls.push_back("play " + std::to_string(static_cast<long long>(p)));
        playing = true;
        return S_OK;
    }
};

class StepStage final : public IEditStage {
public:
    std::map<std::string, CLDStageDialog*> dialogs; // by class name
    CLDStageDialog* FindDialog(const std::string& className, const std::string&) override
    {
        auto it = dialogs.find(className);
        return it != dialogs.end() ? it->second : nullptr;
    }
    void EnableMenuBar(bool) override {}
};

class StepDialogs final : public IEditDialogs {
public:
    bool cancelFirst = false; // the user cancels before the first report
    int runs = 0;
    int RunDeleteConfirm(int) override { return IDOK; }
    int RunSongPropSingle(CDlgSongPropSingle&) override { return IDOK; }
    int RunSongPropMultiple(CDlgSongPropMultiple&) override { return IDOK; }
    int RunGetSongInfoConfirm(CDlgGetSongInfoConfirm&) override { return IDOK; }
    int RunSelectTrackTitle(CDlgSelectTrackTitle&) override { return IDOK; }
    int RunProgress(int, CEditProgress& state, const std::function<HRESULT()>& start) override
    {
        ++runs;
        state.cancelled = cancelFirst;
        if (SUCCEEDED(start())) {
            // A loaded machine may take seconds; a step that never ends fails here, not at
            // the runner's limit.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (!state.closeRequested && std::chrono::steady_clock::now() < deadline) {
                PumpMessages();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            EXPECT_TRUE(state.closeRequested) << "the progress dialog was never asked to close";
        }
        return IDOK;
    }
};

// Runs every modal stage dialog with the test's answer.
class ScopedModalRunner {
public:
    explicit ScopedModalRunner(CZuItemModal::Runner runner) : m_old(CZuItemModal::SetRunner(std::move(runner))) {}
    ~ScopedModalRunner() { (void)CZuItemModal::SetRunner(std::move(m_old)); }
    ScopedModalRunner(const ScopedModalRunner&) = delete;
    ScopedModalRunner& operator=(const ScopedModalRunner&) = delete;

private:
    CZuItemModal::Runner m_old;
};

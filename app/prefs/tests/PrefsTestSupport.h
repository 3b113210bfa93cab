/*
 * Replaces the surroundings of the preference pages so that tests can steer them and read back
 * what happened. FakeConfig takes the controller's place: its public fields decide what queries
 * return, and most commands end up as text in one ordered list that Take() hands over and empties.
 * The registry helpers write, read or block the settings below one fixed product path; they act on
 * whatever store is active, so a sandbox must exist first. TextSink installs itself for its
 * lifetime, pairs each shown box with the text id loaded just before it, and answers from a queue.
 */
#pragma once
// Helpers of the preference tests: a configuration controller that records its calls,
// a sandboxed settings store with readers of the stored text, and a message sink with
// the program's texts that answers with a set button and records what was shown.

#include "model/helpers/CBWRegistry.h"
#include "platform/registry/tests/RegistrySandbox.h"
#include "platform/ui/Skin.h"
#include "platform/ui/tests/UiTestApp.h"
#include "platform/ui/TextCatalogue.h"
#include "shell/common/MessageBox.h"
#include "shell/prefs/CLDControllerConfig.h"

#include <gtest/gtest.h>

#include <QWidget>

#include <filesystem>
#include <sstream>
#include <utility>
#include <string>
#include <vector>

namespace prefstest {

class FakeConfig final : public CLDControllerConfig {
public:
    std::vector<std::string> calls;
    std::vector<CLDViewInput*> views;
    bool lookupAvailable = false;
    bool connectMakesAvailable = false;
    HRESULT connectResult = S_OK;
    int lookupCode = 0;
    std::string language = "English";
    std::vector<std::string> dsdNames;
    bool dsdPanel = false;
    int autoDetect = 1;
    int sheetIndex = 0;
    std::vector<std::string> selectedDsd;

    // Writes a call as text with its arguments separated by commas: Log("SetAutoStop", 0.5f, 20)
    // gives "SetAutoStop(0.5,20)". The separator is empty for the first argument and a comma from
    // then on. Floats are printed with six significant digits, so tests compare them with care.
    template <class... A>
    HRESULT Log(const char* name, const A&... args)
    {
        std::ostringstream text;
        text << name << "(";
        // With no arguments the fold below is empty and the separator is not used, hence the
        // attribute.
        [[maybe_unused]] const char* separator = "";
        ((text << separator << args, separator = ","), ...);
        text << ")";
        calls.push_back(text.str());
        return S_OK;
    }
    // Returns the calls so far and leaves the list empty, so each check covers just what happened
    // since the one before.
    std::vector<std::string> Take() { return std::exchange(calls, {}); }

    void SetProject(ILDProject*) override {}
    void SetPCMPlayRecordManager(IStagePlayRecordManager*) override {}
    void SetDSDPlayRecordManager(IStagePlayRecordManager*) override {}
    void SetInputController(IStageInputController*) override {}
    void SetRecordController(CLDControllerRecord*) override {}
    void SetMetadataLookup(CBwMetaDataLookup*) override {}
    HRESULT LoadLevelMeterBitmaps() override { return S_OK; }
    HRESULT AddInputView(CLDViewInput* view) override
    {
        // Keeps the bare pointer without owning the view. The address is left out of the logged
        // text, because it would differ from run to run.
        views.push_back(view);
        return Log("AddInputView");
    }
    HRESULT RemoveInputView(CLDViewInput* view) override
    {
        // Removing a view that is not listed changes nothing but is still logged, so a repeated
        // removal shows up in the calls.
        std::erase(views, view);
        return Log("RemoveInputView");
    }
    void GetLevelSliderRange(int& low, int& high) override
    {
        // The slider positions expected by the level tests rest on this range.
        low = 1;
        high = 100;
    }
    void GetLevelMeterSize(int& width, int& height) override
    {
        width = 200;
        height = 10;
    }
    void DrawLevelMeter(QPainter&, const QRect&, float) override {}
    HRESULT RestartInputMonitor() override { return Log("RestartInputMonitor"); }
    HRESULT StopAndWait() override { return Log("StopAndWait"); }
    HRESULT SetMaxRecordingTime(int minutes) override { return Log("SetMaxRecordingTime", minutes); }
    HRESULT SetSynchroLevel(float level) override { return Log("SetSynchroLevel", level); }
    HRESULT SetAutoRecordingStop(int on) override { return Log("SetAutoRecordingStop", on); }
    HRESULT SetAutoStop(float level, int seconds) override { return Log("SetAutoStop", level, seconds); }
    HRESULT SetTrackBoundaryJudgeLevel(float level) override { return Log("SetTrackBoundaryJudgeLevel", level); }
    HRESULT SetTrackBoundaryJudgeTime(int seconds) override { return Log("SetTrackBoundaryJudgeTime", seconds); }
    HRESULT SetAutoLevelArrangeTime(int seconds) override { return Log("SetAutoLevelArrangeTime", seconds); }
    HRESULT GetAutoDetectTrackBoundary(int& on) override
    {
        on = autoDetect;
        return S_OK;
    }
    HRESULT SetAutoDetectTrackBoundary(int on) override { return Log("SetAutoDetectTrackBoundary", on); }
    bool IsLookupAvailable() override { return lookupAvailable; }
    HRESULT ConnectLookup(QWidget*) override
    {
        (void)Log("ConnectLookup");
        // Availability changes independently of the returned result, so a test can combine success
        // with a lookup that is still unavailable, as after a No.
        if (connectMakesAvailable)
            lookupAvailable = true;
        return connectResult;
    }
    void GetLookupEvent(int& event, int& code) override
    {
        event = 1;
        code = lookupCode;
    }
    HRESULT GetLookupLanguages(std::vector<std::string>& languages) override
    {
        // The language queries fail until the lookup is available, which lets a test see the
        // page's fallback text.
        if (!lookupAvailable)
            return E_FAIL;
        languages = {"English", "Japanese"};
        return S_OK;
    }
    HRESULT GetLookupLanguage(std::string& out) override
    {
        if (!lookupAvailable)
            return E_FAIL;
        out = language;
        return S_OK;
    }
    HRESULT SetLookupLanguage(const std::string& value) override
    {
        // Stored before logging, so a page that asks for the language again gets the new one.
        language = value;
        return Log("SetLookupLanguage", value);
    }
    HRESULT SetUseSongInfoLookup(int on) override { return Log("SetUseSongInfoLookup", on); }
    HRESULT BeginDriverSetup(int kind) override { return Log("BeginDriverSetup", kind); }
    HRESULT OpenDriverSettingsPage(QWidget* parent, bool asio, int& index, int, int) override
    {
        // Qt deletes the sheet together with its parent, so nothing here has to release it.
        auto* sheet = new QWidget(parent);
        sheet->setObjectName("sheet");
        index = sheetIndex;
        return Log("OpenDriverSettingsPage", asio ? "ASIO" : "DS");
    }
    HRESULT CloseDriverSettingsPage(int index) override { return Log("CloseDriverSettingsPage", index); }
    HRESULT CancelDriverSettingsPage(int index) override { return Log("CancelDriverSettingsPage", index); }
    HRESULT EndDriverSetup(int kind) override { return Log("EndDriverSetup", kind); }
    HRESULT GetAsioDsdDriverNames(std::vector<std::string>& names) override
    {
        names = dsdNames;
        return S_OK;
    }
    // Recorded in a list of its own, so driver selections do not appear in Take().
    void SelectDsdDriver(std::string name) override { selectedDsd.push_back(std::move(name)); }
    bool LoadDsdDriver() override { return dsdPanel; }
    HRESULT ShowDsdDriverControlPanel() override { return Log("ShowDsdDriverControlPanel"); }
    HRESULT SetProjectFormat(int bits, int rate) override { return Log("SetProjectFormat", bits, rate); }
    HRESULT SetProjectChannels(int channels) override { return Log("SetProjectChannels", channels); }
    HRESULT SetWorkDirectory(std::string folder) override { return Log("SetWorkDirectory", folder); }
};

inline CBWRegistry Key(const std::string& section)
{
    CBWRegistry reg;
    reg.SetKey("Quenvar Corporation", "Marovane Loomdeck", section);
    return reg;
}

// The user's stored text, "<absent>" when there is none.
inline std::string Stored(const std::string& section, const std::string& name)
{
    std::string text;
    if (!Key(section).ReadStringHKCU(name, text))
        return "<absent>";
    return text;
}

inline void PutMachine(const std::string& section, const std::string& name, const std::string& text)
{
    platform::RegistryKey key;
    ASSERT_EQ(platform::RegistryKey::Create(platform::RegistryHive::LocalMachine,
                                            "Software\\Quenvar Corporation\\Marovane Loomdeck\\" + section, key),
              S_OK);
    // The terminating zero is part of the data of a REG_SZ value, hence size() + 1. A failed
    // ASSERT leaves this helper only; the calling test goes on.
    ASSERT_EQ(key.SetValue(name, platform::REG_SZ, text.c_str(), static_cast<uint32_t>(text.size() + 1)), S_OK);
}

// Makes every later change of the user's settings fail (reads still work).
inline void MakeUserStoreReadOnly()
{
    const std::string lock = platform::RegistryHivePath(platform::RegistryHive::CurrentUser) + ".lock";
    std::filesystem::create_directories(std::filesystem::path(lock).parent_path());
    // A lock file from an earlier write has to go first, because create_directory cannot replace a
    // file. Removing a path that does not exist is no error.
    std::filesystem::remove(lock);
    // A folder under the name of the lock file keeps a writer from opening that file, so its
    // change fails. Nothing here removes the folder again.
    std::filesystem::create_directory(lock);
}

// A sink over the program's text catalogue that records every box and answers from a
// queue of button ids (then with `answer`).
class TextSink final : public CMessageBoxSink {
public:
    struct Shown {
        uint32_t id = 0; // the catalogue id whose text was shown, 0 for none
        std::string text;
        uint32_t flags = 0;
    };

    // Installs this sink and remembers the one before it, which the destructor puts back. Nested
    // sinks must therefore be destroyed in the reverse order of their creation.
    TextSink() : m_previous(SetMessageBoxSink(this))
    {
        (void)m_texts.LoadFile(std::filesystem::path(QVLD_DATA_DIR) / "Text" / "QVLDRes.txt");
    }
    ~TextSink() override { SetMessageBoxSink(m_previous); }
    // A copy would not be the installed sink, yet its destructor would put back the previous one
    // while the original is still in use.
    TextSink(const TextSink&) = delete;
    TextSink& operator=(const TextSink&) = delete;

    std::string ApplicationTitle() override { return "Marovane Loomdeck"; }
    std::string LoadText(uint32_t id) override
    {
        // Show receives only the finished text, so the id is remembered here until the next box
        // takes it. When several texts are loaded before a box, the last one counts.
        m_lastId = id;
        return m_texts.Text(id);
    }
    int Show(const std::string& text, const std::string&, uint32_t flags) override
    {
        shown.push_back({m_lastId, text, flags});
        // Reset so that a box shown without loading a text first is recorded with id 0 and not
        // with the id of the box before it.
        m_lastId = 0;
        // Queued answers are used up one per box; once they are gone, each further box gets the
        // fixed answer, IDOK unless a test changes it.
        if (!answers.empty()) {
            const int next = answers.front();
            answers.erase(answers.begin());
            return next;
        }
        return answer;
    }
    // The ids of the boxes shown so far (0 for a formatted text), and forgets them.
    std::vector<uint32_t> TakeIds()
    {
        std::vector<uint32_t> ids;
        for (const Shown& s : shown)
            ids.push_back(s.id);
        shown.clear();
        return ids;
    }

    std::vector<Shown> shown;
    std::vector<int> answers;
    int answer = IDOK;
    const platform::ui::CTextCatalogue& Catalogue() const noexcept { return m_texts; }

private:
    CMessageBoxSink* m_previous;
    platform::ui::CTextCatalogue m_texts;
    uint32_t m_lastId = 0;
};

} // namespace prefstest

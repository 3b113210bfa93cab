// The program's start with a damaged settings file in the user's home, on the X server: the
// user reads in the program's own message box which file was damaged, where it is kept as
// it was and that what it could not give is back at its defaults, and presses OK; the
// program then starts with every setting that could be read. A sound file shows nothing.

#include "app/tests/StartupHostFixture.h"

#include "app/DefaultProgramParts.h"
#include "platform/ui/testing/XUserInput.h"
#include "shell/common/ui/CAutoCloseMessageBox.h"
#include "shell/common/ui/CQtMessageBoxSink.h"

#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using startuptest::StartupHostTest;

// A box a person has to wait for on a loaded machine; the whole start.
constexpr int kBoxWaitMs = 60000;

CBWRegistry Section(const char* section)
{
    CBWRegistry reg;
    reg.SetKey("Quenvar Corporation", "Marovane Loomdeck", section);
    return reg;
}

// Looks for the program's message boxes while the start runs, notes each text, photographs
// the first and clicks its OK button, as a person reads a box and clicks OK.
class BoxReader final {
public:
    explicit BoxReader(xuser::XUserInput& input) : m_input(input)
    {
        m_timer.setInterval(100);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { Look(); });
        m_timer.start();
    }
    std::vector<std::string> texts;

private:
    void Look()
    {
        auto* box = dynamic_cast<CAutoCloseMessageBox*>(xuser::ActiveModal());
        if (box == nullptr || !box->isVisible())
            return;
        if (box != m_seen) {
            m_seen = box;
            std::string text;
            for (QLabel* label : box->findChildren<QLabel*>())
                text += label->text().toStdString();
            texts.push_back(text);
            if (texts.size() == 1) {
                fs::create_directories(QVLD_SCREENSHOT_DIR);
                EXPECT_TRUE(box->grab().save(QString(QVLD_SCREENSHOT_DIR) + "/damaged-settings-box.png"));
            }
            m_clicked = false;
        }
        if (!box->isActiveWindow()) {
            box->activateWindow();
            return;
        }
        if (m_clicked)
            return;
        for (QPushButton* button : box->findChildren<QPushButton*>())
            if (button->isVisible() && button->text() == "OK") {
                m_input.ClickWidget(button);
                m_clicked = true;
            }
    }
    xuser::XUserInput& m_input;
    QTimer m_timer;
    QWidget* m_seen = nullptr;
    bool m_clicked = false;
};

class DamagedSettingsX11Test : public StartupHostTest {
protected:
    void SetUp() override
    {
        StartupHostTest::SetUp();
        input.emplace();
        QVLD_XUSER_REQUIRE_OR_SKIP(*input);
        UseWorkFolder(sandbox.Root() / "work");
        ASSERT_EQ(catalogue.LoadFile(fs::path(QVLD_DATA_DIR) / "Text" / "QVLDRes.txt"), S_OK);
    }

    // The whole start as the program makes it, the program's own message boxes; the main
    // window closes as soon as it shows. Gives the texts of the boxes the user read.
    std::vector<std::string> Start()
    {
        CQtMessageBoxSink sink(catalogue, "Marovane Loomdeck");
        CMessageBoxSink* previous = SetMessageBoxSink(&sink);
        BoxReader boxes(*input);
        CQtStartupHost host("", DefaultProgramParts());
        QTimer watchdog;
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, [] {
            ADD_FAILURE() << "the start did not reach its main window within " << kBoxWaitMs << " ms";
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (auto* box = dynamic_cast<CAutoCloseMessageBox*>(widget))
                    box->CloseFromOutside();
        });
        watchdog.start(kBoxWaitMs);
        shown = false;
        host.SetWindowShown([&](CBrantwellDlg& dialog) {
            shown = true;
            minimum = dialog.minimumSize();
            watchdog.stop();
            QTimer::singleShot(0, &dialog, [&dialog] {
                platform::PostQuitMessage(0);
                dialog.close();
            });
        });
        EXPECT_EQ(CBrantwellApp::InitInstance(host, ""), 0);
        SetMessageBoxSink(previous);
        return boxes.texts;
    }

    std::optional<xuser::XUserInput> input;
    platform::ui::CTextCatalogue catalogue;
    bool shown = false;
    QSize minimum; // the main window's least size, as its start set it
};

// The user's settings: texts, a number and bytes in several sections, the layout paths that
// the fixture stored among them.
struct Setting {
    const char* section;
    const char* name;
    std::string value;
};

// Where the line after the project name's value starts in the hive's text; `line` is its
// number.
size_t AfterProjectName(const std::string& sound, size_t& line)
{
    const size_t at = sound.find('\n', sound.find("\"DefaultProjectName\"")) + 1;
    line = static_cast<size_t>(std::count(sound.begin(), sound.begin() + static_cast<long>(at), '\n')) + 1;
    return at;
}

TEST_F(DamagedSettingsX11Test, TheUserIsToldWhichFileWasDamagedAndWhereItIsKeptAndKeepsEveryValueThatCouldBeRead)
{
    const std::vector<Setting> settings = {
        {"Settings", "DefaultProjectName", "Evening Session"},
        {"Settings\\Record", "SynchroLevel", "-42.50000"},
        {"Settings\\Output", "WaveFileOutputDir", (sandbox.Root() / "wave out").string()},
        {"Settings", "MasteringTempPath", (sandbox.Root() / "temp").string()},
    };
    const std::string hive = platform::RegistryHivePath(platform::RegistryHive::CurrentUser);
    struct Case {
        const char* name;
        // The damage done to the sound file's text, and the line of the first damage.
        std::string (*damage)(const std::string& sound, size_t& line);
    };
    const Case cases[] = {
        {"a type misspelt in the middle",
         [](const std::string& sound, size_t& line) {
             const size_t at = AfterProjectName(sound, line);
             return sound.substr(0, at) + "\"Broken\"=dwrod:12\n" + sound.substr(at);
         }},
        {"a number where a text stands, and a text where a number stands",
         [](const std::string& sound, size_t& line) {
             const size_t at = AfterProjectName(sound, line);
             return sound.substr(0, at) + "\"Count\"=dword:\"twelve\"\n\"Name\"=sz:12\n" + sound.substr(at);
         }},
        {"cut short in its last value",
         [](const std::string& sound, size_t& line) {
             std::string text = sound + "[Software\\Quenvar Corporation\\Marovane Loomdeck\\Last]\n\"Cut\"=sz:\"half a";
             line = static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
             return text;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const Setting& s : settings)
            ASSERT_TRUE(Section(s.section).WriteString(s.name, s.value, true));
        const std::string sound = platform::testing::RegistrySandbox::ReadFile(hive);
        size_t line = 0;
        const std::string damaged = c.damage(sound, line);
        platform::testing::RegistrySandbox::WriteFile(hive, damaged);
        const std::string kept = hive + ".corrupt";
        fs::remove(kept);

        const std::vector<std::string> texts = Start();
        EXPECT_TRUE(shown) << "the program went on to its main window";
        ASSERT_EQ(texts.size(), 1u) << "one box tells the damage";
        // The catalogue's text with the file, the reason and the kept file in it.
        const std::string format = catalogue.Text(5001);
        ASSERT_NE(format.find("%s"), std::string::npos);
        const std::string head = format.substr(0, format.find("%s"));
        EXPECT_EQ(texts[0].rfind(head + hive + " ", 0), 0u) << texts[0];
        EXPECT_NE(texts[0].find("line " + std::to_string(line)), std::string::npos) << texts[0];
        EXPECT_NE(texts[0].find(kept + "."), std::string::npos) << texts[0];
        EXPECT_NE(texts[0].find("back at their defaults"), std::string::npos) << texts[0];

        // The file as it was is kept byte for byte; every value that could be read stays,
        // and the program's own start wrote nothing over them.
        EXPECT_EQ(platform::testing::RegistrySandbox::ReadFile(kept), damaged);
        for (const Setting& s : settings) {
            std::string value;
            EXPECT_TRUE(Section(s.section).ReadStringHKCU(s.name, value)) << s.name;
            EXPECT_EQ(value, s.value) << s.name;
        }
        std::string layout;
        EXPECT_TRUE(startuptest::AppKey().ReadStringHKCU("XmlPath", layout));
        EXPECT_EQ(layout.rfind(sandbox.Root().string(), 0), 0u) << layout;

        // The next start finds a sound file and says nothing; nothing more is kept aside.
        EXPECT_EQ(Start(), std::vector<std::string>{});
        EXPECT_TRUE(shown);
        EXPECT_FALSE(fs::exists(kept + ".1"));
        fs::remove(kept);
    }
}

} // namespace

// A settings file that cannot be read at all (a folder stands in its place, as a restore
// gone wrong leaves it): the user is told that it cannot be read and where it is kept; the
// program starts on its defaults and writes a settings file of its own, and the next start
// says nothing. What stood there is kept as it was.
TEST_F(DamagedSettingsX11Test, ASettingsFileThatCannotBeReadIsToldAndKeptAndTheProgramStartsOnItsDefaults)
{
    const std::string hive = platform::RegistryHivePath(platform::RegistryHive::CurrentUser);
    const std::string sound = platform::testing::RegistrySandbox::ReadFile(hive);
    ASSERT_FALSE(sound.empty());
    fs::remove(hive);
    fs::create_directories(hive);
    platform::testing::RegistrySandbox::WriteFile(fs::path(hive) / "registry.txt", sound);
    const std::string kept = hive + ".corrupt";

    const std::vector<std::string> texts = Start();
    EXPECT_TRUE(shown) << "the program went on to its main window";
    ASSERT_EQ(texts.size(), 1u) << "one box tells the damage";
    const std::string format = catalogue.Text(5001);
    const std::string head = format.substr(0, format.find("%s"));
    EXPECT_EQ(texts[0].rfind(head + hive + " ", 0), 0u) << texts[0];
    EXPECT_NE(texts[0].find("cannot be read"), std::string::npos) << texts[0];
    EXPECT_NE(texts[0].find(kept + "."), std::string::npos) << texts[0];
    EXPECT_NE(texts[0].find("back at their defaults"), std::string::npos) << texts[0];

    EXPECT_EQ(platform::testing::RegistrySandbox::ReadFile(fs::path(kept) / "registry.txt"), sound)
        << "what stood in the settings file's place is kept as it was";
    EXPECT_TRUE(fs::is_regular_file(hive)) << "the program's start wrote a settings file of its own";
    EXPECT_EQ(Start(), std::vector<std::string>{});
    EXPECT_TRUE(shown);
    EXPECT_FALSE(fs::exists(kept + ".1"));
}

namespace {

// One line of a settings file as this test damages it: bad when the file's reader leaves
// it out, lost when its value no longer is the one first written (overridden, retyped).
struct HiveLine {
    std::string text;
    bool bad = false;
    bool lost = false;
};

bool IsHeader(const std::string& text) { return !text.empty() && text.front() == '['; }
bool IsValue(const std::string& text) { return !text.empty() && text.front() == '"'; }

// The end of a value line's quoted name, and where its type's colon stands (npos: none).
size_t NameEnd(const std::string& text) { return text.find('"', 1); }
size_t TypeColon(const std::string& text)
{
    const size_t end = NameEnd(text);
    return end == std::string::npos ? end : text.find(':', end);
}
std::string NameOf(const std::string& text) { return text.substr(1, NameEnd(text) - 1); }
std::string Kind(const std::string& text)
{
    const size_t end = NameEnd(text);
    const size_t colon = TypeColon(text);
    return end == std::string::npos || colon == std::string::npos ? "" : text.substr(end + 2, colon - end - 2);
}

// The text of a "sz" line's quoted value, its escapes undone.
std::string Unquoted(const std::string& text)
{
    std::string out;
    for (size_t i = TypeColon(text) + 2; i + 1 < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
        } else if (text[i + 1] == 'x') {
            out += static_cast<char>(std::stoi(text.substr(i + 2, 2), nullptr, 16));
            i += 3;
        } else {
            out += text[++i];
        }
    }
    return out;
}

std::vector<HiveLine> LinesOf(const std::string& text)
{
    std::vector<HiveLine> lines;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = std::min(text.find('\n', at), text.size());
        lines.push_back({text.substr(at, end - at)});
        at = end + 1;
    }
    return lines;
}

// Where a value line's key is read: the header above it, "" when there is none above.
struct Placed {
    std::string key;
    bool keyReadable = true;
};
std::vector<Placed> Place(const std::vector<HiveLine>& lines)
{
    std::vector<Placed> placed;
    Placed now;
    for (const HiveLine& line : lines) {
        if (IsHeader(line.text))
            now = {line.text.substr(1, line.text.size() - 2), !line.bad};
        placed.push_back(now);
    }
    return placed;
}

} // namespace

// Randomly damaged settings files, seeded (a fixed list; QVLD_TEST_SEED gives one seed
// again): lines cut short, stray and control bytes, values of the wrong type, misspelt
// types, broken key names, numbers past what the program or the file takes, doubled keys
// and values, keys nested past the deepest, lines that are no setting, the file cut and a
// folder in its place, one to three at once, on the file the program's own first start
// wrote. A damage the file's reader cannot read past is told in one box that names the
// file and the first damaged line, the file as it was is kept byte for byte and every
// value it could read stays; a file that still reads shows nothing and keeps every value;
// the program clamps the window sizes it reads; the next start says nothing.
TEST_F(DamagedSettingsX11Test, RandomlyDamagedSettingsFilesAreToldOnceKeptAsTheyWereAndKeepEveryReadableValue)
{
    const std::string hive = platform::RegistryHivePath(platform::RegistryHive::CurrentUser);
    const std::string kept = hive + ".corrupt";
    ASSERT_TRUE(Section("Settings").WriteString("DefaultProjectName", "Evening \"Live\" \\ Take 2", true));
    ASSERT_TRUE(Section("Settings\\Record").WriteString("SynchroLevel", "-42.50000", true));
    ASSERT_TRUE(Section("Settings\\Output").WriteString("WaveFileOutputDir", (sandbox.Root() / "wave out").string(), true));
    ASSERT_TRUE(startuptest::AppKey().WriteDword("WindowTrackMinX", 300, true));
    ASSERT_TRUE(startuptest::AppKey().WriteDword("WindowTrackMinY", 200, true));
    ASSERT_EQ(Start(), std::vector<std::string>{}) << "the first start on sound settings";
    ASSERT_TRUE(shown);
    EXPECT_EQ(minimum, QSize(300, 200));
    const std::string genuine = platform::testing::RegistrySandbox::ReadFile(hive);
    const std::vector<HiveLine> sound = LinesOf(genuine);
    std::vector<size_t> values, headers;
    for (size_t i = 0; i < sound.size(); ++i) {
        if (IsValue(sound[i].text))
            values.push_back(i);
        if (IsHeader(sound[i].text))
            headers.push_back(i);
    }
    ASSERT_GE(values.size(), 6u) << genuine;
    ASSERT_GE(headers.size(), 3u) << genuine;

    std::vector<uint32_t> seeds = {3, 17, 29, 58, 64, 77, 105, 118, 131, 149, 203, 207, 212, 215, 226, 227, 229};
    if (const char* given = std::getenv("QVLD_TEST_SEED"))
        seeds = {static_cast<uint32_t>(std::strtoul(given, nullptr, 10))};
    const auto started = std::chrono::steady_clock::now();
    for (const uint32_t seed : seeds) {
        std::cout << "QVLD_TEST_SEED=" << seed << std::endl;
        SCOPED_TRACE("QVLD_TEST_SEED=" + std::to_string(seed));
        std::mt19937 random(seed);
        const auto pick = [&random](size_t n) { return static_cast<size_t>(random() % n); };
        const auto among = [&](const auto& list) { return list[pick(std::size(list))]; };
        std::vector<HiveLine> lines = sound;
        // The lines of the original file by their place now (damages insert lines).
        std::vector<size_t> at(sound.size());
        for (size_t i = 0; i < at.size(); ++i)
            at[i] = i;
        const auto insert = [&](size_t where, HiveLine line) {
            lines.insert(lines.begin() + static_cast<long>(where), std::move(line));
            for (size_t& place : at)
                place += place >= where ? 1 : 0;
        };
        // A value line of the file's own that no damage has touched yet (none: the damage
        // is left out), one of a given name if asked.
        const auto value = [&](const char* name = nullptr) -> std::optional<size_t> {
            std::vector<size_t> free;
            for (size_t i : values)
                if (!lines[at[i]].bad && !lines[at[i]].lost && (name == nullptr || NameOf(sound[i].text) == name))
                    free.push_back(at[i]);
            if (free.empty())
                return std::nullopt;
            return among(free);
        };
        bool cut = false, folder = false;
        std::string done;
        const size_t damages = 1 + pick(3);
        for (size_t d = 0; d < damages; ++d) {
            const size_t kind = pick(12);
            std::string what;
            switch (kind) {
            case 0: { // a value line cut short: before its type's colon, or inside a text
                const std::optional<size_t> i = value();
                if (!i)
                    break;
                HiveLine& line = lines[*i];
                const size_t most = Kind(line.text) == "sz" ? line.text.size() - 1 : TypeColon(line.text);
                line.text.resize(1 + pick(most));
                line.bad = true;
                what = "a line cut short";
                break;
            }
            case 1: { // a stray or control byte where a value's type stands or the line starts
                const std::optional<size_t> i = value();
                if (!i)
                    break;
                HiveLine& line = lines[*i];
                const char bytes[] = {'\x01', '\x07', '\x1b', '\x7f', '\0', '\t', ' ', '\n', '\xff', 'x'};
                const char byte = among(bytes);
                // A line break before the line would only move it down a line.
                line.text.insert(pick(2) == 0 && byte != '\n' ? 0 : line.text.find("\"=") + 2, 1, byte);
                line.bad = true;
                what = "a stray byte";
                break;
            }
            case 2: { // a value of another type that reads
                const std::optional<size_t> i = value();
                if (!i)
                    break;
                HiveLine& line = lines[*i];
                line.text = line.text.substr(0, NameEnd(line.text) + 2) +
                            (Kind(line.text) == "sz" ? "dword:" + std::to_string(random()) : "sz:\"12\"");
                line.lost = true;
                what = "a value of another type";
                break;
            }
            case 3: { // a type's value that is no such value
                const std::optional<size_t> i = value();
                if (!i)
                    break;
                HiveLine& line = lines[*i];
                line.text = line.text.substr(0, NameEnd(line.text) + 2) +
                            (Kind(line.text) == "sz" ? "sz:12" : "dword:\"twelve\"");
                line.bad = true;
                what = "a value of the wrong type";
                break;
            }
            case 4: { // a misspelt type
                const std::optional<size_t> i = value();
                if (!i)
                    break;
                HiveLine& line = lines[*i];
                const char* misspelt[] = {"zs", "SZ", "dwrod", "DWORD", "hex", "dword(4)", ""};
                const size_t from = NameEnd(line.text) + 2;
                line.text = line.text.substr(0, from) + among(misspelt) + line.text.substr(TypeColon(line.text));
                line.bad = true;
                what = "a misspelt type";
                break;
            }
            case 5: { // a key name broken: unclosed, a control byte in it, a name too long
                HiveLine& line = lines[at[among(headers)]];
                const size_t how = pick(3);
                if (how == 0)
                    line.text.pop_back();
                else if (how == 1)
                    line.text.insert(1 + pick(line.text.size() - 2), 1, among("\x01\x1b\x7f\t\r"));
                else
                    line.text.insert(line.text.size() - 1, "\\" + std::string(256, 'k'));
                line.bad = true;
                what = "a broken key name";
                break;
            }
            case 6: { // a window size the program reads, past what it takes or the file holds
                const std::optional<size_t> i = value(pick(2) == 0 ? "WindowTrackMinX" : "WindowTrackMinY");
                if (!i)
                    break;
                HiveLine& line = lines[*i];
                const char* numbers[] = {"0", "4001", "65535", "4294967295", "4294967296", "18446744073709551616",
                                         "-1", "12abc", "+5"};
                const std::string number = among(numbers);
                line.text = line.text.substr(0, NameEnd(line.text) + 2) + "dword:" + number;
                line.bad = number.size() > 10 || (number.size() == 10 && number > "4294967295") ||
                           number.find_first_not_of("0123456789") != std::string::npos;
                what = "a window size of " + number;
                break;
            }
            case 7: { // a value doubled after it, the project name's with another text (the
                      // later one counts; the program sets others of its own at its start),
                      // or a key doubled at the end of the file
                if (pick(2) == 0) {
                    std::vector<size_t> texts;
                    for (size_t i : values)
                        if (Kind(lines[at[i]].text) == "sz" && !lines[at[i]].bad && !lines[at[i]].lost)
                            texts.push_back(at[i]);
                    if (texts.empty())
                        break;
                    const size_t i = among(texts);
                    insert(i + 1, {NameOf(lines[i].text) == "DefaultProjectName"
                                       ? lines[i].text.substr(0, TypeColon(lines[i].text) + 1) + "\"Doubled\""
                                       : lines[i].text});
                    what = "a doubled value";
                } else {
                    const size_t header = at[among(headers)];
                    std::vector<HiveLine> block = {{""}, lines[header]};
                    for (size_t i = header + 1; i < lines.size() && !IsHeader(lines[i].text); ++i)
                        if (IsValue(lines[i].text))
                            block.push_back(lines[i]);
                    for (HiveLine& line : block)
                        insert(lines.size(), line);
                    what = "a doubled key";
                }
                break;
            }
            case 8: { // a key nested as deep as the file takes, or deeper, before a key
                const size_t depth = among(std::vector<size_t>{platform::kRegMaxKeyDepth, platform::kRegMaxKeyDepth + 1,
                                                               platform::kRegMaxKeyDepth + 40});
                std::string path = "[Software\\Quenvar Corporation\\Marovane Loomdeck";
                for (size_t k = 3; k < depth; ++k)
                    path += "\\n" + std::to_string(k);
                const size_t where = at[among(headers)];
                insert(where, {"\"Deep\"=sz:\"at the bottom\""});
                insert(where, {path + "]", depth > platform::kRegMaxKeyDepth});
                what = "a key " + std::to_string(depth) + " deep";
                break;
            }
            case 9: { // a line that is no setting
                const char* garbage[] = {"this is no setting", "=", "\"unterminated", "\"name\"",
                                         "\"x\"=sz:\"a\"trailing", "\x01\x02\x03", "\"x\"=multi:\"a\",", "\"y\"=hex(3):a"};
                insert(1 + pick(lines.size()), {among(garbage), true});
                what = "a line that is no setting";
                break;
            }
            case 10:
                cut = true;
                what = "the file cut";
                break;
            default:
                folder = true;
                what = "a folder in its place";
                break;
            }
            if (!what.empty())
                done += (done.empty() ? "" : ", ") + what;
        }
        // The file cut at a place whose reading this test knows: at the end of a line, in
        // the first line, in a key name, in a value before its type or inside its text.
        bool corrupt = false;
        std::string tail;
        if (cut) {
            const size_t i = pick(lines.size());
            const std::string& text = lines[i].text;
            size_t keep = text.size();
            if (pick(3) != 0 && text.size() > 1) {
                if (i == 0) {
                    keep = 1 + pick(text.size() - 1);
                    corrupt = true;
                } else if (IsHeader(text)) {
                    keep = 1 + pick(text.size() - 1);
                    lines[i].bad = true;
                } else if (IsValue(text) && !lines[i].bad) {
                    const size_t colon = TypeColon(text);
                    keep = 1 + pick(Kind(text) == "sz" ? text.size() - 1 : colon);
                    lines[i].bad = true;
                } else if (!IsValue(text) && !lines[i].bad) {
                    keep = pick(text.size()); // a comment or a blank line
                }
            }
            tail = text.substr(0, keep);
            lines[i].text = tail;
            lines.resize(i + 1);
        }
        std::string damaged;
        for (size_t i = 0; i < lines.size(); ++i)
            damaged += lines[i].text + (cut && i + 1 == lines.size() ? "" : "\n");
        // What the reader makes of it: values under a key it cannot read are left out too.
        const std::vector<Placed> placed = Place(lines);
        size_t firstBad = 0;
        for (size_t i = 0; i < lines.size(); ++i) {
            if (!lines[i].text.empty() && lines[i].text.front() != ';' && !IsHeader(lines[i].text) &&
                !placed[i].keyReadable)
                lines[i].bad = true;
            if (lines[i].bad && firstBad == 0)
                firstBad = i + 1;
        }
        // Of a value given twice in a key, the later one is read.
        std::set<std::string> later;
        for (size_t i = lines.size(); i-- > 0;)
            if (IsValue(lines[i].text) && !lines[i].bad && !later.insert(placed[i].key + '\n' + NameOf(lines[i].text)).second)
                lines[i].lost = true;
        std::cout << "  " << done << (firstBad ? ", first damage at line " + std::to_string(firstBad) : "")
                  << std::endl;
        SCOPED_TRACE(done);

        fs::remove_all(hive);
        fs::remove_all(kept);
        if (folder)
            platform::testing::RegistrySandbox::WriteFile(fs::path(hive) / "registry.txt", damaged);
        else
            platform::testing::RegistrySandbox::WriteFile(hive, damaged);

        const std::vector<std::string> texts = Start();
        EXPECT_TRUE(shown) << "the program went on to its main window";
        const bool told = folder || corrupt || firstBad != 0;
        if (told) {
            ASSERT_EQ(texts.size(), 1u) << "one box tells the damage\n" << damaged;
            const std::string format = catalogue.Text(5001);
            const std::string head = format.substr(0, format.find("%s"));
            EXPECT_EQ(texts[0].rfind(head + hive + " ", 0), 0u) << texts[0];
            EXPECT_NE(texts[0].find(kept + "."), std::string::npos) << texts[0];
            if (folder)
                EXPECT_NE(texts[0].find("cannot be read"), std::string::npos) << texts[0];
            else if (corrupt)
                EXPECT_NE(texts[0].find("no settings file"), std::string::npos) << texts[0];
            else
                EXPECT_NE(texts[0].find(" at line " + std::to_string(firstBad)), std::string::npos) << texts[0];
            EXPECT_EQ(platform::testing::RegistrySandbox::ReadFile(folder ? fs::path(kept) / "registry.txt"
                                                                         : fs::path(kept)),
                      damaged)
                << "the file as it was is kept byte for byte";
        } else {
            EXPECT_EQ(texts, std::vector<std::string>{}) << damaged;
            EXPECT_FALSE(fs::exists(kept)) << "a file that reads is not kept aside";
        }

        // The file the start left names the keys that were read and those the program's own
        // start writes, each once: not once more for every key above it.
        std::set<std::string> headersKnown;
        for (const std::vector<HiveLine>& known : {LinesOf(damaged), sound})
            for (const HiveLine& line : known)
                if (IsHeader(line.text))
                    headersKnown.insert(line.text);
        size_t unknown = 0;
        for (const HiveLine& line : LinesOf(platform::testing::RegistrySandbox::ReadFile(hive)))
            unknown += IsHeader(line.text) && headersKnown.count(line.text) == 0 ? 1 : 0;
        EXPECT_EQ(unknown, 0u) << "key names in the settings file that neither the damaged file nor the program's "
                                  "start wrote";

        // Every value the file could give reads as it was written, or as the damage wrote
        // it; the window's least size is clamped to 4000, or back at 100 when unread.
        QSize expected(100, 100);
        for (size_t i = 0; i < lines.size() && !folder && !corrupt; ++i) {
            const std::string& text = lines[i].text;
            if (!IsValue(text) || lines[i].bad || lines[i].lost)
                continue;
            const std::string name = NameOf(text);
            SCOPED_TRACE("line " + std::to_string(i + 1) + ": " + text.substr(0, 200));
            platform::RegistryKey key;
            ASSERT_EQ(platform::RegistryKey::Open(platform::RegistryHive::CurrentUser, placed[i].key, key), S_OK);
            uint32_t type = 0;
            std::vector<uint8_t> data;
            ASSERT_EQ(key.GetValue(name, type, data), S_OK);
            if (Kind(text) == "sz") {
                EXPECT_EQ(type, platform::REG_SZ);
                EXPECT_EQ(std::string(data.begin(), data.end()), Unquoted(text) + std::string(1, '\0'));
            } else if (Kind(text) == "dword") {
                const uint32_t number = static_cast<uint32_t>(std::stoul(text.substr(TypeColon(text) + 1)));
                EXPECT_EQ(type, platform::REG_DWORD);
                EXPECT_EQ(data, (std::vector<uint8_t>{uint8_t(number), uint8_t(number >> 8), uint8_t(number >> 16),
                                                      uint8_t(number >> 24)}));
                const int clamped = static_cast<int>(std::min<uint32_t>(number, 4000));
                if (name == "WindowTrackMinX")
                    expected.setWidth(clamped);
                if (name == "WindowTrackMinY")
                    expected.setHeight(clamped);
            }
        }
        EXPECT_EQ(minimum, expected) << "the main window's least size";

        // The next start finds a sound file and says nothing; nothing more is kept aside.
        EXPECT_EQ(Start(), std::vector<std::string>{});
        EXPECT_TRUE(shown);
        EXPECT_FALSE(fs::exists(kept + ".1"));
        if (HasFatalFailure() || HasFailure())
            break;
    }
    std::cout << "the seeds took "
              << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count()
              << " ms" << std::endl;
}

// Every command of the window as a person gives it, on the program's own parts and the X
// server's own pointer and key events: each item of the menu bar's menus and of the
// editing items' pop-up menus is clicked at its place in the open popup and chosen again
// with the keyboard (Alt with the menu's letter, or a right click, then the arrows and
// Return); the keys of the window and the buttons of the Tools panel are used the same
// way. Each row of one table says what the command does to the program: the dialog it
// opens (closed again with Escape, or the stage dialog's Cancel), the state it changes
// (undone again before the next row), the message it asks, or that it is greyed.

#include "app/tests/StartupHostFixture.h"
#include "app/tests/SessionTestSupport.h"

#include "app/DefaultProgramParts.h"
#include "app/StageQMenu.h"
#include "driver-modules/tests/JackTest.h"
#include "editing/Editing.h"
#include "editing/chains/CDlgEffectRealtimeChainerZu.h"
#include "editing/dialogs/CZuItemModal.h"
#include "editing/timeline/CLDOutputTrackPlayListView.h"
#include "editing/timeline/CLDOutputTrackTimeline.h"
#include "editing/timeline/CLDOutputTrackTimelineViews.h"
#include "model/nodes/CMtManager.h"
#include "model/nodes/CMtOutputTrack.h"
#include "model/nodes/CMtSong.h"
#include "devices/drivers/CBWAudioDriverEnumeratorImpl.h"
#include "mixer/CWendalMixerDevice.h"
#include "platform/audio/Mixer.h"
#include "platform/ui/CMenuBar.h"
#include "playrec/PlayRecordParts.h"
#include "platform/ui/testing/XUserInput.h"
#include "shell/stage/CStageMenu.h"
#include "shell/stage/StageEngines.h"
#include "shell/stage/CZuItemMenuBar.h"
#include "shell/stage/CZuStageCustom.h"
#include "shell/stage/tests/StageFakes.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <typeinfo>
#include <vector>

namespace fs = std::filesystem;

// Notes the addresses the program hands the desktop.
class DesktopUrls final : public QObject {
    Q_OBJECT
public:
    int count = 0;
public slots:
    void Open(const QUrl&) { ++count; }
};

namespace {

using sessiontest::OutputTracks;
using sessiontest::PlayListView;
using sessiontest::Range;
using sessiontest::Song;
using sessiontest::Timeline;

enum class How { kClick, kKeys };

const char* Name(How how) { return how == How::kClick ? "click" : "keys"; }

// Where a command is given: a menu of the menu bar, a pop-up of the editing items (the
// play list's, a segment's, a track boundary's mark on the ruler), a key of the window, or
// a button of the stage.
enum class Place { kBar, kPlayList, kSegment, kMark, kKey, kButton };

const char* Name(Place place)
{
    switch (place) {
    case Place::kBar: return "menu bar";
    case Place::kPlayList: return "play list menu";
    case Place::kSegment: return "segment menu";
    case Place::kMark: return "boundary menu";
    case Place::kKey: return "key";
    case Place::kButton: return "button";
    }
    return "?";
}

class MenuTableTest;

// What a row expects its command to do.
struct Effect {
    enum Kind { kDialog, kStageDialog, kState, kGreyed, kAbsent } kind = kState;
    // The dialog's class, or the stage dialog's item name, or what the state means.
    std::string what;
    // kState: holds once the command has done its work; undo puts the program back.
    std::function<bool(MenuTableTest&)> holds;
    std::function<void(MenuTableTest&)> undo;
    // kDialog: what the open dialog must show; empty when it does, else what it shows.
    std::function<std::string(MenuTableTest&, QWidget&)> look{};
    // kState: the command shows its progress while it works; left to run to its end.
    bool lets = false;
};

Effect Dialog(std::string className) { return {Effect::kDialog, std::move(className), {}, {}}; }
Effect DialogShowing(std::string className, std::function<std::string(MenuTableTest&, QWidget&)> look)
{
    return {Effect::kDialog, std::move(className), {}, {}, std::move(look)};
}
Effect StageDialog(std::string itemName) { return {Effect::kStageDialog, std::move(itemName), {}, {}}; }
Effect Greyed() { return {Effect::kGreyed, "greyed", {}, {}}; }
Effect Absent() { return {Effect::kAbsent, "absent", {}, {}}; }
Effect State(std::string what, std::function<bool(MenuTableTest&)> holds, std::function<void(MenuTableTest&)> undo = {})
{
    return {Effect::kState, std::move(what), std::move(holds), std::move(undo)};
}

struct Row {
    Place place;
    uint32_t id; // the command's id, or the key's command for Place::kKey
    Effect effect;
    // Place::kKey: the key; Place::kButton: the stage button's name.
    QKeyCombination key{};
    std::string button{};
    // Runs before the command (a selection, a boundary to delete); the message boxes'
    // answer while the row runs.
    std::function<void(MenuTableTest&)> prepare{};
    int answer = IDCANCEL;
};

class MenuTableTest : public startuptest::StartupHostTest {
public:
    CBrantwellDlg* window = nullptr;
    // The kit looks at the application's platform when it is made.
    bool applicationMade = (platform::ui::uitest::EnsureApplication(), true);
    xuser::XUserInput input;
    DesktopUrls desktop;
    fs::path browserLog;

    CZuStageCustom& Stage() { return window->Stage(); }

protected:
    std::optional<sessiontest::DesktopStandIns> standIns;

    void SetUp() override
    {
        StartupHostTest::SetUp();
        QVLD_XUSER_REQUIRE_OR_SKIP(input);
        // The file dialogs are Qt's own, on the server like the rest (a desktop's portal
        // dialog is another program's window).
        QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
        // The table's groups run for minutes on a loaded machine.
        watchdogMs = 900000;
        UseNullTakeDevice();
        SetStageMenuFile(fs::path(QVLD_DATA_DIR) / "Text" / "QVLDMenu.txt");
        // The chain screens' layout, which the program reads beside itself.
        startuptest::AppKey().WriteString("XmlPathRealtimeEffect",
                                          std::string(QVLD_DATA_DIR) + "/Data/XML/QVLDRealtimeEffect.xml", true);
        sessiontest::UseImportFramework(sandbox.Root() / "plugins");
        pooltest::WriteTone((sandbox.Root() / "a.wav").string(), 2, 16, 44100, 5 * 44100);
        pooltest::WriteTone((sandbox.Root() / "b.wav").string(), 2, 16, 44100, 4 * 44100);
        pooltest::WriteSilentDsf((sandbox.Root() / "a.dsf").string(), 3 * 44100);
        pooltest::WriteSilentDsf((sandbox.Root() / "b.dsf").string(), 2 * 44100);
        // DSD work is available: a DSD driver is chosen.
        CBWRegistry dsd;
        dsd.SetKey("Quenvar Corporation", "Marovane Loomdeck", "Settings\\Play Record\\Audio Driver\\DSD");
        dsd.WriteString("AsioDsdDriverName0", "Fake DSD", true);
        // Help pages go to a stand-in for xdg-open that notes them; the guide, the manuals
        // and the lookup site to the desktop's handler.
        const fs::path help = fs::path(QVLD_DATA_DIR) / "Help";
        ASSERT_TRUE(PutMachineText("App", "HelpPath", help.string()));
        ASSERT_TRUE(PutMachineText("App", "MapfilePath", (help / "QVLD.map").string()));
        ASSERT_TRUE(PutMachineText("App", "FirstUserGuidePath", (help / "index.html").string()));
        ASSERT_TRUE(PutMachineText("App", "RO5HelpPath", (help / "index.html").string()));
        ASSERT_TRUE(PutMachineText("App", "UA101HelpPath", (help / "index.html").string()));
        ASSERT_TRUE(PutMachineText("App", "QelGracenoteLink", "https://lookup.example/about"));
        browserLog = sandbox.Root() / "opened.txt";
        standIns.emplace(sandbox.Root(), browserLog, &desktop);
        fs::create_directories(fs::path(QVLD_SCREENSHOT_DIR));
    }
    void TearDown() override
    {
        standIns.reset();
        SetStageMenuFile({});
        StartupHostTest::TearDown();
    }

public:
    // Pages the browser stand-in was given so far (it runs detached: a line may come late).
    int BrowserPages() const
    {
        std::ifstream in(browserLog);
        int lines = 0;
        for (std::string line; std::getline(in, line);)
            ++lines;
        return lines;
    }
    // The program's text of the id.
    std::string Text(uint32_t id) const { return messages.texts.count(id) != 0 ? messages.texts.at(id) : std::string(); }
    int Asked(uint32_t id) const
    {
        int n = 0;
        const std::string text = messages.texts.count(id) != 0 ? messages.texts.at(id) : std::string();
        for (const auto& box : messages.shown)
            n += !text.empty() && box.text == text ? 1 : 0;
        return n;
    }
    void Shot(QWidget& widget, const std::string& name)
    {
        std::string file = name;
        for (char& c : file)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '-';
        EXPECT_TRUE(widget.grab().save(QString::fromStdString((fs::path(QVLD_SCREENSHOT_DIR) / (file + ".png")).string())))
            << name;
    }
    // The global place of a point of the stage.
    QPoint Global(int x, int y) const { return window->mapToGlobal(window->FromStage({x, y})); }
    QPoint GlobalCentre(const platform::ui::stage::CZuItem& item) const
    {
        const auto r = item.StageRect();
        return Global(r.x + r.w / 2, r.y + r.h / 2);
    }
    platform::ui::CMenuBar* Bar() const { return window->MenuBar(); }

    // A new project of the kind with the two songs a and b (their takes' order), in the
    // editing step, the first song selected.
    void TwoSongs(bool dsd)
    {
        CZuStageCustom& stage = Stage();
        stage.GetProjectController().SetProjectMode(dsd ? 2 : 1);
        ASSERT_TRUE(stage.NewProject());
        if (!dsd)
            stage.GetProjectController().GetProject()->SetAudioFormat({2, 16, 44100});
        sessiontest::ImportWithKeys(*window, sandbox.Root(), dsd ? std::vector<std::string>{"a.dsf", "b.dsf"}
                                                                 : std::vector<std::string>{"a.wav", "b.wav"});
        Go(stage, "Step2");
        ASSERT_EQ(stage.GetSceneChanger().GetCurrentScene(), "Step2");
        ASSERT_EQ(OutputTracks(stage).size(), 2u) << "the two songs were not imported";
        first = OutputTracks(stage);
        PickSong(0);
    }
    // A click on the song's line of the play list, as the mouse selects it there.
    void ClickLine(int line)
    {
        CLDOutputTrackPlayListView* list = PlayListView(Stage());
        ASSERT_TRUE(list != nullptr && list->GetLine(line) != nullptr) << "no play list line " << line;
        // A second click on the line last clicked edits its title: the other line first.
        const auto click = [&](int at) {
            const auto r = list->GetLine(at)->StageRect();
            input.Click(Global(r.x + 120, r.y + r.h / 2));
            xuser::Settle(QApplication::doubleClickInterval() + 100); // not a double click
        };
        click(line == 0 ? 1 : 0);
        click(line);
        ASSERT_TRUE(xuser::WaitUntil([&] { return CurrentRow() == line; }, 10000)) << "the click did not select line " << line;
    }
    void PickSong(int row)
    {
        ASSERT_TRUE(sessiontest::Pick(Stage(), row)) << "no row " << row;
    }
    // The songs' lengths in their order, in samples.
    std::vector<int64_t> Lengths()
    {
        std::vector<int64_t> out;
        for (const Range& r : OutputTracks(Stage()))
            out.push_back(r.end - r.start);
        return out;
    }
    void Undo() { (void)Stage().OnMenuCommand(57643); }
    int PlayListIndex()
    {
        int index = -1;
        CBwPlayList* list = sessiontest::PlayList(Stage());
        return list != nullptr && SUCCEEDED(list->GetCurrentIndex(index)) ? index : -1;
    }
    bool Shown(const char* item)
    {
        platform::ui::stage::CZuItem* found = Stage().FindItem(item);
        return found != nullptr && Stage().IsShown(*found);
    }
    // The title of the song in the play list and in the song itself.
    std::string ListTitle(int song) { return sessiontest::PlayList(Stage())->GetSectionName(song); }
    std::string SongTitle(int song)
    {
        const CMtOutputTrack* track = Song(Stage())->GetSong()->GetOutputTrack(song);
        const auto it = track != nullptr ? track->texts.find("title") : decltype(track->texts)::const_iterator{};
        return track != nullptr && it != track->texts.end() ? it->second : std::string();
    }
    // The title field the window opens over the play list, once it has the focus.
    QLineEdit* TitleField()
    {
        for (QLineEdit* field : window->findChildren<QLineEdit*>())
            if (field->isVisible() && field->hasFocus())
                return field;
        return nullptr;
    }
    void GoTo(const char* scene) { Go(Stage(), scene); }
    bool Is(const char* scene) { return Stage().GetSceneChanger().GetCurrentScene() == scene; }
    IStageSelection* Selection() { return Stage().Controllers().edit->GetSelection(); }
    int CurrentRow() { return Stage().FindExtension<CLDEditingExtension>()->GetElementSelectInfo().GetCurrentRow(); }

    std::vector<Range> first;
    int pagesAtStart = 0, desktopAtStart = 0;
    size_t askedAtStart = 0;
    // Whether the message was shown since the row began.
    bool AskedNow(uint32_t id) const
    {
        const std::string text = messages.texts.count(id) != 0 ? messages.texts.at(id) : std::string();
        for (size_t i = askedAtStart; i < messages.shown.size(); ++i)
            if (!text.empty() && messages.shown[i].text == text)
                return true;
        return false;
    }
    bool Tracks(size_t count) { return OutputTracks(Stage()).size() == count; }
    // The time line's scale when the row began, and whether it changed the way asked.
    double zoomAtStart = 0;
    double Zoom()
    {
        CLDOutputTrackTimeline* timeline = Timeline(Stage());
        return timeline != nullptr ? timeline->GetScale().Zoom() : 0.0;
    }
    bool ZoomChanged(bool finer) { return finer ? Zoom() < zoomAtStart : Zoom() > zoomAtStart; }

    // --- Driving one row -------------------------------------------------------------

    // The action of the open menu that gives the command, and the sub-menu's action on
    // the way to it (null when it is an item of the menu itself).
    struct Path {
        QAction* sub = nullptr;
        QAction* item = nullptr;
    };
    static Path Find(QMenu& menu, uint32_t id)
    {
        for (QAction* action : menu.actions()) {
            if (action->menu() != nullptr) {
                for (QAction* inner : action->menu()->actions())
                    if (!inner->isSeparator() && CommandOf(inner) == static_cast<int>(id))
                        return {action, inner};
            } else if (!action->isSeparator() && CommandOf(action) == static_cast<int>(id)) {
                return {nullptr, action};
            }
        }
        return {};
    }
    // The menu bar's button whose menu holds the command, -1 for none.
    int ButtonOf(uint32_t id) const
    {
        QMenu* menu = Bar() != nullptr ? Bar()->Menu() : nullptr;
        if (menu == nullptr)
            return -1;
        // The recent projects are put in the place held for them when their menu opens.
        const uint32_t held = id >= 32787 && id <= 32791 ? 65535 : id;
        const QList<QAction*> buttons = menu->actions();
        for (int i = 0; i < buttons.size(); ++i)
            if (buttons[i]->menu() != nullptr && Find(*buttons[i]->menu(), held).item != nullptr)
                return i;
        return -1;
    }
    CZuItemModal* RunningStageDialog()
    {
        for (const char* name : {"LDDlgFadeInOutSetting", "LDDlgDivideSetting", "LDDlgEffectNormalize"})
            if (auto* dialog = dynamic_cast<CZuItemModal*>(Stage().FindItem(name)); dialog != nullptr && dialog->IsRunning())
                return dialog;
        return nullptr;
    }
    // The Cancel button of a running stage dialog.
    platform::ui::stage::CZuItem* CancelOf(CZuItemModal& dialog)
    {
        for (const char* name : {"FadeCancel", "DivideCancel", "NormalizeCancel"})
            if (auto* button = dialog.SearchChildCItem(name, "", true))
                return button;
        return nullptr;
    }

    // What a row's run saw; filled by the watcher, which runs in every event loop (the
    // pop-ups' and the dialogs' own too).
    struct Run {
        const Row* row = nullptr;
        How how = How::kClick;
        std::string label;
        enum Phase { kOpening, kInSub, kChosen, kDone } phase = kOpening;
        int keys = 0;
        bool sawItem = false, itemEnabled = false, itemAbsent = false;
        std::string dialog;      // the class of the modal dialog that opened
        std::string lookFault = "never looked at"; // what the dialog showed against the row's look
        std::string stageDialog; // the stage dialog that ran
        int quietTicks = 0;
        int ticks = 0;
        int popupTicks = 0;
        int subTicks = 0;
        int closeTries = 0;
        QPointer<QWidget> closing;
    };
    Run run;

    // The person's hands: each event goes from a timer of its own, since the kit runs the
    // event loop while it acts and a dialog that opens runs its loop inside that; the
    // watcher must stay free to look at it meanwhile.
    void Later(std::function<void()> act) { QTimer::singleShot(0, window, std::move(act)); }
    void ClickItem(QMenu* menu, QAction* action)
    {
        Later([this, menu = QPointer<QMenu>(menu), action = QPointer<QAction>(action)] {
            if (menu && action)
                (void)input.ClickMenuItem(menu, action);
        });
    }
    void Press(int key)
    {
        Later([this, key] { input.Key(key); });
    }
    void ClickAt(QPoint global)
    {
        Later([this, global] { input.Click(global); });
    }

    // One step of the person: look at the screen and do the next thing.
    void Watch()
    {
        Run& r = run;
        if (r.row == nullptr || r.phase == Run::kDone)
            return;
        const Row& row = *r.row;
        QMenu* popup = xuser::OpenPopup();
        if (++r.ticks % 4 != 0)
            return; // a person's pace: the last event has its effect before the next
        if (r.phase == Run::kOpening || r.phase == Run::kInSub) {
            if (popup == nullptr || !popup->isVisible())
                return;
            if (r.phase == Run::kOpening) {
                const Path path = Find(*popup, row.id);
                if (path.item == nullptr) {
                    // Not in this menu: rows of removed items expect that.
                    if (std::getenv("MENU_TABLE_TRACE") != nullptr) {
                        std::string ids;
                        for (QAction* a : popup->actions())
                            ids += std::to_string(CommandOf(a)) + " " + a->text().toStdString() + ", ";
                        std::fprintf(stderr, "%s: not in %s\n", r.label.c_str(), ids.c_str());
                    }
                    r.itemAbsent = true;
                    r.phase = Run::kChosen;
                    return;
                }
                r.sawItem = true;
                r.itemEnabled = path.item->isEnabled() && (path.sub == nullptr || path.sub->isEnabled());
                if (!r.itemEnabled) {
                    // A greyed item: a click on it does nothing; Escape closes the menu.
                    if (path.sub == nullptr)
                        ClickItem(popup, path.item);
                    r.phase = Run::kChosen;
                    return;
                }
                if (r.how == How::kClick) {
                    ClickItem(popup, path.sub != nullptr ? path.sub : path.item);
                    r.phase = path.sub != nullptr ? Run::kInSub : Run::kChosen;
                    return;
                }
                // The keyboard: Down until the item (or its sub-menu) is lit, then Return
                // (or Right into the sub-menu).
                QAction* goal = path.sub != nullptr ? path.sub : path.item;
                if (popup->activeAction() == goal) {
                    Press(path.sub != nullptr ? Qt::Key_Right : Qt::Key_Return);
                    r.phase = path.sub != nullptr ? Run::kInSub : Run::kChosen;
                    r.keys = 0;
                } else if (++r.keys < 60) {
                    Press(Qt::Key_Down);
                } else {
                    ADD_FAILURE() << r.label << ": the arrows never lit the item";
                    r.phase = Run::kChosen;
                }
                return;
            }
            // In the sub-menu.
            const Path inner = Find(*popup, row.id);
            if (inner.item == nullptr || inner.sub != nullptr)
                return; // the sub-menu is not open yet
            if (++r.subTicks < 3)
                return; // a look at it before the hand moves
            if (r.how == How::kClick) {
                ClickItem(popup, inner.item);
                r.phase = Run::kChosen;
            } else if (popup->activeAction() == inner.item) {
                Press(Qt::Key_Return);
                r.phase = Run::kChosen;
            } else if (++r.keys < 60) {
                Press(Qt::Key_Down);
            } else {
                ADD_FAILURE() << r.label << ": the arrows never lit the sub-menu's item";
                r.phase = Run::kChosen;
            }
            return;
        }
        // Chosen: close what the command opened, once it is up.
        if (popup != nullptr) {
            // A menu still open after a while (a greyed item's, or the command's click went
            // astray): Escape until it goes. A chosen item's menu closes by itself first.
            if (++r.popupTicks % 8 == 0)
                Press(Qt::Key_Escape);
            r.quietTicks = 0;
            return;
        }
        QWidget* modal = xuser::ActiveModal();
        if (modal != nullptr && modal != window && row.effect.lets) {
            r.quietTicks = 0; // its progress, until the work is done
            return;
        }
        if (modal != nullptr && modal != window) {
            if (r.closing != modal) {
                r.closing = modal;
                r.dialog = typeid(*modal).name();
                r.closeTries = 0;
                Shot(*modal, "menu-table-" + r.label);
            }
            if (row.effect.look && !r.lookFault.empty())
                r.lookFault = row.effect.look(*this, *modal);
            // Escape, as a person closes a dialog; again if the first went before it was up.
            if (r.closeTries++ % 5 == 0) {
                modal->activateWindow();
                Press(Qt::Key_Escape);
            }
            r.quietTicks = 0;
            return;
        }
        if (CZuItemModal* stageDialog = RunningStageDialog()) {
            if (r.stageDialog.empty()) {
                r.stageDialog = stageDialog->name;
                r.closeTries = 0;
                Shot(*window, "menu-table-" + r.label);
            }
            if (r.closeTries++ % 5 == 0) {
                if (platform::ui::stage::CZuItem* cancel = CancelOf(*stageDialog)) {
                    ClickAt(GlobalCentre(*cancel));
                } else {
                    ADD_FAILURE() << r.label << ": the stage dialog " << stageDialog->name << " has no Cancel";
                    stageDialog->EndModal(CZuItemModal::kResultCancel);
                }
            }
            r.quietTicks = 0;
            return;
        }
        // Nothing open: done once it stays so for a while (a dialog may still be coming).
        const bool waitsForDialog = (row.effect.kind == Effect::kDialog && r.dialog.empty()) ||
                                    (row.effect.kind == Effect::kStageDialog && r.stageDialog.empty());
        if (++r.quietTicks >= (waitsForDialog ? 100 : 3))
            r.phase = Run::kDone;
    }

    // Opens the row's place and gives its command the way `how` says; true when the
    // person's part ended (every menu and dialog closed again).
    bool Give(const Row& row, How how, const std::string& label)
    {
        run = Run{};
        zoomAtStart = Zoom();
        pagesAtStart = BrowserPages();
        desktopAtStart = desktop.count;
        askedAtStart = messages.shown.size();
        run.row = &row;
        run.how = how;
        run.label = label;
        window->activateWindow();
        window->raise();
        xuser::WaitUntil([&] { return window->isActiveWindow(); }, 5000);
        switch (row.place) {
        case Place::kBar: {
            const int button = ButtonOf(row.id);
            if (button < 0) {
                run.itemAbsent = true;
                run.phase = Run::kDone;
                return true;
            }
            if (how == How::kClick) {
                input.Click(Bar()->mapToGlobal(Bar()->ButtonRect(button).center()));
            } else {
                const QString text = Bar()->Menu()->actions().at(button)->text();
                const int amp = text.indexOf('&');
                if (amp < 0 || amp + 1 >= text.size()) {
                    ADD_FAILURE() << label << ": the menu " << text.toStdString() << " has no letter";
                    return false;
                }
                input.Key(Qt::Key_A + (text.at(amp + 1).toUpper().unicode() - 'A'), Qt::AltModifier);
            }
            break;
        }
        case Place::kPlayList: {
            CLDOutputTrackPlayListView* list = PlayListView(Stage());
            if (list == nullptr || list->GetLine(CurrentLine()) == nullptr) {
                ADD_FAILURE() << label << ": no play list line";
                return false;
            }
            const auto r = list->GetLine(CurrentLine())->StageRect();
            input.Click(Global(r.x + 120, r.y + r.h / 2), Qt::RightButton);
            break;
        }
        case Place::kSegment: {
            CLDOutputTrackTimeline* timeline = Timeline(Stage());
            auto* bar = timeline != nullptr ? timeline->GetBar(std::max(0, CurrentRow())) : nullptr;
            if (bar == nullptr) {
                ADD_FAILURE() << label << ": no segment";
                return false;
            }
            input.Click(GlobalCentre(*bar), Qt::RightButton);
            break;
        }
        case Place::kMark: {
            // The ruler shows the boundary's mark once the time line has taken it in.
            platform::ui::stage::CZuItem* mark = nullptr;
            xuser::WaitUntil([&] {
                CLDOutputTrackTimeline* timeline = Timeline(Stage());
                auto* ruler = timeline != nullptr ? timeline->GetRuler() : nullptr;
                if (ruler != nullptr)
                    for (auto* view : ruler->MarkViews())
                        if (Stage().IsShown(*view))
                            mark = view;
                return mark != nullptr;
            }, 10000);
            if (mark == nullptr) {
                ADD_FAILURE() << label << ": no track boundary's mark on the ruler";
                return false;
            }
            input.Click(GlobalCentre(*mark), Qt::RightButton);
            break;
        }
        case Place::kKey:
            run.phase = Run::kChosen;
            input.Key(row.key.key(), row.key.keyboardModifiers());
            break;
        case Place::kButton: {
            platform::ui::stage::CZuItem* button = Stage().FindItem(row.button);
            if (button == nullptr || !Stage().IsShown(*button)) {
                ADD_FAILURE() << label << ": the button " << row.button << " is not shown";
                return false;
            }
            run.phase = Run::kChosen;
            input.Click(GlobalCentre(*button));
            break;
        }
        }
        const bool done = xuser::WaitUntil([&] { return run.phase == Run::kDone; }, 30000);
        if (std::getenv("MENU_TABLE_TRACE") != nullptr)
            std::fprintf(stderr, "row %s: phase %d dialog '%s' stage '%s' message '%s'\n", label.c_str(), run.phase,
                         run.dialog.c_str(), run.stageDialog.c_str(),
                         messages.shown.size() > askedAtStart ? messages.shown.back().text.c_str() : "");
        if (!done)
            ADD_FAILURE() << label << ": the popup, the item or its dialog never came and went (phase " << run.phase
                          << ")";
        return done;
    }

    int CurrentLine() { return std::max(0, CurrentRow()); }

    // Runs the rows in the current step, each the ways it can be given.
    void RunRows(const std::string& step, const std::vector<Row>& rows)
    {
        QTimer watcher;
        QObject::connect(&watcher, &QTimer::timeout, [this] { Watch(); });
        watcher.start(25);
        for (const Row& row : rows) {
            std::vector<How> hows{How::kClick};
            if (row.place != Place::kKey && row.place != Place::kButton && row.effect.kind != Effect::kGreyed &&
                row.effect.kind != Effect::kAbsent)
                hows.push_back(How::kKeys);
            for (How how : hows) {
                const std::string label = step + " " + Name(row.place) + " " +
                                          (row.place == Place::kButton ? row.button : std::to_string(row.id)) + " " +
                                          Name(how) + " -> " + row.effect.what;
                SCOPED_TRACE(label);
                if (row.prepare)
                    row.prepare(*this);
                messages.answer = row.answer;
                if (!Give(row, how, label))
                    continue;
                Check(row, label);
                messages.answer = IDNO;
            }
        }
        watcher.stop();
    }

    void Check(const Row& row, const std::string& label)
    {
        const Effect& e = row.effect;
        switch (e.kind) {
        case Effect::kGreyed:
            EXPECT_TRUE(run.sawItem && !run.itemEnabled) << label << (run.sawItem ? ": enabled" : ": not in the menu");
            EXPECT_TRUE(run.dialog.empty() && run.stageDialog.empty()) << label << ": opened " << run.dialog << run.stageDialog;
            return;
        case Effect::kAbsent:
            EXPECT_TRUE(run.itemAbsent) << label << ": the item is in the menu";
            return;
        case Effect::kDialog:
            EXPECT_NE(run.dialog.find(e.what), std::string::npos)
                << label << ": opened \"" << run.dialog << run.stageDialog << "\"";
            if (e.look) {
                EXPECT_EQ(run.lookFault, "") << label;
            }
            break;
        case Effect::kStageDialog:
            EXPECT_EQ(run.stageDialog, e.what) << label << ": opened \"" << run.dialog << "\"";
            break;
        case Effect::kState:
            EXPECT_TRUE(run.dialog.empty() && run.stageDialog.empty()) << label << ": opened " << run.dialog << run.stageDialog;
            break;
        }
        if (row.place != Place::kKey && row.place != Place::kButton) {
            EXPECT_TRUE(run.sawItem && run.itemEnabled) << label << (run.sawItem ? ": greyed" : ": not in the menu");
        }
        if (e.holds) {
            EXPECT_TRUE(xuser::WaitUntil([&] { return e.holds(*this); }, 15000)) << label << ": did not happen";
        }
        if (e.undo)
            e.undo(*this);
    }

    // Runs `steps` in the program's window on the X server, then ends it.
    void InWindow(const std::function<void()>& steps) { InWindow(DefaultProgramParts(), steps); }
    void InWindow(CProgramParts parts, const std::function<void()>& steps)
    {
        bool ran = false;
        const int code = RunStepsThenFinish(std::move(parts), [&](CBrantwellDlg& shown) {
            window = &shown;
            // All of the window on the screen, as a person sees it: the right edge's
            // buttons too (the server has no window manager to keep it there).
            shown.resize(1280, 800);
            shown.move(0, 0);
            shown.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&shown, 20000)) << "the window never showed on the X server";
            steps();
            ran = true;
        });
        window = nullptr;
        EXPECT_EQ(code, 0);
        EXPECT_TRUE(ran);
    }
};

// --- The table ---------------------------------------------------------------------

// One suite a group, so that each group runs in a test of its own.
class MenuTableFreshStart : public MenuTableTest {};
class MenuTableEditMenu : public MenuTableTest {};
class MenuTableChangedProject : public MenuTableTest {};
class MenuTableKeys : public MenuTableTest {};
class MenuTablePopups : public MenuTableTest {};
class MenuTablePlayAndStep : public MenuTableTest {};
class MenuTableDsd : public MenuTableTest {};

Effect Asks(uint32_t message, std::string what, std::function<bool(MenuTableTest&)> also = {})
{
    return State(std::move(what), [message, also](MenuTableTest& t) { return t.AskedNow(message) && (!also || also(t)); });
}

// A command that works a while, showing its progress, and then says what it found.
Effect Finds(uint32_t message, std::string what, std::function<bool(MenuTableTest&)> also = {})
{
    Effect effect = Asks(message, std::move(what), std::move(also));
    effect.lets = true;
    return effect;
}

Effect Scene(const char* scene, const char* back)
{
    return State(std::string("scene ") + scene, [scene](MenuTableTest& t) { return t.Is(scene); },
                 [back](MenuTableTest& t) {
                     t.GoTo(back);
                     if (std::string(back) == "Step2")
                         t.PickSong(0);
                 });
}

Effect BrowserPage()
{
    return State("a help page in the browser", [](MenuTableTest& t) { return t.BrowserPages() > t.pagesAtStart; });
}

// The device manuals go to the browser or to the desktop's handler, by their kind.
Effect AnyPage()
{
    return State("a page in the browser or on the desktop", [](MenuTableTest& t) {
        return t.BrowserPages() > t.pagesAtStart || t.desktop.count > t.desktopAtStart;
    });
}

// The title field opens on the selected song; what the person types there and Return
// give the song its title, in the play list and in the song.
Effect Renames(int song, std::string title)
{
    auto typed = std::make_shared<bool>(false);
    return State("the title field on song " + std::to_string(song) + ", \"" + title + "\" typed",
                 [song, title, typed](MenuTableTest& t) {
                     if (!*typed) {
                         QLineEdit* field = t.TitleField();
                         if (field == nullptr)
                             return false;
                         *typed = true;
                         t.input.Type(QString::fromStdString(title));
                         t.input.Key(Qt::Key_Return);
                     }
                     return *typed && t.ListTitle(song) == title && t.SongTitle(song) == title;
                 },
                 [typed](MenuTableTest& t) {
                     *typed = false;
                     t.PickSong(0);
                 });
}

Effect DesktopPage()
{
    return State("a page on the desktop", [](MenuTableTest& t) { return t.desktop.count > t.desktopAtStart; });
}

// The edits a row makes to the two songs (their lengths in order), each undone again with
// the first song selected.
void UndoAndPickFirst(MenuTableTest& t)
{
    t.Undo();
    t.PickSong(0);
}
Effect FirstMovedLater(std::vector<int64_t> lengths)
{
    return State("the first song moved after the second",
                 [lengths](MenuTableTest& t) { return t.Lengths() == std::vector<int64_t>{lengths[1], lengths[0]}; },
                 UndoAndPickFirst);
}
Effect FirstDeleted(std::vector<int64_t> lengths, bool undo = true)
{
    return State("the first song deleted",
                 [lengths](MenuTableTest& t) { return t.Lengths() == std::vector<int64_t>{lengths[1]}; },
                 undo ? std::function<void(MenuTableTest&)>(UndoAndPickFirst) : nullptr);
}
Effect BoundaryAdded()
{
    return State("a boundary at the cursor", [](MenuTableTest& t) { return t.Tracks(3); }, UndoAndPickFirst);
}

// The rows of the project, tools and help menus, alike in every step with a project.
std::vector<Row> CommonRows(bool changed)
{
    std::vector<Row> rows;
    if (changed) {
        rows.push_back({Place::kBar, 32771, Asks(12004, "asks to save, Cancel keeps the project")});
        rows.push_back({Place::kBar, 32772, Dialog("QFileDialog"), {}, {}, {}, IDNO});
        rows.push_back({Place::kBar, 57665, Asks(12004, "asks to save, Cancel keeps the window",
                                                 [](MenuTableTest& t) { return t.window->isVisible(); })});
        rows.push_back({Place::kBar, 32773, Dialog("CDlgProjectSaveAs")});
    } else {
        rows.push_back({Place::kBar, 32772, Dialog("QFileDialog")});
        rows.push_back({Place::kBar, 32773, Greyed()});
    }
    rows.push_back({Place::kBar, 32780, changed ? Dialog("CDlgProjectSaveAs") : Greyed()});
    rows.push_back({Place::kBar, 32873, Dialog("CDlgProjectManager")});
    rows.push_back({Place::kBar, 32837, Dialog("CDlgImportFile")});
    rows.push_back({Place::kBar, 32940, Dialog("QFileDialog"), {}, {}, {}, changed ? IDNO : IDCANCEL});
    rows.push_back({Place::kBar, 32782, Dialog("CPropertyTreeDlg")});
    rows.push_back({Place::kBar, 32784, BrowserPage()});
    rows.push_back({Place::kBar, 32785, BrowserPage()});
    rows.push_back({Place::kBar, 32786, DesktopPage()});
    rows.push_back({Place::kBar, 32834, AnyPage()});
    rows.push_back({Place::kBar, 32836, AnyPage()});
    rows.push_back({Place::kBar, 32939, DesktopPage()});
    rows.push_back({Place::kBar, 32774, Dialog("CAboutDlg")});
    return rows;
}

TEST_F(MenuTableFreshStart, TheProjectStepsMenusInAFreshStart)
{
    InWindow([&] {
        ASSERT_TRUE(Is("Step0"));
        std::vector<Row> rows = CommonRows(false);
        rows.insert(rows.begin(), Row{Place::kBar, 32771, Greyed()});
        RunRows("Step0", rows);
    });
}

TEST_F(MenuTableEditMenu, TheEditingStepsEditMenuOnTwoPcmSongs)
{
    InWindow([&] {
        TwoSongs(false);
        const auto lengths = Lengths();
        const std::vector<Row> rows = {
            {Place::kBar, 57643, Greyed()},
            {Place::kBar, 57644, Greyed()},
            {Place::kBar, 57642, State("both songs selected",
                                       [](MenuTableTest& t) { return t.Selection()->GetSelectedSegment() == StageIndexList{0, 1}; },
                                       [](MenuTableTest& t) { t.PickSong(0); })},
            {Place::kBar, 32805, FirstDeleted(lengths)},
            {Place::kBar, 32812, Dialog("CDlgSongProp")},
            {Place::kBar, 32798, BoundaryAdded()},
            {Place::kBar, 32799, Greyed()},
            {Place::kBar, 32797, Greyed()},
            {Place::kBar, 32816, Greyed()},
            {Place::kBar, 32807, Greyed()},
            {Place::kBar, 32808, FirstMovedLater(lengths)},
            // Chosen in the play list with the mouse, then from the menu.
            {Place::kBar, 32808, FirstMovedLater(lengths),
             {}, {}, [](MenuTableTest& t) { t.ClickLine(0); }},
            {Place::kBar, 32811, Renames(0, "Morning Light"), {}, {}, [](MenuTableTest& t) { t.ClickLine(0); }},
            {Place::kBar, 32802, StageDialog("LDDlgEffectNormalize")},
            {Place::kBar, 32830, StageDialog("LDDlgFadeInOutSetting")},
            // The two songs fit at the finest scale: coarser twice, then finer twice.
            {Place::kBar, 32825, Greyed()},
            {Place::kBar, 32826, State("the time line coarser", [](MenuTableTest& t) { return t.ZoomChanged(false); })},
            {Place::kBar, 32825, State("the time line finer", [](MenuTableTest& t) { return t.ZoomChanged(true); })},
            {Place::kBar, 32839, State("the cursor on the second song", [](MenuTableTest& t) { return t.CurrentRow() == 1; },
                                       [](MenuTableTest& t) { t.PickSong(0); })},
            {Place::kBar, 32838, State("the cursor back on the first song", [](MenuTableTest& t) { return t.CurrentRow() == 0; }),
             {}, {}, [](MenuTableTest& t) { t.PickSong(1); }},
        };
        RunRows("Step2", rows);
    });
}

TEST_F(MenuTableChangedProject, TheEditingStepsProjectToolsAndHelpItemsOnAChangedProject)
{
    InWindow([&] {
        TwoSongs(false);
        RunRows("Step2", CommonRows(true));
    });
}

TEST_F(MenuTableKeys, TheWindowsKeysInTheEditingStepOnTwoPcmSongs)
{
    InWindow([&] {
        TwoSongs(false);
        const auto lengths = Lengths();
        const auto pick = [](int song) { return [song](MenuTableTest& t) { t.PickSong(song); }; };
        // The song selected with the cursor half a second into it (within the first second
        // the previous song is the one before, as a player's back key goes), and the play
        // position there.
        const auto at = [](int song) {
            return [song](MenuTableTest& t) {
                t.PickSong(song);
                const double start = double(t.first[size_t(song)].start);
                Timeline(t.Stage())->MoveCursor(start + 22050, true);
                ASSERT_TRUE(SUCCEEDED(sessiontest::PlayList(t.Stage())->Locate(start + 22050)));
                ASSERT_EQ(t.PlayListIndex(), song);
            };
        };
        const auto key = [](QKeyCombination combination, uint32_t id, Effect effect,
                            std::function<void(MenuTableTest&)> prepare = {}, int answer = IDCANCEL) {
            return Row{Place::kKey, id, std::move(effect), combination, {}, std::move(prepare), answer};
        };
        const std::vector<Row> rows = {
            key(QKeyCombination(Qt::Key_Down), 32839,
                State("the cursor on the second song", [](MenuTableTest& t) { return t.CurrentRow() == 1; })),
            key(QKeyCombination(Qt::Key_Up), 32838,
                State("the cursor on the first song", [](MenuTableTest& t) { return t.CurrentRow() == 0; })),
            key(QKeyCombination(Qt::Key_End), 32842,
                State("the cursor on the last song", [](MenuTableTest& t) { return t.CurrentRow() == 1; })),
            key(QKeyCombination(Qt::Key_Home), 32843,
                State("the cursor on the first song", [](MenuTableTest& t) { return t.CurrentRow() == 0; })),
            // Nothing plays: the next and the previous song from the selection.
            key(Qt::CTRL | Qt::Key_Right, 32855,
                State("the play position on the second song", [](MenuTableTest& t) { return t.PlayListIndex() == 1; }),
                at(0)),
            key(Qt::CTRL | Qt::Key_Left, 32854,
                State("the play position on the first song", [](MenuTableTest& t) { return t.PlayListIndex() == 0; }),
                at(1)),
            key(Qt::ALT | Qt::Key_Left, 32826,
                State("the time line coarser", [](MenuTableTest& t) { return t.ZoomChanged(false); }), pick(0)),
            key(Qt::ALT | Qt::Key_Right, 32825,
                State("the time line finer", [](MenuTableTest& t) { return t.ZoomChanged(true); })),
            key(Qt::CTRL | Qt::Key_A, 57642,
                State("both songs selected",
                      [](MenuTableTest& t) { return t.Selection()->GetSelectedSegment() == StageIndexList{0, 1}; })),
            key(QKeyCombination(Qt::Key_Delete), 32805,
                FirstDeleted(lengths, false),
                pick(0)),
            key(Qt::CTRL | Qt::Key_Z, 57643,
                State("the song back", [lengths](MenuTableTest& t) { return t.Lengths() == lengths; })),
            key(Qt::CTRL | Qt::Key_Y, 57644,
                State("the song deleted again",
                      [lengths](MenuTableTest& t) { return t.Lengths() == std::vector<int64_t>{lengths[1]}; }),
                {}, IDCANCEL),
            key(Qt::CTRL | Qt::Key_Z, 57643,
                State("the song back", [lengths](MenuTableTest& t) { return t.Lengths() == lengths; })),
            key(QKeyCombination(Qt::Key_F2), 32811, Renames(0, "Dawn Chorus"), pick(0)),
            key(Qt::CTRL | Qt::Key_P, 32875,
                State("the effect panel shown", [](MenuTableTest& t) { return t.Shown("EffectPanel"); })),
            key(Qt::CTRL | Qt::Key_P, 32875,
                State("the play list shown again", [](MenuTableTest& t) { return t.Shown("PlayListOnStep1Hint2"); })),
            key(QKeyCombination(Qt::Key_F1), 32784, BrowserPage()),
            key(Qt::CTRL | Qt::Key_I, 32837, Dialog("CDlgImportFile")),
            key(Qt::CTRL | Qt::Key_S, 32773, Dialog("CDlgProjectSaveAs")),
            key(Qt::CTRL | Qt::SHIFT | Qt::Key_S, 32780, Dialog("CDlgProjectSaveAs")),
            key(Qt::CTRL | Qt::Key_O, 32772, Dialog("QFileDialog"), {}, IDNO),
            key(Qt::CTRL | Qt::Key_N, 32771, Asks(12004, "asks to save, Cancel keeps the project")),
        };
        RunRows("Step2", rows);
    });
}

// A boundary in the first song at its middle, where the cursor stands.
void BoundaryInTheFirstSong(MenuTableTest& t)
{
    t.PickSong(0);
    const double middle = double(t.first[0].start + t.first[0].end) / 2;
    Timeline(t.Stage())->MoveCursor(middle, true);
    ASSERT_EQ(t.Stage().OnMenuCommand(32798), true);
    ASSERT_TRUE(xuser::WaitUntil([&] { return t.Tracks(3); }, 10000)) << "no boundary was added";
    t.PickSong(0);
    Timeline(t.Stage())->MoveCursor(middle, true);
}

TEST_F(MenuTablePopups, ThePlayListsAndTheSegmentsMenusOnTwoPcmSongs)
{
    InWindow([&] {
        TwoSongs(false);
        const auto lengths = Lengths();
        const auto moved = FirstMovedLater(lengths);
        const auto deleted = FirstDeleted(lengths);
        const auto line0 = [](MenuTableTest& t) { t.ClickLine(0); };
        const std::vector<Row> list = {
            {Place::kPlayList, 32833, Greyed(), {}, {}, line0},
            {Place::kPlayList, 32807, Greyed(), {}, {}, line0},
            {Place::kPlayList, 32809, Greyed(), {}, {}, line0},
            {Place::kPlayList, 32812, Dialog("CDlgSongPropSingle"), {}, {}, line0},
            {Place::kPlayList, 32808, moved, {}, {}, line0},
            {Place::kPlayList, 32811, Renames(0, "Evening Tide"), {}, {}, line0},
            {Place::kPlayList, 32810, deleted, {}, {}, line0},
            // The stage's own dialogs, ended by a click on their Cancel.
            {Place::kPlayList, 32830, StageDialog("LDDlgFadeInOutSetting"), {}, {}, line0},
            {Place::kPlayList, 32802, StageDialog("LDDlgEffectNormalize"), {}, {}, line0},
            {Place::kPlayList, 32801, Dialog("CDlgEffectOfflineZu"), {}, {}, line0},
        };
        RunRows("Step2", list);
        // The tracks view.
        GoTo("Step2");
        Stage().DispatchCommand({"SceneChange", "Change", {"Mode", "Mode1", "Step2"}, {}, {}});
        PickSong(0);
        const std::vector<Row> segment = {
            {Place::kSegment, 32796, Greyed()},
            {Place::kSegment, 32803, Greyed()},
            {Place::kSegment, 32798, BoundaryAdded()},
            {Place::kSegment, 32830, StageDialog("LDDlgFadeInOutSetting")},
            {Place::kSegment, 32779, StageDialog("LDDlgEffectNormalize")},
            {Place::kSegment, 32778, Dialog("CDlgEffectOfflineZu")},
            {Place::kSegment, 32934, StageDialog("LDDlgDivideSetting")},
            {Place::kSegment, 32815,
             State("the boundary deleted", [lengths](MenuTableTest& t) { return t.Lengths() == lengths; },
                   [](MenuTableTest& t) { t.PickSong(0); }),
             {}, {}, BoundaryInTheFirstSong},
            {Place::kSegment, 32805, deleted},
        };
        RunRows("Step2 tracks view", segment);
    });
}

TEST_F(MenuTablePlayAndStep, TheEditingStepsPlayAndStepMenusOnTwoPcmSongs)
{
    InWindow([&] {
        TwoSongs(false);
        const std::vector<Row> rows = {
            {Place::kBar, 32796, Greyed()},
            {Place::kBar, 32820, Greyed()},
            {Place::kBar, 32819, Greyed()},
            {Place::kBar, 32885, Greyed()},
            {Place::kBar, 32884, Scene("Step3", "Step2")},
            {Place::kBar, 32883, Scene("Step1", "Step2")},
        };
        RunRows("Step2", rows);
    });
}

TEST_F(MenuTableDsd, TheEditingStepsMenusOnTwoDsdSongsLackThePcmOnlyItems)
{
    InWindow([&] {
        TwoSongs(true);
        const std::vector<Row> rows = {
            {Place::kBar, 32801, Absent()},
            {Place::kBar, 32802, Absent()},
            {Place::kBar, 32804, Absent()},
            {Place::kBar, 32937, Absent()},
            {Place::kBar, 32938, Absent()},
            {Place::kBar, 32830, StageDialog("LDDlgFadeInOutSetting")},
        };
        RunRows("Step2 DSD", rows);
    });
}

class MenuTableOtherSteps : public MenuTableTest {};
class MenuTableDsdSteps : public MenuTableTest {};
class MenuTableEffects : public MenuTableTest {};
class MenuTableToolsPanel : public MenuTableTest {};
// Plays on a server of its own, of eight inputs.
class MenuTablePlayAndVolume : public MenuTableTest {
protected:
    void SetUp() override
    {
        MenuTableTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        const std::string jackd = drivertest::FindJackd();
        if (const std::string why = drivertest::JackUnavailable(jackd); !why.empty())
            QVLD_JACK_UNAVAILABLE(why);
        server.emplace(jackd, "qvld-menu-play-" + std::to_string(::getpid()),
                       std::vector<std::string>{"-r44100", "-p256", "-C8", "-P2"});
        if (!server->Ready())
            QVLD_JACK_UNAVAILABLE("jackd did not start");
        UseSoundDevices("pcm.serverdevice { type plug slave.pcm { type jack "
                        "capture_ports { 0 system:capture_1 1 system:capture_2 } "
                        "playback_ports { 0 system:playback_1 1 system:playback_2 } } "
                        "hint { show on description \"Eight input server\" } }\n",
                        server->Name());
    }
    std::optional<drivertest::DummyJackServer> server;
};

TEST_F(MenuTableOtherSteps, TheRecordingAndOutputStepsMenusOnAChangedPcmProject)
{
    InWindow([&] {
        TwoSongs(false);
        for (const char* step : {"Step1", "Step3"}) {
            GoTo(step);
            ASSERT_TRUE(Is(step));
            RunRows(step, CommonRows(true));
        }
    });
}

TEST_F(MenuTableDsdSteps, TheOpeningRecordingAndOutputStepsMenusOfDsdProjects)
{
    InWindow([&] {
        ASSERT_TRUE(Is("Step0"));
        // New projects are DSD projects.
        Stage().GetProjectController().SetProjectMode(2);
        std::vector<Row> opening = CommonRows(false);
        opening.insert(opening.begin(), Row{Place::kBar, 32771, Greyed()});
        RunRows("DSD Step0", opening);
        TwoSongs(true);
        for (const char* step : {"Step1", "Step3"}) {
            GoTo(step);
            ASSERT_TRUE(Is(step));
            RunRows(std::string("DSD ") + step, CommonRows(true));
        }
    });
}

// The chainer of the selected song's effects, titled by the track it plays on.
Effect TrackChainer(int track)
{
    return DialogShowing("CDlgEffectRealtimeChainerZu", [track](MenuTableTest& t, QWidget& dialog) -> std::string {
        auto* chainer = dynamic_cast<CDlgEffectRealtimeChainerZu*>(&dialog);
        if (chainer == nullptr || chainer->Stage() == nullptr)
            return "no chainer stage";
        char number[16];
        std::snprintf(number, sizeof number, "%02d", track + 1);
        std::string expected = t.Text(15505);
        expected.replace(expected.find("%s"), 2, t.Text(13004) + " " + number);
        std::string shown = "window \"" + dialog.windowTitle().toStdString() + "\"";
        bool right = dialog.windowTitle().toStdString() == expected;
        const auto titles = chainer->Stage()->SearchItem("TitleNameString", "CZuItemTextBox");
        right = right && !titles.empty();
        for (const auto* title : titles) {
            shown += ", screen \"" + title->GetText() + "\"";
            right = right && title->GetText() == expected;
        }
        return right ? std::string() : shown + ", not \"" + expected + "\"";
    });
}

// The master chain's window, shown by the command and hidden again after the row.
Effect MasterChainer(int target)
{
    return State("the master chain window " + std::to_string(target) + " shown",
                 [target](MenuTableTest& t) { return t.Stage().Controllers().edit->IsEffectWindowVisible(target); },
                 [](MenuTableTest& t) {
                     (void)t.Stage().Controllers().edit->HideEffectWindow(-1);
                     t.window->activateWindow();
                 });
}

TEST_F(MenuTableEffects, TheEditingStepsEffectAndBoundaryItemsOnTwoPcmSongs)
{
    InWindow([&] {
        TwoSongs(false);
        const auto lengths = Lengths();
        const std::vector<Row> rows = {
            {Place::kBar, 32804, TrackChainer(0)},
            {Place::kBar, 32801, Dialog("CDlgEffectOfflineZu")},
            {Place::kBar, 32937, MasterChainer(0)},
            {Place::kBar, 32938, MasterChainer(1)},
            // Tones without silence between them: the detection finds no boundary and
            // says so.
            {Place::kBar, 32800, Finds(6018, "no boundary found, and said", [](MenuTableTest& t) { return t.Tracks(2); })},
            {Place::kBar, 32815,
             State("the boundary deleted", [lengths](MenuTableTest& t) { return t.Lengths() == lengths; },
                   [](MenuTableTest& t) { t.PickSong(0); }),
             {}, {}, BoundaryInTheFirstSong},
        };
        RunRows("Step2", rows);
        // From the segment's menu too.
        Stage().DispatchCommand({"SceneChange", "Change", {"Mode", "Mode1", "Step2"}, {}, {}});
        PickSong(0);
        RunRows("Step2 tracks view", {{Place::kSegment, 32804, TrackChainer(0)}});
        // The menu of a track boundary's mark on the ruler, with one boundary in the
        // middle of the first song.
        const auto boundary = [](MenuTableTest& t) {
            if (!t.Tracks(3))
                BoundaryInTheFirstSong(t);
        };
        const std::vector<Row> mark = {
            {Place::kMark, 32816, StageDialog("LDDlgDivideSetting"), {}, {}, boundary},
            {Place::kMark, 32797,
             State("the first song divided at its boundary",
                   [](MenuTableTest& t) { return Song(t.Stage())->GetEditTrackCount() == 3; }, UndoAndPickFirst),
             {}, {}, boundary},
            {Place::kMark, 32815,
             State("the boundary deleted", [lengths](MenuTableTest& t) { return t.Lengths() == lengths; },
                   [](MenuTableTest& t) { t.PickSong(0); }),
             {}, {}, boundary},
        };
        RunRows("Step2 tracks view", mark);
    });
}

// The Tools panel, opened by its button on the editing step's bar.
void OpenTools(MenuTableTest& t)
{
    t.PickSong(0);
    if (t.Shown("ToolBox"))
        return;
    platform::ui::stage::CZuItem* tools = t.Stage().FindItem("ShowToolBoxOnStep2Hint2");
    ASSERT_NE(tools, nullptr);
    t.input.Click(t.GlobalCentre(*tools));
    ASSERT_TRUE(xuser::WaitUntil([&] { return t.Shown("ToolBox"); }, 10000)) << "the Tools button showed no panel";
}

TEST_F(MenuTableToolsPanel, TheToolsPanelsButtonsOnTwoPcmSongs)
{
    InWindow([&] {
        TwoSongs(false);
        const auto button = [](const char* name, Effect effect, std::function<void(MenuTableTest&)> also = {}) {
            return Row{Place::kButton, 0, std::move(effect), {}, name, [also](MenuTableTest& t) {
                           OpenTools(t);
                           if (also)
                               also(t);
                       }};
        };
        const auto lengths = Lengths();
        const std::vector<Row> rows = {
            button("NoiseReductionOnToolBox", Dialog("CDlgEffectOfflineZu")),
            button("NormalizeOnToolBox", StageDialog("LDDlgEffectNormalize")),
            button("RealtimeEffectOnToolBox", TrackChainer(0)),
            button("FadeInOutOnToolBox", StageDialog("LDDlgFadeInOutSetting")),
            // The cursor stands in the middle of the first song.
            button("DivideOnToolBox", BoundaryAdded()),
            button("DivideByMarkOnToolBox",
                   State("the first song divided at its boundary",
                         [](MenuTableTest& t) { return Song(t.Stage())->GetEditTrackCount() == 3; },
                         [lengths](MenuTableTest& t) {
                             t.Undo();
                             t.Undo();
                             ASSERT_TRUE(xuser::WaitUntil([&] { return t.Lengths() == lengths; }, 10000))
                                 << "the division and the boundary were not undone";
                             t.PickSong(0);
                         }),
                   BoundaryInTheFirstSong),
            // Tones without silence between them.
            button("AutoMarkingOnToolBox",
                   Finds(6018, "no boundary found, and said", [](MenuTableTest& t) { return t.Tracks(2); })),
            // A song that a boundary divides in two lines of the time line.
            button("RealtimeEffectOnToolBox", Dialog("CDlgEffectRealtimeChainerZu"), BoundaryInTheFirstSong),
            button("HideToolBoxOnToolBox", State("the panel hidden", [](MenuTableTest& t) { return !t.Shown("ToolBox"); })),
        };
        RunRows("Step2 Tools", rows);
    });
}

TEST_F(MenuTablePlayAndVolume, TheEditingStepsPlayItemsAndKeysOnTwoPcmSongsAndTheVolumeItemsWithoutAMixer)
{
    InWindow([&] {
        TwoSongs(false);
        const auto playing = [](MenuTableTest& t) { return t.Stage().ManagerWithoutMaking().IsPlaying(); };
        const auto stop = [](MenuTableTest& t) {
            t.Stage().ManagerWithoutMaking().StopAll();
            ASSERT_TRUE(xuser::WaitUntil([&] { return !t.Stage().ManagerWithoutMaking().IsPlaying(); }, 10000))
                << "the playback never stopped";
            t.PickSong(0);
        };
        const auto play = [](MenuTableTest& t) {
            t.PickSong(0);
            ASSERT_TRUE(t.Stage().OnMenuCommand(32795));
            ASSERT_TRUE(xuser::WaitUntil([&] { return t.Stage().ManagerWithoutMaking().IsPlaying(); }, 10000))
                << "the song never played";
        };
        const auto key = [](Qt::Key k, uint32_t id, Effect effect, std::function<void(MenuTableTest&)> prepare = {}) {
            return Row{Place::kKey, id, std::move(effect), QKeyCombination(k), {}, std::move(prepare)};
        };
        const std::vector<Row> rows = {
            {Place::kBar, 32795, State("the song playing", playing, stop)},
            {Place::kBar, 32853, State("the song playing from the selection", playing, stop)},
            {Place::kBar, 32796, State("the playback stopped", [playing](MenuTableTest& t) { return !playing(t); }), {}, {}, play},
            {Place::kPlayList, 32832, State("the song playing", playing, stop), {}, {}, [](MenuTableTest& t) { t.ClickLine(0); }},
            // While the first song plays: on to the second.
            {Place::kBar, 32819, State("the second song playing",
                                       [playing](MenuTableTest& t) { return playing(t) && t.PlayListIndex() == 1; }, stop),
             {}, {}, play},
            key(Qt::Key_F6, 32853, State("the song playing from the selection", playing)),
            key(Qt::Key_F6, 32853, State("the playback stopped", [playing](MenuTableTest& t) { return !playing(t); })),
            // The server has no mixer: the volume items are greyed.
            {Place::kBar, 32821, Greyed()},
            {Place::kBar, 32829, Greyed()},
            {Place::kBar, 32823, Greyed()},
        };
        RunRows("Step2", rows);
        Stage().DispatchCommand({"SceneChange", "Change", {"Mode", "Mode1", "Step2"}, {}, {}});
        PickSong(0);
        RunRows("Step2 tracks view", {{Place::kSegment, 32795, State("the song playing", playing, stop)},
                                      {Place::kSegment, 32796, State("the playback stopped", [playing](MenuTableTest& t) {
                                           return !playing(t);
                                       }), {}, {}, play}});
    });
}

// One sound card of the test's own in place of the machine's cards: a master (the
// speakers) and a PCM playback of two channels, levels 0..65535, and a line in; every handle the program opens shares, so that the test
// reads what the program wrote to the card.
class TestMixerCard final : public platform::audio::IMixerSystem {
public:
    TestMixerCard() : card(std::make_shared<platform::audio::FakeMixerBackend>(Elements())) {}
    std::shared_ptr<platform::audio::FakeMixerBackend> card;

    std::vector<std::string> DeviceNames() noexcept override { return {"Test card"}; }
    HRESULT Open(uint32_t device, std::unique_ptr<platform::audio::IMixerBackend>& out) noexcept override
    {
        if (device != 0)
            return E_FAIL;
        out = std::make_unique<Handle>(card);
        return S_OK;
    }
    long Level(uint32_t channel) const { return card->Value(0, platform::audio::MixerValue::PlaybackVolume, channel); }
    // The switch is on while the speakers sound.
    bool Muted() const { return card->Value(0, platform::audio::MixerValue::PlaybackSwitch, 0) == 0; }

private:
    static std::vector<platform::audio::MixerElement> Elements()
    {
        platform::audio::MixerElement master;
        master.name = "Master";
        master.playbackChannels = 2;
        master.playbackVolume = master.playbackSwitch = true;
        master.playbackMax = 65535;
        platform::audio::MixerElement wave = master;
        wave.name = "PCM";
        wave.playbackSwitch = false;
        platform::audio::MixerElement capture;
        capture.name = "Line";
        capture.captureChannels = 2;
        capture.captureVolume = capture.captureSwitch = true;
        capture.captureMax = 65535;
        return {master, wave, capture};
    }
    // A handle on the shared card; the card's changes are only the program's own here.
    class Handle final : public platform::audio::IMixerBackend {
    public:
        explicit Handle(std::shared_ptr<platform::audio::FakeMixerBackend> card) : m_card(std::move(card)) {}
        const std::vector<platform::audio::MixerElement>& Elements() const noexcept override { return m_card->Elements(); }
        HRESULT Get(size_t element, platform::audio::MixerValue what, uint32_t channel, long& value) noexcept override
        {
            return m_card->Get(element, what, channel, value);
        }
        HRESULT Set(size_t element, platform::audio::MixerValue what, uint32_t channel, long value) noexcept override
        {
            return m_card->Set(element, what, channel, value);
        }
        HRESULT Watch(std::function<void(size_t)>) noexcept override { return S_OK; }

    private:
        std::shared_ptr<platform::audio::FakeMixerBackend> m_card;
    };
};

// The program's parts with the play and record engine's mixers on the test's card: the
// driver enumerator and the mixer control object are the program's own.
CProgramParts PartsOnTheCard(const std::shared_ptr<TestMixerCard>& cards)
{
    CProgramParts parts = DefaultProgramParts();
    CProgramParts playRecord;
    playRecord.effectHost = parts.effectHost;
    AddPlayRecordParts(playRecord, [cards]() -> std::unique_ptr<CBWAudioDriverEnumerator> {
        CBWAudioDriverEnumeratorHooks hooks;
        hooks.mixers = cards;
        hooks.makeControl = [cards](platform::ComPtr<mixer::IQuenvarMixerControl>& out) {
            auto device = platform::MakeCom<mixer::CWendalMixerDevice>(cards);
            out = platform::ComPtr<mixer::IQuenvarMixerControl>(device.Get());
            return S_OK;
        };
        return std::make_unique<CBWAudioDriverEnumeratorImpl>(std::move(hooks));
    });
    parts.pcmManager = playRecord.pcmManager;
    parts.dsdManager = playRecord.dsdManager;
    return parts;
}

class MenuTableVolume : public MenuTableTest {};

TEST_F(MenuTableVolume, TheVolumeItemsAndKeysMoveTheCardsMasterByOneStep)
{
    auto cards = std::make_shared<TestMixerCard>();
    // A level between the steps, as a person leaves it with the card's own mixer.
    constexpr long kStart = 30000, kStep = 4096;
    for (uint32_t channel : {0u, 1u})
        ASSERT_EQ(cards->card->Set(0, platform::audio::MixerValue::PlaybackVolume, channel, kStart), S_OK);
    ASSERT_EQ(cards->card->Set(0, platform::audio::MixerValue::PlaybackSwitch, 0, 1), S_OK);
    InWindow(PartsOnTheCard(cards), [&] {
        // The recording step chooses the card's line in, and with it the card's mixer.
        Go(Stage(), "Step1");
        ASSERT_EQ(Stage().GetSceneChanger().GetCurrentScene(), "Step1");
        TwoSongs(false);
        // Each row is given by a click and again by the keyboard, each time from where the
        // card stands then.
        long before = 0;
        bool mutedBefore = false;
        const auto note = [&](MenuTableTest&) {
            before = cards->Level(0);
            mutedBefore = cards->Muted();
        };
        const auto level = [&](long step, std::string what) {
            return State(std::move(what), [&before, step, cards](MenuTableTest&) {
                const long want = std::clamp<long>(before + step, 0, 65535);
                return cards->Level(0) == want && cards->Level(1) == want;
            });
        };
        const auto toggled = State("the speakers muted or sounding again, the other way than before",
                                   [&mutedBefore, cards](MenuTableTest&) { return cards->Muted() == !mutedBefore; });
        const auto key = [&](Qt::Key k, uint32_t id, Effect effect) {
            return Row{Place::kKey, id, std::move(effect), QKeyCombination(k), {}, note};
        };
        const std::vector<Row> rows = {
            {Place::kBar, 32821, level(kStep, "the master one step up"), {}, {}, note},
            {Place::kBar, 32829, level(-kStep, "the master one step down"), {}, {}, note},
            {Place::kBar, 32823, toggled, {}, {}, note},
            key(Qt::Key_F10, 32821, level(kStep, "the master one step up")),
            key(Qt::Key_F9, 32829, level(-kStep, "the master one step down")),
            key(Qt::Key_F8, 32823, toggled),
            key(Qt::Key_F8, 32823, toggled),
        };
        RunRows("Step2", rows);
        // Three steps up and three down, four mutes: the card stands where it began.
        EXPECT_EQ(cards->Level(0), kStart);
        EXPECT_EQ(cards->Level(1), kStart);
        EXPECT_FALSE(cards->Muted());
    });
}

class MenuTableRecentFiles : public MenuTableTest {};

TEST_F(MenuTableRecentFiles, TheFileMenusRecentProjectOpensTheSavedProject)
{
    InWindow([&] {
        TwoSongs(false);
        const auto lengths = Lengths();
        const fs::path saved = sessiontest::SaveAs(Stage(), "Harbour Session");
        ASSERT_FALSE(saved.empty()) << "the project was not saved";
        ASSERT_TRUE(fs::exists(saved)) << saved;
        // Another project is open when the list is used: a new one without songs.
        const auto another = [](MenuTableTest& t) {
            ASSERT_TRUE(t.Stage().NewProject()) << "no new project";
            ASSERT_TRUE(t.Lengths().empty()) << "the new project has songs";
        };
        const auto open = State("the saved project open with its two songs", [saved, lengths](MenuTableTest& t) {
            ILDProject* project = t.Stage().GetProjectController().GetProject();
            return project != nullptr && fs::path(project->GetFolder()) / project->GetFileName() == saved &&
                   t.Lengths() == lengths;
        });
        RunRows("recent", {{Place::kBar, 32787, open, {}, {}, another}});
    });
}

} // namespace

#include "MenuTableProgramTest.moc"

/*
 * Builds the effect screens from their real layout files and images, on top of fake controllers
 * that write each request into a log. Tests press items, send commands or call the notification
 * methods, then compare the log and the state of the items. Loading clears the log last, so it
 * holds what the test itself caused. Commands that are posted rather than sent take effect when
 * the stage is told to deliver them. The property window is tested as a plain widget, without a
 * stage.
 */
#include "effects/views/CLDViewEffectOfflineMain.h"
#include "effects/views/CLDViewEffectRealtimeListView.h"
#include "effects/views/CLDViewEffectRealtimeMain.h"
#include "effects/views/CWndEffectRealtimeProperty.h"
#include "effects/views/EffectStages.h"
#include "effects/views/tests/FakeControllers.h"
#include "platform/messages/Messages.h"
#include "platform/ui/stage/CZuStageView.h"
#include "platform/ui/tests/UiTestApp.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QSlider>

#include <filesystem>

namespace fs = std::filesystem;
using namespace effectviews;
using namespace effectviews::testing;
using namespace platform::ui::stage;

namespace {

const std::string kData = QVLD_DATA_DIR;

void SaveShot(QWidget& widget, const std::string& name)
{
    // The folder has to exist first, because saving an image does not create it; a failed write
    // fails the test.
    fs::create_directories(QVLD_SCREENSHOT_DIR);
    widget.show();
    EXPECT_TRUE(widget.grab().save(QString::fromStdString((fs::path(QVLD_SCREENSHOT_DIR) / (name + ".png")).string())));
}

unsigned g_modifiers = 0;

struct Chainer : ::testing::Test, platform::ui::uitest::WithApplication {
    Chainer()
    {
        // The lambda reads the global at each call, so a test can hold or release a modifier
        // between two drags without setting the source again.
        SetModifierSource([] { return g_modifiers; });
        // A small fixed distance makes it certain which movements count as drags, whatever the
        // desktop's setting is.
        SetDragDistance(4);
        g_modifiers = 0;
    }
    // The source is shared by the whole process, so it is emptied to keep this fixture's keys out
    // of later tests.
    ~Chainer() override { SetModifierSource({}); }

    void Load(int chain, int effects)
    {
        // The chain is filled before the stage is created, so the screen finds its units while it
        // is being built.
        controller.Fill(effects);
        // Replacing the stage destroys the old one with all its items. view and list merely point
        // into it, so they are looked up anew, and a test must fetch its own item references again
        // after each Load.
        stage = std::make_unique<CZuStageRealtimeEffect>(&controller, chain);
        ASSERT_GE(stage->Create(kData + "/Data/XML/QVLDRealtimeEffect.xml", kData + "/Data/Image"), 0);
        view = dynamic_cast<CLDViewEffectRealtimeMain*>(stage->FindItem("ViewEffectRealtimeMain"));
        ASSERT_NE(view, nullptr);
        list = view->GetList();
        ASSERT_NE(list, nullptr);
        // Creating the screen may already call the controller; clearing here leaves just the calls
        // that follow.
        controller.log.clear();
    }
    CZuItem& Item(const char* name)
    {
        CZuItem* item = stage->FindItem(name);
        EXPECT_NE(item, nullptr) << name;
        return *item;
    }
    CLDViewEffectRealtimeListViewElement& Element(int i) { return *list->GetElement(i); }
    // Presses at the centre of an item, moves by dx and releases.
    void Drag(CZuItem& item, int dx)
    {
        // The rectangle is read once before the press, because a pin button can move along with
        // the pointer, and positions taken from it later would drift.
        const CZuRect r = item.StageRect();
        stage->MouseDown(r.x + r.w / 2, r.y + r.h / 2);
        // A stop at half way gives the stage a movement in progress before the final position, as
        // a real pointer would.
        stage->MouseMove(r.x + r.w / 2 + dx / 2, r.y + r.h / 2);
        stage->MouseMove(r.x + r.w / 2 + dx, r.y + r.h / 2);
        stage->MouseUp(r.x + r.w / 2 + dx, r.y + r.h / 2);
        stage->DeliverPostedCommands(); // the pin commands
        stage->DeliverPostedCommands(); // and the clear they post
    }

    FakeChainController controller;
    std::unique_ptr<CZuStageRealtimeEffect> stage;
    CLDViewEffectRealtimeMain* view = nullptr;
    CLDViewEffectRealtimeListView* list = nullptr;
};

TEST_F(Chainer, RefreshShowsSlotsForChainsOfZeroOneThreeAndEightEffects)
{
    for (int effects : {0, 1, 3, 8}) {
        Load(0, effects);
        // Bypassing the first unit gives slot 0 a different switch picture from the others.
        if (effects > 0)
            (void)controller.Unit(0)->SetBypass(1);
        // Slot 1 can be selected when at least two effects exist; otherwise the cursor is cleared.
        list->SetCursor(effects > 1 ? 1 : -1);
        view->RefreshControls();
        ASSERT_EQ(list->GetLineCount(), 8);
        for (int t = 0; t < 8; ++t) {
            SCOPED_TRACE(std::to_string(effects) + " effects, slot " + std::to_string(t));
            auto& e = Element(t);
            // State 0 is a slot with an effect, 1 the first free slot and 2 the slots behind it.
            // With three effects, slots 0 to 2 have state 0, slot 3 has state 1 and slots 4 to 7
            // have state 2. With eight effects there is no free slot, so state 1 does not occur.
            const int state = t < effects ? 0 : t == effects ? 1 : 2;
            EXPECT_EQ(e.GetState(), state);
            const CZuItem* bypass = e.SearchChildCItem("RealtimeEffectElementBypass", "", false);
            const CZuItem* name = e.SearchChildCItem("RealtimeEffectName", "", false);
            // The slot's number is drawn over the switch, bright while the slot holds an effect.
            const auto* numbered = dynamic_cast<const CZuItemToolTipButton*>(bypass);
            ASSERT_NE(numbered, nullptr);
            const std::vector<CZuPaintPart> parts = numbered->GetPaintParts();
            ASSERT_EQ(parts.size(), 1u);
            EXPECT_EQ(parts[0].image, "EffectNumber" + std::to_string(t + 1) + (state == 0 ? "_normal.png" : "_disable.png"));
            EXPECT_EQ(parts[0].rect, bypass->StageRect());
            if (state == 0) {
                EXPECT_EQ(e.GetMode(), t == 1 ? "Selected" : "Assigned");
                // The mode joins selection and switch. For three effects, slot 0 reads NormalOff
                // as it is bypassed, slot 1 SelectedOn as it holds the cursor, and slot 2
                // NormalOn.
                EXPECT_EQ(bypass->GetMode(), std::string(t == 1 ? "Selected" : "Normal") + (t == 0 ? "Off" : "On"));
                EXPECT_EQ(name->GetText(), "FX" + std::to_string(t + 1));
                EXPECT_EQ(e.GetToolTip(), "Effect slot " + std::to_string(t + 1));
                EXPECT_EQ(bypass->GetToolTip(), "Switch the effect of slot " + std::to_string(t + 1) + " on or off");
                // Two pins on, four absent: buttons and captions of those are hidden.
                EXPECT_EQ(e.PinButton(true, 1)->GetMode(), "ON");
                EXPECT_TRUE(e.PinButton(true, 1)->IsVisible());
                EXPECT_FALSE(e.PinButton(false, 2)->IsVisible());
                EXPECT_FALSE(e.PinCaption(false, 2)->IsVisible());
            } else {
                EXPECT_EQ(e.GetMode(), "Disabled");
                EXPECT_EQ(bypass->GetMode(), "None");
                EXPECT_FALSE(bypass->IsEnabled());
                EXPECT_EQ(e.GetToolTip(), "");
                EXPECT_EQ(name->GetText(), state == 1 ? "(Add an effect)" : "");
            }
            EXPECT_EQ(e.SearchChildCItem("RealtimeEffectShowPropaties", "", false)->IsEnabled(), state == 0);
            // The first free slot stays selectable, since that is where a new effect is added; its
            // property button is off because there is nothing to show yet.
            EXPECT_EQ(e.SearchChildCItem("SelectRealtimeEffect", "", false)->IsEnabled(), state != 2);
        }
        // The cursor is on slot 1 here or nowhere. Moving up needs a second effect to be selected
        // at all, and moving down needs a third one below it.
        EXPECT_EQ(Item("ViewEffectRealtimeUpButton").IsEnabled(), effects > 1);
        EXPECT_EQ(Item("ViewEffectRealtimeDownButton").IsEnabled(), effects > 2);
    }
}

TEST_F(Chainer, CommandsReachTheController)
{
    struct Case {
        std::string group, name, text1, text4;
        std::vector<int> ints;
        int element; // the element the command comes from, -1 none
        std::vector<std::string> calls;
    };
    // A trailing 0 in most expected calls is the chain. Bypass is the reverse of the switch:
    // EffectApply with On must ask for bypass 0, and Off for bypass 1. The slider commands act
    // when their first text is 1; a balance change with text 0 must not reach the controller.
    const std::vector<Case> cases = {
        {"RealtimeEffect", "Up", "", "", {}, -1, {"MoveUnit 1 0 0", "SetModified 1"}},
        {"RealtimeEffect", "Down", "", "", {}, -1, {"MoveUnit 1 2 0", "SetModified 1"}},
        {"RealtimeEffect", "Save", "", "", {}, -1, {"SaveChainPreset 0"}},
        {"RealtimeEffect", "EffectApply", "On", "", {}, -1, {"SetChainBypass 0 0"}},
        {"RealtimeEffect", "EffectApply", "Off", "", {}, -1, {"SetChainBypass 1 0"}},
        {"RealtimeEffect", "Clear", "", "", {}, -1, {"SetModified 1"}},
        {"RealtimeEffect", "StereoBalanceReset", "", "", {}, -1, {"SetStereoBalance 0.5"}},
        {"RealtimeEffect", "StereoBalanceSeekPosChange", "1", "", {}, -1, {"SetStereoBalance 0.5"}},
        {"RealtimeEffect", "StereoBalanceSeekPosChange", "0", "", {}, -1, {}},
        {"RealtimeEffect", "SendLevelSeekPosChange", "1", "", {}, -1, {"SetSendLevel 1 0"}},
        {"RealtimeEffect", "MixerPluginChanged", "1", "", {}, -1, {"SetMasterMixer Mixer B 0"}},
        {"RealtimeEffect", "MixerShowPropaties", "", "", {}, -1, {"ShowMasterMixerProperties 0"}},
        {"Application", "AppClose", "OK", "", {}, -1, {"CloseProperties -1 -1", "HidePropertyWindows 0"}},
        {"Play", "Play", "", "", {}, -1, {"PlayPreview"}},
        {"Play", "Stop", "", "", {}, -1, {"StopPreview"}},
        {"Play", "SeekPosChange", "", "", {}, -1, {"SeekPreview 0"}},
        {"Connect", "ChainerInput", "", "On", {3}, -1, {"SetInputPinStatus 128 3 1 0"}},
        {"Connect", "MultiConnectReset", "", "", {}, -1, {"ResetConnections 0"}},
        {"RealtimeEffect", "SelectRealtimeEffect", "", "", {}, 2, {"SelectEffect 2 0", "SetModified 1"}},
        {"RealtimeEffect", "RealtimeEffectShowPropaties", "", "", {}, 0, {"ShowProperties 0 0", "SetModified 1"}},
        {"RealtimeEffect", "Bypass", "", "On", {}, 1, {"SetUnitBypass 1 0 0", "SetModified 1"}},
        {"RealtimeEffect", "Bypass", "", "Off", {}, 1, {"SetUnitBypass 1 1 0", "SetModified 1"}},
        {"Connect", "InputPinClick", "", "ON", {1}, 2, {"SetInputPinStatus 2 1 1 0", "SetModified 1"}},
        {"Connect", "OutputPinClick", "", "OFF", {0}, 2, {"SetOutputPinStatus 2 0 0 0", "SetModified 1"}},
        {"Connect", "SwapInputPin", "", "", {0, 1}, 1, {"SwapPins 1 0 1 1 0", "SetModified 1"}},
        {"Connect", "SwapOutputPin", "", "", {1, 0}, 1, {"SwapPins 1 1 0 0 0", "SetModified 1"}},
        {"Plugin", "PluginElementDrop", "", "", {2, 0}, 2, {"MoveUnit 2 0 0", "SetModified 1"}},
    };
    for (const Case& c : cases) {
        // Each case gets a new screen with three effects and the cursor on slot 1, so no case
        // depends on what an earlier one did. Up and Down therefore start from unit 1.
        Load(0, 3);
        list->SetCursor(1);
        controller.log.clear();
        CZuCommand command = MakeCommand(c.group, c.name);
        command.texts[0] = c.text1;
        // The case's text4 travels in the second text of the command.
        command.texts[1] = c.text4;
        command.ints = c.ints;
        if (c.element >= 0) {
            // A command from a slot names its element through the first pointer and goes in
            // through the list, which works out the slot from it. The others enter at the stage.
            command.pointers[0] = &Element(c.element);
            list->SendCommand(command);
        } else {
            stage->DispatchCommand(command);
        }
        // Some handlers post a further command instead of acting at once, so the queue is
        // delivered before the log is compared.
        stage->DeliverPostedCommands();
        EXPECT_EQ(controller.log, c.calls) << c.group << "/" << c.name << " " << c.text1 << c.text4;
    }
}

TEST_F(Chainer, PresetCommandsAndPresetsOfOtherScreens)
{
    Load(0, 2);
    auto& combo = dynamic_cast<CZuItemComboBox&>(Item("ViewEffectRealtimeComboBox"));
    ASSERT_EQ(combo.GetCount(), 2);
    // Choose acts like a user's pick and applies the preset, unlike SetCurSel below, which just
    // moves the selection.
    combo.Choose(1);
    EXPECT_EQ(controller.log, (std::vector<std::string>{"ApplyChainPreset 1 0"}));
    EXPECT_EQ(view->GetPresetName(), "Mine");
    EXPECT_TRUE(Item("ViewEffectRealtimeDeleteButton").IsEnabled());

    // Saved in the 6-channel screen: refill, keep the own selection; the same name clears it.
    controller.presets.push_back("Other");
    (void)view->OnChainPresetSaved("Other", 1);
    EXPECT_EQ(combo.GetCount(), 3);
    EXPECT_EQ(combo.GetCurSel(), 1);
    (void)view->OnChainPresetSaved("Mine", 0); // this screen's own save: nothing
    EXPECT_EQ(combo.GetCurSel(), 1);
    (void)view->OnChainPresetSaved("Mine", 1);
    EXPECT_EQ(combo.GetCurSel(), -1);

    // Deletion takes its index from the combo box, hence the 2 in the expected call; afterwards
    // the selection is cleared.
    combo.SetCurSel(2);
    controller.log.clear();
    stage->DispatchCommand(MakeCommand("RealtimeEffect", "Delete"));
    EXPECT_EQ(controller.log, (std::vector<std::string>{"DeleteChainPreset 2 0"}));
    EXPECT_EQ(combo.GetCurSel(), -1);
    // Deleting nothing selected asks nothing.
    controller.log.clear();
    stage->DispatchCommand(MakeCommand("RealtimeEffect", "Delete"));
    EXPECT_TRUE(controller.log.empty());

    combo.SetCurSel(0);
    // The controller's list is changed before the notification, because the view refills its combo
    // box from it.
    controller.presets = {"Factory"};
    (void)view->OnChainPresetDeleted(1, 1);
    EXPECT_EQ(combo.GetCount(), 1);
    EXPECT_EQ(combo.GetCurSel(), -1); // the remembered name was forgotten with the delete above
}

TEST_F(Chainer, SlotDragsLandAboveOrBelowAndOnlyFromAChainOfTwo)
{
    Load(0, 3);
    const CZuDragData data = *Element(2).OnDragStart();
    EXPECT_EQ(data.format, kSlotDragFormat);
    const int h = Element(0).rect.h;
    // The half of the slot that is hit decides the target: near the bottom edge of slot 0 the unit
    // goes to position 1, near the top edge to position 0.
    EXPECT_EQ(Element(0).OnDropAt(data, {10, h - 2}), 1);
    EXPECT_EQ(Element(0).OnDropAt(data, {10, 2}), 1);
    // With three effects slot 3 is the first free one, so slot 4 lies beyond it. The drop is
    // turned down and adds nothing to the log.
    EXPECT_EQ(Element(4).OnDropAt(data, {10, 2}), 0); // after the first free slot
    EXPECT_EQ(Element(4).OnDragOver(data), 0);
    EXPECT_EQ(controller.log, (std::vector<std::string>{"MoveUnit 2 1 0", "SetModified 1", "MoveUnit 2 0 0", "SetModified 1"}));
    // Foreign data shows no marker.
    EXPECT_EQ(Element(1).OnDragOver(CZuDragData{"Other", {0, 0, 0, 0}}), 2);
    ASSERT_NE(list->GetDropMarker(), nullptr);
    EXPECT_FALSE(list->GetDropMarker()->IsVisible());
    list->SetCursor(2);
    (void)Element(0).OnDragOver(data);
    EXPECT_TRUE(list->GetDropMarker()->IsVisible());
    // A drop above slot 0 is marked at the top edge of that line.
    EXPECT_EQ(list->GetDropMarker()->rect.y, list->GetLineRect(0).y);

    Load(0, 1);
    // A single effect has nowhere to go, and slot 1 is empty, so neither may start a drag.
    EXPECT_FALSE(Element(0).OnDragStart().has_value());
    EXPECT_FALSE(Element(1).OnDragStart().has_value());
}

TEST_F(Chainer, PinClicksAndPinDrags)
{
    Load(0, 1);
    // A six-pin unit so that every pin position is there.
    (void)controller.chain.DeleteAllUnits();
    controller.Fill(0);
    (void)controller.chain.AddUnit(std::make_unique<FakeEffectUnit>(2, "Wide"), nullptr);
    (void)controller.Unit(0)->SetPinStatus(true, 2, 0);
    // The units were exchanged directly in the chain, which the view does not show until it is
    // refreshed.
    view->RefreshControls();
    auto& e = Element(0);
    const int pitch = CLDViewEffectRealtimeListView::kPinPitch;

    // Pressing and releasing without movement stays below the drag distance of 4 and so counts as
    // a click, which toggles the pin.
    Drag(*e.PinButton(true, 2), 0);
    EXPECT_EQ(controller.log, (std::vector<std::string>{"SetInputPinStatus 0 2 1 0", "SetModified 1"}));

    struct Case { unsigned modifiers; bool input; int pin; int dx; std::vector<std::string> calls; };
    // Dragging by two pitches moves the pin two places: input pin 1 is swapped with pin 3. With
    // Ctrl the same swap is made on the inputs and then on the outputs.
    for (const Case& c : {Case{0, true, 1, pitch * 2, {"SwapPins 0 1 3 1 0"}},
                          Case{kModifierCtrl, true, 2, pitch * 2, {"SwapPins 0 2 4 1 0", "SwapPins 0 2 4 0 0"}},
                          Case{kModifierAlt, true, 0, pitch * 2, {"SwapPins 0 0 2 1 0", "SwapPins 0 1 3 1 0"}},
                          Case{kModifierAlt, true, 1, pitch, {}},
                          Case{kModifierAlt, true, 1, pitch * 4, {"SwapPins 0 1 5 1 0", "SwapPins 0 0 4 1 0"}},
                          Case{0, false, 0, -pitch, {}}}) {
        // The fresh state and the empty log keep the previous case out of this one.
        view->RefreshControls();
        controller.log.clear();
        g_modifiers = c.modifiers;
        // The modifier is held for the whole drag, including the delivery of the posted commands,
        // and released straight after.
        Drag(*e.PinButton(c.input, c.pin), c.dx);
        g_modifiers = 0;
        std::vector<std::string> swaps;
        // Just the swaps matter here, in their order; other logged calls such as SetModified are
        // passed over.
        for (const std::string& call : controller.log)
            if (call.rfind("SwapPins", 0) == 0)
                swaps.push_back(call);
        EXPECT_EQ(swaps, c.calls) << c.modifiers << " pin " << c.pin << " by " << c.dx;
        // Whether or not a swap took place, each button has to be back at its home position after
        // the drag.
        for (int p = 0; p < kPins; ++p)
            EXPECT_EQ(e.PinButton(c.input, p)->rect, e.PinButton(c.input, p)->home);
    }
}

TEST_F(Chainer, TextsModesAndTheNotifyWindow)
{
    struct Text { double value; std::string balance; };
    // The middle of the range is 0 %, and each end is 100 % of its side. The texts are padded to
    // the same seven characters.
    for (const Text& t : {Text{0.5, "    0 %"}, Text{1.0, "R 100 %"}, Text{0.0, "L 100 %"}})
        EXPECT_EQ(CLDViewEffectRealtimeMain::StereoBalanceText(t.value), t.balance);
    // Level 0 has no finite value in decibels, so dashes are shown; level 1 is unity gain and
    // gives 0.00.
    EXPECT_EQ(CLDViewEffectRealtimeMain::SendLevelText(0.0), "-- dB");
    EXPECT_EQ(CLDViewEffectRealtimeMain::SendLevelText(1.0), "0.00 dB");

    struct Mode { int chain; bool master; std::string mode, title; bool balance; };
    // For chain 0 the master flag picks between two modes but leaves the title alone. Chain -1 has
    // an empty mode and names the track in its title. The balance slider shows for chain 0 and no
    // other case here.
    for (const Mode& m : {Mode{0, true, "Mode2chMaster", "Real-time effects of the 2-channel master", true},
                          Mode{0, false, "Mode2chMix", "Real-time effects of the 2-channel master", true},
                          Mode{1, false, "Mode6chMix", "Real-time effects of the 6-channel master", false},
                          Mode{-1, true, "", "Real-time effects: Track 3", false}}) {
        // The flag is set before loading, since the view takes its mode from the controller while
        // the screen is built.
        controller.master = m.master;
        Load(m.chain, 2);
        EXPECT_EQ(view->GetMode(), m.mode) << m.chain;
        EXPECT_EQ(Item("SendLevelText").GetMode(), m.mode);
        EXPECT_EQ(Item("TitleNameString").GetText(), m.title);
        EXPECT_EQ(Item("ViewStereoBalanceSlider").IsVisible(), m.balance);
        // The third output pin is lit for the 6-channel chain alone.
        EXPECT_EQ(view->GetOutputPin(2)->GetMode(), m.chain == 1 ? "On" : "Off");
    }

    // The slider follows play-time reports, and not while the preview has no length.
    Load(0, 1);
    auto& slider = dynamic_cast<CZuItemSlider&>(Item("ViewEffectRealtimeSlider"));
    // Without a preview length there is nothing to divide by, so the report must leave the slider
    // at 0.
    view->OnPlayTime(5, 0);
    EXPECT_EQ(slider.GetPos(), 0);
    controller.previewLength = 20.0;
    // This time the report comes through the message queue, as it would from a player. At 5 of 20
    // the slider must stand at 25, a quarter of the way.
    ASSERT_TRUE(platform::PostMessage(view->GetNotifyTarget(),
                                      platform::RegisterMessage("CLDViewEffectRealtimeMain WM_EFFECTREALTIMENOTIFY"), 5, 0));
    platform::Message m;
    // No event loop runs in the test, so the queue is emptied by hand; until then the posted
    // report has no effect.
    while (platform::PeekMessage(m))
        (void)platform::DispatchMessage(m);
    EXPECT_EQ(slider.GetPos(), 25);

    (void)view->OnChainBypassChanged(true, 0);
    EXPECT_EQ(Item("EffectApplyOnRealtimeEffect").GetMode(), "Off");
    EXPECT_TRUE(Item("EffectEditPanelShadow").IsVisible());
    EXPECT_FALSE(Item("ViewEffectRealtimeSaveButton").IsEnabled());
    (void)view->OnChainBypassChanged(false, 0);
    EXPECT_FALSE(Item("EffectEditPanelShadow").IsVisible());
}

TEST_F(Chainer, ScreensLookTidy)
{
    struct Shot { int chain; int effects; const char* name; };
    for (const Shot& s : {Shot{0, 3, "chainer-2ch"}, Shot{1, 2, "chainer-6ch"}, Shot{-1, 1, "chainer-preview"}}) {
        Load(s.chain, s.effects);
        // Each screen has at least one effect, so slot 0 can be selected and the picture includes
        // a highlighted slot.
        list->SetCursor(0);
        view->RefreshControls();
        CZuStageView widget(*stage);
        // At the stage's own size the picture covers the whole screen without scaling.
        widget.resize(stage->Width(), stage->Height());
        SaveShot(widget, s.name);
    }
}

struct Offline : ::testing::Test, platform::ui::uitest::WithApplication {
    void Load()
    {
        stage = std::make_unique<CZuStageOfflineEffect>(&controller);
        ASSERT_GE(stage->Create(kData + "/Data/XML/QVLDOfflineEffect.xml", kData + "/Data/Image"), 0);
        view = dynamic_cast<CLDViewEffectOfflineMain*>(stage->FindItem("ViewEffectOfflineMain"));
        ASSERT_NE(view, nullptr);
        // As with the chainer, calls made while the screen is built are dropped from the log.
        controller.log.clear();
    }
    FakeOfflineController controller;
    std::unique_ptr<CZuStageOfflineEffect> stage;
    CLDViewEffectOfflineMain* view = nullptr;
};

TEST_F(Offline, CommandsPresetsAndPlayTime)
{
    struct Case { std::string name, parameter; int selected; std::vector<std::string> calls; };
    // Case matters for some names: save works in both spellings, while play in small letters does
    // nothing. Bypass is switched on by ON, and another text such as yes switches it off. Delete
    // without a selection does not reach the controller.
    for (const Case& c : {Case{"Save", "", -1, {"SavePreset"}}, Case{"save", "", -1, {"SavePreset"}},
                          Case{"play", "", -1, {}}, Case{"Play", "", -1, {"StartPreview 0"}},
                          Case{"Stop", "", -1, {"StopPreview"}}, Case{"BypassChange", "ON", -1, {"SetPreviewBypass 1"}},
                          Case{"BypassChange", "yes", -1, {"SetPreviewBypass 0"}},
                          Case{"PlayPositionChange", "1", -1, {"SetPreviewPosition 0"}},
                          Case{"Delete", "", -1, {}}, Case{"Delete", "", 0, {"DeletePreset 0"}},
                          Case{"PresetChanged", "", 1, {"ApplyPreset 1"}}, Case{"OK", "", -1, {}}}) {
        Load();
        auto& combo = dynamic_cast<CZuItemComboBox&>(*stage->FindItem("EffectOfflineComboBox"));
        // Setting the selection makes no controller call by itself; the log is not cleared
        // afterwards and must still match exactly.
        combo.SetCurSel(c.selected);
        CZuCommand command = MakeCommand("OfflineEffect", c.name);
        command.texts[0] = c.parameter;
        stage->DispatchCommand(command);
        EXPECT_EQ(controller.log, c.calls) << c.name << " " << c.parameter;
    }
    Load();
    auto& combo = dynamic_cast<CZuItemComboBox&>(*stage->FindItem("EffectOfflineComboBox"));
    stage->DispatchCommand(MakeCommand("OfflineEffect", "Save"));
    // After a save the combo box selects the new preset by its name.
    EXPECT_EQ(combo.GetString(combo.GetCurSel()), "Strong");
    combo.Choose(0);
    // The Delete button follows the chosen preset: off for the first one, on for the second.
    EXPECT_FALSE(stage->FindItem("EffectOfflineDeleteButton")->IsEnabled());
    combo.Choose(1);
    EXPECT_TRUE(stage->FindItem("EffectOfflineDeleteButton")->IsEnabled());
    stage->DispatchCommand(MakeCommand("OfflineEffect", "Play"));
    EXPECT_EQ(stage->FindItem("Play")->GetMode(), "Play");
    // While the preview runs, the Play button is disabled, so it cannot be started twice from
    // there.
    EXPECT_FALSE(stage->FindItem("Play")->IsEnabled());

    auto& slider = dynamic_cast<CZuItemSlider&>(*stage->FindItem("PlayPosition"));
    view->OnPlayTime(0, 5000); // no length: left alone
    EXPECT_EQ(slider.GetPos(), 0);
    controller.length = 200.0;
    // Once a length is known the same report moves the slider: 5000 / 200 gives 25.
    view->OnPlayTime(0, 5000);
    EXPECT_EQ(slider.GetPos(), 25);
    // Stopping also rewinds the slider to 0 and returns the Play button to its Stop mode.
    view->StopIfPlaying();
    EXPECT_EQ(slider.GetPos(), 0);
    EXPECT_EQ(stage->FindItem("Play")->GetMode(), "Stop");

    CZuStageView widget(*stage);
    widget.resize(stage->Width(), stage->Height());
    SaveShot(widget, "offline-effect");
}

struct Property : ::testing::Test, platform::ui::uitest::WithApplication {
    std::unique_ptr<CWndEffectRealtimeProperty> Make(int slot, int parameters)
    {
        // The window gets a plain pointer and the fixture owns the unit. Each call replaces it, so
        // unit refers to the one of the window made last.
        unit = std::make_unique<FakeEffectUnit>(2, "Equaliser with a long name", parameters);
        auto window = std::make_unique<CWndEffectRealtimeProperty>(&owner, &controller, slot, unit.get(), 0);
        EXPECT_TRUE(window->Create());
        window->SetTitle("Equaliser with a long name");
        return window;
    }
    QWidget owner;
    FakeChainController controller;
    std::unique_ptr<FakeEffectUnit> unit;
};

TEST_F(Property, PanelSizesSlotsLayoutsAndSliders)
{
    struct Case { int parameters; int height; int scrollMax; };
    // The height starts at 50 and grows by 40 for each parameter: eight give 50 + 8 * 40 = 370.
    // Nine would need 410, but the window stays at 400 and gets a scroll bar. A scrollMax of -1
    // means that no scroll bar may exist.
    for (const Case& c : {Case{9, 400, 0}, Case{8, 370, -1}, Case{0, 50, -1}}) {
        auto window = Make(0, c.parameters);
        ASSERT_EQ(window->BuildParameterPanel(), S_OK);
        EXPECT_EQ(window->width(), 480);
        EXPECT_EQ(window->height(), c.height) << c.parameters;
        if (c.scrollMax < 0) {
            EXPECT_EQ(window->ScrollBar(), nullptr);
        } else {
            ASSERT_NE(window->ScrollBar(), nullptr);
            EXPECT_EQ(window->ScrollBar()->maximum(), c.scrollMax);
        }
    }
    // The mixer's slot has no bypass button; its combo starts at the left edge.
    auto mixer = Make(8, 0);
    // The window is not shown, so isVisible would be false for any child; isVisibleTo tells
    // whether the button would appear along with its window.
    EXPECT_FALSE(mixer->BypassButton()->isVisibleTo(mixer.get()));
    EXPECT_EQ(mixer->Combo()->x(), 0);
    EXPECT_EQ(Make(0, 0)->Combo()->x(), 48);

    // One row beside a wide editor, two rows under a narrow one.
    auto window = Make(0, 2);
    // Layout takes the editor's rectangle and returns where the editor has to be placed. The
    // controls take 40 above a wide one, so 200 becomes a height of 240; under 250 of width they
    // take 60.
    EXPECT_EQ(window->Layout(QRect(0, 0, 600, 200)), QPoint(0, 40));
    EXPECT_EQ(window->size(), QSize(600, 240));
    EXPECT_EQ(window->SaveButton()->pos(), QPoint(248, 20));
    EXPECT_EQ(window->Layout(QRect(0, 0, 250, 200)), QPoint(0, 60));
    // In the narrow layout the combo box fills what is left beside the bypass button: 250 - 48 =
    // 202.
    EXPECT_EQ(window->Combo()->width(), 202);
    EXPECT_EQ(window->DeleteButton()->pos(), QPoint(50, 40));
    EXPECT_EQ(window->CloseButton()->pos(), QPoint(250 - 16 - 4, 4));

    ASSERT_EQ(window->BuildParameterPanel(), S_OK);
    // setValue emits the slider's change signal, so the handler runs as for a user. 2500 becomes
    // 0.25, which means 10000 steps for the range 0 to 1.
    window->RowSlider(1)->setValue(2500);
    EXPECT_FLOAT_EQ(unit->m_params[1], 0.25f);
    EXPECT_EQ(window->RowValue(1)->text(), "25%");
    SaveShot(*window, "property-window");
}

TEST_F(Property, PresetsBypassAndClosing)
{
    // The preset list is emptied before the window is made, since its controls are filled and
    // enabled at creation.
    controller.effectPresets.clear();
    auto empty = Make(0, 1);
    EXPECT_FALSE(empty->Combo()->isEnabled());
    EXPECT_FALSE(empty->DeleteButton()->isEnabled());

    controller.effectPresets = {"Warm", "Bright"};
    controller.Fill(1);
    auto window = Make(0, 1);
    ASSERT_EQ(window->BuildParameterPanel(), S_OK);
    EXPECT_TRUE(window->Combo()->isEnabled());
    // Changing the index does not apply the preset; OnPresetSelected does, as the single
    // ApplyEffectPreset in the log shows.
    window->Combo()->setCurrentIndex(1);
    window->OnPresetSelected();
    window->OnBypass();
    EXPECT_EQ(controller.log, (std::vector<std::string>{"ApplyEffectPreset 0 1 0", "SetUnitBypass 0 1 0"}));
    window->SetBypassButton(true);
    // The caption gives the state of the effect, not of the bypass, so bypass on reads OFF.
    EXPECT_EQ(window->BypassButton()->text(), "OFF");

    // A preset dialog that announces itself is ended by Close.
    platform::TargetHandle dialog;
    int cancelled = 0;
    // This target plays the preset dialog and counts the one message by which Close is expected to
    // end it.
    platform::MessageTarget target("dialog", [&](platform::Message& m) {
        if (m.id == 0x0111 && m.wParam == 2)
            ++cancelled;
        return platform::LResult{0};
    });
    // The hook runs inside OnSavePreset, where a real dialog would be open. SendMessage returns
    // after the window has handled the announcement, so the handle is known before Close needs it.
    // The failure it returns plays a dialog that was cancelled.
    controller.onSave = [&] {
        (void)platform::SendMessage(window->NotifyTarget(),
                                    platform::RegisterMessage("{967E36C9-D9FA-45AA-ACCF-CE611FC1379E}"), 0,
                                    static_cast<platform::LParam>(target.Handle().value));
        dialog = window->DialogTarget();
        window->Close();
        return E_FAIL;
    };
    window->OnSavePreset();
    EXPECT_EQ(dialog, target.Handle());
    EXPECT_EQ(cancelled, 1);

    window->show();
    window->showMaximized();
    // The window has to undo a request to be maximised, as its size follows from its contents.
    EXPECT_FALSE(window->isMaximized());
    // close returns false because the window declines the close event, yet it hides itself; the
    // object stays alive for its owner.
    EXPECT_FALSE(window->close());
    EXPECT_FALSE(window->isVisible());
}

} // namespace

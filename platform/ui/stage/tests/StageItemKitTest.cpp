// Class-name lookups over the kit's and a program's item classes, and item timers on
// stage time.

#include "platform/ui/stage/CItemsTimer.h"
#include "platform/ui/stage/CZuKitItems.h"
#include "platform/ui/stage/CZuStage.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace platform::ui::stage;

namespace {

// A program item made by the program's own factory: a plain item that adds its name.
class CTestMeter final : public CZuItemPlain {
public:
    void GetClassNames(std::vector<std::string>& names) const override
    {
        CZuItemPlain::GetClassNames(names);
        names.emplace_back("CTestMeter");
    }
};

class ProgramFactory final : public CZuClassFactory {
public:
    using CZuClassFactory::CZuClassFactory;
    std::unique_ptr<CZuItem> NewItem(std::string_view className) override
    {
        if (EqualsNoCase(className, "CTestMeter"))
            return std::make_unique<CTestMeter>();
        return CZuClassFactory::NewItem(className);
    }
};

class ProgramStage final : public CZuStage {
protected:
    std::unique_ptr<CZuClassFactory> CreateClassFactory() override { return std::make_unique<ProgramFactory>(this); }
};

constexpr const char* kKitLayout = R"(<?xml version="1.0"?>
<Stage width="400" height="300">
  <Scene name="Step0"><Mode name="All"/>
    <Item name="Panel" class="CZuItemPlain" rect="0,0,400,300">
      <Item name="Pick" class="CZuItemComboBox" rect="0,0,80,20"/>
      <Item name="Meter" class="CTestMeter" rect="0,30,10,100"/>
      <Item name="Bar" class="CZuItemProgress" rect="20,30,100,10"/>
      <Item name="Ring" class="CZuItemProgressCircle" rect="20,50,30,30"/>
      <Item name="Box" class="CZuItemPlain" rect="200,0,100,100">
        <Item name="Deep" class="CZuItemSlider" rect="0,0,100,10"/>
      </Item>
    </Item>
  </Scene>
</Stage>)";

struct ItemKit : ::testing::Test {
    ProgramStage stage;
    CZuItem* panel = nullptr;
    void SetUp() override
    {
        ASSERT_EQ(stage.CreateFromText(kKitLayout, "/images"), S_OK);
        panel = stage.FindItem("Panel");
        ASSERT_NE(panel, nullptr);
    }
};

} // namespace

TEST_F(ItemKit, AnItemAnswersToTheClassesItIsMadeOf)
{
    struct Case {
        const char* name;
        const char* className;
        bool found;
    };
    const Case cases[] = {
        {"Pick", "CZuItemComboBox", true},   {"Pick", "czuitembutton", true},   {"Pick", "CZuItemPlain", false},
        {"Meter", "CTestMeter", true},       {"Meter", "CZuItemPlain", true},   {"Meter", "CZuItemButton", false},
        {"Bar", "CZuItemProgress", true},    {"Bar", "CZuItemProgressBar", true}, {"Bar", "CZuItemSlider", false},
        {"Ring", "CZuItemProgressBar", true}, {"Ring", "CZuItemProgressCircle", true},
        {"Deep", "CZuItemSlider", true},     {"Deep", "CZuItemTextBox", false},
    };
    for (const Case& c : cases) {
        const CZuItem* item = panel->SearchChildCItem(c.name, "", true);
        ASSERT_NE(item, nullptr) << c.name;
        EXPECT_EQ(item->ExistClassName(c.className), c.found) << c.name << " " << c.className;
    }
    // Lookups go by the layout class: not deep, only the panel's own children.
    EXPECT_NE(stage.SearchItem("Meter", "CTestMeter").size(), 0u);
    EXPECT_EQ(panel->SearchChildCItem("Deep", "CZuItemSlider", false), nullptr);
    EXPECT_NE(panel->SearchChildCItem("Deep", "CZuItemSlider", true), nullptr);

    std::vector<std::string> names;
    stage.FindItem("Meter")->GetClassNames(names);
    EXPECT_EQ(names, (std::vector<std::string>{"CZuItemPlain", "CTestMeter"}));
}

namespace {

struct CountingTimer final : CItemsTimer {
    using CItemsTimer::CItemsTimer;
    int ticks = 0;
    std::unique_ptr<CItemsTimer>* ends = nullptr; // a timer this one's tick ends
    void OnTimer() override
    {
        ++ticks;
        if (ends != nullptr)
            ends->reset();
    }
};

} // namespace

TEST_F(ItemKit, ATimerTicksOnTheStageTimeOfItsHost)
{
    CountingTimer timer(*stage.FindItem("Deep"));
    timer.SetTimerInterval(100);
    // Steps of stage time and the ticks counted after each. Time past a tick counts
    // towards the next one: 60; 120 ticks with 20 left; 20 + 80 ticks; 250 at once ticks
    // once with 50 left; 50 + 49 does not tick; one more ms does.
    const std::pair<int, int> steps[] = {{60, 0}, {60, 1}, {80, 2}, {250, 3}, {49, 3}, {1, 4}};
    for (const auto& [ms, ticks] : steps) {
        stage.AdvanceTime(ms);
        EXPECT_EQ(timer.ticks, ticks) << ms;
    }
    timer.SetTimerInterval(0);
    stage.AdvanceTime(1000);
    EXPECT_EQ(timer.ticks, 4);
}

TEST_F(ItemKit, TimersAndTheirHostMayGoInEitherOrder)
{
    CZuItem* box = stage.FindItem("Box");
    auto first = std::make_unique<CountingTimer>(*box);
    auto second = std::make_unique<CountingTimer>(*box);
    std::unique_ptr<CItemsTimer> third = std::make_unique<CountingTimer>(*box);
    first->SetTimerInterval(10);
    second->SetTimerInterval(10);
    third->SetTimerInterval(10);
    // The first timer's tick ends the third one: that one is not ticked any more.
    first->ends = &third;
    stage.AdvanceTime(10);
    EXPECT_EQ(first->ticks, 1);
    EXPECT_EQ(second->ticks, 1);
    EXPECT_EQ(third, nullptr);
    // A timer that went earlier is no longer ticked; the host going stops the rest.
    first.reset();
    ASSERT_TRUE(panel->RemoveChild(box));
    EXPECT_EQ(second->GetTimerInterval(), 0);
    second->SetTimerInterval(10);
    EXPECT_EQ(second->GetTimerInterval(), 0);
    stage.AdvanceTime(100);
    EXPECT_EQ(second->ticks, 1);
}

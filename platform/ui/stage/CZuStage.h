#pragma once
// The stage: reads a layout file into scenes, modes and items, runs scene and mode
// changes, hands item commands to observers and to itself, and keeps stage time for
// fades and its timer. The model runs headless; CZuStageView paints it.
//
// Layout format (element and attribute names are compared without case):
//   <Stage width="1280" height="800" background="#rrggbb">
//     <Item .../>                       shown in every scene
//     <Scene name="Step0">
//       <Mode name="All"/> <Mode name="Mode1"/> ...   the first mode is the initial one
//       <Item name="..." class="CZuItemButton" rect="x,y,w,h"
//             [modes="Mode1,Mode2"]       scene modes that show it (default: all)
//             [mode="Normal"] [visible="false"] [enabled="false"]
//             [fill="#rrggbb"] [border="#rrggbb"] [textColour="#rrggbb"] [text="..."]>
//         <Image [mode="Active"] file="name.png"/>   relative to the image folder
//         <Text [mode="Active"] value="..."/>
//         <Font family="Sans" size="10" bold="true"/>
//         <Command group="..." name="..." text1=".." text2=".." text3=".."
//                  ints="1,2" real1="0" real2="0"/>
//         <Item .../>                      child items (rect relative to the parent)
//         <AnyOtherName .../>              kept for the item's class (CZuElement)
//       </Item>
//     </Scene>
//   </Stage>
// An item class that neither the kit nor the program's factory knows yields no item
// (and none of its children) and a trace line.
//
// Threads: the UI thread only.

#include "platform/Result.h"
#include "platform/ui/stage/CZuClassFactory.h"
#include "platform/ui/stage/CZuCommand.h"
#include "platform/ui/stage/CZuItem.h"
#include "platform/ui/stage/CZuSceneChanger.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform::ui::stage {

class CZuStageTimer final {
public:
    class CNotify {
    public:
        virtual ~CNotify() = default;
        virtual void OnNotify(CZuStageTimer& timer) = 0;
    };
    CZuStageTimer(CNotify* notify, CZuStage& stage) noexcept : m_notify(notify), m_stage(stage) {}
    // Starts ticking every intervalMs of stage time (a sleeping view wakes for it); 0
    // stops the timer.
    void SetInterval(int intervalMs) noexcept;
    [[nodiscard]] int GetInterval() const noexcept { return m_interval; }
    void Advance(int ms);

private:
    CNotify* m_notify;
    CZuStage& m_stage;
    int m_interval = 0;
    int m_elapsed = 0;
};

struct CZuScene {
    std::string name;
    std::vector<std::string> modes;
    std::unique_ptr<CZuItem> root; // holds the scene's items
};

class CZuStage {
public:
    CZuStage();
    virtual ~CZuStage();
    CZuStage(const CZuStage&) = delete;
    CZuStage& operator=(const CZuStage&) = delete;

    // Reads the layout file and builds the items; E_FAIL when it cannot be read or
    // holds no stage with a scene (the stage is left empty).
    [[nodiscard]] HRESULT Create(const std::filesystem::path& layout, const std::filesystem::path& imageFolder);
    [[nodiscard]] HRESULT CreateFromText(std::string_view xml, const std::filesystem::path& imageFolder);
    // Reads a layout node kept by an item (a CZuElement) into another item, as if the
    // node were that item's own entry: attributes, images, texts, commands and child
    // items; then the item's OnLoaded. E_FAIL when the node holds no element.
    HRESULT LoadItemLayout(CZuItem& item, const CZuElement& node);
    // Removes every item and scene.
    void Destroy();

    [[nodiscard]] const std::filesystem::path& GetDataPath() const noexcept { return m_dataPath; }
    [[nodiscard]] int Width() const noexcept { return m_width; }
    [[nodiscard]] int Height() const noexcept { return m_height; }
    [[nodiscard]] const std::string& Background() const noexcept { return m_background; }
    [[nodiscard]] const std::vector<CZuScene>& Scenes() const noexcept { return m_scenes; }
    [[nodiscard]] const CZuScene* FindScene(std::string_view name) const;
    [[nodiscard]] CZuItem& GlobalItems() noexcept { return *m_global; }

    // The scene changer, made on first use.
    [[nodiscard]] CZuSceneChanger& CreateSceneChanger();
    [[nodiscard]] CZuSceneChanger* SceneChanger() const noexcept { return m_sceneChanger.get(); }

    // Items of the whole tree (every scene and the global items), by name and class
    // ("" any class), without case.
    [[nodiscard]] CZuItem* FindItem(std::string_view name, std::string_view className = {}) const;
    [[nodiscard]] std::vector<CZuItem*> SearchItem(std::string_view name, std::string_view className = {}) const;
    // Whether the item shows now: it and its parents are visible, and it belongs to the
    // global items or to the current scene in one of its modes.
    [[nodiscard]] bool IsShown(const CZuItem& item) const;
    // The topmost shown, enabled item at a stage point (null for none).
    [[nodiscard]] CZuItem* ItemAt(int x, int y) const;
    // Clicks the item as a user would.
    void Click(CZuItem& item) { item.OnClick(); }

    // Mouse input at stage points, as the view (or a test) reports it. A press goes to
    // the topmost shown item that wants the mouse and captures it; moves and the release
    // go to the capturing item; a release inside it is a click; then the capture ends.
    // A move also makes the item under the mouse the hot item (while an item holds the
    // capture, that item while the mouse is inside it); leaving the stage clears it.
    void MouseDown(int x, int y);
    void MouseMove(int x, int y);
    void MouseLeave() noexcept { m_hot = nullptr; }
    [[nodiscard]] CZuItem* GetHotItem() const noexcept { return m_hot; }
    void MouseUp(int x, int y);
    void RightDown(int x, int y);
    void DoubleClick(int x, int y);
    void ContextMenu(int x, int y);
    [[nodiscard]] CZuItem* MouseItemAt(int x, int y) const;
    [[nodiscard]] CZuItem* GetCapture() const noexcept { return m_capture; }
    void SetCapture(CZuItem* item) noexcept { m_capture = item; }
    // Ends the capture and tells the item that held it.
    void ReleaseCapture();
    [[nodiscard]] static CZuMouse MouseFor(const CZuItem& item, int x, int y);

    // Commands sent with a post value: queued, delivered by the next time step.
    void PostItemCommand(CZuItem* sender, CZuCommand command);
    void DeliverPostedCommands();
    [[nodiscard]] size_t PostedCommandCount() const noexcept { return m_posted.size(); }
    // An item goes: no capture, no posted command of it.
    void ForgetItem(const CZuItem* item) noexcept;

    // Keyboard and system state behind seams: the view connects them to the toolkit,
    // tests set them. The Shift key; the caret's full blink cycle in ms (0 or less: no
    // blinking).
    void SetShiftKeySource(std::function<bool()> source) { m_shift = std::move(source); }
    [[nodiscard]] bool IsShiftDown() const { return m_shift ? m_shift() : false; }
    void SetCaretBlinkSource(std::function<int()> source) { m_blink = std::move(source); }
    [[nodiscard]] int GetCaretBlinkTime() const { return m_blink ? m_blink() : 1000; }

    // Item commands: the observers of the command's group (then those of every group,
    // registered with ""), and last the stage's own OnCommand.
    void AddCommandObserver(std::string_view group, CZuCommandObserver* observer);
    void RemoveCommandObserver(CZuCommandObserver* observer);
    void DispatchCommand(const CZuCommand& command);
    // The kit's own commands: group "SceneChange", name "Change", first text "Scene"
    // (second: the scene) or "Mode" (second: the mode, third: the scene or "").
    // True when it was one of them.
    virtual bool OnCommand(const CZuCommand& command);

    // Stage time: fades advance and the timer ticks.
    void AdvanceTime(int ms);
    [[nodiscard]] CZuStageTimer* GetTimer() const noexcept { return m_timer.get(); }
    void CreateTimer(CZuStageTimer::CNotify* notify);
    void DeleteTimer() noexcept { m_timer.reset(); }

    // A view that stops its clock while nothing on the stage moves is woken by the
    // stage's time-bound starts (fades, moves, item timers, posted commands, scene
    // changes) and by an item's own request to be drawn again.
    void SetWakeHook(std::function<void()> hook) { m_wake = std::move(hook); }
    void WakeViews() const noexcept
    {
        if (m_wake)
            m_wake();
    }
    // Whether anything on the stage needs stage time: a posted command, a running
    // stage timer, an item that fades or moves, an item of the global items or of the
    // scene shown that has a timer.
    [[nodiscard]] bool NeedsTime() const;

    // Whether a view shows the items (set by the view).
    [[nodiscard]] bool IsItemsWindowVisible() const noexcept { return m_itemsVisible; }
    void SetItemsWindowVisible(bool visible) noexcept { m_itemsVisible = visible; }

    // Where trace lines of the kit go (level, text); default: nowhere.
    void SetTrace(std::function<void(int, const std::string&)> trace) { m_trace = std::move(trace); }
    [[nodiscard]] const std::vector<std::string>& LoadWarnings() const noexcept { return m_warnings; }

protected:
    virtual void OnXMLLoadEnd() {}
    virtual void OnCreateEnd() {}
    virtual void OnDestroy() {}
    [[nodiscard]] virtual std::unique_ptr<CZuClassFactory> CreateClassFactory();

private:
    friend class CZuSceneChanger;
    void Warn(const std::string& text);
    [[nodiscard]] bool InSceneModes(const CZuItem& item, const CZuScene& scene) const;
    [[nodiscard]] const CZuScene* SceneOf(const CZuItem& item) const;
    [[nodiscard]] CZuItem* ItemAtIn(const CZuItem& parent, int x, int y) const;

    std::unique_ptr<CZuClassFactory> m_factory;
    std::unique_ptr<CZuItem> m_global;
    std::vector<CZuScene> m_scenes;
    std::unique_ptr<CZuSceneChanger> m_sceneChanger;
    std::unique_ptr<CZuStageTimer> m_timer;
    std::vector<std::pair<std::string, CZuCommandObserver*>> m_observers;
    std::filesystem::path m_dataPath;
    std::string m_background = "#1b1f24";
    int m_width = 1280;
    int m_height = 800;
    bool m_itemsVisible = false;
    std::function<void(int, const std::string&)> m_trace;
    std::function<void()> m_wake;
    std::vector<std::string> m_warnings;
    CZuItem* m_capture = nullptr;
    CZuItem* m_hot = nullptr;
    std::vector<std::pair<CZuItem*, CZuCommand>> m_posted;
    std::vector<std::pair<CZuItem*, CZuCommand>> m_inDelivery;
    bool m_delivering = false;
    std::function<bool()> m_shift;
    std::function<int()> m_blink;
    friend struct LayoutReader;
};

} // namespace platform::ui::stage

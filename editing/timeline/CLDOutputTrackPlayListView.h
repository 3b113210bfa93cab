#pragma once
// The play list of the editing step: one line per output track with the columns "No.",
// "Title", "Time" and "CH". The record/edit view fills it and keeps its states in step
// with the timeline and the player; the list turns presses, clicks, double clicks, title
// edits and drag-and-drop reordering into "Edit" and "Play" stage commands.
//
// Drag data: the format "OutputTrackPlayListViewElement", the dragged line's index as 4
// little-endian bytes. A drop whose data is not exactly that, naming a line of this list,
// is foreign and ignored.
//
// UI thread only.

#include "platform/ui/stage/CZuKitItems.h"

#include <map>
#include <optional>
#include <string>

class CLDOutputTrackPlayListView;

class CLDOutputTrackPlayListViewElement : public platform::ui::stage::CZuItemListViewElement,
                                          public platform::ui::stage::CZuCommandObserver {
public:
    using CZuMouse = platform::ui::stage::CZuMouse;
    using CZuDragData = platform::ui::stage::CZuDragData;

    static constexpr const char* kDragFormat = "OutputTrackPlayListViewElement";

    explicit CLDOutputTrackPlayListViewElement(bool editable);

    void SetSelected(bool on);
    void SetCurrent(bool on);
    void SetPlaying(bool on);
    void SetEffectOn(bool on);
    void SetEditable(bool on) noexcept { m_editable = on; }
    [[nodiscard]] bool IsSelected() const noexcept { return m_selected; }
    [[nodiscard]] bool IsCurrent() const noexcept { return m_current; }
    [[nodiscard]] bool IsPlaying() const noexcept { return m_playing; }
    [[nodiscard]] bool IsEffectOn() const noexcept { return m_effectOn; }
    [[nodiscard]] bool IsEditable() const noexcept { return m_editable; }
    // "SelectedPlaying", "Playing", "Selected" or "Normal".
    [[nodiscard]] std::string StateName() const;
    void UpdateLooks();
    [[nodiscard]] const std::map<std::string, std::string>& Images() const noexcept { return m_images; }

    // The dragged line named by drag data, when the data is this list's own.
    [[nodiscard]] std::optional<int> DraggedIndex(const CZuDragData& data) const;

    void OnXMLLoadEnd() override;
    void OnMouseDown(const CZuMouse& mouse) override;
    void OnRightDown(const CZuMouse& mouse) override;
    void OnClickAt(const CZuMouse& mouse) override;
    void OnDoubleClick(const CZuMouse& mouse) override;
    void OnContextMenu(const CZuMouse& mouse) override;
    [[nodiscard]] bool IsColumnEditable(std::string_view column) const override;
    [[nodiscard]] std::string GetToolTip() const override;
    [[nodiscard]] std::optional<CZuDragData> OnDragStart() override;
    int OnDragOver(const CZuDragData& data) override;
    void OnDragLeave() override;
    int OnDrop(const CZuDragData& data) override;
    bool OnCommand(const platform::ui::stage::CZuCommand& command) override;

private:
    void Send(const std::string& group, const std::string& name, int int1, int int2 = 0);

    bool m_selected = false;
    bool m_current = false;
    bool m_editable = true;
    bool m_playing = false;
    bool m_effectOn = false;
    std::map<std::string, std::string> m_images; // state name -> image file
};

class CLDOutputTrackPlayListView : public platform::ui::stage::CZuItemListView {
public:
    class CDropCursor : public platform::ui::stage::CZuItemPlain {
    public:
        explicit CDropCursor(CLDOutputTrackPlayListView& list) noexcept : m_list(list) {}

    private:
        CLDOutputTrackPlayListView& m_list;
    };

    CLDOutputTrackPlayListView();

    void SetElementSelected(int index, bool value, bool exclusive);
    void SetElementCurrent(int index, bool value);
    void SetElementPlaying(int index, bool value);
    void SetElementEffectOn(int index, bool value);
    void SetEditable(bool value);
    [[nodiscard]] bool IsEditable() const noexcept { return m_editable; }
    [[nodiscard]] int GetFirstSelected() const;
    void ShowDropCursor(int index);
    [[nodiscard]] CDropCursor* GetDropCursor() const noexcept { return m_dropCursor; }
    [[nodiscard]] CLDOutputTrackPlayListViewElement* GetElement(int index) const;

    void OnXMLLoadEnd() override;
    void OnChangedRect() override;

    // Whether each line made from now on shows its "TrackEffectSetup" button.
    bool m_bEffectButton = false;

protected:
    [[nodiscard]] std::unique_ptr<platform::ui::stage::CZuItemListViewElement> NewElement() override;
    void OnLinesCreated(int first, int count) override;
    void OnLineTextChanged(int line, const std::string& column, const std::string& text) override;
    void OnVisibleChanged() override;

private:
    CDropCursor* m_dropCursor = nullptr; // child of the list
    const platform::ui::stage::CZuElement* m_elementLayout = nullptr;
    bool m_editable = true;
};

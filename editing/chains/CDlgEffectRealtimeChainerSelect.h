#pragma once
// The dialog in which the user picks the effect for one unit slot: the catalogue as a
// list of three collapsible groups (special effects, VST, DirectX) under a no-effect
// row, and for effects with known speaker arrangements a choice of the input and
// output arrangement. It remembers its height and which groups were open
// ("Settings\Effect\Select": "Width", "Height", "OpenSpecial", "OpenVST", "OpenDX").
// Only the height can be changed. The rows are those of the owner-drawn tree list (id
// 1193): a click on a group's icon or a double click on the group opens or closes it, a
// double click or Return on an effect or the no-effect row chooses it.
//
// UI thread only.

#include "editing/chains/CLDEffectCatalogue.h"

#include <QDialog>

class CVtkListCtrl;
class QComboBox;
class QPushButton;
struct CVtkRowRecord;

class CDlgEffectRealtimeChainerSelect final : public QDialog {
public:
    static constexpr int kNoEffectValue = -1;
    static constexpr int kListId = 1193;
    static constexpr int kArrangementId = 1280;
    // The part of a group's row left of this is its icon.
    static constexpr int kIconWidth = 16;

    // Rebuilds the catalogue from the lists (may be null) and fills the rows.
    CDlgEffectRealtimeChainerSelect(QWidget* owner, CLDEffectCatalogue& catalogue, IEffectListSource* lists);
    ~CDlgEffectRealtimeChainerSelect() override;
    // The help topic: the master chains' or the element chain's.
    void SetMaster(bool master) noexcept { m_master = master; }

    // The results after OK.
    [[nodiscard]] int GetList() const noexcept { return m_listResult; }
    [[nodiscard]] int GetEntry() const noexcept { return m_entry; }
    [[nodiscard]] bool IsArrangementChosen() const noexcept { return m_arrangementChosen; }
    [[nodiscard]] int GetInputType() const noexcept { return m_input; }
    [[nodiscard]] int GetOutputType() const noexcept { return m_output; }

    // For tests and the keyboard: the rows, the combo, OK.
    [[nodiscard]] CVtkListCtrl* List() const noexcept { return m_list; }
    [[nodiscard]] QComboBox* Arrangements() const noexcept { return m_combo; }
    [[nodiscard]] QPushButton* OkButton() const noexcept { return m_ok; }
    // The record of a list's group row (1..3), null when missing.
    [[nodiscard]] CVtkRowRecord* GroupRow(int list) const;
    // Opens or closes a group row as a click on its icon does.
    void ToggleGroup(CVtkRowRecord* group);
    // OK: a group row or no selection leaves the dialog open.
    void OnOk();
    void OnCancel();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Fill(CLDEffectCatalogue& catalogue);
    void OnClick(int row, QPoint point);
    void OnDoubleClick(int row);
    void RefreshArrangements();
    void UpdateOk();
    void SaveSettings();
    void OnHelp();
    // The selected row, -1 for none.
    [[nodiscard]] int SelectedRow() const;
    [[nodiscard]] bool IsGroup(int row) const;
    [[nodiscard]] bool IsNoEffect(int row) const;

    CLDEffectCatalogue& m_catalogue;
    CVtkListCtrl* m_list = nullptr;
    CVtkRowRecord* m_groups[3] = {};
    QComboBox* m_combo = nullptr;
    QPushButton* m_ok = nullptr;
    bool m_master = false;
    int m_listResult = -1;
    int m_entry = -1;
    bool m_arrangementChosen = false;
    int m_input = -3;
    int m_output = -3;
    int m_initialWidth = 0;
};

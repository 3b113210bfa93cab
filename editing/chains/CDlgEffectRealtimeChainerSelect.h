#pragma once
// The dialog in which the user picks the effect for one unit slot: the catalogue as a
// list of three collapsible groups (special effects, VST, DirectX) under a no-effect
// row, and for effects with known speaker arrangements a choice of the input and
// output arrangement. It remembers its height and which groups were open
// ("Settings\Effect\Select": "Width", "Height", "OpenSpecial", "OpenVST", "OpenDX").
// Only the height can be changed.
//
// UI thread only.

#include "editing/chains/CLDEffectCatalogue.h"

#include <QDialog>

class QComboBox;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

class CDlgEffectRealtimeChainerSelect final : public QDialog {
public:
    static constexpr int kNoEffectValue = -1;

    // Rebuilds the catalogue from the lists (may be null) and fills the rows.
    CDlgEffectRealtimeChainerSelect(QWidget* owner, CLDEffectCatalogue& catalogue, IEffectListSource* lists);
    // The help topic: the master chains' or the element chain's.
    void SetMaster(bool master) noexcept { m_master = master; }

    // The results after OK.
    [[nodiscard]] int GetList() const noexcept { return m_list; }
    [[nodiscard]] int GetEntry() const noexcept { return m_entry; }
    [[nodiscard]] bool IsArrangementChosen() const noexcept { return m_arrangementChosen; }
    [[nodiscard]] int GetInputType() const noexcept { return m_input; }
    [[nodiscard]] int GetOutputType() const noexcept { return m_output; }

    // For tests and the keyboard: the rows, the combo, OK.
    [[nodiscard]] QTreeWidget* List() const noexcept { return m_tree; }
    [[nodiscard]] QComboBox* Arrangements() const noexcept { return m_combo; }
    [[nodiscard]] QPushButton* OkButton() const noexcept { return m_ok; }
    // The group row of a list (1..3), null when missing.
    [[nodiscard]] QTreeWidgetItem* GroupRow(int list) const;
    // Opens or closes a group row as a click on its icon does.
    void ToggleGroup(QTreeWidgetItem* row);
    // OK: a group row or no selection leaves the dialog open.
    void OnOk();
    void OnCancel();

private:
    void Fill(CLDEffectCatalogue& catalogue);
    void RefreshArrangements();
    void UpdateOk();
    void SaveSettings();
    void OnHelp();
    [[nodiscard]] static bool IsGroup(const QTreeWidgetItem* row);

    CLDEffectCatalogue& m_catalogue;
    QTreeWidget* m_tree = nullptr;
    QComboBox* m_combo = nullptr;
    QPushButton* m_ok = nullptr;
    bool m_master = false;
    int m_list = -1;
    int m_entry = -1;
    bool m_arrangementChosen = false;
    int m_input = -3;
    int m_output = -3;
    int m_initialWidth = 0;
};

#pragma once
// The floating window of one effect of a chain: a 20-pixel title strip with the
// effect's name (dragging it moves the window), a bypass button, the effect's presets
// (choose, save, delete), a close button that hides the window, and below them the
// effect's own editor or, for an effect without one, a panel of one slider per
// parameter. It asks the edit controller for presets and bypass and the unit for
// parameters. A tool window owned by its screen; there is no maximise.
//
// UI thread only.

#include "effects/views/EffectViewInterfaces.h"
#include "platform/messages/MessageTarget.h"

#include <QFont>
#include <QRect>
#include <QWidget>

#include <memory>
#include <vector>

class CEffectUnit;
class QComboBox;
class QLabel;
class QPushButton;
class QScrollBar;
class QSlider;

namespace effectviews {

class CWndEffectRealtimeProperty final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kIdCombo = 101, kIdSave = 102, kIdDelete = 103, kIdClose = 104, kIdScroll = 105,
                         kIdBypass = 106;
    static constexpr int kStrip = 20;

    CWndEffectRealtimeProperty(QWidget* owner, IChainEditController* controller, int slot, CEffectUnit* unit, int chain);
    ~CWndEffectRealtimeProperty() override;

    // Makes the controls; false without an owner.
    bool Create();
    void SetEffect(int slot, CEffectUnit* unit);
    // Places the controls around an editor of that size; the editor's top-left.
    QPoint Layout(const QRect& editor);
    // The generic panel; E_FAIL without a unit.
    HRESULT BuildParameterPanel();
    // Opens the unit's editor inside the window (or the panel when it has none).
    HRESULT ShowEditorOrPanel();
    void SetBypassButton(bool bypassed);
    void RefillPresetCombo();
    // Ends a running preset-name dialog (Cancel).
    void Close();
    void SetTitle(const QString& title);

    [[nodiscard]] QComboBox* Combo() const noexcept { return m_combo; }
    [[nodiscard]] QPushButton* BypassButton() const noexcept { return m_bypass; }
    [[nodiscard]] QPushButton* SaveButton() const noexcept { return m_save; }
    [[nodiscard]] QPushButton* DeleteButton() const noexcept { return m_delete; }
    [[nodiscard]] QPushButton* CloseButton() const noexcept { return m_close; }
    [[nodiscard]] QScrollBar* ScrollBar() const noexcept { return m_scroll; }
    [[nodiscard]] int RowCount() const noexcept { return static_cast<int>(m_rows.size()); }
    [[nodiscard]] QSlider* RowSlider(int row) const;
    [[nodiscard]] QLabel* RowValue(int row) const;
    [[nodiscard]] bool IsPanelShown() const noexcept { return m_panelShown != 0; }
    [[nodiscard]] int LeftOffset() const noexcept { return m_left; }
    [[nodiscard]] platform::TargetHandle DialogTarget() const noexcept { return m_dialog; }
    [[nodiscard]] platform::TargetHandle NotifyTarget() const noexcept;
    // The editor widget while it is disabled for a preset dialog (tests).
    [[nodiscard]] QWidget* EditorWidget() const;

    // A system request to maximise (ignored) or close (hides).
    void OnSystemMaximize() {}
    void OnSystemClose() { hide(); }

    void OnPresetSelected();
    void OnSavePreset();
    void OnDeletePreset();
    void OnBypass();
    void OnSliderMoved(int row, int position);
    void ShowRowsFrom(int first);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // One parameter of the generic panel.
    struct TParameterRow {
        QLabel* name;
        QLabel* value;
        QSlider* slider;
    };
    // The bypass button, preset choice and buttons and the close box.
    void CreateTitleFont();
    void CreateControls();
    void FillPresetCombo(const QString& name);
    void DestroyRows();
    void PlaceRow(TParameterRow& row, int top);
    void SetEditorEnabled(bool enabled);
    [[nodiscard]] QString ValueText(int index) const;

    QString m_title;
    QFont m_titleFont; // the caption strip's text
    IChainEditController* m_controller;
    CEffectUnit* m_unit;
    std::vector<TParameterRow> m_rows;
    int m_slot;
    int m_chain;
    QRect m_comboRect;
    QComboBox* m_combo = nullptr;
    QPushButton* m_save = nullptr;
    QPushButton* m_delete = nullptr;
    QPushButton* m_close = nullptr;
    QScrollBar* m_scroll = nullptr;
    QPushButton* m_bypass = nullptr;
    QWidget* m_owner;
    int m_left;
    int m_bypassHeight;
    int m_panelShown = 0;
    platform::TargetHandle m_dialog{};
    std::unique_ptr<platform::MessageTarget> m_notify;
    QWidget* m_editorHost = nullptr;
};

} // namespace effectviews

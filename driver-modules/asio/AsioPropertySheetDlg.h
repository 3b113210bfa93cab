#pragma once
// The ASIO settings page, a child widget of the host's page area: the driver, the
// rates it accepts (shown, not chosen), a JACK server of the user's own name to list
// among the drivers, and the driver channels of six input and six output slots. The slot choice follows the settings section "ASIO Property Input
// check" live; Apply writes the chosen names into the record. UI thread only.

#include "driver-modules/driver_module.h"

#include <QWidget>

#include <array>
#include <map>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace platform::ui {
class CTextCatalogue;
}

namespace drivermodules::asio {

class CBWAsioDriverModule;

struct AsioChannelNames {
    int32_t inputs = 0, outputs = 0;
    std::vector<std::string> inputNames, outputNames;
    std::array<std::string, 6> chosenIn, chosenOut;
};

class AsioPropertySheetDlg final : public QWidget {
    Q_OBJECT
public:
    AsioPropertySheetDlg(QWidget* parent, CBWAsioDriverModule& module, const DriverPropertyRecord& record,
                         const platform::ui::CTextCatalogue* texts);

    // Takes the page's choice into `record` (the module record).
    void Apply(DriverPropertyRecord& record);
    [[nodiscard]] const DriverPropertyRecord& PageRecord() const noexcept { return m_record; }
    [[nodiscard]] const AsioChannelNames* Current() const;
    [[nodiscard]] const std::vector<int32_t>& Rates() const noexcept { return m_rates; }

    void SelectDriver(int item);  // as a selection change of 3002
    void SelectSlot(int id, int item); // as a selection change of 3021..3032
    void ResetSlots();            // button 1214
    void OpenControlPanel();      // button 3010
    // Enter in edit 3035: keeps the name among the JACK servers tried and, when that
    // server answers, lists it and selects its driver; otherwise the caption strip says
    // why it is not listed (Note()).
    void AddJackServer(const QString& name);
    [[nodiscard]] const QString& Note() const noexcept { return m_note; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    AsioChannelNames& Entry(const std::string& name);
    void FillSlots(const std::string& name);
    void LoadRemembered(const std::string& name);
    void SelectFromSection();
    void SelectFromChosen();
    void WriteChosen();
    void ProbeRates(bool atStart);
    QComboBox* Slot(int id) const;

    CBWAsioDriverModule& m_module;
    const platform::ui::CTextCatalogue* m_texts;
    DriverPropertyRecord m_record{};
    std::vector<int> m_driverIndex;
    std::vector<int32_t> m_rates;
    std::string m_current;
    std::map<std::string, AsioChannelNames> m_cache;
    QComboBox* m_drivers = nullptr;
    QComboBox* m_rateList = nullptr;
    QPushButton* m_panel = nullptr;
    QPushButton* m_reset = nullptr;
    QLineEdit* m_serverName = nullptr;
    QString m_note;
    std::array<QComboBox*, 12> m_slots{};
    QString m_leftText, m_rightText;
    QRect m_strip;
    bool m_filling = false;
};

} // namespace drivermodules::asio

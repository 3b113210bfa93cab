#pragma once
// The DirectSound settings page, a child widget of the host's page area: input and
// output device, one format both offer, the number of buffers and the frames per
// buffer, the reset of the buffer settings and the two capability dialogs. The page
// edits its own copy of the record; TakeInto hands it back. UI thread only.

#include "driver-modules/directsound/DsDeviceLists.h"
#include "driver-modules/driver_module.h"

#include <QDialog>
#include <QWidget>

#include <array>
#include <optional>
#include <string>
#include <vector>

class QComboBox;
class QLabel;

namespace platform::ui {
class CTextCatalogue;
}

namespace drivermodules::ds {

class CBWDsDriverModule;

struct DsFormatPair {
    int32_t inputs = 0, outputs = 0, rate = 0, bits = 0;
};

class CBWDsSettingsPage final : public QWidget {
    Q_OBJECT
public:
    CBWDsSettingsPage(QWidget* parent, CBWDsDriverModule& module, const DriverPropertyRecord& record,
                      const platform::ui::CTextCatalogue* texts);

    // Copies the stream fields into the requested settings, then the page record out.
    void TakeInto(DriverPropertyRecord& record);
    [[nodiscard]] const DriverPropertyRecord& PageRecord() const noexcept { return m_record; }
    [[nodiscard]] const std::vector<DsFormatPair>& Pairs() const noexcept { return m_pairs; }

    void ResetBuffers();          // button 1011
    void ShowCapabilities(int mode); // 1014 (0, input) and 1015 (1, output)

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void BuildFormatList();
    void OnInputChanged();
    void OnOutputChanged();
    void OnFormatChanged();
    void OnBuffersChanged();
    void OnFramesChanged();

    CBWDsDriverModule& m_module;
    const platform::ui::CTextCatalogue* m_texts;
    DriverPropertyRecord m_record{};
    std::vector<DsFormatPair> m_pairs;
    QComboBox* m_input = nullptr;
    QComboBox* m_output = nullptr;
    QComboBox* m_format = nullptr;
    QComboBox* m_buffers = nullptr;
    QComboBox* m_frames = nullptr;
    QLabel* m_titleSource = nullptr;
    QString m_leftTitle;
    QString m_rightTitle;
    QRect m_titleRect;
    bool m_building = false;
};

// Channel counts per cell: rows 16 and 24 bits, columns 192000, 96000, 48000, 44100 Hz.
using DsCapabilityTable = std::array<int32_t, 8>;
// The table of a device's ranges: nullopt (no device matched) leaves it 0; a matched
// device without a usable range counts as stereo at 16 bits, 44100 and 48000 Hz.
[[nodiscard]] DsCapabilityTable ComputeCapabilities(const std::optional<std::vector<DsAudioRange>>& ranges);
// "5.1 ch", "Stereo" or "---".
[[nodiscard]] const char* CapabilityText(int32_t channels) noexcept;

// The capability dialog (modal): mode 0 input, 1 output, with the device's name.
class CDlgDeviceInfo final : public QDialog {
    Q_OBJECT
public:
    CDlgDeviceInfo(QWidget* parent, int mode, const std::string& device, const platform::ui::CTextCatalogue* texts);
    [[nodiscard]] const DsCapabilityTable& Table() const noexcept { return m_table; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    DsCapabilityTable m_table{};
};

} // namespace drivermodules::ds

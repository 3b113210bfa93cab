#pragma once
// Helpers shared by the preference pages: the value table's entries by name, layout
// helpers for the page templates and the level slider with its meter. UI thread only.

#include "shell/prefs/PreferenceValues.h"
#include "shell/stage/CLevelMeterData.h"

#include <QWidget>

#include <string>

class CLDControllerConfig;
class QBoxLayout;
class QGridLayout;
class QGroupBox;
class QLabel;
class QSlider;
class QVBoxLayout;

// The table's entry; the names are the program's own, so a miss is a programming fault
// (traced, and a shared empty entry that reads and writes nothing is returned).
[[nodiscard]] const PreferenceValue& Pref(std::string_view section, std::string_view name);
// The value as text (user, else its default rule); "" when there is none.
[[nodiscard]] std::string ReadPrefText(std::string_view section, std::string_view name);
[[nodiscard]] int ReadPrefNumber(std::string_view section, std::string_view name, int fallback);

// The page's main layout below the heading band.
[[nodiscard]] QVBoxLayout* PageLayout(QWidget& window);
// A group box with the id and the catalogue text, holding a grid.
[[nodiscard]] QGridLayout* AddGroup(QBoxLayout& layout, QWidget& window, int id, uint32_t textId);
// A label, a button or a check box with the id and the catalogue text.
QLabel* AddLabel(QWidget& window, int id, uint32_t textId);
QWidget* AddButton(QWidget& window, int id, uint32_t textId);
QWidget* AddCheck(QWidget& window, int id, uint32_t textId);

// A meter drawn by the configuration controller: the louder of two channels' meter
// data; the id is the placeholder's.
class CLevelMeterWidget final : public QWidget {
public:
    CLevelMeterWidget(QWidget& parent, int id, CLDControllerConfig* config);
    // Feeds channel 0 or 1 with a level in percent of the meter.
    void SetLevel(int channel, int percent);
    // The level the meter shows now, linear: the louder channel · 0.01.
    [[nodiscard]] float ShownLevel() const noexcept;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    CLDControllerConfig* m_config;
    CLevelMeterData m_channels[2];
};

// A level slider (range from the controller, 0..100 when it leaves it unset) with its
// dB text and, optionally, a meter placed above it.
struct CLevelSlider {
    QSlider* slider = nullptr;
    QLabel* text = nullptr;
    CLevelMeterWidget* meter = nullptr;
    int position = 0;

    void Build(QWidget& window, QGridLayout& grid, int row, CLDControllerConfig* config, int sliderId, int textId,
               int meterId);
    // Controls <-> position.
    void Exchange(bool save);
    void UpdateText();
    [[nodiscard]] float Level() const noexcept;
    void SetFromLevelText(const std::string& text);
};

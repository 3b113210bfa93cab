/*
 * Gives the preference pages one way to read stored values and to build their controls. The
 * readers look an entry up through Pref and turn a failed read into an empty text or the caller's
 * fallback. In a level slider, position is the state shared by the control, the dB text and the
 * level. A user's move runs Exchange(true) and then UpdateText, while a stored level goes in
 * through SetFromLevelText and needs Exchange(false) and UpdateText to become visible. Build must
 * come before either of those two, since they use the widgets it creates.
 */
#include "app/prefs/PageSupport.h"

#include "app/prefs/CPropertyTreePage.h"
#include "model/helpers/Trace.h"
#include "platform/ui/Skin.h"
#include "shell/prefs/CLDControllerConfig.h"
#include "shell/prefs/LevelScale.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>

const PreferenceValue& Pref(std::string_view section, std::string_view name)
{
    if (const PreferenceValue* value = FindPreferenceValue(section, name))
        return *value;
    TracePrintf(0, "Pref: %s is not a preference value", std::string(name).c_str());
    // Static, because the function returns a reference that must stay valid after the call.
    static const PreferenceValue none{"", "", PreferenceStore::Text, PreferenceRead::DefaultOnly,
                                      PreferenceDefault::None, {}};
    return none;
}

std::string ReadPrefText(std::string_view section, std::string_view name)
{
    std::string text;
    // Clearing on failure keeps anything a failed read left in the text from reaching the caller.
    if (!ReadPreference(Pref(section, name), text))
        text.clear();
    return text;
}

int ReadPrefNumber(std::string_view section, std::string_view name, int fallback)
{
    int number = fallback;
    // The fallback is set again, because a failed read may already have written to number.
    if (!ReadPreferenceNumber(Pref(section, name), number))
        number = fallback;
    return number;
}

QVBoxLayout* PageLayout(QWidget& window)
{
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(12, 32, 12, 12);
    layout->setSpacing(10);
    return layout;
}

QGridLayout* AddGroup(QBoxLayout& layout, QWidget& window, int id, uint32_t textId)
{
    auto* group = new QGroupBox(CatalogueText(textId), &window);
    platform::ui::SetControlId(*group, id);
    auto* grid = new QGridLayout(group);
    grid->setHorizontalSpacing(8);
    layout.addWidget(group);
    return grid;
}

QLabel* AddLabel(QWidget& window, int id, uint32_t textId)
{
    auto* label = new QLabel(CatalogueText(textId), &window);
    // An id of 0 leaves the label without a control id, for plain captions that no code looks up.
    if (id != 0)
        platform::ui::SetControlId(*label, id);
    return label;
}

QWidget* AddButton(QWidget& window, int id, uint32_t textId)
{
    auto* button = new QPushButton(CatalogueText(textId), &window);
    // Qt makes push buttons in a dialog auto-default, so without this Enter could press a page's
    // button instead of the dialog's own.
    button->setAutoDefault(false);
    platform::ui::SetControlId(*button, id);
    return button;
}

QWidget* AddCheck(QWidget& window, int id, uint32_t textId)
{
    auto* box = new QCheckBox(CatalogueText(textId), &window);
    platform::ui::SetControlId(*box, id);
    return box;
}

CLevelMeterWidget::CLevelMeterWidget(QWidget& parent, int id, CLDControllerConfig* config)
    : QWidget(&parent), m_config(config)
{
    platform::ui::SetControlId(*this, id);
    int width = 0, height = 0;
    if (m_config != nullptr)
        m_config->GetLevelMeterSize(width, height);
    // With no controller, or a size of 0, the widget becomes 1 by 1 pixel and so never gets an
    // empty fixed size.
    setFixedSize(std::max(width, 1), std::max(height, 1));
}

void CLevelMeterWidget::SetLevel(int channel, int percent)
{
    if (channel >= 0 && channel < 2)
        m_channels[channel].SetLevel(percent);
}

float CLevelMeterWidget::ShownLevel() const noexcept
{
    // Channels at 40 and 70 give 0.70.
    return static_cast<float>(std::max(m_channels[0].GetLevel(), m_channels[1].GetLevel())) * 0.01f;
}

void CLevelMeterWidget::paintEvent(QPaintEvent*)
{
    if (m_config == nullptr)
        return;
    QPainter painter(this);
    m_config->DrawLevelMeter(painter, rect(), ShownLevel());
}

void CLevelSlider::Build(QWidget& window, QGridLayout& grid, int row, CLDControllerConfig* config, int sliderId,
                         int textId, int meterId)
{
    slider = new QSlider(Qt::Horizontal, &window);
    platform::ui::SetControlId(*slider, sliderId);
    int low = 0, high = 100;
    if (config != nullptr)
        config->GetLevelSliderRange(low, high);
    slider->setRange(low, high);
    text = new QLabel("-26", &window);
    platform::ui::SetControlId(*text, textId);
    // Room for a long text is reserved up front, so the grid column does not shift while the
    // slider moves.
    text->setMinimumWidth(text->fontMetrics().horizontalAdvance("-00.00 dB"));
    if (meterId != 0) {
        meter = new CLevelMeterWidget(window, meterId, config);
        grid.addWidget(meter, row, 1);
        // The thumb's centre travels over the meter's width.
        const int thumb = 10;
        slider->setFixedWidth(meter->width() + thumb);
        grid.addWidget(slider, row + 1, 1);
        grid.addWidget(text, row + 1, 2);
    } else {
        grid.addWidget(slider, row, 1);
        grid.addWidget(text, row, 2);
    }
    // The label is the connection's context, so the link ends with it. The lambda holds this, so
    // the CLevelSlider must stay at the same address, neither moved nor destroyed, while its
    // widgets live.
    QObject::connect(slider, &QSlider::valueChanged, text, [this](int) {
        Exchange(true);
        UpdateText();
    });
}

void CLevelSlider::Exchange(bool save)
{
    if (save)
        position = slider->value();
    else {
        // Signals are blocked so that setting the control does not run the valueChanged handler.
        // The value is read back because the slider clamps it: with a range of 0 to 100, a
        // position of 120 becomes 100.
        const QSignalBlocker block(slider);
        slider->setValue(position);
        position = slider->value();
    }
}

void CLevelSlider::UpdateText()
{
    text->setText(QString::fromStdString(SliderPositionToDbText(position)));
}

float CLevelSlider::Level() const noexcept
{
    // Position 75 goes into the conversion as 0.75.
    return MeterPositionToLevel(static_cast<float>(position) * 0.01f);
}

void CLevelSlider::SetFromLevelText(const std::string& levelText)
{
    // Changes only the position; the control and its text keep their old state until the caller
    // refreshes them.
    position = LevelToSliderPosition(static_cast<float>(ParseDecimalText(levelText)));
}

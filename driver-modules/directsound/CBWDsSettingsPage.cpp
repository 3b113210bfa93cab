/*
 * Lets the user edit a private copy of the driver record through combo boxes, and shows what a
 * device can do in a modal dialog. The constructor fills the combos from the module's device lists
 * and the record, and corrects the record where a stored value is not on offer, so that both
 * agree. After that the change handlers write the user's choices into the record, and a new device
 * also rebuilds the format list, which depends on both devices. While code fills the combos,
 * m_building keeps the handlers from reacting. The edits reach the module when it calls TakeInto.
 */
#include "driver-modules/directsound/CBWDsSettingsPage.h"

#include "driver-modules/common/DriverRecord.h"
#include "driver-modules/common/DriverResources.h"
#include "driver-modules/directsound/CBWDsDriverModule.h"
#include "driver-modules/directsound/DsDefaults.h"
#include "model/helpers/CBWRegistry.h"
#include "model/helpers/SettingNames.h"
#include "platform/text/NoCase.h"
#include "platform/text/Utf.h"
#include "platform/ui/Skin.h"
#include "platform/ui/TextCatalogue.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>

namespace drivermodules::ds {

namespace {

// The padding matters, because ResetBuffers searches the combos for the exact text made here:
// "%2d" turns 4 into " 4". Text beyond 63 characters is cut.
QString Formatted(const char* format, int a)
{
    char text[64];
    std::snprintf(text, sizeof text, format, a);
    return QString::fromLatin1(text);
}

// A null catalogue yields an empty text, so the callers need no check of their own.
std::string Text(const platform::ui::CTextCatalogue* texts, uint32_t id)
{
    return texts != nullptr ? texts->Text(id) : std::string();
}

// "%s" in a catalogue text replaced by the device name.
QString WithName(std::string text, const std::string& name)
{
    // Only the first "%s" is replaced, and a text without one stays as it is. The text is not used
    // as a printf format, so a percent sign in a device name comes through unchanged.
    const size_t at = text.find("%s");
    if (at != std::string::npos)
        text.replace(at, 2, name);
    return QString::fromStdString(text);
}

QComboBox* AddCombo(QWidget& page, QGridLayout& grid, int row, const QString& label, int id)
{
    auto* combo = new QComboBox(&page);
    platform::ui::SetControlId(*combo, id);
    grid.addWidget(new QLabel(label, &page), row, 0);
    grid.addWidget(combo, row, 1);
    return combo;
}

QPushButton* AddButton(QWidget& page, const QString& text, int id)
{
    auto* button = new QPushButton(text, &page);
    platform::ui::SetControlId(*button, id);
    // In a dialog Qt makes push buttons auto-default, and Enter would then press one of them.
    button->setAutoDefault(false);
    return button;
}

// Splits at the tab and adds a blank on the outer sides, which keeps the drawn text off the edges:
// "DirectSound\tSettings" becomes " DirectSound" and "Settings ". value() returns an empty string
// for a missing part, so a text without a tab gives a right title of one blank.
void SplitTitle(const QString& text, QString& left, QString& right)
{
    const QStringList parts = text.split('\t');
    left = parts.value(0);
    right = parts.value(1);
    if (!left.startsWith(' '))
        left.prepend(' ');
    if (!right.endsWith(' '))
        right.append(' ');
}

void DrawTitle(QPainter& p, const QRect& rect, const QString& left, const QString& right)
{
    p.fillRect(rect, QColor(155, 155, 155));
    p.setPen(Qt::white);
    p.drawText(rect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, left);
    p.drawText(rect, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, right);
}

// Steps 4 and 5 of the initialisation for one device list.
void FillDevices(QComboBox& combo, char16_t (&name)[kDriverNameUnits], const CBWDsDeviceList& list,
                 const std::vector<std::string>& mixer, IDsSystem& system, bool render)
{
    // The system default replaces the record's name only while no device has been chosen; a stored
    // choice is kept.
    if (!system.HasChosenDevice(render))
        if (auto def = GetDefaultDeviceName(system, render))
            SetName(name, platform::Utf8ToUtf16(*def));
    combo.clear();
    int selected = -1;
    for (const auto& entry : list.Entries()) {
        const std::string text = platform::Utf16ToUtf8(entry.description);
        // The mixer's output names are cut to kDsMixerNameChars, so a render description is cut
        // the same way before the comparison, or a long name would not match. The combo still
        // shows the full text.
        const std::string cut = render ? CutUtf8(text, kDsMixerNameChars) : text;
        // A device without a matching mixer name is left out, so a row of the combo need not be
        // the same index in the device list. Later lookups therefore go by name.
        if (std::none_of(mixer.begin(), mixer.end(), [&](const std::string& m) { return platform::EqualsNoCase(m, cut); }))
            continue;
        // The count before addItem is the row this entry is about to get.
        if (selected < 0 && platform::EqualsNoCase(entry.description, NameOf(name)))
            selected = combo.count();
        combo.addItem(QString::fromStdString(text));
    }
    // When the record's device is not shown, its name is replaced by that of the first row, so
    // record and combo agree. With an empty combo the name stays and the index is -1.
    if (combo.count() > 0 && selected < 0)
        SetName(name, combo.itemText(0).toStdU16String());
    combo.setCurrentIndex(combo.count() > 0 ? std::max(selected, 0) : -1);
}

} // namespace

CBWDsSettingsPage::CBWDsSettingsPage(QWidget* parent, CBWDsDriverModule& module, const DriverPropertyRecord& record,
                                     const platform::ui::CTextCatalogue* texts)
    : QWidget(parent), m_module(module), m_texts(texts)
{
    RecordCopy(m_record, record);
    // Stays set until all combos are filled, also across the call to BuildFormatList.
    m_building = true;
    auto* outer = new QVBoxLayout(this);
    m_titleSource = new QLabel(QStringLiteral("DirectSound\tSettings"), this);
    platform::ui::SetControlId(*m_titleSource, 1010);
    outer->addWidget(m_titleSource);
    auto* devices = new QGroupBox(tr("Devices"), this);
    platform::ui::SetControlId(*devices, 1009);
    auto* deviceGrid = new QGridLayout(devices);
    m_input = AddCombo(*devices, *deviceGrid, 0, tr("Input"), 1004);
    m_output = AddCombo(*devices, *deviceGrid, 1, tr("Output"), 1005);
    m_format = AddCombo(*devices, *deviceGrid, 2, tr("Format"), 1006);
    deviceGrid->addWidget(m_format, 2, 1, 1, 2); // the format texts are long
    auto* inCaps = AddButton(*devices, tr("Input capabilities..."), 1014);
    auto* outCaps = AddButton(*devices, tr("Output capabilities..."), 1015);
    deviceGrid->addWidget(inCaps, 0, 2);
    deviceGrid->addWidget(outCaps, 1, 2);
    outer->addWidget(devices);
    auto* buffering = new QGroupBox(tr("Buffers"), this);
    platform::ui::SetControlId(*buffering, 1012);
    auto* bufferGrid = new QGridLayout(buffering);
    m_buffers = AddCombo(*buffering, *bufferGrid, 0, tr("Number of buffers"), 1007);
    m_frames = AddCombo(*buffering, *bufferGrid, 1, tr("Frames per buffer"), 1008);
    auto* reset = AddButton(*buffering, tr("Default"), 1011);
    bufferGrid->addWidget(reset, 0, 2);
    outer->addWidget(buffering);
    outer->addStretch();
    setAttribute(Qt::WA_StyledBackground, true);
    platform::ui::ApplySkin(*this);
    // The page fills the host's page area.
    if (parent != nullptr)
        setGeometry(parent->rect());

    // Initialisation: titles, device lists, formats, buffer lists.
    SplitTitle(m_titleSource->text(), m_leftTitle, m_rightTitle);
    // The label serves only as the source of the title text. It is hidden, and paintEvent draws
    // the bar in the 24 pixels inserted above the other widgets.
    m_titleSource->setMinimumHeight(20);
    m_titleSource->setVisible(false);
    outer->insertSpacing(0, 24);
    // The width of 400 is a starting value that paintEvent replaces; the height of 22 stays.
    m_titleRect = QRect(0, 0, 400, 22);
    std::vector<std::string> mixerIn, mixerOut;
    IDsSystem& system = m_module.System();
    system.GetMixerDeviceNames(mixerIn, mixerOut);
    FillDevices(*m_input, m_record.inputDevice, m_module.CaptureList(), mixerIn, system, false);
    FillDevices(*m_output, m_record.outputDevice, m_module.RenderList(), mixerOut, system, true);
    BuildFormatList();
    for (int32_t v : kDsBufferCounts)
        m_buffers->addItem(Formatted("%2d", v));
    for (int32_t v : kDsFrameSizes)
        m_frames->addItem(Formatted("%6d ", v));
    // A stored count that is not on offer falls back to the first entry, in the record as well as
    // in the combo. The frame size below is treated the same way.
    const auto* b = std::find(std::begin(kDsBufferCounts), std::end(kDsBufferCounts), m_record.bufferCount);
    if (b == std::end(kDsBufferCounts)) {
        m_record.bufferCount = kDsBufferCounts[0];
        b = std::begin(kDsBufferCounts);
    }
    m_buffers->setCurrentIndex(static_cast<int>(b - std::begin(kDsBufferCounts)));
    const auto* f = std::find(std::begin(kDsFrameSizes), std::end(kDsFrameSizes), m_record.framesPerBuffer);
    if (f == std::end(kDsFrameSizes)) {
        m_record.framesPerBuffer = kDsFrameSizes[0];
        f = std::begin(kDsFrameSizes);
    }
    m_frames->setCurrentIndex(static_cast<int>(f - std::begin(kDsFrameSizes)));
    // Comes after the corrections above, so that the requested settings take them over too.
    PrivateFromStream(m_record);
    m_building = false;

    // Connected last, so filling the combos above calls no handler.
    connect(m_input, &QComboBox::currentIndexChanged, this, [this] { OnInputChanged(); });
    connect(m_output, &QComboBox::currentIndexChanged, this, [this] { OnOutputChanged(); });
    connect(m_format, &QComboBox::currentIndexChanged, this, [this] { OnFormatChanged(); });
    connect(m_buffers, &QComboBox::currentIndexChanged, this, [this] { OnBuffersChanged(); });
    connect(m_frames, &QComboBox::currentIndexChanged, this, [this] { OnFramesChanged(); });
    connect(reset, &QPushButton::clicked, this, [this] { ResetBuffers(); });
    connect(inCaps, &QPushButton::clicked, this, [this] { ShowCapabilities(0); });
    connect(outCaps, &QPushButton::clicked, this, [this] { ShowCapabilities(1); });
}

// The handlers change the record's fields without updating the requested settings, so these are
// brought up to date before the record goes out.
void CBWDsSettingsPage::TakeInto(DriverPropertyRecord& record)
{
    PrivateFromStream(m_record);
    RecordCopy(record, m_record);
}

// Lists the pairs of an input and an output format that share rate and sample width. Row i of the
// combo belongs to m_pairs[i], so both are cleared and filled together. If either device combo has
// no selection, the list stays empty and the record keeps its format.
void CBWDsSettingsPage::BuildFormatList()
{
    // The old value is put back at the end rather than false, because the constructor calls this
    // with the flag already set and still has combos to fill.
    const bool building = m_building;
    m_building = true;
    m_pairs.clear();
    m_format->clear();
    if (m_input->currentIndex() >= 0 && m_output->currentIndex() >= 0) {
        const std::u16string inName = m_input->currentText().toStdU16String();
        const auto capture = m_module.CaptureList().GetFormatList(0, &inName);
        // The output is searched by name because the combo may have skipped devices of the list.
        // If nothing matches, the first device's formats are used.
        int out = -1;
        const std::u16string outName = m_output->currentText().toStdU16String();
        const auto& render = m_module.RenderList();
        for (int i = 0; i < render.GetDeviceCount() && out < 0; ++i)
            if (platform::EqualsNoCase(render.GetDeviceDescription(i), outName))
                out = i;
        const auto renderFormats = render.GetFormatList(std::max(out, 0));
        int selected = -1;
        for (const auto& c : capture)
            for (const auto& r : renderFormats) {
                // Channel counts may differ between the two sides. Input formats of 1 and 2
                // channels at 48000 Hz and 16 bits, with one stereo output format of that kind,
                // give two rows; an input at 44100 Hz without an output partner gives none.
                if (c.rate != r.rate || c.bits != r.bits)
                    continue;
                char text[96];
                std::snprintf(text, sizeof text, "%6dHz/%3dbit/IN:%2dChannel/OUT:%2dChannel", c.rate, c.bits,
                              c.channels, r.channels);
                // Compared before addItem, so the count is the row of the pair being added.
                if (c.rate == m_record.sampleRate && c.bits == m_record.bits && c.channels == m_record.inputChannels &&
                    r.channels == m_record.outputChannels)
                    selected = m_format->count();
                m_format->addItem(QString::fromLatin1(text));
                m_pairs.push_back({c.channels, r.channels, c.rate, c.bits});
            }
        // When the record's format is not among the pairs, the last pair is selected and written
        // into the record, since the handler is held back and would not do it.
        if (!m_pairs.empty() && selected < 0) {
            selected = static_cast<int>(m_pairs.size()) - 1;
            const DsFormatPair& p = m_pairs.back();
            m_record.sampleRate = p.rate;
            m_record.bits = p.bits;
            m_record.inputChannels = p.inputs;
            m_record.outputChannels = p.outputs;
        }
        m_format->setCurrentIndex(selected);
    }
    m_building = building;
}

void CBWDsSettingsPage::OnInputChanged()
{
    if (m_building || m_input->currentIndex() < 0)
        return;
    // The name is stored first; rebuilding the list may then change the record's format too, if
    // the new device does not share the old one.
    SetName(m_record.inputDevice, m_input->currentText().toStdU16String());
    BuildFormatList();
}

void CBWDsSettingsPage::OnOutputChanged()
{
    if (m_building || m_output->currentIndex() < 0)
        return;
    SetName(m_record.outputDevice, m_output->currentText().toStdU16String());
    BuildFormatList();
}

void CBWDsSettingsPage::OnFormatChanged()
{
    const int i = m_format->currentIndex();
    // The combo's index is used directly on m_pairs, so it is checked against its size; -1 means
    // that nothing is selected.
    if (m_building || i < 0 || i >= static_cast<int>(m_pairs.size()))
        return;
    const DsFormatPair& p = m_pairs[static_cast<size_t>(i)];
    m_record.inputChannels = p.inputs;
    m_record.outputChannels = p.outputs;
    m_record.sampleRate = p.rate;
    m_record.bits = p.bits;
}

void CBWDsSettingsPage::OnBuffersChanged()
{
    const int i = m_buffers->currentIndex();
    // The rows were added in the order of kDsBufferCounts, so the row number is also the index
    // into that table.
    if (!m_building && i >= 0 && i < static_cast<int>(std::size(kDsBufferCounts)))
        m_record.bufferCount = kDsBufferCounts[i];
}

void CBWDsSettingsPage::OnFramesChanged()
{
    const int i = m_frames->currentIndex();
    if (!m_building && i >= 0 && i < static_cast<int>(std::size(kDsFrameSizes)))
        m_record.framesPerBuffer = kDsFrameSizes[i];
}

void CBWDsSettingsPage::ResetBuffers()
{
    // Nothing changes unless the user agrees.
    if (!AskDriverQuestion(Text(m_texts, 1)))
        return;
    CBWRegistry key;
    key.SetKey("Quenvar Corporation", "Marovane Loomdeck", "Settings\\Driver");
    // These are the starting values for the two reads below, whose failure is not treated as an
    // error.
    std::string size = "4096", count = "4";
    (void)key.ReadStringHKLM(kDxBufferSize, size);
    (void)key.ReadStringHKLM(kDxBufferNum, count);
    // Built with the same formats as the combo rows, because findText looks for an exact match:
    // 4096 becomes "  4096 ". A value that is not on offer gives -1, which is raised to 0, the
    // first row.
    const QString sizeText = Formatted("%6d ", std::atoi(size.c_str()));
    const QString countText = Formatted("%2d", std::atoi(count.c_str()));
    m_frames->setCurrentIndex(std::max(m_frames->findText(sizeText, Qt::MatchExactly), 0));
    m_buffers->setCurrentIndex(std::max(m_buffers->findText(countText, Qt::MatchExactly), 0));
    // Written directly, since Qt sends no change signal when the selected row stays the same.
    m_record.framesPerBuffer = kDsFrameSizes[m_frames->currentIndex()];
    m_record.bufferCount = kDsBufferCounts[m_buffers->currentIndex()];
}

void CBWDsSettingsPage::ShowCapabilities(int mode)
{
    const QString device = (mode == 0 ? m_input : m_output)->currentText();
    CDlgDeviceInfo dialog(this, mode, device.toStdString(), m_texts);
    // exec returns when the dialog is closed, and until then the page takes no input.
    setEnabled(false);
    dialog.exec();
    setEnabled(true);
}

void CBWDsSettingsPage::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // The bar follows the page's width at each paint, so resizing needs no handler.
    m_titleRect.setWidth(width());
    DrawTitle(p, m_titleRect, m_leftTitle, m_rightTitle);
}

void CBWDsSettingsPage::keyPressEvent(QKeyEvent* event)
{
    // Enter and Escape stay with the page: neither closes nor applies the host's dialog.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Escape) {
        // A key event that is not accepted travels on to the parent widget, which here belongs to
        // the host.
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Cell 4 * b + c holds the largest channel count among the ranges that cover that width and rate.
// A stereo range of 16 to 24 bits and 44100 to 96000 Hz sets cells 1, 2, 3, 5, 6 and 7 to 2 and
// leaves the 192000 Hz cells 0 and 4 alone.
DsCapabilityTable ComputeCapabilities(const std::optional<std::vector<DsAudioRange>>& ranges)
{
    DsCapabilityTable table{};
    if (!ranges)
        return table;
    static constexpr int32_t kBits[] = {16, 24};
    static constexpr int32_t kRates[] = {192000, 96000, 48000, 44100};
    const auto apply = [&](const DsAudioRange& r) {
        for (int b = 0; b < 2; ++b)
            for (int c = 0; c < 4; ++c)
                if (kBits[b] >= r.minBits && kBits[b] <= r.maxBits && kRates[c] >= r.minRate && kRates[c] <= r.maxRate)
                    table[static_cast<size_t>(4 * b + c)] = std::max(table[static_cast<size_t>(4 * b + c)], r.channels);
    };
    bool usable = false;
    // A range with no channels, bits or rate is skipped. One that has some value counts as usable
    // even if it covers no cell, so the stereo fallback is then not applied and the table may stay
    // 0.
    for (const auto& r : *ranges)
        if (r.channels > 0 || r.maxBits > 0 || r.maxRate > 0) {
            apply(r);
            usable = true;
        }
    if (!usable)
        apply({2, 16, 16, 44100, 48000});
    return table;
}

// Counts from 2 to 5 read as stereo; a mono device shows "---", just like an unsupported cell.
const char* CapabilityText(int32_t channels) noexcept
{
    return channels >= 6 ? "5.1 ch" : channels >= 2 ? "Stereo" : "---";
}

CDlgDeviceInfo::CDlgDeviceInfo(QWidget* parent, int mode, const std::string& device,
                               const platform::ui::CTextCatalogue* texts)
    : QDialog(parent)
{
    setWindowTitle(WithName(Text(texts, mode == 0 ? 4 : 5), device));
    setFixedSize(434, 300);
    auto* label = new QLabel(WithName(Text(texts, mode == 0 ? 2 : 3), device), this);
    platform::ui::SetControlId(*label, 1280);
    label->setGeometry(40, 10, 354, 28);
    // Queried once, when the dialog is built; the table does not follow later changes of the
    // device.
    m_table = ComputeCapabilities(QueryDeviceRanges(device, mode == 1));
    static constexpr const char* kRows[] = {"16 bit", "24 bit"};
    static constexpr const char* kColumns[] = {"192 kHz", "96 kHz", "48 kHz", "44.1 kHz"};
    for (int c = 0; c < 4; ++c)
        (new QLabel(kColumns[c], this))->setGeometry(44, 84 + 39 * c, 96, 39);
    for (int r = 0; r < 2; ++r) {
        (new QLabel(kRows[r], this))->setGeometry(140 + 127 * r, 46, 127, 38);
        // Despite the array names, the widths run across and the rates run down. The cell for 24
        // bits at 48 kHz (r = 1, c = 2) lies at x = 140 + 127 = 267 and y = 84 + 78 = 162, shows
        // table entry 6 and has the control id 1293.
        for (int c = 0; c < 4; ++c) {
            auto* cell = new QLabel(CapabilityText(m_table[static_cast<size_t>(4 * r + c)]), this);
            platform::ui::SetControlId(*cell, 1287 + 4 * r + c);
            cell->setAlignment(Qt::AlignCenter);
            cell->setGeometry(140 + 127 * r, 84 + 39 * c, 127, 39);
        }
    }
    auto* ok = new QPushButton(tr("OK"), this);
    ok->setGeometry(334, 254, 64, 28);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    platform::ui::ApplySkin(*this);
}

// Draws the frame and grid over the dialog's background. The lines sit on the cell edges set in
// the constructor, x at 140 and 267, y at 84 and then every 39 pixels (123, 162, 201), so a change
// to the cell geometry has to be repeated here.
void CDlgDeviceInfo::paintEvent(QPaintEvent* event)
{
    QDialog::paintEvent(event);
    QPainter p(this);
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRect(QPoint(40, 46), QPoint(394, 240)));
    p.drawRect(QRect(QPoint(36, 42), QPoint(398, 244)));
    p.setPen(QPen(Qt::black, 2));
    p.drawLine(140, 46, 140, 239);
    p.drawLine(40, 84, 393, 84);
    p.setPen(QPen(Qt::black, 1));
    p.drawLine(267, 46, 267, 240);
    for (int y : {123, 162, 201})
        p.drawLine(40, y, 394, y);
}

} // namespace drivermodules::ds

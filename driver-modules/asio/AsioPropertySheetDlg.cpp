/*
 * Lets the user pick a driver and its channels, holding the driver and rate in a working copy of
 * the record, and the slot choices in a cache per driver and in a settings section. The
 * constructor copies the record, lists the host's drivers, fills the slots for the record's driver
 * and connects the signals last. A driver change runs SelectDriver, which probes the rates,
 * refills the slots and rewrites the section; a slot change runs SelectSlot, which updates one
 * cached choice and one section value. m_current names the cache entry these steps work on, and
 * m_filling marks changes made by the page itself, which the signal handlers skip. The caller's
 * record stays as it is until Apply.
 */
#include "driver-modules/asio/AsioPropertySheetDlg.h"

#include "driver-modules/asio/CBWAsioDriverModule.h"
#include "driver-modules/common/DriverRecord.h"
#include "driver-modules/common/DriverResources.h"
#include "model/helpers/CBWRegistry.h"
#include "model/helpers/SettingNames.h"
#include "platform/audio/JackAudioBackend.h"
#include "platform/text/NoCase.h"
#include "platform/text/Utf.h"
#include "platform/ui/Skin.h"
#include "platform/ui/TextCatalogue.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>

namespace drivermodules::asio {

namespace {

constexpr const char* kVendor = "Quenvar Corporation";
constexpr const char* kProduct = "Marovane Loomdeck";
// Two sections hold slot names under the same value names. This one is only read here, by
// LoadRemembered, and counts only for the driver named in it; kCheckSection is both read and
// written and follows the page live.
constexpr const char* kSheetSection = "Settings\\Play Record\\Audio Driver\\ASIO\\ASIO Property sheet dialog";
constexpr const char* kCheckSection = "Settings\\Play Record\\Audio Driver\\ASIO\\ASIO Property Input check";
// Slots per direction. The twelve combo boxes hold the inputs first and the outputs from index
// kSlots on, and SelectSlot splits the control ids at 3027, so the layout holds only while this is
// 6.
constexpr int kSlots = kDriverAreaSlots;

CBWRegistry Section(const char* section)
{
    CBWRegistry key;
    key.SetKey(kVendor, kProduct, section);
    return key;
}

// The number is zero-based while the labels count from one: the slot labelled "In 1" is stored as
// "DefaultInCh0", and "Out 6" as "DefaultOutCh5".
std::string SlotValue(bool input, int i)
{
    char name[32];
    std::snprintf(name, sizeof name, input ? "DefaultInCh%d" : "DefaultOutCh%d", i);
    return name;
}

// The first item equal to `text` without regard to case; -1 when none.
int FindNoCase(const std::vector<std::string>& names, const std::string& text)
{
    for (size_t i = 0; i < names.size(); ++i)
        if (platform::EqualsNoCase(names[i], text))
            return static_cast<int>(i);
    return -1;
}

} // namespace

AsioPropertySheetDlg::AsioPropertySheetDlg(QWidget* parent, CBWAsioDriverModule& module,
                                           const DriverPropertyRecord& record, const platform::ui::CTextCatalogue* texts)
    : QWidget(parent), m_module(module), m_texts(texts)
{
    // The page works on its own copy, so a choice made here does not show in the caller's record
    // before Apply.
    RecordCopy(m_record, record);
    // The rate stands twice in the record, as sampleRate and as the requested rate in the driver
    // area; the page keeps both equal wherever it sets one.
    AreaSet<double>(m_record, kAsioRequestedRate, m_record.sampleRate);
    // The host's page area is small: tight margins, so that every slot keeps the height
    // its text needs.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(8, 0, 8, 4);
    outer->setSpacing(4);
    auto* caption = new QLabel(QStringLiteral("ASIO\tSettings"), this);
    platform::ui::SetControlId(*caption, 3011);
    outer->addWidget(caption);
    auto* driverBox = new QGroupBox(tr("ASIO driver"), this);
    platform::ui::SetControlId(*driverBox, 3009);
    auto* driverGrid = new QGridLayout(driverBox);
    driverGrid->setContentsMargins(8, 2, 8, 4);
    driverGrid->setVerticalSpacing(2);
    m_drivers = new QComboBox(driverBox);
    platform::ui::SetControlId(*m_drivers, 3002);
    m_rateList = new QComboBox(driverBox);
    platform::ui::SetControlId(*m_rateList, 3004);
    m_panel = new QPushButton(tr("Control panel..."), driverBox);
    platform::ui::SetControlId(*m_panel, 3010);
    // In a dialog an auto-default button is pressed by Enter; Enter on this page must not open the
    // driver's panel.
    m_panel->setAutoDefault(false);
    driverGrid->addWidget(new QLabel(tr("Driver"), driverBox), 0, 0);
    driverGrid->addWidget(m_drivers, 0, 1);
    driverGrid->addWidget(m_panel, 0, 2);
    driverGrid->addWidget(new QLabel(tr("Sample rate"), driverBox), 1, 0);
    driverGrid->addWidget(m_rateList, 1, 1);
    // A JACK server started under a name of its own: its name entered here, Enter lists it.
    m_serverName = new QLineEdit(driverBox);
    platform::ui::SetControlId(*m_serverName, 3035);
    m_serverName->setPlaceholderText(tr("JACK server"));
    m_serverName->setToolTip(tr("The name of a JACK server to list among the drivers; Enter adds it"));
    // No wider than the button above it: the driver's name keeps the room.
    m_serverName->setMaximumWidth(m_panel->sizeHint().width());
    driverGrid->addWidget(m_serverName, 1, 2);
    driverGrid->setColumnStretch(1, 1);
    outer->addWidget(driverBox);
    auto* slotBox = new QGroupBox(tr("Channels"), this);
    platform::ui::SetControlId(*slotBox, 3013);
    auto* slotGrid = new QGridLayout(slotBox);
    slotGrid->setContentsMargins(8, 2, 8, 4);
    slotGrid->setVerticalSpacing(1);
    // Index 0 to 5 are inputs with ids 3021 to 3026, 6 to 11 outputs with ids 3027 to 3032. Index
    // 8, for example, is output slot 2, labelled "Out 3", in row 2 of the right-hand columns.
    for (int i = 0; i < 12; ++i) {
        auto* combo = new QComboBox(slotBox);
        platform::ui::SetControlId(*combo, 3021 + i);
        m_slots[static_cast<size_t>(i)] = combo;
        const bool in = i < kSlots;
        const int slot = in ? i : i - kSlots;
        slotGrid->addWidget(new QLabel((in ? tr("In %1") : tr("Out %1")).arg(slot + 1), slotBox), slot, in ? 0 : 2);
        slotGrid->addWidget(combo, slot, in ? 1 : 3);
    }
    m_reset = new QPushButton(tr("Default"), slotBox);
    platform::ui::SetControlId(*m_reset, 1214);
    m_reset->setAutoDefault(false);
    slotGrid->addWidget(m_reset, kSlots, 3);
    outer->addWidget(slotBox);
    outer->addStretch();
    setAttribute(Qt::WA_StyledBackground, true);
    platform::ui::ApplySkin(*this);
    // The page fills the host's page area.
    if (parent != nullptr)
        setGeometry(parent->rect());

    // Caption strip from the hidden text.
    const QStringList parts = caption->text().split('\t');
    m_leftText = parts.value(0);
    m_rightText = parts.value(1);
    if (!m_leftText.startsWith(' '))
        m_leftText.prepend(' ');
    if (!m_rightText.endsWith(' '))
        m_rightText.append(' ');
    caption->setVisible(false);
    // The strip is painted by paintEvent and is no widget, so the layout has to leave room for its
    // 22 pixels at the top; otherwise the driver box would cover it.
    outer->insertSpacing(0, 24);
    m_strip = QRect(0, 0, 400, 22);

    m_filling = true;
    m_module.Host().RebuildDriverList();
    const std::string currentName = platform::Utf16ToUtf8(NameOf(m_record.inputDevice));
    int selected = -1;
    for (int i = 0; i < m_module.Host().DriverCount(); ++i) {
        const std::string name = m_module.Host().DriverName(i);
        m_drivers->addItem(QString::fromStdString(name));
        m_driverIndex.push_back(i);
        // The search runs on after a match, so of several equal names the last is selected, as
        // CreateProperty does when it has no page.
        if (platform::EqualsNoCase(name, currentName))
            selected = i;
    }
    // Without drivers m_current stays empty, no cache entry is made, and Apply then writes empty
    // slot names.
    if (m_drivers->count() == 0) {
        for (auto* s : m_slots)
            s->setEnabled(false);
        m_reset->setEnabled(false);
    } else {
        // The record names a driver that is not listed: the first one takes its place, in the
        // record as well, so that the page and the record agree.
        if (selected < 0) {
            selected = 0;
            const std::u16string first = m_drivers->itemText(0).toStdU16String();
            SetName(m_record.outputDevice, first);
            SetName(m_record.inputDevice, first);
        }
        m_drivers->setCurrentIndex(selected);
        const std::string name = m_drivers->itemText(selected).toStdString();
        // The order matters: FillSlots makes the cache entry with its default choice,
        // LoadRemembered puts the remembered names over the defaults, and m_current must be set
        // before the Select and Write steps below, which look their entry up by it.
        FillSlots(name);
        LoadRemembered(name);
        m_current = name;
        // A live section that holds any value wins over the remembered choice. Only when it is
        // empty is the cached choice shown and written there, so that the section and the page
        // start out equal.
        std::vector<std::string> names, texts2;
        if (Section(kCheckSection).EnumValues(names, texts2) && !names.empty()) {
            SelectFromSection();
        } else {
            SelectFromChosen();
            WriteChosen();
        }
        ProbeRates(true);
    }
    m_rateList->setEnabled(false);
    m_panel->setEnabled(m_drivers->currentIndex() >= 0 && !m_rates.empty());
    m_drivers->setEnabled(m_drivers->count() > 0);
    m_filling = false;

    // Without the m_filling test, the clear() and addItem() calls in AddJackServer would each run
    // SelectDriver, which probes a driver and rewrites the section for a selection nobody made.
    connect(m_drivers, &QComboBox::currentIndexChanged, this, [this](int item) {
        if (!m_filling)
            SelectDriver(item);
    });
    for (int i = 0; i < 12; ++i)
        connect(m_slots[static_cast<size_t>(i)], &QComboBox::currentIndexChanged, this, [this, i](int item) {
            if (!m_filling)
                SelectSlot(3021 + i, item);
        });
    connect(m_reset, &QPushButton::clicked, this, [this] { ResetSlots(); });
    connect(m_panel, &QPushButton::clicked, this, [this] { OpenControlPanel(); });
    connect(m_serverName, &QLineEdit::returnPressed, this, [this] { AddJackServer(m_serverName->text()); });
}

// The id must lie in 3021 to 3032; it is turned into an array index without a range check.
QComboBox* AsioPropertySheetDlg::Slot(int id) const
{
    return m_slots[static_cast<size_t>(id - 3021)];
}

// Unlike Entry, this only looks: it loads no driver and adds nothing to the cache. It returns null
// until a driver has been selected.
const AsioChannelNames* AsioPropertySheetDlg::Current() const
{
    const auto it = m_cache.find(m_current);
    return it == m_cache.end() ? nullptr : &it->second;
}

// Returns the driver's cached channels, asking the driver only the first time. The lookup is by
// exact spelling. References stay valid while other drivers are added, since a std::map does not
// move its elements, and the choices in an entry last as long as the page.
AsioChannelNames& AsioPropertySheetDlg::Entry(const std::string& name)
{
    auto it = m_cache.find(name);
    if (it != m_cache.end())
        return it->second;
    AsioChannelNames entry;
    CBWAsioHost& host = m_module.Host();
    int index = -1;
    for (int i = 0; i < host.DriverCount() && index < 0; ++i)
        if (host.DriverName(i) == name)
            index = i;
    // An open device answers for its own driver and is never reloaded for the page;
    // any other driver is loaded briefly when nothing is open.
    const int loaded = host.LoadedIndex();
    // If another driver is loaded, the one asked for is not touched: its entry is stored with zero
    // channels, and FillSlots disables its slots.
    const bool own = index >= 0 && loaded == index;
    if (index >= 0 && (own || (loaded < 0 && host.LoadDriver(index, nullptr, nullptr)))) {
        int32_t inputs = 0, outputs = 0;
        if (host.GetChannels(inputs, outputs)) {
            entry.inputs = std::max(inputs, 0);
            entry.outputs = std::max(outputs, 0);
        }
        // A channel that gives no information still gets an empty name. The lists thus have one
        // name per channel, and a position in them is the channel number, on which FillSlots and
        // ResetSlots rely.
        for (int32_t c = 0; c < entry.inputs; ++c) {
            platform::audio::AsioChannelInfo info;
            entry.inputNames.push_back(host.GetChannelInfo(true, c, info) ? info.name : std::string());
        }
        for (int32_t c = 0; c < entry.outputs; ++c) {
            platform::audio::AsioChannelInfo info;
            entry.outputNames.push_back(host.GetChannelInfo(false, c, info) ? info.name : std::string());
        }
        // Only a driver loaded here is unloaded; the open device must keep its own.
        if (!own)
            host.UnloadDriver();
    }
    const auto defaults = [](const std::vector<std::string>& names, std::array<std::string, 6>& chosen) {
        // Six or more channels fill all six slots, two to five fill the first two, and a single
        // one fills the first. A driver with 4 inputs starts with inputs 0 and 1 chosen and slots
        // 2 to 5 empty.
        const size_t n = names.size() >= 6 ? 6 : names.size() >= 2 ? 2 : names.size();
        for (size_t i = 0; i < n; ++i)
            chosen[i] = names[i];
    };
    defaults(entry.inputNames, entry.chosenIn);
    defaults(entry.outputNames, entry.chosenOut);
    return m_cache.emplace(name, std::move(entry)).first->second;
}

void AsioPropertySheetDlg::FillSlots(const std::string& name)
{
    // The old value is put back at the end instead of false, so the method can run inside
    // SelectDriver or the constructor without ending their filling early.
    const bool filling = m_filling;
    m_filling = true;
    const AsioChannelNames& e = Entry(name);
    for (int i = 0; i < 12; ++i) {
        QComboBox* combo = m_slots[static_cast<size_t>(i)];
        combo->clear();
        const bool in = i < kSlots;
        // Each box offers the driver's whole channel list in channel order, so the item index
        // equals the channel number.
        for (const auto& n : in ? e.inputNames : e.outputNames)
            combo->addItem(QString::fromStdString(n));
        // Qt selects the first item added to an empty box. The slot must show nothing until one of
        // the Select methods sets it.
        combo->setCurrentIndex(-1);
        const int slot = in ? i : i - kSlots;
        // There are no more usable slots than channels: with 2 inputs, input slots 0 and 1 are
        // enabled and 2 to 5 are not.
        combo->setEnabled(slot < std::min(in ? e.inputs : e.outputs, kSlots));
    }
    m_reset->setEnabled(e.inputs > 0 || e.outputs > 0);
    m_filling = filling;
}

// Replaces the default choice by the names kept in the sheet section, but only if the driver
// stored there is the one being shown. The combo boxes are not touched; SelectFromSection or
// SelectFromChosen does that afterwards.
void AsioPropertySheetDlg::LoadRemembered(const std::string& name)
{
    CBWRegistry key = Section(kSheetSection);
    std::string stored;
    if (!key.ReadString(kInputDriverName, stored) || !platform::EqualsNoCase(stored, name))
        return;
    AsioChannelNames& e = Entry(stored);
    for (int dir = 0; dir < 2; ++dir) {
        const bool in = dir == 0;
        const auto& names = in ? e.inputNames : e.outputNames;
        auto& chosen = in ? e.chosenIn : e.chosenOut;
        for (int i = 0; i < std::min(in ? e.inputs : e.outputs, kSlots); ++i) {
            // A value that cannot be read counts as empty, so it never repeats a slot.
            std::string text;
            (void)key.ReadString(SlotValue(in, i), text);
            // A name the driver does not have leaves the default in place, whereas
            // SelectFromSection empties the slot. The spelling kept is the driver's, not the
            // stored one.
            const int found = FindNoCase(names, text);
            if (!text.empty() && found >= 0)
                chosen[static_cast<size_t>(i)] = names[static_cast<size_t>(found)];
        }
    }
}

// Shows the live section's names for the current driver. FillSlots must have run for it, since the
// selected index refers to the items it added.
void AsioPropertySheetDlg::SelectFromSection()
{
    CBWRegistry key = Section(kCheckSection);
    AsioChannelNames& e = Entry(m_current);
    const bool filling = m_filling;
    m_filling = true;
    for (int dir = 0; dir < 2; ++dir) {
        const bool in = dir == 0;
        const auto& names = in ? e.inputNames : e.outputNames;
        auto& chosen = in ? e.chosenIn : e.chosenOut;
        for (int i = 0; i < kSlots; ++i) {
            std::string text;
            (void)key.ReadString(SlotValue(in, i), text);
            // An empty text is ruled out before the search because a channel without information
            // has an empty name too, and an unset slot would match it.
            const int found = text.empty() ? -1 : FindNoCase(names, text);
            m_slots[static_cast<size_t>(in ? i : i + kSlots)]->setCurrentIndex(found);
            // What the page shows is what the record receives.
            chosen[static_cast<size_t>(i)] = found >= 0 ? names[static_cast<size_t>(found)] : std::string();
        }
    }
    m_filling = filling;
}

// Shows the cached choice, looking each name up again to get its item index. An empty choice means
// no selection and must not be searched for, as it could match an unnamed channel.
void AsioPropertySheetDlg::SelectFromChosen()
{
    AsioChannelNames& e = Entry(m_current);
    const bool filling = m_filling;
    m_filling = true;
    for (int i = 0; i < kSlots; ++i) {
        const int in = e.chosenIn[static_cast<size_t>(i)].empty() ? -1 : FindNoCase(e.inputNames, e.chosenIn[static_cast<size_t>(i)]);
        const int out = e.chosenOut[static_cast<size_t>(i)].empty() ? -1 : FindNoCase(e.outputNames, e.chosenOut[static_cast<size_t>(i)]);
        m_slots[static_cast<size_t>(i)]->setCurrentIndex(in);
        m_slots[static_cast<size_t>(i + kSlots)]->setCurrentIndex(out);
    }
    m_filling = filling;
}

// Writes all slots of both directions, the empty ones too, so that no name chosen for the previous
// driver stays behind in the section.
void AsioPropertySheetDlg::WriteChosen()
{
    CBWRegistry key = Section(kCheckSection);
    const AsioChannelNames& e = Entry(m_current);
    for (int i = 0; i < kSlots; ++i) {
        (void)key.WriteString(SlotValue(true, i), e.chosenIn[static_cast<size_t>(i)], false);
        (void)key.WriteString(SlotValue(false, i), e.chosenOut[static_cast<size_t>(i)], false);
    }
}

// Reads the rates the selected driver accepts and makes the record's rate one of them. With no
// driver selected, or none accepted, the list stays empty and the record keeps its rate.
void AsioPropertySheetDlg::ProbeRates(bool atStart)
{
    m_rates.clear();
    m_rateList->clear();
    const int item = m_drivers->currentIndex();
    if (item < 0 || item >= static_cast<int>(m_driverIndex.size()))
        return;
    m_rates = m_module.Host().ProbeSampleRates(m_driverIndex[static_cast<size_t>(item)]);
    int selected = -1;
    for (size_t i = 0; i < m_rates.size(); ++i) {
        char text[16];
        std::snprintf(text, sizeof text, "%8d", m_rates[i]);
        m_rateList->addItem(QString::fromLatin1(text));
        if (m_rates[i] == m_record.sampleRate)
            selected = static_cast<int>(i);
    }
    if (selected >= 0) {
        AreaSet<double>(m_record, kAsioRequestedRate, m_record.sampleRate);
    } else if (!m_rates.empty()) {
        // The record's rate is not among those accepted. When the page opens, the last rate listed
        // is taken; after a driver change 44100 is preferred, then 48000, then the first listed.
        // With 32000, 48000 and 96000 accepted and 88200 in the record, that gives 96000 at the
        // start and 48000 later.
        double rate = m_rates.back();
        if (atStart) {
            selected = static_cast<int>(m_rates.size()) - 1;
        } else {
            const auto has = [&](int32_t r) { return std::find(m_rates.begin(), m_rates.end(), r) != m_rates.end(); };
            rate = has(44100) ? 44100 : has(48000) ? 48000 : m_rates.front();
        }
        AreaSet<double>(m_record, kAsioRequestedRate, rate);
        m_record.sampleRate = rate;
    }
    m_rateList->setCurrentIndex(selected);
}

// Takes over a driver, given as the box's item index. The box must already stand on that item,
// because ProbeRates reads the current index and not this argument. Choices made earlier for the
// same driver on this page come back from the cache; the section is written here, not read.
void AsioPropertySheetDlg::SelectDriver(int item)
{
    m_panel->setEnabled(item >= 0);
    if (item < 0)
        return;
    const bool filling = m_filling;
    m_filling = true;
    const std::string name = m_drivers->itemText(item).toStdString();
    const std::u16string wide = platform::Utf8ToUtf16(name);
    // One ASIO driver serves both directions, so both device names are always set together.
    SetName(m_record.outputDevice, wide);
    SetName(m_record.inputDevice, wide);
    ProbeRates(false);
    m_rateList->setEnabled(false);
    m_panel->setEnabled(!m_rates.empty());
    FillSlots(name);
    // Set only now, and before the two calls below: they work on the entry named by m_current and
    // would otherwise show and store the previous driver's choice.
    m_current = name;
    SelectFromChosen();
    WriteChosen();
    m_filling = filling;
}

// Stores one slot's choice in the cache, where Apply finds it, and in the live section. A cleared
// selection (-1) is ignored and leaves the earlier choice standing.
void AsioPropertySheetDlg::SelectSlot(int id, int item)
{
    QComboBox* combo = Slot(id);
    if (combo == nullptr || item < 0)
        return;
    AsioChannelNames& e = Entry(m_current);
    const std::string text = combo->itemText(item).toStdString();
    const bool in = id < 3027;
    // Id 3023 is input slot 2 and id 3029 is output slot 2.
    const int slot = in ? id - 3021 : id - 3027;
    (in ? e.chosenIn : e.chosenOut)[static_cast<size_t>(slot)] = text;
    CBWRegistry key = Section(kCheckSection);
    (void)key.WriteString(SlotValue(in, slot), text, false);
}

// After the user agrees, slot i gets channel i, as far as there are channels. This fills more
// slots than the defaults made in Entry: a driver with 4 inputs gets four chosen here, but two
// there. Slots beyond the channel count are left as they are.
void AsioPropertySheetDlg::ResetSlots()
{
    // The catalogue may be null; the question is then empty but still asked.
    const std::string question = m_texts != nullptr ? m_texts->Text(4000).substr(0, 1023) : std::string();
    if (!AskDriverQuestion(question))
        return;
    AsioChannelNames& e = Entry(m_current);
    CBWRegistry key = Section(kCheckSection);
    const bool filling = m_filling;
    m_filling = true;
    for (int dir = 0; dir < 2; ++dir) {
        const bool in = dir == 0;
        const auto& names = in ? e.inputNames : e.outputNames;
        auto& chosen = in ? e.chosenIn : e.chosenOut;
        for (int i = 0; i < std::min(in ? e.inputs : e.outputs, kSlots); ++i) {
            chosen[static_cast<size_t>(i)] = names[static_cast<size_t>(i)];
            m_slots[static_cast<size_t>(in ? i : i + kSlots)]->setCurrentIndex(i);
            (void)key.WriteString(SlotValue(in, i), names[static_cast<size_t>(i)], false);
        }
    }
    m_filling = filling;
}

void AsioPropertySheetDlg::OpenControlPanel()
{
    const int item = m_drivers->currentIndex();
    // The box item is turned into the host's driver index through m_driverIndex, which has to be
    // rebuilt together with the box.
    if (item >= 0 && item < static_cast<int>(m_driverIndex.size()))
        (void)m_module.Host().OpenControlPanel(m_driverIndex[static_cast<size_t>(item)]);
}

void AsioPropertySheetDlg::AddJackServer(const QString& text)
{
    const std::string server = text.trimmed().toStdString();
    if (server.empty())
        return;
    const auto note = [this](const QString& line) {
        m_note = line;
        update(m_strip);
    };
    // The name is stored before the list is rebuilt, so that the rebuild can already find that
    // server.
    if (!StoreJackServer(server)) {
        note(server.find(':') != std::string::npos ? tr("A JACK server name holds no \":\"")
                                                   : tr("The JACK server name was not kept"));
        return;
    }
    const std::string wanted = std::string(platform::audio::JackAudioBackend::kPrefix) + server;
    // Read before the box is cleared: this name is the only way back to the selected driver once
    // the host has numbered its list anew.
    const std::string current = m_drivers->currentIndex() >= 0 ? m_drivers->currentText().toStdString() : std::string();
    CBWAsioHost& host = m_module.Host();
    const bool filling = m_filling;
    m_filling = true;
    // The program offers the ASIO inputs by the count of drivers.
    m_module.RebuildAndCountDrivers();
    m_drivers->clear();
    m_driverIndex.clear();
    int kept = -1, added = -1;
    for (int i = 0; i < host.DriverCount(); ++i) {
        const std::string name = host.DriverName(i);
        m_drivers->addItem(QString::fromStdString(name));
        m_driverIndex.push_back(i);
        if (name == current)
            kept = i;
        if (name == wanted)
            added = i;
    }
    m_drivers->setEnabled(m_drivers->count() > 0);
    // m_filling is still true, so this selects the item without running SelectDriver. A server
    // that did not answer thus leaves the record, the rates and the slots untouched.
    m_drivers->setCurrentIndex(added >= 0 ? added : kept);
    m_filling = filling;
    // The name stays stored and stays in the edit field, so pressing Enter again repeats the
    // attempt.
    if (added < 0) {
        note(tr("No answer from JACK server \"%1\" yet")
                 .arg(QString::fromStdString(server)));
        return;
    }
    note(QString());
    m_serverName->clear();
    // Called directly, because the handler skipped the selection above.
    SelectDriver(added);
}

// Writes the driver's channel counts and the twelve slot names into the working copy, then copies
// that over the whole of the caller's record. Anything changed in the caller's record since the
// page was made is replaced.
void AsioPropertySheetDlg::Apply(DriverPropertyRecord& record)
{
    AreaSet<double>(m_record, kAsioRequestedRate, m_record.sampleRate);
    const AsioChannelNames* e = m_current.empty() ? nullptr : &Entry(m_current);
    if (e != nullptr) {
        m_record.inputChannels = e->inputs;
        m_record.outputChannels = e->outputs;
    }
    for (int i = 0; i < kSlots; ++i) {
        // The names lie one after another at a fixed size: slot 2 starts two times
        // kDriverAreaNameBytes after the first. An empty choice is written as well, so that no
        // older name survives in the record.
        SetNameSlot(AreaBytes(m_record, kDriverAreaInputNames + kDriverAreaNameBytes * static_cast<size_t>(i)),
                    e != nullptr ? e->chosenIn[static_cast<size_t>(i)] : std::string());
        SetNameSlot(AreaBytes(m_record, kDriverAreaOutputNames + kDriverAreaNameBytes * static_cast<size_t>(i)),
                    e != nullptr ? e->chosenOut[static_cast<size_t>(i)] : std::string());
    }
    // Set on every Apply, whether or not a name differs from before.
    AreaSet<int32_t>(m_record, kDriverAreaNamesChanged, 1);
    RecordCopy(record, m_record);
}

void AsioPropertySheetDlg::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // Only the width follows the page; the height stays at the 22 pixels for which the layout
    // leaves room.
    m_strip.setWidth(width());
    p.fillRect(m_strip, QColor(155, 155, 155));
    p.setPen(Qt::white);
    p.drawText(m_strip, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, m_leftText);
    // The note of the last JACK server entered stands in the strip until the next one.
    p.drawText(m_strip, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine,
               m_note.isEmpty() ? m_rightText : m_note + ' ');
}

void AsioPropertySheetDlg::keyPressEvent(QKeyEvent* event)
{
    // Enter and Escape stay with the page: neither closes nor applies the host's dialog.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Escape) {
        // Accepting the event keeps Qt from handing it to the parent. Enter in the server name
        // field gets here too, as a line edit passes the key on besides emitting returnPressed.
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace drivermodules::asio

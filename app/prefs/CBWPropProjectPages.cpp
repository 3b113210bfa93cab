/*
 * Runs the preference pages for the project format, the working folders and file import. Each page
 * loads its settings into controls in OnInitPage and writes them in OnApply, and where the
 * controller is told too, that happens after the writes have succeeded. The folder pages share
 * CFolderPage, which holds the path in m_folder and moves it through Exchange. Its Validate also
 * creates the folder, and on a refusal it reopens the browser through a queued call.
 */
#include "app/prefs/CBWPropProjectPages.h"

#include "app/prefs/PageSupport.h"
#include "model/helpers/CBWRegistry.h"
#include "model/helpers/PathHelpers.h"
#include "platform/ui/Skin.h"
#include "shell/common/MessageBox.h"
#include "shell/common/ui/CBrowseFolderCustom.h"
#include "shell/prefs/CBWPreferences.h"
#include "shell/prefs/LevelScale.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPushButton>
#include <QVBoxLayout>

#include <filesystem>
#include <system_error>

namespace {

constexpr const char* kProject = "Settings\\Project";

// Both hooks start empty, and an empty one means the real drive query or folder dialog is used.
CFolderPage::DriveTypeProbe& Probe()
{
    static CFolderPage::DriveTypeProbe probe;
    return probe;
}

CFolderPage::FolderBrowser& Browser()
{
    static CFolderPage::FolderBrowser browser;
    return browser;
}

// The drive type of the nearest existing folder of the path.
DriveType DriveTypeOfNearest(const std::string& path)
{
    std::filesystem::path p(path);
    std::error_code ec;
    // Climbs until something exists or the root is reached, because a folder still to be made has
    // no drive type of its own. If only "/data" exists, "/data/new/mix" is judged by "/data".
    while (!p.empty() && p != p.root_path() && !std::filesystem::exists(p, ec))
        p = p.parent_path();
    // A relative path with no existing part ends up empty, and the path as given is then used.
    const std::string existing = p.empty() ? path : p.string();
    return Probe() ? Probe()(existing) : GetDriveTypeOfPath(existing);
}

// Fills one grid row: label, combo box, unit and button. A zero unit or button leaves its cell
// empty. The caller gets the combo box without entries.
QComboBox* AddCombo(QWidget& window, QGridLayout& grid, int row, int id, uint32_t label, uint32_t unit, int button,
                    uint32_t buttonText)
{
    grid.addWidget(AddLabel(window, 0, label), row, 0);
    auto* combo = new QComboBox(&window);
    platform::ui::SetControlId(*combo, id);
    combo->setMinimumWidth(110);
    grid.addWidget(combo, row, 1);
    if (unit != 0)
        grid.addWidget(AddLabel(window, 0, unit), row, 2);
    if (button != 0)
        grid.addWidget(AddButton(window, button, buttonText), row, 3, Qt::AlignRight);
    return combo;
}

// Finds the first entry that starts with the text. Among "16", "20" and "24", the text "24" gives
// 2. An unknown "32" gives the last entry, also 2, when lastWhenMissing is set, and 0 otherwise.
// With an empty combo box the last entry comes out as -1, which means no choice.
int PrefixIndex(QComboBox& combo, const std::string& text, bool lastWhenMissing)
{
    const int found = combo.findText(QString::fromStdString(text), Qt::MatchStartsWith);
    if (found >= 0)
        return found;
    return lastWhenMissing ? combo.count() - 1 : 0;
}

std::string DefaultOf(const char* name)
{
    std::string text;
    (void)CBWPreferences::GetValueOrDefault(name, text);
    return text;
}

} // namespace

// Project format.

void CBWPropProjectSamplingPage::BuildControls(QWidget& window)
{
    AddHeadingControl(window, CatalogueText(5004));
    QVBoxLayout* layout = PageLayout(window);
    QGridLayout* bits = AddGroup(*layout, window, 1246, 5134);
    AddCombo(window, *bits, 0, 1124, 5128, 5132, 1211, 5103);
    QGridLayout* rates = AddGroup(*layout, window, 1247, 5135);
    AddCombo(window, *rates, 0, 1108, 5129, 5133, 0, 0);
    AddCombo(window, *rates, 1, 1114, 5130, 5133, 1212, 5103);
    QGridLayout* channels = AddGroup(*layout, window, 1248, 5136);
    AddCombo(window, *channels, 0, 1115, 5131, 0, 1214, 5103);
    for (QGridLayout* grid : {bits, rates, channels}) {
        grid->setColumnStretch(2, 1);
        grid->setColumnMinimumWidth(0, 170);
    }
    layout->addStretch();

    // Connects a reset button that asks first. Before the change, Exchange(true) saves what all
    // the combo boxes show; without it, Exchange(false) would throw away choices not yet applied
    // in the other boxes. The change itself only has to set member indexes.
    const auto onYes = [this, &window](int button, uint32_t question, std::function<void()> change) {
        QObject::connect(ControlAs<QPushButton>(button), &QPushButton::clicked, &window,
                         [this, question, change = std::move(change)] {
                             if (!AskYesNo(question))
                                 return;
                             (void)Exchange(true);
                             change();
                             (void)Exchange(false);
                         });
    };
    onYes(1211, 5033, [this] { m_bits = PrefixIndex(*ControlAs<QComboBox>(1124), DefaultOf("BitsPerSample"), true); });
    // One button resets both sample rates, each from its own default.
    onYes(1212, 5032, [this] {
        m_rateDx = PrefixIndex(*ControlAs<QComboBox>(1108), DefaultOf("FrequencyDx"), false);
        m_rateAsio = PrefixIndex(*ControlAs<QComboBox>(1114), DefaultOf("FrequencyAsio"), false);
    });
    // Resets to the first entry of the list, whatever channel count that is.
    onYes(1214, 5506, [this] { m_channels = 0; });
}

void CBWPropProjectSamplingPage::OnInitPage()
{
    std::vector<std::string> bits, rates;
    (void)FillBitsPerSampleList(bits);
    (void)FillSampleRateList(rates);
    (void)FillChannelCountList(m_channelCounts);
    auto* bitsBox = ControlAs<QComboBox>(1124);
    auto* dxBox = ControlAs<QComboBox>(1108);
    auto* asioBox = ControlAs<QComboBox>(1114);
    auto* channelBox = ControlAs<QComboBox>(1115);
    for (const std::string& b : bits)
        bitsBox->addItem(QString::fromStdString(b));
    // Both rate boxes get the same entries in the same order, but each keeps its own index.
    for (const std::string& r : rates) {
        dxBox->addItem(QString::fromStdString(r));
        asioBox->addItem(QString::fromStdString(r));
    }
    // The entries follow the order of m_channelCounts, so a row number is also an index into it.
    // Counts above two are shown with one channel split off: 6 becomes "5.1", while 2 stays "2".
    for (unsigned c : m_channelCounts)
        channelBox->addItem(c <= 2 ? QString::number(c) : QString("%1.1").arg(c - 1));

    // An unknown bit depth falls back to the last entry, unknown rates to the first.
    m_bits = PrefixIndex(*bitsBox, ReadPrefText(kProject, "BitsPerSample"), true);
    m_rateDx = PrefixIndex(*dxBox, ReadPrefText(kProject, "FrequencyDx"), false);
    m_rateAsio = PrefixIndex(*asioBox, ReadPrefText(kProject, "FrequencyAsio"), false);
    const int channels = ReadPrefNumber(kProject, "Channel", 2);
    // Index 0 stands if the stored count is not in the list. A missing setting is read as 2
    // channels.
    m_channels = 0;
    for (size_t i = 0; i < m_channelCounts.size(); ++i)
        if (static_cast<int>(m_channelCounts[i]) == channels) {
            m_channels = static_cast<int>(i);
            break;
        }
    (void)Exchange(false);
}

bool CBWPropProjectSamplingPage::Exchange(bool save)
{
    // Pairs each combo box with the member that holds its index, so loading and saving cannot get
    // out of step. A new box needs only one more pair here.
    const std::pair<int, int*> boxes[] = {{1124, &m_bits}, {1108, &m_rateDx}, {1114, &m_rateAsio}, {1115, &m_channels}};
    for (const auto& [id, index] : boxes) {
        auto* box = ControlAs<QComboBox>(id);
        if (save)
            *index = box->currentIndex();
        else
            box->setCurrentIndex(*index);
    }
    return true;
}

void CBWPropProjectSamplingPage::OnApply()
{
    (void)Exchange(true);
    // The shown text is stored, not the index, so the setting still means the same if the list
    // changes. OnInitPage finds the entry again by this text.
    const std::string bits = ControlAs<QComboBox>(1124)->currentText().toStdString();
    const std::string rateDx = ControlAs<QComboBox>(1108)->currentText().toStdString();
    const std::string rateAsio = ControlAs<QComboBox>(1114)->currentText().toStdString();
    // The count comes from m_channelCounts because a text such as "5.1" is not the number to
    // store. Without a valid choice, 2 is used.
    const int channels = m_channels >= 0 && m_channels < static_cast<int>(m_channelCounts.size())
                             ? static_cast<int>(m_channelCounts[static_cast<size_t>(m_channels)])
                             : 2;
    // The first failed write ends the apply. Earlier values stay stored, but the controller keeps
    // its old format.
    if (!WriteOrReport(WritePreferenceText(Pref(kProject, "BitsPerSample"), bits)) ||
        !WriteOrReport(WritePreferenceText(Pref(kProject, "FrequencyDx"), rateDx)) ||
        !WriteOrReport(WritePreferenceText(Pref(kProject, "FrequencyAsio"), rateAsio)) ||
        !WriteOrReport(WritePreferenceNumber(Pref(kProject, "Channel"), channels)))
        return;
    (void)GetConfig()->SetProjectFormat(static_cast<int>(ParseDecimalText(bits)),
                                        static_cast<int>(ParseDecimalText(rateDx)));
    (void)GetConfig()->SetProjectChannels(channels);
}

// The folder pages.

void CFolderPage::SetDriveTypeProbe(DriveTypeProbe probe)
{
    Probe() = std::move(probe);
}

void CFolderPage::SetFolderBrowser(FolderBrowser browser)
{
    Browser() = std::move(browser);
}

// Adds no stretch at the end, so that a page can put more groups below; each caller adds the
// stretch itself. The id of the edit field comes from m_editId.
void CFolderPage::AddFolderControls(QWidget& window, uint32_t groupText)
{
    QVBoxLayout* layout = PageLayout(window);
    QGridLayout* grid = AddGroup(*layout, window, 1246, groupText);
    auto* edit = new QLineEdit(&window);
    platform::ui::SetControlId(*edit, m_editId);
    grid->addWidget(edit, 0, 0);
    grid->addWidget(AddButton(window, 1093, 5138), 0, 1);
    // 1092 is a button of the template without an action.
    QWidget* idle = AddButton(window, 1092, 0);
    idle->hide();
    QObject::connect(ControlAs<QPushButton>(1093), &QPushButton::clicked, &window, [this] { Browse(); });
}

bool CFolderPage::Exchange(bool save)
{
    auto* edit = ControlAs<QLineEdit>(m_editId);
    if (save)
        m_folder = edit->text().toStdString();
    else
        edit->setText(QString::fromStdString(m_folder));
    return true;
}

// Queues the browser instead of opening it at once, so Validate can return its refusal first. The
// call is tied to the window and is dropped if the window is destroyed before it runs.
void CFolderPage::PostBrowse()
{
    QMetaObject::invokeMethod(Window(), [this] { Browse(); }, Qt::QueuedConnection);
}

// Tests in turn that the path is absolute, that it lies on a fixed drive, and that the folder
// exists or can be made. A path that passes may therefore leave a new folder on disk. m_folder
// takes the text only after all three tests.
bool CFolderPage::Validate()
{
    const std::string folder = ControlAs<QLineEdit>(m_editId)->text().toStdString();
    if (folder.empty() || folder.front() != '/') {
        (void)ShowMessageId(5031, MB_OK | MB_ICONEXCLAMATION);
        PostBrowse();
        return false;
    }
    // The folder may not exist yet, so its nearest existing parent is asked.
    if (DriveTypeOfNearest(folder) != DriveType::Fixed) {
        (void)ShowMessageId(5034, MB_OK | MB_ICONEXCLAMATION);
        PostBrowse();
        return false;
    }
    if (CreateFolderTree(folder))
        return Exchange(true);
    (void)ShowMessageId(65204, MB_OK | MB_ICONSTOP);
    PostBrowse();
    return false;
}

void CFolderPage::Browse()
{
    // A queued call can arrive when the page has no window, and the controls read below would then
    // be missing.
    if (!HasWindow())
        return;
    (void)Exchange(true);
    const std::string title = LoadMessageText(m_browseTitle);
    // The temporary folder is made for the dialog to show it, and taken away after.
    bool created = false;
    std::error_code ec;
    if (m_temporary && !m_folder.empty() && !std::filesystem::exists(m_folder, ec))
        created = CreateFolderTree(m_folder);
    // The browser starts from the text now in the edit field, which Exchange(true) has just put
    // into m_folder, even if that was never applied.
    std::string chosen = m_folder;
    bool ok = false;
    if (Browser()) {
        ok = Browser()(Window(), title, chosen);
    } else {
        CBrowseFolderCustom dialog(Window(), 0);
        dialog.m_caption = title;
        dialog.m_initialFolder = m_folder;
        ok = dialog.Browse();
        chosen = dialog.m_result;
    }
    // Runs only for a folder made above, so one that existed before is left alone. The remove is
    // not recursive, so a folder that got content meanwhile stays. It must come before m_folder
    // takes the chosen path, or the wrong folder would be removed.
    if (created)
        std::filesystem::remove(m_folder, ec);
    // Cancelling or an empty result keeps the old path, and the edit field is not touched.
    if (ok && !chosen.empty()) {
        m_folder = chosen;
        (void)Exchange(false);
    }
}

void CBWPropProjectPathPage::BuildControls(QWidget& window)
{
    AddHeadingControl(window, CatalogueText(5003));
    AddFolderControls(window, 5137);
    // The cast relies on AddFolderControls having given the window its vertical layout, so that
    // call must come first.
    static_cast<QVBoxLayout*>(window.layout())->addStretch();
}

void CBWPropProjectPathPage::OnInitPage()
{
    m_folder = ReadPrefText("Settings", "WorkDirectory");
    (void)Exchange(false);
}

void CBWPropProjectPathPage::OnApply()
{
    (void)Exchange(true);
    // The controller gets the new folder only once it is stored, so both keep the old one if the
    // write fails.
    if (WriteOrReport(WritePreferenceText(Pref("Settings", "WorkDirectory"), m_folder)))
        (void)GetConfig()->SetWorkDirectory(m_folder);
}

void CBWPropCDWrittingPage::BuildControls(QWidget& window)
{
    AddHeadingControl(window, CatalogueText(5015));
    AddFolderControls(window, 5139);
    auto* layout = static_cast<QVBoxLayout*>(window.layout());
    QGridLayout* disc = AddGroup(*layout, window, 1247, 5140);
    disc->addWidget(AddCheck(window, 1244, 5141), 0, 0);
    layout->addStretch();
}

void CBWPropCDWrittingPage::OnInitPage()
{
    m_folder = ReadPrefText("Settings", "MasteringTempPath");
    // A missing setting counts as 0 and leaves the box unchecked.
    ControlAs<QCheckBox>(1244)->setChecked(ReadPrefNumber("Settings\\Output", "AutoEject", 0) != 0);
    (void)Exchange(false);
}

void CBWPropCDWrittingPage::OnApply()
{
    (void)Exchange(true);
    const uint32_t eject = ControlAs<QCheckBox>(1244)->isChecked() ? 1 : 0;
    // The eject choice is written only if the folder was stored, so a failure shows up once and
    // leaves both settings as they were.
    if (WriteOrReport(WritePreferenceText(Pref("Settings", "MasteringTempPath"), m_folder)))
        (void)WriteOrReport(WritePreferenceDword(Pref("Settings\\Output", "AutoEject"), eject));
}

void CBWPropFileImportPage::BuildControls(QWidget& window)
{
    AddHeadingControl(window, CatalogueText(5505));
    QVBoxLayout* layout = PageLayout(window);
    QGridLayout* grid = AddGroup(*layout, window, 1246, 5142);
    grid->addWidget(AddCheck(window, 1252, 5143), 0, 0);
    layout->addStretch();
}

void CBWPropFileImportPage::OnInitPage()
{
    // A missing setting counts as 1, so copying is on until the user turns it off.
    m_copy = ReadPrefNumber("Settings\\Import", "FileCopy", 1) != 0;
    ControlAs<QCheckBox>(1252)->setChecked(m_copy);
}

void CBWPropFileImportPage::OnApply()
{
    // The box is read here because this page has no Exchange. The choice is only stored; the
    // controller is not called.
    m_copy = ControlAs<QCheckBox>(1252)->isChecked();
    (void)WriteOrReport(WritePreferenceDword(Pref("Settings\\Import", "FileCopy"), m_copy ? 1 : 0));
}

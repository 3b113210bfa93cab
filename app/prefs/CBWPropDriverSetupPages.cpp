/*
 * Runs the pages that set up audio drivers. The sheet page opens a driver module's settings page
 * through the controller when it is shown and closes it when it is hidden, applied or cancelled,
 * with m_index telling whether one is open. The ASIO variant adds a check of channel values in the
 * registry and deletes their key at the end. The DSD page works directly on the engine: each
 * choice takes effect at once through SelectEntry, OnApply stores the name, and OnCancel puts the
 * stored driver back.
 */
#include "app/prefs/CBWPropDriverSetupPages.h"

#include "app/prefs/PageSupport.h"
#include "model/helpers/CBWRegistry.h"
#include "platform/registry/Registry.h"
#include "platform/ui/Skin.h"
#include "shell/common/MessageBox.h"

#include <QComboBox>
#include <QGridLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstdio>
#include <vector>

namespace {

constexpr const char* kAsioSection = "Settings\\Play Record\\Audio Driver\\ASIO";
constexpr const char* kCheckKey = "ASIO Property Input check";
constexpr const char* kDsdSection = "Settings\\Play Record\\Audio Driver\\DSD";

bool SameText(const std::string& a, const std::string& b)
{
    return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) == 0;
}

// True when one of the six values repeats an earlier one (empty values are skipped).
bool Repeats(const CBWRegistry& reg, const char* format)
{
    // Each value is compared with those before it, ignoring case. With "A", an empty value and "a"
    // in the first three places, the list holds "A" when index 2 is read, and the result is true.
    std::vector<std::string> seen;
    for (int i = 0; i < 6; ++i) {
        char name[32];
        // The format must take exactly one int. "DefaultInCh%d" gives the names DefaultInCh0 to
        // DefaultInCh5, which fit the buffer easily.
        std::snprintf(name, sizeof name, format, i);
        std::string text;
        if (!reg.ReadString(name, text) || text.empty())
            continue;
        for (const std::string& earlier : seen)
            if (SameText(earlier, text))
                return true;
        seen.push_back(std::move(text));
    }
    return false;
}

} // namespace

void CBWPropDriverSetupSheetPage::BuildControls(QWidget& window)
{
    AddHeadingControl(window, CatalogueText(m_asio ? 5008 : 5006));
}

// Begins the setup for the driver kind that OnApply later ends, so both must pick the kind from
// m_asio in the same way.
void CBWPropDriverSetupSheetPage::OnInitPage()
{
    (void)GetConfig()->BeginDriverSetup(m_asio ? kDriverKindAsio : kDriverKindDirectSound);
}

void CBWPropDriverSetupSheetPage::OnActivatePage(bool shown)
{
    if (shown) {
        // A negative m_index means that no settings page is open, so showing the page twice does
        // not open a second one. The call receives m_index to report the opened page.
        if (m_index < 0)
            (void)GetConfig()->OpenDriverSettingsPage(Window(), m_asio, m_index, 0, 0);
    } else if (m_index >= 0) {
        (void)GetConfig()->CloseDriverSettingsPage(m_index);
        m_index = -1;
    }
}

void CBWPropDriverSetupSheetPage::OnApply()
{
    (void)GetConfig()->CloseDriverSettingsPage(m_index);
    // Resetting the index makes the next activation open a fresh settings page and keeps a later
    // hide from closing this one again.
    m_index = -1;
    (void)GetConfig()->EndDriverSetup(m_asio ? kDriverKindAsio : kDriverKindDirectSound);
}

void CBWPropDriverSetupSheetPage::OnCancel()
{
    (void)GetConfig()->CancelDriverSettingsPage(m_index);
    m_index = -1;
}

// Inputs are checked before outputs, so when both have a repeat the result is 1 and Validate shows
// only the input message.
int CBWPropDriverSetupAsioPage::CheckChannels()
{
    CBWRegistry reg;
    reg.SetKey(kPreferencesVendor, kPreferencesProduct, std::string(kAsioSection) + "\\" + kCheckKey);
    if (Repeats(reg, "DefaultInCh%d"))
        return 1;
    if (Repeats(reg, "DefaultOutCh%d"))
        return 2;
    return 0;
}

void CBWPropDriverSetupAsioPage::DeleteCheckKey()
{
    platform::RegistryKey key;
    const std::string path =
        std::string("Software\\") + kPreferencesVendor + "\\" + kPreferencesProduct + "\\" + kAsioSection;
    // A subkey is deleted through its parent, so the parent is opened first. If it cannot be
    // opened, nothing is done.
    if (SUCCEEDED(platform::RegistryKey::Open(platform::RegistryHive::CurrentUser, path, key)))
        (void)key.DeleteSubKey(kCheckKey);
}

bool CBWPropDriverSetupAsioPage::Validate()
{
    switch (CheckChannels()) {
    case 1: (void)ShowMessageId(5049, MB_OK | MB_ICONEXCLAMATION); return false;
    case 2: (void)ShowMessageId(5050, MB_OK | MB_ICONEXCLAMATION); return false;
    default: return true;
    }
}

void CBWPropDriverSetupAsioPage::OnApply()
{
    // The base class closes the settings page first, and the check key goes only afterwards, so it
    // stays in place while that page is open.
    CBWPropDriverSetupSheetPage::OnApply();
    DeleteCheckKey();
}

void CBWPropDriverSetupAsioPage::OnCancel()
{
    CBWPropDriverSetupSheetPage::OnCancel();
    DeleteCheckKey();
}

void CBWPropDriverSetupDsdPage::BuildControls(QWidget& window)
{
    AddHeadingControl(window, CatalogueText(5048));
    QVBoxLayout* layout = PageLayout(window);
    QGridLayout* grid = AddGroup(*layout, window, 3009, 5125);
    m_combo = new QComboBox(&window);
    platform::ui::SetControlId(*m_combo, 3002);
    m_combo->setMinimumWidth(260);
    grid->addWidget(m_combo, 0, 0);
    grid->addWidget(AddButton(window, 3010, 5126), 0, 1);
    layout->addStretch();
    // activated fires for a choice by the user, not for setCurrentIndex, so SelectEntry can set
    // the combo box without calling itself.
    QObject::connect(m_combo, &QComboBox::activated, &window, [this](int index) { SelectEntry(index); });
    QObject::connect(ControlAs<QPushButton>(3010), &QPushButton::clicked, &window, [this] {
        // The engine is pointed at the entry now shown before its control panel opens; otherwise
        // the panel could belong to another driver.
        m_selected = m_combo->currentIndex();
        GetConfig()->SelectDsdDriver(SelectedName());
        (void)GetConfig()->ShowDsdDriverControlPanel();
    });
}

void CBWPropDriverSetupDsdPage::OnInitPage()
{
    std::vector<std::string> names;
    (void)GetConfig()->GetAsioDsdDriverNames(names);
    for (const std::string& name : names)
        m_combo->addItem(QString::fromStdString(name));
    CBWRegistry reg;
    reg.SetKey(kPreferencesVendor, kPreferencesProduct, kDsdSection);
    m_storedName.clear();
    (void)reg.ReadStringHKCU("DriverName", m_storedName);
    int index = 0;
    // With nothing stored, index 0 picks the first driver. A stored driver that is no longer
    // listed gives -1, which leaves the combo box without a choice.
    if (!m_storedName.empty())
        index = m_combo->findText(QString::fromStdString(m_storedName), Qt::MatchExactly | Qt::MatchCaseSensitive);
    SelectEntry(index);
}

// Gives an empty string when m_selected is outside the list, which callers take as no driver.
std::string CBWPropDriverSetupDsdPage::SelectedName() const
{
    return m_selected >= 0 && m_selected < m_combo->count() ? m_combo->itemText(m_selected).toStdString()
                                                           : std::string();
}

void CBWPropDriverSetupDsdPage::SelectEntry(int index)
{
    // OnInitPage comes through here too and already selects a driver in the engine, so OnCancel
    // has something to put back from then on.
    m_changed = true;
    // In an empty list, index 0 is not below the count 0 and becomes -1. Reading the index back
    // afterwards gives m_selected what the combo box really holds.
    m_combo->setCurrentIndex(index < m_combo->count() ? index : -1);
    m_selected = m_combo->currentIndex();
    GetConfig()->SelectDsdDriver(SelectedName());
    // The driver must be selected before it is loaded. The control panel button is enabled only if
    // the load succeeds.
    EnableControl(3010, GetConfig()->LoadDsdDriver());
}

void CBWPropDriverSetupDsdPage::OnApply()
{
    m_selected = m_combo->currentIndex();
    const std::string name = SelectedName();
    if (name.empty()) {
        // Without a name the engine's selection is cleared, but the stored driver name is left as
        // it was.
        GetConfig()->SelectDsdDriver({});
        return;
    }
    CBWRegistry reg;
    reg.SetKey(kPreferencesVendor, kPreferencesProduct, kDsdSection);
    if (WriteOrReport(reg.WriteString("DriverName", name, false))) {
        // The name is remembered only after a successful write, so OnCancel returns to the last
        // driver that was really stored.
        m_storedName = name;
        GetConfig()->SelectDsdDriver(name);
    }
}

void CBWPropDriverSetupDsdPage::OnCancel()
{
    if (!m_changed)
        return;
    CBWRegistry reg;
    reg.SetKey(kPreferencesVendor, kPreferencesProduct, kDsdSection);
    // The engine goes back to the stored driver even when the write fails: the settings
    // still hold it then.
    (void)WriteOrReport(reg.WriteString("DriverName", m_storedName, false));
    GetConfig()->SelectDsdDriver(m_storedName);
}

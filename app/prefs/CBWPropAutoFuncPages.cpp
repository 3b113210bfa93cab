/*
 * Fills two preference pages, moves their settings between controls and storage, and passes the
 * results to the configuration controller. On the first page, OnInitPage loads the stored values
 * into members, Exchange copies them to or from the check boxes, and OnApply stores them before it
 * tells the controller. The second page keeps no copy of its own: Refresh asks the controller for
 * its state, and the connect and language buttons change that state and then refresh. Both pages
 * send failures of the lookup calls to ReportLookupFailure.
 */
#include "app/prefs/CBWPropAutoFuncPages.h"

#include "app/prefs/PageSupport.h"
#include "editing/dialogs/LookupDialogs.h"
#include "shell/common/MessageBox.h"

#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr const char* kSettings = "Settings";

bool UseQel()
{
    std::string text = ReadPrefText("App", "UseQel");
    return text == "1";
}

// The hook lives in a function-local static, so it is constructed on first use and starts empty.
// An empty hook makes OnLanguage run its own dialog.
CBWPropGetSongInfoPage::LanguageChooser& Chooser()
{
    static CBWPropGetSongInfoPage::LanguageChooser chooser;
    return chooser;
}

} // namespace

// Both numbers start at 0, so no message appears unless the controller reports code 207. Other
// failures pass silently here.
void ReportLookupFailure(CLDControllerConfig& config)
{
    int event = 0, code = 0;
    config.GetLookupEvent(event, code);
    if (code == 207)
        (void)ShowMessageId(5037, MB_OK | MB_ICONEXCLAMATION);
}

void CBWPropAutoFuncPage::BuildControls(QWidget& window)
{
    AddHeadingControl(window, CatalogueText(5012));
    QVBoxLayout* layout = PageLayout(window);
    QGridLayout* grid = AddGroup(*layout, window, 1246, 5119);
    grid->addWidget(AddCheck(window, 1090, 5116), 0, 0);
    grid->addWidget(AddCheck(window, 1243, 5118), 1, 0);
    grid->addWidget(AddLabel(window, 1249, 5120), 2, 0);
    grid->addWidget(AddLabel(window, 1217, 0), 3, 0);
    grid->addWidget(AddLabel(window, 1300, 0), 4, 0);
    grid->addWidget(AddCheck(window, 1089, 5117), 5, 0);
    if (auto* note = ControlAs<QLabel>(1249))
        note->setWordWrap(true);
    layout->addStretch();
    m_lookupBox = ControlAs<QCheckBox>(1090);
    m_afterBox = ControlAs<QCheckBox>(1243);
    m_detectBox = ControlAs<QCheckBox>(1089);
    // The handlers follow clicked, which setChecked does not emit, so Exchange(false) and
    // OnLookupClicked can set the boxes without starting a handler again. With the window as
    // context, the connections end when it is destroyed.
    QObject::connect(m_lookupBox, &QCheckBox::clicked, &window, [this] { OnLookupClicked(); });
    QObject::connect(m_afterBox, &QCheckBox::clicked, &window, [this] {
        (void)Exchange(true);
        // Exchange(true) has just read the box, so the member holds the new state and the notice
        // appears when the box gets checked, not when it is cleared.
        if (m_noLookupAfterRecording)
            (void)ShowMessageId(16504, MB_OK | MB_ICONINFORMATION);
        UpdateControls();
    });
}

void CBWPropAutoFuncPage::OnInitPage()
{
    std::string text = ReadPrefText(kSettings, "UseGracenote");
    m_lookup = (text.empty() ? "0" : text) != "0";
    text = ReadPrefText(kSettings, "GNAfterRecording");
    // The member is the opposite of the stored value: a missing or "0" GNAfterRecording checks the
    // box, and "1" clears it. OnApply turns it round again when it writes.
    m_noLookupAfterRecording = text.empty() || text == "0";
    // A stored wish for the lookup counts only while the lookup is available; otherwise the box
    // starts unchecked.
    if (m_lookup && !GetConfig()->IsLookupAvailable())
        m_lookup = false;
    // The variable starts from the member, so the present value stays if the call writes nothing.
    int detect = m_detect ? 1 : 0;
    (void)GetConfig()->GetAutoDetectTrackBoundary(detect);
    m_detect = detect != 0;
    // The lookup controls are hidden but still exist, so Exchange can go on reading and setting
    // their boxes. The track-boundary box 1089 stays visible.
    if (!UseQel())
        for (int id : {1090, 1217, 1300, 1243, 1249})
            ShowControl(id, false);
    (void)Exchange(false);
}

// With save true the boxes go to the members, otherwise the members go to the boxes. It needs the
// pointers set by BuildControls and has no failing case, so Validate accepts every state.
bool CBWPropAutoFuncPage::Exchange(bool save)
{
    if (save) {
        m_lookup = m_lookupBox->isChecked();
        m_detect = m_detectBox->isChecked();
        m_noLookupAfterRecording = m_afterBox->isChecked();
    } else {
        m_lookupBox->setChecked(m_lookup);
        m_detectBox->setChecked(m_detect);
        m_afterBox->setChecked(m_noLookupAfterRecording);
    }
    return true;
}

void CBWPropAutoFuncPage::OnLookupClicked()
{
    CLDControllerConfig& config = *GetConfig();
    // A connection is tried only when the box was just checked and the lookup is not available
    // yet. Clearing the box never connects.
    if (m_lookupBox->isChecked() && !config.IsLookupAvailable()) {
        if (FAILED(config.ConnectLookup(Window())))
            ReportLookupFailure(config);
    }
    // Availability is asked again after the attempt, so a box checked without a working lookup
    // falls back to unchecked before Exchange reads it.
    m_lookupBox->setChecked(config.IsLookupAvailable() && m_lookupBox->isChecked());
    (void)Exchange(true);
    UpdateControls();
}

void CBWPropAutoFuncPage::UpdateControls()
{
    // The null test lets this run before the controls are built; the dependent controls then count
    // as off.
    const bool on = m_lookupBox != nullptr && m_lookupBox->isChecked();
    EnableControl(1243, on);
    EnableControl(1249, on);
}

void CBWPropAutoFuncPage::OnApply()
{
    (void)Exchange(true);
    const PreferenceValue& detect = Pref(kSettings, "AutoDetectTrackBoundary");
    // The writes stop at the first failure. Values already written stay stored, but the controller
    // is not told of any change until all three have succeeded.
    if (!WriteOrReport(WritePreferenceNumber(Pref(kSettings, "UseGracenote"), m_lookup ? 1 : 0)) ||
        !WriteOrReport(WritePreferenceNumber(Pref(kSettings, "GNAfterRecording"), m_noLookupAfterRecording ? 0 : 1)) ||
        !WriteOrReport(WritePreferenceNumber(detect, m_detect ? 1 : 0)))
        return;
    (void)GetConfig()->SetUseSongInfoLookup(m_lookup ? 1 : 0);
    (void)GetConfig()->SetAutoDetectTrackBoundary(m_detect ? 1 : 0);
}

void CBWPropGetSongInfoPage::SetLanguageChooser(LanguageChooser chooser)
{
    // Passing an empty function brings the built-in dialog back.
    Chooser() = std::move(chooser);
}

void CBWPropGetSongInfoPage::BuildControls(QWidget& window)
{
    AddHeadingControl(window, CatalogueText(5036));
    QVBoxLayout* layout = PageLayout(window);
    QGridLayout* service = AddGroup(*layout, window, 1246, 5123);
    service->addWidget(AddButton(window, 1105, 5121), 0, 0, Qt::AlignLeft);
    QGridLayout* language = AddGroup(*layout, window, 1247, 5124);
    language->addWidget(AddLabel(window, 1302, 0), 0, 0);
    language->addWidget(AddButton(window, 1111, 5122), 0, 1, Qt::AlignRight);
    layout->addStretch();
    QObject::connect(ControlAs<QPushButton>(1105), &QPushButton::clicked, &window, [this] { OnConnect(); });
    QObject::connect(ControlAs<QPushButton>(1111), &QPushButton::clicked, &window, [this] { OnLanguage(); });
}

void CBWPropGetSongInfoPage::OnActivatePage(bool shown)
{
    if (shown)
        Refresh();
}

// Availability and language are asked anew on each call, so it may run at any time, even without a
// window. The language button needs an available lookup, while the connect button stays enabled
// for another try.
void CBWPropGetSongInfoPage::Refresh()
{
    if (!HasWindow())
        return;
    CLDControllerConfig& config = *GetConfig();
    const bool available = config.IsLookupAvailable();
    EnableControl(1105, true);
    EnableControl(1111, available);
    std::string language;
    // A failed call and an empty name are treated alike, and the label then shows "Unknown".
    const bool known = SUCCEEDED(config.GetLookupLanguage(language)) && !language.empty();
    if (auto* label = ControlAs<QLabel>(1302))
        label->setText(known ? QString::fromStdString(language) : QStringLiteral("Unknown"));
}

void CBWPropGetSongInfoPage::OnConnect()
{
    CLDControllerConfig& config = *GetConfig();
    if (FAILED(config.ConnectLookup(Window())))
        ReportLookupFailure(config);
    else
        Refresh();
}

void CBWPropGetSongInfoPage::OnLanguage()
{
    CLDControllerConfig& config = *GetConfig();
    std::vector<std::string> languages;
    std::string current;
    // Both the list and the current language are needed before anything is shown, since the choice
    // is preselected and later compared with the current one.
    if (FAILED(config.GetLookupLanguages(languages)) || FAILED(config.GetLookupLanguage(current))) {
        ReportLookupFailure(config);
        return;
    }
    std::string chosen;
    bool ok = false;
    if (Chooser()) {
        ok = Chooser()(Window(), languages, current, chosen);
    } else {
        CDlgGracenoteSelectLanguage dialog(Window());
        dialog.SetLanguages(languages);
        dialog.SetSelectedLanguage(current);
        ok = dialog.exec() == QDialog::Accepted;
        chosen = dialog.GetSelectedLanguage();
    }
    // Confirming the language already in use changes nothing, so the controller is not called for
    // it.
    if (ok && chosen != current) {
        (void)config.SetLookupLanguage(chosen);
        Refresh();
    }
}

/*
 * Moves the recording settings between the stored preferences, the controls of the pages and the
 * running input configuration. OnInitPage reads the preferences and Exchange(false) shows them;
 * Exchange(true) takes the controls back and also serves as the validity check. OnApply writes the
 * preferences first and hands the values to the configuration only when the writes succeed. The
 * default buttons change the page alone, so nothing is stored before the apply. Pages derived from
 * CInputViewPage are also attached to the input controller between Register and Unregister, and
 * those with meters start the monitor through a delayed timer.
 */
#include "app/prefs/CBWPropRecordingPages.h"

#include "shell/prefs/CBWPreferences.h"
#include "shell/prefs/LevelScale.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr const char* kRecord = "Settings\\Record";
constexpr const char* kSettings = "Settings";

// The fallback covers both a failed lookup and a value that is there but empty. It is the caller's
// own number, for example 30 for AutoStopTime, and is not checked against the range of the edit.
int DefaultNumber(const char* name, int fallback)
{
    std::string text;
    if (!CBWPreferences::GetValueOrDefault(name, text) || text.empty())
        return fallback;
    return static_cast<int>(ParseDecimalText(text));
}

std::string DefaultText(const char* name)
{
    std::string text;
    (void)CBWPreferences::GetValueOrDefault(name, text);
    return text;
}

// The context object is the page window, so Qt drops the connection when that window is destroyed
// and an action that captured the page is not called after that. A null pointer or a widget that
// is not a button is passed over without a message.
void Connect(QWidget* button, QWidget& context, std::function<void()> action)
{
    if (auto* b = dynamic_cast<QAbstractButton*>(button))
        QObject::connect(b, &QAbstractButton::clicked, &context, [action = std::move(action)] { action(); });
}

// The time row: label, edit with its buttons, unit.
std::unique_ptr<CRangeEdit> AddTimeRow(QWidget& window, QGridLayout& grid, int row, int editId, int spinId,
                                       uint32_t labelText, uint32_t unitText, int labelId = 0)
{
    auto edit = std::make_unique<CRangeEdit>(window, editId, spinId);
    edit->Edit()->setFixedWidth(48);
    // A label id of 0 is for rows whose label is never looked up again. The stop page passes 1309
    // because its UpdateControls has to switch that label by id.
    grid.addWidget(AddLabel(window, labelId, labelText), row, 0);
    auto* box = new QHBoxLayout;
    box->addWidget(edit->Edit());
    box->addWidget(edit->Spin());
    box->addWidget(AddLabel(window, 0, unitText));
    box->addStretch();
    grid.addLayout(box, row, 1, 1, 2);
    return edit;
}

} // namespace

// Does not unregister. Each derived page calls DestroyPageWindow in its own destructor, while
// virtual calls still reach the derived class; here they would stop at this one.
CInputViewPage::~CInputViewPage() = default;

// The flag makes a second call harmless, so the controller never gets the same page twice in a
// row. Without a configuration the flag stays false and a later call can still register.
void CInputViewPage::Register()
{
    if (!m_registered && GetConfig() != nullptr) {
        (void)GetConfig()->AddInputView(this);
        m_registered = true;
    }
}

// Reached from the apply, the cancel and the destruction of the window, often more than one of
// them for the same page, so it must stand being called again. The flag is cleared even when there
// is no configuration left to tell.
void CInputViewPage::Unregister()
{
    if (m_registered && GetConfig() != nullptr)
        (void)GetConfig()->RemoveInputView(this);
    m_registered = false;
}

bool CInputViewPage::IsMonitorTimerRunning() const
{
    return m_timer != nullptr && m_timer->isActive();
}

void CInputViewPage::ActivateMonitoring(bool shown)
{
    if (Window() == nullptr)
        return;
    if (shown) {
        if (m_timer == nullptr) {
            m_timer = new QTimer(Window());
            // One tick for each time the page is shown: the tick restarts the monitor once and
            // must not repeat while the page stays open.
            m_timer->setSingleShot(true);
            QObject::connect(m_timer, &QTimer::timeout, Window(), [this] { OnTimer(kMonitorTimer); });
        }
        // Starting a running timer begins the delay again. A page left before the 800 ms are over
        // therefore never starts the monitor, which keeps quick browsing through the tree cheap.
        m_timer->start(kMonitorDelayMs);
    } else {
        // The pending tick is cancelled before the monitor is stopped; the other way round, a tick
        // could still be waiting to start it again for a page that is no longer shown.
        if (m_timer != nullptr)
            m_timer->stop();
        if (GetConfig() != nullptr)
            (void)GetConfig()->StopAndWait();
    }
}

void CInputViewPage::OnTimer(int id)
{
    if (id != kMonitorTimer)
        return;
    // When the tick is fired directly, the real timer may still be pending and would restart the
    // monitor a second time.
    if (m_timer != nullptr)
        m_timer->stop();
    if (GetConfig() != nullptr)
        (void)GetConfig()->RestartInputMonitor();
}

// Longest recording.

void CBWPropRecordingPage::BuildControls(QWidget& window)
{
    AddHeadingControl(window, CatalogueText(5010));
    QVBoxLayout* layout = PageLayout(window);
    QGridLayout* grid = AddGroup(*layout, window, 1247, 5010);
    m_time = AddTimeRow(window, *grid, 0, 1123, 1119, 5101, 5102);
    grid->addWidget(AddButton(window, 1110, 5103), 1, 2, Qt::AlignRight);
    layout->addStretch();
    Connect(Control(1110), window, [this] { OnDefault(); });
}

// The range is set before the value is shown, and the registration comes last, when the page is
// completely filled. The 60 that m_minutes starts with is handed to ReadPrefNumber and is also the
// lower end of the range.
void CBWPropRecordingPage::OnInitPage()
{
    m_time->SetRange(60, 120);
    m_time->SetLimit(3);
    m_minutes = ReadPrefNumber(kRecord, "MaxRecordingTime", m_minutes);
    (void)Exchange(false);
    Register();
}

// With save set, the result is that of the number edit, and Validate passes it on to the dialog,
// which keeps the page open on false. Showing the value cannot fail.
bool CBWPropRecordingPage::Exchange(bool save)
{
    if (save)
        return m_time->GetValue(m_minutes);
    m_time->SetValue(m_minutes);
    return true;
}

// Only the edit changes here. m_minutes follows at the next Exchange(true), that is, at the
// validation or the apply.
void CBWPropRecordingPage::OnDefault()
{
    if (AskYesNo(5027))
        m_time->SetValue(DefaultNumber("MaxRecordingTime", 120));
}

void CBWPropRecordingPage::OnApply()
{
    if (!Exchange(true))
        return;
    // A failed write leaves at once, so the configuration keeps its old value and the page stays
    // registered.
    if (!WriteOrReport(WritePreferenceNumber(Pref(kRecord, "MaxRecordingTime"), m_minutes)))
        return;
    (void)GetConfig()->SetMaxRecordingTime(m_minutes);
    Unregister();
}

// Automatic stop and synchronised start.

void CBWPropRecordingStopPage::BuildControls(QWidget& window)
{
    AddHeadingControl(window, CatalogueText(5011));
    QVBoxLayout* layout = PageLayout(window);
    QGridLayout* stop = AddGroup(*layout, window, 1246, 5109);
    stop->addWidget(AddCheck(window, 1120, 5104), 0, 0, 1, 3);
    // Exchange and UpdateControls use this pointer, so the check box has to exist in the window
    // before it is looked up by id.
    m_check = ControlAs<QCheckBox>(1120);
    m_time = AddTimeRow(window, *stop, 1, 1123, 1087, 5105, 5106, 1309);
    stop->addWidget(AddLabel(window, 1310, 5107), 3, 0);
    m_stopLevel.Build(window, *stop, 2, GetConfig(), 1018, 1188, 1078);
    stop->addWidget(AddLabel(window, 1311, 0), 2, 0);
    stop->addWidget(AddButton(window, 1092, 5103), 4, 2, Qt::AlignRight);
    stop->addWidget(AddLabel(window, 1312, 0), 4, 0);
    stop->addWidget(AddLabel(window, 1313, 0), 4, 1);
    QGridLayout* synchro = AddGroup(*layout, window, 1247, 5110);
    synchro->addWidget(AddLabel(window, 0, 5108), 1, 0);
    m_synchroLevel.Build(window, *synchro, 0, GetConfig(), 1019, 1189, 1079);
    synchro->addWidget(AddButton(window, 1127, 5103), 2, 2, Qt::AlignRight);
    layout->addStretch();

    // m_autoStop has to follow each click. The default button below calls Exchange(false), which
    // sets the check box from this member and would otherwise bring back the state from before the
    // click. setChecked does not emit clicked, so showing the values does not run this action.
    Connect(Control(1120), window, [this] {
        m_autoStop = m_check->isChecked();
        UpdateControls();
    });
    Connect(Control(1092), window, [this] {
        if (!AskYesNo(5028))
            return;
        m_seconds = DefaultNumber("AutoStopTime", 30);
        m_stopLevel.SetFromLevelText(DefaultText("AutoStopLevel"));
        (void)Exchange(false);
        UpdateTexts();
    });
    Connect(Control(1127), window, [this] {
        if (!AskYesNo(5026))
            return;
        m_synchroLevel.SetFromLevelText(DefaultText("SynchroLevel"));
        // Only this slider is shown again, not the whole page: a full Exchange(false) would also
        // overwrite a time the user has typed but not yet applied.
        m_synchroLevel.Exchange(false);
        UpdateTexts();
    });
}

void CBWPropRecordingStopPage::OnInitPage()
{
    m_stopLevel.SetFromLevelText(ReadPrefText(kRecord, "AutoStopLevel"));
    m_synchroLevel.SetFromLevelText(ReadPrefText(kRecord, "SynchroLevel"));
    m_time->SetRange(15, 60);
    m_time->SetLimit(2);
    m_seconds = ReadPrefNumber(kRecord, "AutoStopTime", m_seconds);
    // Only the exact text "0" turns the automatic stop off; an empty text or any other value
    // counts as on.
    m_autoStop = ReadPrefText(kSettings, "AutoRecordingStop") != "0";
    (void)Exchange(false);
    UpdateTexts();
    Register();
}

// When saving, the check box and both sliders are taken over before the time is checked. A refused
// time therefore leaves those members already updated, but OnApply returns before it stores
// anything.
bool CBWPropRecordingStopPage::Exchange(bool save)
{
    if (save) {
        m_autoStop = m_check->isChecked();
        m_stopLevel.Exchange(true);
        m_synchroLevel.Exchange(true);
        // A disabled time edit still has to hold a valid number.
        return m_time->GetValue(m_seconds);
    }
    m_check->setChecked(m_autoStop);
    m_time->SetValue(m_seconds);
    m_stopLevel.Exchange(false);
    m_synchroLevel.Exchange(false);
    return true;
}

void CBWPropRecordingStopPage::UpdateTexts()
{
    m_stopLevel.UpdateText();
    m_synchroLevel.UpdateText();
}

void CBWPropRecordingStopPage::UpdateControls()
{
    const bool on = m_check != nullptr && m_check->isChecked();
    // The default button of the stop group is switched along with its labels and slider. The
    // controls of the synchronised start are not in the list because they do not depend on the
    // check box.
    for (int id : {1092, 1018, 1309, 1310, 1311, 1312, 1313, 1188})
        EnableControl(id, on);
    m_time->SetEnabled(on);
}

// Both meters show the same input, each against its own threshold. A null level array or a page
// without a window is answered with S_OK and nothing is drawn.
HRESULT CBWPropRecordingStopPage::OnRecordLevels(int count, const float* levels, const bool*)
{
    if (levels == nullptr || !HasWindow())
        return S_OK;
    for (int channel = 0; channel < std::min(count, 2); ++channel)
        for (CLevelSlider* level : {&m_stopLevel, &m_synchroLevel}) {
            // Levels are scaled to whole percent and cut, not rounded: 0.756 becomes 75. With one
            // channel only index 0 is set, with six only the first two are.
            level->meter->SetLevel(channel, static_cast<int>(levels[channel] * 100.0f));
            level->meter->update();
        }
    return S_OK;
}

void CBWPropRecordingStopPage::OnApply()
{
    if (!Exchange(true))
        return;
    const float stopLevel = m_stopLevel.Level();
    const float synchroLevel = m_synchroLevel.Level();
    // The chain stops at the first write that fails. If AutoStopTime cannot be written,
    // SynchroLevel and AutoRecordingStop are already stored, AutoStopLevel is not tried and the
    // configuration is not touched.
    if (!WriteOrReport(WritePreferenceLevel(Pref(kRecord, "SynchroLevel"), synchroLevel)) ||
        !WriteOrReport(WritePreferenceNumber(Pref(kSettings, "AutoRecordingStop"), m_autoStop ? 1 : 0)) ||
        !WriteOrReport(WritePreferenceNumber(Pref(kRecord, "AutoStopTime"), m_seconds)) ||
        !WriteOrReport(WritePreferenceLevel(Pref(kRecord, "AutoStopLevel"), stopLevel)))
        return;
    (void)GetConfig()->SetSynchroLevel(synchroLevel);
    (void)GetConfig()->SetAutoRecordingStop(m_autoStop ? 1 : 0);
    (void)GetConfig()->SetAutoStop(stopLevel, m_seconds);
    Unregister();
}

// Automatic track division.

void CBWPropAutoDividePage::BuildControls(QWidget& window)
{
    AddHeadingControl(window, CatalogueText(5013));
    QVBoxLayout* layout = PageLayout(window);
    QGridLayout* grid = AddGroup(*layout, window, 1246, 5113);
    m_time = AddTimeRow(window, *grid, 0, 1123, 1087, 5111, 5106);
    grid->addWidget(AddLabel(window, 0, 5112), 2, 0);
    m_level.Build(window, *grid, 1, GetConfig(), 1018, 1188, 1078);
    grid->addWidget(AddButton(window, 1092, 5103), 3, 2, Qt::AlignRight);
    layout->addStretch();
    Connect(Control(1092), window, [this] {
        if (!AskYesNo(5030))
            return;
        // Both members are set before Exchange(false) shows them together. Answering no returns
        // earlier and leaves the page as it was.
        m_level.SetFromLevelText(DefaultText("TrackBoundaryJudgeLevel"));
        m_seconds = DefaultNumber("TrackBoundaryJudgeTime", 3);
        (void)Exchange(false);
        m_level.UpdateText();
    });
}

void CBWPropAutoDividePage::OnInitPage()
{
    m_time->SetRange(1, 10);
    m_time->SetLimit(2);
    m_level.SetFromLevelText(ReadPrefText(kSettings, "TrackBoundaryJudgeLevel"));
    m_seconds = ReadPrefNumber(kSettings, "TrackBoundaryJudgeTime", m_seconds);
    (void)Exchange(false);
    m_level.UpdateText();
    Register();
}

// The slider is read first, so its level is taken over even when the time is refused and the
// result is false.
bool CBWPropAutoDividePage::Exchange(bool save)
{
    if (save) {
        m_level.Exchange(true);
        return m_time->GetValue(m_seconds);
    }
    m_time->SetValue(m_seconds);
    m_level.Exchange(false);
    return true;
}

HRESULT CBWPropAutoDividePage::OnRecordLevels(int count, const float* levels, const bool*)
{
    if (levels == nullptr || !HasWindow())
        return S_OK;
    for (int channel = 0; channel < std::min(count, 2); ++channel)
        m_level.meter->SetLevel(channel, static_cast<int>(levels[channel] * 100.0f));
    // One repaint after the loop covers both channels.
    m_level.meter->update();
    return S_OK;
}

void CBWPropAutoDividePage::OnApply()
{
    if (!Exchange(true))
        return;
    // Read only after Exchange(true), which takes over the slider; before that the level could be
    // the one from the last exchange.
    const float level = m_level.Level();
    if (!WriteOrReport(WritePreferenceLevel(Pref(kSettings, "TrackBoundaryJudgeLevel"), level)) ||
        !WriteOrReport(WritePreferenceNumber(Pref(kSettings, "TrackBoundaryJudgeTime"), m_seconds)))
        return;
    (void)GetConfig()->SetTrackBoundaryJudgeLevel(level);
    (void)GetConfig()->SetTrackBoundaryJudgeTime(m_seconds);
    Unregister();
}

// Automatic input level arrangement.

void CBWPropInputLevelPage::BuildControls(QWidget& window)
{
    AddHeadingControl(window, CatalogueText(5009));
    QVBoxLayout* layout = PageLayout(window);
    QGridLayout* grid = AddGroup(*layout, window, 1246, 5115);
    m_time = AddTimeRow(window, *grid, 0, 1123, 1084, 5114, 5106);
    grid->addWidget(AddButton(window, 1092, 5103), 1, 2, Qt::AlignRight);
    layout->addStretch();
    Connect(Control(1092), window, [this] {
        if (!AskYesNo(5035))
            return;
        m_seconds = DefaultNumber("AutoLevelArrangeTime", 60);
        (void)Exchange(false);
    });
}

// This page is no input view: it has no meter, so it neither registers nor starts the monitor. A
// time from 10 to 120 is accepted, with 60 passed along for the read.
void CBWPropInputLevelPage::OnInitPage()
{
    m_time->SetRange(10, 120);
    m_time->SetLimit(3);
    m_seconds = ReadPrefNumber(kSettings, "AutoLevelArrangeTime", 60);
    (void)Exchange(false);
}

bool CBWPropInputLevelPage::Exchange(bool save)
{
    if (save)
        return m_time->GetValue(m_seconds);
    m_time->SetValue(m_seconds);
    return true;
}

void CBWPropInputLevelPage::OnApply()
{
    if (!Exchange(true))
        return;
    // As on the other pages, the running configuration learns the new time only after it has been
    // stored.
    if (!WriteOrReport(WritePreferenceNumber(Pref(kSettings, "AutoLevelArrangeTime"), m_seconds)))
        return;
    (void)GetConfig()->SetAutoLevelArrangeTime(m_seconds);
}

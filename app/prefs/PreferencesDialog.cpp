/*
 * Builds the preferences dialog from its pages, a settings tree and a layout, runs it and reduces
 * the outcome to 0 or 1. InstallPreferencesDialog hooks RunPreferencesDialog into CBWPreferences,
 * which passes the controller and a selector for the entry to open at. The run creates the pages,
 * gives them captions, copies those into the tree, then registers the pages and places the dialog.
 * The layout comes from catalogue strings that are parsed strictly, each with a built-in
 * substitute. The driver is process-wide state: once set, it replaces the modal loop for later
 * runs until an empty one is set.
 */
#include "app/prefs/PreferencesDialog.h"

#include "app/prefs/CBWPropAutoFuncPages.h"
#include "app/prefs/CBWPropDriverSetupPages.h"
#include "app/prefs/CBWPropEffectPluginPage.h"
#include "app/prefs/CBWPropProjectPages.h"
#include "app/prefs/CBWPropRecordingPages.h"
#include "app/prefs/CPropertyTreeDlg.h"
#include "app/prefs/PageSupport.h"
#include "model/helpers/Trace.h"
#include "shell/common/MessageBox.h"
#include "shell/prefs/CBWPreferences.h"
#include "shell/startup/CBrantwellApp.h"

#include <QApplication>

#include <charconv>
#include <string>

namespace {

// A function-local static is created on first use, so the driver can be set at any point of
// start-up. It is returned by reference so that the setter can replace it.
PreferencesDialogDriver& Driver()
{
    static PreferencesDialogDriver driver;
    return driver;
}

// Reads comma-separated integers; false unless the whole text is exactly count of them.
template <size_t N>
bool ParseIntegers(std::string_view text, int (&out)[N])
{
    const char* p = text.data();
    const char* end = p + text.size();
    for (size_t i = 0; i < N; ++i) {
        while (p < end && *p == ' ')
            ++p;
        // from_chars takes a minus sign but no plus sign or leading blanks, hence the skipping of
        // spaces around it. A missing number and one too large for int both end the parse as
        // malformed.
        const auto [next, error] = std::from_chars(p, end, out[i]);
        if (error != std::errc())
            return false;
        p = next;
        while (p < end && *p == ' ')
            ++p;
        if (i + 1 < N) {
            if (p >= end || *p != ',')
                return false;
            ++p;
        }
    }
    // Text left over after the last number makes the whole parse fail: with N = 2, "710,450,1" is
    // refused.
    return p == end;
}

std::string Caption(uint32_t id)
{
    return LoadMessageText(id);
}

} // namespace

std::optional<QRect> ParseLayoutRect(std::string_view text)
{
    int v[4];
    // The numbers are checked only after a complete parse, since a failed one leaves part of v
    // unset. Empty or reversed rectangles and negative origins are refused.
    if (!ParseIntegers(text, v) || v[2] <= v[0] || v[3] <= v[1] || v[0] < 0 || v[1] < 0)
        return std::nullopt;
    // The text gives right and bottom as exclusive edges, while QRect's corner points are
    // inclusive. "10,10,220,400" becomes the corners (10,10) and (219,399), 210 wide and 390 high.
    return QRect(QPoint(v[0], v[1]), QPoint(v[2] - 1, v[3] - 1));
}

std::optional<QSize> ParseLayoutSize(std::string_view text)
{
    int v[2];
    if (!ParseIntegers(text, v) || v[0] <= 0 || v[1] <= 0)
        return std::nullopt;
    return QSize(v[0], v[1]);
}

CPreferencesLayout BuiltInPreferencesLayout() noexcept
{
    // The tree is 210 by 390 and the page 470 by 390, with 10 pixels between them and at the
    // sides. The client height of 450 leaves 50 pixels below both.
    return {QRect(QPoint(10, 10), QPoint(219, 399)), QRect(QPoint(230, 10), QPoint(699, 399)), QSize(710, 450)};
}

CPreferencesLayout ReadPreferencesLayout()
{
    CPreferencesLayout layout = BuiltInPreferencesLayout();
    if (const auto tree = ParseLayoutRect(LoadMessageText(5501)))
        layout.tree = *tree;
    else
        TracePrintf(0, "Preferences: string 5501 is not a rectangle; the built-in tree place is used");
    if (const auto page = ParseLayoutRect(LoadMessageText(5502)))
        layout.page = *page;
    else
        TracePrintf(0, "Preferences: string 5502 is not a rectangle; the built-in page place is used");
    if (const auto client = ParseLayoutSize(LoadMessageText(5503)))
        layout.client = *client;
    else
        TracePrintf(0, "Preferences: string 5503 is not a size; the built-in size is used");
    return layout;
}

void SetPreferencesDialogDriver(PreferencesDialogDriver driver)
{
    Driver() = std::move(driver);
}

int RunPreferencesDialog(CLDControllerConfig* config, int selector)
{
    // Both switches are read once here, so that captions and tree entries agree for the whole run.
    const bool songInfo = QString::fromStdString(ReadPrefText("App", "UseQel")).compare("1", Qt::CaseInsensitive) == 0;
    const bool dsd = IsDSDAvailable();
    QWidget* mainWindow = QApplication::activeWindow();

    // Pages first, so that they outlive the dialog, which destroys their windows.
    CBWPropProjectSamplingPage sampling(mainWindow);
    CBWPropProjectPathPage path(mainWindow);
    CBWPropDriverSetupDxPage dx(mainWindow);
    CBWPropDriverSetupAsioPage asio(mainWindow);
    CBWPropDriverSetupDsdPage dsdPage(mainWindow);
    CBWPropEffectPluginPage plugin(mainWindow);
    CBWPropFileImportPage import(mainWindow);
    CBWPropInputLevelPage inputLevel(mainWindow);
    CBWPropRecordingPage recording(mainWindow);
    CBWPropRecordingStopPage recordingStop(mainWindow);
    CBWPropAutoFuncPage autoFunc(mainWindow);
    CBWPropAutoDividePage autoDivide(mainWindow);
    CBWPropGetSongInfoPage songInfoPage(mainWindow);
    CBWPropCDWrittingPage cdWriting(mainWindow);
    const std::pair<CPropertyTreePage*, uint32_t> pages[] = {
        {&sampling, 5004},   {&path, 5003},          {&dx, 5006},         {&asio, 5008},
        {&dsdPage, 5048},    {&plugin, 5014},        {&import, 5505},     {&inputLevel, 5009},
        {&recording, 5010},  {&recordingStop, 5011}, {&autoFunc, 5012},   {&autoDivide, 5013},
        {&songInfoPage, 5036}, {&cdWriting, 5015}};
    for (const auto& [page, caption] : pages) {
        // The controller is set before the skip below, so a page left out of the tree still gets
        // it.
        page->SetConfig(config);
        if ((page == &dsdPage && !dsd) || (page == &songInfoPage && !songInfo))
            continue;
        // Captions must be set before the tree is built, because each tree entry takes its text
        // from the page's GetCaption.
        page->SetCaption(Caption(caption));
    }

    // Declared before the dialog, which is given its address, so the tree's root outlives the
    // dialog.
    CPropertyTreeInfo root;
    const auto entry = [](CPropertyTreePage& page) {
        return CPropertyTreeInfo::Create(page.GetTemplateId(), page.GetCaption());
    };
    auto project = entry(sampling);
    (void)project->AddChild(entry(path));
    auto driver = entry(dx);
    (void)driver->AddChild(entry(asio));
    // Added after the ASIO entry, so that the ASIO page keeps index 0 under the driver entry and
    // this one gets index 1.
    if (dsd)
        (void)driver->AddChild(entry(dsdPage));
    auto record = entry(recording);
    (void)record->AddChild(entry(recordingStop));
    (void)record->AddChild(entry(autoFunc));
    (void)record->AddChild(entry(autoDivide));
    if (songInfo)
        (void)record->AddChild(entry(songInfoPage));
    (void)root.AddChild(std::move(project));
    (void)root.AddChild(std::move(driver));
    (void)root.AddChild(entry(plugin));
    (void)root.AddChild(entry(import));
    (void)root.AddChild(entry(inputLevel));
    (void)root.AddChild(std::move(record));
    (void)root.AddChild(entry(cdWriting));

    CPropertyTreeDlg dialog(400, mainWindow);
    dialog.SetTreeInfo(&root);
    CPropertyTreeInfo* marked = nullptr;
    // The indices follow the AddChild calls above: root child 1 is the driver entry, its children
    // 0 and 1 are ASIO and DSD, and child 0 of root child 0 is the path page. Reordering the tree
    // means changing these cases too. Selector 0 expands the tree and marks nothing.
    switch (selector) {
    case 0: dialog.SetExpandAll(true); break;
    case 1: marked = root.GetChild(1); break;
    case 2: marked = root.GetChild(1)->GetChild(0); break;
    case 3: marked = root.GetChild(1)->GetChild(1); break;
    case 4: marked = root.GetChild(0)->GetChild(0); break;
    default: break;
    }
    if (marked != nullptr)
        marked->SetSelected(true);
    for (const auto& [page, caption] : pages)
        if (page != &songInfoPage || songInfo)
            dialog.AddPage(page->GetTemplateId(), page);

    const CPreferencesLayout layout = ReadPreferencesLayout();
    // Adding 1 turns QRect's inclusive right and bottom back into exclusive edges, so 219 is
    // passed as 220 again.
    dialog.SetTreeRect(layout.tree.left(), layout.tree.top(), layout.tree.right() + 1, layout.tree.bottom() + 1);
    dialog.SetPageRect(layout.page.left(), layout.page.top(), layout.page.right() + 1, layout.page.bottom() + 1);
    dialog.SetClientSize(layout.client.width(), layout.client.height());
    dialog.SetTitle(Caption(5016));
    dialog.SetApplyText(Caption(5017));
    dialog.SetOkText(Caption(5018));
    dialog.SetCancelText(Caption(5019));
    dialog.SetHelpText(Caption(5020));

    const int result = Driver() ? Driver()(dialog) : dialog.exec();
    root.DeleteChildren();
    return result == QDialog::Accepted ? 0 : 1;
}

void InstallPreferencesDialog()
{
    // The lambda captures nothing, so the installed hook depends on no object's lifetime.
    CBWPreferences::SetRunHook([](CLDControllerConfig* config, int selector) {
        return RunPreferencesDialog(config, selector);
    });
}

/*
 * Keeps the list of folders searched for effect plug-ins and rebuilds the stored plug-in lists.
 * The page edits the folders in a list box, and SaveList writes them back as a whole. A rescan
 * then reads the folders from storage rather than from the list box, which is why both OnRescan
 * and OnApply save first. Run clears the old list files, lets the scan dialog fill the list
 * object, and saves the result. m_changed remembers that a rescan is still due.
 */
#include "app/prefs/CBWPropEffectPluginPage.h"

#include "app/prefs/PageSupport.h"
#include "effects/effect-list/CEffectListManager.h"
#include "model/helpers/PathHelpers.h"
#include "model/helpers/Trace.h"
#include "platform/ui/CBWVelmoraListBox.h"
#include "platform/ui/Skin.h"
#include "shell/common/MessageBox.h"
#include "shell/common/ui/CBrowseFolderCustom.h"
#include "shell/prefs/CBWPlugin.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace {

// This and the two hooks below start empty, and an empty hook means that the real object is used.
// Each is created on first use, so setting one early is no problem.
CPluginListRescan::ListMaker& ListMakerHook()
{
    static CPluginListRescan::ListMaker maker;
    return maker;
}

CPluginListRescan::DialogRunner& DialogRunnerHook()
{
    static CPluginListRescan::DialogRunner runner;
    return runner;
}

CBWPropEffectPluginPage::FolderBrowser& BrowserHook()
{
    static CBWPropEffectPluginPage::FolderBrowser browser;
    return browser;
}

// The effect list manager as the scan dialog drives it.
struct COwnedEffectListManager {
    CEffectListManager manager;
};
// Bases are constructed in the order they are declared. The struct that holds the manager comes
// first, so the manager exists before CEffectListManagerRef is given a reference to it, and it is
// destroyed after that base. Swapping the bases would break this.
class CEffectListManagerScan final : private COwnedEffectListManager, public CEffectListManagerRef {
public:
    CEffectListManagerScan(const std::string& vendor, const std::string& host, int version)
        : COwnedEffectListManager{CEffectListManager(vendor, host, version, nullptr)}, CEffectListManagerRef(manager)
    {
    }
};

// The browser of plug-in folders: any local folder but the system root.
class CPluginFolderBrowser final : public CBrowseFolderCustom {
public:
    using CBrowseFolderCustom::CBrowseFolderCustom;
    // Uses the same rule that OnAdd applies to the result, so a folder the dialog accepts is not
    // turned down there as the root.
    bool IsAcceptedFolder(const std::string& path) const override
    {
        return CBWPropEffectPluginPage::IsSelectableFolder(path);
    }
};

// Puts the argument in place of each %s or %d without calling a printf function, so a number must
// come as text. "Longer than %d" with "255" becomes "Longer than 255". Other uses of the percent
// sign, such as one at the very end, are copied unchanged.
std::string Formatted(uint32_t id, const char* fallback, const std::string& argument)
{
    std::string format = LoadMessageText(id);
    // The fallback keeps the message readable when the catalogue has no text for the id.
    if (format.empty())
        format = fallback;
    std::string out;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size() && (format[i + 1] == 's' || format[i + 1] == 'd')) {
            out += argument;
            ++i;
        } else {
            out += format[i];
        }
    }
    return out;
}

} // namespace

void CPluginListRescan::SetListMaker(ListMaker maker)
{
    ListMakerHook() = std::move(maker);
}

void CPluginListRescan::SetDialogRunner(DialogRunner runner)
{
    DialogRunnerHook() = std::move(runner);
}

bool CPluginListRescan::GetListFolder(std::string& folder)
{
    std::string parent;
    if (!GetCommonDataParent(parent, false))
        return false;
    const std::filesystem::path path = std::filesystem::path(parent) / "Quenvar Corporation" / "Marovane Loomdeck";
    std::error_code ec;
    // The return value is not used because it is also false for a folder that exists already. The
    // is_directory test below decides instead, and it gives false on an error too.
    std::filesystem::create_directories(path, ec);
    folder = path.string();
    return std::filesystem::is_directory(path, ec);
}

HRESULT CPluginListRescan::Run(QWidget* owner)
{
    const VstHostIdentity host = ReadVstHostIdentity();
    // The list object is owned here and only lent to the dialog. It is declared earlier, so it
    // outlives the dialog that holds its pointer.
    std::unique_ptr<IEffectListScan> list = ListMakerHook()
                                                ? ListMakerHook()(host.vendor, host.name, host.version)
                                                : std::make_unique<CEffectListManagerScan>(host.vendor, host.name,
                                                                                           host.version);
    std::string folder;
    // This must come before the files are removed, so that a missing data folder leaves the old
    // lists untouched.
    if (!GetListFolder(folder))
        return E_FAIL;
    const std::string vstPath = (std::filesystem::path(folder) / "vstlist.dat").string();
    const std::string dxPath = (std::filesystem::path(folder) / "dxlist.dat").string();
    // A scan that finds fewer plug-ins than the last one asks before it keeps less; the
    // program's lists set the stored files aside, others start from none.
    list->KeepStoredLists(vstPath, dxPath);
    // A file that does not exist is no error for remove, and other errors are ignored, so the scan
    // goes ahead either way.
    std::error_code ec;
    std::filesystem::remove(vstPath, ec);
    std::filesystem::remove(dxPath, ec);

    std::vector<std::string> folders;
    CBWPlugin plugin;
    (void)plugin.GetPluginFolders(folders);
    // The dialog gets a pointer into the folder vector, so the vector must not change or go away
    // while the dialog is in use.
    CDlgEffectListScan dialog(owner, list.get(), static_cast<int>(folders.size()), folders.data(), 1);
    if (DialogRunnerHook())
        (void)DialogRunnerHook()(dialog);
    else
        (void)dialog.exec();
    // The outcome of the dialog is not looked at: the counts are traced and the lists are saved
    // however it was closed.
    int vst = 0, dx = 0;
    (void)dialog.GetScanCounts(vst, dx);
    TracePrintf(2, "CPluginListRescan: %d VST and %d DirectX plug-ins found", vst, dx);
    const HRESULT hr = list->SaveLists(vstPath, dxPath);
    if (FAILED(hr)) {
        // If the list object does not name what failed, the message shows both paths.
        std::string failure = list->SaveFailure();
        if (failure.empty())
            failure = vstPath + ", " + dxPath;
        TracePrintf(1, "CPluginListRescan: the plug-in lists were not stored: %s", failure.c_str());
        (void)ShowMessageText("The plug-in lists could not be stored.\n" + failure, MB_OK | MB_ICONEXCLAMATION);
    }
    return hr;
}

void CBWPropEffectPluginPage::SetFolderBrowser(FolderBrowser browser)
{
    BrowserHook() = std::move(browser);
}

// Trailing slashes are dropped down to the last character, so "/" and "///" are both refused,
// while "/data/" is compared as "/data" and accepted. An empty path passes.
bool CBWPropEffectPluginPage::IsSelectableFolder(const std::string& path)
{
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    return trimmed != "/";
}

void CBWPropEffectPluginPage::BuildControls(QWidget& window)
{
    AddHeadingControl(window, CatalogueText(5014));
    QVBoxLayout* layout = PageLayout(window);
    QGridLayout* folders = AddGroup(*layout, window, 1246, 5144);
    m_list = new platform::ui::CBWVelmoraListBox(&window, false);
    platform::ui::SetControlId(*m_list, 1094);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    folders->addWidget(m_list, 0, 0, 3, 1);
    folders->addWidget(AddButton(window, 1095, 5145), 0, 1);
    folders->addWidget(AddButton(window, 1096, 5146), 1, 1);
    QGridLayout* rescan = AddGroup(*layout, window, 1247, 5147);
    rescan->addWidget(AddLabel(window, 0, 5148), 0, 0);
    rescan->addWidget(AddButton(window, 1097, 5149), 0, 1, Qt::AlignRight);
    layout->addStretch();
    QObject::connect(ControlAs<QPushButton>(1095), &QPushButton::clicked, &window, [this] { OnAdd(); });
    QObject::connect(ControlAs<QPushButton>(1096), &QPushButton::clicked, &window, [this] { OnRemove(); });
    QObject::connect(ControlAs<QPushButton>(1097), &QPushButton::clicked, &window, [this] { OnRescan(); });
    // The remove button depends on the selection, so each change of it runs UpdateControls.
    QObject::connect(m_list, &QListWidget::itemSelectionChanged, &window, [this] { UpdateControls(); });
}

void CBWPropEffectPluginPage::OnInitPage()
{
    // Opening the page also tidies storage: an empty value, or one whose folder is listed already,
    // is deleted by its name at once, without waiting for OnApply. Of "/a", an empty value and
    // "/a", the first is shown and the other two are deleted.
    for (const PluginFolderValue& value : ReadPluginFolderValues()) {
        if (!value.folder.empty() && m_list->FindStringExact(-1, value.folder) < 0)
            (void)m_list->AddString(value.folder);
        else
            (void)DeletePluginFolderValue(value.name);
    }
}

// Copies the folders in the order shown. SaveList writes exactly this list.
std::vector<std::string> CBWPropEffectPluginPage::Folders() const
{
    std::vector<std::string> folders;
    for (int i = 0; i < m_list->GetCount(); ++i) {
        std::string text;
        m_list->GetText(i, text);
        folders.push_back(std::move(text));
    }
    return folders;
}

void CBWPropEffectPluginPage::UpdateControls()
{
    // Qt can keep a current row while nothing is selected, so both are tested. The null test
    // covers a call before the controls exist.
    EnableControl(1096, m_list != nullptr && m_list->currentRow() >= 0 && !m_list->selectedItems().isEmpty());
}

void CBWPropEffectPluginPage::OnAdd()
{
    // The limit is checked before the browser opens, so the user does not pick a folder that
    // cannot be added.
    if (m_list->GetCount() >= kMaxFolders) {
        (void)ShowMessageId(5029, MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    const std::string title = LoadMessageText(5022);
    std::string chosen;
    bool ok = false;
    if (BrowserHook()) {
        ok = BrowserHook()(Window(), title, chosen);
    } else {
        CPluginFolderBrowser browser(Window(), 0);
        browser.m_caption = title;
        ok = browser.Browse();
        chosen = browser.m_result;
    }
    // The browser's OK refuses the system root.
    if (!ok || !IsSelectableFolder(chosen))
        return;
    const int limit = GetPluginFolderMaxPath();
    // The limit itself is allowed: with 255, a path of size 255 passes and one of 256 is refused.
    if (chosen.empty() || static_cast<int>(chosen.size()) > limit) {
        (void)ShowMessageText(Formatted(5038, "The folder path is longer than %d characters.", std::to_string(limit)),
                              MB_OK | MB_ICONEXCLAMATION);
    } else if (m_list->FindStringExact(-1, chosen) < 0) {
        (void)m_list->AddString(chosen);
    } else {
        (void)ShowMessageText(Formatted(5023, "%s is listed already.", chosen), MB_OK | MB_ICONEXCLAMATION);
    }
    m_changed = true;
    UpdateControls();
}

void CBWPropEffectPluginPage::OnRemove()
{
    const int index = m_list->currentRow();
    // Without a current row the index is -1, and there is nothing to ask about.
    if (index < 0)
        return;
    std::string path;
    m_list->GetText(index, path);
    if (ShowMessageText(Formatted(5024, "Remove %s from the list?", path), MB_YESNO | MB_ICONEXCLAMATION) != IDYES)
        return;
    (void)m_list->DeleteString(index);
    m_changed = true;
    UpdateControls();
}

bool CBWPropEffectPluginPage::SaveList()
{
    return WriteOrReport(SUCCEEDED(SavePluginFolders(Folders())));
}

void CBWPropEffectPluginPage::OnRescan()
{
    // Run reads the stored folders, so a failed save ends here; otherwise the scan would search an
    // older list.
    if (!SaveList())
        return;
    (void)CPluginListRescan::Run(Window());
    // The scan has covered the present folders, so OnApply need not offer another.
    m_changed = false;
}

void CBWPropEffectPluginPage::OnApply()
{
    if (!SaveList())
        return;
    // The question comes only if a rescan is due. Answering No leaves m_changed set, so the next
    // apply asks again.
    if (m_changed && ShowMessageId(61003, MB_YESNO | MB_ICONINFORMATION) == IDYES) {
        (void)CPluginListRescan::Run(Window());
        m_changed = false;
    }
}

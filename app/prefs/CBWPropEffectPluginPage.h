#pragma once
// The effect plug-in page (234): up to five folders searched for VST plug-ins, each at
// most "PluginFolderMaxPath" characters, written back as a whole list; and the rescan
// that rebuilds the plug-in list files through the scan dialog.

#include "app/prefs/CPropertyTreePage.h"
#include "app/prefs/EditingStepDialogs.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform::ui {
class CBWVelmoraListBox;
}

// The plug-in list rescan: makes the effect list manager, deletes both list files of
// the list folder, runs the scan dialog over the plug-in folders (flag 1) and has the
// manager write the lists. The failure of the data folder ends it before anything is
// deleted. Both makers are replaceable (tests).
class CPluginListRescan {
public:
    using ListMaker =
        std::function<std::unique_ptr<IEffectListScan>(const std::string& vendor, const std::string& host, int version)>;
    using DialogRunner = std::function<int(CDlgEffectListScan& dialog)>;
    static void SetListMaker(ListMaker maker);
    static void SetDialogRunner(DialogRunner runner);
    // The folder of the list files (made when missing); false when the user's data
    // folder cannot be found.
    static bool GetListFolder(std::string& folder);
    static HRESULT Run(QWidget* owner);
};

class CBWPropEffectPluginPage final : public CPropertyTreePage {
public:
    static constexpr int kMaxFolders = 5;
    // Runs the folder browser; true with the chosen folder. Replaceable (tests).
    using FolderBrowser = std::function<bool(QWidget* owner, const std::string& title, std::string& folder)>;
    static void SetFolderBrowser(FolderBrowser browser);
    // Whether the browser's OK accepts the folder: not the system root.
    [[nodiscard]] static bool IsSelectableFolder(const std::string& path);

    explicit CBWPropEffectPluginPage(QWidget* parent) : CPropertyTreePage(234, parent) {}
    ~CBWPropEffectPluginPage() override { DestroyPageWindow(); }
    void OnApply() override;
    void UpdateControls() override;
    [[nodiscard]] std::vector<std::string> Folders() const;
    [[nodiscard]] bool IsChanged() const noexcept { return m_changed; }

    void OnAdd();
    void OnRemove();
    void OnRescan();

protected:
    void BuildControls(QWidget& window) override;
    void OnInitPage() override;
    const char* HelpTopic() const override { return "ID_PLUGIN"; }

private:
    bool SaveList();
    platform::ui::CBWVelmoraListBox* m_list = nullptr;
    std::string m_systemRoot = "/";
    bool m_changed = false;
};

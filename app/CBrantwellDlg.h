#pragma once
// The program's one main window: its whole area is the stage view. It keeps its place
// and size in the settings, hands activation and closing to the stage, swallows Enter
// and Escape, and opens the files that later starts hand over.

#include "platform/ipc/InstanceChannel.h"
#include "platform/messages/MessageTarget.h"
#include "platform/ui/stage/CZuStageView.h"
#include "shell/controllers/CLDControllerProject.h"
#include "shell/stage/CZuItemMenuBar.h"
#include "shell/stage/CZuStageCustom.h"

#include <QRect>
#include <QSocketNotifier>
#include <QUrl>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>

struct CProgramParts;
class QMenu;
namespace platform {
class CPowerWatcher;
}
namespace platform::ui {
class CMenuBar;
class CMyCoolBar;
} // namespace platform::ui

class CBrantwellDlg final : public QWidget,
                            private IStageMainWindow,
                            private CLDProjectDialogs,
                            private CZuItemMenuBar::Host {
    Q_OBJECT
public:
    // Builds the stage from the layout and the image folder; the channel (may be null)
    // brings the hand-overs of later starts. The parts' extensions and managers (none
    // without parts) join the stage before its layout loads.
    CBrantwellDlg(ILDProjectFactory& projects, const std::string& layout, const std::string& imageFolder,
                  const std::string& commandLine, platform::InstanceChannel* channel,
                  const CProgramParts* parts = nullptr);
    ~CBrantwellDlg() override;

    [[nodiscard]] CZuStageCustom& Stage() { return *m_stage; }
    [[nodiscard]] bool IsStageLoaded() const noexcept { return m_loaded; }
    // Places the window from the settings (or centred at 1024 x 738, then maximised).
    void PlaceFromSettings();

    // The stored rectangle moved onto the nearest of the screens when it lies off all.
    [[nodiscard]] static QRect FitToScreens(const QRect& rect, const QList<QRect>& screens);
    // The widget point of a stage point (the stage is scaled to the window).
    [[nodiscard]] QPoint FromStage(const StagePoint& point) const;
    // The address a browser is given for a page named by a setting: an http or https
    // URL, or a local path or file URL of an existing HTML or PDF document; empty
    // (nothing to open, and traced) for anything else.
    [[nodiscard]] static QUrl BrowserUrl(const std::string& target);
    // The rebar that the "MenuBar" item made and the menu bar in it; null without that item.
    [[nodiscard]] platform::ui::CMyCoolBar* Rebar() const;
    [[nodiscard]] platform::ui::CMenuBar* MenuBar() const;

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void Close(bool post) override;
    bool IsMaximized() const override { return isMaximized(); }
    void ShowMaximized() override { showMaximized(); }
    void ShowNormal() override { showNormal(); }
    void ShowMinimized() override { showMinimized(); }
    int TrackPopupMenu(const CStageMenu& menu, const std::optional<StagePoint>& at) override;
    bool OpenInBrowser(const std::string& target) override;
    void ShowAboutBox() override;
    void BeginWaitCursor() override;
    void EndWaitCursor() override;
    int RunProjectManager(CLDControllerProject& controller) override;
    bool ChooseProjectFile(const std::string& initialFolder, std::string& path) override;
    bool ChooseSaveAs(const std::string& currentName, std::string& name, std::string& path) override;
    // A later start handed over its command line: the window comes up and opens it.
    void OnCopyData();
    // The window became active or inactive: the stage's look follows.
    void OnActivate(bool active);
    void StorePlacement();
    // The menu bar, the keys of the menus and the power events.
    void SetUpMenus();
    std::unique_ptr<CZuItemMenuBar::Rebar> CreateRebar(uint32_t menuId) override;
    void PlaceMenuBar();
    // A menu-bar pop-up about to open (its button) or closed.
    void OnSubMenuOpen(int button, QMenu** popup);
    void OnSubMenuClose(QMenu* popup);
    void RunMenuCommand(uint32_t id);

    std::unique_ptr<CZuStageCustom> m_stage;
    // The main window's message target; goes before the stage.
    std::unique_ptr<platform::MessageTarget> m_target;
    std::unique_ptr<platform::ui::stage::CZuStageView> m_view;
    std::unique_ptr<QSocketNotifier> m_notifier;
    platform::InstanceChannel* m_channel;
    std::string m_imageFolder;
    uint32_t m_menuBarId = 0;
    // The pop-up shown now, built fresh from the menu description as it opens.
    std::unique_ptr<QMenu> m_openPopup;
    std::unique_ptr<platform::CPowerWatcher> m_power;
    bool m_loaded = false;
    bool m_placementStored = false;
};

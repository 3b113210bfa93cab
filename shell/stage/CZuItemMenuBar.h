#pragma once
// The menu bar item: the main window's rebar with the menu bar in it. The item has the
// rebar made when the layout has been read and again for every change of its menu,
// chooses its active or inactive look and hands the main window's keys to it. The
// window that shows the stage is its host and makes the rebar's window. UI thread only.

#include "platform/ui/stage/CZuItem.h"

#include <cstdint>
#include <memory>
#include <string>

class QEvent;
class QObject;

class CZuItemMenuBar final : public platform::ui::stage::CZuItem {
public:
    // The look of the bar; colours are 0x00BBGGRR (blue in the high byte).
    struct BarLook {
        std::string picture; // file in the stage's data folder; empty: none
        uint32_t textColour = 0;
        uint32_t background = 0;
        uint32_t hotBackground = 0;
        std::string face;
        int pointSize = 0;
    };
    // The rebar window with the menu bar in it.
    class Rebar {
    public:
        virtual ~Rebar() = default;
        virtual void SetLook(const BarLook& look) = 0;
        // True when the menu bar took the key message.
        [[nodiscard]] virtual bool HandleFrameMessage(QObject* target, QEvent* event) = 0;
    };
    // What the window showing the stage gives the item.
    class Host {
    public:
        virtual ~Host() = default;
        // A rebar holding the menu of the resource id, a child of the stage's items
        // window, reporting its popups to the stage's window; placed by the host.
        [[nodiscard]] virtual std::unique_ptr<Rebar> CreateRebar(uint32_t menuId) = 0;
    };

    CZuItemMenuBar() = default;
    ~CZuItemMenuBar() override = default;

    [[nodiscard]] Look GetLook() const noexcept override { return Look::Custom; }
    void OnXMLLoadEnd() override;
    void SetMenuID(uint32_t id) noexcept { m_menuId = id; }
    [[nodiscard]] uint32_t GetMenuID() const noexcept { return m_menuId == 0 ? 261 : m_menuId; }

    // Without a host nothing is shown; setting one makes the rebar at once. A null host
    // removes the rebar.
    void SetHost(Host* host);
    // (Re)creates the rebar with its menu and counts the builds.
    void CreateMenuBar();
    [[nodiscard]] int BuildCount() const noexcept { return m_builds; }
    [[nodiscard]] Rebar* GetRebar() const noexcept { return m_rebar.get(); }

    // The look of an active or an inactive window.
    void SetActive(bool active);
    [[nodiscard]] bool IsActive() const noexcept { return m_active; }
    [[nodiscard]] BarLook CurrentLook() const;

    // A key message of the main window for the menu bar's keyboard use; true when the
    // menu bar took it. False while there is no rebar.
    [[nodiscard]] bool PreTranslateKey(QObject* target, QEvent* event);

private:
    Host* m_host = nullptr;
    std::unique_ptr<Rebar> m_rebar;
    std::string m_activePicture;
    std::string m_inactivePicture;
    uint32_t m_menuId = 261;
    int m_builds = 0;
    bool m_active = true;
};

#pragma once
// The two effect screens' stages: the real-time chainer (edit controller and chain
// index) and the offline-effect preview (its controller). Each makes its item class
// factory through the program's factory maker, so the program's items (these screens'
// views among them) can be created; without one, a factory of the kit and the views.
// The stage's own commands: "Application"/"AppClose" (hide the chain's property
// windows, then the host is told OK or Cancel) and "MultiConnect"/"Change".
//
// UI thread only.

#include "effects/views/EffectViewInterfaces.h"
#include "platform/ui/stage/CZuStage.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace effectviews {

using FactoryMaker = std::function<std::unique_ptr<platform::ui::stage::CZuClassFactory>(platform::ui::stage::CZuStage*)>;
// The program's item class factory for the effect stages (set once at start-up).
void SetEffectStageFactoryMaker(FactoryMaker maker);
// The maker of the view classes, by class name; null for other names.
[[nodiscard]] std::unique_ptr<platform::ui::stage::CZuItem> NewEffectViewItem(std::string_view className,
                                                                               platform::ui::stage::CZuStage* stage);

// The texts of the resource library by id (the program's catalogue beside the program,
// or what a test sets).
void SetViewTextSource(std::function<std::string(uint32_t)> source);
[[nodiscard]] std::string ViewText(uint32_t id);
// printf-style formatting of one text with one argument.
[[nodiscard]] std::string FormatText(uint32_t id, const std::string& argument);
[[nodiscard]] std::string FormatText(uint32_t id, int argument);
// The text with its first two texts filled in order.
[[nodiscard]] std::string FormatText(uint32_t id, const std::string& first, const std::string& second);

// Where the stage tells its host: the result of the screen (true OK) and the
// connection-editor toggle (message 1225).
class IEffectStageHost {
public:
    virtual ~IEffectStageHost() = default;
    virtual void EndScreen(bool ok) = 0;
    virtual void ToggleConnectEditor() {}
    // The stage shown (for the program's own checks).
    [[nodiscard]] virtual platform::ui::stage::CZuStage* GetStage() const { return nullptr; }
};

class CZuStageEffectBase : public platform::ui::stage::CZuStage {
public:
    void SetHost(IEffectStageHost* host) noexcept { m_host = host; }
    [[nodiscard]] IEffectStageHost* GetHost() const noexcept { return m_host; }
    // The host window's message target (for posted requests), empty when none.
    void SetHostTarget(platform::TargetHandle target) noexcept { m_hostTarget = target; }
    [[nodiscard]] platform::TargetHandle GetHostTarget() const noexcept { return m_hostTarget; }

protected:
    std::unique_ptr<platform::ui::stage::CZuClassFactory> CreateClassFactory() override;
    // Shows the layout's first scene.
    void OnCreateEnd() override;

private:
    IEffectStageHost* m_host = nullptr;
    platform::TargetHandle m_hostTarget{};
};

class CZuStageRealtimeEffect final : public CZuStageEffectBase {
public:
    CZuStageRealtimeEffect(IChainEditController* controller, int chain) noexcept
        : m_controller(controller), m_chain(chain)
    {
    }
    [[nodiscard]] IChainEditController* GetController() const noexcept { return m_controller; }
    [[nodiscard]] int GetChain() const noexcept { return m_chain; }
    // The connection lines (optional; not owned).
    void SetLineCanvas(IConnectLineCanvas* canvas) noexcept { m_canvas = canvas; }
    [[nodiscard]] IConnectLineCanvas* GetLineCanvas() const noexcept { return m_canvas; }
    bool OnCommand(const platform::ui::stage::CZuCommand& command) override;

private:
    IChainEditController* m_controller;
    int m_chain;
    IConnectLineCanvas* m_canvas = nullptr;
};

class CZuStageOfflineEffect final : public CZuStageEffectBase {
public:
    explicit CZuStageOfflineEffect(IOfflineEffectController* controller) noexcept : m_controller(controller) {}
    [[nodiscard]] IOfflineEffectController* GetController() const noexcept { return m_controller; }
    // "Ok" and "Cancel" (exact case) end the screen.
    bool OnCommand(const platform::ui::stage::CZuCommand& command) override;

private:
    IOfflineEffectController* m_controller;
};

} // namespace effectviews

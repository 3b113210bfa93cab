#pragma once
// The current scene and the current mode of each scene. A view may refuse a scene
// change before it happens and is told after it happened.

#include <map>
#include <string>
#include <string_view>

namespace platform::ui::stage {

class CZuViewSceneChanger {
public:
    virtual ~CZuViewSceneChanger() = default;
    // False refuses the change; old is "" for the very first scene.
    virtual bool OnSceneChanging(const std::string& newScene, const std::string& oldScene) = 0;
    virtual void OnSceneChanged(const std::string& newScene, const std::string& oldScene) = 0;
};

class CZuStage;

class CZuSceneChanger final {
public:
    explicit CZuSceneChanger(CZuStage& stage) noexcept : m_stage(stage) {}
    void SetViewSceneChanger(CZuViewSceneChanger* view) noexcept { m_view = view; }
    // Shows the stage's first scene (the view is asked as for any change).
    void Init();
    [[nodiscard]] const std::string& GetCurrentScene() const noexcept { return m_scene; }
    // Changes to the named scene; false when it does not exist or the view refused.
    // Changing to the current scene does nothing and is true.
    bool ChangeScene(std::string_view scene);
    // Sets the mode of a scene ("" the current one); false for an unknown scene or mode.
    bool ChangeMode(std::string_view mode, std::string_view scene);
    // The scene's mode (its first mode until one is set).
    [[nodiscard]] std::string GetMode(std::string_view scene) const;

private:
    CZuStage& m_stage;
    CZuViewSceneChanger* m_view = nullptr;
    std::string m_scene;
    std::map<std::string, std::string> m_modes; // scene name (lower case) -> mode
};

} // namespace platform::ui::stage

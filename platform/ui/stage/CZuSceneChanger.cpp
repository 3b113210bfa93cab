/*
 * Holds which scene is current and which mode each scene is in, and checks both against the scenes
 * the stage has loaded. A scene change asks the view, stores the new name, tells the view, then
 * wakes the stage's views; a mode change does not ask the view. Modes live in a map apart from the
 * current scene, so a scene left and entered again keeps its mode.
 */
#include "platform/ui/stage/CZuSceneChanger.h"

#include "platform/ui/stage/CZuStage.h"

#include <algorithm>
#include <cctype>

namespace platform::ui::stage {

static std::string Key(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

void CZuSceneChanger::Init()
{
    if (m_scene.empty() && !m_stage.Scenes().empty())
        ChangeScene(m_stage.Scenes().front().name);
}

bool CZuSceneChanger::ChangeScene(std::string_view scene)
{
    const CZuScene* target = m_stage.FindScene(scene);
    if (target == nullptr)
        return false;
    if (EqualsNoCase(target->name, m_scene))
        return true;
    const std::string oldScene = m_scene;
    if (m_view != nullptr && !m_view->OnSceneChanging(target->name, oldScene))
        return false;
    m_scene = target->name;
    if (m_view != nullptr)
        m_view->OnSceneChanged(m_scene, oldScene);
    m_stage.WakeViews();
    return true;
}

bool CZuSceneChanger::ChangeMode(std::string_view mode, std::string_view scene)
{
    const CZuScene* target = m_stage.FindScene(scene.empty() ? std::string_view(m_scene) : scene);
    if (target == nullptr)
        return false;
    auto it = std::find_if(target->modes.begin(), target->modes.end(),
                           [&](const std::string& m) { return EqualsNoCase(m, mode); });
    if (it == target->modes.end())
        return false;
    m_modes[Key(target->name)] = *it;
    m_stage.WakeViews();
    return true;
}

// A mode that was set wins over the scene's first one. Unlike in ChangeMode, an empty name does
// not stand for the current scene.
std::string CZuSceneChanger::GetMode(std::string_view scene) const
{
    auto it = m_modes.find(Key(scene));
    if (it != m_modes.end())
        return it->second;
    const CZuScene* target = m_stage.FindScene(scene);
    return target == nullptr || target->modes.empty() ? std::string() : target->modes.front();
}

} // namespace platform::ui::stage

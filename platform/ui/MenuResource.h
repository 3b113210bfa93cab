#pragma once
// Menus by numeric resource id. The program registers a builder per id at start-up;
// loading makes a fresh menu whose actions are the top-level items, each with its
// popup as sub-menu. A command item carries its command id as the action's data.
// UI thread only.

#include <cstdint>
#include <functional>
#include <memory>

class QMenu;

namespace platform::ui {

using MenuBuilder = std::function<std::unique_ptr<QMenu>()>;

// Registers (or, with an empty builder, removes) the menu of an id.
void RegisterMenuResource(uint32_t id, MenuBuilder builder);
// A new menu of the id; null when none is registered or the builder fails.
[[nodiscard]] std::unique_ptr<QMenu> LoadMenuResource(uint32_t id);

} // namespace platform::ui

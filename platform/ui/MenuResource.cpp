/*
 * Keeps a map from id to builder and runs the builder anew on each load, so callers do not share a
 * menu through this map.
 */
#include "platform/ui/MenuResource.h"

#include <map>

#include <QMenu>

namespace platform::ui {

namespace {

std::map<uint32_t, MenuBuilder>& Builders()
{
    static std::map<uint32_t, MenuBuilder> builders;
    return builders;
}

} // namespace

void RegisterMenuResource(uint32_t id, MenuBuilder builder)
{
    if (builder)
        Builders()[id] = std::move(builder);
    else
        Builders().erase(id);
}

std::unique_ptr<QMenu> LoadMenuResource(uint32_t id)
{
    const auto it = Builders().find(id);
    if (it == Builders().end())
        return nullptr;
    // An exception from a builder ends here and reads as a missing menu.
    try {
        return it->second();
    } catch (...) {
        return nullptr;
    }
}

} // namespace platform::ui

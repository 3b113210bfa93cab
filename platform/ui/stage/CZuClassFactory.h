#pragma once
// Makes items by class name. The kit's own names are made here; a program derives
// from this factory and adds its own names after asking the base.

#include "platform/ui/stage/CZuItem.h"

#include <memory>
#include <string_view>

namespace platform::ui::stage {

class CZuStage;

class CZuClassFactory {
public:
    explicit CZuClassFactory(CZuStage* stage) noexcept : m_stage(stage) {}
    virtual ~CZuClassFactory() = default;
    // The kit's classes ("CZuItemPlain", "CZuItemButton", ...), compared without case;
    // null for any other name.
    [[nodiscard]] virtual std::unique_ptr<CZuItem> NewItem(std::string_view className);
    [[nodiscard]] CZuStage* GetZuStage() const noexcept { return m_stage; }

private:
    CZuStage* m_stage;
};

} // namespace platform::ui::stage

#pragma once
// The program's item class factory: the kit's classes first, then the program's 40
// class names in their fixed order, compared without case. A subsystem registers the
// maker of each of its classes; a name whose maker is not registered yet, or any
// other name, yields no item.

#include "platform/ui/stage/CZuClassFactory.h"

#include <array>
#include <functional>
#include <memory>
#include <string_view>

class CZuClassFactoryCustom final : public platform::ui::stage::CZuClassFactory {
public:
    using Maker = std::function<std::unique_ptr<platform::ui::stage::CZuItem>(platform::ui::stage::CZuStage*)>;

    explicit CZuClassFactoryCustom(platform::ui::stage::CZuStage* stage) : CZuClassFactory(stage) {}
    // The kit's own classes first, then the program's (CreateItem).
    [[nodiscard]] std::unique_ptr<platform::ui::stage::CZuItem> NewItem(std::string_view className) override;
    // An item of one of the program's 40 class names, made by its registered maker for
    // the stage; null for another name or a maker not registered yet.
    [[nodiscard]] static std::unique_ptr<platform::ui::stage::CZuItem> CreateItem(std::string_view className,
                                                                                 platform::ui::stage::CZuStage* stage);

    // The program's class names, in the order they are compared.
    [[nodiscard]] static const std::array<std::string_view, 40>& ClassNames() noexcept;
    // Sets the maker of one of the 40 names (false for any other name). The two effect
    // views get the stage; the others may ignore it. UI thread, before layouts load.
    static bool RegisterItemClass(std::string_view className, Maker maker);
};

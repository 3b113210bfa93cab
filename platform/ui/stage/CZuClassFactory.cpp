/*
 * Turns a class name from a layout into a new item by walking a fixed table of names and maker
 * functions. The first entry that matches makes the item, and the caller owns it. A name outside
 * the table gives null, which lets a derived factory go on with its own names.
 */
#include "platform/ui/stage/CZuClassFactory.h"

#include "platform/ui/stage/CZuKitItems.h"

namespace platform::ui::stage {

std::unique_ptr<CZuItem> CZuClassFactory::NewItem(std::string_view className)
{
    using L = CZuItem::Look;
    // The makers capture nothing, so each lambda converts to a plain function pointer. Several
    // names may share a class: the two progress bar names make the same one, and the list and
    // widget names make a frame that differs only in its look.
    struct Entry {
        std::string_view name;
        std::unique_ptr<CZuItem> (*make)();
    };
    static const Entry kEntries[] = {
        {"CZuItemPlain", [] { return std::unique_ptr<CZuItem>(std::make_unique<CZuItemPlain>()); }},
        {"CZuItemButton", [] { return std::unique_ptr<CZuItem>(std::make_unique<CZuItemButton>()); }},
        {"CZuItemCheckBox", [] { return std::unique_ptr<CZuItem>(std::make_unique<CZuItemCheckBox>()); }},
        {"CZuItemTextBox", [] { return std::unique_ptr<CZuItem>(std::make_unique<CZuItemTextBox>()); }},
        {"CZuItemSlider", [] { return std::unique_ptr<CZuItem>(std::make_unique<CZuItemSlider>()); }},
        {"CZuItemComboBox", [] { return std::unique_ptr<CZuItem>(std::make_unique<CZuItemComboBox>()); }},
        {"CZuItemComboBoxW", [] { return std::unique_ptr<CZuItem>(std::make_unique<CZuItemComboBoxW>()); }},
        {"CZuItemProgress", [] { return std::unique_ptr<CZuItem>(std::make_unique<CZuItemProgressBar>()); }},
        {"CZuItemProgressBar", [] { return std::unique_ptr<CZuItem>(std::make_unique<CZuItemProgressBar>()); }},
        {"CZuItemProgressCircle", [] { return std::unique_ptr<CZuItem>(std::make_unique<CZuItemProgressCircle>()); }},
        {"CZuItemTab", [] { return std::unique_ptr<CZuItem>(std::make_unique<CZuItemTab>()); }},
        {"CZuItemTabPage", [] { return std::unique_ptr<CZuItem>(std::make_unique<CZuItemTabPage>()); }},
        {"CZuItemList", [] { return std::unique_ptr<CZuItem>(std::make_unique<CZuItemFrame>(L::List)); }},
        {"CZuItemScrollView", [] { return std::unique_ptr<CZuItem>(std::make_unique<CZuItemScrollView>()); }},
        {"CZuItemListView", [] { return std::unique_ptr<CZuItem>(std::make_unique<CZuItemListView>()); }},
        {"CZuItemWidget", [] { return std::unique_ptr<CZuItem>(std::make_unique<CZuItemFrame>(L::Widget)); }},
    };
    // The item isn't told here which name was asked for; a caller that needs it for lookups must
    // set className.
    for (const Entry& e : kEntries)
        if (EqualsNoCase(e.name, className))
            return e.make();
    return nullptr;
}

} // namespace platform::ui::stage

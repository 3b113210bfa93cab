#pragma once
// An item command of the stage: a group and a name, three texts, integers and two
// reals. Items carry them in the layout and hand them to the stage when used.

#include <array>
#include <string_view>
#include <string>
#include <vector>

namespace platform::ui::stage {

struct CZuCommand {
    std::string group;
    std::string name;
    std::array<std::string, 3> texts;
    std::vector<int> ints;
    std::array<double, 2> reals{0.0, 0.0};
};

// Compares two names without regard to (ASCII) case.
[[nodiscard]] bool EqualsNoCase(std::string_view a, std::string_view b) noexcept;

// Something that receives item commands of one group (or of every group).
class CZuCommandObserver {
public:
    virtual ~CZuCommandObserver() = default;
    // True when the command was handled; the stage then stops offering it.
    virtual bool OnCommand(const CZuCommand& command) = 0;
};

} // namespace platform::ui::stage

#pragma once
// An item command of the stage: a group and a name, three texts, integers and two
// reals. Items carry them in the layout and hand them to the stage when used. Items of
// one view may pass two pointers to each other in a command; such a command never
// leaves the UI thread and the receiver checks what they point to before use.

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
    std::array<void*, 2> pointers{nullptr, nullptr};
    // Above 0: delivered later, from the stage's next time step, not at once.
    int post = 0;

    void SetPost(int value) noexcept { post = value; }
    // The integer at i, 0 when the command has fewer.
    [[nodiscard]] int Int(size_t i) const noexcept { return i < ints.size() ? ints[i] : 0; }
    void SetInt(size_t i, int value)
    {
        if (ints.size() <= i)
            ints.resize(i + 1, 0);
        ints[i] = value;
    }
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

#pragma once
// A dialog item of the stage run modally: DoModal shows it on top, calls OnStart, runs
// until OK or Cancel ends it (result 1 or 2), calls OnEnd and hides it again. The
// run itself is a local event loop in the program; a test installs its own runner,
// which answers the dialog by sending it commands.
//
// Commands: "Ok" and "Cancel" (any group) end the run; the rest go to DoCommand.
// UI thread only.

#include "editing/controllers/EditNeighbours.h"
#include "platform/ui/stage/CZuKitItems.h"

#include <functional>

class CZuItemModal : public platform::ui::stage::CZuItemPlain,
                          public CLDStageDialog,
                          public platform::ui::stage::CZuCommandObserver {
public:
    static constexpr int kResultOk = 1;
    static constexpr int kResultCancel = 2;
    using Runner = std::function<void(CZuItemModal&)>;

    CZuItemModal();
    ~CZuItemModal() override;

    int DoModal() override;
    void EndModal(int result);
    [[nodiscard]] bool IsRunning() const noexcept { return m_running; }
    // Sends a command as the dialog's own buttons would.
    void Command(const std::string& name, std::vector<int> ints = {}, std::string text = {});

    // Replaces the program's event loop (tests); returns the runner it replaces.
    static Runner SetRunner(Runner runner);

    bool OnCommand(const platform::ui::stage::CZuCommand& command) override;

protected:
    virtual void OnStart() {}
    virtual void OnEnd() {}
    // True when handled; OK and Cancel reach it first, and ending is left to the base
    // when it returns false for them.
    virtual bool DoCommand(const platform::ui::stage::CZuCommand& command) = 0;
    // A child of the dialog by name and class.
    template <class T>
    [[nodiscard]] T* Child(std::string_view itemName, bool recursive = true) const
    {
        return dynamic_cast<T*>(SearchChildCItem(itemName, "", recursive));
    }

private:
    bool m_running = false;
    int m_result = kResultCancel;
    void* m_loop = nullptr; // the running QEventLoop, if any
};

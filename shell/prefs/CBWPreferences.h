#pragma once
// Defaults and one-time rewrites of the preference values. The dialog itself is built
// on the UI layer. All helpers read and write through CBWRegistry below
// "Software\Quenvar Corporation\Marovane Loomdeck". UI thread.

#include <functional>
#include <string>

class CLDControllerConfig;

class CBWPreferences {
public:
    // What runs the dialog: the Qt side installs it at start-up. It gets the controller
    // (not owned) and the initial-page selector and returns 0 for OK, 1 otherwise.
    using RunHook = std::function<int(CLDControllerConfig* config, int selector)>;
    static void SetRunHook(RunHook hook);

    // The controller is not owned; it outlives the object.
    explicit CBWPreferences(CLDControllerConfig* config) noexcept : m_config(config) {}
    virtual ~CBWPreferences() = default;
    CBWPreferences(const CBWPreferences&) = delete;
    CBWPreferences& operator=(const CBWPreferences&) = delete;

    // Runs the dialog with the initial-page selector (0 all entries expanded, 1 the
    // DirectSound page, 2 the ASIO page, 3 the DSD page, 4 the project folder page).
    // 0 when the dialog ended with OK, 1 otherwise (also when no dialog is installed).
    int Run(int selector);
    [[nodiscard]] CLDControllerConfig* GetConfig() const noexcept { return m_config; }

    // The default of a value: the machine's value of that name in section "Settings" when
    // stored and not empty, else the built-in default. False, with out empty, for a name
    // that has neither. Names match without regard to case.
    static bool GetValueOrDefault(std::string name, std::string& out);
    // A default folder with '/' separators and no trailing separator: kind 1 projects and
    // 3 output below the user's music folder (XDG user directories, else ~/Music), kind 2
    // temporary below the default work folder. The folder is not created.
    static bool GetDefaultFolder(std::string& out, int kind);
    // Rewrites old whole-percent levels ("5") of the current user as "%.5f" texts (0.05000).
    // A value that cannot be written back shows message 5002 and keeps its old text.
    static void MigrateLevelValues();

private:
    CLDControllerConfig* m_config;
};

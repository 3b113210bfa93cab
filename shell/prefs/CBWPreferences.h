#pragma once
// Defaults and one-time rewrites of the preference values. The dialog itself is built
// on the UI layer. All helpers read and write through CBWRegistry below
// "Software\Quenvar Corporation\Marovane Loomdeck". UI thread.

#include <string>

class CBWPreferences final {
public:
    // The default of a value: the machine's value of that name in section "Settings" when
    // stored and not empty, else the built-in default. False, with out empty, for a name
    // that has neither. Names match without regard to case.
    static bool GetValueOrDefault(std::string name, std::string& out);
    // A default folder below the default work folder, with '/' separators and no trailing
    // separator; kind 1 projects, 2 temporary, 3 output. The folder is not created.
    static bool GetDefaultFolder(std::string& out, int kind);
    // Rewrites old whole-percent levels ("5") of the current user as "%.5f" texts (0.05000).
    // A value that cannot be written back shows message 5002 and keeps its old text.
    static void MigrateLevelValues();
};

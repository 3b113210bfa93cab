#pragma once
// The run of the preferences dialog behind CBWPreferences::Run: the fourteen pages, the
// settings tree, the layout (strings 5501 to 5503, checked; a malformed text gives the
// built-in layout and a trace line) and the captions. UI thread only.

#include <QRect>
#include <QSize>

#include <functional>
#include <optional>
#include <string_view>

class CLDControllerConfig;
class CPropertyTreeDlg;

struct CPreferencesLayout {
    QRect tree;
    QRect page;
    QSize client;
};

// "left,top,right,bottom" and "width,height"; nothing for a malformed or empty text.
[[nodiscard]] std::optional<QRect> ParseLayoutRect(std::string_view text);
[[nodiscard]] std::optional<QSize> ParseLayoutSize(std::string_view text);
// The layout from the catalogue, each record falling back on its own.
[[nodiscard]] CPreferencesLayout ReadPreferencesLayout();
[[nodiscard]] CPreferencesLayout BuiltInPreferencesLayout() noexcept;

// Builds and runs the dialog; 0 for OK, 1 otherwise.
int RunPreferencesDialog(CLDControllerConfig* config, int selector);
// Runs the built dialog instead of its modal loop (tests); its result is the dialog's
// (QDialog::Accepted for OK). Empty: the modal loop.
using PreferencesDialogDriver = std::function<int(CPropertyTreeDlg& dialog)>;
void SetPreferencesDialogDriver(PreferencesDialogDriver driver);
// Installs RunPreferencesDialog as CBWPreferences' dialog.
void InstallPreferencesDialog();

#pragma once
// The program's whole run as main makes it: the Qt application, the message pump, the
// text catalogue and the message boxes, then the start-up road with the program's parts.

#include <functional>

class CBrantwellDlg;

// `shown`, when given, is called with the main window once it shows (a start-up timing
// ends the program there).
int RunProgram(int argc, char** argv, std::function<void(CBrantwellDlg&)> shown = {});

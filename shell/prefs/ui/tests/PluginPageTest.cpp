#include "shell/prefs/ui/tests/PrefsTestSupport.h"

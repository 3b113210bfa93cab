#include "shell/prefs/CBWPlugin.h"

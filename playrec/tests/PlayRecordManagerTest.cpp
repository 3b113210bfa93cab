#include "playrec/tests/FakePlayRecordManager.h"

#pragma once
// The dialogs of the edit controller as the running program shows them: modal skinned
// Qt dialogs, and a progress dialog that shows a progress state's values until the
// state asks to close or the user cancels.
//
// UI thread.

#include "editing/controllers/EditNeighbours.h"

#include <memory>

[[nodiscard]] std::unique_ptr<IEditDialogs> CreateQtEditDialogs();

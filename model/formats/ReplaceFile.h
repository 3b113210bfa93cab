#pragma once
// Writes a whole file so that it is never lost half-way: the text goes to a temporary
// file in the same folder, is flushed, and is renamed over the target. A target that
// exists but is read-only (or not a plain file) is refused before anything is written.

#include <string>

#include "platform/Result.h"

// S_OK, E_ACCESSDENIED for a target that may not be replaced, E_FAIL when writing
// fails (the old file, if any, is then as it was). The folder must exist. error
// (optional) receives the system's error number of a failure (EACCES for a target that
// may not be replaced, ENOSPC for a full disk, ...).
[[nodiscard]] HRESULT ReplaceFileContents(const std::string& path, const std::string& text, int* error = nullptr);

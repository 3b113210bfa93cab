#pragma once
// What the built-in effect editors add to the running program: the factory through
// which each built-in effect makes its editor when a host first asks for it.

#include "builtin-effects/frame/CBuiltinEffect.h"

#include <memory>

struct CProgramParts;

namespace builtin::editors {

// The editor of the effect (made without touching the display); null for an effect
// that has none.
[[nodiscard]] std::unique_ptr<IBuiltinEditor> MakeBuiltinEditor(CBuiltinEffect& effect);

} // namespace builtin::editors

// Registers the factory with the effects.
void AddBuiltinEditorParts(CProgramParts& parts);

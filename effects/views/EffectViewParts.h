#pragma once
// What the effect screens add to the running program: the makers of the two screens'
// views for the program's item class factory, the factory of the effect stages, and
// the power events that make open chainer screens refresh their controls. The
// editing step opens the screens (the chainer dialogs and the noise-reduction dialog).

struct CProgramParts;

void AddEffectViewParts(CProgramParts& parts);

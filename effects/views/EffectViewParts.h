#pragma once
// What the effect screens add to the running program: the makers of the two screens'
// views for the program's item class factory, the factory of the effect stages, and
// the editing step's way in: "Edit"/"MasterEffect2ch" and "MasterEffect6ch" open the
// chainer of the song's 2- or 6-channel master chain, "Edit"/"OfflineEffect" the
// noise-reduction presets screen.

struct CProgramParts;

void AddEffectViewParts(CProgramParts& parts);

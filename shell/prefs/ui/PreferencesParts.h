#pragma once
// What the preferences add to the running program: the dialog behind
// CBWPreferences::Run, and the configuration controller's maker for as long as the
// recording step offers none of its own (extensions registered before this one win).

struct CProgramParts;

void AddPreferencesParts(CProgramParts& parts);

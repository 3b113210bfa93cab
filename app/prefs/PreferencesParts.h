#pragma once
// What the preferences add to the running program: the dialog behind
// CBWPreferences::Run (its configuration controller comes from the recording step).

struct CProgramParts;

void AddPreferencesParts(CProgramParts& parts);

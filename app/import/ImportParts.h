#pragma once
// What the import workflow adds to the running program: the import controller, handed
// to the stage as its import controller, with pools from the sound pool's extension.

struct CProgramParts;

void AddImportParts(CProgramParts& parts);

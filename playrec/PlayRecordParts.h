#pragma once
// What the play and record engine adds to the running program: the pump that forwards
// the engine threads' notices (levels, positions, statuses) to their windows on the UI
// thread, the PCM play/record manager, which the stage's engine start-up initialises
// and opens on the "Audio" folder beside the program, and the DSD play/record manager
// over the program's one DSD engine manager, which both managers hand out.

#include "playrec/CBWAudioDriverEnumerator.h"

#include <functional>
#include <memory>

struct CProgramParts;

// makeEnumerator gives the PCM manager its driver and mixer enumerator (the devices
// library's); empty: the manager has none.
void AddPlayRecordParts(CProgramParts& parts,
                        std::function<std::unique_ptr<CBWAudioDriverEnumerator>()> makeEnumerator = {});

#pragma once
// The pass the PCM renderer runs before its first output block: every effect stage it
// reaches processes one copy of `block`, so that the stages have made their room for its
// length. Flag 1: the song's stages and its bus in both directions (2 to 6, then 6 to 2;
// the song selects its own routing again with its next block). Flag 2: the edit tracks'
// stages; flag 4: their sound elements' (edit track or element -1: all of them). The
// result of the last stage run, 0 when none ran; E_FAIL without a song; E_UNEXPECTED
// when something throws.

#include "platform/Result.h"

class CMtManager;
class CMtSampleData;

[[nodiscard]] HRESULT MdPrepareEffectBuffers(CMtManager& manager, int flags, int editTrackIndex, int elementIndex,
                                             const CMtSampleData& block) noexcept;

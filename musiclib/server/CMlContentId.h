#pragma once
// Content identifiers of media files: the SHA-1 digest of the file's audio data (the
// "data" chunk of a RIFF/WAVE file or of a DSF file). Files of other kinds, or without
// a readable data chunk, have no identifier.

#include "platform/Result.h"
#include "platform/hash/Sha1.h"

#include <string>

using CMlDigest = platform::Sha1Digest;

// S_OK with the identifier; S_FALSE when the file has no audio data to identify;
// E_FAIL when it cannot be read.
[[nodiscard]] HRESULT ComputeContentId(const std::string& path, CMlDigest& id);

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

// The content identification service the library database hands out: one instance per
// holder (shared_ptr), usable from any thread since it keeps no state.
class CMlContentIdService {
public:
  virtual ~CMlContentIdService() = default;
  // The identifier of the media file: S_OK, S_FALSE (no audio data), or E_FAIL.
  [[nodiscard]] virtual HRESULT IdentifyFile(const std::string& path, CMlDigest& id) const {
    return ComputeContentId(path, id);
  }
  // S_OK for an identifier that can stand for a file; S_FALSE for the empty (all zero) one.
  [[nodiscard]] virtual HRESULT TestIdentifier(const CMlDigest& id) const {
    for (uint8_t b : id)
      if (b != 0) return S_OK;
    return S_FALSE;
  }
};

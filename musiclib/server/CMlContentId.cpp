/*
 * Finds the audio data of a WAVE or DSF file by walking its chunks and hashes just that part, so
 * two files with equal audio but different tags get the same identifier. The stream position links
 * the steps: the walk stops right behind the header of the data chunk, and HashRange reads on from
 * there.
 */
#include "musiclib/server/CMlContentId.h"

#include <cstring>
#include <fstream>
#include <vector>

namespace {

uint32_t Le32(const uint8_t* p) noexcept {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint64_t Le64(const uint8_t* p) noexcept { return uint64_t(Le32(p)) | uint64_t(Le32(p + 4)) << 32; }

// Hashes `size` bytes from the stream's current position; false when the file is short.
bool HashRange(std::ifstream& in, uint64_t size, CMlDigest& id) {
  platform::Sha1 sha;
  std::vector<uint8_t> buf(1 << 16);
  while (size > 0) {
    const auto want = static_cast<std::streamsize>(std::min<uint64_t>(size, buf.size()));
    in.read(reinterpret_cast<char*>(buf.data()), want);
    // A truncated file leaves id untouched, as it is assigned only after the full range was read.
    if (in.gcount() != want) return false;
    sha.Add({buf.data(), static_cast<size_t>(want)});
    size -= static_cast<uint64_t>(want);
  }
  id = sha.Finish();
  return true;
}

} // namespace

HRESULT ComputeContentId(const std::string& path, CMlDigest& id) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return E_FAIL;
  uint8_t head[12];
  if (!in.read(reinterpret_cast<char*>(head), 12)) return S_FALSE;
  if (std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WAVE", 4) == 0) {
    uint8_t chunk[8];
    while (in.read(reinterpret_cast<char*>(chunk), 8)) {
      const uint32_t size = Le32(chunk + 4);
      if (std::memcmp(chunk, "data", 4) == 0) return HashRange(in, size, id) ? S_OK : S_FALSE;
      // A chunk of 5 bytes is followed by one pad byte, so 6 are skipped.
      in.seekg(size + (size & 1), std::ios::cur); // chunks are padded to even sizes
    }
    return S_FALSE;
  }
  if (std::memcmp(head, "DSD ", 4) == 0) {
    in.seekg(28, std::ios::beg); // past the 28-byte "DSD " chunk
    uint8_t chunk[12];
    while (in.read(reinterpret_cast<char*>(chunk), 12)) {
      const uint64_t size = Le64(chunk + 4);
      // Here the size includes the 12-byte chunk header: 4108 means 4096 bytes of data. A smaller
      // value than 12 would wrap around in the subtractions below.
      if (size < 12) return S_FALSE;
      if (std::memcmp(chunk, "data", 4) == 0) return HashRange(in, size - 12, id) ? S_OK : S_FALSE;
      in.seekg(static_cast<std::streamoff>(size - 12), std::ios::cur);
    }
  }
  return S_FALSE;
}

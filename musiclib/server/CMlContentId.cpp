#include "musiclib/server/CMlContentId.h"

#include <cstring>
#include <fstream>
#include <vector>

namespace {

constexpr uint32_t Rotl(uint32_t v, int n) noexcept { return (v << n) | (v >> (32 - n)); }

uint32_t Le32(const uint8_t* p) noexcept {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint64_t Le64(const uint8_t* p) noexcept { return uint64_t(Le32(p)) | uint64_t(Le32(p + 4)) << 32; }

// Hashes `size` bytes from the stream's current position; false when the file is short.
bool HashRange(std::ifstream& in, uint64_t size, CMlDigest& id) {
  CMlSha1 sha;
  std::vector<uint8_t> buf(1 << 16);
  while (size > 0) {
    const auto want = static_cast<std::streamsize>(std::min<uint64_t>(size, buf.size()));
    in.read(reinterpret_cast<char*>(buf.data()), want);
    if (in.gcount() != want) return false;
    sha.Add({buf.data(), static_cast<size_t>(want)});
    size -= static_cast<uint64_t>(want);
  }
  id = sha.Finish();
  return true;
}

} // namespace

CMlSha1::CMlSha1() : m_h{0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u} {}

void CMlSha1::Block(const uint8_t* p) {
  uint32_t w[80];
  for (int i = 0; i < 16; ++i)
    w[i] = uint32_t(p[4 * i]) << 24 | uint32_t(p[4 * i + 1]) << 16 | uint32_t(p[4 * i + 2]) << 8 | p[4 * i + 3];
  for (int i = 16; i < 80; ++i) w[i] = Rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
  uint32_t a = m_h[0], b = m_h[1], c = m_h[2], d = m_h[3], e = m_h[4];
  for (int i = 0; i < 80; ++i) {
    uint32_t f, k;
    if (i < 20) { f = (b & c) | (~b & d); k = 0x5A827999u; }
    else if (i < 40) { f = b ^ c ^ d; k = 0x6ED9EBA1u; }
    else if (i < 60) { f = (b & c) | (b & d) | (c & d); k = 0x8F1BBCDCu; }
    else { f = b ^ c ^ d; k = 0xCA62C1D6u; }
    const uint32_t t = Rotl(a, 5) + f + e + k + w[i];
    e = d;
    d = c;
    c = Rotl(b, 30);
    b = a;
    a = t;
  }
  m_h[0] += a; m_h[1] += b; m_h[2] += c; m_h[3] += d; m_h[4] += e;
}

void CMlSha1::Add(std::span<const uint8_t> data) {
  m_bytes += data.size();
  for (uint8_t v : data) {
    m_buf[m_fill++] = v;
    if (m_fill == 64) {
      Block(m_buf.data());
      m_fill = 0;
    }
  }
}

CMlDigest CMlSha1::Finish() {
  const uint64_t bits = m_bytes * 8;
  const uint8_t one = 0x80, zero = 0;
  Add({&one, 1});
  while (m_fill != 56) Add({&zero, 1});
  uint8_t len[8];
  for (int i = 0; i < 8; ++i) len[i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
  Add(len);
  CMlDigest out{};
  for (int i = 0; i < 5; ++i)
    for (int k = 0; k < 4; ++k) out[static_cast<size_t>(4 * i + k)] = static_cast<uint8_t>(m_h[static_cast<size_t>(i)] >> (24 - 8 * k));
  return out;
}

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
      in.seekg(size + (size & 1), std::ios::cur); // chunks are padded to even sizes
    }
    return S_FALSE;
  }
  if (std::memcmp(head, "DSD ", 4) == 0) {
    in.seekg(28, std::ios::beg); // past the 28-byte "DSD " chunk
    uint8_t chunk[12];
    while (in.read(reinterpret_cast<char*>(chunk), 12)) {
      const uint64_t size = Le64(chunk + 4);
      if (size < 12) return S_FALSE;
      if (std::memcmp(chunk, "data", 4) == 0) return HashRange(in, size - 12, id) ? S_OK : S_FALSE;
      in.seekg(static_cast<std::streamoff>(size - 12), std::ios::cur);
    }
  }
  return S_FALSE;
}

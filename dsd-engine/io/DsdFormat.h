#pragma once
// Shared pieces of the two DSD container formats: what the reader learns about an
// opened file, why it refused one, and the DSDIFF bit order. Headers are parsed and
// checked by the suite's one sound-file parser; these are the engine's names for it.

#include "dsd-engine/io/SDSDHeader.h"
#include "platform/soundformat/SoundFormat.h"

#include <cstdint>

class CFileWrapper;

using EDsdOpenError = platform::soundformat::EDsdOpenError;
using enum platform::soundformat::EDsdOpenError;
using SDsdFileLayout = platform::soundformat::SDsdFileLayout;
using platform::soundformat::kDsd64Rate;
using platform::soundformat::kDsdFileChannels;
using platform::soundformat::kDsdiffHeaderBytes;
using platform::soundformat::kDsdiffLeadInBytes;
using platform::soundformat::kDsfBlockBytes;
using platform::soundformat::kDsfHeaderBytes;

// The engine's file object as a source of the shared parser (positions move).
class CFileByteSource final : public platform::soundformat::ByteSource {
public:
    explicit CFileByteSource(CFileWrapper& file) noexcept : m_file(file) {}
    [[nodiscard]] int64_t Length() override;
    [[nodiscard]] uint32_t ReadAt(int64_t position, void* buffer, uint32_t count) override;

private:
    CFileWrapper& m_file;
};

// A byte with its bit order reversed: the DSDIFF form of an engine byte and back.
[[nodiscard]] constexpr unsigned char ReverseBits(unsigned char b) noexcept
{
    b = static_cast<unsigned char>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
    b = static_cast<unsigned char>((b & 0xCC) >> 2 | (b & 0x33) << 2);
    return static_cast<unsigned char>((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

// Reads and checks an open file of either format (by its first four bytes); leaves
// the file at the first sound data byte when it is accepted.
[[nodiscard]] EDsdOpenError ReadDsdFileLayout(CFileWrapper& file, SDsdFileLayout& layout);

// The shared header parser of WAVE, DSF and DSDIFF files, in memory.
#include "platform/soundformat/SoundFormat.h"

#include <algorithm>
#include <cstring>

namespace {

// Reads straight from the input without a copy, so the bytes must outlive this object.
class MemorySource final : public platform::soundformat::ByteSource {
public:
    MemorySource(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    int64_t Length() override { return static_cast<int64_t>(m_size); }
    uint32_t ReadAt(int64_t position, void* buffer, uint32_t count) override
    {
        // The sign is tested before the cast, which would turn a negative position into a huge
        // one. A position equal to the size passes and gives 0 bytes.
        if (position < 0 || static_cast<uint64_t>(position) > m_size)
            return 0;
        // A read at the end is cut short: with 10 bytes, 4 asked for at position 8 give 2.
        const auto n = static_cast<uint32_t>(std::min<uint64_t>(count, m_size - static_cast<uint64_t>(position)));
        std::memcpy(buffer, m_data + position, n);
        return n;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace platform::soundformat;
    MemorySource source(data, size);
    WaveLayout wave;
    // Only an accepted layout has to lie within the input.
    if (ReadWaveLayout(source, wave) == eWaveOk) {
        if (wave.dataStart < 0 || wave.dataSize < 0 || wave.dataStart + wave.dataSize > static_cast<int64_t>(size))
            __builtin_trap(); // the layout points outside the file
    }
    SDsdFileLayout dsd;
    (void)ReadDsdFileLayout(source, dsd);
    return 0;
}

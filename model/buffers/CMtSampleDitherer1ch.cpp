/*
 * Derives the constants Process uses from the width: 16 bits give a scale of 32768 and an offset
 * of 1/65536.
 */
#include "model/buffers/CMtSampleDitherer1ch.h"

CMtSampleDitherer1ch::CMtSampleDitherer1ch(int bits, bool shaping) noexcept
    : m_shaping(shaping ? 0.5f : 0.0f),
      m_scale(static_cast<float>(1u << (bits - 1))),
      m_inverse(1.0f / m_scale),
      m_noise(m_inverse * kDitherNoiseFactor),
      m_offset(m_inverse * 0.5f),
      m_bits(bits)
{
}

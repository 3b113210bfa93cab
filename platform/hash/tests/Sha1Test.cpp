/*
 * Checks SHA-1 against known digests, feeding each input in several piece sizes, so that both the
 * arithmetic and the buffering between calls are covered.
 */
#include "platform/hash/Sha1.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

std::string Hex(const platform::Sha1Digest& d)
{
    std::string out;
    // Two digits and the terminating null that snprintf writes.
    char two[3];
    for (uint8_t b : d) {
        std::snprintf(two, sizeof two, "%02X", b);
        out += two;
    }
    return out;
}

TEST(Sha1, KnownDigestsWhateverThePieces)
{
    struct Case {
        std::string input;
        const char* hex;
    };
    // The third input is 56 bytes long, the shortest remainder whose padding spills into a second
    // block.
    const Case cases[] = {{"", "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709"},
                          {"abc", "A9993E364706816ABA3E25717850C26C9CD0D89D"},
                          {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
                           "84983E441C3BD26EBAAE4AA1F95129E5E54670F1"},
                          {std::string(1000000, 'a'), "34AA973CD4C4DAA4F61EEB2BDBAD27316534016F"}};
    for (const Case& c : cases) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(c.input.data());
        // Size plus one gives the whole input at once and is never a zero step; 63 and 65 straddle
        // the 64-byte block.
        for (size_t piece : {c.input.size() + 1, size_t(1), size_t(63), size_t(65), size_t(4096)}) {
            platform::Sha1 sha;
            for (size_t at = 0; at < c.input.size(); at += piece)
                sha.Add({bytes + at, std::min(piece, c.input.size() - at)});
            EXPECT_EQ(Hex(sha.Finish()), c.hex) << c.input.size() << " in pieces of " << piece;
        }
    }
}

} // namespace

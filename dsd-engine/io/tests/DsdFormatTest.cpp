/*
 * Checks that ReadDsdFileLayout gives the right verdict and layout for small DSF and DSDIFF images
 * built in memory. Two tables drive the work: one holds images with the error each must produce,
 * the other holds images that must open with the numbers expected in the layout. Most images are a
 * correct file with one field or chunk changed, so a failure points at a single rule. Open carries
 * each image through a real file on disk, because the parser reads from a CRiffRead. The last test
 * covers ReverseBits alone.
 */
#include "dsd-engine/io/CRiffRead.h"
#include "dsd-engine/io/DsdFormat.h"
#include "dsd-engine/io/tests/DsdTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

using namespace dsdtest;

namespace {

// Byte i holds i modulo 256, so the contents are the same in each run and repeat after 256 bytes.
Bytes Payload(size_t n)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<unsigned char>(i);
    return b;
}

// One full block group: 4096 bytes for each of two channels make 8192 bytes, and 4096 * 8 bits
// give 32768 samples a channel. The count fits the payload exactly, so adding a single sample
// already asks for more data than is there.
DsfFields ValidDsf()
{
    DsfFields s;
    s.payload = Payload(8192);
    s.sampleCount = 32768;
    return s;
}

// The change runs on the fields before the image is built. Sizes left at their defaults therefore
// follow a payload that the change replaced.
Bytes DsfWith(const std::function<void(DsfFields&)>& change)
{
    DsfFields s = ValidDsf();
    change(s);
    return MakeDsf(s);
}

Bytes SoundChunk(size_t n = 1000)
{
    return Chunk("DSD ", Payload(n));
}

// The same file name is reused for each case, which works because WriteFile truncates what the
// previous case left. A file that cannot be opened gives eDsdOpenCannotOpen, a value no table
// expects, so it shows up as a mismatch.
EDsdOpenError Open(const TempDir& dir, const Bytes& bytes, SDsdFileLayout& layout)
{
    const std::string path = dir.File("probe");
    WriteFile(path, bytes);
    CRiffRead file;
    if (!file.Open(path.c_str(), CFileWrapper::eAccessRead))
        return eDsdOpenCannotOpen;
    return ReadDsdFileLayout(file, layout);
}

struct RefusalCase {
    const char* name;
    Bytes bytes;
    EDsdOpenError expected;
};

TEST(DsdFormat, RefusesEveryMalformedOrUnsupportedHeader)
{
    const Bytes prop = StandardProp();
    const Bytes valid = MakeDsf(ValidDsf());
    // A DSF header takes 28 + 52 + 12 = 92 bytes, so the image cut to 60 ends inside the fmt
    // chunk. The count of 32769 is one more than 8192 bytes can hold for two channels. In the
    // DSDIFF cases a required chunk is left out, altered or given a false size, while the chunks
    // around it stay correct.
    const RefusalCase cases[] = {
        {"unknown magic", Cat({Id("RIFF"), Payload(200)}), eDsdOpenUnknownFormat},
        {"dsf shorter than its header", Bytes(valid.begin(), valid.begin() + 60), eDsdOpenTruncated},
        {"dsf fmt size 51", DsfWith([](DsfFields& s) { s.fmtSize = 51; }), eDsdOpenBadFmtChunk},
        {"dsf no fmt chunk", DsfWith([](DsfFields& s) { s.fmtId = "list"; }), eDsdOpenBadFmtChunk},
        {"dsf format id 1", DsfWith([](DsfFields& s) { s.formatId = 1; }), eDsdOpenUnsupported},
        {"dsf one channel", DsfWith([](DsfFields& s) { s.channels = 1; }), eDsdOpenUnsupported},
        {"dsf DSD128", DsfWith([](DsfFields& s) { s.rate = 5644800; }), eDsdOpenUnsupported},
        {"dsf 8 bits", DsfWith([](DsfFields& s) { s.bits = 8; }), eDsdOpenUnsupported},
        {"dsf block 2048", DsfWith([](DsfFields& s) { s.blockSize = 2048; }), eDsdOpenUnsupported},
        {"dsf chunk between fmt and data", DsfWith([](DsfFields& s) { s.dataId = "junk"; }), eDsdOpenBadDataChunk},
        {"dsf data chunk smaller than its header", DsfWith([](DsfFields& s) { s.dataChunkSize = 5; }),
         eDsdOpenBadDataChunk},
        {"dsf count beyond its stated data", DsfWith([](DsfFields& s) { s.sampleCount = 32769; }),
         eDsdOpenBadDataChunk},
        {"dsdiff cut inside FRM8 header", Bytes{'F', 'R', 'M', '8', 0, 0}, eDsdOpenNoForm},
        {"dsdiff form type", Chunk("FRM8", Cat({Id("AIFF"), Fver(), prop, SoundChunk()})), eDsdOpenNoForm},
        {"dsdiff no FVER", Dsdiff(Cat({prop, SoundChunk()})), eDsdOpenNoVersion},
        {"dsdiff no PROP", Dsdiff(Cat({Fver(), SoundChunk()})), eDsdOpenNoProperties},
        {"dsdiff PROP not SND", Dsdiff(Cat({Fver(), Chunk("PROP", Cat({Id("XYZ "), FsChunk()})), SoundChunk()})),
         eDsdOpenNoProperties},
        {"dsdiff DSD128",
         Dsdiff(Cat({Fver(), Chunk("PROP", Cat({Id("SND "), FsChunk(5644800), ChnlChunk(), CmprChunk()})),
                     SoundChunk()})),
         eDsdOpenUnsupported},
        {"dsdiff mono",
         Dsdiff(Cat({Fver(), Chunk("PROP", Cat({Id("SND "), FsChunk(), ChnlChunk(1), CmprChunk()})), SoundChunk()})),
         eDsdOpenUnsupported},
        {"dsdiff CHNL without channel ids",
         Dsdiff(Cat({Fver(), Chunk("PROP", Cat({Id("SND "), FsChunk(), Chunk("CHNL", Be(2, 2)), CmprChunk()})),
                     SoundChunk()})),
         eDsdOpenIncompleteProperties},
        {"dsdiff no FS", Dsdiff(Cat({Fver(), Chunk("PROP", Cat({Id("SND "), ChnlChunk(), CmprChunk()})), SoundChunk()})),
         eDsdOpenIncompleteProperties},
        {"dsdiff no CMPR", Dsdiff(Cat({Fver(), Chunk("PROP", Cat({Id("SND "), FsChunk(), ChnlChunk()})), SoundChunk()})),
         eDsdOpenIncompleteProperties},
        {"dsdiff DST compressed",
         Dsdiff(Cat({Fver(), Chunk("PROP", Cat({Id("SND "), FsChunk(), ChnlChunk(), CmprChunk("DST ")})),
                     SoundChunk()})),
         eDsdOpenCompressed},
        {"dsdiff chunk overrunning PROP",
         Dsdiff(Cat({Fver(), Chunk("PROP", Cat({Id("SND "), Chunk("COMT", Payload(4), 4000), FsChunk(), ChnlChunk(),
                                                CmprChunk()})),
                     SoundChunk()})),
         eDsdOpenIncompleteProperties},
        {"dsdiff no sound chunk", Dsdiff(Cat({Fver(), prop, Chunk("COMT", Payload(8))})), eDsdOpenNoSoundData},
    };
    TempDir dir;
    for (const auto& c : cases) {
        // A new layout for each case keeps values parsed from one image out of the next.
        SDsdFileLayout layout;
        EXPECT_EQ(Open(dir, c.bytes, layout), c.expected) << c.name;
    }
}

// The expected sampleCount is per channel, while dataSize counts the bytes of both channels
// together.
struct AcceptCase {
    const char* name;
    Bytes bytes;
    uint64_t sampleCount;
    int64_t dataSize;
    uint32_t version;
};

TEST(DsdFormat, AcceptsValidRecoverableAndTolerableFiles)
{
    const Bytes prop = StandardProp();
    // Two groups of 8192 bytes, which is 65536 samples a channel.
    const Bytes twoGroups = Payload(16384);
    // Expected sizes follow from two channels at one bit a sample: 1000 samples need 1000 * 2 / 8
    // = 250 bytes, and 1000 DSDIFF bytes hold 4000 samples. Where the stated size is 0 or reaches
    // past the end of the file, the result must come from the bytes present. The 5-byte comment is
    // followed by a pad byte, so the sound chunk is found only if the reader skips that byte too.
    const AcceptCase cases[] = {
        {"dsf version 2 channel type 1", DsfWith([](DsfFields& s) { s.version = 2; s.channelType = 1; }), 32768, 8192, 2},
        {"dsf count below payload", DsfWith([](DsfFields& s) { s.sampleCount = 1000; }), 1000, 250, 1},
        {"dsf left unclosed (sizes 0)",
         DsfWith([&](DsfFields& s) { s.sampleCount = 0; s.dataChunkSize = 0; s.payload = twoGroups; }), 65536, 16384, 1},
        {"dsf sizes beyond the file, partial group dropped",
         DsfWith([&](DsfFields& s) {
             // Both stated sizes exceed the file. Of the 16684 payload bytes two groups of 8192
             // are kept, and the last 300 are dropped because they do not fill a group for both
             // channels.
             s.sampleCount = 1u << 30;
             s.dataChunkSize = 1 << 30;
             s.payload = Payload(16384 + 300);
         }),
         65536, 16384, 1},
        {"dsdiff comment of odd size before sound",
         Dsdiff(Cat({Fver(), prop, Chunk("COMT", Payload(5)), SoundChunk(1000)})), 4000, 1000, 0x01050000},
        {"dsdiff properties in another order",
         Dsdiff(Cat({Fver(), Chunk("PROP", Cat({Id("SND "), CmprChunk(), ChnlChunk(), FsChunk()})), SoundChunk(1000)})),
         4000, 1000, 0x01050000},
        {"dsdiff left unclosed (sizes 0)", Dsdiff(Cat({Fver(), prop, Chunk("DSD ", Payload(1000), 0)}), 0), 4000,
         1000, 0x01050000},
        {"dsdiff sound size beyond the file", Dsdiff(Cat({Fver(), prop, Chunk("DSD ", Payload(1000), 1 << 30)})),
         4000, 1000, 0x01050000},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SDsdFileLayout layout;
        // An image that is refused ends the test here, since the layout fields compared below
        // would mean nothing.
        ASSERT_EQ(Open(dir, c.bytes, layout), eDsdOpenOk) << c.name;
        EXPECT_EQ(layout.header.l64SampleCount, c.sampleCount) << c.name;
        EXPECT_EQ(layout.dataSize, c.dataSize) << c.name;
        EXPECT_EQ(layout.header.lFormatVersion, c.version) << c.name;
        EXPECT_EQ(layout.header.lChannelNum, 2u) << c.name;
        EXPECT_EQ(layout.header.lSamplingFrequency, 2822400u) << c.name;
        // DSDIFF alternates single bytes between the channels, hence a block size of 1, while DSF
        // stores 4096 bytes of one channel before the next.
        EXPECT_EQ(layout.header.lBlockSizePerChannel, layout.dsdiff ? 1u : 4096u) << c.name;
    }
}

TEST(DsdFormat, ReverseBitsMirrorsEachBit)
{
    // 0x69 is 0110 1001, which read backwards is 1001 0110, or 0x96.
    EXPECT_EQ(ReverseBits(0x69), 0x96);
    EXPECT_EQ(ReverseBits(0x01), 0x80);
    EXPECT_EQ(ReverseBits(0x0F), 0xF0);
    // Reversing twice must give the byte back for all 256 values. The counter is an int because an
    // unsigned char would wrap to 0 before reaching 256.
    for (int b = 0; b < 256; ++b)
        EXPECT_EQ(ReverseBits(ReverseBits(static_cast<unsigned char>(b))), b);
}

} // namespace

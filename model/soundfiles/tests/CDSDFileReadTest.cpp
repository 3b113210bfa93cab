/*
 * Checks which DSD files CDSDFileRead accepts and what it reports about them. Two builders turn a
 * small spec into a complete DSF or DSDIFF file, with defaults that describe an acceptable one, so
 * a case changes just what it wants refused. A single table-driven test writes each file, opens it
 * and, if it was accepted, compares the channel, byte and sample counts before closing it twice.
 */
#include "model/helpers/tests/ScopedTempFolder.h"
#include "model/soundfiles/CDSDFileRead.h"
#include "model/soundfiles/tests/SoundFileBytes.h"

#include <gtest/gtest.h>

namespace {

struct DsfSpec {
    uint32_t formatId = 0;
    uint32_t channels = 2;
    uint32_t rate = 2822400;
    uint32_t bits = 1;
    uint64_t samples = 256; // what the 64 bytes of data hold
    uint32_t blockSize = 4096;
    uint64_t fmtSize = 52;
};

// The data is 64 bytes whatever the spec says, so raising the sample count alone makes a header
// that promises more than the file holds. The size of the data chunk includes its own 12 bytes of
// header.
std::vector<uint8_t> Dsf(const DsfSpec& s)
{
    Bytes b;
    b.Id("DSD ").Le(28, 8).Le(0, 8).Le(0, 8);
    b.Id("fmt ").Le(s.fmtSize, 8).Le(1, 4).Le(s.formatId, 4).Le(2, 4).Le(s.channels, 4).Le(s.rate, 4);
    b.Le(s.bits, 4).Le(s.samples, 8).Le(s.blockSize, 4).Le(0, 4);
    b.Id("data").Le(12 + 64, 8).Fill(64);
    return b.Data();
}

// The flags drop or add whole chunks, which a changed value could not test.
struct DffSpec {
    bool fs = true, chnl = true, cmpr = true, comment = false;
    uint32_t rate = 2822400;
    uint16_t channels = 2;
    const char* compression = "DSD ";
};

std::vector<uint8_t> Dff(const DffSpec& s)
{
    Bytes prop;
    prop.Id("SND ");
    if (s.fs)
        prop.BeChunk("FS  ", Bytes().Be(s.rate, 4).Data());
    // Both speaker ids are written whatever the channel count, so the mono case differs in the
    // count alone.
    if (s.chnl)
        prop.BeChunk("CHNL", Bytes().Be(s.channels, 2).Id("SLFTSRGT").Data());
    // The 14 is the length of the text that follows; the closing zero brings the body to an even
    // 20 bytes.
    if (s.cmpr)
        prop.BeChunk("CMPR", Bytes().Id(s.compression).Fill(1, 14).Id("not compressed").Fill(1).Data());
    Bytes form;
    form.Id("DSD ").BeChunk("FVER", Bytes().Be(0x01050000, 4).Data()).BeChunk("PROP", prop.Data());
    if (s.comment)
        form.BeChunk("COMT", Bytes().Be(0, 2).Data());
    // 800 bytes over two channels are 400 each, or 3200 one-bit samples.
    form.BeChunk("DSD ", std::vector<uint8_t>(800, 0x69));
    return Bytes().BeChunk("FRM8", form.Data()).Data();
}

TEST(CDSDFileRead, AcceptsOnlyStereoUncompressedDsd64)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        bool accepted;
        uint32_t channels;
        uint64_t dataBytes;
        uint64_t samples;
    };
    // Cut to 60 bytes below, which ends the file inside its format chunk, after the 28-byte
    // leading chunk.
    const std::vector<uint8_t> whole = Dsf({});
    DffSpec bare;
    bare.fs = bare.chnl = bare.cmpr = false;
    DffSpec dst;
    dst.compression = "DST ";
    DffSpec mono;
    mono.channels = 1;
    DffSpec fast;
    fast.rate = 5644800;
    DffSpec comment;
    comment.comment = true;
    const Case cases[] = {
        {"dsf", Dsf({}), true, 2, 64, 256},
        {"dsf counting more than it holds", Dsf({.samples = 2822400}), false, 0, 0, 0},
        {"dsf twice the rate", Dsf({.rate = 5644800}), false, 0, 0, 0},
        {"dsf mono", Dsf({.channels = 1}), false, 0, 0, 0},
        {"dsf compressed id", Dsf({.formatId = 1}), false, 0, 0, 0},
        {"dsf 8 bits", Dsf({.bits = 8}), false, 0, 0, 0},
        {"dsf other block size", Dsf({.blockSize = 2048}), false, 0, 0, 0},
        {"dsf other fmt size", Dsf({.fmtSize = 48}), false, 0, 0, 0},
        {"dff", Dff({}), true, 2, 800, 3200},
        {"dff without properties", Dff(bare), false, 0, 0, 0},
        {"dff with comment", Dff(comment), true, 2, 800, 3200},
        {"dff compressed", Dff(dst), false, 0, 0, 0},
        {"dff mono", Dff(mono), false, 0, 0, 0},
        {"dff twice the rate", Dff(fast), false, 0, 0, 0},
        {"neither", Bytes().Id("RIFF").Fill(100).Data(), false, 0, 0, 0},
        {"cut short", std::vector<uint8_t>(whole.begin(), whole.begin() + 60), false, 0, 0, 0},
    };
    ScopedTempFolder dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(dir / "f", c.file);
        CDSDFileRead reader;
        ASSERT_EQ(reader.Open(dir / "f", 512, 32), c.accepted);
        EXPECT_EQ(reader.IsOpen(), c.accepted);
        if (!c.accepted)
            continue;
        EXPECT_EQ(reader.GetChannels(), c.channels);
        EXPECT_EQ(reader.GetDataBytes(), c.dataBytes);
        EXPECT_EQ(reader.GetSampleCount(), c.samples);
        // The first byte tells the layouts apart, 'D' for DSF and 'F' for DSDIFF. The latter
        // reports the number stored in its FVER chunk.
        EXPECT_EQ(reader.GetFormatVersion(), c.file[0] == 'D' ? 1u : 0x01050000u);
        EXPECT_TRUE(reader.Close());
        // A second Close reports false, and the counts of the closed file are cleared.
        EXPECT_FALSE(reader.Close());
        EXPECT_EQ(reader.GetDataBytes(), 0u);
    }
}

} // namespace

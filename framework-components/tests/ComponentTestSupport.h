/*
 * Builds DSF and DSDIFF files in memory, byte by byte, and gives tests a fixture that keeps their
 * files and registry hives inside a temporary folder. The spec structs hold the header values, so
 * a test changes one field and leaves the rest at its default. Integers are appended in the byte
 * order of the format being built, and DSDIFF chunks are nested by wrapping finished bodies. For
 * the life of each test the fixture also replaces the maker of core objects, so components get
 * theirs without a core module being loaded.
 */
#pragma once
// Test helpers of the framework components: a temporary folder with the registry
// hives redirected into it, files written from bytes, and objects of the framework
// core made in-process.

#include "framework-components/ComponentModule.h"

#include "model/helpers/tests/ScopedTempFolder.h"
#include "platform/com/ComPtr.h"
#include "platform/framework/TwCsCore.h"
#include "platform/registry/Registry.h"

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace fwtest {

using Bytes = std::vector<uint8_t>;

// Appends the low n bytes of v, least significant first: Le(b, 28, 8) gives 1C and seven zero
// bytes. n must not exceed 8, the width of v.
inline void Le(Bytes& b, uint64_t v, int n)
{
    for (int i = 0; i < n; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// The most significant byte goes first, as DSDIFF stores its numbers: Be(b, 6, 2) gives 00 06.
inline void Be(Bytes& b, uint64_t v, int n)
{
    for (int i = n - 1; i >= 0; --i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// Takes exactly four characters and no terminator, so shorter ids must be padded with blanks, as
// in "FS  ".
inline void Id(Bytes& b, const char* id)
{
    b.insert(b.end(), id, id + 4);
}

// The stream is a temporary, so the file is flushed and closed when the statement ends and can be
// opened at once.
inline void WriteFile(const std::string& path, const Bytes& bytes)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
}

// A DSF file: "DSD " chunk, a "fmt " chunk of fmtSize bytes, a data chunk.
struct DsfSpec {
    uint32_t channels = 2;
    uint32_t rate = 2822400;
    uint32_t blockSize = 4096;
    // Independent of dataBytes: the default claims one second at the default rate, while the data
    // holds a single 4096-byte block for each of two channels.
    uint64_t samples = 2822400;
    // Both the size written into the chunk and its real length. The fields fill 52 bytes, so 60
    // adds eight zero bytes.
    uint32_t fmtSize = 52;
    size_t dataBytes = 8192;
};
inline Bytes MakeDsf(const DsfSpec& s)
{
    Bytes b;
    // 28 is the DSD chunk and 12 the id and size of the data chunk; the defaults give 28 + 52 + 12
    // + 8192 = 8284.
    const uint64_t total = 28 + s.fmtSize + 12 + s.dataBytes;
    Id(b, "DSD ");
    Le(b, 28, 8);
    Le(b, total, 8);
    // Position of the ID3 tag at offset 20, zero for none; DsfWithTitleFrame patches it
    // afterwards.
    Le(b, 0, 8);
    Id(b, "fmt ");
    Le(b, s.fmtSize, 8);
    Le(b, 1, 4);
    Le(b, 0, 4);
    Le(b, 2, 4);
    Le(b, s.channels, 4);
    Le(b, s.rate, 4);
    Le(b, 1, 4);
    Le(b, s.samples, 8);
    Le(b, s.blockSize, 4);
    Le(b, 0, 4);
    b.resize(28 + s.fmtSize, 0);
    Id(b, "data");
    // A DSF chunk size includes its own 12 header bytes, unlike the sizes Chunk writes.
    Le(b, 12 + s.dataBytes, 8);
    b.resize(b.size() + s.dataBytes, 0x69);
    return b;
}

// A DSDIFF file; chunks with an empty body are left out.
struct DffSpec {
    int64_t rate = 2822400; // < 0: no FS chunk
    int channels = 2;       // < 0: no CHNL chunk
    // Null leaves the CMPR chunk out.
    const char* compression = "DSD ";
    bool propFirst = false; // PROP before FVER, and an unknown chunk between them
    size_t dataBytes = 4000;
};
// The size counts the body alone, neither header nor pad byte. An odd body gets a zero byte so
// that the next chunk starts at an even offset: three bytes are stored as four, with a size of 3.
inline Bytes Chunk(const char* id, const Bytes& body)
{
    Bytes b;
    Id(b, id);
    Be(b, body.size(), 8);
    b.insert(b.end(), body.begin(), body.end());
    if (body.size() & 1)
        b.push_back(0);
    return b;
}
// Works from the inside out, because a chunk header needs the length of its finished body:
// property chunks go into prop, prop into form, form into FRM8.
inline Bytes MakeDff(const DffSpec& s)
{
    Bytes fver;
    Be(fver, 0x01050000, 4);
    Bytes prop;
    Id(prop, "SND ");
    auto add = [&prop](const Bytes& c) { prop.insert(prop.end(), c.begin(), c.end()); };
    if (s.propFirst)
        add(Chunk("ABSS", Bytes{0, 0, 0}));
    if (s.rate >= 0) {
        Bytes fs;
        Be(fs, static_cast<uint64_t>(s.rate), 4);
        add(Chunk("FS  ", fs));
    }
    if (s.channels >= 0) {
        Bytes ch;
        Be(ch, static_cast<uint64_t>(s.channels), 2);
        for (int i = 0; i < s.channels; ++i)
            Id(ch, "SLFT");
        add(Chunk("CHNL", ch));
    }
    if (s.compression) {
        Bytes c;
        Id(c, s.compression);
        c.push_back(0);
        add(Chunk("CMPR", c));
    }
    Bytes form;
    Id(form, "DSD ");
    auto put = [&form](const Bytes& c) { form.insert(form.end(), c.begin(), c.end()); };
    if (s.propFirst) {
        put(Chunk("PROP", prop));
        put(Chunk("COMT", Bytes{0, 0, 1}));
        put(Chunk("FVER", fver));
    } else {
        put(Chunk("FVER", fver));
        put(Chunk("PROP", prop));
    }
    put(Chunk("DSD ", Bytes(s.dataBytes, 0x55)));
    return Chunk("FRM8", form);
}

// A temporary folder holding both registry hives; the core's objects made in-process.
class ComponentFixture : public ::testing::Test {
protected:
    ComponentFixture()
        : m_user("QVLD_REGISTRY_USER_DIR", m_folder / "user"),
          m_machine("QVLD_REGISTRY_MACHINE_DIR", m_folder / "machine")
    {
        fwcomp::SetCoreMaker(&InProcessCore);
    }
    ~ComponentFixture() override { fwcomp::SetCoreMaker(nullptr); }

    // QueryInterface takes the caller's reference before the temporary pointer drops its own, so
    // the object lives on through out; if the interface is refused, the object is destroyed here.
    static HRESULT InProcessCore(const platform::CLSID& clsid, const platform::IID& iid, void** out) noexcept
    {
        using namespace platform::twcs;
        if (clsid == CLSID_TwCsBinaryItem)
            return platform::MakeCom<CTwCsBinaryItem>()->QueryInterface(iid, out);
        if (clsid == CLSID_TwCsMediaList)
            return static_cast<ITwCsMediaList*>(platform::MakeCom<CTwCsMediaList>().Get())->QueryInterface(iid, out);
        if (clsid == CLSID_TwCsMedia)
            return platform::MakeCom<CTwCsMedia>()->QueryInterface(iid, out);
        return CLASS_E_CLASSNOTAVAILABLE;
    }

    // A failed ASSERT returns from this function only, so the test is marked as failed but its
    // caller goes on. The size includes the terminating zero: "ALSA hw:0" is written as 10 bytes.
    static void SetText(platform::RegistryHive hive, const std::string& path, const std::string& name,
                        const std::string& text)
    {
        platform::RegistryKey key;
        ASSERT_EQ(platform::RegistryKey::Create(hive, path, key), S_OK);
        ASSERT_EQ(key.SetValue(name, platform::REG_SZ, text.c_str(), static_cast<uint32_t>(text.size() + 1)), S_OK);
    }

    static platform::ComPtr<platform::twcs::ITwCsMedia> Media()
    {
        return platform::ComPtr<platform::twcs::ITwCsMedia>(platform::MakeCom<platform::twcs::CTwCsMedia>().Get());
    }

    // Must stay declared before the two environment members: their paths are built from it, and it
    // is destroyed after them.
    ScopedTempFolder m_folder;
    ScopedEnv m_user;
    ScopedEnv m_machine;
};

} // namespace fwtest

// The music library's tag provider (TagLib and libsndfile) on a library file: the first
// byte picks the file's extension and whether it is opened to write, the rest is the
// file. Every tag with a place is read; a file opened to write gets a new title and is
// saved.
#include "musiclib/provider/CMlTagTable.h"
#include "musiclib/provider/IMlFileTagProvider.h"
#include "platform/com/TaskMemory.h"
#include "tools/fuzz/FuzzInput.h"

#include <string>

using platform::BStr;
using platform::ComPtr;
using platform::Variant;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const ComPtr<IMlFileTagProvider> provider = MakeFileTagProvider();
    if (size < 1 || !provider)
        return 0;
    static const char* const kinds[] = {".wav", ".mp3", ".flac", ".ogg", ".aif", ".aiff", ".dsf", ".wma"};
    const std::string name = std::string("library") + kinds[data[0] % 8];
    const bool write = (data[0] & 0x80) != 0;
    const std::string path = qvldfuzz::WriteInput(name, data + 1, size - 1);
    ComPtr<IMlTagObject> tag;
    int32_t reserved = 0, detail = 0;
    if (FAILED(provider->CreateFileObject(BStr::FromUtf8(path), IMlTagObject::kIid, tag.PutVoid(), &reserved, &detail)) ||
        !tag)
        return 0;
    if (FAILED(tag->Open(BStr::FromUtf8(path), write ? 2 : 1)))
        return 0;
    for (int32_t id = 4352; id < 4736; ++id) {
        if (TagPlace(id).kind == MlTagKind::Absent)
            continue;
        uint32_t count = 0;
        Variant* values = nullptr;
        if (SUCCEEDED(tag->Read(id, &count, &values)))
            platform::TaskMemDeleteArray(values, count);
    }
    if (write) {
        const Variant title(BStr::FromUtf8("Fuzzed title"));
        (void)tag->Write(kMlTagTitle, 1, &title);
    }
    (void)tag->Close();
    return 0;
}

// The effect catalogue's three INI files: the input is split at its first two NUL bytes
// into "SpecialEffects.ini", "EffectBlacklist.ini" and "SurroundEffects.ini", read over
// plug-in lists of two VST plug-ins and one DirectX plug-in, then every entry is asked for.
#include "editing/chains/CLDEffectCatalogue.h"
#include "tools/fuzz/FuzzInput.h"

#include <cstring>
#include <filesystem>
#include <string>

namespace {

// Fixed plug-in lists, so the three INI files are the only thing that changes from one input to
// the next. Both VST entries offer the same two pairs, {1, 1} and {6, 6}.
class Lists final : public IEffectListSource {
public:
    int GetVstCount() override { return 2; }
    HRESULT GetVstEntry(int index, std::string* path, std::vector<std::pair<int, int>>* pairs) override
    {
        *path = index == 0 ? "/plugins/Gain.so" : "/plugins/Surround.so";
        *pairs = {{1, 1}, {6, 6}};
        return S_OK;
    }
    int GetDxCount() override { return 1; }
    HRESULT GetDxEntry(int, std::string* name, std::string* classText) override
    {
        *name = "Reverb";
        *classText = "{00000000-0000-0000-0000-000000000001}";
        return S_OK;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The lambda runs once per process. WriteInput opens files but makes no folders, so
    // "catalogue" has to exist before the first write below.
    static const std::string folder = [] {
        const std::string made = qvldfuzz::Folder() + "/catalogue";
        std::filesystem::create_directories(made);
        return made;
    }();
    const char* files[] = {CLDEffectCatalogue::kSpecialFile, CLDEffectCatalogue::kBlacklistFile,
                           CLDEffectCatalogue::kSurroundFile};
    size_t start = 0;
    for (size_t part = 0; part < 3; ++part) {
        size_t end = start;
        // The last part runs to the end of the input, so NUL bytes after the second one stay in
        // it: "a\0b\0c\0d" gives "a", "b" and "c\0d".
        while (end < size && (part == 2 || data[end] != 0))
            ++end;
        (void)qvldfuzz::WriteInput(std::string("catalogue/") + files[part], data + start, end - start);
        // Steps over the NUL. Once the input has run out, start stays at size and the remaining
        // files are written empty, which also clears what the previous input left in them.
        start = end < size ? end + 1 : size;
    }
    CLDEffectCatalogue catalogue;
    catalogue.SetIniFolder(folder);
    catalogue.SetImageFolder(folder);
    Lists lists;
    (void)catalogue.Build(&lists);
    // The lists are asked for even if Build failed, since its result is dropped. Lists count from
    // 1, entries from 0.
    for (int list = 1; list <= 3; ++list) {
        int count = 0;
        if (FAILED(catalogue.GetEffectCount(list, &count)))
            continue;
        for (int i = 0; i < count; ++i) {
            std::string name;
            std::vector<std::pair<int, int>> pairs;
            (void)catalogue.GetEffectName(list, i, &name);
            (void)catalogue.GetEffectSpeakerArrangements(list, i, &pairs);
            (void)catalogue.GetEntry(list, i);
        }
    }
    TLDEffectEntries surround;
    (void)catalogue.ReadSurroundEffects(surround);
    return 0;
}

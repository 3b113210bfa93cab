// The effect catalogue the chainer's choice dialog offers, built from 1,000 VST and
// 1,000 DirectX list entries and the three INI files (50 special entries taken over
// from the lists, 50 blacklisted, the four built-ins). The time column is per build;
// the target is 20 ms.

#include "editing/chains/CLDEffectCatalogue.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Times CLDEffectCatalogue::Build against a fake list source and INI files in a temporary folder.
// Folder writes the INI text, Lists then puts one small file per VST entry beside it, and a single
// catalogue object is rebuilt from both on each iteration. The INI ids and the list entries share
// one numbering, plugin names by index and class ids through ClassText, so a change to either
// format has to be made on both sides.
constexpr int kEntries = 1000;

// Turns an index into a distinct class id in registry form: 11 gives
// {0000100B-0000-0000-0000-00000000000B}. The text is 38 characters, so it fits the buffer with
// its terminator.
std::string ClassText(int i)
{
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-0000-0000-0000-%012X}", 0x1000u + static_cast<unsigned>(i),
                  static_cast<unsigned>(i));
    return text;
}

class Lists final : public IEffectListSource {
public:
    explicit Lists(const fs::path& folder)
    {
        for (int i = 0; i < kEntries; ++i) {
            m_paths.push_back((folder / ("plugin" + std::to_string(i) + ".so")).string());
            // The stream is a temporary, so each file is written and closed before the next one is
            // started.
            std::ofstream(m_paths.back()) << "module";
        }
    }
    int GetVstCount() override { return kEntries; }
    // The index is not checked; it has to lie in 0 to kEntries - 1, the range GetVstCount
    // announces.
    HRESULT GetVstEntry(int index, std::string* path, std::vector<std::pair<int, int>>* pairs) override
    {
        *path = m_paths[static_cast<size_t>(index)];
        *pairs = {{1, 1}, {1, 15}};
        return S_OK;
    }
    int GetDxCount() override { return kEntries; }
    HRESULT GetDxEntry(int index, std::string* name, std::string* classText) override
    {
        *name = "DX Effect " + std::to_string(index);
        *classText = ClassText(index);
        return S_OK;
    }

private:
    std::vector<std::string> m_paths;
};

struct Folder {
    Folder()
    {
        // mkdtemp replaces the six X characters in place, which is why the pattern is a writable
        // string and becomes the path only on success.
        std::string pattern = (fs::temp_directory_path() / "qvld-catalogue-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr)
            path = pattern;
        std::string special = "[Stereo EQ]\nType=BRISHOLMEQ\n[Inflator]\nType=BRISHOLMINFLATOR\n"
                              "[Restorer]\nType=BRISHOLMNOISERESTORER\n[EQ 5.1]\nType=BRISHOLMMULTI5BANDEQ\n";
        std::string blacklist;
        // Each round adds one VST and one DX section to both texts, so 25 rounds give 50 and 50.
        // Special ids stop at 24 * 11 = 264 and blacklisted ones run from 500 to 812, so the two
        // sets never meet and all lie below kEntries.
        for (int i = 0; i < 25; ++i) {
            special += "[Vst" + std::to_string(i) + "]\nType=VST\nId=plugin" + std::to_string(i * 7) +
                       "\nSpeakerArrangement=020F0F0101\n";
            special += "[Dx" + std::to_string(i) + "]\nType=DX\nId=" + ClassText(i * 11) + "\n";
            blacklist += "[BV" + std::to_string(i) + "]\nType=VST\nId=plugin" + std::to_string(500 + i * 13) + "\n";
            blacklist += "[BD" + std::to_string(i) + "]\nType=DX\nId=" + ClassText(500 + i * 13) + "\n";
        }
        std::ofstream(path / CLDEffectCatalogue::kSpecialFile) << special;
        std::ofstream(path / CLDEffectCatalogue::kBlacklistFile) << blacklist;
        std::ofstream(path / CLDEffectCatalogue::kSurroundFile)
            << "[Mixdown]\nType=MIXDOWN\nId=Standard Mixdown\nIN=6\nOUT=2\n";
    }
    ~Folder()
    {
        // The error_code overload reports failure without throwing, which a destructor must not
        // do.
        std::error_code error;
        fs::remove_all(path, error);
    }
    fs::path path;
};

void BM_BuildEffectCatalogue(benchmark::State& state)
{
    // Declared before the lists because their constructor writes into this folder.
    Folder folder;
    Lists lists(folder.path);
    CLDEffectCatalogue catalogue;
    catalogue.SetIniFolder(folder.path.string());
    for (auto _ : state) {
        if (FAILED(catalogue.Build(&lists))) {
            state.SkipWithError("the catalogue was not built");
            break;
        }
    }
    int vst = 0, dx = 0;
    (void)catalogue.GetEffectCount(2, &vst);
    (void)catalogue.GetEffectCount(3, &dx);
    state.counters["vst"] = vst;
    state.counters["dx"] = dx;
}
BENCHMARK(BM_BuildEffectCatalogue)->Unit(benchmark::kMillisecond);

} // namespace

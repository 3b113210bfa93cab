/*
 * Gives the tests a real folder on disk and a list source that answers from fixed data. A test
 * creates a TempFolder, writes INI files into it and hands its path to FakeLists, which adds a
 * small module file for each fixture marked present. The TempFolder must outlive the use of the
 * lists, because its destructor deletes the whole folder.
 */
#pragma once
// Test helpers of the effect-chain editing tests: a temporary folder for INI files and
// plug-in stand-ins, and plug-in lists whose VST modules are files in it.

#include "editing/chains/CLDEffectCatalogue.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace chaintest {

namespace fs = std::filesystem;
using Pairs = std::vector<std::pair<int, int>>;

class TempFolder {
public:
    TempFolder()
    {
        // mkdtemp replaces the six X characters in place, so pattern then holds the real folder
        // name. On failure m_path stays empty.
        std::string pattern = (fs::temp_directory_path() / "qvld-catalogue-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr)
            m_path = pattern;
    }
    ~TempFolder()
    {
        // The error_code overload reports a failed removal through error instead of throwing from
        // the destructor.
        std::error_code error;
        fs::remove_all(m_path, error);
    }
    [[nodiscard]] const fs::path& Path() const { return m_path; }
    void Write(const std::string& name, const std::string& text) const { std::ofstream(m_path / name) << text; }

private:
    fs::path m_path;
};

struct VstFixture {
    std::string stem;
    // When false, the path is still listed but leads to no file.
    bool present;
    Pairs pairs;
};

class FakeLists final : public IEffectListSource {
public:
    FakeLists(const fs::path& folder, std::vector<VstFixture> vst, std::vector<std::pair<std::string, std::string>> dx)
        : m_folder(folder), m_vst(std::move(vst)), m_dx(std::move(dx))
    {
        // Loops over m_vst because the vst parameter has already been moved from.
        for (const auto& v : m_vst)
            if (v.present)
                std::ofstream(m_folder / (v.stem + ".so")) << "module";
    }
    int GetVstCount() override { return static_cast<int>(m_vst.size()); }
    HRESULT GetVstEntry(int index, std::string* path, Pairs* pairs) override
    {
        *path = (m_folder / (m_vst[static_cast<size_t>(index)].stem + ".so")).string();
        *pairs = m_vst[static_cast<size_t>(index)].pairs;
        return S_OK;
    }
    int GetDxCount() override { return static_cast<int>(m_dx.size()); }
    HRESULT GetDxEntry(int index, std::string* name, std::string* classText) override
    {
        *name = m_dx[static_cast<size_t>(index)].first;
        *classText = m_dx[static_cast<size_t>(index)].second;
        return S_OK;
    }

private:
    fs::path m_folder;
    std::vector<VstFixture> m_vst;
    std::vector<std::pair<std::string, std::string>> m_dx;
};


} // namespace chaintest

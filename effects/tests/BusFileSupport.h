#pragma once
// A bus file as the default-bus setting names one: its stereo master chain holds one
// built-in effect with its defaults, whose settings file lies beside it.
#include "effects/chain/CEffectChain.h"
#include "model/formats/CEffectDescriptor.h"

#include <filesystem>
#include <fstream>
#include <string>

namespace effecttest {

// type: the effect's type text in the file ("brisholminflator" for the inflator).
inline bool WriteBusFile(const std::filesystem::path& file, int kind, const std::string& type)
{
    CEffectChain chain("", "", 0);
    std::unique_ptr<CEffectUnit> unit = chain.CreateEffectUnit(kind);
    CEffectDescriptor descriptor;
    descriptor.m_nKind = kind;
    descriptor.m_nSampleRate = 44100;
    const std::string settings = "Setting" + std::to_string(kind) + ".dat";
    if (!unit || FAILED(unit->OpenFromDescriptor(&descriptor)) ||
        FAILED(unit->SaveStateFile((file.parent_path() / settings).string())))
        return false;
    std::ofstream out(file);
    out << "<bus><effectchain name=\"master effect id 0\" bypass=\"0\"><effect type=\"" << type
        << "\" bypass=\"0\" settingfile=\"" << settings << "\"/></effectchain></bus>";
    return out.good();
}

} // namespace effecttest

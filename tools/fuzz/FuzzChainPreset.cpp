// The chain preset reader: a "Preset.chn" listed by the chain preset list, named and
// then read into a chain of the program's own effect host.
#include "effects/CEffectHost.h"
#include "effects/presets/CEffectChainPresetList.h"
#include "model/formats/CMtDom.h"
#include "model/formats/CMtReadSongXML.h"
#include "model/nodes/CMtEffect.h"
#include "tools/fuzz/FuzzInput.h"

#include <filesystem>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string presets = [] {
        const std::string folder = qvldfuzz::Folder() + "/presets";
        std::filesystem::create_directories(folder + "/Preset");
        return folder;
    }();
    static CEffectHost host;
    (void)qvldfuzz::WriteInput("presets/Preset/Preset.chn", data, size);
    CEffectChainPresetList list;
    if (FAILED(list.SetFolder(presets, 1)))
        return 0;
    CMtDom dom;
    CMtReadSongXML reader(dom, nullptr, nullptr, 44100, "Vendor", "Host", 2400);
    reader.SetEffectHost(&host);
    (void)reader.ReadEffectChains(list);
    std::unique_ptr<CMtRealtimeEffect> effect = host.CreateChain({"Vendor", "Host", 2400});
    if (IMtEffectChain* chain = host.ChainOf(effect.get()))
        (void)reader.ReadEffectChainAt(list, 0, chain);
    return 0;
}

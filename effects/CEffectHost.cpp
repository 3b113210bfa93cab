#include "effects/CEffectHost.h"

#include "effects/chain/CEffectChain.h"
#include "effects/units/CBusEffectUnits.h"
#include "model/helpers/Trace.h"

IMtEffectChain* CEffectHost::ChainOf(CMtRealtimeEffect* effect)
{
    return dynamic_cast<CEffectChain*>(effect);
}

IMtEffectUnit* CEffectHost::UnitOf(CMtBusUnit* unit)
{
    // The chain node runs a chain: it has no settings of its own to store.
    if (unit == nullptr || dynamic_cast<CChainNodeEffectUnit*>(unit) != nullptr)
        return nullptr;
    return dynamic_cast<CEffectUnit*>(unit);
}

std::unique_ptr<CMtRealtimeEffect> CEffectHost::CreateChain(const CMtEffectHostIdentity& host)
{
    try {
        auto chain = std::make_unique<CEffectChain>(host.vendor, host.name, host.version);
        (void)chain->ResetPins();
        return chain;
    } catch (...) {
        return nullptr;
    }
}

std::unique_ptr<CMtBusUnit> CEffectHost::CreateSurroundUnit(const CMtEffectHostIdentity& host)
{
    try {
        auto unit = std::make_unique<CMixdownEffectUnit>(host.vendor, host.name, host.version);
        (void)unit->OpenFromDescriptor(unit->GetDescriptor());
        return unit;
    } catch (...) {
        return nullptr;
    }
}

std::unique_ptr<CMtBusUnit> CEffectHost::CreateChainNode(CMtRealtimeEffect* chain)
{
    auto* own = dynamic_cast<CEffectChain*>(chain);
    if (own == nullptr)
        return nullptr;
    try {
        auto node = std::make_unique<CChainNodeEffectUnit>();
        (void)node->OpenFromDescriptor(nullptr);
        node->SetChain(own);
        return node;
    } catch (...) {
        return nullptr;
    }
}

std::unique_ptr<CMtBusUnit> CEffectHost::CreateLevelUnit(int channels, const CMtEffectHostIdentity& host)
{
    if (channels != 2 && channels != 6)
        return nullptr;
    try {
        auto unit = std::make_unique<CLevelEffectUnit>(channels, host.vendor, host.name, host.version);
        (void)unit->OpenFromDescriptor(unit->GetDescriptor());
        return unit;
    } catch (...) {
        return nullptr;
    }
}

std::unique_ptr<CMtBusUnit> CEffectHost::CreateBalanceUnit(const CMtEffectHostIdentity& host)
{
    try {
        auto unit = std::make_unique<CBalanceEffectUnit>(host.vendor, host.name, host.version);
        (void)unit->OpenFromDescriptor(unit->GetDescriptor());
        return unit;
    } catch (...) {
        return nullptr;
    }
}

void CEffectHost::OnPluginRefused(const std::string& path)
{
    TracePrintf(0, "CEffectHost: the plug-in module \"%s\" was not loaded", path.c_str());
}

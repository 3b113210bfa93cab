#pragma once
// The effect chain library as the sound model's song reader and writer and the
// program's project code see it: chains behind the model's real-time effects, effect
// units behind the bus' units, and makers of chains and bus units.

#include "model/formats/IMtEffectHost.h"

class CEffectHost final : public IMtEffectHost {
public:
    IMtEffectChain* ChainOf(CMtRealtimeEffect* effect) override;
    IMtEffectUnit* UnitOf(CMtBusUnit* unit) override;
    std::unique_ptr<CMtRealtimeEffect> CreateChain(const CMtEffectHostIdentity& host) override;
    // The mixdown unit (kind 103).
    std::unique_ptr<CMtBusUnit> CreateSurroundUnit(const CMtEffectHostIdentity& host) override;
    std::unique_ptr<CMtBusUnit> CreateChainNode(CMtRealtimeEffect* chain) override;
    std::unique_ptr<CMtBusUnit> CreateLevelUnit(int channels, const CMtEffectHostIdentity& host) override;
    std::unique_ptr<CMtBusUnit> CreateBalanceUnit(const CMtEffectHostIdentity& host) override;
    // Stored plug-in paths keep their form until the path macros exist.
    std::string CollapsePathMacros(const std::string& path) override { return path; }
    // No plug-in module is loaded from a document yet.
    bool IsPluginModuleAllowed(const std::string&) override { return false; }
    void OnPluginRefused(const std::string& path) override;
};

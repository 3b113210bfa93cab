#pragma once
// The effect chain library as the sound model's song reader and writer and the
// program's project code see it: chains behind the model's real-time effects, effect
// units behind the bus' units, and makers of chains and bus units.

#include "model/formats/IMtEffectHost.h"

#include <memory>

class CEffectListManager;

class CEffectHost final : public IMtEffectHost {
public:
    // list: the lists whose modules documents may load (null: an empty manager, so no
    // module is allowed until a scan or the plug-in folders say otherwise).
    explicit CEffectHost(std::shared_ptr<CEffectListManager> list = nullptr);
    ~CEffectHost() override;

    [[nodiscard]] const std::shared_ptr<CEffectListManager>& GetListManager() const noexcept { return m_list; }

    IMtEffectChain* ChainOf(CMtRealtimeEffect* effect) override;
    IMtEffectUnit* UnitOf(CMtBusUnit* unit) override;
    std::unique_ptr<CMtRealtimeEffect> CreateChain(const CMtEffectHostIdentity& host) override;
    // The mixdown unit (kind 103).
    std::unique_ptr<CMtBusUnit> CreateSurroundUnit(const CMtEffectHostIdentity& host) override;
    std::unique_ptr<CMtBusUnit> CreateChainNode(CMtRealtimeEffect* chain) override;
    std::unique_ptr<CMtBusUnit> CreateLevelUnit(int channels, const CMtEffectHostIdentity& host) override;
    std::unique_ptr<CMtBusUnit> CreateBalanceUnit(const CMtEffectHostIdentity& host) override;
    // A closed plug-in unit (kind 1).
    std::unique_ptr<CMtBusUnit> CreatePluginConverter(const CMtEffectHostIdentity& host) override;
    std::string CollapsePathMacros(const std::string& path) override;
    // The effect list's rule, on the path with its macros expanded.
    bool IsPluginModuleAllowed(const std::string& path) override;
    void OnPluginRefused(const std::string& path) override;

    // The program's manager: the cached lists of the user's data folder ("vstlist.dat",
    // "dxlist.dat"), empty when they cannot be read.
    [[nodiscard]] static std::shared_ptr<CEffectListManager> LoadProgramLists(const CMtEffectHostIdentity& host);

private:
    std::shared_ptr<CEffectListManager> m_list;
};

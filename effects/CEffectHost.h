#pragma once
// The effect chain library as the sound model's song reader and writer and the
// program's project code see it: chains behind the model's real-time effects, effect
// units behind the bus' units, and makers of chains and bus units.

#include "model/formats/IMtEffectHost.h"

#include <memory>
#include <string>
#include <vector>

class CEffectListManager;
class CProgramModuleGate;
class IPluginModuleGate;

class CEffectHost final : public IMtEffectHost {
public:
    // list: the lists whose modules documents may load, beside the program folder's own.
    // Without lists the host asks the program's installed gate (or, before there is
    // one, allows the program folder's modules alone).
    explicit CEffectHost(std::shared_ptr<CEffectListManager> list = nullptr);
    ~CEffectHost() override;
    CEffectHost(const CEffectHost&) = delete;
    CEffectHost& operator=(const CEffectHost&) = delete;

    // The program's host: it owns the program's module gate, read from the cached lists
    // and the plug-in folder setting, and installs it for the program's run (until the
    // host goes).
    [[nodiscard]] static std::unique_ptr<CEffectHost> MakeProgramHost();

    [[nodiscard]] const std::shared_ptr<CEffectListManager>& GetListManager() const noexcept { return m_list; }
    // The gate every chain and converter this host makes opens its modules through.
    [[nodiscard]] std::shared_ptr<const IPluginModuleGate> GetModuleGate() const;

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
    void OnPluginRefused(int kind, const std::string& name) override;
    std::vector<std::string> TakeRefusedPlugins() override;
    // Why a plug-in of the kind cannot be made here, as the user reads it: a missing
    // module, one outside the searched plug-in folders, one that does not load, or a
    // DirectX effect.
    [[nodiscard]] std::string RefusalReason(int kind, const std::string& name);

private:
    std::shared_ptr<CEffectListManager> m_list;
    std::shared_ptr<CProgramModuleGate> m_gate; // null: the installed one
    bool m_installed = false;
    std::vector<std::string> m_refused;
};

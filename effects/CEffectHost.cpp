/*
 * Makes effect chains and bus units for the sound model and decides, through a module gate, which
 * plug-in modules may load. The gate is either built from the lists given to the constructor,
 * built and installed program-wide by MakeProgramHost, or absent, in which case the installed one
 * is asked. The makers turn exceptions into null, so callers have to test each result. Refused
 * plug-ins collect as readable lines until TakeRefusedPlugins hands them over.
 */
#include "effects/CEffectHost.h"

#include "effects/chain/CEffectChain.h"
#include "effects/effect-list/CEffectListManager.h"
#include "effects/units/CBusEffectUnits.h"
#include "effects/units/CPluginEffectUnit.h"
#include "effects/units/PathMacros.h"
#include "model/helpers/Trace.h"
#include "platform/module/Module.h"
#include "shell/common/MessageBox.h"

#include <algorithm>
#include <filesystem>
#include <utility>

CEffectHost::CEffectHost(std::shared_ptr<CEffectListManager> list) : m_list(std::move(list))
{
    // A gate made here serves this host and what it creates; it is not installed for the program.
    if (m_list) {
        m_gate = std::make_shared<CProgramModuleGate>(platform::ProgramFolder().string());
        m_gate->SetLists(m_list);
    }
}

CEffectHost::~CEffectHost()
{
    // Another gate may have been installed since; the comparison leaves that one in place.
    if (m_installed && GetProgramModuleGate() == m_gate)
        InstallProgramModuleGate(nullptr);
}

std::unique_ptr<CEffectHost> CEffectHost::MakeProgramHost()
{
    auto host = std::make_unique<CEffectHost>();
    host->m_gate = std::make_shared<CProgramModuleGate>(platform::ProgramFolder().string());
    // An absent or empty cache is just traced; the host is made all the same.
    host->m_gate->Refresh();
    if (host->m_gate->GetLists() == nullptr || host->m_gate->GetLists()->GetVstCount() == 0)
        TracePrintf(1, "CEffectHost: no plug-in list cache; plug-ins load after a scan");
    InstallProgramModuleGate(host->m_gate);
    host->m_installed = true;
    return host;
}

std::shared_ptr<const IPluginModuleGate> CEffectHost::GetModuleGate() const
{
    if (m_gate)
        return m_gate;
    return ProgramModuleGateOrDefault();
}

IMtEffectChain* CEffectHost::ChainOf(CMtRealtimeEffect* effect)
{
    // Gives null for a null effect and for one that is not a CEffectChain.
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
        chain->SetModuleGate(m_gate); // none: its units ask the installed gate when they open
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
    // Other channel counts give null before anything is built.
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

void CEffectHost::OnPluginRefused(int kind, const std::string& name)
{
    TracePrintf(0, "CEffectHost: the plug-in \"%s\" was not loaded", name.c_str());
    std::string line = name + ": " + RefusalReason(kind, name);
    // Name and reason are compared as one line, so a plug-in refused twice for the same reason is
    // listed once.
    if (std::find(m_refused.begin(), m_refused.end(), line) == m_refused.end())
        m_refused.push_back(std::move(line));
}

std::vector<std::string> CEffectHost::TakeRefusedPlugins()
{
    // Leaves the list empty, so a refusal is handed out once; the same line can be collected again
    // later.
    return std::exchange(m_refused, {});
}

// Tests run from kind to file to gate, and the first that fails picks the text. A missing file
// gives 7043 whatever the gate says; a file that exists and is allowed gives 7044, as neither
// explains the refusal.
std::string CEffectHost::RefusalReason(int kind, const std::string& name)
{
    if (kind != CEffectDescriptor::kKindVst)
        return LoadMessageText(7045);
    std::string expanded = name;
    std::error_code error;
    // The error_code overload reports a file system error as false instead of throwing, so such a
    // file counts as missing.
    if (FAILED(ExpandPathMacros(&expanded)) || !std::filesystem::is_regular_file(expanded, error))
        return LoadMessageText(7043);
    return LoadMessageText(IsPluginModuleAllowed(name) ? 7044 : 7042);
}

std::unique_ptr<CMtBusUnit> CEffectHost::CreatePluginConverter(const CMtEffectHostIdentity& host)
{
    try {
        auto unit = std::make_unique<CPluginEffectUnit>(host.vendor, host.name, host.version);
        // The kind is changed in a copy of the unit's descriptor, which is then set back. The unit
        // is not opened here.
        CEffectDescriptor descriptor = *unit->GetDescriptor();
        descriptor.m_nKind = CEffectDescriptor::kKindVst;
        (void)unit->SetDescriptor(&descriptor);
        unit->SetModuleGate(m_gate);
        return unit;
    } catch (...) {
        return nullptr;
    }
}

std::string CEffectHost::CollapsePathMacros(const std::string& path)
{
    std::string collapsed = path;
    // The global qualifier reaches the free function; the plain name would find this method. After
    // a failure the path comes back as it was given.
    return SUCCEEDED(::CollapsePathMacros(&collapsed)) ? collapsed : path;
}

bool CEffectHost::IsPluginModuleAllowed(const std::string& path)
{
    std::string expanded = path;
    // A path whose macros can't be expanded is refused without asking the gate.
    return SUCCEEDED(ExpandPathMacros(&expanded)) && GetModuleGate()->IsModuleAllowed(expanded);
}

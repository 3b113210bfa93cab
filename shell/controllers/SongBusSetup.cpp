/*
 * Fills the empty places of a song's bus with units made by the effect host, and tells the user
 * which plug-ins of a document the host refused. CompleteSongBus leaves units already present as
 * they are, so calling it again only makes what is still missing. A failure does not stop it: the
 * remaining units are still made and the routing is built before E_FAIL is returned.
 */
#include "shell/controllers/SongBusSetup.h"

#include "model/helpers/CScopedLock.h"
#include "model/nodes/CMtBus.h"
#include "shell/common/ImportTexts.h"
#include "shell/common/MessageBox.h"

HRESULT CompleteSongBus(CMtBus& bus, IMtEffectHost& host, const CMtEffectHostIdentity& identity)
{
    CScopedLock lock(&bus.GetLock());
    HRESULT result = S_OK;
    // Any failure sticks: later successes do not reset result, and the particular error code
    // becomes E_FAIL.
    const auto take = [&result](HRESULT hr, bool made) {
        if (!made || FAILED(hr))
            result = E_FAIL;
    };
    for (int i = 0; i < 2; ++i) {
        // Index 0 gets units of 2 channels, index 1 units of 6.
        const int channels = i == 0 ? 2 : 6;
        if (bus.GetMasterChain(i) == nullptr) {
            std::unique_ptr<CMtRealtimeEffect> chain = host.CreateChain(identity);
            // Noted before the move, since the pointer is empty afterwards.
            const bool made = chain != nullptr;
            take(made ? bus.SetMasterChain(i, std::move(chain)) : E_FAIL, made);
        }
        // The output node is made from the chain held by the bus, so the chain step must come
        // first; without a chain no node is attempted.
        if (bus.GetOutput(i) == nullptr && bus.GetMasterChain(i) != nullptr) {
            std::unique_ptr<CMtBusUnit> node = host.CreateChainNode(bus.GetMasterChain(i));
            const bool made = node != nullptr;
            take(made ? bus.SetOutput(i, std::move(node)) : E_FAIL, made);
        }
        if (bus.GetInput(i) == nullptr) {
            std::unique_ptr<CMtBusUnit> input = host.CreateLevelUnit(channels, identity);
            const bool made = input != nullptr;
            take(made ? bus.SetInput(i, std::move(input)) : E_FAIL, made);
        }
        // A converter the host does not make is no failure, unlike the other units; only a refusal
        // by the bus counts.
        if (bus.GetSurroundConverter(i) == nullptr)
            if (std::unique_ptr<CMtBusUnit> converter = host.CreatePluginConverter(identity))
                take(bus.SetSurroundConverter(i, std::move(converter)), true);
        if (bus.GetSendLevel(i) == nullptr) {
            std::unique_ptr<CMtBusUnit> level = host.CreateLevelUnit(channels, identity);
            const bool made = level != nullptr;
            take(made ? bus.SetSendLevel(i, std::move(level)) : E_FAIL, made);
        }
    }
    if (bus.GetBalance() == nullptr) {
        std::unique_ptr<CMtBusUnit> balance = host.CreateBalanceUnit(identity);
        const bool made = balance != nullptr;
        take(made ? bus.SetBalance(std::move(balance)) : E_FAIL, made);
    }
    bus.BuildRouting();
    return result;
}

void TellRefusedPlugins(IMtEffectHost& host, const std::string& document)
{
    const std::vector<std::string> refused = host.TakeRefusedPlugins();
    if (refused.empty())
        return;
    std::string list;
    // The line break goes before each entry but the first, so "A" and "B" give two lines with no
    // empty one at the end.
    for (const std::string& line : refused)
        list += (list.empty() ? "" : "\n") + line;
    (void)ShowMessageText(FillTextId(7040, {document, list}), MB_ICONEXCLAMATION);
}

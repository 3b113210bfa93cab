/*
 * Joins the program's arguments into one lock name, tests whether someone holds that lock and, if
 * so, writes the name to the machine settings. RunPulsewatch takes the text that CommandTail made
 * and hands it to IsNamedLockHeld before it touches the settings. It returns 0 in every case, so
 * the stored value is the only answer.
 */
#include "setup/running-check/RunningCheck.h"

#include "platform/ipc/IpcFolders.h"
#include "platform/ipc/NamedLock.h"
#include "platform/registry/Registry.h"

namespace setup {

namespace {

constexpr std::string_view kGlobalPrefix = "Global\\";
constexpr std::string_view kLocalPrefix = "Local\\";

} // namespace

std::string CommandTail(int argc, const char* const* argv)
{
    std::string tail;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) {
            tail += ' ';
        }
        tail += argv[i] != nullptr ? argv[i] : "";
    }
    // Trailing blanks stay, and a tail of nothing but blanks becomes empty.
    const size_t first = tail.find_first_not_of(" \t");
    return first == std::string::npos ? std::string() : tail.substr(first);
}

bool IsNamedLockHeld(std::string_view name)
{
    // A bare name and a "Local\" name share this scope. The prefixes match by exact case.
    platform::LockScope scope = platform::LockScope::User;
    if (name.starts_with(kGlobalPrefix)) {
        scope = platform::LockScope::Machine;
        name.remove_prefix(kGlobalPrefix.size());
    } else if (name.starts_with(kLocalPrefix)) {
        name.remove_prefix(kLocalPrefix.size());
    }
    // Judged after the prefix is cut and before the name reaches Open.
    if (!platform::IsSafeIpcName(name)) {
        return false;
    }
    std::unique_ptr<platform::NamedLock> lock;
    if (FAILED(platform::NamedLock::Open(scope, name, lock))) {
        return false;
    }
    // A lock this check can take is held by nobody; it is let go at once.
    if (lock->TryLock()) {
        lock->Unlock();
        return false;
    }
    return true;
}

int RunPulsewatch(const std::string& tail)
{
    try {
        if (tail.empty() || !IsNamedLockHeld(tail)) {
            return 0;
        }
        (void)platform::SetRegistryFolderName("Quenvar Corporation");
        platform::RegistryKey key;
        if (FAILED(platform::RegistryKey::Create(platform::RegistryHive::LocalMachine, kPulsewatchKey, key))) {
            return 0;
        }
        (void)key.SetValue(kPulsewatchValue, platform::REG_SZ, tail.c_str(), static_cast<uint32_t>(tail.size() + 1));
    } catch (...) {
        // Every failure is silent: the setup program finds no answer.
    }
    return 0;
}

} // namespace setup

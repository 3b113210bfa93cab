#include "fxhost/base/BwFaultGuard.h"

#include <csignal>
#include <mutex>

namespace fxhost {

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
struct sigaction g_previous[NSIG];

thread_local BwGuardFrame* t_guard = nullptr;

void OnFault(int sig, siginfo_t*, void*)
{
    if (BwGuardFrame* frame = t_guard)
        siglongjmp(frame->jump, 1);
    // Not inside a guarded call: hand the signal to whoever had it before.
    sigaction(sig, &g_previous[sig], nullptr);
    raise(sig);
}

} // namespace

BwGuardFrame*& BwCurrentGuard() noexcept { return t_guard; }

void BwInstallFaultHandlers() noexcept
{
    static std::once_flag once;
    std::call_once(once, [] {
        for (int sig : kSignals) {
            struct sigaction sa {};
            sa.sa_sigaction = OnFault;
            // The handler leaves by a jump, so the signal must not stay blocked.
            sa.sa_flags = SA_SIGINFO | SA_NODEFER;
            sigemptyset(&sa.sa_mask);
            sigaction(sig, &sa, &g_previous[sig]);
        }
    });
}

} // namespace fxhost

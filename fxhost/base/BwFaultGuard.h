#pragma once
// Calls into plug-in code under a guard: a C++ exception or a fault signal (SIGSEGV,
// SIGBUS, SIGFPE, SIGILL) raised on this thread inside the call becomes a false
// result instead of ending the program.
//
// Limits: a fault unwinds by jumping back to the guard, so destructors inside the
// plug-in's frames do not run, and a lock or heap state the plug-in held at the fault
// stays as it was; the plug-in must not be trusted afterwards beyond unloading it. A
// fault on a thread the plug-in started itself is not guarded. A plug-in that hangs is
// not caught here; the scan probes modules in a child process for that reason.

#include <csetjmp>

namespace fxhost {

struct BwGuardFrame {
    sigjmp_buf jump;
    BwGuardFrame* previous;
};

// The innermost guard of the calling thread, or null.
BwGuardFrame*& BwCurrentGuard() noexcept;
// Installs the process's fault handlers once; later calls do nothing.
void BwInstallFaultHandlers() noexcept;

// True when f returned normally.
template <class F>
[[nodiscard]] bool BwGuardedCall(F&& f) noexcept
{
    BwInstallFaultHandlers();
    BwGuardFrame frame;
    frame.previous = BwCurrentGuard();
    if (sigsetjmp(frame.jump, 0) != 0) {
        BwCurrentGuard() = frame.previous;
        return false;
    }
    BwCurrentGuard() = &frame;
    try {
        f();
    } catch (...) {
        BwCurrentGuard() = frame.previous;
        return false;
    }
    BwCurrentGuard() = frame.previous;
    return true;
}

} // namespace fxhost

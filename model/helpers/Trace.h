#pragma once
// Optional diagnostic output through the trace bridge library. When the bridge is not
// loaded (the normal case) every call returns at once and formats nothing.
//
// Levels: 0 for errors, 2 for scope and progress lines. Scope names are the class and
// the method joined by two colons ("CDsdAudioConverter::LoadAsioDriver").
//
// Threads: load and unload run on the UI thread; every other call may run on any
// thread. Formatted texts are cut at 1023 characters, never overrun.

#include <cstdarg>
#include <memory>

// Loads the bridge from the program's folder, binds its entry points and opens the
// log named by logName (a plain file name, no folders) in the given mode. Tracing
// stays off, silently, when the bridge is missing or refuses.
void TraceBridgeLoad(const char* logName, int mode);
// Closes the log and unloads the bridge when it is bound.
void TraceBridgeUnload();
// True while the bridge is bound.
[[nodiscard]] bool TraceBridgeIsBound() noexcept;
// Tests only: load the bridge from folder instead of the program's folder (nullptr
// or "" restores the program's folder). Call while the bridge is unbound.
void TraceBridgeSetFolderForTests(const char* folder);

void TracePrintf(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void TracePrintfV(int level, const char* format, va_list args) __attribute__((format(printf, 2, 0)));
void TraceRaw(const char* format, ...) __attribute__((format(printf, 1, 2)));
void TraceRawV(const char* format, va_list args) __attribute__((format(printf, 1, 0)));

// A log of its own beside the default one (a library's "Devrix.log"): it loads the
// bridge as TraceBridgeLoad does, opens the named log (a plain file name) and closes
// it when destroyed. Writes from any thread; without the bridge, or when the name is
// refused, it writes nothing.
class CTraceLog final {
public:
    explicit CTraceLog(const char* logName) noexcept;
    ~CTraceLog();
    CTraceLog(const CTraceLog&) = delete;
    CTraceLog& operator=(const CTraceLog&) = delete;

    [[nodiscard]] bool IsOpen() const noexcept;
    void Printf(int level, const char* format, ...) const __attribute__((format(printf, 3, 4)));
    void PrintfV(int level, const char* format, va_list args) const __attribute__((format(printf, 3, 0)));
    void Raw(const char* format, ...) const __attribute__((format(printf, 2, 3)));
    void RawV(const char* format, va_list args) const __attribute__((format(printf, 2, 0)));

    struct Binding;

private:
    std::unique_ptr<Binding> m_binding;
};

// Writes "<name> enter" at level 2 when made and "<name> leave" when it goes out of
// scope, on every way out (exceptions included).
class CTraceScope final {
public:
    explicit CTraceScope(const char* name) noexcept;
    ~CTraceScope();
    CTraceScope(const CTraceScope&) = delete;
    CTraceScope& operator=(const CTraceScope&) = delete;

private:
    char m_szName[256];
};

// Stream-style output built piece by piece. The texts returned by Format and
// ErrorText live in per-thread buffers, valid until the next such call on the same
// thread.
class CTraceStream final {
public:
    void Printf(int level, const char* format, ...) const __attribute__((format(printf, 3, 4)));
    void PrintfV(int level, const char* format, va_list args) const __attribute__((format(printf, 3, 0)));
    const char* Format(const char* format, ...) const __attribute__((format(printf, 2, 3)));
    const char* FormatV(const char* format, va_list args) const __attribute__((format(printf, 2, 0)));
    // Hands the text unchanged (percent signs included) to the raw output.
    const CTraceStream& Write(const char* text) const;
    [[nodiscard]] const char* Endl() const noexcept { return "\n"; }
    // The system's message text for an error number; -1 stands for the calling
    // thread's last error (errno). Always a valid text.
    const char* ErrorText(int error) const;
};

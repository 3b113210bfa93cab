// The trace facility over the optional bridge librw.so. The binding is written only
// by load and unload (UI thread) and read by trace calls on any thread, so its entry
// points are atomics. Format and error texts live in per-thread buffers: a shared
// buffer would let one thread's text change under another's feet.

#include "model/helpers/Trace.h"

#include "platform/module/Module.h"
#include "platform/trace/Relaywire.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

namespace {

constexpr const char* kBridgeFile = "librw.so";
constexpr size_t kLineSize = 1024;

// Owns the loaded library. The function pointers below lead into its code, so they are valid only
// while it stays loaded.
std::unique_ptr<platform::Module> g_module;
std::string g_folderForTests;
std::atomic<CreateRelaywireFn*> g_create{nullptr};
std::atomic<DestroyRelaywireFn*> g_destroy{nullptr};
std::atomic<RelaywireStringFn*> g_string{nullptr};
std::atomic<RelaywireRawStringFn*> g_raw{nullptr};

void ClearBinding() noexcept
{
    g_string.store(nullptr);
    g_raw.store(nullptr);
    g_destroy.store(nullptr);
    g_create.store(nullptr);
}

std::filesystem::path BridgeFolder()
{
    if (!g_folderForTests.empty())
        return g_folderForTests;
    return platform::ProgramFolder();
}

} // namespace

void TraceBridgeSetFolderForTests(const char* folder)
{
    g_folderForTests = folder ? folder : "";
}

void TraceBridgeLoad(const char* logName, int mode)
{
    // While a bridge is loaded a further call does nothing, even with another log name or mode; it
    // takes TraceBridgeUnload to change them.
    if (g_module || !logName)
        return;
    try {
        const std::filesystem::path folder = BridgeFolder();
        if (folder.empty())
            return;
        // Held in a local until the bridge has accepted the log, so a refusal leaves the globals
        // untouched.
        std::unique_ptr<platform::Module> module;
        if (FAILED(platform::Module::Load(folder / kBridgeFile, module)))
            return;
        auto* create = module->Function<CreateRelaywireFn>("CreateRelaywire");
        auto* destroy = module->Function<DestroyRelaywireFn>("DestroyRelaywire");
        auto* string = module->Function<RelaywireStringFn>("RelaywireString");
        auto* raw = module->Function<RelaywireRawStringFn>("RelaywireRawString");
        // All four or none: the trace calls test just the pointer they use, and unloading relies
        // on the destroy function being there.
        if (!create || !destroy || !string || !raw)
            return; // the module unloads as it goes out of scope
        // Only the low byte of the result counts: 0x100 is a refusal, 0x101 a success.
        if ((create(logName, mode) & 0xFF) == 0)
            return;
        // The owner is in place before the first pointer is published, so a trace call on another
        // thread that sees a pointer finds the library loaded.
        g_module = std::move(module);
        g_create.store(create);
        g_destroy.store(destroy);
        g_raw.store(raw);
        g_string.store(string);
    } catch (...) {
        // Here too the pointers go before the module, so that none is left leading into an
        // unloaded library. Swallowing the exception keeps tracing optional: the program goes on
        // without it.
        ClearBinding();
        g_module.reset();
    }
}

void TraceBridgeUnload()
{
    // The destroy pointer doubles as the sign that the bridge is bound; TraceBridgeIsBound reads
    // the same one. Unloading twice is therefore harmless.
    DestroyRelaywireFn* destroy = g_destroy.load();
    if (!destroy)
        return;
    // The order matters. Clearing the pointers turns later trace calls into no-ops, then the log
    // is closed, and the library goes last because destroy is code inside it.
    ClearBinding();
    destroy();
    g_module.reset();
}

bool TraceBridgeIsBound() noexcept
{
    return g_destroy.load() != nullptr;
}

void TracePrintf(int level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    TracePrintfV(level, format, args);
    va_end(args);
}

void TracePrintfV(int level, const char* format, va_list args)
{
    // Read once into a local, so that the test and the call use the same value even if the binding
    // is cleared in between.
    RelaywireStringFn* string = g_string.load(std::memory_order_acquire);
    if (!string || !format)
        return;
    char line[kLineSize];
    std::vsnprintf(line, sizeof line, format, args);
    string(level, line);
}

void TraceRaw(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    TraceRawV(format, args);
    va_end(args);
}

void TraceRawV(const char* format, va_list args)
{
    RelaywireRawStringFn* raw = g_raw.load(std::memory_order_acquire);
    if (!raw || !format)
        return;
    char text[kLineSize];
    std::vsnprintf(text, sizeof text, format, args);
    raw(text);
}

// What one CTraceLog needs, with a module handle of its own apart from g_module, so such a log can
// open and write whether or not the default one is bound.
struct CTraceLog::Binding {
    std::unique_ptr<platform::Module> module;
    CloseRelaywireLogFn* close = nullptr;
    RelaywireLogStringFn* string = nullptr;
    RelaywireLogRawStringFn* raw = nullptr;
    RelaywireLog* log = nullptr;
};

CTraceLog::CTraceLog(const char* logName) noexcept
{
    if (!logName)
        return;
    try {
        const std::filesystem::path folder = BridgeFolder();
        if (folder.empty())
            return;
        auto binding = std::make_unique<Binding>();
        if (FAILED(platform::Module::Load(folder / kBridgeFile, binding->module)))
            return;
        auto* open = binding->module->Function<OpenRelaywireLogFn>("OpenRelaywireLog");
        binding->close = binding->module->Function<CloseRelaywireLogFn>("CloseRelaywireLog");
        binding->string = binding->module->Function<RelaywireLogStringFn>("RelaywireLogString");
        binding->raw = binding->module->Function<RelaywireLogRawStringFn>("RelaywireLogRawString");
        if (!open || !binding->close || !binding->string || !binding->raw)
            return;
        binding->log = open(logName);
        // The binding is stored only when the log is open, so a non-null m_binding means that
        // every pointer in it can be used. On the other ways out the local unloads the module.
        if (binding->log != nullptr)
            m_binding = std::move(binding);
    } catch (...) {
        m_binding.reset();
    }
}

CTraceLog::~CTraceLog()
{
    // Runs before the members are destroyed, so the module that holds the close function is still
    // loaded.
    if (m_binding)
        m_binding->close(m_binding->log);
}

bool CTraceLog::IsOpen() const noexcept { return m_binding != nullptr; }

void CTraceLog::Printf(int level, const char* format, ...) const
{
    va_list args;
    va_start(args, format);
    PrintfV(level, format, args);
    va_end(args);
}

void CTraceLog::PrintfV(int level, const char* format, va_list args) const
{
    // m_binding is set in the constructor and then left alone until destruction, so writers on
    // several threads can read it without atomics.
    if (!m_binding || !format)
        return;
    char line[kLineSize];
    std::vsnprintf(line, sizeof line, format, args);
    m_binding->string(m_binding->log, level, line);
}

void CTraceLog::Raw(const char* format, ...) const
{
    va_list args;
    va_start(args, format);
    RawV(format, args);
    va_end(args);
}

void CTraceLog::RawV(const char* format, va_list args) const
{
    if (!m_binding || !format)
        return;
    char text[kLineSize];
    std::vsnprintf(text, sizeof text, format, args);
    m_binding->raw(m_binding->log, text);
}

CTraceScope::CTraceScope(const char* name) noexcept
{
    // The name is copied, cut at 255 characters, so the caller's text need not outlive the
    // constructor and both lines show the same name.
    std::snprintf(m_szName, sizeof m_szName, "%s", name ? name : "");
    TracePrintf(2, "%s enter", m_szName);
}

CTraceScope::~CTraceScope()
{
    TracePrintf(2, "%s leave", m_szName);
}

void CTraceStream::Printf(int level, const char* format, ...) const
{
    va_list args;
    va_start(args, format);
    PrintfV(level, format, args);
    va_end(args);
}

void CTraceStream::PrintfV(int level, const char* format, va_list args) const
{
    TracePrintfV(level, format, args);
}

const char* CTraceStream::Format(const char* format, ...) const
{
    va_list args;
    va_start(args, format);
    const char* text = FormatV(format, args);
    va_end(args);
    return text;
}

const char* CTraceStream::FormatV(const char* format, va_list args) const
{
    // One buffer per thread, shared by all CTraceStream objects: a second Format call overwrites
    // the text of the first, so two results needed together must be copied. A null format gives
    // "".
    thread_local char buffer[kLineSize];
    buffer[0] = '\0';
    if (format)
        std::vsnprintf(buffer, sizeof buffer, format, args);
    return buffer;
}

const CTraceStream& CTraceStream::Write(const char* text) const
{
    RelaywireRawStringFn* raw = g_raw.load(std::memory_order_acquire);
    // The text is passed on as it is, without a line buffer, so the 1023-character limit of the
    // formatted calls does not apply.
    if (raw && text)
        raw(text);
    return *this;
}

const char* CTraceStream::ErrorText(int error) const
{
    // errno is read before anything else is called, since a library call could change it.
    const int code = error == -1 ? errno : error;
    thread_local char buffer[512];
    char scratch[sizeof buffer];
    // The GNU strerror_r returns either scratch or a static text; both are copied.
    const char* message = strerror_r(code, scratch, sizeof scratch);
    // scratch ends with this call, so the message is copied into the thread's buffer, which can be
    // returned.
    std::snprintf(buffer, sizeof buffer, "%s", message ? message : "Unknown error");
    return buffer;
}

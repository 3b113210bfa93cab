#pragma once
// The trace bridge's binary interface: the four C entry points that librw.so exports
// and the trace facility binds by name. These signatures are ABI.
//
// CreateRelaywire opens the log named by a plain file name (no folders) and returns
// nonzero on success; only its low byte counts. The log goes to the folder named by
// QVLD_TRACE_DIR, else $XDG_STATE_HOME/QVLD, else ~/.local/state/QVLD.
// The mode is accepted and otherwise unused: every log is appended to.
// RelaywireString writes one whole line "<level> <text>"; RelaywireRawString writes
// the text as it stands. Both may be called from several threads at once.
//
// Beside that default log, a library may keep a log of its own: OpenRelaywireLog opens
// one under the same name rules and folder and returns its handle (null when refused),
// RelaywireLogString and RelaywireLogRawString write to it as the two above do, and
// CloseRelaywireLog closes it (the handle is gone afterwards). Each handle has its
// own descriptor; the default log is not touched.

extern "C" {
struct RelaywireLog;
using CreateRelaywireFn = int(const char* logName, int mode);
using DestroyRelaywireFn = void();
using RelaywireStringFn = void(int level, const char* text);
using RelaywireRawStringFn = void(const char* text);
using OpenRelaywireLogFn = RelaywireLog*(const char* logName);
using CloseRelaywireLogFn = void(RelaywireLog* log);
using RelaywireLogStringFn = void(RelaywireLog* log, int level, const char* text);
using RelaywireLogRawStringFn = void(RelaywireLog* log, const char* text);
}

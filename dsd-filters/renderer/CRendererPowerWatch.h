#pragma once
// CRendererPowerWatch: the DSF renderer's watch on suspend and resume, on logind over
// the system bus (GDBus, which every GStreamer player has; the program's own watcher
// needs Qt). While it lives it holds a "sleep" delay inhibitor; on PrepareForSleep(true)
// it calls the listener with true and then lets go of the inhibitor so the machine may
// sleep, and on PrepareForSleep(false) it takes a new one and calls the listener with
// false. Without a system bus it does nothing.
//
// Design: a thread of its own runs a private main context; the listener runs there.
// The destructor quits that loop and joins the thread.

#include <functional>
#include <memory>

namespace dsdfilters {

class CRendererPowerWatch final {
public:
    using Listener = std::function<void(bool sleeping)>;
    explicit CRendererPowerWatch(Listener listener);
    ~CRendererPowerWatch();
    CRendererPowerWatch(const CRendererPowerWatch&) = delete;
    CRendererPowerWatch& operator=(const CRendererPowerWatch&) = delete;

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

} // namespace dsdfilters

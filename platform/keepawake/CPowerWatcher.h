#pragma once
// Tells its listeners when the machine is about to sleep (true) and when it has
// resumed (false), from logind's PrepareForSleep signal on the system bus. While
// watching it holds a "sleep" delay inhibitor, so that the listeners run before the
// machine sleeps: it lets go of it once every listener has returned from the true
// case and takes a new one after the resume. Without a system bus it reports nothing
// and holds nothing. UI thread only (create it after the application object); the
// listeners run on that thread from its event loop.

#include <functional>
#include <memory>
#include <string>

namespace platform {

class CPowerWatcher final {
public:
    using Listener = std::function<void(bool sleeping)>;

    // who and why name the delay inhibitor.
    CPowerWatcher(std::string who, std::string why);
    ~CPowerWatcher();
    CPowerWatcher(const CPowerWatcher&) = delete;
    CPowerWatcher& operator=(const CPowerWatcher&) = delete;

    // Returns an id for RemoveListener. A listener may remove itself while it runs.
    int AddListener(Listener listener);
    void RemoveListener(int id);

    // Whether the signal is being watched (a system bus answered).
    [[nodiscard]] bool IsWatching() const noexcept;
    // Whether the delay inhibitor is held now.
    [[nodiscard]] bool HoldsDelay() const noexcept;

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

} // namespace platform

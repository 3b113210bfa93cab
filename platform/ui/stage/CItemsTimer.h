#pragma once
// A timer on stage time, held by an item (its host): OnTimer every interval of the
// time that the host's stage advances. Timers of one host tick in the order they were
// made, before the host's fades. A timer leaves its host when it goes; a host that
// goes first leaves its timers stopped and without host.
//
// Threads: the UI thread only.

namespace platform::ui::stage {

class CZuItem;

class CItemsTimer {
public:
    explicit CItemsTimer(CZuItem& host);
    virtual ~CItemsTimer();
    CItemsTimer(const CItemsTimer&) = delete;
    CItemsTimer& operator=(const CItemsTimer&) = delete;

    // Ticks every ms of stage time, counted from now; 0 (or less) stops the timer.
    void SetTimerInterval(int ms) noexcept;
    [[nodiscard]] int GetTimerInterval() const noexcept { return m_interval; }

protected:
    virtual void OnTimer() = 0;

private:
    friend class CZuItem;
    // Stage time has passed (called by the host).
    void Advance(int ms);

    CZuItem* m_host;
    int m_interval = 0;
    int m_elapsed = 0;
};

} // namespace platform::ui::stage

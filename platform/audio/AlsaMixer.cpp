// ALSA's simple mixer as a mixer backend.
#include "platform/audio/Mixer.h"

#include <alsa/asoundlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>

namespace platform::audio {
namespace {

// An element's number is its place in both m_elements and m_handles, which Open fills side by
// side; a removed element has its handle nulled but keeps its slot, so numbers never shift. Get
// and Set run on the caller's thread and WatchLoop on the watcher, each holding m_lock while it
// uses the mixer. ElementEvent queues changed numbers in m_changed, and the watcher passes them to
// m_onChange after it has let go of the lock.
class AlsaMixerBackend final : public IMixerBackend {
public:
    ~AlsaMixerBackend() override
    {
        // The watcher polls and reads m_mixer, so it has to be joined before the handle is closed.
        StopWatching();
        if (m_mixer)
            snd_mixer_close(m_mixer);
    }

    // Elements exist only once the mixer is attached, the simple element class registered and the
    // mixer loaded, in that order. When a step after snd_mixer_open fails, the handle stays in
    // m_mixer and the destructor closes it.
    HRESULT Open(const std::string& device) noexcept
    {
        if (snd_mixer_open(&m_mixer, 0) < 0)
            return E_FAIL;
        if (snd_mixer_attach(m_mixer, device.c_str()) < 0 || snd_mixer_selem_register(m_mixer, nullptr, nullptr) < 0 ||
            snd_mixer_load(m_mixer) < 0)
            return E_FAIL;
        for (snd_mixer_elem_t* e = snd_mixer_first_elem(m_mixer); e; e = snd_mixer_elem_next(e)) {
            // Skipped elements take no number: with active, inactive, active the two kept ones are
            // 0 and 1, whatever their place in ALSA's list.
            if (!snd_mixer_selem_is_active(e))
                continue;
            MixerElement el;
            el.name = snd_mixer_selem_get_name(e);
            el.playbackVolume = snd_mixer_selem_has_playback_volume(e);
            el.playbackSwitch = snd_mixer_selem_has_playback_switch(e);
            el.playbackVolumeJoined = snd_mixer_selem_has_playback_volume_joined(e);
            el.playbackSwitchJoined = snd_mixer_selem_has_playback_switch_joined(e);
            if (el.playbackVolume || el.playbackSwitch)
                el.playbackChannels = CountChannels(e, true);
            // These are the card's raw steps, not decibels or percent. Get and Set pass volumes in
            // the same unit, unscaled.
            if (el.playbackVolume)
                snd_mixer_selem_get_playback_volume_range(e, &el.playbackMin, &el.playbackMax);
            el.captureVolume = snd_mixer_selem_has_capture_volume(e);
            el.captureSwitch = snd_mixer_selem_has_capture_switch(e);
            el.captureVolumeJoined = snd_mixer_selem_has_capture_volume_joined(e);
            el.captureSwitchJoined = snd_mixer_selem_has_capture_switch_joined(e);
            if (el.captureVolume || el.captureSwitch)
                el.captureChannels = CountChannels(e, false);
            if (el.captureVolume)
                snd_mixer_selem_get_capture_volume_range(e, &el.captureMin, &el.captureMax);
            if (snd_mixer_selem_is_enumerated(e)) {
                const int items = snd_mixer_selem_get_enum_items(e);
                for (int i = 0; i < items; ++i) {
                    // ALSA is told of 63 of the 64 zeroed bytes, so even a name cut at full length
                    // ends in a zero.
                    char name[64] = {};
                    // Stopping at the first failure, rather than skipping the item, keeps
                    // enumItems[i] equal to ALSA's item i, the number that Get and Set use for
                    // EnumItem.
                    if (snd_mixer_selem_get_enum_item_name(e, static_cast<unsigned>(i), sizeof name - 1, name) < 0)
                        break;
                    el.enumItems.emplace_back(name);
                }
            }
            snd_mixer_elem_set_callback(e, &AlsaMixerBackend::ElementEvent);
            // ALSA keeps this raw pointer for ElementEvent, so the backend must stay at its
            // address for as long as the mixer is open.
            snd_mixer_elem_set_callback_private(e, this);
            m_elements.push_back(std::move(el));
            m_handles.push_back(e);
        }
        return S_OK;
    }

    const std::vector<MixerElement>& Elements() const noexcept override { return m_elements; }

    // `channel` counts only the channels the element has, as CountChannels does; Channel turns it
    // into ALSA's id. An enumerated element ignores it.
    HRESULT Get(size_t element, MixerValue what, uint32_t channel, long& value) noexcept override
    {
        if (element >= m_handles.size())
            return E_INVALIDARG;
        std::lock_guard lock(m_lock);
        // While watched, the watcher keeps the values current.
        if (!m_watching)
            snd_mixer_handle_events(m_mixer);
        // Read after the events are handled: they may report the element's removal, and
        // ElementEvent then nulls this very slot.
        snd_mixer_elem_t* e = m_handles[element];
        if (!e)
            return E_FAIL;
        const auto ch = static_cast<snd_mixer_selem_channel_id_t>(Channel(element, what, channel));
        int sw = 0;
        unsigned item = 0;
        // Stays negative for a `what` that no case handles, so that such a call ends in E_FAIL.
        int rc = -1;
        switch (what) {
        case MixerValue::PlaybackVolume: rc = snd_mixer_selem_get_playback_volume(e, ch, &value); break;
        case MixerValue::CaptureVolume: rc = snd_mixer_selem_get_capture_volume(e, ch, &value); break;
        // ALSA returns a switch as int, hence the detour through `sw`. `value` is written even
        // when the call fails, so it means something only with S_OK.
        case MixerValue::PlaybackSwitch: rc = snd_mixer_selem_get_playback_switch(e, ch, &sw); value = sw; break;
        case MixerValue::CaptureSwitch: rc = snd_mixer_selem_get_capture_switch(e, ch, &sw); value = sw; break;
        case MixerValue::EnumItem:
            rc = snd_mixer_selem_get_enum_item(e, SND_MIXER_SCHN_MONO, &item);
            value = static_cast<long>(item);
            break;
        }
        return rc < 0 ? E_FAIL : S_OK;
    }

    // A `channel` of ~0u sets all channels at once through ALSA's _all calls; any other number is
    // counted as in Get. A switch takes any non-zero value as on.
    HRESULT Set(size_t element, MixerValue what, uint32_t channel, long value) noexcept override
    {
        if (element >= m_handles.size())
            return E_INVALIDARG;
        std::lock_guard lock(m_lock);
        snd_mixer_elem_t* e = m_handles[element];
        if (!e)
            return E_FAIL;
        const bool all = channel == ~0u;
        // With `all` the id goes unused, so the search for the channel is skipped.
        const auto ch = static_cast<snd_mixer_selem_channel_id_t>(all ? 0 : Channel(element, what, channel));
        const int sw = value ? 1 : 0;
        int rc = -1;
        switch (what) {
        case MixerValue::PlaybackVolume:
            rc = all ? snd_mixer_selem_set_playback_volume_all(e, value) : snd_mixer_selem_set_playback_volume(e, ch, value);
            break;
        case MixerValue::CaptureVolume:
            rc = all ? snd_mixer_selem_set_capture_volume_all(e, value) : snd_mixer_selem_set_capture_volume(e, ch, value);
            break;
        case MixerValue::PlaybackSwitch:
            rc = all ? snd_mixer_selem_set_playback_switch_all(e, sw) : snd_mixer_selem_set_playback_switch(e, ch, sw);
            break;
        case MixerValue::CaptureSwitch:
            rc = all ? snd_mixer_selem_set_capture_switch_all(e, sw) : snd_mixer_selem_set_capture_switch(e, ch, sw);
            break;
        case MixerValue::EnumItem:
            rc = snd_mixer_selem_set_enum_item(e, SND_MIXER_SCHN_MONO, static_cast<unsigned>(value));
            break;
        }
        return rc < 0 ? E_FAIL : S_OK;
    }

    // Replaces an earlier watch; an empty function only ends it. onChange runs on the watcher
    // thread and must not call Watch itself, since StopWatching would then have the thread join
    // itself.
    HRESULT Watch(std::function<void(size_t element)> onChange) noexcept override
    {
        StopWatching();
        if (!onChange)
            return S_OK;
        m_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (m_wake < 0)
            return E_FAIL;
        try {
            m_onChange = std::move(onChange);
            // Both are set before the thread starts: WatchLoop reads m_onChange without a lock,
            // and ElementEvent drops changes while m_watching is false.
            m_watching = true;
            m_watcher = std::thread([this] { WatchLoop(); });
        } catch (...) {
            // Without a watcher nobody else handles the mixer's events, so Get has to go back to
            // doing it.
            m_watching = false;
            close(m_wake);
            m_wake = -1;
            return E_FAIL;
        }
        return S_OK;
    }

private:
    // Does no harm when nothing is watched, so Watch and the destructor call it unconditionally.
    // The descriptor is closed and m_onChange cleared only after the join, because the loop uses
    // both until it ends.
    void StopWatching() noexcept
    {
        // A loop that ended by itself leaves a joinable thread too, and it still has to be joined.
        if (m_watcher.joinable()) {
            const uint64_t one = 1;
            (void)!write(m_wake, &one, sizeof one);
            m_watcher.join();
        }
        m_watching = false;
        if (m_wake >= 0)
            close(m_wake);
        m_wake = -1;
        m_onChange = {};
    }

    // Waits on the mixer's poll descriptors and reports each changed element. Ends when
    // told to stop or when the card goes away.
    void WatchLoop() noexcept
    {
        std::vector<pollfd> fds;
        std::vector<size_t> changed;
        for (;;) {
            int count = 0;
            {
                // The descriptors are fetched anew each round under the lock, as the mixer is
                // shared with Get and Set.
                std::lock_guard lock(m_lock);
                count = std::max(snd_mixer_poll_descriptors_count(m_mixer), 0);
                // Slot 0 is for the wake descriptor and ALSA's follow from slot 1: two mixer
                // descriptors make three entries.
                fds.assign(static_cast<size_t>(count) + 1, pollfd{});
                count = std::max(snd_mixer_poll_descriptors(m_mixer, fds.data() + 1, static_cast<unsigned>(count)), 0);
            }
            fds[0] = pollfd{m_wake, POLLIN, 0};
            // Waits without m_lock; holding it here would block Get and Set until the next change.
            if (poll(fds.data(), static_cast<nfds_t>(count) + 1, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            // The eventfd is never read, so once written it stays readable and a stop request
            // can't be missed, even one made before this poll.
            if (fds[0].revents)
                return;
            {
                std::lock_guard lock(m_lock);
                unsigned short revents = 0;
                // ALSA's descriptors may carry events in a form of their own; this call turns them
                // into plain poll flags.
                snd_mixer_poll_descriptors_revents(m_mixer, fds.data() + 1, static_cast<unsigned>(count), &revents);
                if (revents & (POLLERR | POLLNVAL | POLLHUP))
                    return;
                if (snd_mixer_handle_events(m_mixer) < 0)
                    return;
                // `changed` is empty here, so the swap also empties m_changed for the next round.
                changed.swap(m_changed);
            }
            // Called without m_lock, which is not recursive, so that onChange may call Get and
            // Set.
            for (size_t element : changed)
                m_onChange(element);
            changed.clear();
        }
    }

    // Runs inside snd_mixer_handle_events, under m_lock.
    static int ElementEvent(snd_mixer_elem_t* e, unsigned mask) noexcept
    {
        auto* self = static_cast<AlsaMixerBackend*>(snd_mixer_elem_get_callback_private(e));
        const auto it = std::find(self->m_handles.begin(), self->m_handles.end(), e);
        if (it == self->m_handles.end())
            return 0;
        const auto index = static_cast<size_t>(it - self->m_handles.begin());
        // The REMOVE mask has all bits set, so it is compared as a whole, and before the VALUE
        // test, which it would pass as well.
        if (mask == SND_CTL_EVENT_MASK_REMOVE) {
            *it = nullptr; // the element is gone: its handle must not be used again
            return 0;
        }
        // An element that changes three times before the watcher reports is listed once.
        // Unwatched, nothing is queued, since nobody would collect it.
        if ((mask & SND_CTL_EVENT_MASK_VALUE) && self->m_watching &&
            std::find(self->m_changed.begin(), self->m_changed.end(), index) == self->m_changed.end())
            self->m_changed.push_back(index);
        return 0;
    }

    // The element's channels that exist, in channel order.
    static uint32_t CountChannels(snd_mixer_elem_t* e, bool playback) noexcept
    {
        uint32_t n = 0;
        // SND_MIXER_SCHN_LAST is itself a valid id, hence the `<=`.
        for (int c = 0; c <= SND_MIXER_SCHN_LAST; ++c) {
            const auto ch = static_cast<snd_mixer_selem_channel_id_t>(c);
            if (playback ? snd_mixer_selem_has_playback_channel(e, ch) : snd_mixer_selem_has_capture_channel(e, ch))
                ++n;
        }
        return n;
    }
    // The n-th existing channel of an element.
    int Channel(size_t element, MixerValue what, uint32_t n) const noexcept
    {
        // EnumItem falls on the capture side here, but its callers don't use the result.
        const bool playback = what == MixerValue::PlaybackVolume || what == MixerValue::PlaybackSwitch;
        uint32_t seen = 0;
        for (int c = 0; c <= SND_MIXER_SCHN_LAST; ++c) {
            const auto ch = static_cast<snd_mixer_selem_channel_id_t>(c);
            const bool has = playback ? snd_mixer_selem_has_playback_channel(m_handles[element], ch)
                                      : snd_mixer_selem_has_capture_channel(m_handles[element], ch);
            // With ids 0, 1 and 3 present, n = 2 passes over 0 and 1 and returns 3. An n beyond
            // the last channel ends at id 0 below.
            if (has && seen++ == n)
                return c;
        }
        return 0;
    }

    snd_mixer_t* m_mixer = nullptr;
    std::vector<MixerElement> m_elements;
    // Runs parallel to m_elements; null once the element has been removed.
    std::vector<snd_mixer_elem_t*> m_handles;
    // The mixer handle is used by the caller's thread and the watcher: m_lock guards it.
    std::mutex m_lock;
    std::thread m_watcher;
    // Atomic because Watch and StopWatching write it without m_lock while ElementEvent may read it
    // on the watcher.
    std::atomic<bool> m_watching{false};
    int m_wake = -1;
    std::function<void(size_t)> m_onChange;
    std::vector<size_t> m_changed; // elements changed since the watcher last reported
};

// Device numbers index m_devices, and m_names runs parallel to it. DeviceNames and Open both
// refresh first, so Open resolves a number against the cards present at that moment.
class AlsaMixerSystem final : public IMixerSystem {
public:
    // m_given is declared before m_devices and so is set before `devices` is moved from; in the
    // other order it would see an emptied list.
    explicit AlsaMixerSystem(std::vector<std::string> devices) : m_given(!devices.empty()), m_devices(std::move(devices)) {}

    std::vector<std::string> DeviceNames() noexcept override
    {
        Refresh();
        return m_names;
    }

    HRESULT Open(uint32_t device, std::unique_ptr<IMixerBackend>& out) noexcept override
    {
        Refresh();
        if (device >= m_devices.size())
            return E_FAIL;
        auto backend = std::make_unique<AlsaMixerBackend>();
        // On failure the backend is destroyed, which closes its mixer, and `out` keeps what it
        // held.
        if (FAILED(backend->Open(m_devices[device])))
            return E_FAIL;
        out = std::move(backend);
        return S_OK;
    }

private:
    void Refresh()
    {
        m_names.clear();
        if (!m_given) {
            m_devices.clear();
            // snd_card_next takes -1 to mean "from the start" and sets -1 again after the last
            // card, which ends the loop.
            int card = -1;
            while (snd_card_next(&card) == 0 && card >= 0)
                m_devices.push_back("hw:" + std::to_string(card));
        }
        for (const std::string& device : m_devices) {
            // A card that can't be opened or queried keeps its device string as its name, so
            // m_names still gets one entry per device.
            std::string name = device;
            snd_ctl_t* ctl = nullptr;
            if (snd_ctl_open(&ctl, device.c_str(), 0) == 0) {
                snd_ctl_card_info_t* info = nullptr;
                if (snd_ctl_card_info_malloc(&info) == 0) {
                    // The name belongs to `info`, so it is copied into the string before `info` is
                    // freed.
                    if (snd_ctl_card_info(ctl, info) == 0)
                        name = snd_ctl_card_info_get_name(info);
                    snd_ctl_card_info_free(info);
                }
                snd_ctl_close(ctl);
            }
            m_names.push_back(std::move(name));
        }
    }

    bool m_given;
    std::vector<std::string> m_devices;
    std::vector<std::string> m_names;
};

} // namespace

// Given devices are used as they stand; an empty list means the cards are scanned at each refresh,
// as "hw:0", "hw:1" and so on.
std::unique_ptr<IMixerSystem> MakeAlsaMixerSystem(std::vector<std::string> controlDevices)
{
    return std::make_unique<AlsaMixerSystem>(std::move(controlDevices));
}

} // namespace platform::audio

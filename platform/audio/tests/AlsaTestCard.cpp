// A scripted sound card for tests: an ALSA external control plug-in with a six-channel
// speaker volume, CD, PCM and synth lines with their mute switches, a capture-source
// enumeration and capture switches. Every handle opened on it sees the same values, and a
// write through one handle raises a value event on every subscribed handle, as a real
// card's control device does.
// A plug-in is a shared object: ALSA then names its entry point by a plain symbol.
#define PIC 1
#include <alsa/asoundlib.h>
#include <alsa/control_external.h>

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace {

// One control of the card. Its position in g_card serves as the key ALSA passes to the callbacks,
// as the number queued for events and, plus one, as the numid.
struct Element {
    const char* name;
    int type; // SND_CTL_ELEM_TYPE_*
    // The range WriteValues enforces. It is 0 to 0 for an enumeration, whose writes are checked
    // against items instead.
    long minimum, maximum;
    std::vector<const char*> items; // an enumeration's items
    // Its size is the channel count; an enumeration holds one value, the index of the selected
    // item.
    std::vector<long> values;       // one per channel
};

// The order here fixes the keys and numids. Master has a volume per channel, six in all, but one
// switch value for the whole line.
std::vector<Element> MakeCard()
{
    const long full = 65535;
    return {
        {"Master Playback Volume", SND_CTL_ELEM_TYPE_INTEGER, 0, full, {}, std::vector<long>(6, 40000)},
        {"Master Playback Switch", SND_CTL_ELEM_TYPE_BOOLEAN, 0, 1, {}, {1}},
        {"CD Playback Volume", SND_CTL_ELEM_TYPE_INTEGER, 0, 31, {}, {20, 20}},
        {"CD Playback Switch", SND_CTL_ELEM_TYPE_BOOLEAN, 0, 1, {}, {1, 1}},
        {"PCM Playback Volume", SND_CTL_ELEM_TYPE_INTEGER, 0, 255, {}, {200, 200}},
        {"PCM Playback Switch", SND_CTL_ELEM_TYPE_BOOLEAN, 0, 1, {}, {1, 1}},
        {"Synth Playback Volume", SND_CTL_ELEM_TYPE_INTEGER, 0, 31, {}, {10, 10}},
        {"Synth Playback Switch", SND_CTL_ELEM_TYPE_BOOLEAN, 0, 1, {}, {0, 0}},
        {"Input Source", SND_CTL_ELEM_TYPE_ENUMERATED, 0, 0, {"Mic", "Line", "CD"}, {0}},
        {"Mic Capture Volume", SND_CTL_ELEM_TYPE_INTEGER, 0, 31, {}, {16, 16}},
        {"Mic Capture Switch", SND_CTL_ELEM_TYPE_BOOLEAN, 0, 1, {}, {1, 1}},
        {"Line Capture Volume", SND_CTL_ELEM_TYPE_INTEGER, 0, 31, {}, {16, 16}},
        {"Line Capture Switch", SND_CTL_ELEM_TYPE_BOOLEAN, 0, 1, {}, {0, 0}},
    };
}

// One opened control handle. It is allocated by the plug-in's open function and freed by Close;
// ALSA keeps a pointer to ext, so it must not move in between.
struct Handle {
    snd_ctl_ext_t ext{};
    int fd = -1;                   // readable while events are pending
    bool subscribed = false;
    std::deque<unsigned> pending; // element indexes
};

// The card's state is shared by every handle of the process.
std::mutex g_lock;
std::vector<Element> g_card = MakeCard();
std::vector<Handle*> g_handles;

Handle* Of(snd_ctl_ext_t* ext) { return static_cast<Handle*>(ext->private_data); }

// Queues the element on every subscribed handle, the writer's own included. The caller must hold
// g_lock: the mutex is not recursive, so this must not lock it again.
void Changed(unsigned element)
{
    for (Handle* h : g_handles)
        if (h->subscribed) {
            h->pending.push_back(element);
            // The counter adds up, so the descriptor stays readable until ReadEvent drains the
            // queue.
            const uint64_t one = 1;
            (void)!write(h->fd, &one, sizeof one);
        }
}

void Close(snd_ctl_ext_t* ext)
{
    Handle* h = Of(ext);
    {
        // Under the lock no write can be inside Changed with this handle, and after the erase none
        // can find it, so it can be freed once the lock is gone.
        std::lock_guard lock(g_lock);
        g_handles.erase(std::remove(g_handles.begin(), g_handles.end(), h), g_handles.end());
    }
    close(h->fd);
    delete h;
}

int ElemCount(snd_ctl_ext_t*) { return static_cast<int>(g_card.size()); }

int ElemList(snd_ctl_ext_t*, unsigned offset, snd_ctl_elem_id_t* id)
{
    // FindElem later maps the same name back to this offset, so names must be unique on the card.
    snd_ctl_elem_id_set_interface(id, SND_CTL_ELEM_IFACE_MIXER);
    snd_ctl_elem_id_set_name(id, g_card[offset].name);
    return 0;
}

// Looks for the name first and falls back to the numid, which counts from 1: without a matching
// name, numid 3 gives key 2, the CD volume. Numid 0 matches nothing.
snd_ctl_ext_key_t FindElem(snd_ctl_ext_t*, const snd_ctl_elem_id_t* id)
{
    const char* name = snd_ctl_elem_id_get_name(id);
    for (size_t i = 0; i < g_card.size(); ++i)
        if (name && std::strcmp(name, g_card[i].name) == 0)
            return i;
    const unsigned numid = snd_ctl_elem_id_get_numid(id);
    if (numid >= 1 && numid <= g_card.size())
        return numid - 1;
    return SND_CTL_EXT_KEY_NOT_FOUND;
}

int GetAttribute(snd_ctl_ext_t*, snd_ctl_ext_key_t key, int* type, unsigned* acc, unsigned* count)
{
    *type = g_card[key].type;
    *acc = SND_CTL_EXT_ACCESS_READWRITE;
    *count = static_cast<unsigned>(g_card[key].values.size());
    return 0;
}

int GetIntegerInfo(snd_ctl_ext_t*, snd_ctl_ext_key_t key, long* imin, long* imax, long* istep)
{
    *imin = g_card[key].minimum;
    *imax = g_card[key].maximum;
    *istep = 1;
    return 0;
}

int GetEnumeratedInfo(snd_ctl_ext_t*, snd_ctl_ext_key_t key, unsigned* items)
{
    *items = static_cast<unsigned>(g_card[key].items.size());
    return 0;
}

int GetEnumeratedName(snd_ctl_ext_t*, snd_ctl_ext_key_t key, unsigned item, char* name, size_t max)
{
    if (item >= g_card[key].items.size())
        return -EINVAL;
    std::snprintf(name, max, "%s", g_card[key].items[item]);
    return 0;
}

// Serves the switches as well: ALSA reads and writes booleans through the integer callbacks. The
// caller's array must have room for a value per channel, the count GetAttribute reports.
int ReadInteger(snd_ctl_ext_t*, snd_ctl_ext_key_t key, long* value)
{
    std::lock_guard lock(g_lock);
    std::copy(g_card[key].values.begin(), g_card[key].values.end(), value);
    return 0;
}

int ReadEnumerated(snd_ctl_ext_t*, snd_ctl_ext_key_t key, unsigned* items)
{
    std::lock_guard lock(g_lock);
    *items = static_cast<unsigned>(g_card[key].values[0]);
    return 0;
}

// Returns 1 when a value changed, 0 when the write changed nothing.
int WriteValues(snd_ctl_ext_key_t key, const std::vector<long>& values)
{
    std::lock_guard lock(g_lock);
    Element& e = g_card[key];
    // Every value is checked before any is stored, so a bad write leaves the element whole: on the
    // CD volume {5, 32} fails and keeps {20, 20}.
    for (long v : values)
        if (v < e.minimum || v > e.maximum)
            return -EINVAL;
    // Writing the values already held raises no event; a test that waits for one must write
    // something different.
    if (values == e.values)
        return 0;
    e.values = values;
    Changed(static_cast<unsigned>(key));
    return 1;
}

int WriteInteger(snd_ctl_ext_t*, snd_ctl_ext_key_t key, long* value)
{
    return WriteValues(key, std::vector<long>(value, value + g_card[key].values.size()));
}

// Cannot go through WriteValues, whose 0 to 0 range would refuse item 2, CD, of the input source.
int WriteEnumerated(snd_ctl_ext_t*, snd_ctl_ext_key_t key, unsigned* items)
{
    if (*items >= g_card[key].items.size())
        return -EINVAL;
    const long item = static_cast<long>(*items);
    std::lock_guard lock(g_lock);
    Element& e = g_card[key];
    if (e.values[0] == item)
        return 0;
    e.values[0] = item;
    Changed(static_cast<unsigned>(key));
    return 1;
}

void SubscribeEvents(snd_ctl_ext_t* ext, int subscribe)
{
    std::lock_guard lock(g_lock);
    Of(ext)->subscribed = subscribe != 0;
}

int ReadEvent(snd_ctl_ext_t* ext, snd_ctl_elem_id_t* id, unsigned* mask)
{
    std::lock_guard lock(g_lock);
    Handle* h = Of(ext);
    if (h->pending.empty())
        return -EAGAIN;
    const unsigned element = h->pending.front();
    h->pending.pop_front();
    // One read sets the whole counter back to zero, so it waits for the last entry; done earlier,
    // poll would go quiet with changes still queued.
    if (h->pending.empty()) {
        uint64_t count = 0;
        (void)!read(h->fd, &count, sizeof count);
    }
    snd_ctl_elem_id_set_interface(id, SND_CTL_ELEM_IFACE_MIXER);
    snd_ctl_elem_id_set_name(id, g_card[element].name);
    snd_ctl_elem_id_set_numid(id, element + 1);
    *mask = SND_CTL_EVENT_MASK_VALUE;
    return 1;
}

// The types left null do not occur on the card. With no poll callbacks ALSA polls ext.poll_fd, the
// handle's eventfd.
const snd_ctl_ext_callback_t g_callbacks = {
    .close = Close,
    .elem_count = ElemCount,
    .elem_list = ElemList,
    .find_elem = FindElem,
    .free_key = nullptr,
    .get_attribute = GetAttribute,
    .get_integer_info = GetIntegerInfo,
    .get_integer64_info = nullptr,
    .get_enumerated_info = GetEnumeratedInfo,
    .get_enumerated_name = GetEnumeratedName,
    .read_integer = ReadInteger,
    .read_integer64 = nullptr,
    .read_enumerated = ReadEnumerated,
    .read_bytes = nullptr,
    .read_iec958 = nullptr,
    .write_integer = WriteInteger,
    .write_integer64 = nullptr,
    .write_enumerated = WriteEnumerated,
    .write_bytes = nullptr,
    .write_iec958 = nullptr,
    .subscribe_events = SubscribeEvents,
    .read_event = ReadEvent,
    .poll_descriptors_count = nullptr,
    .poll_descriptors = nullptr,
    .poll_revents = nullptr,
};

} // namespace

extern "C" {

SND_CTL_PLUGIN_DEFINE_FUNC(qvldcard)
{
    (void)root, (void)conf;
    auto* h = new Handle;
    // Non-blocking, so a read of an empty counter returns at once instead of stalling ReadEvent
    // under g_lock.
    h->fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (h->fd < 0) {
        delete h;
        return -errno;
    }
    h->ext.version = SND_CTL_EXT_VERSION;
    h->ext.card_idx = 0;
    std::snprintf(h->ext.id, sizeof h->ext.id, "QvldCard");
    std::snprintf(h->ext.driver, sizeof h->ext.driver, "qvldcard");
    std::snprintf(h->ext.name, sizeof h->ext.name, "QVLD Test Card");
    std::snprintf(h->ext.longname, sizeof h->ext.longname, "QVLD scripted test card");
    std::snprintf(h->ext.mixername, sizeof h->ext.mixername, "QVLD Test Mixer");
    h->ext.poll_fd = h->fd;
    h->ext.callback = &g_callbacks;
    h->ext.private_data = h;
    const int rc = snd_ctl_ext_create(&h->ext, name, mode);
    if (rc < 0) {
        close(h->fd);
        delete h;
        return rc;
    }
    {
        // Listed only after success, so the failure paths have nothing to take out.
        std::lock_guard lock(g_lock);
        g_handles.push_back(h);
    }
    *handlep = h->ext.handle;
    return 0;
}
SND_CTL_PLUGIN_SYMBOL(qvldcard)

// Puts the card back to its first values (tests share one process).
void qvld_test_card_reset()
{
    std::lock_guard lock(g_lock);
    // Only the values return: open handles keep their subscriptions and queued events, and no
    // event announces the reset.
    g_card = MakeCard();
}

} // extern "C"

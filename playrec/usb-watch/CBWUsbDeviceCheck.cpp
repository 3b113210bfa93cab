/*
 * Turns the system's list of sound devices into USB PCM entries and reports how that list changes
 * between two scans. A scan filters the raw devices by node name and parents, gives each accepted
 * one a location, drops repeated locations and then attaches the ALSA names that refer to it.
 * Rescan compares the new list with m_devices by location, ignoring case, and collects the texts
 * of what came and went. An entry needs its location before ReadNames can match anything, so the
 * two steps cannot be swapped.
 */
#include "playrec/usb-watch/CBWUsbDeviceCheck.h"

#include "model/helpers/Trace.h"
#include "platform/text/NoCase.h"

#include <algorithm>
#include <cctype>
#include <thread>

namespace {

// Without a slash the whole path is returned; a path that ends in a slash gives an empty string.
std::string LastComponent(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "pcmC<card>D<device>p" or "...c": the device number, or -1 for any other name.
int PcmDeviceNumber(const std::string& name)
{
    if (name.size() < 7 || name.compare(0, 4, "pcmC") != 0)
        return -1;
    size_t i = 4;
    // Moves i past a run of digits and accepts one to five of them; the upper limit keeps
    // std::stoi below from overflowing.
    const auto digits = [&] {
        const size_t start = i;
        while (i < name.size() && std::isdigit(static_cast<unsigned char>(name[i])))
            ++i;
        return i > start && i - start < 6;
    };
    if (!digits() || i >= name.size() || name[i] != 'D')
        return -1;
    // In "pcmC1D0p" the card digits end at index 5, deviceStart is 6 and the second run ends at 7,
    // where exactly one letter must be left; the result is 0.
    const size_t deviceStart = ++i;
    if (!digits() || i + 1 != name.size() || (name[i] != 'p' && name[i] != 'c'))
        return -1;
    return std::stoi(name.substr(deviceStart, i - deviceStart));
}

// The pointer leads into the parent's own map, so it is valid only while that parent lives; null
// means the attribute is absent.
const std::string* Attribute(const platform::DeviceParent& parent, const char* name)
{
    const auto it = parent.attributes.find(name);
    return it == parent.attributes.end() ? nullptr : &it->second;
}

bool HasLocation(const std::vector<CBWUsbDeviceEntry>& list, const std::string& location)
{
    return std::any_of(list.begin(), list.end(),
                       [&](const CBWUsbDeviceEntry& e) { return platform::EqualsNoCase(e.m_location, location); });
}

// Sysfs texts end with a newline when read raw.
std::string Trimmed(std::string text)
{
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.pop_back();
    return text;
}

// The value of `key` in the arguments of an ALSA PCM name ("front:CARD=Dac,DEV=0"); empty
// when the name has no such argument.
std::string PcmArgument(const std::string& name, std::string_view key)
{
    const size_t colon = name.find(':');
    if (colon == std::string::npos)
        return {};
    for (size_t at = colon + 1; at < name.size();) {
        size_t end = name.find(',', at);
        if (end == std::string::npos)
            end = name.size();
        const std::string_view argument(name.data() + at, end - at);
        // Requiring '=' right after the key rules out longer keys with the same beginning. In
        // "front:CARD=Dac,DEV=0" a search for DEV passes over the argument at index 6 and finds
        // "0" in the one at 15.
        if (argument.size() > key.size() && argument[key.size()] == '=' &&
            platform::EqualsNoCase(argument.substr(0, key.size()), key))
            return std::string(argument.substr(key.size() + 1));
        at = end + 1;
    }
    return {};
}

// Keeps the order of first appearance and drops texts that are empty or differ from a present one
// only in case, so a description carried by two PCMs is listed once.
void AddText(std::vector<std::string>& texts, const std::string& text)
{
    if (!text.empty() && std::none_of(texts.begin(), texts.end(),
                                      [&](const std::string& t) { return platform::EqualsNoCase(t, text); }))
        texts.push_back(text);
}

// A device's location, then its names.
// The device's location, and those of its names that none of `others` carries: two
// interfaces of one model share their descriptions, and the one that stays (or was there
// before) must not be taken for the one that came or went.
void AddDevice(std::vector<std::string>& texts, const CBWUsbDeviceEntry& entry,
               const std::vector<CBWUsbDeviceEntry>& others)
{
    AddText(texts, entry.m_location);
    for (const std::string& name : entry.m_names) {
        bool shared = false;
        // Devices that arrive in the same scan are not in `others`, so a description they have in
        // common is still told, once.
        for (const CBWUsbDeviceEntry& other : others)
            if (!platform::EqualsNoCase(other.m_location, entry.m_location))
                for (const std::string& theirs : other.m_names)
                    shared = shared || platform::EqualsNoCase(theirs, name);
        if (!shared)
            AddText(texts, name);
    }
}

} // namespace

void CBWUsbDeviceEntry::ReadNames(const std::vector<platform::audio::AlsaDeviceHint>& hints)
{
    m_names.clear();
    const std::string card = PcmArgument(m_location, "CARD");
    const std::string device = PcmArgument(m_location, "DEV");
    if (card.empty())
        return;
    for (const platform::audio::AlsaDeviceHint& hint : hints) {
        if (!platform::EqualsNoCase(PcmArgument(hint.name, "CARD"), card))
            continue;
        // A name without a device ("default:CARD=<id>") opens the card's first one.
        const std::string named = PcmArgument(hint.name, "DEV");
        // With DEV=0 in the location both "default:CARD=Dac" and "front:CARD=Dac,DEV=0" pass; with
        // DEV=1 neither does. The numbers are compared as text.
        if (named.empty() ? device != "0" : named != device)
            continue;
        AddText(m_names, "ALSA " + hint.name);
        AddText(m_names, hint.description);
    }
}

bool CBWUsbDeviceEntry::SetDeviceName(const platform::DeviceInfo& device)
{
    m_deviceName = device.sysPath;
    ReadLocation(device);
    return !m_notFound;
}

void CBWUsbDeviceEntry::ReadLocation(const platform::DeviceInfo& device)
{
    // Set first, so that each early return leaves the entry marked as not found; other fields may
    // then still hold values from an earlier call.
    m_notFound = true;
    if (m_deviceName.empty())
        return;
    m_remainder = LastComponent(m_deviceName);
    const int number = PcmDeviceNumber(m_remainder);
    if (number < 0)
        return;
    std::string cardId;
    const platform::DeviceParent* usb = nullptr;
    for (const platform::DeviceParent& parent : device.parents) {
        if (cardId.empty() && parent.subsystem == "sound")
            if (const std::string* id = Attribute(parent, "id"))
                cardId = Trimmed(*id);
        // A USB interface such as "1-2:1.0" is also a "usb" parent but has no idVendor, so both
        // attributes are required; the first parent that has them is taken.
        if (usb == nullptr && parent.subsystem == "usb" && Attribute(parent, "idVendor") != nullptr &&
            Attribute(parent, "idProduct") != nullptr)
            usb = &parent;
    }
    if (usb == nullptr || cardId.empty())
        return;
    m_hardwareToken = Trimmed(*Attribute(*usb, "idVendor")) + ":" + Trimmed(*Attribute(*usb, "idProduct"));
    m_instanceToken = LastComponent(usb->sysPath);
    m_location = "hw:CARD=" + cardId + ",DEV=" + std::to_string(number);
    m_notFound = false;
}

CBWUsbDeviceCheck::CBWUsbDeviceCheck(CBWUsbDeviceOwner* owner, std::unique_ptr<platform::IDeviceEventSource> source,
                                     std::chrono::milliseconds pollPeriod, HintList hints)
    : m_owner(owner), m_hints(std::move(hints))
{
    if (!m_hints)
        m_hints = [] { return platform::audio::ListAlsaDeviceHints("pcm"); };
    // Must exist before the first scan, because EnumerateDevices gets the devices through m_watch.
    m_watch = std::make_unique<platform::CDeviceWatch>(
        platform::DeviceFilter{"sound", {}}, [this](const platform::DeviceEvent&) { OnDeviceEvent(); },
        std::move(source), pollPeriod);
    {
        std::lock_guard guard(m_lock);
        // This list is the baseline: devices already present are not told to the owner, and the
        // first rescan reports only what differs from it.
        m_canEnumerate = EnumerateDevices(m_devices);
    }
    // A failed start is only traced; the list stays readable and Rescan can still be called
    // directly.
    if (m_watch->Start() < 0)
        TracePrintf(0, "CBWUsbDeviceCheck: the device watch does not start\n");
}

CBWUsbDeviceCheck::~CBWUsbDeviceCheck()
{
    if (m_watch)
        m_watch->Stop();
}

// Both callers hold m_lock, and m_hints runs under it, so a hint function must not call this
// object's locking methods. On failure the list is left empty.
bool CBWUsbDeviceCheck::EnumerateDevices(std::vector<CBWUsbDeviceEntry>& list)
{
    list.clear();
    std::vector<platform::DeviceInfo> devices;
    if (m_watch->Enumerate(devices) < 0)
        return false;
    for (const platform::DeviceInfo& device : devices) {
        CBWUsbDeviceEntry entry;
        // Playback and capture of one device, and repeated listings, share a location.
        if (entry.SetDeviceName(device) && !HasLocation(list, entry.m_location))
            list.push_back(std::move(entry));
    }
    if (!list.empty()) {
        const std::vector<platform::audio::AlsaDeviceHint> hints = m_hints();
        for (CBWUsbDeviceEntry& entry : list)
            entry.ReadNames(hints);
    }
    return true;
}

// The event's content is ignored, since the rescan finds the change itself. The sleep comes before
// the lock is taken, so readers of the list are not held up by it.
void CBWUsbDeviceCheck::OnDeviceEvent()
{
    // Let the burst of events of one plug settle before listing again.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    Rescan();
}

void CBWUsbDeviceCheck::Rescan()
{
    std::vector<std::string> arrived, removed;
    {
        std::lock_guard guard(m_lock);
        std::vector<CBWUsbDeviceEntry> now;
        if (!EnumerateDevices(now))
            return; // nothing known: no difference to report
        for (const CBWUsbDeviceEntry& old : m_devices)
            if (!HasLocation(now, old.m_location))
                AddDevice(removed, old, now);
        for (const CBWUsbDeviceEntry& entry : now)
            if (!HasLocation(m_devices, entry.m_location))
                AddDevice(arrived, entry, m_devices);
        // Replaced only after both comparisons, which need the old list. Devices that stay get new
        // entries too, so their names follow the current hints.
        m_devices = std::move(now);
    }
    // m_lock is not recursive and is released by now, so the owner may call Locations or Names
    // from its callback. The call runs on whichever thread called Rescan.
    if (m_owner != nullptr)
        m_owner->ApplyDriverLists(arrived, removed);
}

std::vector<std::string> CBWUsbDeviceCheck::Locations() const
{
    std::lock_guard guard(m_lock);
    std::vector<std::string> out;
    for (const CBWUsbDeviceEntry& e : m_devices)
        out.push_back(e.m_location);
    return out;
}

std::vector<std::string> CBWUsbDeviceCheck::Names(const std::string& location) const
{
    std::lock_guard guard(m_lock);
    for (const CBWUsbDeviceEntry& e : m_devices)
        if (platform::EqualsNoCase(e.m_location, location))
            return e.m_names;
    return {};
}

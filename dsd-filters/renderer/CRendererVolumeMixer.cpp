/*
 * Scales one mixer's speaker volume to a fraction of the user's own levels and puts those levels
 * back at the end. OpenDevice finds the mixer and its volume control, SetLevel writes scaled
 * values, and OnNotice tells the user's changes from the controller's own and stores them as the
 * new base. A generation number ties each notice to the handle that raised it, so replacing a
 * handle silences the old one. The stored levels outlive the handles, which Reopen and Shutdown
 * rely on.
 */
#include "dsd-filters/renderer/CRendererVolumeMixer.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace dsdfilters {

using namespace platform::audio;

namespace {

// Whether ALSA knows `name` as a control device (a card by number, or one that its
// configuration declares), so that opening it is worth a try.
bool IsAlsaControlName(const std::string& name)
{
    // Accepted without a lookup; whether the card exists shows when it is opened.
    if (name.rfind("hw:", 0) == 0)
        return true;
    snd_config_t* top = nullptr;
    if (snd_config_update_ref(&top) < 0 || top == nullptr)
        return false;
    snd_config_t* node = nullptr;
    // A dot separates levels in an ALSA configuration key, so a name holding one would search
    // inside another entry and is refused. The name "default" is looked up as "ctl.default".
    const bool found = name.find('.') == std::string::npos && snd_config_search(top, ("ctl." + name).c_str(), &node) == 0;
    snd_config_unref(top);
    return found;
}

} // namespace

struct CRendererVolumeMixer::Device {
    std::unique_ptr<MixerDevice> mixer;
    MixerLine line;
    MixerControl volume;
};

void CMixerChannelValues::Take(std::vector<uint32_t> levels)
{
    values = std::move(levels);
    // Kept in step with the values, with 0 for an empty list, which SetLevel checks before it
    // divides.
    largest = values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

CRendererVolumeMixer::CRendererVolumeMixer(std::shared_ptr<IMixerSystem> system, std::string mixerName)
    : m_system(std::move(system)), m_name(std::move(mixerName))
{
    // The watch starts before the levels are read, so a change made in between is already in the
    // values read. If no device opens, the object stays usable but IsOpen and SetLevel return
    // false.
    std::unique_ptr<Device> device = OpenDevice(true);
    std::lock_guard lock(m_lock);
    std::vector<uint32_t> levels;
    if (device && ReadValues(*device, levels)) {
        m_stored.Take(std::move(levels));
        m_haveLevels = true;
    }
    m_device = std::move(device);
}

CRendererVolumeMixer::~CRendererVolumeMixer() { Shutdown(); }

std::unique_ptr<CRendererVolumeMixer::Device> CRendererVolumeMixer::OpenDevice(bool watch)
{
    std::unique_ptr<IMixerBackend> backend;
    bool opened = false;
    if (m_system) {
        const std::vector<std::string> names = m_system->DeviceNames();
        // A device whose name matches but which fails to open does not end the search; a later one
        // of the same name is tried.
        for (uint32_t i = 0; i < names.size() && !opened; ++i)
            opened = names[i] == m_name && SUCCEEDED(m_system->Open(i, backend));
    }
    if (!opened && IsAlsaControlName(m_name)) {
        // This system is made for the one name, so its device has index 0.
        const std::unique_ptr<IMixerSystem> named = MakeAlsaMixerSystem({m_name});
        opened = SUCCEEDED(named->Open(0, backend));
    }
    if (!opened)
        return nullptr;
    auto device = std::make_unique<Device>();
    device->mixer = std::make_unique<MixerDevice>(std::move(backend));
    // A line without channels has no level to scale and counts as a failure.
    if (FAILED(device->mixer->GetLineByComponentType(kMixerSpeakers, device->line)) || device->line.channels == 0)
        return nullptr;
    std::vector<MixerControl> controls;
    if (FAILED(device->mixer->GetLineControls(device->line.lineId, controls)))
        return nullptr;
    const auto volume = std::find_if(controls.begin(), controls.end(),
                                     [](const MixerControl& c) { return c.type == kMixerControlVolume; });
    if (volume == controls.end())
        return nullptr;
    device->volume = *volume;
    {
        std::lock_guard lock(m_lock);
        m_minimum = volume->minimum;
        m_maximum = volume->maximum;
        if (!watch)
            return device;
        // Each watch carries its own number. If the first handle has 1, Reopen raises the count to
        // 2 and the new watch gets 3, so late notices carrying 1 are ignored.
        const uint64_t generation = ++m_generation;
        if (FAILED(device->mixer->Watch([this, generation](uint32_t id) { OnNotice(generation, id); })))
            return device;
    }
    return device;
}

bool CRendererVolumeMixer::ReadValues(Device& device, std::vector<uint32_t>& values)
{
    // Read into a local list, so the caller's values stay untouched on failure.
    std::vector<uint32_t> read;
    if (FAILED(device.mixer->GetDetails(device.volume.id, device.line.channels, 0, read)) || read.empty())
        return false;
    values = std::move(read);
    return true;
}

bool CRendererVolumeMixer::IsOpen() const
{
    std::lock_guard lock(m_lock);
    return m_device != nullptr;
}

void CRendererVolumeMixer::Reopen()
{
    std::unique_ptr<Device> old;
    {
        std::lock_guard lock(m_lock);
        old = std::move(m_device);
        ++m_generation; // notices of the old handle are no longer ours to follow
    }
    // Destroyed with the lock released: destruction waits for a running notice, which may itself
    // be waiting for this lock.
    old.reset();
    std::unique_ptr<Device> device = OpenDevice(true);
    std::lock_guard lock(m_lock);
    m_device = std::move(device);
}

bool CRendererVolumeMixer::SetLevel(double factor)
{
    std::lock_guard lock(m_lock);
    if (!m_device || !m_haveLevels)
        return false;
    factor = std::clamp(factor, 0.0, 1.0);
    // The level meant for the loudest channel. With minimum 0, stored levels 80 and 40 and a
    // factor of 0.5 it is 40, and the channels get 40 * 80 / 80 = 40 and 40 * 40 / 80 = 20.
    const double level = m_minimum + factor * (static_cast<double>(m_stored.largest) - m_minimum);
    std::vector<uint32_t> levels(m_device->line.channels, 0);
    for (size_t i = 0; i < levels.size(); ++i) {
        // A line with more channels than were stored repeats the last stored value.
        const uint32_t stored = m_stored.Of(i);
        // Computed in 64 bits, with silent stored levels kept from dividing by zero.
        const uint64_t scaled = m_stored.largest == 0 ? 0 : static_cast<uint64_t>(level * stored) / m_stored.largest;
        levels[i] = static_cast<uint32_t>(std::clamp<uint64_t>(scaled, m_minimum, m_maximum));
    }
    std::vector<uint32_t> current;
    if (!ReadValues(*m_device, current) || current == levels)
        return false;
    // Notices raised while the channels are written one by one (on this thread) show a
    // half-written state; notices of other threads wait for the lock and see it whole.
    m_writing = true;
    const bool written = SUCCEEDED(m_device->mixer->SetDetails(m_device->volume.id, m_device->line.channels, 0, levels));
    m_writing = false;
    if (written)
        m_written = std::move(levels);
    return written;
}

void CRendererVolumeMixer::OnNotice(uint64_t generation, uint32_t controlId)
{
    std::lock_guard lock(m_lock);
    if (generation != m_generation || !m_device || controlId != m_device->volume.id)
        return;
    std::vector<uint32_t> current;
    if (!m_writing && ReadValues(*m_device, current) && current != m_written) {
        // The user changed the volume: that is the new level to scale from.
        m_stored.Take(std::move(current));
        m_haveLevels = true;
        // Forgotten so that a user who later returns to exactly those values is seen as making a
        // change. After a write of 40 and 20 and a user change to 60 and 30, going back to 40 and
        // 20 is stored.
        m_written.clear();
    }
    // Counts the controller's own notices too, but not those dropped above.
    ++m_notices;
    m_noticed.notify_all();
}

void CRendererVolumeMixer::Shutdown()
{
    std::unique_ptr<Device> old;
    {
        std::lock_guard lock(m_lock);
        old = std::move(m_device);
        ++m_generation;
    }
    // A second call, such as the destructor's after an explicit Shutdown, ends here.
    if (!old)
        return;
    old.reset();
    // The user's levels go back through a handle of its own, without notices.
    std::unique_ptr<Device> device = OpenDevice(false);
    std::lock_guard lock(m_lock);
    std::vector<uint32_t> current;
    // Read back first, so that levels already in place are not written again.
    if (device && m_haveLevels && ReadValues(*device, current)) {
        std::vector<uint32_t> user(device->line.channels, 0);
        for (size_t i = 0; i < user.size(); ++i)
            user[i] = std::clamp(m_stored.Of(i), m_minimum, m_maximum);
        if (current != user)
            (void)device->mixer->SetDetails(device->volume.id, device->line.channels, 0, user);
    }
}

std::vector<uint32_t> CRendererVolumeMixer::StoredLevels() const
{
    std::lock_guard lock(m_lock);
    return m_stored.values;
}

uint64_t CRendererVolumeMixer::Notices() const
{
    std::lock_guard lock(m_lock);
    return m_notices;
}

bool CRendererVolumeMixer::WaitNotices(uint64_t count, int timeoutMs) const
{
    std::unique_lock lock(m_lock);
    // The count is a total since construction, not a number of further notices: after Notices()
    // gave 3, waiting for the next one takes 4.
    return m_noticed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_notices >= count; });
}

} // namespace dsdfilters

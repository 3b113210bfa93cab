/*
 * Gives the filter tests their surroundings: settings and plug-in registry folders, a generated
 * DSF file, a fake driver, and readers for bus messages and played bytes. StartGstreamer has to
 * run before a test makes elements, because it sets the environment that gst_init and the modules
 * read. A CFakeDsdDriver then puts its device in the process-wide driver list and names it in the
 * user's settings, where the renderer looks for its driver. What the device recorded goes through
 * AfterIdle, which cuts the idle lead-in, and can then be compared with the channel bytes WriteDsf
 * returned.
 */
#include "dsd-filters/tests/DsdFilterTestSupport.h"

#include "dsd-engine/io/DsfFormat.h"
#include "dsd-filters/renderer/RendererNotices.h"
#include "platform/registry/Registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <unistd.h>

namespace dsdfilters::testing {

using namespace platform::audio;

// Each call empties the folder, so a second call with the same name deletes what the first one's
// user put there.
std::filesystem::path TempFolder(const std::string& name)
{
    const char* home = std::getenv("HOME");
    std::filesystem::path folder = std::filesystem::path(home != nullptr ? home : "/tmp") / "dsd-filters" / name;
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

void StartGstreamer()
{
    // A second run would empty the machine settings and the registry folder while they are in use.
    static std::once_flag once;
    std::call_once(once, [] {
        // The settings the tests write are the files the renderer module reads.
        UseSuiteSettings();
        const std::filesystem::path machine = TempFolder("machine");
        setenv("QVLD_REGISTRY_MACHINE_DIR", machine.c_str(), 1);
        setenv("GST_PLUGIN_PATH", QVLD_GST_PLUGIN_DIR, 1);
        setenv("GST_REGISTRY", (TempFolder("gst") / "registry.bin").c_str(), 1);
        setenv("GST_REGISTRY_FORK", "no", 1);
        // No test reaches the machine's own system bus (its logind).
        setenv("DBUS_SYSTEM_BUS_ADDRESS", kNoSystemBus, 1);
        // Comes last because GStreamer reads its variables during initialization; setting them
        // afterwards would not move the plug-in path or the registry file.
        gst_init(nullptr, nullptr);
    });
}

// The length must give at least one byte a channel, as the first and last bytes are inspected. Ten
// seconds are 28224000 samples, or 3528000 bytes a channel; these fill 862 blocks of 4096, the
// last one with 2752 bytes of padding.
SDsfFile WriteDsf(const std::filesystem::path& path, double seconds, uint32_t seed)
{
    const uint64_t samples = static_cast<uint64_t>(seconds * kDsd64);
    const size_t bytes = samples / 8;
    SDsfFile file{path, std::vector<unsigned char>(bytes), std::vector<unsigned char>(bytes)};
    // The 32-bit arithmetic wraps on purpose, and the same seed gives the same bytes, so a failing
    // comparison can be repeated. The channels take different bytes of each value, so swapped
    // channels show.
    uint32_t x = seed * 2654435761u + 12345u;
    for (size_t i = 0; i < bytes; ++i) {
        x = x * 1664525u + 1013904223u;
        file.left[i] = static_cast<unsigned char>(x >> 24);
        file.right[i] = static_cast<unsigned char>(x >> 16);
    }
    // Neither channel begins or ends with the idle byte, so a played run can be found.
    for (auto* channel : {&file.left, &file.right})
        for (size_t i : {size_t{0}, bytes - 1})
            if ((*channel)[i] == 0x69)
                (*channel)[i] = 0x96;
    constexpr size_t kBlock = 4096;
    const size_t blocks = (bytes + kBlock - 1) / kBlock;
    SDSDHeader fmt = MakeDsfFmt(2);
    fmt.l64SampleCount = samples;
    // The data size counts whole padded blocks of both channels, while the sample count set above
    // holds the true length; a reader needs the latter to leave out the padding.
    const auto header = BuildDsfHeader(fmt, blocks * kBlock * 2, false);
    std::vector<unsigned char> out(header.begin(), header.end());
    for (size_t b = 0; b < blocks; ++b)
        for (const auto* channel : {&file.left, &file.right}) {
            const size_t from = b * kBlock;
            const size_t n = std::min(kBlock, bytes - from);
            out.insert(out.end(), channel->begin() + static_cast<long>(from), channel->begin() + static_cast<long>(from + n));
            // Adds nothing except in the last block, which the format wants filled up.
            out.insert(out.end(), kBlock - n, 0);
        }
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(out.data()), static_cast<long>(out.size()));
    return file;
}

namespace {
// The assertions return from this helper only, so a failed write marks the test as failed but the
// caller goes on.
void SetText(platform::RegistryHive hive, const char* key, const char* name, const std::string& value)
{
    platform::RegistryKey open;
    ASSERT_EQ(platform::RegistryKey::Create(hive, key, open), S_OK);
    // The stored size includes the terminating zero.
    ASSERT_EQ(open.SetValue(name, platform::REG_SZ, value.c_str(), static_cast<uint32_t>(value.size() + 1)), S_OK);
}
} // namespace

void SetUserText(const char* key, const char* name, const std::string& value)
{
    SetText(platform::RegistryHive::CurrentUser, key, name, value);
}

void SetMachineText(const char* key, const char* name, const std::string& value)
{
    SetText(platform::RegistryHive::LocalMachine, key, name, value);
}

void DeleteUserValue(const char* key, const char* name)
{
    platform::RegistryKey open;
    // A missing key is no failure: the value is then absent already, which is all the caller
    // wants.
    if (SUCCEEDED(platform::RegistryKey::Open(platform::RegistryHive::CurrentUser, key, open)))
        (void)open.DeleteValue(name);
}

CFakeDsdDriver::CFakeDsdDriver(FakeSwitchMode mode) : m_backend(std::make_shared<FakeAudioBackend>())
{
    FakeDeviceConfig config;
    config.mode = mode;
    // The device starts at the rate of the files WriteDsf makes.
    config.initialRate = kDsd64;
    m_device = std::make_shared<FakeAudioDevice>(kFakeDriver, config);
    m_backend->Add(m_device);
    AudioDriverList::Instance().AddBackend(m_backend);
    SetUserText(kAsioSettingsKey, "CurrentASIODriverName", kFakeDriver);
}

// Only the backend goes; the driver name stays in the user's settings, so a test that needs none
// has to delete it.
CFakeDsdDriver::~CFakeDsdDriver() { AudioDriverList::Instance().RemoveBackend(m_backend.get()); }

std::vector<unsigned char> AfterIdle(const std::vector<unsigned char>& played, size_t from)
{
    // The cut is exact only if the expected run starts with another byte than 0x69, which WriteDsf
    // ensures for a file's start. An offset past the end gives an empty result.
    while (from < played.size() && played[from] == 0x69)
        ++from;
    return {played.begin() + static_cast<long>(std::min(from, played.size())), played.end()};
}

GstMessage* WaitMessage(GstElement* pipeline, GstMessageType types, double seconds)
{
    GstBus* bus = gst_element_get_bus(pipeline);
    // Messages of other types that are queued before the match are dropped, so a later wait cannot
    // find them. Zero seconds looks only at what is already queued.
    GstMessage* message = gst_bus_timed_pop_filtered(bus, static_cast<GstClockTime>(seconds * GST_SECOND), types);
    gst_object_unref(bus);
    return message;
}

std::string MessageText(GstMessage* message)
{
    GError* error = nullptr;
    gchar* debug = nullptr;
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR)
        gst_message_parse_error(message, &error, &debug);
    else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_WARNING)
        gst_message_parse_warning(message, &error, &debug);
    else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_INFO)
        gst_message_parse_info(message, &error, &debug);
    std::string text = error != nullptr ? error->message : "";
    if (debug != nullptr)
        text += std::string(" | ") + debug;
    // Unlike g_free, g_error_free does not take null, and the error is null for other message
    // types.
    if (error != nullptr)
        g_error_free(error);
    g_free(debug);
    return text;
}

} // namespace dsdfilters::testing

/*
 * Runs one ASIO driver for the program: settles the driver and rate in the record, shows the
 * settings page, opens the device and passes audio between host and program. CreateDevice loads
 * the driver named in the record and stores the program's callbacks; Play and Stop then start and
 * end the stream, and DestroyDevice drops the callbacks and unloads. The host calls back through
 * static functions that reach the module by Instance(). The callbacks and m_streaming are shared
 * with those functions and are guarded by m_callbackLock. m_record is the module's own copy,
 * through which the page's choice travels back to the caller.
 */
#include "driver-modules/asio/CBWAsioDriverModule.h"

#include "driver-modules/asio/AsioPropertySheetDlg.h"
#include "driver-modules/asio/AsioConvert.h"
#include "driver-modules/common/DriverRecord.h"
#include "driver-modules/common/DriverResources.h"
#include "model/helpers/CBWRegistry.h"
#include "platform/text/NoCase.h"
#include "platform/text/Utf.h"

#include <QWidget>

#include <algorithm>
#include <cstring>

namespace drivermodules::asio {

namespace {

// Settles the requested rate against the driver's rates.
void SettleRate(DriverPropertyRecord& record, const std::vector<int32_t>& rates, bool highestWhenMissing)
{
    // With no rates known there is nothing to compare against, so the record keeps its rate.
    if (rates.empty())
        return;
    const double inEffect = record.sampleRate;
    if (std::find(rates.begin(), rates.end(), inEffect) != rates.end()) {
        AreaSet<double>(record, kAsioRequestedRate, inEffect);
        return;
    }
    // For a rate that is not accepted: with 44100, 48000 and 96000 listed and 88200 in the record,
    // the result is 96000 if highestWhenMissing is set, otherwise 44100. If neither 44100 nor
    // 48000 is listed, the first rate is taken.
    double rate = rates.back();
    if (!highestWhenMissing) {
        if (std::find(rates.begin(), rates.end(), 44100) != rates.end())
            rate = 44100;
        else if (std::find(rates.begin(), rates.end(), 48000) != rates.end())
            rate = 48000;
        else
            rate = rates.front();
    }
    AreaSet<double>(record, kAsioRequestedRate, rate);
    record.sampleRate = rate;
}

void SetBothNames(DriverPropertyRecord& record, const std::string& name)
{
    const std::u16string text = platform::Utf8ToUtf16(name);
    SetName(record.outputDevice, text);
    SetName(record.inputDevice, text);
}

} // namespace

// The trampolines get no context pointer from the host, so there has to be one module that they
// can find here.
CBWAsioDriverModule& CBWAsioDriverModule::Instance()
{
    static CBWAsioDriverModule module;
    return module;
}

CBWAsioDriverModule::CBWAsioDriverModule()
{
    RecordFresh(m_record);
}

CBWAsioDriverModule::~CBWAsioDriverModule()
{
    // The device goes first, so that no callback is left registered while the rest is taken down.
    // The page is deleted without Apply, since no caller's record is left to receive its choice.
    DestroyDevice();
    if (m_page)
        delete m_page.data();
}

void CBWAsioDriverModule::GetGuid(DriverGuid& out) const
{
    out = DriverGuid{0xF4B3ABA9u, 0xBFF8, 0x43C8, {0xBE, 0x14, 0x81, 0x89, 0xB5, 0x19, 0x18, 0x92}};
}

void CBWAsioDriverModule::GetPropertySize(int32_t& width, int32_t& height)
{
    width = kDriverPageWidth;
    height = kDriverPageHeight;
}

// Returns the host index of a driver, or -1. With `last` set, the last of several equal names is
// taken, which is also what the settings page selects.
int CBWAsioDriverModule::FindDriverNoCase(const std::string& name, bool last) const
{
    int found = -1;
    for (int i = 0; i < m_host.DriverCount(); ++i)
        if (platform::EqualsNoCase(m_host.DriverName(i), name)) {
            found = i;
            if (!last)
                break;
        }
    return found;
}

// Fills in a usable driver and rate without a page. It returns false and leaves the record alone
// when there is no driver; a missing or unknown name is replaced by the first driver.
bool CBWAsioDriverModule::GetDefaultSheet(DriverPropertyRecord& record)
{
    m_host.RebuildDriverList();
    if (m_host.DriverCount() == 0)
        return false;
    RecordCopy(m_record, record);
    const std::string current = platform::Utf16ToUtf8(NameOf(m_record.inputDevice));
    int index = current.empty() ? -1 : FindDriverNoCase(current, false);
    if (index < 0) {
        index = 0;
        SetBothNames(m_record, m_host.DriverName(0));
    }
    SettleRate(m_record, m_host.ProbeSampleRates(index), false);
    RecordCopy(record, m_record);
    return true;
}

void CBWAsioDriverModule::RebuildAndCountDrivers()
{
    m_host.RebuildDriverList();
    (void)AsioSection().WriteDword("DriverNum", static_cast<uint32_t>(m_host.DriverCount()), false);
}

// Apply has to come before the delete, because the page's choice lives only in the page until
// then.
void CBWAsioDriverModule::ClosePage(bool apply)
{
    if (m_page) {
        if (apply)
            m_page->Apply(m_record);
        delete m_page.data();
    }
    m_page.clear();
}

void CBWAsioDriverModule::CreateProperty(void* parent, int32_t, int32_t, DriverPropertyRecord& record)
{
    ClosePage(true);
    // Loaded once and kept by the module: the page holds only a plain pointer to it.
    if (!m_resources)
        m_resources = LoadDriverResources("AsioResPath");
    RecordCopy(m_record, record);
    if (parent != nullptr) {
        m_page = new AsioPropertySheetDlg(static_cast<QWidget*>(parent), *this, m_record, m_resources.get());
        m_page->show();
        // With a page open the caller's record is not written here; the choice comes back through
        // DestroyProperty.
        return;
    }
    // Without a parent there is no page, so the record is settled here by the page's opening
    // rules: last matching name, first driver if none, last listed rate if the wanted one is
    // missing.
    RebuildAndCountDrivers();
    if (m_host.DriverCount() > 0) {
        int index = FindDriverNoCase(platform::Utf16ToUtf8(NameOf(m_record.inputDevice)), true);
        if (index < 0) {
            index = 0;
            SetBothNames(m_record, m_host.DriverName(0));
        }
        SettleRate(m_record, m_host.ProbeSampleRates(index), true);
    }
    RecordCopy(record, m_record);
}

void CBWAsioDriverModule::DestroyProperty(DriverPropertyRecord& record)
{
    ClosePage(true);
    RecordCopy(record, m_record);
    // These fields describe an open device, and CreateDevice fills them from the driver. Only the
    // caller's record gets -1; m_record keeps its values.
    record.framesPerBuffer = -1;
    record.bufferCount = -1;
    record.inputChannels = -1;
    record.outputChannels = -1;
    record.bits = -1;
    record.sampleRate = AreaGet<double>(record, kAsioRequestedRate);
}

bool CBWAsioDriverModule::CreateDevice(DriverPropertyRecord& record, DriverOutputCallback output,
                                       DriverInputCallback input, void* user, DriverNotifyCallback notify,
                                       void* notifyContext)
{
    m_host.RebuildDriverList();
    m_deviceOpen = false;
    int index = -1;
    const std::u16string name(NameOf(record.outputDevice));
    // The name must match exactly here, including case, and the output name decides, while the
    // lookups for the page and the defaults ignore case and use the input name.
    for (int i = 0; i < m_host.DriverCount() && index < 0; ++i)
        if (platform::Utf8ToUtf16(m_host.DriverName(i)) == name)
            index = i;
    if (index < 0 || !m_host.LoadDriver(index, &OutputTrampoline, &InputTrampoline))
        return false;
    const double requested = AreaGet<double>(record, kAsioRequestedRate);
    (void)m_host.SetSampleRate(requested);
    int32_t frames = 0, inputs = 0, outputs = 0;
    (void)m_host.GetPreferredBufferSize(frames);
    (void)m_host.GetChannels(inputs, outputs);
    record.framesPerBuffer = frames;
    record.sampleRate = requested;
    record.bufferCount = 2;
    record.inputChannels = inputs;
    record.outputChannels = outputs;
    // A rate the driver does not run at would label every recording wrongly.
    double actual = 0.0;
    // From here on each failure has to unload the driver again, as it was loaded above.
    if (!m_host.GetSampleRate(actual) || actual != requested) {
        m_host.UnloadDriver();
        return false;
    }
    platform::audio::AsioChannelInfo info;
    // The sample size comes from the first output channel, or from the first input if the driver
    // has no outputs. A type that AsioTypeBits does not know gives 0, and the device is refused.
    const bool haveInfo = outputs > 0 ? m_host.GetChannelInfo(false, 0, info)
                                      : inputs > 0 && m_host.GetChannelInfo(true, 0, info);
    const int32_t bits = haveInfo ? AsioTypeBits(info.type) : 0;
    if (bits == 0) {
        m_host.UnloadDriver();
        return false;
    }
    record.bits = bits;
    int32_t inCount = 0, outCount = 0;
    for (int k = 0; k < kDriverAreaSlots; ++k) {
        // -1 stands for a slot with no channel; it stays if the slot is empty or its name is not
        // found.
        AreaSet<int32_t>(record, kDriverAreaInputMap + 4 * static_cast<size_t>(k), -1);
        AreaSet<int32_t>(record, kDriverAreaOutputMap + 4 * static_cast<size_t>(k), -1);
    }
    // Turns the slot names into channel numbers. If slot 2 holds the name of channel 5, 5 is
    // written at mapAt + 8 and the count rises by one. The count is of mapped slots, so two slots
    // with the same name count twice.
    const auto map = [&](size_t names, size_t mapAt, bool isInput, int32_t channels, int32_t& count) {
        for (int k = 0; k < kDriverAreaSlots; ++k) {
            const std::string slot = NameSlot(AreaBytes(record, names + kDriverAreaNameBytes * static_cast<size_t>(k)));
            if (slot.empty())
                continue;
            for (int32_t c = 0; c < channels; ++c) {
                platform::audio::AsioChannelInfo ci;
                if (m_host.GetChannelInfo(isInput, c, ci) && platform::EqualsNoCase(ci.name, slot)) {
                    AreaSet<int32_t>(record, mapAt + 4 * static_cast<size_t>(k), c);
                    ++count;
                    break;
                }
            }
        }
    };
    map(kDriverAreaInputNames, kDriverAreaInputMap, true, inputs, inCount);
    map(kDriverAreaOutputNames, kDriverAreaOutputMap, false, outputs, outCount);
    AreaSet<int32_t>(record, kDriverAreaInputMapCount, inCount);
    AreaSet<int32_t>(record, kDriverAreaOutputMapCount, outCount);
    {
        // The callbacks are set only once the device has passed every check, so a failed open
        // never stores them.
        std::lock_guard lock(m_callbackLock);
        m_user = user;
        m_output = output;
        m_input = input;
        m_notify = notify;
        m_notifyContext = notifyContext;
        m_streaming = false;
    }
    m_host.SetStreamLostHandler(&StreamLostTrampoline);
    m_deviceOpen = true;
    return true;
}

bool CBWAsioDriverModule::Play()
{
    if (!m_host.IsLoaded())
        return false;
    if (!m_host.CreateBuffers())
        return false;
    {
        std::lock_guard lock(m_callbackLock);
        // Set before Start, so that a stream lost while starting is already reported.
        m_streaming = true;
    }
    if (!m_host.Start()) {
        // A driver that does not start does not stream: say so.
        Stop();
        return false;
    }
    return true;
}

void CBWAsioDriverModule::Stop()
{
    {
        std::lock_guard lock(m_callbackLock);
        // Cleared before the host stops, so that the stop itself is not reported as a loss. The
        // lock is released before the host call, because the trampolines take it too.
        m_streaming = false;
    }
    m_host.StopAndDispose();
}

void CBWAsioDriverModule::DestroyDevice()
{
    {
        std::lock_guard lock(m_callbackLock);
        // Cleared before the unload: a block requested after this is filled with silence, and one
        // recorded is dropped.
        m_output = nullptr;
        m_input = nullptr;
        m_user = nullptr;
        m_notify = nullptr;
        m_notifyContext = nullptr;
        m_streaming = false;
    }
    m_host.UnloadDriver();
    m_deviceOpen = false;
}

void CBWAsioDriverModule::OutputTrampoline(int32_t channel, int32_t count, int32_t frames, float* samples)
{
    auto& self = Instance();
    DriverOutputCallback output;
    void* user;
    {
        // The pointers are copied under the lock and called after it is released, so a long
        // callback does not hold up Stop or DestroyDevice at the lock.
        std::lock_guard lock(self.m_callbackLock);
        output = self.m_output;
        user = self.m_user;
    }
    // The buffer has to be written in either case, or the driver would play whatever it held
    // before.
    if (output == nullptr)
        std::fill(samples, samples + frames, 0.0f);
    else
        output(channel, count, frames, samples, user);
}

void CBWAsioDriverModule::InputTrampoline(int32_t channel, int32_t count, int32_t frames, float* samples)
{
    auto& self = Instance();
    DriverInputCallback input;
    void* user;
    {
        std::lock_guard lock(self.m_callbackLock);
        input = self.m_input;
        user = self.m_user;
    }
    if (input != nullptr)
        input(channel, count, frames, samples, user);
}

void CBWAsioDriverModule::StreamLostTrampoline()
{
    auto& self = Instance();
    // Here the lock is held during the call: once Stop or DestroyDevice has cleared the flag, no
    // notification can begin. The receiver must therefore not wait for a thread that is in one of
    // them.
    std::lock_guard lock(self.m_callbackLock);
    if (self.m_streaming && self.m_notify != nullptr)
        self.m_notify(self.m_notifyContext, 0, 0);
}

} // namespace drivermodules::asio

// Null while no page is open.
drivermodules::asio::AsioPropertySheetDlg* drivermodules::asio::CBWAsioDriverModule::Page() const noexcept
{
    return m_page.data();
}

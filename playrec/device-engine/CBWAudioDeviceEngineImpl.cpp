/*
 * Runs the PCM drivers that the driver host has loaded. Open lists them into parallel vectors of
 * names, families and settings records, so one index addresses a driver in all of them. Settings
 * travel from the registry into the driver record and on to m_current, which OpenDevice hands to
 * the host; settings pages work on a second set, the edit records, until ApplySetup copies them
 * back. A requested rate and bit depth takes the same path through a page without a window, so
 * that the module can correct it. Methods that reach the host hold the recursive engine lock and
 * call one another under it, while audio blocks reach the sinks without it. A use-counted shared
 * instance closes the file.
 */
#include "playrec/device-engine/CBWAudioDeviceEngineImpl.h"

#include "driver-host/AudioDriverSettings.h"
#include "driver-host/DriverHost.h"
#include "model/helpers/CBWRegistry.h"
#include "model/helpers/SettingNames.h"
#include "model/helpers/Trace.h"
#include "platform/messages/Messages.h"
#include "platform/text/NoCase.h"
#include "platform/text/Utf.h"
#include "playrec/device-engine/ParentWindowSize.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// Both names are part of the key that Section builds, so changing either makes the engine look in
// another place and miss the driver settings already stored.
constexpr const char* kVendor = "Quenvar Corporation";
constexpr const char* kProduct = "Marovane Loomdeck";

CBWRegistry Section(const std::string& section)
{
    CBWRegistry key;
    key.SetKey(kVendor, kProduct, section);
    return key;
}

// The family is part of the path, so drivers that share a name in two families keep separate
// settings: "X" is stored under "DS\X" for one and "MME\X" for the other.
CBWRegistry DriverSection(const std::string& name, const std::string& type)
{
    return Section(std::string(kAudioDriverSection) + "\\" + type + "\\" + name);
}

std::string NameText(const char16_t* units)
{
    // The scan is bounded by the field size, so a name that fills its field without a terminator
    // is still read without running past the end.
    size_t n = 0;
    while (n < kDriverNameUnits && units[n] != u'\0')
        ++n;
    return platform::Utf16ToUtf8(std::u16string_view(units, n));
}

// At most 255 units and a terminator; a surrogate pair is never split.
void SetNameText(char16_t* units, const std::string& text)
{
    std::u16string wide = platform::Utf8ToUtf16(text);
    size_t n = std::min<size_t>(wide.size(), kDriverNameUnits - 1);
    // Only a cut text can end in half a pair, hence the test n < wide.size(). If the cut falls at
    // 255 units and unit 254 is a high surrogate, n drops to 254 and the whole character is left
    // out.
    if (n > 0 && n < wide.size() && wide[n - 1] >= 0xD800 && wide[n - 1] <= 0xDBFF)
        --n;
    std::memcpy(units, wide.data(), n * sizeof(char16_t));
    units[n] = u'\0';
}

// The offset counts bytes from the start of the whole record, not of its property part. Copying
// with memcpy avoids any demand on the alignment of the value inside the byte area.
int32_t AreaInt(const DriverDeviceRecord& r, size_t offset)
{
    int32_t v = 0;
    std::memcpy(&v, reinterpret_cast<const uint8_t*>(&r) + offset, sizeof v);
    return v;
}

void SetAreaInt(DriverDeviceRecord& r, size_t offset, int32_t v)
{
    std::memcpy(reinterpret_cast<uint8_t*>(&r) + offset, &v, sizeof v);
}

// Slots lie back to back, so slot 2 starts at base + 2 * kDriverAreaNameBytes. There is no check
// here: the caller keeps i within 0 to kDriverAreaSlots - 1.
char* AreaSlot(DriverDeviceRecord& r, size_t base, int i)
{
    return reinterpret_cast<char*>(&r) + base + static_cast<size_t>(i) * kDriverAreaNameBytes;
}

// Names, module area and the six numbers, GUID and latency: a whole record.
bool SameSettings(const DriverDeviceRecord& a, const DriverDeviceRecord& b)
{
    const DriverPropertyRecord& p = a.property;
    const DriverPropertyRecord& q = b.property;
    // The names are compared over their full arrays, so two records whose visible texts agree
    // still count as different when bytes after the terminator differ.
    return std::memcmp(p.outputDevice, q.outputDevice, sizeof p.outputDevice) == 0 &&
           std::memcmp(p.inputDevice, q.inputDevice, sizeof p.inputDevice) == 0 &&
           p.framesPerBuffer == q.framesPerBuffer && p.bufferCount == q.bufferCount && p.sampleRate == q.sampleRate &&
           p.inputChannels == q.inputChannels && p.outputChannels == q.outputChannels && p.bits == q.bits;
}

// A stored int, used only within its bounds.
bool ReadBounded(const CBWRegistry& key, const char* name, int32_t low, int32_t high, int32_t& out)
{
    // A missing, wrongly sized or out-of-range value leaves out untouched and returns false, so
    // the caller can supply its own default. A stored 0 with low 1, for instance, is refused.
    int32_t v = 0;
    if (!key.ReadBinary(name, &v, sizeof v) || v < low || v > high)
        return false;
    out = v;
    return true;
}

int32_t FallbackNumber(const char* name, const char* builtIn, int32_t low, int32_t high)
{
    std::string text = builtIn;
    (void)Section(kDriverFallbackSection).ReadStringHKLM(name, text);
    // atoi gives 0 for text that is not a number. With a low bound of 1 that falls outside the
    // range, so "abc" ends up as the built-in number, for example 7168.
    const int32_t v = std::atoi(text.c_str());
    return v >= low && v <= high ? v : std::atoi(builtIn);
}

// Recursive because locked methods call each other: SelectFamilyDriver takes it, then
// GetFamilyDeviceNames, then GetDriverSettingsByName, all on one thread. A plain mutex would
// deadlock there.
std::recursive_mutex g_engineLock;
// Guards only the shared pointer and its use count, and is separate from the engine lock.
std::mutex g_sharedLock;
CBWSharedAudioDeviceEngine* g_shared = nullptr;
int g_sharedUses = 0;

} // namespace

std::recursive_mutex& AudioDeviceEngineLock() noexcept { return g_engineLock; }

// ---- construction ----

CBWAudioDeviceEngineImpl::CBWAudioDeviceEngineImpl()
{
    // A zeroed record has a sample rate of 0.0, which OpenDevice takes as a sign that the format
    // still has to be settled.
    std::memset(&m_current, 0, sizeof m_current);
    CBWRegistry key = Section(kAudioDriverSection);
    std::string folder;
    // A stored folder wins; without one the default is used and also written back, so that it
    // becomes the stored folder for later engines.
    if (key.ReadString(kDriverPathValue, folder))
        m_driverFolder = folder;
    else
        SetDriverPath(DefaultDriverFolder().string());
}

// The host holds callbacks that carry this object as their context, so the device has to be closed
// before the object goes away.
CBWAudioDeviceEngineImpl::~CBWAudioDeviceEngineImpl() { (void)Close(); }

void CBWAudioDeviceEngineImpl::SetDriverPath(const std::string& folder)
{
    // The folder in memory counts for this run even if the registry write fails, as that result is
    // dropped.
    m_driverFolder = folder;
    (void)Section(kAudioDriverSection).WriteString(kDriverPathValue, folder, false);
}

// ---- open, close, selection ----

HRESULT CBWAudioDeviceEngineImpl::Open(void* parent, const std::string& driverFolder)
{
    Lock lock(AudioDeviceEngineLock());
    if (IsOpen())
        return E_FAIL;
    m_parent = parent;
    if (!driverFolder.empty())
        SetDriverPath(driverFolder);
    // A host left by an Open that listed no driver goes first: one host at a time.
    DriverHostDestroy();
    (void)DriverHostCreate(m_driverFolder);
    // The host's choice among these families lands in m_current. It is turned into an index only
    // after the records are loaded, because SelectDriverAt needs the driver count and replaces
    // m_current with the loaded record.
    const char* families[] = {"DS", "MME", "ASIO"};
    (void)DriverHostSelectDefault(&m_current, families, 3, true);
    try {
        m_driverNames.clear();
        m_typeNames.clear();
        m_driverRecords.clear();
        const int count = DriverHostGetCount();
        int width = 0, height = 0;
        ParentWindowSize(m_parent, width, height);
        for (int i = 0; i < count; ++i) {
            // Three bytes per unit are enough for UTF-8: a single UTF-16 unit needs at most three,
            // and a surrogate pair needs four for its two units. The buffer serves the name first
            // and then the family, so each is copied out before the next call.
            char text[260 * 3];
            DriverHostGetName(i, text, sizeof text);
            m_driverNames.emplace_back(text);
            DriverHostGetTypeName(i, text, sizeof text);
            m_typeNames.emplace_back(text);
            DriverDeviceRecord record;
            // LoadDriverSettings writes a device name only when one is stored, so the record must
            // start out empty or a missing name would leave undefined text.
            DriverRecordEmpty(record);
            LoadDriverSettings(m_driverNames.back(), m_typeNames.back(), record);
            int32_t w = 0, h = 0;
            DriverHostGetPropertySize(i, &w, &h);
            // The module validates the stored settings; the record gets its GUID.
            if (DriverHostCreateProperty(i, (width - w) / 2, (height - h - 30) / 2, nullptr, &record.property))
                (void)DriverHostDestroyProperty(i, &record);
            // The record is added last and after the module has seen it, so the list holds what
            // the module wrote back, and the number of records equals the number of complete
            // entries.
            m_driverRecords.push_back(record);
            // The first driver listed for a family becomes its remembered one. A name that is
            // already there stays, and Close does not clear it, so an earlier choice lasts through
            // a close and a new Open.
            if (std::string* memory = FamilyMemory(m_typeNames.back()); memory != nullptr && memory->empty())
                *memory = m_driverNames.back();
        }
        // Set only when the lists are complete, since a positive count is what makes IsOpen true
        // and lets the index methods through.
        m_driverCount = count;
    } catch (const std::bad_alloc&) {
        // When memory runs out, the drivers finished so far stay usable. If the third driver fails
        // after its name was added, there are 3 names and 2 records, so the count becomes 2.
        m_driverCount = static_cast<int>(std::min(m_driverNames.size(), m_driverRecords.size()));
    }
    (void)SelectDriverAt(DriverHostFindModule(&m_current));
    (void)BeginSetup();
    // Failure can also mean that drivers are listed but none could be opened. IsOpen is then true,
    // so the caller has to call Close before another Open can succeed.
    return m_driverCount < 1 || m_currentIndex < 0 ? E_FAIL : S_OK;
}

HRESULT CBWAudioDeviceEngineImpl::Close()
{
    Lock lock(AudioDeviceEngineLock());
    // A host can exist with a count of 0, after an Open that listed no driver, so both are tested.
    // The driver is released before the host is destroyed because closing its page, stream and
    // device goes through the host.
    if (m_driverCount > 0 || DriverHostExists()) {
        if (m_driverCount > 0)
            (void)ReleaseDriver(nullptr);
        DriverHostDestroy();
        m_driverCount = 0;
        m_deviceOpen = false;
        m_pageIndex = -1;
    }
    return S_OK;
}

bool CBWAudioDeviceEngineImpl::IsOpen() const { return m_driverCount > 0; }

// Gives a pointer to the member itself, so callers can change the remembered name through it.
// Other families give null, and callers then fall back on the first driver listed. Call it with
// the engine lock held.
std::string* CBWAudioDeviceEngineImpl::FamilyMemory(const std::string& type)
{
    if (platform::EqualsNoCase(type, "MME"))
        return &m_mmeDriverName;
    if (platform::EqualsNoCase(type, "DS"))
        return &m_dsDriverName;
    if (platform::EqualsNoCase(type, "ASIO"))
        return &m_asioDriverName;
    return nullptr;
}

int CBWAudioDeviceEngineImpl::FindDriverIndex(const std::string& driverName, const std::string& type) const
{
    Lock lock(AudioDeviceEngineLock());
    if (m_driverCount <= 0)
        return -1;
    // Name and family must both match, since one name may be listed under several families. The
    // vector size is checked as well as the count, so the index stays valid for the lists.
    for (int i = 0; i < m_driverCount && i < static_cast<int>(m_driverNames.size()); ++i)
        if (platform::EqualsNoCase(m_driverNames[static_cast<size_t>(i)], driverName) &&
            platform::EqualsNoCase(m_typeNames[static_cast<size_t>(i)], type))
            return i;
    return -1;
}

HRESULT CBWAudioDeviceEngineImpl::SelectDriver(const std::string& driverName, const std::string& type)
{
    Lock lock(AudioDeviceEngineLock());
    const int index = FindDriverIndex(driverName, type);
    if (m_driverCount <= 0 || index < 0)
        return E_FAIL;
    return SelectDriverAt(index);
}

HRESULT CBWAudioDeviceEngineImpl::SelectDriverAt(int index)
{
    Lock lock(AudioDeviceEngineLock());
    // Read before the release and the test opening, because OpenDevice resets m_streaming and the
    // wish to continue streaming would be lost.
    const bool wasStreaming = m_streaming;
    (void)ReleaseDriver(nullptr);
    // The old driver has already been released at this point, so a refused index leaves no driver
    // selected instead of going back to the previous one.
    if (index < 0 || m_pageIndex >= 0 || m_driverCount <= 0 || !ValidIndex(index))
        return E_FAIL;
    const auto i = static_cast<size_t>(index);
    m_currentIndex = DriverHostFindModule(&m_driverRecords[i]);
    m_current = m_driverRecords[i];
    if (std::string* memory = FamilyMemory(m_typeNames[i]))
        *memory = m_driverNames[i];
    // The opening tests whether the device works with the stored settings; a driver that fails it
    // does not stay selected.
    if (OpenDevice() < 0) {
        m_currentIndex = -1;
        return E_FAIL;
    }
    // Give the device a moment between its test opening and its start or close.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // A selected driver normally ends up with its device closed. When streaming is to resume, a
    // failed start still returns S_OK, so the caller has to ask IsStreaming.
    if (wasStreaming)
        m_streaming = DriverHostStart();
    else
        (void)CloseDevice();
    return S_OK;
}

HRESULT CBWAudioDeviceEngineImpl::ReleaseDriver(int* previousIndex)
{
    Lock lock(AudioDeviceEngineLock());
    // The index is reported before it is reset; -1 tells the caller that no driver was selected.
    if (previousIndex != nullptr)
        *previousIndex = m_currentIndex;
    if (m_currentIndex >= 0) {
        // The order matters: the page goes first, then the stream stops, and only then is the
        // device under them closed.
        if (m_pageIndex >= 0)
            (void)DriverHostDestroyProperty(m_currentIndex, &m_current);
        if (m_streaming)
            DriverHostStop();
        DriverHostCloseDevice();
        m_deviceOpen = false;
        m_currentIndex = -1;
    }
    return S_OK;
}

bool CBWAudioDeviceEngineImpl::SelectFamilyDriver(const std::string& type)
{
    Lock lock(AudioDeviceEngineLock());
    if (type.empty())
        return false;
    std::string input, output;
    // Called for its effect as well as its result: it fills an empty family memory with the first
    // listed driver, and it fails when the family has no driver at all.
    if (GetFamilyDeviceNames(type, &input, &output) < 0)
        return false;
    // The family's remembered driver, which GetFamilyDeviceNames has just settled.
    const std::string* memory = FamilyMemory(type);
    std::string name;
    if (memory != nullptr)
        name = *memory;
    else {
        // A family without a memory of its own uses its first listed driver each time.
        std::vector<std::string> names;
        if (GetDriverNamesOfType(type, names) >= 0 && !names.empty())
            name = names.front();
    }
    return !name.empty() && SelectDriver(name, type) >= 0;
}

// ---- queries ----

HRESULT CBWAudioDeviceEngineImpl::GetDriverFolder(std::string& folder) const
{
    Lock lock(AudioDeviceEngineLock());
    folder = m_driverFolder;
    return S_OK;
}

HRESULT CBWAudioDeviceEngineImpl::GetParentWindow(void** parent) const
{
    if (parent != nullptr)
        *parent = m_parent;
    return S_OK;
}

HRESULT CBWAudioDeviceEngineImpl::GetDriverCount(int* count) const
{
    Lock lock(AudioDeviceEngineLock());
    if (count != nullptr)
        *count = m_driverCount;
    return S_OK;
}

HRESULT CBWAudioDeviceEngineImpl::GetDriverNamesOfType(const std::string& type, std::vector<std::string>& names) const
{
    Lock lock(AudioDeviceEngineLock());
    if (m_driverCount <= 0)
        return E_FAIL;
    // While the engine is closed the list is left untouched, whereas an open engine without a
    // matching driver gives S_OK and an empty list.
    names.clear();
    for (size_t i = 0; i < m_typeNames.size(); ++i)
        if (platform::EqualsNoCase(m_typeNames[i], type))
            names.push_back(m_driverNames[i]);
    return S_OK;
}

HRESULT CBWAudioDeviceEngineImpl::GetDriverNames(std::vector<std::string>& names) const
{
    Lock lock(AudioDeviceEngineLock());
    names = m_driverNames;
    return m_driverCount == 0 ? E_FAIL : S_OK;
}

HRESULT CBWAudioDeviceEngineImpl::GetTypeNamesOfDriver(const std::string& driverName,
                                                       std::vector<std::string>& types) const
{
    Lock lock(AudioDeviceEngineLock());
    if (m_driverCount <= 0)
        return E_FAIL;
    types.clear();
    for (size_t i = 0; i < m_driverNames.size(); ++i)
        if (platform::EqualsNoCase(m_driverNames[i], driverName))
            types.push_back(m_typeNames[i]);
    return S_OK;
}

HRESULT CBWAudioDeviceEngineImpl::GetDriverTypeNames(std::vector<std::string>& types) const
{
    Lock lock(AudioDeviceEngineLock());
    // There is one entry per driver, in driver order, so families repeat: two "DS" drivers and one
    // "ASIO" driver give "DS", "DS", "ASIO". Each entry belongs to the name at the same place in
    // GetDriverNames.
    types = m_typeNames;
    return m_driverCount == 0 ? E_FAIL : S_OK;
}

bool CBWAudioDeviceEngineImpl::IsDriverSelected() const
{
    Lock lock(AudioDeviceEngineLock());
    return m_currentIndex >= 0;
}

HRESULT CBWAudioDeviceEngineImpl::GetDriverSettingsByName(DriverDeviceRecord* out, const std::string& driverName,
                                                          const std::string& type) const
{
    Lock lock(AudioDeviceEngineLock());
    const int index = FindDriverIndex(driverName, type);
    if (m_driverCount <= 0 || index < 0)
        return E_FAIL;
    return GetDriverSettings(out, index);
}

HRESULT CBWAudioDeviceEngineImpl::GetDriverSettings(DriverDeviceRecord* out, int index) const
{
    Lock lock(AudioDeviceEngineLock());
    // What is handed out is the applied record, not the edit copy, so changes made on a page show
    // up here only after ApplySetup.
    if (m_pageIndex >= 0 || m_driverCount <= 0 || index >= m_driverCount || out == nullptr)
        return E_FAIL;
    if (index < 0)
        *out = m_current;
    else if (index < static_cast<int>(m_driverRecords.size()))
        *out = m_driverRecords[static_cast<size_t>(index)];
    else
        return E_FAIL;
    return S_OK;
}

HRESULT CBWAudioDeviceEngineImpl::GetSelectedDriverIndex(int* index) const
{
    Lock lock(AudioDeviceEngineLock());
    if (index != nullptr)
        *index = m_currentIndex;
    return m_currentIndex >= 0 ? S_OK : E_FAIL;
}

bool CBWAudioDeviceEngineImpl::GetSelectedDeviceNames(std::vector<std::string>& names) const
{
    Lock lock(AudioDeviceEngineLock());
    const std::string input = NameText(m_current.property.inputDevice);
    const std::string output = NameText(m_current.property.outputDevice);
    // Both names are appended, input first, without clearing the list, and they are added even
    // when one is empty and the result is false.
    names.push_back(input);
    names.push_back(output);
    return !input.empty() && !output.empty();
}

HRESULT CBWAudioDeviceEngineImpl::GetFamilyDeviceNames(const std::string& type, std::string* inputDevice,
                                                       std::string* outputDevice)
{
    Lock lock(AudioDeviceEngineLock());
    if (inputDevice != nullptr)
        inputDevice->clear();
    if (outputDevice != nullptr)
        outputDevice->clear();
    const std::string family = type.empty() ? std::string("DS") : type;
    std::string* memory = FamilyMemory(family);
    std::string name = memory != nullptr ? *memory : std::string();
    // Nothing remembered yet: the first listed driver is taken and remembered, so later calls for
    // this family agree on the same driver.
    if (name.empty()) {
        std::vector<std::string> names;
        if (GetDriverNamesOfType(family, names) >= 0 && !names.empty()) {
            name = names.front();
            if (memory != nullptr)
                *memory = name;
        }
    }
    if (name.empty())
        return E_FAIL;
    DriverDeviceRecord record;
    DriverRecordEmpty(record);
    // While a settings page is open, or when the remembered driver is not in the list, no record
    // can be read. The call still returns S_OK and the names stay empty.
    if (GetDriverSettingsByName(&record, name, family) >= 0) {
        if (inputDevice != nullptr)
            *inputDevice = NameText(record.property.inputDevice);
        if (outputDevice != nullptr)
            *outputDevice = NameText(record.property.outputDevice);
    }
    return S_OK;
}

// The result is S_OK even when the family has no driver, so callers of the three family methods
// must look for empty names instead.
HRESULT CBWAudioDeviceEngineImpl::GetDsDeviceNames(std::string* inputDevice, std::string* outputDevice)
{
    (void)GetFamilyDeviceNames("DS", inputDevice, outputDevice);
    return S_OK;
}

HRESULT CBWAudioDeviceEngineImpl::GetMmeDeviceNames(std::string* inputDevice, std::string* outputDevice)
{
    (void)GetFamilyDeviceNames("MME", inputDevice, outputDevice);
    return S_OK;
}

HRESULT CBWAudioDeviceEngineImpl::GetAsioDeviceNames(std::string* inputDevice, std::string* outputDevice)
{
    (void)GetFamilyDeviceNames("ASIO", inputDevice, outputDevice);
    return S_OK;
}

HRESULT CBWAudioDeviceEngineImpl::GetSettingsPageSizeByName(int* width, int* height, const std::string& driverName,
                                                            const std::string& type)
{
    Lock lock(AudioDeviceEngineLock());
    const int index = FindDriverIndex(driverName, type);
    if (m_driverCount <= 0 || index < 0)
        return E_FAIL;
    return GetSettingsPageSize(width, height, index);
}

HRESULT CBWAudioDeviceEngineImpl::GetSettingsPageSize(int* width, int* height, int index)
{
    Lock lock(AudioDeviceEngineLock());
    if (m_driverCount <= 0)
        return E_FAIL;
    // A negative index stands for the selected driver; if there is none it stays negative and the
    // next test refuses it.
    if (index < 0)
        index = m_currentIndex;
    if (index < 0 || index >= m_driverCount)
        return E_FAIL;
    int32_t w = 0, h = 0;
    DriverHostGetPropertySize(index, &w, &h);
    if (width != nullptr)
        *width = w;
    if (height != nullptr)
        *height = h;
    return S_OK;
}

bool CBWAudioDeviceEngineImpl::IsSettingsPageOpen() const
{
    Lock lock(AudioDeviceEngineLock());
    return m_pageIndex >= 0;
}

// ---- device ----

HRESULT CBWAudioDeviceEngineImpl::OpenDevice()
{
    Lock lock(AudioDeviceEngineLock());
    (void)CloseDevice();
    // The device has been closed just above on purpose. SetRequestedFormat opens and closes a
    // settings page, and a page that finds the device open would reopen it afterwards, back into
    // this method. The accepted format comes back through the members, so the two locals are not
    // read again.
    if (m_current.property.sampleRate == 0.0 || m_requestedRate != m_current.property.sampleRate ||
        m_requestedBits != m_current.property.bits) {
        int rate = static_cast<int>(m_requestedRate);
        int bits = m_requestedBits;
        (void)SetRequestedFormat(&rate, &bits);
    }
    // The host receives this object as the context of both callbacks, so it must stay alive while
    // the device is open. m_current goes in by pointer, and the channel maps below are read from
    // it afterwards.
    const bool ok = DriverHostOpenDevice(m_parent, &m_current, &OnDriverBlock, this, &PostError, this);
    if (ok) {
        const DriverPropertyRecord& p = m_current.property;
        // A snapshot of the format the device was opened with. It survives CloseDevice, so a test
        // opening leaves its values available to the queries.
        m_openFormat = {p.inputChannels, p.outputChannels, p.bufferCount, p.framesPerBuffer, p.bits,
                        static_cast<int>(p.sampleRate)};
        // Only device channels that exist: a bad map must not index past the buffers.
        const auto readMap = [this](size_t countAt, size_t entriesAt, int channels, ChannelMap& map) {
            map = ChannelMap{};
            const int count = std::min(AreaInt(m_current, countAt), kDriverAreaSlots);
            // A count above the number of slots is cut down, and a negative one runs no loop.
            // Refused entries leave no gap: with 2 channels, the entries 0, 5, 1 become 0, 1 and
            // the count is 2.
            for (int i = 0; i < count; ++i) {
                const int32_t e = AreaInt(m_current, entriesAt + static_cast<size_t>(i) * 4);
                if (e >= 0 && e < channels)
                    map.entries[static_cast<size_t>(map.count++)] = e;
            }
        };
        readMap(kDriverAreaInputMapCount, kDriverAreaInputMap, p.inputChannels, m_inputMap);
        readMap(kDriverAreaOutputMapCount, kDriverAreaOutputMap, p.outputChannels, m_outputMap);
    } else {
        // A device that cannot be opened also deselects the driver, so IsDriverSelected turns
        // false.
        m_currentIndex = -1;
    }
    m_deviceOpen = ok;
    m_streaming = false;
    return ok ? S_OK : E_FAIL;
}

HRESULT CBWAudioDeviceEngineImpl::CloseDevice()
{
    Lock lock(AudioDeviceEngineLock());
    if (m_deviceOpen) {
        m_deviceOpen = false;
        if (m_streaming)
            DriverHostStop();
        DriverHostCloseDevice();
    }
    return S_OK;
}

// ---- streaming ----

HRESULT CBWAudioDeviceEngineImpl::SetPlaybackSink(CBWAudioStreamSink* sink)
{
    // The engine does not own the sink. A block already running on the driver's thread may still
    // use the old one after this returns, so the caller must keep it alive until no such block can
    // be running.
    m_playbackSink = sink;
    return S_OK;
}

HRESULT CBWAudioDeviceEngineImpl::SetRecordSink(CBWAudioStreamSink* sink)
{
    m_recordSink = sink;
    return S_OK;
}

void CBWAudioDeviceEngineImpl::SetErrorNotification(platform::TargetHandle target, platform::MessageId message)
{
    // PostError needs both values: an empty target or a message of 0 switches the notices off.
    m_notifyTarget = target.value;
    m_notifyMessage = message;
}

void CBWAudioDeviceEngineImpl::PostError(void* context, uint32_t first, int32_t second)
{
    auto* self = static_cast<CBWAudioDeviceEngineImpl*>(context);
    if (self == nullptr)
        return;
    const platform::TargetHandle target{self->m_notifyTarget.load()};
    const platform::MessageId message = self->m_notifyMessage.load();
    if (target && message != 0)
        (void)platform::PostMessage(target, message, first, second);
}

HRESULT CBWAudioDeviceEngineImpl::StartStreaming()
{
    // Starting twice counts as success without a second call into the host. A closed device is
    // refused, because this method does not open it.
    bool started = false;
    {
        Lock lock(AudioDeviceEngineLock());
        if (!m_deviceOpen)
            started = false;
        else if (m_streaming)
            started = true;
        else
            started = DriverHostStart();
        m_streaming = started;
    }
    return started ? S_OK : E_FAIL;
}

HRESULT CBWAudioDeviceEngineImpl::StopStreaming()
{
    Lock lock(AudioDeviceEngineLock());
    // Stopping when nothing runs does nothing and still succeeds, so callers need not check first.
    if (m_deviceOpen && m_streaming) {
        m_streaming = false;
        DriverHostStop();
    }
    return S_OK;
}

int CBWAudioDeviceEngineImpl::GetSampleRate(int) const
{
    Lock lock(AudioDeviceEngineLock());
    const double rate = m_deviceOpen ? m_openFormat.sampleRate : std::trunc(m_current.property.sampleRate);
    // Converting a double outside the int range is undefined, so such rates give 0, as do zero,
    // negative and not-a-number values, for which the comparisons fail.
    return rate > 0.0 && rate < 2147483647.0 ? static_cast<int>(rate) : 0;
}

int CBWAudioDeviceEngineImpl::GetChannelCount(int which) const
{
    Lock lock(AudioDeviceEngineLock());
    int count = 0;
    // 0 asks for the inputs and 1 for the outputs; other values give 0 channels, and a negative
    // count is raised to 0 as well.
    if (which == 0)
        count = m_deviceOpen ? m_current.property.inputChannels : m_openFormat.inputChannels;
    else if (which == 1)
        count = m_deviceOpen ? m_current.property.outputChannels : m_openFormat.outputChannels;
    return std::max(count, 0);
}

int CBWAudioDeviceEngineImpl::GetFramesPerBuffer() const
{
    Lock lock(AudioDeviceEngineLock());
    // Comes from the last successful opening, so it keeps its value after the device has been
    // closed.
    return m_openFormat.framesPerBuffer;
}

HRESULT CBWAudioDeviceEngineImpl::GetChannelMaps(std::vector<uint32_t>& inputs, std::vector<uint32_t>& outputs) const
{
    Lock lock(AudioDeviceEngineLock());
    inputs.clear();
    outputs.clear();
    const auto copy = [](const ChannelMap& map, std::vector<uint32_t>& out) {
        // A negative entry ends the map, since it could not be expressed as an unsigned channel
        // number.
        for (int i = 0; i < map.count && i < kDriverAreaSlots; ++i) {
            const int e = map.entries[static_cast<size_t>(i)];
            if (e < 0)
                break;
            out.push_back(static_cast<uint32_t>(e));
        }
    };
    copy(m_inputMap, inputs);
    copy(m_outputMap, outputs);
    return S_OK;
}

// Called by the host for each block of audio, with the engine as user. It takes no lock, so a
// thread that holds the engine lock while stopping the device cannot block it. Playback is served
// before recording, and a side without buffers or without a sink is skipped.
void CBWAudioDeviceEngineImpl::OnDriverBlock(int32_t inputCount, int32_t outputCount, int32_t frames, float** inputs,
                                             float** outputs, void* user)
{
    auto* self = static_cast<CBWAudioDeviceEngineImpl*>(user);
    if (self == nullptr)
        return;
    // The playback sink is offered at most 6 channels: on an 8-channel device it gets 6, and the
    // last two buffers are not passed to it. The sink pointer is loaded once, so the test and the
    // call use the same sink.
    if (outputs != nullptr)
        if (CBWAudioStreamSink* sink = self->m_playbackSink.load(std::memory_order_acquire))
            sink->RenderBlock(std::min(outputCount, 6), frames, outputs, sink);
    // Recording passes the input count on unchanged, without the limit that playback has.
    if (inputs != nullptr)
        if (CBWAudioStreamSink* sink = self->m_recordSink.load(std::memory_order_acquire))
            sink->CaptureBlock(inputCount, frames, inputs, sink);
}

// ---- driver set-up ----

HRESULT CBWAudioDeviceEngineImpl::BeginSetup()
{
    Lock lock(AudioDeviceEngineLock());
    try {
        // Edits that were not applied are lost here. If the copy fails, the edit records end up
        // empty, and OpenSettingsPage then refuses every index instead of using half a list.
        m_editRecords = m_driverRecords;
    } catch (const std::bad_alloc&) {
        m_editRecords.clear();
        return E_FAIL;
    }
    return S_OK;
}

HRESULT CBWAudioDeviceEngineImpl::ApplySetup()
{
    Lock lock(AudioDeviceEngineLock());
    // Saving is best effort: a failed registry write does not stop the other drivers or change the
    // result.
    for (size_t i = 0; i < m_driverRecords.size() && i < m_editRecords.size(); ++i) {
        m_driverRecords[i] = m_editRecords[i];
        (void)SaveDriverSettings(m_driverNames[i], m_typeNames[i], m_editRecords[i]);
        // m_current is a copy, so it has to follow its record. An open device is not reopened
        // here; the new values reach it at the next OpenDevice.
        if (static_cast<int>(i) == m_currentIndex)
            m_current = m_editRecords[i];
    }
    return S_OK;
}

HRESULT CBWAudioDeviceEngineImpl::OpenSettingsPageByName(const std::string& driverName, const std::string& type,
                                                         void* parent, int x, int y)
{
    Lock lock(AudioDeviceEngineLock());
    const int index = FindDriverIndex(driverName, type);
    if (m_driverCount <= 0 || index < 0)
        return E_FAIL;
    return OpenSettingsPage(index, parent, x, y);
}

HRESULT CBWAudioDeviceEngineImpl::OpenSettingsPage(int index, void* parent, int x, int y)
{
    Lock lock(AudioDeviceEngineLock());
    // A page that replaces another keeps what the first one interrupted.
    const bool replacing = m_pageIndex >= 0;
    if (!replacing)
        m_wasStreaming = m_wasOpen = false;
    if (m_driverCount <= 0)
        return E_FAIL;
    // The stream is stopped before the device is closed because StopStreaming acts only while the
    // device is open. The two flags tell RestoreAfterPage what to bring back.
    if (m_streaming) {
        (void)StopStreaming();
        m_wasStreaming = true;
    }
    if (m_deviceOpen) {
        (void)CloseDevice();
        m_wasOpen = true;
    }
    if (replacing) {
        // The earlier page's settings are still taken into its edit record, but the device is not
        // restored in between, as the next page would only interrupt it again.
        bool ok = false;
        CloseOpenPage(nullptr, ok);
    }
    if (index < 0)
        index = m_currentIndex;
    if (index < 0 || index >= m_driverCount || index >= static_cast<int>(m_editRecords.size())) {
        RestoreAfterPage(); // a refused page leaves the device as it was
        return E_FAIL;
    }
    DriverDeviceRecord& edit = m_editRecords[static_cast<size_t>(index)];
    // The page starts from the requested format, not from the one last saved for this driver, so
    // the module judges the values that the program wants to use.
    edit.property.sampleRate = m_requestedRate;
    edit.property.bits = m_requestedBits;
    const bool ok = DriverHostCreateProperty(index, x, y, parent, &edit.property);
    // Set whether or not the host took the page, so that closing it restores the device.
    m_pageIndex = index;
    return ok ? S_OK : E_FAIL;
}

// Needs an open page, that is m_pageIndex of 0 or more, as the index is used without a check for
// negative values. It does not restore the device; that is left to the caller.
void CBWAudioDeviceEngineImpl::CloseOpenPage(int* index, bool& ok)
{
    ok = false;
    // The edit records can have been emptied by a failed BeginSetup while the page was open. There
    // is then no record to take the settings, so the page is only forgotten.
    if (m_pageIndex >= static_cast<int>(m_editRecords.size())) {
        m_pageIndex = -1;
        return;
    }
    DriverDeviceRecord& edit = m_editRecords[static_cast<size_t>(m_pageIndex)];
    (void)DriverHostDestroyProperty(m_pageIndex, &edit);
    // The module writes its settings into the edit record when the page is destroyed; a sample
    // rate above 0 is taken as the sign that they are usable.
    ok = edit.property.sampleRate > 0.0;
    edit.extraLatencyBlocks = 0;
    if (index != nullptr)
        *index = m_pageIndex;
    m_pageIndex = -1;
}

HRESULT CBWAudioDeviceEngineImpl::CloseSettingsPage(int* index)
{
    Lock lock(AudioDeviceEngineLock());
    if (m_pageIndex < 0 || m_pageIndex >= static_cast<int>(m_editRecords.size()))
        return E_FAIL;
    bool ok = false;
    CloseOpenPage(index, ok);
    // The page index is already -1 here, which matters because reopening the device may run a page
    // of its own, and that one would otherwise be treated as a replacement. The device is restored
    // even when the settings were refused, and it reopens with m_current, not with the edit
    // record.
    RestoreAfterPage();
    return ok ? S_OK : E_FAIL;
}

HRESULT CBWAudioDeviceEngineImpl::CancelSettingsPage(int* index)
{
    Lock lock(AudioDeviceEngineLock());
    if (m_pageIndex < 0)
        return E_FAIL;
    // The host hands the page's settings back as it closes, so they go into a throwaway copy and
    // the edit record does not receive them.
    DriverDeviceRecord scratch = m_current;
    (void)DriverHostDestroyProperty(m_pageIndex, &scratch);
    if (index != nullptr)
        *index = m_pageIndex;
    m_pageIndex = -1;
    RestoreAfterPage();
    return S_OK;
}

void CBWAudioDeviceEngineImpl::RestoreAfterPage()
{
    // Taken first: reopening may push the format through a page of its own.
    const bool reopen = m_wasOpen;
    bool restart = m_wasStreaming;
    m_wasOpen = m_wasStreaming = false;
    // Streaming is restarted only on a device that really reopened. If both were interrupted and
    // the reopening fails, both stay off and the driver is deselected by OpenDevice.
    if (reopen && OpenDevice() < 0)
        restart = false;
    if (restart)
        m_streaming = DriverHostStart();
}

HRESULT CBWAudioDeviceEngineImpl::OpenDriverSheet(int driverIndex, QWidget* parent, int x, int y)
{
    return OpenSettingsPage(driverIndex, parent, x, y);
}

// Throws away edits that were not applied by taking fresh copies of the driver records; the index
// is reported as -1.
HRESULT CBWAudioDeviceEngineImpl::RestoreDriverSheet(int* resultIndex)
{
    if (resultIndex != nullptr)
        *resultIndex = -1;
    return BeginSetup();
}

// Rate and bits go both ways: the caller passes what it wants and reads back what was accepted.
// The steps are to store the wish, save it in the driver's record, let the module check it, and
// read the outcome.
HRESULT CBWAudioDeviceEngineImpl::SetRequestedFormat(int* rate, int* bits)
{
    Lock lock(AudioDeviceEngineLock());
    if (rate == nullptr || bits == nullptr)
        return E_INVALIDARG;
    m_requestedRate = static_cast<double>(*rate);
    m_requestedBits = *bits;
    if (m_currentIndex >= static_cast<int>(m_driverRecords.size()))
        return E_FAIL;
    // Without a selected driver the format is only kept in m_current. The page below is then
    // refused, so the result is E_FAIL, yet the requested values remain set for a later opening.
    if (m_currentIndex < 0) {
        m_current.property.sampleRate = m_requestedRate;
        m_current.property.bits = m_requestedBits;
    } else {
        DriverDeviceRecord& driver = m_driverRecords[static_cast<size_t>(m_currentIndex)];
        // Nothing would change, so the registry write and the page, which would interrupt an open
        // device, are skipped.
        if (SameSettings(driver, m_current) && driver.property.sampleRate == m_requestedRate &&
            driver.property.bits == m_requestedBits)
            return S_OK;
        driver.property.sampleRate = m_requestedRate;
        driver.property.bits = m_requestedBits;
        (void)SaveDriverSettings(m_driverNames[static_cast<size_t>(m_currentIndex)],
                                 m_typeNames[static_cast<size_t>(m_currentIndex)], driver);
        // This must happen before the page closes. Closing it may reopen the device from
        // m_current, and OpenDevice would see a format mismatch and call this method again.
        m_current = driver;
    }
    // The module checks the values on a page without a window.
    (void)OpenSettingsPage(m_currentIndex, nullptr, 0, 0);
    // The module's verdict is kept while the steps below still run, so the caller learns the
    // values in force even when the result is a failure.
    const HRESULT hr = CloseSettingsPage(nullptr);
    (void)ApplySetup();
    // ApplySetup has brought the checked record into m_current. If 96000 was asked for and the
    // module settled on 48000, the caller gets 48000, and the requested rate becomes 48000 too, so
    // the next OpenDevice finds them equal and does not ask again.
    const double accepted = std::trunc(m_current.property.sampleRate);
    *rate = accepted > -2147483648.0 && accepted < 2147483647.0 ? static_cast<int>(accepted) : 0;
    *bits = m_current.property.bits;
    m_requestedRate = static_cast<double>(*rate);
    m_requestedBits = *bits;
    return hr;
}

void CBWAudioDeviceEngineImpl::LoadDriverSettings(const std::string& driverName, const std::string& type,
                                                  DriverDeviceRecord& record)
{
    const CBWRegistry key = DriverSection(driverName, type);
    DriverPropertyRecord& p = record.property;
    // One buffer serves all the texts below; each is used only directly after a successful read.
    std::string text;
    if (key.ReadString(kOutputDriverName, text))
        SetNameText(p.outputDevice, text);
    if (key.ReadString(kInputDriverName, text))
        SetNameText(p.inputDevice, text);
    // Stored numbers reach a module only within the bounds the host accepts.
    if (!ReadBounded(key, "SampleNum", 1, kDriverMaxFrames, p.framesPerBuffer))
        p.framesPerBuffer = FallbackNumber(kDxBufferSize, "7168", 1, kDriverMaxFrames);
    if (!ReadBounded(key, "SampleBufNum", 1, kDriverMaxBuffers, p.bufferCount))
        p.bufferCount = FallbackNumber(kDxBufferNum, "7", 1, kDriverMaxBuffers);
    // The rate is stored as the raw bytes of a double. A missing, non-positive or too high value
    // becomes 44100.
    double rate = 0.0;
    p.sampleRate = key.ReadBinary("SampleRate", &rate, sizeof rate) && rate > 0.0 && rate <= kDriverMaxRate ? rate
                                                                                                            : 44100.0;
    if (!ReadBounded(key, "InChannel", 0, kDriverMaxChannels, p.inputChannels))
        p.inputChannels = 2;
    if (!ReadBounded(key, "OutChannel", 0, kDriverMaxChannels, p.outputChannels))
        p.outputChannels = 2;
    if (!ReadBounded(key, "SampleBit", 1, kDriverMaxBits, p.bits))
        p.bits = 16;
    for (int i = 0; i < kDriverAreaSlots; ++i) {
        char name[32];
        const struct {
            size_t base;
            const char* format;
        } slots[] = {{kDriverAreaInputNames, "DefaultInCh%d"}, {kDriverAreaOutputNames, "DefaultOutCh%d"}};
        for (const auto& s : slots) {
            char* slot = AreaSlot(record, s.base, i);
            // Clearing the whole slot first ends the name with a zero byte, since at most
            // kDriverAreaNameBytes - 1 bytes are copied, and it leaves an empty name where nothing
            // is stored.
            std::memset(slot, 0, kDriverAreaNameBytes);
            // Slot 3 reads "DefaultInCh3" and "DefaultOutCh3"; SaveDriverSettings writes the same
            // names, so the two must be changed together.
            std::snprintf(name, sizeof name, s.format, i);
            if (key.ReadString(name, text))
                std::memcpy(slot, text.data(), std::min<size_t>(text.size(), kDriverAreaNameBytes - 1));
        }
    }
}

HRESULT CBWAudioDeviceEngineImpl::SaveDriverSettings(const std::string& driverName, const std::string& type,
                                                     DriverDeviceRecord& record)
{
    CBWRegistry key = DriverSection(driverName, type);
    const DriverPropertyRecord& p = record.property;
    // Empty device names are not written, so a record without a device keeps the names stored
    // earlier.
    const std::string output = NameText(p.outputDevice);
    const std::string input = NameText(p.inputDevice);
    if (!output.empty())
        (void)key.WriteString(kOutputDriverName, output, false);
    if (!input.empty())
        (void)key.WriteString(kInputDriverName, input, false);
    // Numbers of 0 or less are not written either; the value stored before, if there is one,
    // remains.
    const auto writeInt = [&key](const char* name, int32_t v) {
        if (v > 0)
            (void)key.WriteBinary(name, &v, sizeof v, false);
    };
    writeInt("SampleNum", p.framesPerBuffer);
    writeInt("SampleBufNum", p.bufferCount);
    if (p.sampleRate > 0.0)
        (void)key.WriteBinary("SampleRate", &p.sampleRate, sizeof p.sampleRate, false);
    writeInt("InChannel", p.inputChannels);
    writeInt("OutChannel", p.outputChannels);
    writeInt("SampleBit", p.bits);
    // The channel names are written only when the record is marked as changed, which spares two
    // writes per slot on an ordinary save.
    if (AreaInt(record, kDriverAreaNamesChanged) == 1) {
        char name[32];
        for (int i = 0; i < kDriverAreaSlots; ++i) {
            // The slots are read with strnlen because a name may fill its slot without a
            // terminator.
            const char* in = AreaSlot(record, kDriverAreaInputNames, i);
            const char* out = AreaSlot(record, kDriverAreaOutputNames, i);
            std::snprintf(name, sizeof name, "DefaultInCh%d", i);
            (void)key.WriteString(name, std::string(in, strnlen(in, kDriverAreaNameBytes)), false);
            std::snprintf(name, sizeof name, "DefaultOutCh%d", i);
            (void)key.WriteString(name, std::string(out, strnlen(out, kDriverAreaNameBytes)), false);
        }
        // The mark is cleared in the caller's record, which is why the record is not const here;
        // the next save of it then skips the names.
        SetAreaInt(record, kDriverAreaNamesChanged, 0);
    }
    return S_OK;
}

// ---- the shared instance ----

CBWAudioDeviceEngineImpl* AcquireSharedDeviceEngine()
{
    std::lock_guard guard(g_sharedLock);
    if (g_shared == nullptr) {
        try {
            // If construction throws, the caller gets null and the count stays as it was, so there
            // is nothing to release.
            g_shared = new CBWSharedAudioDeviceEngine(); // owned through the use count
        } catch (...) {
            return nullptr;
        }
    }
    // Each successful call must be matched by one ReleaseSharedDeviceEngine, or the engine and its
    // open device stay until the program ends.
    ++g_sharedUses;
    return g_shared;
}

void ReleaseSharedDeviceEngine(CBWAudioDeviceEngineImpl** engine)
{
    if (engine == nullptr || *engine == nullptr)
        return;
    CBWAudioDeviceEngineImpl* doomed = nullptr;
    {
        std::lock_guard guard(g_sharedLock);
        // With 2 uses the count falls to 1 and the engine stays; with 1 it is taken out of the
        // global pointer and deleted. An engine that is not the shared one has no count and is
        // deleted at once.
        if (*engine == g_shared) {
            if (g_sharedUses < 2) {
                doomed = g_shared;
                g_shared = nullptr;
                g_sharedUses = 0;
            } else {
                --g_sharedUses;
            }
        } else {
            doomed = *engine;
        }
    }
    // Deleted after the lock is left, because the destructor closes the device under the engine
    // lock and can take time. The caller's pointer is then cleared, so a second release through it
    // does nothing.
    delete doomed;
    *engine = nullptr;
}

/*
 * Loads audio driver modules from one folder and moves sample blocks between the opened module and
 * a single client callback. One global manager holds the modules, the current device record and
 * the stream buffers. The working order is create, open, start, stop, close, destroy: opening
 * stores the record, and starting sizes the buffers from it before the module plays. While
 * streaming, output channel 0 makes the client fill the output buffers, whereas input channels
 * pass through rings and reach the client as one block. The module is given a raw pointer to the
 * manager, so close the device before destroying the manager.
 */
#include "driver-host/DriverHost.h"

#include "model/helpers/Trace.h"
#include "platform/text/NoCase.h"
#include "platform/text/Utf.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

namespace {

// ---- one driver module ----

std::string NameFromModule(const char16_t* text)
{
    if (text == nullptr)
        return {};
    size_t n = 0;
    // The limit of 4096 units bounds the scan when a module's text has no terminator; longer text
    // is cut there.
    while (n < 4096 && text[n] != u'\0')
        ++n;
    return platform::Utf16ToUtf8(std::u16string_view(text, n));
}

// ---- the manager ----

// One input channel's ring: write position = read + fill, modulo the capacity.
struct Ring {
    // Its size is the ring's capacity. DriverHostStart makes it at least eleven blocks long, so
    // one block of input always fits.
    std::vector<float> storage;
    int32_t read = 0;
    // Samples waiting to be read, from 0 to the capacity. Storing a count instead of a write
    // position is what tells a full ring from an empty one, since both would have equal positions.
    int32_t fill = 0;

    [[nodiscard]] int32_t Capacity() const noexcept { return static_cast<int32_t>(storage.size()); }

    // Never fails: an overrun overwrites the oldest samples.
    void Write(const float* s, int32_t n) noexcept
    {
        const int32_t cap = Capacity();
        // A ring without storage must leave here, because the modulo below would divide by zero.
        if (cap == 0 || n <= 0)
            return;
        if (n > cap) { // only the newest cap samples can stay
            s += n - cap;
            n = cap;
        }
        // The copy is split where the storage ends. With cap 8, read 0, fill 6 and n 4, pos is 6
        // and first is 2: two samples go to slots 6 and 7, the other two to slots 0 and 1.
        int32_t pos = (read + fill) % cap;
        const int32_t first = std::min(n, cap - pos);
        std::memcpy(storage.data() + pos, s, sizeof(float) * static_cast<size_t>(first));
        std::memcpy(storage.data(), s + first, sizeof(float) * static_cast<size_t>(n - first));
        if (fill + n > cap) {
            // The read position moves to just after the newest sample, which is now the oldest one
            // kept. In the example above it becomes (0 + 6 + 4) % 8 = 2, so the two overwritten
            // samples are skipped and the ring is full.
            read = (read + fill + n) % cap;
            fill = cap;
        } else {
            fill += n;
        }
    }
    // Nothing is checked here: the ring must have storage and n must not exceed fill, or fill
    // would go negative. InputCallback ensures this by comparing suffixMinFill with n before each
    // read.
    void Read(float* d, int32_t n) noexcept
    {
        const int32_t cap = Capacity();
        const int32_t first = std::min(n, cap - read);
        std::memcpy(d, storage.data() + read, sizeof(float) * static_cast<size_t>(first));
        std::memcpy(d + first, storage.data(), sizeof(float) * static_cast<size_t>(n - first));
        read = (read + n) % cap;
        fill -= n;
    }
};

// The state shared by the flat functions and the two stream callbacks. Its address is handed to
// the module as the callbacks' user pointer, so the object must stay in place while a device is
// open.
struct AUDIODLL_MANAGER {
    std::string folder;
    std::vector<AudioDllHandle> modules;
    bool scanned = false;
    DriverDeviceRecord current{};
    DriverHostClientCallback client = nullptr;
    void* clientUser = nullptr;
    std::mutex lock; // guards the rings
    std::vector<Ring> rings;
    std::vector<std::vector<float>> inputBuffers;
    std::vector<float*> inputPointers;
    std::vector<std::vector<float>> outputBuffers;
    std::vector<float*> outputPointers;
    std::vector<int32_t> suffixMinFill; // scratch of the input read
    // Index of the module whose property page is open, or -1 for none. At most one page is open at
    // a time.
    int openPage = -1;
    // The stream's shape, fixed while streaming.
    int32_t frames = 0;
    int32_t inputs = 0;
    int32_t outputs = 0;
    // Input samples cut off because a device block was longer than the stream's frames. They are
    // counted per channel, and DriverHostStart resets the total.
    int64_t dropped = 0;

    AUDIODLL* Module(int index) const
    {
        if (index < 0 || index >= static_cast<int>(modules.size()))
            return nullptr;
        return modules[static_cast<size_t>(index)].Get();
    }
    // Asks each module for its GUID on every call and returns the first match, so of two modules
    // with the same GUID only the one earlier in name order can be reached. A result of -1 can go
    // straight to Module, which turns it into a null pointer.
    int Find(const DriverGuid& guid) const
    {
        for (size_t i = 0; i < modules.size(); ++i) {
            DriverGuid g{};
            modules[i].Get()->GetGuid(g);
            if (std::memcmp(&g, &guid, sizeof g) == 0)
                return static_cast<int>(i);
        }
        return -1;
    }
};

std::unique_ptr<AUDIODLL_MANAGER> g_manager;

bool NotWritableByOthers(const struct stat& st)
{
    // The owner must be root or the effective user, and neither the group nor the others may
    // write: mode 0755 passes, 0775 does not.
    const uid_t me = ::geteuid();
    return (st.st_uid == 0 || st.st_uid == me) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

void Scan(AUDIODLL_MANAGER& m)
{
    m.modules.clear();
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path folder(m.folder);
    std::vector<fs::path> files;
    // The error_code overloads keep a missing or unreadable folder from throwing; the loop just
    // ends, and whatever was collected so far is used.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& p = it->path();
        // Only the last extension counts, so "a.so.1" is passed over because its extension is
        // ".1".
        if (p.extension() != ".so")
            continue;
        std::error_code sec;
        if (it->is_directory(sec))
            continue;
        files.push_back(p);
    }
    // The file system's order is not stable: bind in name order.
    std::sort(files.begin(), files.end());
    // Each file is checked before Bind, since loading a shared library can already run its
    // initialisers. A module's place in this list is the index the flat functions take.
    for (const fs::path& p : files) {
        std::string why;
        if (!DriverHostIsSafeModuleFile(p.string(), &why)) {
            TracePrintf(0, "DriverHost: %s skipped: %s\n", p.c_str(), why.c_str());
            continue;
        }
        AudioDllHandle handle;
        handle.EnsureObject();
        if (handle.Get()->Bind(p.string()))
            m.modules.push_back(handle);
        else
            TracePrintf(2, "DriverHost: %s is not a driver module\n", p.c_str());
    }
}

void Zero(std::vector<float>& v) noexcept { std::fill(v.begin(), v.end(), 0.0f); }

// Resizes the buffers to `count` channels of `frames` floats and zeroes them.
void SizeBuffers(std::vector<std::vector<float>>& buffers, std::vector<float*>& pointers, int32_t count,
                 int32_t frames)
{
    if (static_cast<int32_t>(buffers.size()) != count) {
        buffers.resize(static_cast<size_t>(count));
        // The entries stay null until a callback points them at their buffers, because resizing
        // the outer vector may have moved or removed the old ones.
        pointers.assign(static_cast<size_t>(count), nullptr);
    }
    for (auto& b : buffers) {
        if (static_cast<int32_t>(b.size()) != frames)
            b.assign(static_cast<size_t>(frames), 0.0f);
        Zero(b);
    }
}

// Called once per channel, with channel 0 first in a block: that call has the client render all
// channels, and the calls for the other channels only copy out what it left. Unlike the input
// side, it does not take the lock.
void OutputCallback(int32_t channel, int32_t, int32_t frames, float* samples, void* user)
{
    auto* m = static_cast<AUDIODLL_MANAGER*>(user);
    if (m == nullptr)
        return;
    // The buffers hold m->frames floats, so a longer request is served up to that length and the
    // rest is filled with silence below.
    const int32_t n = std::clamp(frames, 0, m->frames);
    if (channel == 0) {
        // Zeroing first means that a client which writes nothing, or no client at all, yields
        // silence instead of the previous block again. The pointers are set anew each time because
        // the client gets the array in writable form.
        for (size_t i = 0; i < m->outputBuffers.size(); ++i) {
            Zero(m->outputBuffers[i]);
            m->outputPointers[i] = m->outputBuffers[i].empty() ? nullptr : m->outputBuffers[i].data();
        }
        if (m->client != nullptr)
            m->client(m->inputs, m->outputs, n, nullptr, m->outputs == 0 ? nullptr : m->outputPointers.data(),
                      m->clientUser);
    }
    if (samples == nullptr || frames <= 0)
        return;
    if (channel >= 0 && channel < m->outputs) {
        std::memcpy(samples, m->outputBuffers[static_cast<size_t>(channel)].data(), sizeof(float) * static_cast<size_t>(n));
        std::fill(samples + n, samples + frames, 0.0f); // beyond a block: silence
    } else {
        std::fill(samples, samples + frames, 0.0f); // a channel the device did not open
    }
}

// Stores one channel's samples in its ring. The call for the trigger channel also takes a block
// out of the rings and passes it to the client; calls for other channels end after storing.
void InputCallback(int32_t channel, int32_t, int32_t frames, float* samples, void* user)
{
    auto* m = static_cast<AUDIODLL_MANAGER*>(user);
    if (m == nullptr || channel < 0 || channel >= m->inputs)
        return;
    // The lock is held through the client call below. The mutex is not recursive, so the client
    // must not call DriverHostGetRingState or DriverHostDroppedInputSamples from its input
    // callback.
    std::lock_guard guard(m->lock);
    int32_t n = std::max(frames, 0);
    // With 256 frames per block and 300 delivered, the first 256 are kept and 44 are added to the
    // dropped count.
    if (n > m->frames) {
        m->dropped += n - m->frames;
        n = m->frames;
    }
    if (samples != nullptr)
        m->rings[static_cast<size_t>(channel)].Write(samples, n);
    // With one input channel, channel 0 is the last of the block.
    const int32_t trigger = m->inputs == 1 ? 0 : 1;
    if (channel != trigger)
        return;
    // A read at ring i fails when any ring from i to the last holds fewer than n.
    const auto count = static_cast<size_t>(m->inputs);
    int32_t lowest = INT32_MAX;
    // Walking backwards gives each ring the lowest fill from itself to the last ring. With n 256,
    // fills of 100, 512, 512 give 100, 512, 512, so only ring 0 fails; fills of 512, 512, 100 give
    // 100 throughout, so no ring is read.
    for (size_t i = count; i-- > 0;) {
        lowest = std::min(lowest, m->rings[i].fill);
        m->suffixMinFill[i] = lowest;
    }
    bool shortBlock = false;
    for (size_t i = 0; i < count; ++i) {
        std::vector<float>& buffer = m->inputBuffers[i];
        if (m->suffixMinFill[i] >= n) {
            m->rings[i].Read(buffer.data(), n);
            m->inputPointers[i] = n == 0 ? nullptr : buffer.data();
        } else {
            Zero(buffer);
            m->inputPointers[i] = nullptr;
            // One failed ring makes the whole block short: the client then gets a null input
            // array, even though the rings that passed the test have been read and moved on.
            if (!buffer.empty())
                shortBlock = true;
        }
    }
    if (m->client != nullptr)
        m->client(m->inputs, m->outputs, n, m->inputs == 0 || shortBlock ? nullptr : m->inputPointers.data(), nullptr,
                  m->clientUser);
}

void CopyText(const std::string& text, char* buffer, int size)
{
    if (buffer == nullptr || size <= 0)
        return;
    size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
    // The test looks at the first byte left out; if it continues a UTF-8 character, the cut moves
    // back to that character's start. For "aé" (61 C3 A9) and size 3, n starts at 2, finds A9,
    // drops to 1 and leaves "a".
    while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        --n; // never cut a character
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

} // namespace

// ---- AUDIODLL ----

bool AUDIODLL::Bind(const std::string& path)
{
    if (!Load(platform::Utf8ToUtf16(path)))
        return false;
    void* procs[11] = {};
    // All eleven exports must resolve. The members are assigned only after this loop, so a failed
    // Bind leaves the function pointers as they were.
    for (int i = 0; i < 11; ++i) {
        procs[i] = GetProc(kDriverExportNames[i]);
        if (procs[i] == nullptr) {
            (void)Unload();
            return false;
        }
    }
    // The indexes follow the order of kDriverExportNames; a change there must be matched here, as
    // the casts would hide a mismatch.
    m_getGuid = reinterpret_cast<DriverGetGuidFn>(procs[0]);
    m_getName = reinterpret_cast<DriverGetNameFn>(procs[1]);
    m_getTypeName = reinterpret_cast<DriverGetTypeNameFn>(procs[2]);
    m_getDefaultSheet = reinterpret_cast<DriverGetDefaultSheetFn>(procs[3]);
    m_getPropertySize = reinterpret_cast<DriverGetPropertySizeFn>(procs[4]);
    m_createProperty = reinterpret_cast<DriverCreatePropertyFn>(procs[5]);
    m_destroyProperty = reinterpret_cast<DriverDestroyPropertyFn>(procs[6]);
    m_createDevice = reinterpret_cast<DriverCreateDeviceFn>(procs[7]);
    m_destroyDevice = reinterpret_cast<DriverDestroyDeviceFn>(procs[8]);
    m_play = reinterpret_cast<DriverPlayFn>(procs[9]);
    m_stop = reinterpret_cast<DriverStopFn>(procs[10]);
    m_name = NameFromModule(m_getName());
    m_typeName = NameFromModule(m_getTypeName());
    return true;
}

void AUDIODLL::GetGuid(DriverGuid& out) const
{
    out = platform::GUID_NULL;
    if (m_getGuid != nullptr) {
        // The GUID starts as null and the module's result is ignored, so a module that writes
        // nothing reports the null GUID.
        DriverGuid g = platform::GUID_NULL;
        (void)m_getGuid(&g);
        out = g;
    }
}

bool AUDIODLL::GetDefaultSheet(DriverPropertyRecord& record) const
{
    // Only the low byte of the result counts, and it must be exactly 1: 0x101 is success, 0x100
    // and 2 are failures. CreateDevice and Play accept any nonzero low byte.
    return m_getDefaultSheet != nullptr && (m_getDefaultSheet(&record) & 0xFF) == 1;
}

void AUDIODLL::GetPropertySize(int32_t& width, int32_t& height) const
{
    if (m_getPropertySize != nullptr)
        m_getPropertySize(&width, &height);
}

void AUDIODLL::CreateProperty(void* parent, int32_t x, int32_t y, DriverPropertyRecord& record) const
{
    if (m_createProperty != nullptr)
        m_createProperty(parent, x, y, &record);
}

void AUDIODLL::DestroyProperty(DriverPropertyRecord& record) const
{
    if (m_destroyProperty != nullptr)
        m_destroyProperty(&record);
}

bool AUDIODLL::CreateDevice(void* window, DriverPropertyRecord& record, DriverOutputCallback output,
                            DriverInputCallback input, void* user, DriverNotifyCallback notify,
                            void* notifyContext) const
{
    return m_createDevice != nullptr &&
           (m_createDevice(window, &record, output, input, user, notify, notifyContext) & 0xFF) != 0;
}

void AUDIODLL::DestroyDevice() const
{
    if (m_destroyDevice != nullptr)
        m_destroyDevice();
}

bool AUDIODLL::Play() const { return m_play != nullptr && (m_play() & 0xFF) != 0; }

void AUDIODLL::Stop() const
{
    if (m_stop != nullptr)
        m_stop();
}

// ---- records ----

void DriverRecordEmpty(DriverDeviceRecord& record) noexcept
{
    std::memset(&record, 0, sizeof record);
    DriverPropertyRecord& p = record.property;
    // A frame or channel count of -1 lies outside the ranges DriverHostStart accepts, so an
    // emptied record cannot start a stream.
    p.framesPerBuffer = p.bufferCount = p.inputChannels = p.outputChannels = p.bits = -1;
    p.sampleRate = -1.0;
}

void DriverRecordCopyBody(DriverDeviceRecord& to, const DriverPropertyRecord& from) noexcept
{
    // Copies the bytes before the reserved field; that field and anything after it keep the
    // target's values.
    std::memcpy(&to.property, &from, offsetof(DriverPropertyRecord, reserved));
}

bool DriverHostIsSafeModuleFile(const std::string& path, std::string* why)
{
    const auto refuse = [why](const char* reason) {
        if (why != nullptr)
            *why = reason;
        return false;
    };
    struct stat st {};
    // lstat does not follow links, so a symbolic link is refused as not being a regular file.
    if (::lstat(path.c_str(), &st) != 0)
        return refuse("cannot be read");
    if (!S_ISREG(st.st_mode))
        return refuse("not a regular file");
    if (!NotWritableByOthers(st))
        return refuse("owned or writable by another user");
    const std::string folder = std::filesystem::path(path).parent_path().string();
    struct stat fst {};
    // The folder matters as well, because whoever can write to it could replace the file whatever
    // the file's own mode. stat follows links here, so the folder itself may be reached through
    // one.
    if (::stat(folder.empty() ? "/" : folder.c_str(), &fst) != 0 || !S_ISDIR(fst.st_mode))
        return refuse("folder cannot be read");
    if (!NotWritableByOthers(fst))
        return refuse("folder owned or writable by another user");
    return true;
}

// ---- the flat functions ----

bool DriverHostCreate(std::string_view folder)
{
    // An existing manager is kept and the call fails; a different folder needs DriverHostDestroy
    // first.
    if (g_manager)
        return false;
    auto m = std::make_unique<AUDIODLL_MANAGER>();
    DriverRecordEmpty(m->current);
    m->current.extraLatencyBlocks = 0;
    m->current.moduleGuid = platform::GUID_NULL;
    m->folder = std::string(folder);
    if (!m->scanned) {
        Scan(*m);
        m->scanned = true;
    }
    g_manager = std::move(m);
    return true;
}

void DriverHostDestroy() { g_manager.reset(); }

bool DriverHostExists() noexcept { return g_manager != nullptr; }

int DriverHostGetCount() { return g_manager ? static_cast<int>(g_manager->modules.size()) : 0; }

int DriverHostFindModule(const DriverDeviceRecord* record)
{
    if (!g_manager || record == nullptr)
        return -1;
    return g_manager->Find(record->moduleGuid);
}

void DriverHostGetName(int index, char* buffer, int size)
{
    const AUDIODLL* module = g_manager ? g_manager->Module(index) : nullptr;
    CopyText(module != nullptr ? module->Name() : std::string(), buffer, size);
}

void DriverHostGetTypeName(int index, char* buffer, int size)
{
    const AUDIODLL* module = g_manager ? g_manager->Module(index) : nullptr;
    CopyText(module != nullptr ? module->TypeName() : std::string(), buffer, size);
}

bool DriverHostSelectDefault(DriverDeviceRecord* dst, const char* const* names, int count, bool anyModule)
{
    if (!g_manager || dst == nullptr)
        return false;
    AUDIODLL_MANAGER& m = *g_manager;
    // Marks modules already asked for their default sheet, so a repeated type name or the second
    // pass does not ask them again.
    std::vector<bool> tried(m.modules.size(), false);
    DriverDeviceRecord scratch;
    DriverRecordEmpty(scratch);
    int found = -1;
    // The order of the names outranks the order of the modules: for "ASIO" then "DS", every ASIO
    // module is asked before any DS module. Null names are skipped, and a null list skips this
    // pass.
    for (int n = 0; n < count && found < 0 && names != nullptr; ++n) {
        if (names[n] == nullptr)
            continue;
        for (size_t i = 0; i < m.modules.size() && found < 0; ++i) {
            if (tried[i] || !platform::EqualsNoCase(m.modules[i].Get()->TypeName(), names[n]))
                continue;
            tried[i] = true;
            if (m.modules[i].Get()->GetDefaultSheet(scratch.property))
                found = static_cast<int>(i);
        }
    }
    // With anyModule set, the modules whose type was not named get their turn in index order.
    for (size_t i = 0; anyModule && i < m.modules.size() && found < 0; ++i) {
        if (tried[i])
            continue;
        tried[i] = true;
        if (m.modules[i].Get()->GetDefaultSheet(scratch.property))
            found = static_cast<int>(i);
    }
    // The caller's record is written only on success.
    if (found < 0)
        return false;
    m.modules[static_cast<size_t>(found)].Get()->GetGuid(scratch.moduleGuid);
    scratch.extraLatencyBlocks = 0;
    *dst = scratch;
    return true;
}

void DriverHostGetPropertySize(int index, int32_t* width, int32_t* height)
{
    const AUDIODLL* module = g_manager ? g_manager->Module(index) : nullptr;
    // On a bad index the sizes are left untouched, so the caller should set them beforehand.
    if (module == nullptr || width == nullptr || height == nullptr)
        return;
    module->GetPropertySize(*width, *height);
}

bool DriverHostCreateProperty(int index, int32_t x, int32_t y, void* parent, DriverPropertyRecord* record)
{
    if (!g_manager || g_manager->openPage != -1 || record == nullptr)
        return false;
    const AUDIODLL* module = g_manager->Module(index);
    if (module == nullptr)
        return false;
    // Set before the module runs, so a nested call made while the page is being created is
    // refused.
    g_manager->openPage = index;
    module->CreateProperty(parent, x, y, *record);
    return true;
}

bool DriverHostDestroyProperty(int index, DriverDeviceRecord* record)
{
    // The index must be that of the open page. The test for negatives is needed because -1 would
    // otherwise match the "no page" value.
    if (!g_manager || index < 0 || index != g_manager->openPage || record == nullptr)
        return false;
    const AUDIODLL* module = g_manager->Module(index);
    g_manager->openPage = -1;
    if (module == nullptr)
        return false;
    module->DestroyProperty(record->property);
    // The record leaves with the GUID of the module whose page edited it, ready for
    // DriverHostOpenDevice to find that module again.
    module->GetGuid(record->moduleGuid);
    return true;
}

bool DriverHostOpenDevice(void* window, DriverDeviceRecord* record, DriverHostClientCallback callback, void* user,
                          DriverNotifyCallback notify, void* notifyContext)
{
    if (!g_manager || record == nullptr)
        return false;
    AUDIODLL_MANAGER& m = *g_manager;
    const AUDIODLL* module = m.Module(m.Find(record->moduleGuid));
    if (module == nullptr)
        return false;
    // The module may change the property record during this call. On failure the manager's client
    // and current record stay as they were.
    if (!module->CreateDevice(window, record->property, &OutputCallback, &InputCallback, &m, notify, notifyContext))
        return false;
    m.client = callback;
    m.clientUser = user;
    m.current.moduleGuid = record->moduleGuid;
    m.current.extraLatencyBlocks = record->extraLatencyBlocks;
    // Copied after CreateDevice, so the stored shape includes the module's changes;
    // DriverHostStart sizes the stream from this copy.
    DriverRecordCopyBody(m.current, record->property);
    return true;
}

bool DriverHostStart()
{
    if (!g_manager)
        return false;
    AUDIODLL_MANAGER& m = *g_manager;
    const AUDIODLL* module = m.Module(m.Find(m.current.moduleGuid));
    if (module == nullptr)
        return false;
    const DriverPropertyRecord& p = m.current.property;
    const int32_t f = p.framesPerBuffer, in = p.inputChannels, out = p.outputChannels;
    const int32_t lat = m.current.extraLatencyBlocks;
    // These limits come before any sizing, as the values become vector sizes and factors below.
    // Zero inputs or outputs are allowed, zero frames are not.
    if (f < 1 || f > kDriverMaxFrames || in < 0 || in > kDriverMaxChannels || out < 0 ||
        out > kDriverMaxChannels || lat < 0 || lat > 16) {
        TracePrintf(0, "DriverHost: stream refused (frames %d, inputs %d, outputs %d, latency %d)\n", f, in, out, lat);
        return false;
    }
    {
        std::lock_guard guard(m.lock);
        // The rings start with silence, which delays the input by extraLatencyBlocks + 1 blocks
        // but lets a read succeed when a channel's new samples are late. With f 256 and lat 1,
        // prefill is 512 and capacity 512 + 2560 = 3072.
        const int32_t prefill = f * (lat + 1);
        const int32_t capacity = prefill + 10 * f;
        m.rings.resize(static_cast<size_t>(in));
        for (Ring& r : m.rings) {
            if (r.Capacity() != capacity)
                r.storage.assign(static_cast<size_t>(capacity), 0.0f);
            // Needed on every start, since a ring of unchanged capacity keeps its storage and old
            // samples from the previous stream.
            r.read = 0;
            r.fill = prefill;
            std::fill(r.storage.begin(), r.storage.begin() + prefill, 0.0f);
        }
        m.suffixMinFill.assign(static_cast<size_t>(in), 0);
        m.dropped = 0;
        SizeBuffers(m.inputBuffers, m.inputPointers, in, f);
        SizeBuffers(m.outputBuffers, m.outputPointers, out, f);
        m.frames = f;
        m.inputs = in;
        m.outputs = out;
    }
    // Play runs after the lock is released, so a module that delivers input from inside Play can
    // enter InputCallback without a deadlock. The buffers and shape must be complete by now, as
    // callbacks may begin at once.
    return module->Play();
}

void DriverHostStop()
{
    if (!g_manager)
        return;
    // The module is found through the current record, so this does nothing when no module matches
    // it.
    if (const AUDIODLL* module = g_manager->Module(g_manager->Find(g_manager->current.moduleGuid)))
        module->Stop();
}

void DriverHostCloseDevice()
{
    if (!g_manager)
        return;
    AUDIODLL_MANAGER& m = *g_manager;
    const AUDIODLL* module = m.Module(m.Find(m.current.moduleGuid));
    if (module == nullptr)
        return;
    // Only the device is destroyed here; Stop is not called, so a playing stream should go through
    // DriverHostStop first. Emptying the record afterwards makes DriverHostStart refuse until
    // another device is opened.
    module->DestroyDevice();
    DriverRecordEmpty(m.current);
}

void DriverHostGetCurrentRecord(DriverDeviceRecord* record)
{
    if (record == nullptr)
        return;
    if (!g_manager) {
        // Without a manager the caller still gets a defined record, with -1 in the stream fields.
        DriverRecordEmpty(*record);
        return;
    }
    *record = g_manager->current;
}

int64_t DriverHostDroppedInputSamples()
{
    if (!g_manager)
        return 0;
    std::lock_guard guard(g_manager->lock);
    return g_manager->dropped;
}

bool DriverHostGetRingState(int ring, int32_t* capacity, int32_t* fill)
{
    if (!g_manager)
        return false;
    std::lock_guard guard(g_manager->lock);
    // The rings exist from the first successful sizing in DriverHostStart, so before that every
    // index is refused. Either output pointer may be null when the value is not wanted.
    if (ring < 0 || ring >= static_cast<int>(g_manager->rings.size()))
        return false;
    const Ring& r = g_manager->rings[static_cast<size_t>(ring)];
    if (capacity != nullptr)
        *capacity = r.Capacity();
    if (fill != nullptr)
        *fill = r.fill;
    return true;
}

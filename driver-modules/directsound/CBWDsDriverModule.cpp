/*
 * Moves settings between the host's record, a settings page and a pair of audio devices, for one
 * module object per process. Opening a device turns the record into a request, opens the render
 * side, which must succeed, and then tries the capture side. From then on the devices call the two
 * block callbacks, which pass samples between a device block and per-channel float buffers on
 * behalf of the host. The settings side works on m_record and the device side on m_deviceRecord,
 * so editing settings does not touch the record of an open device.
 */
#include "driver-modules/directsound/CBWDsDriverModule.h"

#include "driver-modules/common/DriverRecord.h"
#include "driver-modules/common/DriverResources.h"
#include "driver-modules/directsound/CBWDsSettingsPage.h"
#include "driver-modules/directsound/DsSampleCodec.h"

#include <QWidget>

#include <algorithm>
#include <cstring>

namespace drivermodules::ds {

namespace {

// Buffers and pointers are rebuilt together because the pointers aim into the vectors and go stale
// when those are resized. Each pointer is taken after its own assign, which may move the storage.
// For 2 channels of 1024 frames this leaves two zeroed buffers of 1024 floats and two pointers;
// negative counts act as 0.
void SizeBuffers(std::vector<std::vector<float>>& buffers, std::vector<float*>& pointers, int32_t channels,
                 int32_t frames)
{
    buffers.resize(static_cast<size_t>(std::max(channels, 0)));
    pointers.clear();
    for (auto& b : buffers) {
        b.assign(static_cast<size_t>(std::max(frames, 0)), 0.0f);
        pointers.push_back(b.data());
    }
}

} // namespace

CBWDsDriverModule& CBWDsDriverModule::Instance()
{
    static CBWDsDriverModule module;
    return module;
}

CBWDsDriverModule::CBWDsDriverModule() : m_system(&AlsaDsSystem())
{
    RecordFresh(m_record);
    RecordFresh(m_deviceRecord);
}

CBWDsDriverModule::~CBWDsDriverModule()
{
    DestroyDevice();
    // A page the host left open must not outlive the code that draws it.
    if (m_page)
        delete m_page.data();
}

void CBWDsDriverModule::GetGuid(DriverGuid& out) const
{
    out = DriverGuid{0xF59FC21Au, 0x2CA0, 0x4E46, {0xBC, 0x3F, 0xDB, 0x4F, 0x9D, 0x5A, 0xD6, 0x09}};
}

bool CBWDsDriverModule::GetDefaultSheet(DriverPropertyRecord& record)
{
    MakeDefaultSettings(m_record, m_captureList, m_renderList);
    RecordCopy(record, m_record);
    return true;
}

void CBWDsDriverModule::GetPropertySize(int32_t& width, int32_t& height)
{
    width = kDriverPageWidth;
    height = kDriverPageHeight;
}

void CBWDsDriverModule::ClosePage()
{
    // The QPointer turns null by itself when the host's parent widget has already deleted the
    // page, so nothing is deleted twice. A living page hands over its edits before it goes.
    if (m_page) {
        m_page->TakeInto(m_record);
        delete m_page.data();
    }
    m_page.clear();
}

void CBWDsDriverModule::CreateProperty(void* parent, int32_t, int32_t, DriverPropertyRecord& record)
{
    // Closing comes first because it writes the old page's edits into m_record. After the copy
    // below it would overwrite the settings the host has just passed in.
    ClosePage();
    if (!m_resources)
        m_resources = LoadDriverResources("DsResPath");
    RecordCopy(m_record, record);
    // Without a parent no page is built: the settings are validated and handed back within this
    // call. With a parent they come back through DestroyProperty.
    if (parent == nullptr) {
        ValidateSettings(m_record, m_captureList, m_renderList, *m_system);
        RecordCopy(record, m_record);
        return;
    }
    m_page = new CBWDsSettingsPage(static_cast<QWidget*>(parent), *this, m_record, m_resources.get());
    m_page->show();
}

void CBWDsDriverModule::DestroyProperty(DriverPropertyRecord& record)
{
    ClosePage();
    // Needed here as well as in TakeInto, because with no page open ClosePage leaves m_record as
    // it was.
    PrivateFromStream(m_record);
    RecordCopy(record, m_record);
    StreamFromPrivate(record);
}

bool CBWDsDriverModule::CreateDevice(DriverPropertyRecord& record, DriverOutputCallback output,
                                     DriverInputCallback input, void* user, DriverNotifyCallback notify,
                                     void* notifyContext)
{
    if (!m_listsFixed) {
        m_captureList.Enumerate();
        m_renderList.Enumerate();
    }
    // The block callbacks use the float buffers without a lock, so the old devices are closed
    // before the buffers are resized below.
    DestroyDevice();
    {
        std::lock_guard lock(m_callbackLock);
        m_output = output;
        m_input = input;
        m_user = user;
    }
    RecordCopy(m_deviceRecord, record);
    // The host keeps its own fields in the module area of stored records, so a request
    // that cannot be opened is rebuilt from the stream fields.
    DsRequest q = ReadRequest(m_deviceRecord);
    if (!q.Usable())
        q = RequestFromStream(m_deviceRecord);
    if (!q.Usable())
        return false;
    const int renderIndex = m_renderList.FindDeviceIndex(NameOf(m_deviceRecord.outputDevice));
    if (renderIndex < 0)
        return false;
    // The buffers are sized before Open, since from then on the device holds the callback that
    // fills them.
    SizeBuffers(m_renderBuffers, m_renderPointers, q.outputs, q.frames);
    const DsOpenFormat renderFormat{q.outputs, q.rate, q.bits};
    // The block size is in bytes: 1024 frames of 16 bits on 2 channels give 1024 * 16 * 2 / 8 =
    // 4096.
    if (!m_render.Open(m_renderList.PcmName(renderIndex), renderFormat, q.frames * q.bits * q.outputs / 8, q.buffers,
                       &RenderBlockCallback, this, notify, notifyContext))
        return false;
    const int captureIndex = m_captureList.FindDeviceIndex(NameOf(m_deviceRecord.inputDevice));
    // A capture device that is missing or does not open is no error, and the record keeps
    // the requested input count: the stream fields tell the format asked for.
    if (captureIndex >= 0 && q.inputs > 0) {
        SizeBuffers(m_captureBuffers, m_capturePointers, q.inputs, q.frames);
        const DsOpenFormat captureFormat{q.inputs, q.rate, q.bits};
        (void)m_capture.Open(m_captureList.PcmName(captureIndex), captureFormat, q.frames * q.bits * q.inputs / 8,
                             q.buffers, &CaptureBlockCallback, this, notify, notifyContext);
    }
    // The request that was used goes back into the record, so the host also sees the values of a
    // request rebuilt from the stream fields.
    WriteRequest(m_deviceRecord, q);
    StreamFromPrivate(m_deviceRecord);
    RecordCopy(record, m_deviceRecord);
    return true;
}

bool CBWDsDriverModule::Play()
{
    // A device that is not open is passed over, as capture may be, and the result is true in
    // either case.
    if (m_render.IsOpen())
        m_render.Start();
    if (m_capture.IsOpen())
        m_capture.Start();
    return true;
}

void CBWDsDriverModule::Stop()
{
    m_render.Stop();
    m_capture.Stop();
}

void CBWDsDriverModule::DestroyDevice()
{
    // The devices are closed before the lock is taken. The block callbacks take the same lock, so
    // a Close that waits for a running block would hang if it were held here.
    m_capture.Close();
    m_render.Close();
    std::lock_guard lock(m_callbackLock);
    m_output = nullptr;
    m_input = nullptr;
    m_user = nullptr;
}

void CBWDsDriverModule::RenderBlockCallback(void* context, unsigned char* block, int32_t bytes)
{
    auto& self = *static_cast<CBWDsDriverModule*>(context);
    const DsOpenFormat& f = self.m_render.Format();
    DriverOutputCallback output;
    void* user;
    {
        std::lock_guard lock(self.m_callbackLock);
        output = self.m_output;
        user = self.m_user;
    }
    // With no host callback the block is filled with silence, whose byte value depends on the
    // sample width.
    if (output == nullptr || f.BlockAlign() <= 0) {
        std::memset(block, DsSilenceByte(f.bits), static_cast<size_t>(bytes));
        return;
    }
    const int32_t frames = bytes / f.BlockAlign();
    // The host writes straight into the channel buffers, so a block with more frames than they
    // hold must not reach it. With a BlockAlign of 4, a block of 4096 bytes needs 1024 floats per
    // channel.
    if (static_cast<int32_t>(self.m_renderPointers.size()) != f.channels || self.m_renderBuffers.empty() ||
        static_cast<int32_t>(self.m_renderBuffers[0].size()) < frames)
        return;
    // The host is called once per channel, and the block is encoded after the last one, when the
    // buffers of all channels are filled.
    for (int32_t c = 0; c < f.channels; ++c)
        output(c, f.channels, frames, self.m_renderPointers[static_cast<size_t>(c)], user);
    DsEncode(f.bits, f.channels, frames, self.m_renderPointers.data(), block);
}

void CBWDsDriverModule::CaptureBlockCallback(void* context, unsigned char* block, int32_t bytes)
{
    auto& self = *static_cast<CBWDsDriverModule*>(context);
    const DsOpenFormat& f = self.m_capture.Format();
    DriverInputCallback input;
    void* user;
    {
        std::lock_guard lock(self.m_callbackLock);
        input = self.m_input;
        user = self.m_user;
    }
    if (input == nullptr || f.BlockAlign() <= 0)
        return;
    const int32_t frames = bytes / f.BlockAlign();
    // The pointer count is compared before the first buffer is read, since that buffer exists only
    // if at least one channel was sized. An empty block is not passed on to the host.
    if (frames == 0 || static_cast<int32_t>(self.m_capturePointers.size()) != f.channels ||
        static_cast<int32_t>(self.m_captureBuffers[0].size()) < frames)
        return;
    DsDecode(f.bits, f.channels, frames, block, self.m_capturePointers.data());
    for (int32_t c = 0; c < f.channels; ++c)
        input(c, f.channels, frames, self.m_capturePointers[static_cast<size_t>(c)], user);
}

} // namespace drivermodules::ds

// Defined here because the header only declares the page class, while QPointer needs the full type
// to return its pointer.
drivermodules::ds::CBWDsSettingsPage* drivermodules::ds::CBWDsDriverModule::Page() const noexcept
{
    return m_page.data();
}

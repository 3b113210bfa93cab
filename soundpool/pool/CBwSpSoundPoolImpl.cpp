#include "soundpool/pool/CBwSpSoundPoolImpl.h"

#include "model/helpers/CTwCsException.h"
#include "model/helpers/PathHelpers.h"
#include "platform/messages/Messages.h"

#include <thread>

using platform::Event;
using platform::EventReset;

namespace {

void Require(bool ok, std::source_location where = std::source_location::current())
{
    if (!ok)
        ThrowTwCsException(E_FAIL, {}, where);
}
void Check(HRESULT hr, std::source_location where = std::source_location::current())
{
    if (FAILED(hr))
        ThrowTwCsException(hr, {}, where);
}

constexpr uint64_t kFourGiB = 4294967296ull;
constexpr uint64_t kTwoGiB = 2147483648ull;

#define POOL_SCOPE(name) "CBwSpSoundPoolImpl::" name

} // namespace

CBwSpSoundPoolImpl::CBwSpSoundPoolImpl() : CBwSpSoundPoolImpl(SEnvironment{}) {}

CBwSpSoundPoolImpl::CBwSpSoundPoolImpl(SEnvironment environment) : m_env(std::move(environment))
{
    if (!m_env.clock)
        m_env.clock = &platform::SystemClock();
    if (!m_env.freeBytes)
        m_env.freeBytes = [](std::string_view path) { return GetDiskFreeBytes(path); };
    if (!m_env.onSystemDrive)
        m_env.onSystemDrive = [](std::string_view path) { return IsOnWindowsDrive(path); };
}

CBwSpSoundPoolImpl::~CBwSpSoundPoolImpl()
{
    if (m_thread.Joinable() || m_stopEvent)
        (void)StopImport();
    m_list.reset();
    m_pcm.reset();
    m_dsd.reset();
    m_copy.reset();
    m_convProgress.reset();
}

CBwSpSoundFileArrayImpl& CBwSpSoundPoolImpl::List()
{
    if (!m_list)
        m_list = std::make_unique<CBwSpSoundFileArrayImpl>();
    return *m_list;
}

CBwSpDsAudioConv& CBwSpSoundPoolImpl::PcmConverter()
{
    if (!m_pcm) {
        m_pcm = std::make_unique<CBwSpDsAudioConv>(m_env.host ? m_env.host() : nullptr);
        m_pcm->SetEventNames(&m_doneEvent, &m_failedEvent);
        m_pcm->SetClock(*m_env.clock);
    }
    return *m_pcm;
}

CBwSpDsdAudioConv& CBwSpSoundPoolImpl::DsdConverter()
{
    if (!m_dsd) {
        m_dsd = std::make_unique<CBwSpDsdAudioConv>();
        m_dsd->SetEventNames(&m_doneEvent, &m_failedEvent);
        m_dsd->SetClock(*m_env.clock);
    }
    return *m_dsd;
}

CBwSpCopyAudioFile& CBwSpSoundPoolImpl::Copier()
{
    if (!m_copy) {
        m_copy = std::make_unique<CBwSpCopyAudioFile>(*m_env.clock);
        m_copy->SetEventNames(&m_doneEvent, &m_failedEvent);
    }
    return *m_copy;
}

CBwSpAudioConvBase* CBwSpSoundPoolImpl::ProjectConverter()
{
    if (m_projectType & kBwSoundPoolPcmProject)
        return &PcmConverter();
    if (m_projectType & kBwSoundPoolDsdProject)
        return &DsdConverter();
    return nullptr;
}

HRESULT CBwSpSoundPoolImpl::SetNotifyWnd(platform::TargetHandle window, platform::MessageId message)
{
    return TwCsGuard(POOL_SCOPE("SetNotifyWnd"), [&] {
        m_notifyWindow = window;
        m_notifyMessage = message;
    });
}

HRESULT CBwSpSoundPoolImpl::SetProjectType(int type)
{
    return TwCsGuard(POOL_SCOPE("SetProjectType"), [&] { m_projectType = type; });
}

HRESULT CBwSpSoundPoolImpl::SetDsdProcess(CProcessProc* engine, const std::string& deviceName)
{
    return TwCsGuard(POOL_SCOPE("SetDsdProcess"), [&] {
        Check(DsdConverter().SetDsdProcess(engine));
        Check(DsdConverter().SetDsdDeviceName(deviceName));
        Check(PcmConverter().SetDsdProcess(engine));
        Check(PcmConverter().SetDsdDeviceName(deviceName));
    });
}

HRESULT CBwSpSoundPoolImpl::SetProjectSoundQuality(int channels, int bits, int rate)
{
    return TwCsGuard(POOL_SCOPE("SetProjectSoundQuality"), [&] {
        m_channels = channels;
        m_bits = bits;
        m_rate = rate;
    });
}

HRESULT CBwSpSoundPoolImpl::SetProjectSetting(int type, int channels, int bits, int rate)
{
    return TwCsGuard(POOL_SCOPE("SetProjectSetting"), [&] {
        m_projectType = type;
        m_channels = channels;
        m_bits = bits;
        m_rate = rate;
    });
}

HRESULT CBwSpSoundPoolImpl::SetOutputPath(const std::string& folder)
{
    return TwCsGuard(POOL_SCOPE("SetOutputPath"), [&] {
        Require(!folder.empty());
        Require(CreateFolderTree(folder));
        m_outputPath = folder;
    });
}

HRESULT CBwSpSoundPoolImpl::GetOutputPath(std::string* folder)
{
    return TwCsGuard(POOL_SCOPE("GetOutputPath"), [&] {
        Require(folder != nullptr);
        *folder = m_outputPath;
    });
}

HRESULT CBwSpSoundPoolImpl::AddImportFile(const std::string& path)
{
    return TwCsGuard(POOL_SCOPE("AddImportFile"), [&]() -> HRESULT {
        auto entry = std::make_unique<CBwSpSoundFileImpl>();
        entry->SetProjectType(m_projectType);
        entry->SetDataType(CBwSpSoundFile::kDataSource);
        entry->SetFile(path);
        HRESULT result = S_OK;
        const int format = entry->GetSoundFormat();
        if (format == CBwSpSoundFile::kFormatWave || format == CBwSpSoundFile::kFormatMp3)
            result = PcmConverter().UpdateSoundFileDataSource(entry.get());
        else if (format == CBwSpSoundFile::kFormatDsf || format == CBwSpSoundFile::kFormatDsdiff)
            result = DsdConverter().UpdateSoundFileDataSource(entry.get());
        if (FAILED(result))
            entry->SetSourceStatus(0);
        if (entry->IsImportable()) {
            entry->SetDataType(CBwSpSoundFile::kDataSource);
            int channels = m_channels;
            if (m_projectType & kBwSoundPoolKeepChannels) {
                channels = std::max(entry->GetChannels(), 2);
                if (m_projectType & kBwSoundPoolDsdProject)
                    channels = std::min(channels, 2);
            }
            entry->SetDataType(CBwSpSoundFile::kDataDestination);
            entry->SetChannels(channels);
            entry->SetBitsPerSample(m_bits);
            entry->SetSampleFrequency(m_rate);
            if (m_projectType & kBwSoundPoolReference) {
                entry->SetDataType(CBwSpSoundFile::kDataReference);
                entry->SetChannels(2);
                entry->SetBitsPerSample(16);
                entry->SetSampleFrequency(44100);
            }
            entry->PrepareTargets(m_outputPath, &List());
        }
        for (int kind : {CBwSpSoundFile::kDataSource, CBwSpSoundFile::kDataIntermediate,
                         CBwSpSoundFile::kDataDestination, CBwSpSoundFile::kDataReference}) {
            entry->SetDataType(kind);
            entry->DumpSoundFile();
        }
        List().Add(std::move(entry));
        return result;
    });
}

HRESULT CBwSpSoundPoolImpl::AddImportFiles(const std::vector<std::string>& paths)
{
    return TwCsGuard(POOL_SCOPE("AddImportFiles"), [&] {
        ReleaseConverters();
        for (size_t i = 0; i < paths.size(); ++i) {
            TracePrintf(2, "[%d]: %s", static_cast<int>(i), paths[i].c_str());
            if (FAILED(AddImportFile(paths[i]))) {
                List().RemoveAll();
                ThrowTwCsException(E_FAIL);
            }
        }
    });
}

HRESULT CBwSpSoundPoolImpl::RemoveAtImportFile(int index)
{
    return TwCsGuard(POOL_SCOPE("RemoveAtImportFile"), [&] { List().RemoveAt(index); });
}

HRESULT CBwSpSoundPoolImpl::RemoveUnImportableFiles()
{
    return TwCsGuard(POOL_SCOPE("RemoveUnImportableFiles"), [&] {
        CBwSpSoundFileArrayImpl& list = List();
        for (int i = list.GetSize() - 1; i >= 0; --i) {
            auto* entry = dynamic_cast<CBwSpSoundFileImpl*>(list.GetAt(i));
            if (entry == nullptr)
                continue;
            const bool remove = !entry->IsImportable() || (entry->IsNeedConvert() && entry->GetConvertResult() == 0) ||
                                (entry->IsNeedCopy() && entry->GetCopyResult() == 0) ||
                                entry->RefreshTargetSampleSize() == 0;
            if (remove)
                list.RemoveAt(i);
        }
        Require(list.GetSize() > 0);
    });
}

HRESULT CBwSpSoundPoolImpl::RemoveAllImportFile()
{
    return TwCsGuard(POOL_SCOPE("RemoveAllImportFile"), [&] { List().RemoveAll(); });
}

HRESULT CBwSpSoundPoolImpl::GetImportState(int* state)
{
    return TwCsGuard(POOL_SCOPE("GetImportState"), [&] {
        Require(state != nullptr);
        *state = m_importState.load();
    });
}

HRESULT CBwSpSoundPoolImpl::GetSoundFormat(const std::string& path, int* format)
{
    return TwCsGuard(POOL_SCOPE("GetSoundFormat"), [&] {
        if (format)
            *format = SoundFormatOfPath(path);
    });
}

HRESULT CBwSpSoundPoolImpl::GetSoundDuration(const std::string& path, int* milliseconds)
{
    return TwCsGuard(POOL_SCOPE("GetSoundDuration"), [&]() -> HRESULT {
        const int format = SoundFormatOfPath(path);
        int32_t value = 0;
        HRESULT hr = E_FAIL;
        if (format == CBwSpSoundFile::kFormatWave || format == CBwSpSoundFile::kFormatMp3)
            hr = PcmConverter().GetSoundDuration(path, &value);
        else if (format == CBwSpSoundFile::kFormatDsf || format == CBwSpSoundFile::kFormatDsdiff)
            hr = DsdConverter().GetSoundDuration(path, &value);
        Check(hr);
        if (milliseconds)
            *milliseconds = value;
        return hr;
    });
}

HRESULT CBwSpSoundPoolImpl::GetSoundQuality(const std::string& path, int* format, int* channels, int* bits, int* rate,
                                            int* bitRate)
{
    return TwCsGuard(POOL_SCOPE("GetSoundQuality"), [&] {
        const int code = SoundFormatOfPath(path);
        if (format)
            *format = code;
        int32_t c = 0, b = 0, r = 0, br = 0;
        HRESULT hr = E_FAIL;
        if (code == CBwSpSoundFile::kFormatWave || code == CBwSpSoundFile::kFormatMp3)
            hr = PcmConverter().GetAudioQuality(path, &c, &b, &r, &br);
        else if (code == CBwSpSoundFile::kFormatDsf || code == CBwSpSoundFile::kFormatDsdiff)
            hr = DsdConverter().GetAudioQuality(path, &c, &b, &r, &br);
        Require(SUCCEEDED(hr));
        if (channels)
            *channels = c;
        if (bits)
            *bits = b;
        if (rate)
            *rate = r;
        if (bitRate)
            *bitRate = br;
    });
}

HRESULT CBwSpSoundPoolImpl::GetSoundQuality(const std::string& path, int* bits, int* rate)
{
    return GetSoundQuality(path, nullptr, nullptr, bits, rate, nullptr);
}

HRESULT CBwSpSoundPoolImpl::PlaybackFile(const std::string& path)
{
    return TwCsGuard(POOL_SCOPE("PlaybackFile"), [&]() -> HRESULT {
        CBwSpAudioConvBase* c = ProjectConverter();
        return c ? c->PlaybackFile(path) : S_OK;
    });
}
HRESULT CBwSpSoundPoolImpl::PlaybackStart()
{
    return TwCsGuard(POOL_SCOPE("PlaybackStart"), [&]() -> HRESULT {
        CBwSpAudioConvBase* c = ProjectConverter();
        return c ? c->PlaybackStart() : S_OK;
    });
}
HRESULT CBwSpSoundPoolImpl::PlaybackStop()
{
    return TwCsGuard(POOL_SCOPE("PlaybackStop"), [&]() -> HRESULT {
        CBwSpAudioConvBase* c = ProjectConverter();
        return c ? c->PlaybackStop() : S_OK;
    });
}
HRESULT CBwSpSoundPoolImpl::PlaybackSeek(int milliseconds)
{
    return TwCsGuard(POOL_SCOPE("PlaybackSeek"), [&]() -> HRESULT {
        CBwSpAudioConvBase* c = ProjectConverter();
        return c ? c->PlaybackSeek(static_cast<int64_t>(milliseconds)) : S_OK;
    });
}
HRESULT CBwSpSoundPoolImpl::PlaybackPosition(int* milliseconds)
{
    return TwCsGuard(POOL_SCOPE("PlaybackPosition"), [&]() -> HRESULT {
        CBwSpAudioConvBase* c = ProjectConverter();
        if (!c)
            return S_OK;
        int64_t value = 0;
        const HRESULT hr = c->PlaybackPosition(&value);
        if (SUCCEEDED(hr) && milliseconds)
            *milliseconds = static_cast<int>(static_cast<uint32_t>(value));
        return hr;
    });
}
HRESULT CBwSpSoundPoolImpl::PlaybackDuration(int* milliseconds)
{
    return TwCsGuard(POOL_SCOPE("PlaybackDuration"), [&]() -> HRESULT {
        CBwSpAudioConvBase* c = ProjectConverter();
        if (!c)
            return S_OK;
        int64_t value = 0;
        const HRESULT hr = c->PlaybackDuration(&value);
        if (SUCCEEDED(hr) && milliseconds)
            *milliseconds = static_cast<int>(static_cast<uint32_t>(value));
        return hr;
    });
}
HRESULT CBwSpSoundPoolImpl::PlaybackPlaying(int* playing)
{
    return TwCsGuard(POOL_SCOPE("PlaybackPlaying"), [&]() -> HRESULT {
        CBwSpAudioConvBase* c = ProjectConverter();
        if (!c)
            return S_OK;
        int32_t value = 0;
        const HRESULT hr = c->PlaybackPlaying(&value);
        if (playing)
            *playing = value;
        return hr;
    });
}

HRESULT CBwSpSoundPoolImpl::GetSoundFileArray(CBwSpSoundFileArray** list)
{
    return TwCsGuard(POOL_SCOPE("GetSoundFileArray"), [&] {
        Require(list != nullptr);
        *list = &List();
    });
}

HRESULT CBwSpSoundPoolImpl::SortSoundFileArray(int ascending)
{
    return TwCsGuard(POOL_SCOPE("SortSoundFileArray"), [&] { List().Sort(ascending != 0); });
}

HRESULT CBwSpSoundPoolImpl::GetConvertTotalByte(uint64_t* bytes)
{
    return TwCsGuard(POOL_SCOPE("GetConvertTotalByte"), [&] {
        Require(bytes != nullptr);
        uint64_t total = 0;
        for (int i = 0; i < List().GetSize(); ++i) {
            CBwSpSoundFile* e = List().GetAt(i);
            if (e == nullptr || !e->IsImportable())
                continue;
            if (e->IsNeedConvert()) {
                e->SetDataType(CBwSpSoundFile::kDataDestination);
                total += static_cast<uint64_t>(e->GetFileSize());
            } else if (e->IsNeedReference()) {
                e->SetDataType(CBwSpSoundFile::kDataReference);
                total += static_cast<uint64_t>(e->GetFileSize());
            }
        }
        *bytes = total;
    });
}

HRESULT CBwSpSoundPoolImpl::GetCopyTotalByte(uint64_t* bytes)
{
    return TwCsGuard(POOL_SCOPE("GetCopyTotalByte"), [&] {
        Require(bytes != nullptr);
        uint64_t total = 0;
        for (int i = 0; i < List().GetSize(); ++i) {
            CBwSpSoundFile* e = List().GetAt(i);
            if (e != nullptr && e->IsImportable() && e->IsNeedCopy()) {
                e->SetDataType(CBwSpSoundFile::kDataDestination);
                total += static_cast<uint64_t>(e->GetFileSize());
            }
        }
        *bytes = total;
    });
}

HRESULT CBwSpSoundPoolImpl::GetReferenceTotalByte(uint64_t* bytes)
{
    return TwCsGuard(POOL_SCOPE("GetReferenceTotalByte"), [&] {
        Require(bytes != nullptr);
        uint64_t total = 0;
        for (int i = 0; i < List().GetSize(); ++i) {
            CBwSpSoundFile* e = List().GetAt(i);
            if (e != nullptr && e->IsImportable() && e->IsNeedReference()) {
                e->SetDataType(CBwSpSoundFile::kDataReference);
                total += static_cast<uint64_t>(e->GetFileSize());
            }
        }
        *bytes = total;
    });
}

HRESULT CBwSpSoundPoolImpl::IsEnoughHardDiskFreeSpace(int* shortage, uint64_t extraBytes)
{
    return TwCsGuard(POOL_SCOPE("IsEnoughHardDiskFreeSpace"), [&] {
        Require(shortage != nullptr);
        uint64_t convert = 0, copy = 0, reference = 0;
        Check(GetConvertTotalByte(&convert));
        Check(GetCopyTotalByte(&copy));
        Check(GetReferenceTotalByte(&reference));
        uint64_t needed = convert + copy + reference + extraBytes;
        // The output folder's own file system (there are no drive letters here).
        const uint64_t free = m_env.freeBytes(m_outputPath);
        if (m_env.onSystemDrive(m_outputPath))
            needed += GetMinFreeDiskBytes();
        *shortage = needed >= free ? 1 : 0;
    });
}

HRESULT CBwSpSoundPoolImpl::IsExistMaxFileLength(int* result)
{
    return TwCsGuard(POOL_SCOPE("IsExistMaxFileLength"), [&] {
        Require(result != nullptr);
        *result = 0;
        int anyConvert = 0;
        Check(IsExistNeedConvert(&anyConvert));
        for (int i = 0; i < List().GetSize(); ++i) {
            CBwSpSoundFile* e = List().GetAt(i);
            if (e == nullptr || !e->IsImportable())
                continue;
            e->SetDataType(CBwSpSoundFile::kDataSource);
            const auto sourceSize = static_cast<uint64_t>(e->GetFileSize());
            const int format = e->GetSoundFormat();
            e->SetDataType(CBwSpSoundFile::kDataDestination);
            const auto destinationSize = static_cast<uint64_t>(e->GetFileSize());
            if (sourceSize >= kFourGiB || destinationSize >= kFourGiB) {
                *result = 1;
                return;
            }
            if (sourceSize > kTwoGiB && anyConvert && format == CBwSpSoundFile::kFormatWave) {
                *result = -1;
                return;
            }
        }
    });
}

template <typename Test>
HRESULT CBwSpSoundPoolImpl::IsExist(const char* scope, int* flag, bool anyEntry, Test&& test)
{
    return TwCsGuard(scope, [&] {
        Require(flag != nullptr);
        for (int i = 0; i < List().GetSize(); ++i) {
            CBwSpSoundFile* e = List().GetAt(i);
            if (e == nullptr || (!anyEntry && !e->IsImportable()))
                continue;
            if (test(*e)) {
                *flag = 1;
                return;
            }
            *flag = 0;
        }
    });
}

HRESULT CBwSpSoundPoolImpl::IsExistNeedConvert(int* flag)
{
    return IsExist(POOL_SCOPE("IsExistNeedConvert"), flag, false,
                   [](CBwSpSoundFile& e) { return e.IsNeedConvert(); });
}
HRESULT CBwSpSoundPoolImpl::IsExistNeedCopy(int* flag)
{
    return IsExist(POOL_SCOPE("IsExistNeedCopy"), flag, false, [](CBwSpSoundFile& e) { return e.IsNeedCopy(); });
}
HRESULT CBwSpSoundPoolImpl::IsExistNeedReference(int* flag)
{
    return IsExist(POOL_SCOPE("IsExistNeedReference"), flag, false,
                   [](CBwSpSoundFile& e) { return e.IsNeedReference(); });
}
HRESULT CBwSpSoundPoolImpl::IsExistCopyFailed(int* flag)
{
    return IsExist(POOL_SCOPE("IsExistCopyFailed"), flag, false,
                   [](CBwSpSoundFile& e) { return e.IsNeedCopy() && e.GetCopyResult() == 0; });
}
HRESULT CBwSpSoundPoolImpl::IsExistUnImportable(int* flag)
{
    return IsExist(POOL_SCOPE("IsExistUnImportable"), flag, true,
                   [](CBwSpSoundFile& e) { return !e.IsImportable(); });
}
HRESULT CBwSpSoundPoolImpl::IsExistConvertFailed(int* flag)
{
    return IsExist(POOL_SCOPE("IsExistConvertFailed"), flag, false,
                   [](CBwSpSoundFile& e) { return e.IsNeedConvert() && e.GetConvertResult() == 0; });
}
HRESULT CBwSpSoundPoolImpl::IsExistReferenceFailed(int* flag)
{
    return IsExist(POOL_SCOPE("IsExistReferenceFailed"), flag, false,
                   [](CBwSpSoundFile& e) { return e.IsNeedReference() && e.GetReferenceResult() == 0; });
}

void CBwSpSoundPoolImpl::ReleaseConverters()
{
    if (m_pcm)
        (void)m_pcm->ReleaseDsConvCs();
    if (m_dsd)
        (void)m_dsd->ReleaseDsConvCs();
}

HRESULT CBwSpSoundPoolImpl::StartImport()
{
    return TwCsGuard(POOL_SCOPE("StartImport"), [&] {
        if (m_thread.Joinable() || m_stopEvent)
            (void)StopImport();
        ReleaseConverters();
        m_stopEvent = std::make_unique<Event>(EventReset::Auto);
        m_threadEnded = std::make_unique<Event>(EventReset::Manual);
        m_doneEvent.Reset();
        m_failedEvent.Reset();
        m_threadRunning.store(true);
        m_thread = platform::StartThread([this] { ImportProc(); }, platform::ThreadPriority::Normal, "pool-import");
        if (!m_thread.Joinable()) {
            m_threadRunning.store(false);
            ThrowTwCsException(E_FAIL);
        }
    });
}

HRESULT CBwSpSoundPoolImpl::StopImport()
{
    return TwCsGuard(POOL_SCOPE("StopImport"), [&] {
        if (m_stopEvent)
            m_stopEvent->Set();
        m_thread.Join();
        m_stopEvent.reset();
        m_threadEnded.reset();
    });
}

HRESULT CBwSpSoundPoolImpl::PauseImport(int pause)
{
    return TwCsGuard(POOL_SCOPE("PauseImport"), [&] {
        const int state = m_importState.load();
        if (state == kBwSoundPoolConverting || state == kBwSoundPoolReferencing) {
            CBwSpAudioConvBase* c = ProjectConverter();
            if (c == nullptr)
                return;
            (void)c->PauseConvert(pause);
            if (m_convProgress)
                (void)m_convProgress->PauseConvPosUpdate(pause != 0);
        } else if (state == kBwSoundPoolCopying) {
            (void)Copier().PauseCopyFile(pause != 0);
            (void)Copier().PauseCopyPosUpdate(pause != 0);
        }
    });
}

HRESULT CBwSpSoundPoolImpl::GetImportPosition(int* progress, int* timeLeft)
{
    return TwCsGuard(POOL_SCOPE("GetImportPosition"), [&] {
        int32_t p = 0, t = 0;
        const int state = m_importState.load();
        if ((state == kBwSoundPoolConverting || state == kBwSoundPoolReferencing) && m_convProgress)
            (void)m_convProgress->GetConvProgress(&p, &t);
        else if (state == kBwSoundPoolCopying)
            (void)Copier().GetCopyProgress(&p, &t);
        if (progress)
            *progress = p;
        if (timeLeft)
            *timeLeft = t;
    });
}

HRESULT CBwSpSoundPoolImpl::WaitImport(uint32_t milliseconds)
{
    return TwCsGuard(POOL_SCOPE("WaitImport"), [&]() -> HRESULT {
        if (!m_threadEnded)
            return S_OK;
        return m_threadEnded->Wait(milliseconds, *m_env.clock) ? S_OK : E_FAIL;
    });
}

HRESULT CBwSpSoundPoolImpl::StartConvPosUpdate(int convert, int reference)
{
    return TwCsGuard(POOL_SCOPE("StartConvPosUpdate"), [&]() -> HRESULT {
        try {
            uint64_t total = 0;
            Check(GetConvertTotalByte(&total));
            if (!m_convProgress)
                m_convProgress = std::make_unique<CBwSpConvPosUpdate>(*m_env.clock);
            Check(m_convProgress->SetConvTotalByte(static_cast<int32_t>(total),
                                                   static_cast<int32_t>(total >> 32)));
            Check(m_convProgress->StartConvPosUpdate());
            if (convert)
                m_importState.store(kBwSoundPoolConverting);
            else if (reference)
                m_importState.store(kBwSoundPoolReferencing);
            return S_OK;
        } catch (const CTwCsException& e) {
            TraceTwCsException(e);
            (void)StopConvPosUpdate();
            return e.GetResult();
        }
    });
}

HRESULT CBwSpSoundPoolImpl::StopConvPosUpdate()
{
    return TwCsGuard(POOL_SCOPE("StopConvPosUpdate"), [&] {
        m_importState.store(kBwSoundPoolIdle);
        if (m_convProgress) {
            (void)m_convProgress->StopConvPosUpdate();
            m_convProgress.reset();
        }
    });
}

HRESULT CBwSpSoundPoolImpl::GetConvPosition(int* progress, int* timeLeft)
{
    return TwCsGuard(POOL_SCOPE("GetConvPosition"), [&] {
        int32_t p = 0, t = 0;
        if (m_convProgress)
            (void)m_convProgress->GetConvProgress(&p, &t);
        if (progress)
            *progress = p;
        if (timeLeft)
            *timeLeft = t;
    });
}

HRESULT CBwSpSoundPoolImpl::StartCopyPosUpdate()
{
    return TwCsGuard(POOL_SCOPE("StartCopyPosUpdate"), [&] {
        uint64_t total = 0;
        Check(GetCopyTotalByte(&total));
        Check(Copier().SetCopyTotalByte(static_cast<int32_t>(total), static_cast<int32_t>(total >> 32)));
        Check(Copier().StartCopyPosUpdate());
        m_importState.store(kBwSoundPoolCopying);
    });
}

HRESULT CBwSpSoundPoolImpl::StopCopyPosUpdate()
{
    return TwCsGuard(POOL_SCOPE("StopCopyPosUpdate"), [&] {
        Check(Copier().StopCopyPosUpdate());
        m_importState.store(kBwSoundPoolIdle);
    });
}

HRESULT CBwSpSoundPoolImpl::GetCopyPosition(int* progress, int* timeLeft)
{
    return TwCsGuard(POOL_SCOPE("GetCopyPosition"), [&] {
        int32_t p = 0, t = 0;
        (void)Copier().GetCopyProgress(&p, &t);
        if (progress)
            *progress = p;
        if (timeLeft)
            *timeLeft = t;
    });
}

void CBwSpSoundPoolImpl::Post(int code) const
{
    if (m_notifyWindow && platform::IsTarget(m_notifyWindow))
        (void)platform::PostMessage(m_notifyWindow, m_notifyMessage, static_cast<platform::WParam>(code), 0);
    std::this_thread::yield();
}

void CBwSpSoundPoolImpl::KeepPhaseForOneSecond(uint64_t startMs) const
{
    const uint64_t elapsed = m_env.clock->NowMs() - startMs;
    if (elapsed < 1000)
        m_env.clock->Sleep(static_cast<uint32_t>(1000 - elapsed));
}

void CBwSpSoundPoolImpl::ImportProc()
{
    try {
        int convert = 0, copy = 0, reference = 0;
        (void)IsExistNeedConvert(&convert);
        (void)IsExistNeedCopy(&copy);
        (void)IsExistNeedReference(&reference);
        bool stopped = false;
        if (convert || reference) {
            (void)StartConvPosUpdate(convert, reference);
            Post(eBwSpConvertStarted);
            stopped = ConvertProc();
            if (stopped)
                Post(eBwSpConvertStopped);
            else if (!copy)
                Post(eBwSpConvertEnded);
            (void)StopConvPosUpdate();
        }
        if (!stopped && copy) {
            (void)StartCopyPosUpdate();
            if (!convert && !reference)
                Post(eBwSpCopyStarted);
            stopped = CopyProc();
            Post(stopped ? eBwSpCopyStopped : eBwSpCopyEnded);
            (void)StopCopyPosUpdate();
        }
    } catch (const CTwCsException& e) {
        TraceTwCsException(e);
    } catch (...) {
        TracePrintf(0, "CBwSpSoundPoolImpl::ImportProc: unexpected failure");
    }
    ReleaseConverters();
    m_threadRunning.store(false);
    m_threadEnded->Set();
}

bool CBwSpSoundPoolImpl::ConvertProc()
{
    const uint64_t start = m_env.clock->NowMs();
    Event* waits[] = {&m_doneEvent, &m_failedEvent, m_stopEvent.get()};
    bool stopped = false;
    const bool pcm = (m_projectType & kBwSoundPoolPcmProject) != 0;
    CBwSpAudioConvBase* converter = ProjectConverter();
    for (int i = 0; converter != nullptr && i < List().GetSize(); ++i) {
        CBwSpSoundFile* e = List().GetAt(i);
        if (e == nullptr || !e->IsImportable() || (!e->IsNeedConvert() && !e->IsNeedReference()))
            continue;
        if (FAILED(converter->StartConvert(e))) {
            if (!pcm)
                (void)converter->StopConvert(0);
            e->SetConvertResult(0);
            continue;
        }
        // Without a progress object the phase goes on with progress 0.
        if (m_convProgress)
            (void)m_convProgress->SetCurrentFile(e);
        const size_t which = platform::WaitAny(waits, platform::kInfinite, *m_env.clock);
        if (which == 0) {
            (void)converter->StopConvert(pcm ? 0 : 1);
            if (pcm || e->IsNeedConvert())
                e->SetConvertResult(1);
            if (!pcm && e->IsNeedReference())
                e->SetReferenceResult(1);
        } else if (which == 1) {
            (void)converter->StopConvert(1);
            if (pcm || e->IsNeedConvert())
                e->SetConvertResult(0);
            if (!pcm && e->IsNeedReference())
                e->SetReferenceResult(0);
        } else {
            (void)converter->StopConvert(1);
            stopped = true;
            break;
        }
    }
    KeepPhaseForOneSecond(start);
    return stopped;
}

bool CBwSpSoundPoolImpl::CopyProc()
{
    const uint64_t start = m_env.clock->NowMs();
    Event* waits[] = {&m_doneEvent, &m_failedEvent, m_stopEvent.get()};
    bool stopped = false;
    for (int i = 0; i < List().GetSize(); ++i) {
        CBwSpSoundFile* e = List().GetAt(i);
        if (e == nullptr || !e->IsImportable() || !e->IsNeedCopy())
            continue;
        if (FAILED(Copier().StartCopyFile(e))) {
            e->SetCopyResult(0);
            continue;
        }
        const size_t which = platform::WaitAny(waits, platform::kInfinite, *m_env.clock);
        if (which == 0) {
            e->SetCopyResult(1);
        } else if (which == 1) {
            e->SetCopyResult(0);
        } else {
            (void)Copier().StopCopyFile();
            stopped = true;
            break;
        }
    }
    KeepPhaseForOneSecond(start);
    return stopped;
}

// ---- exports ------------------------------------------------------------------

extern "C" CBwSoundPool* CreateBWSPInstance()
{
    try {
        auto pool = std::make_unique<CBwSpSoundPoolImpl>();
        TraceBridgeLoad("BwSoundPool.log", 2);
        return pool.release();
    } catch (...) {
        TraceBridgeUnload();
        return nullptr;
    }
}

extern "C" void DestroyBWSPInstance(CBwSoundPool* pool)
{
    std::unique_ptr<CBwSoundPool> owned(pool);
}

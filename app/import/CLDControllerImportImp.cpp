#include "app/import/CLDControllerImportImp.h"

#include "app/import/CDlgImportFile.h"
#include "app/import/CDlgImportProgress.h"
#include "model/formats/CLDReadProjectFileList.h"
#include "model/helpers/CBWRegistry.h"
#include "model/helpers/SettingNames.h"
#include "model/helpers/Trace.h"
#include "model/play/CBwPlayList.h"
#include "model/project/CLDProject.h"
#include "model/soundfiles/CFileWrapper.h"
#include "model/soundfiles/CWavePcmHandler.h"
#include "model/formats/CBwSpSoundFileArray.h"
#include "shell/common/ImportTexts.h"
#include "shell/common/MessageBox.h"
#include "shell/controllers/CLDModelProject.h"
#include "shell/prefs/CBWPlugin.h"
#include "shell/stage/RegisteredMessages.h"

#include <QApplication>
#include <QEventLoop>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

namespace {

constexpr const char* kVendor = "Quenvar Corporation";
constexpr const char* kProduct = "Marovane Loomdeck";

CBWRegistry Key(const char* section)
{
    CBWRegistry reg;
    reg.SetKey(kVendor, kProduct, section);
    return reg;
}

// A wait cursor for the life of the object.
class WaitCursor {
public:
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

std::string WithSlash(std::string text)
{
    if (!text.empty() && text.back() != '/')
        text += '/';
    return text;
}

// The files of an import that were left out or taken in part (the list of names with
// their reasons), and the reasons.
constexpr uint32_t kTextImportProblems = 8040;
constexpr uint32_t kTextUnreadable = 8041;
constexpr uint32_t kTextNotConverted = 8042;
constexpr uint32_t kTextNotCopied = 8043;
constexpr uint32_t kTextNoReference = 8044;
constexpr uint32_t kTextCutShort = 8045;
// The conversion of DSD sound above 50 % modulation clipped the PCM it made.
constexpr uint32_t kTextClipped = 11137;

bool InFolder(const std::string& path, const std::string& folder)
{
    if (path.empty() || folder.empty())
        return false;
    std::error_code ec;
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    return std::filesystem::equivalent(parent, std::filesystem::path(folder), ec);
}

// Deletes what the pool made of a file that is left out: its copy or conversion, its
// intermediate and its reference file, where they lie in the project's sound folder and
// are not the file the user chose.
void DeleteMadeFiles(CBwSpSoundFile& entry, const std::string& source, const std::string& folder)
{
    for (int kind : {CBwSpSoundFile::kDataDestination, CBwSpSoundFile::kDataIntermediate,
                     CBwSpSoundFile::kDataReference}) {
        entry.SetDataType(kind);
        const std::string made = entry.GetFile();
        std::error_code ec;
        if (made.empty() || made == source || std::filesystem::equivalent(made, source, ec) || !InFolder(made, folder))
            continue;
        if (std::filesystem::is_regular_file(std::filesystem::symlink_status(made, ec)) &&
            !std::filesystem::remove(made, ec))
            TracePrintf(0, "CLDControllerImportImp: cannot delete %s", made.c_str());
    }
    entry.SetDataType(CBwSpSoundFile::kDataSource);
}

enum class WaveState { kWhole, kRecovered, kUnreadable };

void PutU32(std::fstream& file, int64_t at, uint32_t value)
{
    const char bytes[4] = {char(value), char(value >> 8), char(value >> 16), char(value >> 24)};
    file.seekp(at);
    file.write(bytes, 4);
}

// How a WAVE file's header and length agree: the header, where the data start, and the
// whole frames of data the file holds (less than the header promises when it is cut short).
struct WaveMeasure {
    WaveState state = WaveState::kUnreadable;
    WaveHeader header;
    int64_t offset = 0;
    int64_t data = 0;
    [[nodiscard]] double Seconds() const
    {
        const int64_t align = header.blockAlign > 0 ? header.blockAlign : 1;
        return header.sampleRate > 0 ? static_cast<double>(data / align) / header.sampleRate : 0.0;
    }
};

// Reads the file's WAVE header only; the file is not changed.
WaveMeasure MeasureWave(const std::string& path)
{
    WaveMeasure measure;
    int64_t size = 0;
    CFileWrapper file;
    if (!file.Open(path, CFileWrapper::kAccessRead))
        return measure;
    size = file.Size();
    if (CWavePcmHandler().Parse(file, measure.header, measure.offset) &&
        measure.offset + int64_t(measure.header.dataSize) <= size) {
        measure.state = WaveState::kWhole;
        measure.data = measure.header.dataSize;
        return measure;
    }
    if (!CWavePcmHandler(CWavePcmHandler::kNoRiffSizeCheck).Parse(file, measure.header, measure.offset))
        return measure;
    const int64_t align = measure.header.blockAlign > 0 ? measure.header.blockAlign : 1;
    measure.data = std::min<int64_t>(measure.header.dataSize, size - measure.offset) / align * align;
    if (measure.data > 0)
        measure.state = WaveState::kRecovered;
    return measure;
}

// A WAVE copy whose header promises more than the file holds (a file cut short) is
// given the sizes of what it holds, in whole frames; `seconds` is that length.
WaveState RecoverCutWave(const std::string& path, double& seconds)
{
    const WaveMeasure measure = MeasureWave(path);
    if (measure.state != WaveState::kRecovered)
        return measure.state;
    const int64_t offset = measure.offset, data = measure.data;
    std::error_code ec;
    std::filesystem::resize_file(path, static_cast<uint64_t>(offset + data), ec);
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    if (ec || !file)
        return WaveState::kUnreadable;
    PutU32(file, 4, static_cast<uint32_t>(offset + data - 8));
    PutU32(file, offset - 4, static_cast<uint32_t>(data));
    file.flush();
    if (!file)
        return WaveState::kUnreadable;
    seconds = measure.Seconds();
    return WaveState::kRecovered;
}

// The samples of a PCM WAVE at the ends of its range: where a conversion from DSD met
// sound above 50 % modulation, its output was held at full scale. 0 for a file that is
// no integer PCM WAVE.
int64_t FullScaleSamples(const std::string& path)
{
    const WaveMeasure measure = MeasureWave(path);
    const int width = measure.header.bitsPerSample / 8;
    if (measure.state == WaveState::kUnreadable || measure.header.formatTag != 1 || width < 2 || width > 4 ||
        measure.header.bitsPerSample % 8 != 0)
        return 0;
    std::ifstream file(path, std::ios::binary);
    file.seekg(measure.offset);
    const int shift = 64 - 8 * width;
    const int64_t top = (int64_t{1} << (8 * width - 1)) - 1;
    int64_t count = 0;
    std::vector<char> block(size_t(width) * 65536);
    for (int64_t left = measure.data / width * width; left > 0 && file;) {
        const auto want = static_cast<std::streamsize>(std::min<int64_t>(left, int64_t(block.size())));
        file.read(block.data(), want);
        const std::streamsize got = file.gcount() / width * width;
        for (std::streamsize at = 0; at < got; at += width) {
            uint64_t raw = 0;
            for (int b = 0; b < width; ++b)
                raw |= uint64_t(uint8_t(block[size_t(at + b)])) << (8 * b);
            const int64_t value = int64_t(raw << shift) >> shift;
            count += (value >= top || value <= -top) ? 1 : 0;
        }
        left -= got;
        if (got == 0)
            break;
    }
    return count;
}

bool IsDsdFileName(const std::string& path)
{
    std::string extension = std::filesystem::path(path).extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == ".dsf" || extension == ".dff";
}

} // namespace

CLDControllerImportImp::CLDControllerImportImp(SHost host) : m_host(std::move(host))
{
    m_target = std::make_unique<platform::MessageTarget>(
        "CLDControllerImportImp", [this](platform::Message& message) { return OnMessage(message); });
}

CLDControllerImportImp::~CLDControllerImportImp()
{
    m_progress.reset();
    m_closed.clear();
    m_pool.reset();
    m_target.reset();
}

HRESULT CLDControllerImportImp::AddView(CLDViewImport* view)
{
    if (view != nullptr && std::find(m_views.begin(), m_views.end(), view) == m_views.end())
        m_views.push_back(view);
    return S_OK;
}

HRESULT CLDControllerImportImp::RemoveView(CLDViewImport* view)
{
    const auto it = std::find(m_views.begin(), m_views.end(), view);
    if (view == nullptr || it == m_views.end())
        return E_FAIL;
    m_views.erase(it);
    return S_OK;
}

HRESULT CLDControllerImportImp::SetProject(ILDProject* project)
{
    m_project = project;
    return S_OK;
}

HRESULT CLDControllerImportImp::SetProcessProc(CBWDSDProcessManager* process)
{
    m_process = process;
    return S_OK;
}

bool CLDControllerImportImp::IsFileCopy()
{
    uint32_t value = 1;
    (void)Key("Settings\\Import").ReadDword("FileCopy", value);
    return value == 1;
}

bool CLDControllerImportImp::IsAutoPlay()
{
    uint32_t value = 1;
    (void)Key("Settings\\Import").ReadDword("AutoPlay", value);
    return value == 1;
}

void CLDControllerImportImp::SetAutoPlay(bool on)
{
    (void)Key("Settings\\Import").WriteDword("AutoPlay", on ? 1u : 0u, true);
}

std::string CLDControllerImportImp::GetInputDriverName()
{
    std::string name;
    (void)Key("Settings\\Play Record\\Audio Driver\\ASIO\\ASIO Property sheet dialog").ReadString(kInputDriverName, name);
    return name;
}

std::string CLDControllerImportImp::GetLastPath()
{
    std::string path;
    (void)Key("Settings\\Import").ReadString("LastPath", path);
    return path;
}

void CLDControllerImportImp::SetLastPath(const std::string& path)
{
    (void)Key("Settings\\Import").WriteString("LastPath", path, true);
}

QWidget* CLDControllerImportImp::MainWindow() const
{
    return m_host.mainWindow ? m_host.mainWindow() : nullptr;
}

CLDProject* CLDControllerImportImp::Model() const
{
    auto* project = dynamic_cast<CLDModelProject*>(m_project);
    return project != nullptr ? &project->Model() : nullptr;
}

CBwSoundPool* CLDControllerImportImp::GetSoundPool()
{
    if (m_pool)
        return m_pool.get();
    PoolPtr pool = m_host.makePool ? m_host.makePool() : PoolPtr(nullptr, nullptr);
    if (!pool) {
        (void)ShowMessageId(8013, MB_ICONEXCLAMATION);
        return nullptr;
    }
    (void)pool->SetNotifyWnd(m_target->Handle(), g_msgSoundPoolImportNotify);
    m_pool = std::move(pool);
    return m_pool.get();
}

void CLDControllerImportImp::PreparePool(CBwSoundPool& pool)
{
    const bool dsd = m_project->GetMode() == 2;
    const int type = 8 | (IsFileCopy() ? 4 : 0) | (dsd ? 0x12 : 1);
    (void)pool.SetProjectType(type);
    // The DSD engine's processing object reaches the pool once the DSD manager hands it out.
    (void)pool.SetDsdProcess(nullptr, GetInputDriverName());
}

HRESULT CLDControllerImportImp::Import(int show)
{
    const WaitCursor cursor;
    if (m_project == nullptr)
        return E_FAIL;
    CBwSoundPool* pool = GetSoundPool();
    if (pool == nullptr)
        return E_FAIL;
    const LDAudioFormat format = m_project->GetAudioFormat();
    const bool dsd = m_project->GetMode() == 2;
    m_channels = format.channels;
    m_bits = dsd ? 64 : format.bits;
    m_rate = dsd ? 44100 : format.rate;
    PreparePool(*pool);
    if (show != 1)
        return E_FAIL;

    const bool dsdAvailable = m_host.dsdAvailable ? m_host.dsdAvailable() : false;
    const uint32_t filter = dsd ? 8025 : dsdAvailable ? 8008 : 8030;
    // The folder of the last import, else the first of the desktop, the music folder and
    // the home folder that exists: a folder that is gone would leave the dialog in the
    // program's working folder.
    std::string folder = GetLastPath();
    for (const auto location : {QStandardPaths::DesktopLocation, QStandardPaths::MusicLocation,
                                QStandardPaths::HomeLocation}) {
        std::error_code ec;
        if (!folder.empty() && std::filesystem::is_directory(folder, ec))
            break;
        folder = QStandardPaths::writableLocation(location).toStdString();
    }
    std::vector<std::string> paths;
    {
        CDlgImportFile dialog(true, QString(), QString::fromStdString(folder), IsAutoPlay(), LoadMessageText(filter),
                              MainWindow());
        dialog.SetSoundPool(pool);
        dialog.SetProject(Model());
        QApplication::restoreOverrideCursor();
        const int answer = m_host.runDialog ? m_host.runDialog(dialog) : dialog.DoModal();
        QApplication::setOverrideCursor(Qt::WaitCursor);
        if (answer != IDOK || dialog.IsAccepted() == 0)
            return E_FAIL;
        SetAutoPlay(dialog.IsAutoPlay());
        paths = dialog.SelectedPaths();
        // The folder the files came from, also when a path was typed into the name box.
        SetLastPath(paths.empty() ? dialog.GetFolder() : std::filesystem::path(paths.front()).parent_path().string());
        int bits = 0, rate = 0;
        dialog.GetFormat(bits, rate);
        m_bits = bits;
        m_rate = rate;
        if (!dsd)
            m_project->SetAudioFormat({m_channels, m_bits, m_rate});
    }
    for (size_t i = 0, n = m_views.size(); i < n && i < m_views.size(); ++i)
        (void)m_views[i]->OnImportFormat(m_channels, m_bits, m_rate);
    // A DSD file in a PCM project goes through the pool's DSD to PCM conversion, which
    // needs no DSD device: it is taken also where DSD work is not available (a project
    // whose channels the conversion cannot give names the file and the reason at the end).
    if (paths.empty())
        return E_FAIL;
    const HRESULT result = ImportChosen(paths);
    return result < 0 ? E_FAIL : result;
}

HRESULT CLDControllerImportImp::ImportFiles(const std::vector<std::string>& paths)
{
    // Without the dialog the import produces the project's own format.
    if (m_project != nullptr) {
        const LDAudioFormat format = m_project->GetAudioFormat();
        const bool dsd = m_project->GetMode() == 2;
        m_channels = format.channels;
        m_bits = dsd ? 64 : format.bits;
        m_rate = dsd ? 44100 : format.rate;
    }
    return ImportChosen(paths);
}

HRESULT CLDControllerImportImp::ImportChosen(const std::vector<std::string>& paths)
{
    const WaitCursor cursor;
    if (m_project == nullptr || paths.empty())
        return S_OK;
    CBwSoundPool* pool = GetSoundPool();
    if (pool == nullptr)
        return E_FAIL;
    PreparePool(*pool);
    HRESULT hr = pool->RemoveAllImportFile();
    const std::string output = WithSlash(WithSlash(m_project->GetFolder()) + m_project->GetSoundFolderName());
    if (SUCCEEDED(hr))
        hr = pool->SetOutputPath(output);
    if (SUCCEEDED(hr))
        hr = pool->SetProjectSoundQuality(m_channels, m_bits, m_rate);
    if (FAILED(hr))
        return hr;
    m_problems.clear();
    hr = pool->AddImportFiles(paths);
    if (FAILED(hr))
        hr = AddReadableFiles(*pool, paths);
    if (FAILED(hr)) {
        // A failure that names no file still says that the files were not imported.
        if (m_problems.empty())
            (void)ShowMessageId(8014, MB_ICONEXCLAMATION);
        ShowProblems();
        return hr;
    }
    (void)pool->SortSoundFileArray(1);
    int tooLong = 0;
    hr = pool->IsExistMaxFileLength(&tooLong);
    if (FAILED(hr))
        return hr;
    if (tooLong == 1) {
        (void)ShowMessageId(m_project->GetMode() == 2 ? 8029 : 8016, MB_ICONEXCLAMATION);
        return E_FAIL;
    }
    if (tooLong == -1) {
        (void)ShowMessageId(8014, MB_ICONEXCLAMATION);
        return E_FAIL;
    }
    int convert = 0, copy = 0, reference = 0;
    (void)pool->IsExistNeedConvert(&convert);
    (void)pool->IsExistNeedCopy(&copy);
    (void)pool->IsExistNeedReference(&reference);
    if (convert != 0 && ShowMessageId(8006, MB_YESNO | MB_ICONINFORMATION) != IDYES) {
        (void)ShowMessageId(8007, MB_ICONEXCLAMATION);
        return E_FAIL;
    }
    if (convert == 0 && copy == 0 && reference == 0) {
        (void)OnImportFinished();
        return S_OK;
    }
    // Files left out while they were added are named once the import has ended.
    int shortage = 0;
    hr = pool->IsEnoughHardDiskFreeSpace(&shortage, 0);
    if (FAILED(hr))
        return hr;
    if (shortage != 0) {
        (void)ShowMessageId(8015, MB_ICONEXCLAMATION);
        return E_FAIL;
    }
    m_poolStopped = false;
    if (FAILED(pool->StartImport()))
        return E_FAIL;
    // The main window takes no input while the pool works; its phase messages are
    // handled in this loop.
    if (m_host.enableInput)
        m_host.enableInput(false);
    QApplication::restoreOverrideCursor();
    m_waiting = true;
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&loop, pool] {
        if (pool->WaitImport(0) != E_FAIL)
            loop.quit();
    });
    poll.start();
    if (pool->WaitImport(0) == E_FAIL)
        loop.exec();
    poll.stop();
    (void)pool->StopImport();
    // The last phase message may still be queued.
    QCoreApplication::processEvents();
    m_waiting = false;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    CloseProgress();
    m_closed.clear();
    if (m_host.enableInput)
        m_host.enableInput(true);
    // A phase that was stopped or failed added nothing: the caller must not take the
    // project as changed (it would clear the undo history and leave monitoring off).
    return m_poolStopped ? E_ABORT : S_OK;
}

HRESULT CLDControllerImportImp::OnImportFinished()
{
    const WaitCursor cursor;
    CBwSoundPool* pool = m_pool.get();
    CLDProject* model = Model();
    if (pool == nullptr || model == nullptr)
        return E_FAIL;
    try {
        CheckImportedFiles(*pool);
        ShowProblems();
        if (FAILED(pool->RemoveUnImportableFiles()))
            return E_FAIL;
        CBwPlayList* playList = model->GetPlayer();
        if (playList == nullptr)
            return E_FAIL;
        int before = 0;
        (void)playList->GetItemCount(before);
        CBwSpSoundFileArray* files = nullptr;
        if (FAILED(pool->GetSoundFileArray(&files)) || files == nullptr)
            return E_FAIL;
        std::string preset;
        (void)Key("Settings").ReadString("SpecialChainPreset", preset);
        const VstHostIdentity identity = ReadVstHostIdentity();
        CLDReadProjectFileList reader(*files, preset, identity.vendor, identity.name, identity.version);
        (void)reader.Visit(model);
        int after = 0;
        (void)playList->GetItemCount(after);
        for (int i = before; i < after; ++i) {
            double start = 0, end = 0;
            (void)playList->GetSectionTimes(i, start, end);
            const std::string name = playList->GetSectionName(i);
            for (size_t v = 0, n = m_views.size(); v < n && v < m_views.size(); ++v)
                (void)m_views[v]->OnImportSection(end - start, name, i == before);
        }
        if (after > before)
            for (size_t v = 0, n = m_views.size(); v < n && v < m_views.size(); ++v)
                (void)m_views[v]->OnImportDone(m_project);
    } catch (const std::exception& e) {
        TracePrintf(0, "CLDControllerImportImp::OnImportFinished: %s", e.what());
        return E_FAIL;
    }
    return S_OK;
}

void CLDControllerImportImp::ShowProblems()
{
    if (m_problems.empty())
        return;
    std::string list;
    for (const auto& [path, reason] : m_problems)
        list += (list.empty() ? "" : "\n") + std::filesystem::path(path).filename().string() + ": " + reason;
    m_problems.clear();
    (void)ShowMessageText(FillTextId(kTextImportProblems, {list}), MB_ICONEXCLAMATION);
}

HRESULT CLDControllerImportImp::AddReadableFiles(CBwSoundPool& pool, const std::vector<std::string>& paths)
{
    if (FAILED(pool.RemoveAllImportFile()))
        return E_FAIL;
    CBwSpSoundFileArray* list = nullptr;
    if (FAILED(pool.GetSoundFileArray(&list)) || list == nullptr)
        return E_FAIL;
    for (const std::string& path : paths) {
        const int before = list->GetSize();
        if (SUCCEEDED(pool.AddImportFile(path)))
            continue;
        // An entry the pool kept although it could not read it goes at once.
        m_problems.emplace_back(path, LoadMessageText(kTextUnreadable));
        if (list->GetSize() > before)
            (void)pool.RemoveAtImportFile(list->GetSize() - 1);
    }
    return list->GetSize() > 0 ? S_OK : E_FAIL;
}

void CLDControllerImportImp::CheckImportedFiles(CBwSoundPool& pool)
{
    CBwSpSoundFileArray* list = nullptr;
    if (FAILED(pool.GetSoundFileArray(&list)) || list == nullptr)
        return;
    std::string output;
    (void)pool.GetOutputPath(&output);
    const bool pcm = m_project != nullptr && m_project->GetMode() != 2;
    for (int i = 0; i < list->GetSize(); ++i) {
        CBwSpSoundFile* entry = list->GetAt(i);
        if (entry == nullptr)
            continue;
        entry->SetDataType(CBwSpSoundFile::kDataSource);
        const std::string source = entry->GetFile();
        uint32_t reason = 0;
        if (!entry->IsImportable())
            reason = kTextUnreadable;
        else if (entry->IsNeedConvert() && entry->GetConvertResult() == 0)
            reason = kTextNotConverted;
        else if (entry->IsNeedCopy() && entry->GetCopyResult() == 0)
            reason = kTextNotCopied;
        if (reason != 0) {
            m_problems.emplace_back(source, LoadMessageText(reason));
            DeleteMadeFiles(*entry, source, output);
            continue;
        }
        if (entry->IsNeedReference() && entry->GetReferenceResult() == 0)
            m_problems.emplace_back(source, LoadMessageText(kTextNoReference));
        entry->SetDataType(CBwSpSoundFile::kDataDestination);
        const std::string made = entry->GetFile();
        if (!pcm || made == source || !InFolder(made, output))
            continue;
        double seconds = 0;
        switch (RecoverCutWave(made, seconds)) {
        case WaveState::kWhole:
            // A conversion reads a source cut short as far as it goes and writes a whole
            // file of that: the source itself says it was taken only in part.
            if (const WaveMeasure cut = MeasureWave(source); cut.state == WaveState::kRecovered) {
                char text[32];
                std::snprintf(text, sizeof text, "%.1f", cut.Seconds());
                m_problems.emplace_back(source, FillTextId(kTextCutShort, {text}));
            }
            if (IsDsdFileName(source))
                if (const int64_t clipped = FullScaleSamples(made); clipped > 0)
                    // The text is the catalogue's: it only names where the count goes.
                    m_problems.emplace_back(source, FillTextId(kTextClipped, {std::to_string(clipped)}));
            break;
        case WaveState::kRecovered: {
            char text[32];
            std::snprintf(text, sizeof text, "%.1f", seconds);
            m_problems.emplace_back(source, FillTextId(kTextCutShort, {text}));
            break;
        }
        case WaveState::kUnreadable:
            m_problems.emplace_back(source, LoadMessageText(kTextUnreadable));
            DeleteMadeFiles(*entry, source, output);
            break;
        }
    }
}

platform::LResult CLDControllerImportImp::OnMessage(platform::Message& message)
{
    if (message.id != g_msgSoundPoolImportNotify)
        return 0;
    switch (message.wParam) {
    case eBwSpConvertStarted:
    case eBwSpCopyStarted:
        OnPoolStart();
        break;
    case eBwSpConvertEnded:
    case eBwSpCopyEnded:
        OnPoolDone();
        break;
    case eBwSpConvertStopped:
    case eBwSpCopyStopped:
        OnPoolStopped();
        break;
    default:
        break;
    }
    return 0;
}

void CLDControllerImportImp::OnPoolStart()
{
    if (m_progress)
        return;
    m_progress = std::make_unique<CDlgImportProgress>(MainWindow());
    m_progress->SetSoundPool(m_pool.get());
    m_progress->Start();
}

void CLDControllerImportImp::CloseProgress()
{
    if (!m_progress)
        return;
    m_progress->hide();
    // A question of the dialog may still be up further down the stack: the dialog goes
    // once the wait has ended.
    if (m_waiting)
        m_closed.push_back(std::move(m_progress));
    else
        m_progress.reset();
}

void CLDControllerImportImp::OnPoolDone()
{
    CloseProgress();
    (void)OnImportFinished();
}

void CLDControllerImportImp::OnPoolStopped()
{
    m_poolStopped = true;
    CloseProgress();
}

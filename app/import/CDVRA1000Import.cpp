/*
 * Brings a recorder's project folder into the work directory as a new project.
 * ImportDVRA1000Project reads the play list, gathers each file once, checks the disk room and
 * makes an import folder. A worker thread then copies the files and, for DSD, makes a 16-bit
 * reference WAVE of each, while the calling thread runs the progress dialog; both work on one
 * SWork, whose pause and cancel events are handed to the dialog. After the join the calling thread
 * opens the project and moves it to its own folder, or removes the import folder when a step
 * failed.
 */
#include "app/import/CDVRA1000Import.h"

#include "app/import/CDlgDsdImportProgress.h"
#include "model/buffers/CMtSampleDitherer2ch.h"
#include "model/formats/CDVRA1000Project.h"
#include "model/helpers/CBWRegistry.h"
#include "model/helpers/PathHelpers.h"
#include "model/helpers/Trace.h"
#include "shell/common/MessageBox.h"
#include "shell/common/ui/DriveType.h"
#include "shell/controllers/CLDControllerProject.h"
#include "soundpool/converter/CDsdAudioConverter.h"

#include <QApplication>
#include <QFileDialog>
#include <QStandardPaths>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr const char* kVendor = "Quenvar Corporation";
constexpr const char* kProduct = "Marovane Loomdeck";
// Reference bytes per second, assumed until a run has been measured. LearnReferenceSpeed also
// takes this very value to mean that nothing has been learnt yet.
constexpr uint32_t kDefaultReferenceSpeed = 1500000;
// 8 MiB, the most that is copied before cancel and pause are looked at again.
constexpr size_t kCopyBlock = 8u << 20;
constexpr const char* kTempProjectFile = "qvld_temp.smp";

CBWRegistry Key(const char* section)
{
    CBWRegistry reg;
    reg.SetKey(kVendor, kProduct, section);
    return reg;
}

int64_t SteadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

void PutLe(uint8_t* p, uint32_t value, int bytes)
{
    // The lowest byte goes first: 44100 is 0xAC44, so four bytes become 44 AC 00 00.
    for (int i = 0; i < bytes; ++i)
        p[i] = static_cast<uint8_t>(value >> (8 * i));
}

// The 44-byte header of a 44.1 kHz 16-bit stereo WAVE holding dataBytes.
std::array<uint8_t, 44> ReferenceHeader(uint32_t dataBytes)
{
    std::array<uint8_t, 44> h{};
    std::copy_n("RIFF", 4, h.begin());
    // The RIFF length leaves out its own first 8 bytes: 44 - 8 = 36 header bytes plus the data.
    PutLe(&h[4], dataBytes + 36, 4);
    std::copy_n("WAVEfmt ", 8, h.begin() + 8);
    PutLe(&h[16], 16, 4);
    PutLe(&h[20], 1, 2);
    PutLe(&h[22], 2, 2);
    PutLe(&h[24], 44100, 4);
    // Bytes per second: 44100 frames of 4 bytes, two channels of 16 bits each.
    PutLe(&h[28], 176400, 4);
    PutLe(&h[32], 4, 2);
    PutLe(&h[34], 16, 2);
    std::copy_n("data", 4, h.begin() + 36);
    PutLe(&h[40], dataBytes, 4);
    return h;
}

int64_t SumSeconds(int64_t a, int64_t b)
{
    // A negative share means unknown and makes the sum unknown, so the dialog is not given a total
    // that lacks one part.
    return a < 0 || b < 0 ? -1 : a + b;
}

// Removes the folder this import made: a real folder directly in the work directory.
void RemoveImportFolder(const fs::path& folder, const fs::path& workDir)
{
    std::error_code ec;
    // symlink_status does not follow a link, so a link to a directory is left alone. The parent
    // must be the work directory, and the folder must not be that directory itself, because
    // remove_all takes the whole tree. A parent that cannot be compared also ends the call here.
    if (folder.empty() || !fs::is_directory(fs::symlink_status(folder, ec)) ||
        !fs::equivalent(folder.parent_path(), workDir, ec) || fs::equivalent(folder, workDir, ec))
        return;
    fs::remove_all(folder, ec);
}

} // namespace

DsdImportValues ComputeDsdImportValues(const DsdImportCounters& c, int64_t nowMs, bool dsd, bool referencePhase)
{
    DsdImportValues v;
    // With total 1000, finished 400, current 200 and a file begun 10 seconds ago, the rate is 200
    // / 10 = 20, the rest is 400 and the time left is 400 / 20 + 1 = 21 seconds. The phase stands
    // at 60 percent. A value that cannot be worked out, for example in a file's first second,
    // keeps its initial state.
    const uint64_t done = c.finished + c.current;
    const int64_t elapsed = (nowMs - c.fileStartMs) / 1000;
    if (c.current != 0 && done != 0 && elapsed >= 1) {
        const uint64_t rate = c.current / static_cast<uint64_t>(elapsed);
        if (rate >= 1) {
            const int64_t left = static_cast<int64_t>(c.total) - static_cast<int64_t>(done);
            const int64_t quotient = left / static_cast<int64_t>(rate) + 1;
            // More bytes done than the total foresaw make the rest negative; the time left is then
            // held at one second.
            v.remainingSeconds = quotient < 0 ? 1 : quotient;
        }
    }
    if (c.total != 0)
        v.phasePercent = static_cast<int>(std::min<uint64_t>(done * 100 / c.total, 100));
    if (c.fileSize != 0)
        v.filePercent = static_cast<int>(std::min<uint64_t>(c.current * 100 / c.fileSize, 100));
    // A DSD import has two phases with half the bar each: 60 percent of the copy is 30 overall, 60
    // percent of the references is 50 + 30 = 80. Without DSD the copy fills the whole bar.
    if (v.phasePercent >= 0)
        v.overallPercent = !dsd ? v.phasePercent : referencePhase ? 50 + v.phasePercent / 2 : v.phasePercent / 2;
    return v;
}

uint32_t LearnReferenceSpeed(uint32_t stored, uint64_t totalBytes, int64_t elapsedSeconds)
{
    if (elapsedSeconds < 1)
        return stored;
    const uint64_t measured = totalBytes / static_cast<uint64_t>(elapsedSeconds);
    // The first measurement replaces the default, lowered by about 3 percent: 2,000,000 bytes a
    // second are stored as 1,941,747. Later ones are averaged with the stored value, so 1,900,000
    // and 2,100,000 give 2,000,000; the sum is made in 64 bits so that it cannot wrap.
    if (stored == kDefaultReferenceSpeed)
        return static_cast<uint32_t>(static_cast<double>(measured) * 0.970873786407767);
    return static_cast<uint32_t>((uint64_t{stored} + measured) / 2);
}

HRESULT CopyFileChunked(const std::string& source, const std::string& target, std::atomic<uint64_t>& copied,
                        platform::Event& cancel, platform::Event& pause, std::atomic<int64_t>* pausedMs)
{
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return E_FAIL;
    // An existing file is emptied and written over, but with O_NOFOLLOW the open fails when the
    // target itself is a symbolic link.
    const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (out < 0) {
        ::close(in);
        return E_FAIL;
    }
    HRESULT result = S_OK;
    bool ranged = true;
    std::vector<char> buffer;
    copied.store(0);
    for (;;) {
        if (cancel.IsSet()) {
            result = E_ABORT;
            break;
        }
        // A set pause event means run, a cleared one means hold. The time spent waiting is added
        // up for the caller, who keeps it out of the speed. The loop then starts again, so a
        // cancel made during the pause is seen before another block is copied.
        if (!pause.IsSet()) {
            const int64_t start = SteadyMs();
            (void)pause.Wait();
            if (pausedMs != nullptr)
                pausedMs->fetch_add(SteadyMs() - start);
            continue;
        }
        ssize_t n = -1;
        if (ranged) {
            n = ::copy_file_range(in, nullptr, out, nullptr, kCopyBlock, 0);
            // These errors mean that a range copy cannot be used for this pair of files. Both file
            // positions move with each range, since no offsets are passed, so reading and writing
            // carries on exactly where the last range ended.
            if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
                ranged = false;
                continue;
            }
        } else {
            if (buffer.empty())
                buffer.resize(kCopyBlock);
            n = ::read(in, buffer.data(), buffer.size());
            // write may take fewer bytes than offered, so the rest is offered again; a failed
            // write becomes n = -1 and joins the error test below.
            for (ssize_t written = 0; n > 0 && written < n;) {
                const ssize_t w = ::write(out, buffer.data() + written, static_cast<size_t>(n - written));
                if (w <= 0) {
                    n = -1;
                    break;
                }
                written += w;
            }
        }
        if (n < 0) {
            result = E_FAIL;
            break;
        }
        // Zero bytes mean the end of the source on both roads.
        if (n == 0)
            break;
        copied.fetch_add(static_cast<uint64_t>(n));
    }
    ::close(in);
    // close can still report a failed write, so the copy counts as good only after it.
    if (::close(out) != 0 && result == S_OK)
        result = E_FAIL;
    // After a failure or a cancel the partial target is removed, so that it cannot pass for a
    // whole file.
    if (result != S_OK) {
        std::error_code ec;
        fs::remove(target, ec);
    }
    return result;
}

std::string FindNameInFolder(const std::string& folder, const std::string& name)
{
    std::error_code ec;
    const fs::path exact = fs::path(folder) / name;
    if (fs::is_regular_file(exact, ec))
        return exact.string();
    // Without the exact spelling the names are compared in lower case: "take.dff" is found for
    // "TAKE.DFF", but "Take.dff" and "take.DFF" side by side give an empty result.
    const std::string wanted = Lower(name);
    std::string found;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (Lower(it->path().filename().string()) != wanted || !it->is_regular_file(ec))
            continue;
        if (!found.empty())
            return {}; // two spellings: neither is the recorder's
        found = it->path().string();
    }
    return found;
}

std::string FindVolumeByLabel(const std::string& label, const std::string& byLabel, const std::string& mounts)
{
    if (label.empty() || label.find('/') != std::string::npos)
        return {};
    std::error_code ec;
    const fs::path link = fs::path(byLabel) / label;
    // The entry named after the label is a link; canonical follows it to the device, say from
    // by-label/DISC to /dev/sr0. The mount table is then searched for that device, and its second
    // field is the folder wanted.
    const fs::path device = fs::canonical(link, ec);
    if (ec)
        return {};
    std::ifstream table(mounts);
    std::string line;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string dev, point;
        if (!(fields >> dev >> point))
            continue;
        std::error_code same;
        if (dev == device.string() || fs::equivalent(dev, device, same))
            return point;
    }
    return {};
}

// What one import shares between its threads. The calling thread fills in the entries and totals
// before the worker starts; from then until the join the counters, remaining times and converter
// belong to the worker, and the calling thread touches only the events.
struct CDVRA1000Import::SWork {
    struct Entry {
        std::string source;
        std::string name;
        int64_t frames = 0;
        uint64_t size = 0;
    };
    bool dsd = false;
    std::string takesFolder;
    std::vector<Entry> entries;
    platform::Event cancel{platform::EventReset::Manual, false};
    // pause starts set, which means running. Manual reset matters because the copying thread and
    // the worker both wait on it: one Set has to release both.
    platform::Event pause{platform::EventReset::Manual, true};
    std::atomic<HRESULT> result{S_OK};
    DsdImportCounters copy, reference;
    int64_t remainingCopy = -1;
    int64_t remainingReference = -1;
    uint32_t speed = kDefaultReferenceSpeed;
    bool doNotCalc = false;
    // Made for the first reference and used again for the following ones.
    std::unique_ptr<CDsdAudioConverter> converter;
};

CDVRA1000Import::CDVRA1000Import(SHost host) : m_host(std::move(host)) {}

CDVRA1000Import::~CDVRA1000Import() = default;

int64_t CDVRA1000Import::Now() const
{
    return m_host.nowMs ? m_host.nowMs() : SteadyMs();
}

std::string CDVRA1000Import::InitialFolder() const
{
    std::string label;
    if (!Key("App").ReadStringHKLM("TascamDiscVolumeName", label) || label.empty())
        label = "DV-RA1000 project";
    // A mounted recorder disc comes first, then the folder of the last import, then the user's
    // documents.
    std::string folder = FindVolumeByLabel(label, m_host.labelFolder, m_host.mountTable);
    if (folder.empty())
        (void)Key("Settings\\Project").ReadString("TascamImportLastPath", folder);
    if (folder.empty())
        folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation).toStdString();
    return folder;
}

void CDVRA1000Import::StoreLastPath(const std::string& chosenFile)
{
    std::error_code ec;
    fs::path folder(chosenFile);
    if (!fs::is_directory(folder, ec))
        folder = folder.parent_path();
    // Only a folder on a fixed drive is remembered; a disc may be gone by the next import.
    if (folder.empty() || GetDriveTypeOfPath(folder.string()) != DriveType::Fixed)
        return;
    (void)Key("Settings\\Project").WriteString("TascamImportLastPath", folder.string(), true);
}

void CDVRA1000Import::Worker(SWork& work, CDlgDsdImportProgress& dialog)
{
    // The dialog's window exists before the worker talks to it.
    while (!dialog.ShownEvent().Wait(50) && !work.cancel.IsSet()) {
    }
    dialog.SetPhase(1);
    uint32_t learnt = 0;
    // A stored zero is passed over, since the next statement divides by the speed.
    if (!work.doNotCalc && Key("Settings\\Project").ReadDword("RefWavTimeCalcValue", learnt) && learnt != 0)
        work.speed = learnt;
    // A first estimate before anything is measured: 90,000,000 reference bytes at 1,500,000 a
    // second are 60 seconds. Without DSD this is 0 and not -1, which would keep the sum in
    // CopyPhase unknown.
    work.remainingReference = work.dsd ? static_cast<int64_t>(work.reference.total / work.speed) : 0;
    HRESULT hr = CopyPhase(work, dialog);
    if (hr == S_OK && work.dsd)
        hr = ReferencePhase(work, dialog);
    work.result = hr;
    // Posted after success, failure and cancel alike: the calling thread stays in the dialog until
    // it closes and joins this thread only afterwards.
    CDlgDsdImportProgress::PostClose(dialog.Target());
}

HRESULT CDVRA1000Import::CopyPhase(SWork& work, CDlgDsdImportProgress& dialog)
{
    for (const SWork::Entry& entry : work.entries) {
        if (work.cancel.IsSet())
            return E_ABORT;
        const std::string target = (fs::path(work.takesFolder) / entry.name).string();
        DsdImportValues v = ComputeDsdImportValues(work.copy, Now(), work.dsd, false);
        dialog.SetFileName(entry.name);
        dialog.UpdateProgress(0, v.overallPercent, SumSeconds(work.remainingCopy, work.remainingReference));
        work.copy.fileSize = entry.size;
        work.copy.current = 0;
        work.copy.fileStartMs = Now();
        std::atomic<uint64_t> copied{0};
        std::atomic<int64_t> paused{0};
        platform::Event finished(platform::EventReset::Manual, false);
        HRESULT copyResult = E_FAIL;
        // The copy has its own thread so that the loop below can report while it runs. The byte
        // and pause counters are atomic because both threads use them; copyResult is a plain value
        // and is read only after the join.
        std::thread copier([&] {
            copyResult = CopyFileChunked(entry.source, target, copied, work.cancel, work.pause, &paused);
            finished.Set();
        });
        while (!finished.Wait(1000)) {
            (void)work.pause.Wait();
            work.copy.current = copied.load();
            // exchange takes the paused time over exactly once. Moving the start later by it, say
            // from 10,000 to 15,000 ms after a pause of 5 seconds, leaves only running time in the
            // speed.
            work.copy.fileStartMs += paused.exchange(0);
            v = ComputeDsdImportValues(work.copy, Now(), work.dsd, false);
            work.remainingCopy = v.remainingSeconds;
            if (Now() - work.copy.fileStartMs > 1500)
                dialog.UpdateProgress(v.filePercent, v.overallPercent,
                                      SumSeconds(work.remainingCopy, work.remainingReference));
        }
        copier.join();
        // The file's bytes move from current to finished; left in both, they would be counted
        // twice in the next percentage.
        work.copy.finished += copied.load();
        work.copy.current = 0;
        if (FAILED(copyResult))
            return copyResult == E_ABORT ? E_ABORT : E_FAIL;
        // Files from a disc arrive read-only.
        std::error_code ec;
        fs::permissions(target, fs::perms::owner_write, fs::perm_options::add, ec);
        v = ComputeDsdImportValues(work.copy, Now(), work.dsd, false);
        dialog.UpdateProgress(100, v.overallPercent, SumSeconds(work.remainingCopy, work.remainingReference));
    }
    return S_OK;
}

HRESULT CDVRA1000Import::ReferencePhase(SWork& work, CDlgDsdImportProgress& dialog)
{
    dialog.SetPhase(2);
    const int64_t phaseStart = Now();
    for (const SWork::Entry& entry : work.entries) {
        const fs::path source = fs::path(work.takesFolder) / entry.name;
        // The reference lies beside its source: "take.dff" gets "take_ref.wav".
        const fs::path reference = source.parent_path() / (source.stem().string() + "_ref.wav");
        dialog.SetFileName(reference.filename().string());
        const DsdImportValues v = ComputeDsdImportValues(work.reference, Now(), true, true);
        dialog.UpdateProgress(0, v.overallPercent, work.remainingReference);
        const HRESULT hr = MakeReference(work, dialog, source.string(), reference.string(), entry.frames);
        if (FAILED(hr))
            return hr;
        dialog.UpdateProgress(100, ComputeDsdImportValues(work.reference, Now(), true, true).overallPercent,
                              work.remainingReference);
    }
    const int64_t elapsed = (Now() - phaseStart) / 1000;
    if (elapsed >= 1 && !work.doNotCalc) {
        uint32_t stored = kDefaultReferenceSpeed;
        // A missing or zero value counts as the default, so LearnReferenceSpeed takes the new
        // measurement in place of an average.
        if (!Key("Settings\\Project").ReadDword("RefWavTimeCalcValue", stored) || stored == 0)
            stored = kDefaultReferenceSpeed;
        (void)Key("Settings\\Project")
            .WriteDword("RefWavTimeCalcValue", LearnReferenceSpeed(stored, work.reference.total, elapsed), true);
    }
    return S_OK;
}

HRESULT CDVRA1000Import::MakeReference(SWork& work, CDlgDsdImportProgress& dialog, const std::string& source,
                                       const std::string& reference, int64_t frames)
{
    std::error_code ec;
    if (!fs::is_regular_file(source, ec) || !fs::path(reference).is_absolute())
        return E_INVALIDARG;
    work.reference.fileStartMs = Now();
    // The expected size, 4 bytes for each stereo frame: 44,100 frames are 176,400 bytes.
    work.reference.fileSize = static_cast<uint64_t>(frames) * 4;
    CProcessProc* engine = m_host.engine ? m_host.engine() : nullptr;
    // One converter serves all files of the import. If it cannot be initialized it is dropped
    // again, so a kept one has always been initialized.
    if (!work.converter) {
        work.converter = std::make_unique<CDsdAudioConverter>();
        if (FAILED(work.converter->Initialize(engine == nullptr))) {
            work.converter.reset();
            return E_FAIL;
        }
    }
    TDsdConvDsdf2Pcms route;
    route.engine = engine;
    route.path = source;
    route.pcmRate = 44100;
    route.start = 0;
    route.duration = static_cast<int32_t>(frames);
    if (FAILED(work.converter->Start(CDsdAudioConverter::eRouteDsdf2Pcms, route)))
        return E_FAIL;
    std::ofstream out(reference, std::ios::binary | std::ios::trunc);
    // The length is not known yet, so a header for zero bytes holds the place of the first 44
    // bytes until the samples are written.
    const auto header = ReferenceHeader(0);
    out.write(reinterpret_cast<const char*>(header.data()), header.size());
    constexpr int32_t kBlock = 1024;
    std::vector<float> left(kBlock), right(kBlock);
    std::vector<int16_t> interleaved(2 * kBlock);
    float* planes[2] = {left.data(), right.data()};
    CMtSampleDitherer2ch dither(16, false);
    HRESULT result = out ? S_OK : E_FAIL;
    uint64_t bytes = 0;
    int64_t lastUpdate = 0;
    while (result == S_OK) {
        if (work.cancel.IsSet()) {
            result = E_ABORT;
            break;
        }
        if (!work.pause.IsSet()) {
            const int64_t start = Now();
            (void)work.pause.Wait();
            // As in the copy, a pause moves the start later and stays out of the speed.
            work.reference.fileStartMs += Now() - start;
        }
        work.reference.current = bytes;
        const DsdImportValues v = ComputeDsdImportValues(work.reference, Now(), true, true);
        work.remainingReference = v.remainingSeconds;
        // The dialog hears nothing in a file's first 1.3 seconds and after that at most once a
        // second, though this loop turns for every 1024 frames.
        if (Now() - work.reference.fileStartMs > 1300 && Now() - lastUpdate >= 1000) {
            lastUpdate = Now();
            dialog.UpdateProgress(v.filePercent, v.overallPercent, work.remainingReference);
        }
        // got goes in as the room in each plane and comes back as the number of frames read.
        int32_t got = kBlock;
        const HRESULT read = work.converter->ReadPcmFloat(planes, 2, &got);
        if (FAILED(read)) {
            result = read;
            break;
        }
        if (got <= 0)
            break;
        for (int32_t i = 0; i < got; ++i) {
            int32_t l = 0, r = 0;
            dither.Process(left[static_cast<size_t>(i)], right[static_cast<size_t>(i)], l, r);
            // Clamped before narrowing: 32768 would otherwise wrap round to -32768.
            interleaved[2 * static_cast<size_t>(i)] = static_cast<int16_t>(std::clamp(l, -32768, 32767));
            interleaved[2 * static_cast<size_t>(i) + 1] = static_cast<int16_t>(std::clamp(r, -32768, 32767));
        }
        out.write(reinterpret_cast<const char*>(interleaved.data()), static_cast<std::streamsize>(got) * 4);
        if (!out)
            result = E_FAIL;
        bytes += static_cast<uint64_t>(got) * 4;
        // Tested after the write, because the block that comes with this code still holds frames
        // of the file.
        if (read != S_OK) // the route has ended
            break;
    }
    if (result == S_OK) {
        // Only a complete reference gets its true length. One that was cancelled or failed is left
        // as it is and goes with the import folder.
        const auto done = ReferenceHeader(static_cast<uint32_t>(bytes));
        out.seekp(0);
        out.write(reinterpret_cast<const char*>(done.data()), done.size());
        if (!out)
            result = E_FAIL;
    }
    (void)work.converter->Stop(0);
    out.close();
    if (result == S_OK)
        work.reference.finished += bytes;
    work.reference.current = 0;
    return result;
}

ILDProject* CDVRA1000Import::ImportDVRA1000Project(CLDControllerProject& controller, bool& done)
{
    // done also becomes true when the import failed after the old project had been replaced; the
    // project returned is then a fresh default one.
    done = false;
    if (controller.GetProject() == nullptr)
        return nullptr;
    if (m_host.saveChanges && !m_host.saveChanges())
        return nullptr;

    std::string chosen;
    const std::string initial = InitialFolder();
    const bool picked = m_host.chooseFile
                            ? m_host.chooseFile(initial, chosen)
                            : [&] {
                                  const QString file = QFileDialog::getOpenFileName(
                                      m_host.mainWindow ? m_host.mainWindow() : nullptr,
                                      QString::fromStdString(LoadMessageText(12035)), QString::fromStdString(initial),
                                      QString::fromStdString(LoadMessageText(12034)));
                                  chosen = file.toStdString();
                                  return !file.isEmpty();
                              }();
    if (!picked || chosen.empty())
        return nullptr;

    // The chosen file only points to its folder: "/media/disc/P1/list" loads the project "P1" from
    // "/media/disc".
    const fs::path recorderFolder = fs::path(chosen).parent_path();
    const std::string recorderName = recorderFolder.filename().string();
    CDVRA1000Project recorder;
    if (recorderName.empty() || !recorder.Load(recorderFolder.parent_path().string(), recorderName)) {
        (void)ShowMessageId(12036, MB_ICONEXCLAMATION);
        return nullptr;
    }
    SWork work;
    work.dsd = recorder.IsDsd();
    uint32_t doNotCalc = 0;
    work.doNotCalc = Key("App").ReadDwordHKLM("RefWavTimeDoNotCalc", doNotCalc) && doNotCalc != 0;
    std::set<std::string> seen;
    const CDVRA1000ListFile& list = recorder.PlayList();
    for (const int index : list.Walk()) {
        const std::string name = list.GetName(index);
        const std::string source = FindNameInFolder(recorderFolder.string(), name);
        if (source.empty()) {
            (void)ShowMessageId(12037, MB_ICONEXCLAMATION);
            return nullptr;
        }
        // The file holds at least what its takes reach, and at most what its size holds (16 bytes a
        // frame of stereo DSD64): a damaged list must not make a reference of hours of silence.
        std::error_code ec;
        const uint64_t fileBytes = fs::file_size(source, ec);
        int64_t frames = std::max<int64_t>(list.GetValue(index, CDVRA1000ListFile::kValue3Offset),
                                           int64_t{list.GetValue(index, CDVRA1000ListFile::kValue2Offset)} + 1);
        // For example, 16,000,000 bytes allow at most 1,000,000 frames, about 23 seconds.
        if (!ec && work.dsd)
            frames = std::min(frames, static_cast<int64_t>(fileBytes / 16));
        // Each file is copied once, however many takes use it.
        if (!seen.insert(name).second) {
            // A later take that reaches further extends the entry, and only the difference joins
            // the total: from 1,000 to 1,500 frames adds 500 * 4 = 2,000 bytes.
            for (SWork::Entry& known : work.entries)
                if (known.name == name && frames > known.frames) {
                    work.reference.total += static_cast<uint64_t>(frames - known.frames) * (work.dsd ? 4 : 0);
                    known.frames = frames;
                }
            continue;
        }
        SWork::Entry entry;
        entry.source = source;
        entry.name = name;
        entry.frames = frames;
        // When the size cannot be read, it is estimated at 16 bytes a frame.
        entry.size = ec ? static_cast<uint64_t>(entry.frames) * 16 : fileBytes;
        work.copy.total += entry.size;
        work.reference.total += work.dsd ? static_cast<uint64_t>(entry.frames) * 4 : 0;
        work.entries.push_back(entry);
    }
    // A host without a dsdAvailable function counts as having no DSD; other imports do not need
    // it.
    if (work.dsd && !(m_host.dsdAvailable ? m_host.dsdAvailable() : false)) {
        (void)ShowMessageId(12040, MB_ICONEXCLAMATION);
        return nullptr;
    }
    std::string workDir;
    (void)Key("Settings").ReadStringHKCU("WorkDirectory", workDir);
    while (workDir.size() > 1 && workDir.back() == '/')
        workDir.pop_back();
    if (workDir.empty()) {
        (void)ShowMessageId(12039, MB_ICONEXCLAMATION);
        return nullptr;
    }
    // The room is measured where the files go.
    const uint64_t needed = work.copy.total + work.reference.total +
                            (IsOnWindowsDrive(workDir) ? GetMinFreeDiskBytes() : 0);
    const uint64_t free = m_host.freeBytes ? m_host.freeBytes(workDir) : GetDiskFreeBytes(workDir);
    if (free < needed) {
        (void)ShowMessageId(12039, MB_ICONEXCLAMATION);
        return nullptr;
    }
    if (recorder.GetExcessCount() > 0)
        (void)ShowMessageId(12038, MB_ICONINFORMATION);

    // The import folder: new in the work directory, made by this import only.
    std::string importFolder = (fs::path(workDir) / recorderName).string();
    if (FAILED(MakeUniqueFileName(importFolder)))
        return nullptr;
    std::error_code ec;
    // symlink_status also sees a link whose target is missing. create_directories returns false
    // when the folder already exists, so from here on the import folder is one made by this call,
    // and RemoveImportFolder may delete it.
    if (fs::exists(fs::symlink_status(importFolder, ec)) || !fs::create_directories(importFolder, ec))
        return nullptr;
    std::string soundFolder;
    (void)Key("Settings").ReadString("SoundDirectory", soundFolder);
    work.takesFolder = soundFolder.empty() ? importFolder : (fs::path(importFolder) / soundFolder).string();
    fs::create_directories(work.takesFolder, ec);

    HRESULT result = S_OK;
    ILDProject* project = nullptr;
    // Written before the copy, so a failure here ends the import before the long work begins.
    if (!recorder.WriteProjectXml(importFolder, kTempProjectFile, true, false))
        result = E_FAIL;
    if (result == S_OK) {
        CDlgDsdImportProgress dialog(m_host.mainWindow ? m_host.mainWindow() : nullptr);
        dialog.SetEvents(&work.pause, &work.cancel);
        std::thread worker([&] { Worker(work, dialog); });
        if (m_host.runProgress)
            m_host.runProgress(dialog);
        else
            (void)dialog.exec();
        // A dialog closed some other way still stops the work.
        if (dialog.result() != QDialog::Accepted)
            work.cancel.Set();
        // The worker holds references to work and dialog, so it must have ended before the dialog
        // leaves this block.
        worker.join();
        result = work.result.load();
    }
    if (result == S_OK) {
        project = controller.OpenProject((fs::path(importFolder) / kTempProjectFile).string());
        if (project == nullptr)
            result = E_FAIL;
    }
    if (result == S_OK) {
        // The project was opened from the temporary file; clearing both names cuts its tie to that
        // file, which is deleted after the move.
        project->SetName("");
        project->SetFileName("");
        const std::string newFolder = CLDControllerProjectImp::PrepareNewProjectFolder(workDir, LoadMessageText(4));
        // Without a new folder the import still succeeds, and the project stays in the import
        // folder.
        if (!newFolder.empty()) {
            // Every file moves once; a failed move is told and the import folder goes.
            if (FAILED(project->MoveFolderTo(newFolder))) {
                (void)ShowMessageId(12041, MB_ICONEXCLAMATION);
                result = E_FAIL;
                // The opened project lies in the folder that is about to be removed, so a default
                // one takes its place.
                project = controller.NewDefaultProject();
                if (project != nullptr)
                    done = true;
            } else {
                project->SetFolder(newFolder);
                project->SetFilesFolder(newFolder);
                fs::remove(fs::path(newFolder) / kTempProjectFile, ec);
                // Unlike remove_all, remove deletes only an empty folder, so anything the move
                // left behind is kept.
                fs::remove(importFolder, ec);
            }
        }
        if (result == S_OK) {
            project->SetNewProjectMark(1);
            done = true;
        }
    }
    if (result != S_OK)
        RemoveImportFolder(importFolder, workDir);
    else
        StoreLastPath(chosen);
    return result == S_OK || done ? project : nullptr;
}

#pragma once
// Turns a DV-RA1000 recorder project folder into a new, not yet saved project: the
// recorder project is read and checked, a worker copies its takes into an import folder
// of the work directory and, for a DSD recording, decodes each take into a 44.1 kHz
// 16-bit stereo reference WAVE while a progress dialog shows the progress; the project
// file written from the recorder project is then opened as the current project and its
// files move into the new-project folder. The recorder's own files are only read.
// UI thread, apart from the worker.

#include "platform/Result.h"
#include "platform/sync/Event.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class CDlgDsdImportProgress;
class CDVRA1000Project;
class CLDControllerProject;
class CProcessProc;
class ILDProject;
class QWidget;

// The five byte counts of one phase of the import.
struct DsdImportCounters {
    uint64_t fileSize = 0;  // the current file's (estimated) size
    uint64_t total = 0;     // all files of the phase
    uint64_t current = 0;   // copied of the current file
    uint64_t finished = 0;  // of the finished files
    int64_t fileStartMs = 0;
};

// What the dialog shows for a phase; -1 while not known.
struct DsdImportValues {
    int64_t remainingSeconds = -1;
    int phasePercent = -1;
    int filePercent = -1;
    int overallPercent = -1;
};

// The progress values of a phase at nowMs: the remaining time from the current file's
// rate, the percents of the phase and of the file, and the overall percent (the copy is
// the first half of a DSD import, the references the second). 64-bit throughout.
[[nodiscard]] DsdImportValues ComputeDsdImportValues(const DsdImportCounters& counters, int64_t nowMs, bool dsd,
                                                     bool referencePhase);

// The stored reference speed after a phase that made totalBytes of reference WAVE in
// elapsedSeconds (at least 1): the first measurement (stored value still the default
// 1500000) is taken at 97 %, later ones are averaged with the stored value.
[[nodiscard]] uint32_t LearnReferenceSpeed(uint32_t stored, uint64_t totalBytes, int64_t elapsedSeconds);

// Copies a file in large blocks (copy_file_range where the file systems allow, else
// read and write), counting the bytes copied into `copied`. The cancel event (manual)
// ends the copy with E_ABORT and removes the partial target; while the pause event is
// reset the copy waits for it and adds the waited time to *pausedMs. E_FAIL on an
// error (the partial target removed).
[[nodiscard]] HRESULT CopyFileChunked(const std::string& source, const std::string& target,
                                      std::atomic<uint64_t>& copied, platform::Event& cancel, platform::Event& pause,
                                      std::atomic<int64_t>* pausedMs = nullptr);

// The path of `name` in `folder`: the exact name, else the one entry whose name equals
// it without case; empty when there is none.
[[nodiscard]] std::string FindNameInFolder(const std::string& folder, const std::string& name);

// The mount point of the mounted medium whose volume label is `label`; empty for none.
// `byLabel` is the folder of the label links, `mounts` a mount table.
[[nodiscard]] std::string FindVolumeByLabel(const std::string& label, const std::string& byLabel,
                                            const std::string& mounts);

class CDVRA1000Import final {
public:
    struct SHost {
        std::function<QWidget*()> mainWindow;
        // Asks to save unsaved edits; false when the user cancelled. Empty: nothing to save.
        std::function<bool()> saveChanges;
        // The recorder file the user chooses from the initial folder; false: none.
        std::function<bool(const std::string& initialFolder, std::string& path)> chooseFile;
        std::function<bool()> dsdAvailable;
        // Free bytes of the file system of the path.
        std::function<uint64_t(const std::string&)> freeBytes;
        // Steady milliseconds.
        std::function<int64_t()> nowMs;
        // Runs the progress dialog; empty: modally.
        std::function<void(CDlgDsdImportProgress&)> runProgress;
        // The DSD engine for the references; null: the converter's own.
        std::function<CProcessProc*()> engine;
        // Where the recorder disc is looked for (label links, mount table).
        std::string labelFolder = "/dev/disk/by-label";
        std::string mountTable = "/proc/self/mounts";
    };

    explicit CDVRA1000Import(SHost host);
    ~CDVRA1000Import();
    CDVRA1000Import(const CDVRA1000Import&) = delete;
    CDVRA1000Import& operator=(const CDVRA1000Import&) = delete;

    // The whole road; the project made current (null for none), done true only then.
    ILDProject* ImportDVRA1000Project(CLDControllerProject& controller, bool& done);

    // The folder the recorder file dialog starts in.
    [[nodiscard]] std::string InitialFolder() const;
    // Stores the folder of the chosen file as the last import path when it lies on a
    // fixed disk.
    static void StoreLastPath(const std::string& chosenFile);

private:
    struct SWork;
    void Worker(SWork& work, CDlgDsdImportProgress& dialog);
    HRESULT CopyPhase(SWork& work, CDlgDsdImportProgress& dialog);
    HRESULT ReferencePhase(SWork& work, CDlgDsdImportProgress& dialog);
    HRESULT MakeReference(SWork& work, CDlgDsdImportProgress& dialog, const std::string& source,
                          const std::string& reference, int64_t frames);
    [[nodiscard]] int64_t Now() const;

    SHost m_host;
};

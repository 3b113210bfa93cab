#pragma once
// The import controller: brings sound files into the current project. The user chooses
// files in the import dialog; the sound pool checks them and converts, copies and makes
// reference files into the project's sound folder on its own threads while the import
// progress shows; at the end the project file list reader adds the files to the song
// and the play list, and the views hear of every new section. The pool's phase messages
// arrive at the controller's message target. UI thread.

#include "shell/controllers/CLDViewImport.h"
#include "shell/stage/StageControllers.h"
#include "soundpool/CBwSoundPool.h"

#include "platform/messages/MessageTarget.h"

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class CDlgImportFile;
class CDlgImportProgress;
class CLDProject;
class QWidget;

class CLDControllerImportImp final : public CLDControllerImport {
public:
    using PoolPtr = std::unique_ptr<CBwSoundPool, void (*)(CBwSoundPool*)>;
    // What the controller needs of the program around it; every entry may be empty.
    struct SHost {
        // A new sound pool; null when it cannot be made.
        std::function<PoolPtr()> makePool;
        // The window the dialogs belong to.
        std::function<QWidget*()> mainWindow;
        // Turns the main window's input off for the wait and on again.
        std::function<void(bool)> enableInput;
        // Whether DSD work is available on this machine.
        std::function<bool()> dsdAvailable;
        // Runs the import dialog (IDOK / IDCANCEL); empty: modally.
        std::function<int(CDlgImportFile&)> runDialog;
    };

    explicit CLDControllerImportImp(SHost host);
    ~CLDControllerImportImp() override;

    HRESULT AddView(CLDViewImport* view) override;
    HRESULT RemoveView(CLDViewImport* view) override;
    HRESULT SetProject(ILDProject* project) override;
    HRESULT SetProcessProc(CBWDSDProcessManager* process) override;
    HRESULT Import(int show) override;
    HRESULT ImportFiles(const std::vector<std::string>& paths) override;

    // The pool, made on first use (message 8013 and null when it cannot be made).
    CBwSoundPool* GetSoundPool();
    [[nodiscard]] platform::TargetHandle Target() const noexcept { return m_target->Handle(); }
    // The progress dialog while it shows; null otherwise.
    [[nodiscard]] CDlgImportProgress* Progress() const noexcept { return m_progress.get(); }

    [[nodiscard]] static bool IsFileCopy();
    [[nodiscard]] static bool IsAutoPlay();
    static void SetAutoPlay(bool on);
    [[nodiscard]] static std::string GetInputDriverName();
    [[nodiscard]] static std::string GetLastPath();
    static void SetLastPath(const std::string& path);

    HRESULT OnImportFinished();

private:
    // The import of the paths in the format chosen (m_channels, m_bits, m_rate).
    HRESULT ImportChosen(const std::vector<std::string>& paths);
    platform::LResult OnMessage(platform::Message& message);
    void OnPoolStart();
    void OnPoolDone();
    void OnPoolStopped();
    void CloseProgress();
    [[nodiscard]] CLDProject* Model() const;
    void PreparePool(CBwSoundPool& pool);
    [[nodiscard]] QWidget* MainWindow() const;

    SHost m_host;
    std::unique_ptr<platform::MessageTarget> m_target;
    std::vector<CLDViewImport*> m_views;
    PoolPtr m_pool{nullptr, nullptr};
    ILDProject* m_project = nullptr;
    CBWDSDProcessManager* m_process = nullptr;
    int m_channels = 2;
    int m_bits = 24;
    int m_rate = 44100;
    std::unique_ptr<CDlgImportProgress> m_progress;
    // Closed progress dialogs, freed once no handler of theirs can still run.
    std::vector<std::unique_ptr<CDlgImportProgress>> m_closed;
    bool m_waiting = false;
    // The pool reported its phase as stopped or failed during the current import.
    bool m_poolStopped = false;
    // The files of the current import that were left out or taken only in part: the
    // file's path and the reason, shown together once the import ends.
    std::vector<std::pair<std::string, std::string>> m_problems;
    void ShowProblems();
    // Adds the paths one by one after the pool refused them together; a file it cannot
    // read is left out and noted. E_FAIL when none is left.
    HRESULT AddReadableFiles(CBwSoundPool& pool, const std::vector<std::string>& paths);
    // Notes why each entry that the pool will drop is dropped and deletes what it made of
    // it in the project's sound folder; a WAVE copy cut short is taken as far as it goes.
    void CheckImportedFiles(CBwSoundPool& pool);
};

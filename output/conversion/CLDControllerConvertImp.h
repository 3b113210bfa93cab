#pragma once
// The project conversion controller: renders a source project's song through its own
// output device into files of the other sound kind, imports them through its own sound
// pool into a new project, gives that project the source's track divisions, fades and
// track texts at its own rate, and saves it. Its hidden message target receives the
// device's and the pool's notices; everything runs on the UI thread.
//
// It also serves the project manager (reading project files, folder sizes, running
// the setup dialog).

#include "output/controllers/CLDControllerOutputImp.h"
#include "output/conversion/CConvertCallBack.h"
#include "shell/controllers/CLDControllerConvert.h"
#include "shell/controllers/CLDModelProject.h"

#include "platform/messages/MessageTarget.h"

#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

class CBwSoundPool;
class CProcessProc;
class IMtEffectHost;

// How the controller gets a sound pool. The program's pool is the one linked into it
// (a pool loaded from libBwSoundPool.so would carry its own copy of the platform layers,
// and its notices could not reach the controller's target).
class IBwSoundPoolBinding {
public:
    virtual ~IBwSoundPoolBinding() = default;
    [[nodiscard]] virtual CBwSoundPool* Create() = 0;
    virtual void Destroy(CBwSoundPool* pool) = 0;
    virtual void Unload() = 0;
};

// The pool linked into the program.
[[nodiscard]] std::unique_ptr<IBwSoundPoolBinding> MakeLinkedSoundPoolBinding();

class CLDControllerConvertImp final : public CLDControllerConvert {
public:
    // The effect host (not owned, may be null) completes and stores the projects' buses.
    CLDControllerConvertImp(std::unique_ptr<IDevrixBinding> devrix, std::unique_ptr<IBwSoundPoolBinding> pool,
                            IMtEffectHost* effectHost);
    ~CLDControllerConvertImp() override;
    CLDControllerConvertImp(const CLDControllerConvertImp&) = delete;
    CLDControllerConvertImp& operator=(const CLDControllerConvertImp&) = delete;

    // Loads both libraries and opens the device; E_FAIL when either is missing.
    HRESULT Open();
    // Gives the source back its divisions, fades and texts, hands them to the target at
    // its rate, closes the device and unloads both libraries. 0.
    HRESULT Close();
    void SetCallback(CConvertCallBack* callback) noexcept { m_callback = callback; }
    void SetEngineObject(CProcessProc* engine) noexcept { m_engine = engine; }
    // E_FAIL when a sound file of the source does not open (the user is told).
    HRESULT SetProjects(CLDModelProject* source, CLDModelProject* target);
    HRESULT StartConvert();
    HRESULT Stop();
    HRESULT Pause(int pause);
    HRESULT GetProgress(int* percent, int* secondsLeft);
    HRESULT SetEffectBypass(CLDProject& project, int bypass);
    // A new project in the work folder, or null.
    [[nodiscard]] std::unique_ptr<CLDModelProject> GetConvertTarget(const std::string& name);
    // The project of a file, or null after the controller's message.
    [[nodiscard]] std::unique_ptr<CLDModelProject> OpenProjectFile(const std::string& path);
    bool SaveProject(CLDModelProject& project);

    // Every file the run wrote so far (rendered and imported files), for clean-up.
    [[nodiscard]] const std::vector<std::string>& WrittenFiles() const noexcept { return m_written; }
    // The samples that the run clipped converting DSD above 50 % modulation to PCM.
    [[nodiscard]] int64_t GetClippedSampleCount() const noexcept { return m_clipped; }
    [[nodiscard]] platform::TargetHandle Window() const noexcept { return m_window->Handle(); }
    [[nodiscard]] CMdDevice* Device() const noexcept { return m_device; }
    [[nodiscard]] CBwSoundPool* Pool() const noexcept { return m_pool; }
    // The hidden target's messages; public for tests.
    platform::LResult HandleMessage(platform::Message& message);

    // CLDControllerConvert (the project manager's side)
    HRESULT SetDSDProcess(CBWDSDProcessManager* process) override;
    [[nodiscard]] std::unique_ptr<ILDProject> LoadProject(const std::string& path) override;
    [[nodiscard]] uint64_t GetFolderSizeKB(const std::string& folder) override;
    bool RunConvertSetup(QWidget* parent, const std::vector<ILDProject*>& projects, int preselect) override;

private:
    struct SavedDivision {
        int track;
        double time;
    };
    struct SavedFade {
        double in = 0, out = 0;
        int inCurve = 0, outCurve = 0;
    };
    struct SavedTexts {
        std::string title, artist, genre;
    };

    bool LoadLibraries();
    void UnloadLibraries();
    void SaveSource();
    void FlattenSource();
    void Restore(CLDProject& project, double factor);
    void OnDeviceEvent(int32_t kind, int32_t code);
    void OnPoolEvent(uintptr_t code);
    void OnRenderFinished();
    void FinishImport();
    HRESULT BuildTarget();
    void Fail(HRESULT code);
    void NoteImportedFiles();
    void RemoveMadeFolder();

    std::unique_ptr<IDevrixBinding> m_devrix;
    std::unique_ptr<IBwSoundPoolBinding> m_poolBinding;
    IMtEffectHost* m_host;
    CMdDevice* m_device = nullptr;
    CBwSoundPool* m_pool = nullptr;
    CConvertCallBack* m_callback = nullptr;
    CLDModelProject* m_source = nullptr;
    CLDModelProject* m_target = nullptr;
    CProcessProc* m_engine = nullptr;
    CBWDSDProcessManager* m_processManager = nullptr;
    bool m_saved = false;
    bool m_importing = false;
    bool m_deviceOpen = false;
    int m_rememberedSeconds = -1;
    std::vector<SavedDivision> m_divisions;
    std::vector<SavedFade> m_fades;
    std::vector<SavedTexts> m_texts;
    std::vector<std::string> m_written;
    int64_t m_clipped = 0;
    std::string m_madeFolder;
    std::unique_ptr<platform::MessageTarget> m_window;
};

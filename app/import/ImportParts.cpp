/*
 * Registers an extension that gives each stage an import controller and a DV-RA1000 recorder
 * importer. While the extension lives, the stage's controller table points at the one and calls
 * into the other; the destructor takes both entries out again. What the two need of the program
 * reaches them as callbacks that hold the stage by reference, so the stage must outlive the
 * extension.
 */
#include "app/import/ImportParts.h"

#include "app/import/CDVRA1000Import.h"
#include "app/import/CLDControllerImportImp.h"
#include "shell/stage/CZuStageCustom.h"
#include "shell/stage/ProgramParts.h"
#include "shell/startup/CBrantwellApp.h"
#include "soundpool/parts/SoundPoolParts.h"

#include <QApplication>
#include <QWidget>

namespace {

class CImportExtension final : public CZuStageExtension {
public:
    explicit CImportExtension(CZuStageCustom& stage)
        : m_stage(stage), m_controller(Host(stage)), m_recorder(RecorderHost(stage))
    {
        m_stage.Controllers().import = &m_controller;
        m_stage.Controllers().importDVRA1000 = [this](bool& accepted) {
            return m_recorder.ImportDVRA1000Project(m_stage.GetProjectController(), accepted);
        };
    }
    ~CImportExtension() override
    {
        // Another controller may have taken the slot since, so the pointer is cleared only if it
        // is still this one. The recorder's callback captures this extension and must not stay
        // behind it. Both go before the members are destroyed.
        if (m_stage.Controllers().import == &m_controller)
            m_stage.Controllers().import = nullptr;
        m_stage.Controllers().importDVRA1000 = nullptr;
    }
    CImportExtension(const CImportExtension&) = delete;
    CImportExtension& operator=(const CImportExtension&) = delete;

private:
    static CLDControllerImportImp::SHost Host(CZuStageCustom& stage)
    {
        CLDControllerImportImp::SHost host;
        host.makePool = [&stage]() -> CLDControllerImportImp::PoolPtr {
            // Looked up at each call, so the pool extension need not exist yet when this one is
            // built. Without it the caller gets a null pool; the null deleter is never called
            // then.
            if (auto* pools = stage.FindExtension<CBwSoundPoolExtension>())
                return pools->CreatePool();
            return {nullptr, nullptr};
        };
        host.mainWindow = [] {
            QWidget* window = QApplication::activeWindow();
            return window != nullptr ? window->window() : nullptr;
        };
        host.enableInput = [&stage](bool on) { stage.EnableMenuBar(on); };
        host.dsdAvailable = [] { return IsDSDAvailable(); };
        return host;
    }

    static CDVRA1000Import::SHost RecorderHost(CZuStageCustom& stage)
    {
        CDVRA1000Import::SHost host;
        host.saveChanges = [&stage] { return stage.SaveChangesIfNeeded(); };
        host.mainWindow = [] {
            QWidget* window = QApplication::activeWindow();
            return window != nullptr ? window->window() : nullptr;
        };
        host.dsdAvailable = [] { return IsDSDAvailable(); };
        return host;
    }

    CZuStageCustom& m_stage;
    CLDControllerImportImp m_controller;
    CDVRA1000Import m_recorder;
};

} // namespace

void AddImportParts(CProgramParts& parts)
{
    parts.AddExtension([](CZuStageCustom& stage) { return std::make_unique<CImportExtension>(stage); });
}

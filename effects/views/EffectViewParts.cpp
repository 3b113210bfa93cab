#include "effects/views/EffectViewParts.h"

#include "effects/CEffectHost.h"
#include "effects/chain/CEffectChain.h"
#include "effects/views/CChainEditSession.h"
#include "effects/views/CLDViewEffectOfflineMain.h"
#include "effects/views/CLDViewEffectRealtimeListView.h"
#include "effects/views/EffectStages.h"
#include "model/helpers/CBWRegistry.h"
#include "model/helpers/Trace.h"
#include "model/nodes/CMtBus.h"
#include "model/nodes/CMtManager.h"
#include "model/nodes/CMtSong.h"
#include "platform/ui/stage/CZuStageView.h"
#include "shell/app/CBrantwellApp.h"
#include "shell/app/qt/ProgramParts.h"
#include "shell/controllers/CLDModelProject.h"
#include "shell/stage/CZuStageCustom.h"

#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QInputDialog>
#include <QMessageBox>
#include <QStyleHints>
#include <QVBoxLayout>

namespace effectviews {

using platform::ui::stage::CZuCommand;
using platform::ui::stage::EqualsNoCase;

namespace {

std::string Setting(const char* name, const char* fallback)
{
    CBWRegistry settings;
    settings.SetKey("Quenvar Corporation", "Marovane Loomdeck", "Settings");
    std::string value;
    if (!settings.ReadString(name, value) || value.empty())
        return fallback;
    return value;
}

CChainEditSession::Settings SessionSettings()
{
    CChainEditSession::Settings s;
    s.vendorName = Setting("VSTVenderName", "Quenvar Corporation");
    s.hostName = Setting("VSTHostName", "Marovane Loomdeck");
    s.presetFolder = Setting("SpecialChainPreset", "");
    return s;
}

class CQtSessionDialogs final : public ISessionDialogs {
public:
    bool AskName(const std::string& title, std::string& name) override
    {
        bool ok = false;
        const QString text = QInputDialog::getText(QApplication::activeWindow(), QString::fromStdString(title),
                                                   QString(), QLineEdit::Normal, QString::fromStdString(name), &ok);
        name = text.trimmed().toStdString();
        return ok;
    }
    bool Confirm(const std::string& text) override
    {
        return QMessageBox::question(QApplication::activeWindow(), QString(), QString::fromStdString(text)) ==
               QMessageBox::Yes;
    }
    int ChooseEffect() override
    {
        static const std::pair<int, const char*> kEffects[] = {
            {2, "Stereo equaliser"}, {3, "Inflator"}, {4, "Restorer"}, {5, "5.1 equaliser"}, {0, "(none)"}};
        QStringList items;
        for (const auto& e : kEffects)
            items << e.second;
        bool ok = false;
        const QString chosen = QInputDialog::getItem(QApplication::activeWindow(), "Effect", QString(), items, 0, false, &ok);
        if (!ok)
            return -1;
        for (const auto& e : kEffects)
            if (chosen == e.second)
                return e.first;
        return -1;
    }
};

// A non-modal dialog showing one effect stage.
class CEffectScreen final : public QDialog, public IEffectStageHost {
public:
    explicit CEffectScreen(QWidget* parent) : QDialog(parent)
    {
        setAttribute(Qt::WA_DeleteOnClose, false);
        setObjectName("EffectScreen");
    }
    void Show(std::unique_ptr<CZuStageEffectBase> stage, const std::string& layout, const std::string& images, int width)
    {
        m_stage = std::move(stage);
        m_stage->SetHost(this);
        m_stage->SetTrace([](int level, const std::string& text) { TracePrintf(level, "%s", text.c_str()); });
        if (FAILED(m_stage->Create(layout, images)))
            TracePrintf(0, "effect screen: the layout %s could not be loaded", layout.c_str());
        auto* box = new QVBoxLayout(this); // owned by the dialog
        box->setContentsMargins(0, 0, 0, 0);
        m_view = new platform::ui::stage::CZuStageView(*m_stage, this); // owned by the dialog
        box->addWidget(m_view);
        m_height = m_stage->Height();
        resize(width, m_height);
        show();
    }
    void EndScreen(bool) override { hide(); }
    void ToggleConnectEditor() override
    {
        m_wide = !m_wide;
        resize(m_wide ? 794 : 425, m_height);
        CZuCommand change;
        change.group = "MultiConnect";
        change.name = "Change";
        change.texts[0] = m_wide ? "Show" : "Hide";
        m_stage->DispatchCommand(change);
    }
    [[nodiscard]] CZuStageEffectBase* Stage() const noexcept { return m_stage.get(); }
    [[nodiscard]] platform::ui::stage::CZuStage* GetStage() const override { return m_stage.get(); }
    void DropStage()
    {
        delete m_view;
        m_view = nullptr;
        m_stage.reset();
    }

private:
    std::unique_ptr<CZuStageEffectBase> m_stage;
    platform::ui::stage::CZuStageView* m_view = nullptr;
    int m_height = 600;
    bool m_wide = true;
};

// The noise reduction's presets over a restorer unit of its own; the preview belongs
// to the editing step's player and is not offered here.
class COfflinePresetController final : public IOfflineEffectController {
public:
    explicit COfflinePresetController(ISessionDialogs& dialogs) : m_dialogs(dialogs), m_chain("", "", 0)
    {
        const CChainEditSession::Settings s = SessionSettings();
        m_unit = m_chain.CreateEffectUnit(4);
        if (m_unit)
            (void)m_unit->Open(nullptr, 4, 0, nullptr, CEffectChain::kInitialFrames, 44100.0);
        m_presets = std::make_unique<CEffectPresetList>(s.vendorName, s.hostName, s.presetFolder);
    }
    ~COfflinePresetController() override { m_presets.reset(); }
    HRESULT StartPreview(int) override { return E_NOTIMPL; }
    HRESULT StopPreview() override { return E_NOTIMPL; }
    double GetPreviewLength() override { return 0.0; }
    HRESULT SetPreviewBypass(int) override { return S_OK; }
    HRESULT SetPreviewPosition(int) override { return E_FAIL; }
    HRESULT GetPresetNames(Texts& names) override
    {
        names.clear();
        if (!m_unit)
            return E_INVALIDARG;
        (void)m_presets->Bind(m_unit.get());
        names = m_presets->Names();
        return S_OK;
    }
    HRESULT SavePreset(std::string* name, platform::MessageId) override
    {
        std::string chosen;
        if (!m_unit || !m_dialogs.AskName(ViewText(7013), chosen) || chosen.empty())
            return E_FAIL;
        if (HRESULT hr = m_presets->Save(chosen); FAILED(hr))
            return hr;
        *name = chosen;
        return S_OK;
    }
    HRESULT DeletePreset(int index) override
    {
        if (index < 0)
            return E_INVALIDARG;
        return m_dialogs.Confirm(ViewText(61002)) ? m_presets->Delete(index) : S_FALSE;
    }
    HRESULT ApplyPreset(int index, bool* isUserPreset) override
    {
        const CMtEffectPresetRecord* record = m_presets->GetRecord(index);
        if (record == nullptr)
            return E_FAIL;
        *isUserPreset = record->builtIn == 0;
        return m_presets->Apply(index);
    }

private:
    ISessionDialogs& m_dialogs;
    CEffectChain m_chain;
    std::unique_ptr<CEffectUnit> m_unit;
    std::unique_ptr<CEffectPresetList> m_presets;
};

class CEffectScreensExtension final : public CZuStageExtension {
public:
    ~CEffectScreensExtension() override
    {
        if (m_offline)
            m_offline->DropStage();
    }

    bool OnCommand(CZuStageCustom&, const CZuCommand& command) override
    {
        if (!EqualsNoCase(command.group, "Edit"))
            return false;
        // "MasterEffect2ch" and "MasterEffect6ch" belong to the editing step's controller.
        if (EqualsNoCase(command.name, "OfflineEffect")) {
            OpenOffline();
            return true;
        }
        return false;
    }

    [[nodiscard]] CEffectScreen* Offline() const { return m_offline.get(); }

private:
    void OpenOffline()
    {
        if (m_offline && m_offline->Stage() != nullptr) {
            m_offline->show();
            m_offline->raise();
            return;
        }
        if (!m_offlineController)
            m_offlineController = std::make_unique<COfflinePresetController>(m_dialogs);
        m_offline = std::make_unique<CEffectScreen>(nullptr);
        std::string layout, images;
        GetOfflineEffectLayoutPath(layout);
        GetImageDataPath(images);
        m_offline->Show(std::make_unique<CZuStageOfflineEffect>(m_offlineController.get()), layout, images, 520);
        if (auto* view = dynamic_cast<CLDViewEffectOfflineMain*>(
                m_offline->Stage()->FindItem("ViewEffectOfflineMain", "CLDViewEffectOfflineMain")))
            view->SetCanPlay(false);
    }

    CQtSessionDialogs m_dialogs;
    std::unique_ptr<COfflinePresetController> m_offlineController;
    std::unique_ptr<CEffectScreen> m_offline;
};

} // namespace

} // namespace effectviews

void AddEffectViewParts(CProgramParts& parts)
{
    using namespace effectviews;
    for (const char* name : {"CLDViewEffectRealtimeMain", "CLDViewEffectOfflineMain"})
        parts.AddItemClass(name, [name](platform::ui::stage::CZuStage* stage) { return NewEffectViewItem(name, stage); });
    // The effect stages use the program's factory, which then makes the views too.
    SetEffectStageFactoryMaker([](platform::ui::stage::CZuStage* stage) {
        return std::unique_ptr<platform::ui::stage::CZuClassFactory>(std::make_unique<CZuClassFactoryCustom>(stage));
    });
    SetModifierSource([] {
        const Qt::KeyboardModifiers held = QGuiApplication::queryKeyboardModifiers();
        return (held.testFlag(Qt::ControlModifier) ? kModifierCtrl : 0u) | (held.testFlag(Qt::AltModifier) ? kModifierAlt : 0u);
    });
    if (QGuiApplication::instance() != nullptr)
        SetDragDistance(QGuiApplication::styleHints()->startDragDistance());
    parts.AddExtension([](CZuStageCustom&) { return std::make_unique<CEffectScreensExtension>(); });
}

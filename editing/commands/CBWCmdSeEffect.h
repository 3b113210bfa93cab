#pragma once
// Effect commands: give elements a copy of a real-time chain, or run an off-line job
// (normalize, noise reduction) that replaces their sound files by processed ones. Undo
// and redo restore element mementos taken before and after the change.
//
// Threads: the off-line job reports on its worker. The command forwards progress from
// there; the end is posted to the UI thread, where the command writes the element
// properties and sound-file references and only then forwards the end to its
// controller, so the model is never changed while the UI thread reads it. The command
// is freed only after the job's worker has left it.

#include "editing/CBWCommand.h"
#include "model/formats/IMtEffectHost.h"
#include "model/nodes/CMtOfflineEffect.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

class CBWSoundDirectory;
class CMtManager;
class CMtMementoSoundElement;
class CMtRealtimeEffect;
class CMtSoundElement;
class CMtSoundSource;

namespace platform {
class MessageTarget;
}

// What the real-time effect command needs of the effect chain: a new, empty chain made
// with the plug-in host identity, and the copy of one chain's units, states and
// routing into another.
class IBWEffectChains {
public:
    virtual ~IBWEffectChains() = default;
    [[nodiscard]] virtual std::unique_ptr<CMtRealtimeEffect> CreateChain(const CMtEffectHostIdentity& host) = 0;
    [[nodiscard]] virtual HRESULT CopyFrom(CMtRealtimeEffect& target, CMtRealtimeEffect& source) = 0;
};

class CBWCmdSeEffect : public CBWCommand {
public:
    void AddTarget(CMtSoundElement* element) { m_targets.push_back(element); }
    void ClearTargets() noexcept { m_targets.clear(); }

protected:
    std::vector<CMtSoundElement*> m_targets; // not owned
};

class CBWCmdSeRealtimeEffect final : public CBWCmdSeEffect {
public:
    static constexpr int kNameId = 15017;
    // The source chain and the chain maker are not owned.
    CBWCmdSeRealtimeEffect(IBWEffectChains& chains, CMtRealtimeEffect* source, CMtEffectHostIdentity host);
    ~CBWCmdSeRealtimeEffect() override;
    HRESULT Do() override;
    HRESULT Undo() override;
    std::string GetClassName() const override { return "CBWCmdSeRealtimeEffect"; }

private:
    IBWEffectChains& m_chains;
    CMtRealtimeEffect* m_source;
    CMtEffectHostIdentity m_host;
    std::vector<std::unique_ptr<CMtMementoSoundElement>> m_before;
    std::vector<std::unique_ptr<CMtMementoSoundElement>> m_after;
    std::vector<bool> m_hadEffect;
    std::vector<bool> m_hadEnvelope;
};

class CBWCmdSeOfflineEffect final : public CBWCmdSeEffect, public CMtOfflineEffectCallback {
public:
    static constexpr int kNameIdNormalize = 15012;
    static constexpr int kNameIdNoiseReduction = 15013;
    // The job, the controller's callback and the manager are not owned; the job must
    // outlive a run it was started for. UI thread (the end of a run comes back here).
    CBWCmdSeOfflineEffect(CMtOfflineEffect* job, CMtOfflineEffectCallback* callback, CMtManager* manager);
    // Waits for a running job's worker first.
    ~CBWCmdSeOfflineEffect() override;
    void SetSoundDirectory(CBWSoundDirectory* directory) noexcept { m_directory = directory; }
    // The element property written after a successful run: the job's class-name text
    // ("CBWEffectNormalize", "CBWEffectBrisholmNoiseReduction") and its value.
    void SetJobProperty(std::string name, int value);

    HRESULT Do() override;
    HRESULT Undo() override;
    std::string GetClassName() const override { return "CBWCmdSeOfflineEffect"; }
    // Whether the job's worker still runs for this command.
    [[nodiscard]] bool IsRunning() const noexcept { return m_running.load(); }

    // The job's reports (its worker thread).
    HRESULT OnStart(double total) override;
    HRESULT OnEnd(HRESULT result) override;
    HRESULT OnProgress(double done, double total) override;

private:
    struct Target {
        CMtSoundElement* element;
        std::unique_ptr<CMtMementoSoundElement> before;
        std::unique_ptr<CMtMementoSoundElement> after;
        bool hadEnvelope = false;
    };
    void FinishRun(HRESULT result, bool onUiThread);

    CMtOfflineEffect* m_job;
    CMtOfflineEffectCallback* m_callback;
    CMtManager* m_manager;
    CBWSoundDirectory* m_directory = nullptr;
    std::string m_propertyName;
    int m_propertyValue = 0;
    std::vector<Target> m_done; // the targets the job accepted, in order
    std::vector<std::unique_ptr<CMtSoundSource>> m_duplicates;
    bool m_haveAfter = false;
    std::atomic<bool> m_running{false};
    std::unique_ptr<platform::MessageTarget> m_window;
};

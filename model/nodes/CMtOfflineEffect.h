#pragma once
// An off-line job that renders whole elements into new sound files on a worker thread
// (the editing step implements the rendering). On success every target plays its new
// file; on failure every target keeps its old source and every new file is removed.
//
// Threads: Start runs Run on the worker thread; the targets must not play meanwhile.
// The destructor joins the worker before anything it uses is freed.

#include "model/nodes/CMtEffect.h"
#include "platform/sync/Event.h"
#include "platform/sync/Thread.h"

#include <memory>
#include <vector>

class CBWSoundDirectory;
class CMtSoundElement;
class CMtSoundSource;

class CMtOfflineEffectCallback {
public:
    virtual ~CMtOfflineEffectCallback() = default;
    [[nodiscard]] virtual HRESULT OnStart(double total) = 0;
    [[nodiscard]] virtual HRESULT OnEnd(HRESULT result) = 0;
    // E_FAIL asks the job to stop.
    [[nodiscard]] virtual HRESULT OnProgress(double done, double total) = 0;
};

class CMtOfflineEffect : public CMtEffect {
public:
    static constexpr uint32_t kPrepareFrames = 65536;

    CMtOfflineEffect() = default;
    ~CMtOfflineEffect() override;
    CMtOfflineEffect(const CMtOfflineEffect&) = delete;
    CMtOfflineEffect& operator=(const CMtOfflineEffect&) = delete;

    // Renders frames [mediaStart, mediaEnd] of source (open, at mediaStart) into target
    // (created for writing).
    [[nodiscard]] virtual HRESULT ProcessRange(CMtSoundSource& source, CMtSoundSource& target, double mediaStart,
                                               double mediaEnd) = 0;
    [[nodiscard]] virtual HRESULT Run();
    [[nodiscard]] virtual double GetTotalLength();

    void SetCallback(CMtOfflineEffectCallback* callback) noexcept { m_callback = callback; }
    // Queues an element; a job may refuse one it cannot process (negative result).
    [[nodiscard]] virtual HRESULT AddTarget(CMtSoundElement* element);
    void ClearTargets() noexcept { m_targets.clear(); }
    [[nodiscard]] int GetTargetCount() const noexcept { return static_cast<int>(m_targets.size()); }
    [[nodiscard]] CMtSoundElement* GetTarget(int index) const noexcept;
    [[nodiscard]] HRESULT Start();
    // Waits for the worker (no-op when none runs).
    void Wait() noexcept { m_thread.Join(); }
    void SetSoundDirectory(CBWSoundDirectory* directory) noexcept { m_directory = directory; }

protected:
    double m_total = 0.0;
    double m_done = 0.0;
    std::vector<CMtSoundElement*> m_targets;
    CMtOfflineEffectCallback* m_callback = nullptr;
    platform::Event m_stopEvent{platform::EventReset::Auto, false};
    CBWSoundDirectory* m_directory = nullptr;

private:
    void WorkerBody() noexcept;

    platform::Thread m_thread;
};

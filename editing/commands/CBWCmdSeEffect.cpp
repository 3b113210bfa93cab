/*
 * Puts effects on sound elements in two undoable ways: by copying a live chain into them at once,
 * or by letting a worker job process their sound files. Both commands save a memento per target
 * before the change and a second one at the first Undo; after that, Do and Undo swap the elements
 * between the two. The off-line Do merely starts the job, so its outcome arrives later by way of
 * OnEnd, a posted message and FinishRun, and Undo refuses until then. When an off-line swap
 * changes the file an element plays, the manager's file references move with it.
 */
#include "editing/commands/CBWCmdSeEffect.h"

#include "editing/commands/CBWPlayListCommand.h"
#include "model/nodes/CMtManager.h"
#include "model/soundfiles/CBWMementoSoundFile.h"
#include "model/soundfiles/CBWSoundDirectory.h"
#include "platform/messages/MessageTarget.h"
#include "platform/messages/Messages.h"

#include <cstdio>

namespace {

// The end of an off-line run, carried from the job's worker to the UI thread.
constexpr platform::MessageId kMsgRunEnded = platform::kMessageApp + 1;

// Gives the name the element plays at the moment of the call, so callers must ask before they
// restore a memento. An element without a source gives an empty string.
std::string PlayName(CMtSoundElement& element)
{
    std::string name;
    if (CMtSoundSource* source = element.GetSoundSource())
        (void)source->GetPlayFileName(name);
    return name;
}

// A memento with no source and one whose source is not a sound file both end in a null cast
// result, and so in an empty name.
std::string MementoName(const CMtMementoSoundElement& memento)
{
    const auto* file = dynamic_cast<const CBWMementoSoundFile*>(memento.source.get());
    return file != nullptr ? file->name : std::string();
}

} // namespace

// --- Real-time ---

CBWCmdSeRealtimeEffect::CBWCmdSeRealtimeEffect(IBWEffectChains& chains, CMtRealtimeEffect* source,
                                               CMtEffectHostIdentity host)
    : m_chains(chains), m_source(source), m_host(std::move(host))
{
}

CBWCmdSeRealtimeEffect::~CBWCmdSeRealtimeEffect() = default;

HRESULT CBWCmdSeRealtimeEffect::Do()
{
    // No state from after the change is saved yet, so this is a first run. Undo fills m_after, and
    // later calls take the redo branch, which no longer reads the source chain.
    if (m_after.empty()) {
        if (m_source == nullptr)
            return E_FAIL;
        m_before.clear();
        m_hadEffect.clear();
        m_hadEnvelope.clear();
        // The states are saved in a pass of their own, so a null target ends the command before an
        // element has been changed.
        for (CMtSoundElement* target : m_targets) {
            if (target == nullptr)
                return E_FAIL;
            bool envelope = false;
            m_before.push_back(SaveElementState(*target, envelope));
            m_hadEffect.push_back(target->GetEffect() != nullptr);
            m_hadEnvelope.push_back(envelope);
        }
        for (CMtSoundElement* target : m_targets) {
            // An element that already has a chain keeps the object and has the source copied into
            // it; m_hadEffect remembers which case it was for Undo.
            if (target->GetEffect() == nullptr) {
                std::unique_ptr<CMtRealtimeEffect> chain = m_chains.CreateChain(m_host);
                if (!chain)
                    return E_OUTOFMEMORY;
                target->SetEffect(std::move(chain));
            }
            QVLD_RETURN_IF_FAILED(m_chains.CopyFrom(*target->GetEffect(), *m_source));
        }
    } else {
        for (size_t i = 0; i < m_targets.size() && i < m_after.size(); ++i) {
            // A target that had no chain before lost it at Undo: it gets a new one for
            // the memento to restore.
            if (m_targets[i]->GetEffect() == nullptr) {
                std::unique_ptr<CMtRealtimeEffect> chain = m_chains.CreateChain(m_host);
                if (!chain)
                    return E_OUTOFMEMORY;
                m_targets[i]->SetEffect(std::move(chain));
            }
            QVLD_RETURN_IF_FAILED(RestoreElementState(*m_targets[i], *m_after[i], m_hadEnvelope[i]));
        }
    }
    return View().OnRealtimeEffectChanged(-1);
}

HRESULT CBWCmdSeRealtimeEffect::Undo()
{
    // Taken at the first Undo only. Later Undos can use the same mementos, because a redo puts
    // back exactly these states.
    if (m_after.empty())
        for (CMtSoundElement* target : m_targets) {
            bool envelope = false;
            m_after.push_back(SaveElementState(*target, envelope));
        }
    for (size_t i = 0; i < m_targets.size() && i < m_before.size(); ++i) {
        QVLD_RETURN_IF_FAILED(RestoreElementState(*m_targets[i], *m_before[i], m_hadEnvelope[i]));
        // A memento without an effect leaves the element's chain alone; the chain this
        // command gave goes again.
        if (!m_hadEffect[i])
            m_targets[i]->SetEffect(nullptr);
    }
    return View().OnRealtimeEffectChanged(-1);
}

// --- Off-line ---

CBWCmdSeOfflineEffect::CBWCmdSeOfflineEffect(CMtOfflineEffect* job, CMtOfflineEffectCallback* callback,
                                             CMtManager* manager)
    : m_job(job), m_callback(callback), m_manager(manager)
{
    // The message target carries the end of a run from the worker to the thread that handles its
    // messages. If it cannot be made, the constructor still succeeds with m_window null, and the
    // first Do then refuses to start the job.
    try {
        m_window = std::make_unique<platform::MessageTarget>("", [this](platform::Message& message) {
            // The result was widened through uint32_t when it was posted, so the cast back gives
            // the same 32 bits: 0x80004005 is a negative HRESULT again and still counts as failed.
            if (message.id == kMsgRunEnded)
                FinishRun(static_cast<HRESULT>(message.wParam), true);
            return platform::LResult{0};
        });
    } catch (...) {
        m_window.reset();
    }
}

CBWCmdSeOfflineEffect::~CBWCmdSeOfflineEffect()
{
    // m_running stays set until FinishRun clears it, so a job whose end message is still queued is
    // waited for as well. The window goes after the wait, since the worker posts to it.
    if (m_running && m_job != nullptr)
        m_job->Wait();
    m_window.reset();
}

// While the name is empty, FinishRun writes no property at all.
void CBWCmdSeOfflineEffect::SetJobProperty(std::string name, int value)
{
    m_propertyName = std::move(name);
    m_propertyValue = value;
}

HRESULT CBWCmdSeOfflineEffect::Do()
{
    if (m_manager == nullptr)
        return E_FAIL;
    // Before the first Undo there is no state to go back to, so this branch runs the job. S_OK
    // from it means that the job has started, not that the files are processed.
    if (!m_haveAfter) {
        if (m_job == nullptr || !m_window || m_running)
            return E_FAIL;
        m_done.clear();
        m_job->ClearTargets();
        for (CMtSoundElement* target : m_targets) {
            // A target the job does not accept is left out of m_done, so Undo, redo and the
            // property at the end pass over it too.
            if (target == nullptr || FAILED(m_job->AddTarget(target)))
                continue;
            bool envelope = false;
            std::unique_ptr<CMtMementoSoundElement> before = SaveElementState(*target, envelope);
            m_done.push_back(Target{target, std::move(before), nullptr, envelope});
        }
        m_job->SetSoundDirectory(m_directory);
        // The job reports to this command and not to the controller, which lets OnEnd put the
        // bookkeeping before the controller's own notice.
        m_job->SetCallback(this);
        // Set before Start, because the worker may reach its end before Start returns. Set
        // afterwards, the flag could overwrite the false written by FinishRun and block Undo for
        // good.
        m_running = true;
        if (FAILED(m_job->Start())) {
            m_running = false;
            return E_FAIL;
        }
        return S_OK;
    }
    for (Target& target : m_done) {
        if (!target.after)
            continue;
        // The name has to be read before the restore, which may give the element another file; the
        // reference to release belongs to the file played until now.
        const std::string current = PlayName(*target.element);
        QVLD_RETURN_IF_FAILED(RestoreElementState(*target.element, *target.after, target.hadEnvelope));
        m_manager->ReleaseFileRef(current);
        m_manager->AddFileRef(MementoName(*target.after), 1);
    }
    return View().OnOfflineEffectApplied(-1);
}

HRESULT CBWCmdSeOfflineEffect::Undo()
{
    if (m_manager == nullptr || m_running)
        return E_FAIL;
    // The processed state is saved once, and m_haveAfter then turns each later Do into a redo that
    // leaves the job alone.
    if (!m_haveAfter) {
        for (Target& target : m_done) {
            bool envelope = false;
            target.after = SaveElementState(*target.element, envelope);
        }
        m_haveAfter = true;
    }
    m_duplicates.clear();
    for (Target& target : m_done) {
        if (CMtSoundSource* source = target.element->GetSoundSource()) {
            std::unique_ptr<CMtSoundSource> copy;
            if (SUCCEEDED(source->Duplicate(copy, false, m_directory)))
                m_duplicates.push_back(std::move(copy));
        }
        if (!target.before)
            continue;
        const std::string current = PlayName(*target.element);
        QVLD_RETURN_IF_FAILED(RestoreElementState(*target.element, *target.before, target.hadEnvelope));
        m_manager->ReleaseFileRef(current);
        m_manager->AddFileRef(MementoName(*target.before), 1);
    }
    return View().OnOfflineEffectApplied(-1);
}

// Without a controller callback the job gets S_OK and carries on; otherwise the controller's
// answer goes back to the job unchanged.
HRESULT CBWCmdSeOfflineEffect::OnStart(double total)
{
    return m_callback != nullptr ? m_callback->OnStart(total) : S_OK;
}

HRESULT CBWCmdSeOfflineEffect::OnProgress(double done, double total)
{
    return m_callback != nullptr ? m_callback->OnProgress(done, total) : S_OK;
}

HRESULT CBWCmdSeOfflineEffect::OnEnd(HRESULT result)
{
    // The bookkeeping runs on the UI thread; when the post fails it runs here, since
    // the end must still reach the controller.
    const bool posted = m_window && platform::PostMessage(m_window->Handle(), kMsgRunEnded,
                                                          static_cast<platform::WParam>(static_cast<uint32_t>(result)));
    // The false keeps FinishRun from waiting for the job, since here it runs on the worker itself,
    // which would wait for its own end.
    if (!posted)
        FinishRun(result, false);
    return S_OK;
}

void CBWCmdSeOfflineEffect::FinishRun(HRESULT result, bool onUiThread)
{
    // The worker has posted its last report and ends without touching this command.
    if (onUiThread && m_job != nullptr)
        m_job->Wait();
    m_running = false;
    if (SUCCEEDED(result) && !m_propertyName.empty()) {
        // The longest int, -2147483648, takes 11 characters and the terminator, so 16 are enough.
        char value[16];
        std::snprintf(value, sizeof value, "%d", m_propertyValue);
        for (Target& target : m_done)
            (void)target.element->SetProperty(m_propertyName, value);
    }
    (void)View().OnOfflineEffectApplied(-1);
    const std::string folder = m_directory != nullptr ? m_directory->Path() : std::string();
    for (Target& target : m_done) {
        if (!target.before || m_manager == nullptr)
            continue;
        // The memento still names the file from before the run, while the element already names
        // the one it plays now; comparing the two tells whether the file was replaced.
        const std::string unprocessed = MementoName(*target.before);
        const std::string processed = PlayName(*target.element);
        // A failed run replaced no file; only a replaced one moves its reference.
        if (processed.empty() || processed == unprocessed)
            continue;
        m_manager->RegisterDerivedFile(processed, folder.c_str(), unprocessed);
        m_manager->ReleaseFileRef(unprocessed);
    }
    // Last of all, so that the controller finds IsRunning false and the properties and references
    // already written.
    if (m_callback != nullptr)
        (void)m_callback->OnEnd(result);
}

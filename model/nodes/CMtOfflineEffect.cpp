/*
 * Renders each queued element into a new sound file, then switches the elements to the results.
 * Start launches WorkerBody on the worker thread, which sums the lengths, tells the callback and
 * calls Run. Targets, directory and callback must be set before Start and outlive the run, since
 * the worker reads them through plain pointers without a lock.
 */
#include "model/nodes/CMtOfflineEffect.h"

#include "model/buffers/CMtSampleData.h"
#include "model/nodes/CMtSoundElement.h"
#include "model/soundfiles/CMtSoundSource.h"

CMtOfflineEffect::~CMtOfflineEffect()
{
    m_thread.Join();
}

HRESULT CMtOfflineEffect::AddTarget(CMtSoundElement* element)
{
    try {
        m_targets.push_back(element);
        return S_OK;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

CMtSoundElement* CMtOfflineEffect::GetTarget(int index) const noexcept
{
    return index >= 0 && index < static_cast<int>(m_targets.size()) ? m_targets[static_cast<size_t>(index)] : nullptr;
}

double CMtOfflineEffect::GetTotalLength()
{
    try {
        double total = 0.0;
        for (CMtSoundElement* target : m_targets)
            total += target->GetDuration();
        return total;
    } catch (...) {
        return 0.0;
    }
}

namespace {

// Accepts null because the failure path passes the current rendering whether or not one exists.
void Discard(std::unique_ptr<CMtSoundSource>& file) noexcept
{
    if (!file)
        return;
    if (file->IsOpen(nullptr))
        (void)file->Close();
    (void)file->DeleteFromDisk();
    file.reset();
}

} // namespace

HRESULT CMtOfflineEffect::Run()
{
    std::vector<std::unique_ptr<CMtSoundSource>> made;
    std::unique_ptr<CMtSoundSource> reader;
    std::unique_ptr<CMtSoundSource> writing;
    // Ends a failed run and hands back the code it was given. The reader is closed but not deleted
    // from disk, because it still names the target's original file.
    auto fail = [&](HRESULT hr) {
        if (reader && reader->IsOpen(nullptr))
            (void)reader->Close();
        reader.reset();
        Discard(writing);
        for (auto& file : made)
            Discard(file);
        return hr;
    };
    try {
        for (CMtSoundElement* target : m_targets) {
            CMtSoundSource* source = target != nullptr ? target->GetSoundSource() : nullptr;
            if (source == nullptr)
                return fail(E_FAIL);
            // Reading goes through a duplicate, so the open, seek and close calls below are not
            // made on the target's own source object.
            HRESULT hr = source->Duplicate(reader, false, m_directory);
            if (SUCCEEDED(hr))
                hr = reader->Open();
            if (SUCCEEDED(hr))
                hr = reader->Duplicate(writing, true, m_directory);
            // The copy names the source's file: the rendering goes to a new one, so that
            // neither creating it nor discarding it after a failure touches the source.
            // Nor is the source's companion (a DSD take's reference file) the rendering's:
            // it would be played in its place, and deleted with it after a failure.
            if (SUCCEEDED(hr))
                hr = writing->MakeUniqueName();
            if (SUCCEEDED(hr)) {
                (void)writing->SetUseReference(false);
                hr = writing->SetReferenceName("");
            }
            if (SUCCEEDED(hr))
                hr = reader->Seek(target->GetMediaStart());
            if (SUCCEEDED(hr))
                hr = writing->Create(0);
            if (FAILED(hr))
                return fail(hr);
            // One block of 65536 frames passes through the effect before each range; its output,
            // count and result are dropped.
            CMtSampleData silentIn(2, kPrepareFrames);
            CMtSampleData silentOut(2, kPrepareFrames);
            uint32_t done = 0;
            (void)Process(silentIn, silentOut, kPrepareFrames, &done);
            hr = ProcessRange(*reader, *writing, target->GetMediaStart(), target->GetMediaEnd());
            if (FAILED(hr))
                return fail(hr);
            (void)reader->Close();
            (void)writing->Close();
            reader.reset();
            // The move leaves the writing pointer null, so a later failure discards this file
            // once, through the list.
            made.push_back(std::move(writing));
        }
        if (made.size() != m_targets.size())
            return fail(E_FAIL);
        // Handover waits until all renderings exist: if the second of two targets fails to render,
        // the first still has its old source and its new file is deleted.
        for (size_t i = 0; i < m_targets.size(); ++i) {
            CMtSoundElement* target = m_targets[i];
            // Read before the source and media range change; a duration of 4000 gives the new
            // range 0 to 4000.
            const double duration = target->GetDuration();
            const HRESULT hr = target->SetSoundSource(std::move(made[i]));
            if (FAILED(hr))
                return fail(hr);
            target->SetMediaStart(0);
            target->SetMediaEnd(duration);
        }
        return S_OK;
    } catch (HRESULT hr) {
        return fail(hr);
    } catch (...) {
        return fail(E_UNEXPECTED);
    }
}

HRESULT CMtOfflineEffect::Start()
{
    // Blocks until an earlier run has ended, so two runs never share the members. S_OK below means
    // only that the thread started; the rendering's result goes to OnEnd.
    m_thread.Join();
    try {
        m_thread = platform::StartThread([this] { WorkerBody(); }, platform::ThreadPriority::Normal, "mt-offline");
    } catch (...) {
        return E_FAIL;
    }
    return S_OK;
}

void CMtOfflineEffect::WorkerBody() noexcept
{
    try {
        // Set before OnStart, which receives the total. A failing result from OnStart does not
        // prevent the run.
        m_total = GetTotalLength();
        m_done = 0;
        if (m_callback != nullptr)
            (void)m_callback->OnStart(m_total);
        const HRESULT hr = Run();
        if (m_callback != nullptr)
            (void)m_callback->OnEnd(hr);
    } catch (...) {
    }
}

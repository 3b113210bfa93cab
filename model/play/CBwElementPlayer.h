#pragma once
// Auditions sound elements outside the song: plays a list of elements one after
// another, each through its own buffering, or through the model's song once a model
// has been given. Follows the play position, tells its window which element plays and
// where, and repeats a loop range.
//
// Threads: Process runs on the output engine's thread, the rest on the UI thread. The
// engine reads the element list only when it gets the list lock without waiting.

#include "model/play/CBwPlayController.h"

#include <atomic>
#include <mutex>
#include <vector>

class CMtSoundElement;

class CBwElementPlayer : public CBwPlayController {
public:
    CBwElementPlayer() = default;
    ~CBwElementPlayer() override;

    HRESULT GetCurrentPosition(int& index, double& position) override;
    HRESULT Locate(double position) override;
    HRESULT GetPosition(double& position) override;
    HRESULT GetLength(double& length) override;
    HRESULT Process(CMtSampleData* data, uint32_t frames, uint32_t& done) override;
    HRESULT ProcessRecording(CMtSampleData*, uint32_t, uint32_t& done) override
    {
        done = 0;
        return S_OK;
    }
    HRESULT SetBufferFrames(uint32_t frames) override;
    HRESULT SetSampleRate(int rate) override;
    HRESULT GetItemCountAndRewind(int& count) override;
    HRESULT Reserved1(std::string&) override { return S_OK; }
    HRESULT Reserved2(std::string&) override { return E_FAIL; }
    HRESULT Reserved3(intptr_t) override { return E_FAIL; }
    HRESULT Reserved4(intptr_t) override { return E_FAIL; }
    HRESULT Reserved5(intptr_t) override { return E_FAIL; }
    HRESULT Reserved6(intptr_t) override { return E_FAIL; }
    HRESULT GetRateText(std::string&) override { return E_FAIL; }
    HRESULT PlayItem(int index, double offset) override;
    HRESULT Reserved7() override { return E_FAIL; }
    HRESULT Reserved8() override { return E_FAIL; }
    HRESULT Previous() override;
    HRESULT First() override;
    HRESULT Next() override;
    HRESULT Last() override;
    HRESULT GetItemCount(int& count) const override;
    HRESULT GetTotalLength(int64_t& length) const override;
    HRESULT GetCurrentIndex(int& index) const override;
    HRESULT Play() override;
    HRESULT Stop() override;
    HRESULT Reserved9(intptr_t, intptr_t, intptr_t) override { return E_FAIL; }
    HRESULT Reserved10(intptr_t) override { return E_FAIL; }
    HRESULT Reserved11(int& value) override
    {
        value = 0;
        return S_OK;
    }
    HRESULT Reserved12(intptr_t) override { return E_FAIL; }
    HRESULT GetItemStart(double& start, int index) const override;
    HRESULT GetItemEnd(double& end, int index) const override;
    HRESULT SetModel(CMtManager* model, CBWSoundDirectory* directory) override;
    HRESULT Reserved13() override { return E_FAIL; }
    HRESULT Reserved14(intptr_t, intptr_t) override { return E_FAIL; }
    HRESULT Reserved16(intptr_t, intptr_t) override { return E_FAIL; }
    // The first element's source rate; 0 without elements.
    [[nodiscard]] double GetSourceSampleRate() override;
    [[nodiscard]] int32_t GetItemTag(int) const override { return 0; }
    void SetItemTag(int, int32_t) override {}

    // Replaces the list with this one element (not owned; null just empties it).
    void SetElement(CMtSoundElement* element);
    // Appends an element (not owned; null ignored); it plays after the ones before it.
    void AppendElement(CMtSoundElement* element);
    [[nodiscard]] CMtSoundElement* GetElement(int index) const;
    // Empties the list, from the last element; `end` first ends each one's processing.
    void ClearElements(bool end);
    [[nodiscard]] bool IsPlaying() const noexcept { return m_playing.load(); }

private:
    [[nodiscard]] bool Valid(int i) const noexcept { return i >= 0 && i < static_cast<int>(m_elements.size()); }
    [[nodiscard]] int Resolve(int i) const noexcept { return i == -1 ? m_current.load() : i; }
    // Locate's work; the caller keeps the list from changing meanwhile.
    HRESULT LocateAt(double position);
    HRESULT Rewind(int index);
    [[nodiscard]] static intptr_t Hundredths(double frames, double rate) noexcept;

    std::vector<CMtSoundElement*> m_elements;
    mutable std::mutex m_listLock; // the UI thread holds it while changing m_elements
    std::atomic<int> m_current{-1};
    std::atomic<bool> m_playing{false};
    std::atomic<double> m_sampleRate{0.0}; // of the current element's source, for position notices
    bool m_modelMode = false;
};

#pragma once
// One line of the song: elements that sound one after another (summed where they
// overlap). Starts and stops the elements' read-ahead threads as the play position
// approaches and leaves them, and mixes the elements covering the position.
//
// Threads: Process runs on the song's play thread; Seek comes under the song lock; the
// element list changes only while the song is not playing.

#include "model/nodes/CMtSoundElement.h"

#include <memory>
#include <vector>

class CMtEditTrack final : public CMtSoundProcessTarget {
public:
    // Frames of look-ahead and look-behind within which an element's thread runs.
    static constexpr double kLookAhead = 100000.0;

    CMtEditTrack();
    ~CMtEditTrack() override;

    HRESULT Initialize(int channels, int blockCount, uint32_t blockFrames) override;
    HRESULT BeginProcess() override;
    HRESULT EndProcess() override;
    HRESULT Process(CMtSampleData* out, uint32_t frames, uint32_t* done) override;
    void Accept(CMtSoundVisitor* visitor) override;
    double GetDuration() override { return m_end - m_start; }
    [[nodiscard]] HRESULT Seek(double songFrame);

    [[nodiscard]] int GetElementCount() const noexcept { return static_cast<int>(m_elements.size()); }
    [[nodiscard]] CMtSoundElement* GetElement(int index) const noexcept;
    // E_FAIL when the element is already held; the track owns it afterwards.
    [[nodiscard]] HRESULT AddElement(std::unique_ptr<CMtSoundElement> element);
    // Takes the element out (handed to *out when given, else deleted); with shift, every
    // later element moves by -(its duration + 1).
    [[nodiscard]] HRESULT RemoveElement(CMtSoundElement* element, bool shift,
                                        std::unique_ptr<CMtSoundElement>* out = nullptr);
    [[nodiscard]] HRESULT FindElement(double start, double end, int* index, CMtSoundElement** element);
    [[nodiscard]] HRESULT IndexOfElement(const CMtSoundElement* element, int* index) const;
    [[nodiscard]] double GetLastEnd();
    void UpdateRange();
    void SortElements();
    void CollectElementsInRange(double a, double b, std::vector<CMtSoundElement*>& list);
    void MoveElementsInRange(double offset, double a, double b);
    void DeleteElementsInRange(double a, double b);
    [[nodiscard]] double GetStart() const noexcept { return m_start; }
    [[nodiscard]] double GetEnd() const noexcept { return m_end; }
    void SetRange(double start, double end) noexcept
    {
        m_start = start;
        m_end = end;
    }

private:
    [[nodiscard]] HRESULT Schedule(double cur);

    double m_end = 0.0;
    double m_start = 0.0;
    std::vector<std::unique_ptr<CMtSoundElement>> m_elements;
    // What an element hands the track before it is added into the output.
    // Allocated from BeginProcess to EndProcess, of the shape Initialize was given.
    HRESULT AllocateElementBlock();
    CMtSampleData m_elementBlock;
    int m_elementChannels = 0;
    uint32_t m_elementFrames = 0;
    bool m_seek = false;
};

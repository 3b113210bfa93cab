/*
 * Serves Read and Write from vectors in place of a file. A source reads after Open and writes
 * after Create; Read and Write fail in the other mode and on a closed source. Samples and rate
 * live in the shared FakeSoundData, while mode, position, written count and target rate belong to
 * the single source. Nothing here locks, so the samples must not change while another thread reads
 * them.
 */
#pragma once
// An in-memory sound source for tests: frames kept per channel, shared between a source
// and its duplicates; writes can be made to fail after a number of frames (a full disk).

#include "model/buffers/CMtSampleData.h"
#include "model/soundfiles/CMtSoundSource.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

struct FakeSoundData {
    std::vector<std::vector<float>> channels;
    int rate = 1000;
    double failWritesAfter = -1; // frames accepted before writes fail; -1 never
    // Taken from the first channel; the others are expected to have the same length.
    [[nodiscard]] size_t Frames() const { return channels.empty() ? 0 : channels[0].size(); }
};

class FakeSoundSource final : public CMtSoundSource {
public:
    explicit FakeSoundSource(std::shared_ptr<FakeSoundData> data, std::string name = "fake.wav")
        : m_data(std::move(data)), m_name(std::move(name))
    {
    }

    HRESULT Open() override
    {
        m_open = true;
        m_writing = false;
        m_pos = 0;
        return S_OK;
    }
    HRESULT Create(int) override
    {
        // Empties the shared samples, so duplicates lose them too. The number of channels stays.
        for (auto& c : m_data->channels)
            c.clear();
        m_open = true;
        m_writing = true;
        m_written = 0;
        return S_OK;
    }
    HRESULT Close() override
    {
        m_open = false;
        return S_OK;
    }
    HRESULT Seek(double frame) override
    {
        if (!m_open || frame < 0)
            return E_FAIL;
        // A fraction is dropped: 10.7 becomes frame 10.
        m_pos = static_cast<size_t>(frame);
        return S_OK;
    }
    // On a closed source the result is the error code turned into a number, not a frame.
    double GetPosition() override { return m_open ? static_cast<double>(m_pos) : static_cast<double>(E_FAIL); }
    HRESULT Read(CMtSampleData& target, uint32_t frames, uint32_t* done) override
    {
        *done = 0;
        if (!m_open || m_writing)
            return E_FAIL;
        const size_t total = m_data->Frames();
        // With 1000 frames stored, position 900 and 512 requested, this gives 100. At the end it
        // gives 0 and Read still returns S_OK, so callers must look at *done. The comparison keeps
        // the unsigned subtraction from wrapping.
        const size_t n = std::min<size_t>({frames, total > m_pos ? total - m_pos : 0, target.GetCapacity()});
        for (int c = 0; c < target.GetChannelCount() && c < GetChannelCount(); ++c)
            std::copy_n(m_data->channels[static_cast<size_t>(c)].begin() + static_cast<std::ptrdiff_t>(m_pos), n,
                        target.GetChannel(c));
        m_pos += n;
        *done = static_cast<uint32_t>(n);
        (void)target.SetFrameCount(static_cast<uint32_t>(n));
        return S_OK;
    }
    HRESULT Write(CMtSampleData& source, uint32_t frames, uint32_t* written) override
    {
        *written = 0;
        if (!m_open || !m_writing)
            return E_FAIL;
        // A block that would pass the limit is refused whole. With a limit of 1000 and blocks of
        // 512, the first is stored and the second fails, as 1024 is above 1000; the count stays
        // 512.
        if (m_data->failWritesAfter >= 0 && m_written + frames > m_data->failWritesAfter)
            return static_cast<HRESULT>(0x80070070u); // disk full
        // The block passed in must have at least as many channels as this source.
        for (int c = 0; c < GetChannelCount(); ++c) {
            const float* in = source.GetChannel(c);
            m_data->channels[static_cast<size_t>(c)].insert(m_data->channels[static_cast<size_t>(c)].end(), in,
                                                            in + frames);
        }
        m_written += frames;
        *written = frames;
        return S_OK;
    }
    int GetBitsPerSample() const override { return 16; }
    int GetSampleRate() const override { return m_data->rate; }
    int GetTargetSampleRate() const override { return m_target; }
    int GetChannelCount() const override { return static_cast<int>(m_data->channels.size()); }
    double GetLength() const override { return static_cast<double>(m_data->Frames()) / m_data->rate; }
    double GetLengthFrames() const override { return static_cast<double>(m_data->Frames()); }
    void SetBitsPerSample(int) override {}
    // The rate is shared, so duplicates change too and GetLength follows: 1000 frames last 1 s at
    // 1000 but 0.5 s at 2000.
    void SetSampleRate(int rate) override { m_data->rate = rate; }
    void SetTargetSampleRate(int rate) override { m_target = rate; }
    int SetChannelCount(int channels) override
    {
        // Added channels start empty beside filled ones, so set the count before there are frames.
        m_data->channels.resize(static_cast<size_t>(channels));
        return channels;
    }
    HRESULT Duplicate(std::unique_ptr<CMtSoundSource>& out, bool, CBWSoundDirectory*) override
    {
        // The duplicate starts closed at frame 0, and the target rate is not carried over.
        out = std::make_unique<FakeSoundSource>(m_data, m_name);
        return S_OK;
    }
    HRESULT SetFileName(std::string_view name) override
    {
        m_name = name;
        return S_OK;
    }
    HRESULT SetReferenceName(std::string_view) override { return S_OK; }
    HRESULT GetPlayFileName(std::string& out) const override
    {
        out = m_name;
        return S_OK;
    }
    HRESULT MakeUniqueName() override { return S_OK; }
    HRESULT DeleteFromDisk() override { return S_OK; }
    // Counts frames written since Create, so it stays 0 on a source that was just read;
    // GetLengthFrames gives the stored length.
    double GetFrameCount() const override { return m_written; }
    bool IsOpen(int* writing) const override
    {
        if (writing != nullptr)
            *writing = m_writing ? 1 : 0;
        return m_open;
    }
    bool SetUseReference(bool) override { return false; }
    bool GetUseReference() const override { return false; }
    std::unique_ptr<CMtMementoSoundSource> CreateMemento() override { return nullptr; }
    HRESULT SetMemento(const CMtMementoSoundSource&) override { return S_OK; }

private:
    std::shared_ptr<FakeSoundData> m_data;
    std::string m_name;
    bool m_open = false;
    bool m_writing = false;
    size_t m_pos = 0;
    double m_written = 0;
    int m_target = 0;
};

// Stereo material whose sample values tell frame and channel apart.
inline std::shared_ptr<FakeSoundData> RampData(size_t frames, int rate = 1000, float scale = 1e-5f)
{
    auto data = std::make_shared<FakeSoundData>();
    data->rate = rate;
    data->channels.assign(2, std::vector<float>(frames));
    for (size_t i = 0; i < frames; ++i) {
        // Counting from 1 keeps frame 0 from being silent. At the default scale frame 0 holds
        // 0.00001 and frame 999 holds 0.01, with the sign reversed on the right; full scale is
        // reached at 100000 frames.
        data->channels[0][i] = static_cast<float>(i + 1) * scale;
        data->channels[1][i] = -static_cast<float>(i + 1) * scale;
    }
    return data;
}

/*
 * Serves samples from a shared MemSound, so that the test and several file objects can look at the
 * same material. Open starts reading at frame 0, while Create empties the channels and switches to
 * appending; Read and Write fail when the file is closed or in the other mode. A re-homed
 * Duplicate gets an empty MemSound, which is also recorded in the made list of the original data,
 * where the test finds it after the job has run.
 */
#pragma once
// An in-memory sound file for the off-line job tests: a re-homed duplicate (the job's
// new file) gets material of its own, which the test reads back; reads can be made to
// fail from a frame on.

#include "model/buffers/CMtSampleData.h"
#include "model/soundfiles/CMtSoundSource.h"

#include <algorithm>
#include <memory>
#include <vector>

struct MemSound {
    // One vector per channel. They must be of equal length, since Frames measures the first and
    // Read copies the same range from each.
    std::vector<std::vector<float>> channels;
    int rate = 44100;
    long failReadsFrom = -1; // frame from which reads fail; -1 never
    // Filled on the original data, also when the duplicate being re-homed is itself a copy, so the
    // test needs to keep just its first MemSound.
    std::vector<std::shared_ptr<MemSound>> made; // files the job wrote, in order
    [[nodiscard]] size_t Frames() const { return channels.empty() ? 0 : channels[0].size(); }
};

class MemSoundFile final : public CMtSoundSource {
public:
    // Without an origin the object is its own origin. The fallback reads m_data after the
    // parameter was moved from, which relies on m_data being declared before m_origin.
    explicit MemSoundFile(std::shared_ptr<MemSound> data, std::shared_ptr<MemSound> origin = nullptr)
        : m_data(std::move(data)), m_origin(origin ? std::move(origin) : m_data)
    {
    }
    HRESULT Open() override { return (m_open = true, m_writing = false, m_pos = 0, S_OK); }
    HRESULT Create(int) override
    {
        // Drops the samples but keeps the number of channels, so Write has a vector for each of
        // them.
        for (auto& c : m_data->channels)
            c.clear();
        return (m_open = true, m_writing = true, S_OK);
    }
    HRESULT Close() override { return (m_open = false, S_OK); }
    HRESULT Seek(double frame) override
    {
        // A position equal to the length is allowed; a Read there succeeds with 0 frames.
        if (!m_open || frame < 0 || frame > static_cast<double>(m_data->Frames()))
            return E_INVALIDARG;
        m_pos = static_cast<size_t>(frame);
        return S_OK;
    }
    double GetPosition() override { return static_cast<double>(m_pos); }
    HRESULT Read(CMtSampleData& target, uint32_t frames, uint32_t* done) override
    {
        *done = 0;
        if (!m_open || m_writing)
            return E_FAIL;
        // The whole request fails when it reaches past the limit. With a limit of 100, asking for
        // 20 frames at 90 fails, although 10 frames lie before the limit.
        if (m_data->failReadsFrom >= 0 && m_pos + frames > static_cast<size_t>(m_data->failReadsFrom))
            return E_FAIL;
        // Shortened to what is left and to what the target can hold: at frame 900 of 1000 a
        // request for 400 gives 100. Seek and Read keep m_pos within the length, so the
        // subtraction does not wrap.
        const size_t n = std::min<size_t>({frames, m_data->Frames() - m_pos, target.GetCapacity()});
        // Channels that just one side has are skipped, so extra target channels keep their
        // content.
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
        for (int c = 0; c < GetChannelCount(); ++c) {
            const float* in = source.GetChannel(c);
            auto& out = m_data->channels[static_cast<size_t>(c)];
            // Written frames go to the end of the channel and m_pos takes no part. The source must
            // hold at least this many frames and channels.
            out.insert(out.end(), in, in + frames);
        }
        *written = frames;
        return S_OK;
    }
    int GetBitsPerSample() const override { return 24; }
    int GetSampleRate() const override { return m_data->rate; }
    int GetTargetSampleRate() const override { return 0; }
    int GetChannelCount() const override { return static_cast<int>(m_data->channels.size()); }
    double GetLength() const override { return static_cast<double>(m_data->Frames()) / m_data->rate; }
    double GetLengthFrames() const override { return static_cast<double>(m_data->Frames()); }
    void SetBitsPerSample(int) override {}
    void SetSampleRate(int rate) override { m_data->rate = rate; }
    void SetTargetSampleRate(int) override {}
    int SetChannelCount(int channels) override
    {
        // Added channels start empty, so the count is set before the samples are written.
        m_data->channels.resize(static_cast<size_t>(channels));
        return channels;
    }
    HRESULT Duplicate(std::unique_ptr<CMtSoundSource>& out, bool rehome, CBWSoundDirectory*) override
    {
        if (!rehome) {
            // Shares the samples but has its own position and open state, so it can be read
            // independently.
            out = std::make_unique<MemSoundFile>(m_data, m_origin);
            return S_OK;
        }
        auto fresh = std::make_shared<MemSound>();
        // The new file takes over rate and channel count but no samples; those come from Write.
        fresh->rate = m_data->rate;
        fresh->channels.resize(m_data->channels.size());
        m_origin->made.push_back(fresh);
        out = std::make_unique<MemSoundFile>(fresh, m_origin);
        return S_OK;
    }
    HRESULT SetFileName(std::string_view) override { return S_OK; }
    HRESULT SetReferenceName(std::string_view) override { return S_OK; }
    HRESULT GetPlayFileName(std::string& out) const override { return (out = "mem.wav", S_OK); }
    HRESULT MakeUniqueName() override { return S_OK; }
    HRESULT DeleteFromDisk() override { return S_OK; }
    double GetFrameCount() const override { return static_cast<double>(m_data->Frames()); }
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
    std::shared_ptr<MemSound> m_data;
    std::shared_ptr<MemSound> m_origin;
    bool m_open = false;
    bool m_writing = false;
    size_t m_pos = 0;
};

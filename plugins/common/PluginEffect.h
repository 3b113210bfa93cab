#pragma once
// The effect side of a plug-in over its processor: it owns the editor (when one is
// attached), forwards parameter changes and suspends to it, and runs the meter
// refresh schedule after each processing call. A refresh that falls due bumps an
// atomic count; the editor polls that count on its idle timer and then reads the
// meters, so no editor code runs on the audio thread.

#include "plugins/common/MeterSchedule.h"
#include "plugins/common/PluginEditor.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace plugins {

template <class Processor>
class PluginEffect : public Processor {
public:
    using Processor::Processor;

    void setParameter(VstInt32 index, float value) override
    {
        Processor::setParameter(index, value);
        if (m_editor)
            m_editor->setParameter(index, value);
    }
    void process(float** inputs, float** outputs, VstInt32 frames) override
    {
        Processor::process(inputs, outputs, frames);
        runMeterSchedule(frames);
    }
    void processReplacing(float** inputs, float** outputs, VstInt32 frames) override
    {
        Processor::processReplacing(inputs, outputs, frames);
        runMeterSchedule(frames);
    }
    VstInt32 suspend() override
    {
        if (m_editor)
            m_editor->resetMeters();
        return Processor::suspend();
    }

    // Meter refreshes that have fallen due since creation. Any thread.
    [[nodiscard]] uint64_t meterRefreshCount() const noexcept { return m_refreshes.load(std::memory_order_acquire); }
    [[nodiscard]] PluginEditor* editor() const noexcept { return m_editor.get(); }

protected:
    // After an accepted arrangement, tells the editor the new input type.
    bool forwardArrangement(bool accepted, const VstSpeakerArrangement* input)
    {
        if (accepted && m_editor && input != nullptr)
            m_editor->setInputArrangement(input->type);
        return accepted;
    }

    // Makes the editor the effect owns and the host's editor requests reach. An editor
    // that cannot be made marks the instance as out of memory: the module entry then
    // discards it and answers the host with no instance.
    template <class Editor>
    void makeEditor() noexcept
    {
        try {
            auto editor = std::make_unique<Editor>(*this, [this] { return meterRefreshCount(); });
            this->setEditor(editor.get());
            m_editor = std::move(editor);
        } catch (...) {
            this->setEditor(nullptr);
            m_outOfMemory = true;
        }
    }

public:
    // True when the instance could not be completed (its editor could not be made).
    [[nodiscard]] bool isOutOfMemory() const noexcept { return m_outOfMemory; }

protected:
    std::unique_ptr<PluginEditor> m_editor;
    bool m_outOfMemory = false;

private:
    void runMeterSchedule(VstInt32 frames) noexcept
    {
        const int64_t due = m_schedule.advance(frames, static_cast<double>(this->getSampleRate()));
        if (due > 0)
            m_refreshes.fetch_add(static_cast<uint64_t>(due), std::memory_order_release);
    }

    MeterSchedule m_schedule;
    std::atomic<uint64_t> m_refreshes{0};
};

} // namespace plugins

#pragma once
// What the three plug-in editors share: the window's life (size, open, close, idle),
// the parameter traffic in both directions, the meter refresh and reset, the value
// texts, the help opener and the bitmaps of the plug-in's module.
//
// Threads: open, close, idle and the controls run on the editor thread (the thread
// of the Qt application). setParameter, resetMeters and setInputArrangement may come
// from any thread: there they are recorded without allocating or locking and applied
// at the editor's next idle. The audio thread otherwise only raises the effect's
// meter atomics and refresh count, which idle reads.

#include "platform/vst/CVstEditor.h"
#include "platform/vst/gui/EditorWindow.h"
#include "platform/vst/gui/PendingValues.h"
#include "plugins/common/EditorControls.h"
#include "plugins/common/PluginEditor.h"
#include "plugins/common/PluginProcessor.h"

#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace plugins {

struct EditorDescription {
    const char* folder;  // resource folder of the plug-in's bitmaps
    int width, height;   // the first background's size
    int numParams;       // parameter indexes 0 .. numParams - 1
    int helpParam;
    const char* helpKey; // machine hive key holding "HelpPath"
    int meterChannels;
};

// Opens a help file; replaced by tests. The default opens it in the desktop's browser.
using HelpOpener = std::function<void(const std::string& path)>;
void SetHelpOpener(HelpOpener opener);

class PluginEditorBase : public PluginEditor,
                         public platform::vst::CVstEditor,
                         public gui::CControlListener,
                         public gui::CFrameOwner {
public:
    PluginEditorBase(PluginProcessor& effect, const EditorDescription& description,
                     std::function<uint64_t()> refreshCount);
    ~PluginEditorBase() override;

    // Host side.
    bool getRect(ERect** rect) override;
    bool open(void* parent) override;
    void close() override;
    void idle() override;

    // Effect side, any thread.
    void setParameter(VstInt32 index, float value) final;
    void resetMeters() final;
    void setInputArrangement(VstInt32 type) final;

    // Builds the controls without a window (what open does before embedding).
    bool openModel();
    [[nodiscard]] bool isOpen() const noexcept { return m_isOpen.load(std::memory_order_acquire); }
    [[nodiscard]] gui::CFrame* frame() const noexcept { return m_frame.get(); }
    [[nodiscard]] QWidget* widget() const noexcept { return m_window.widget(); }
    [[nodiscard]] ValueText* valueText(int index) const noexcept;
    [[nodiscard]] PeakMeter* meter(int channel) const noexcept;
    // One meter refresh from the effect's meters.
    void refreshMeters();
    void openHelp();

    // Control changes.
    void valueChanged(gui::CDrawContext* context, gui::CControl* control) override;
    void beginEdit(int32_t tag) override;
    void endEdit(int32_t tag) override;
    void invalidate() override;

protected:
    // The editor's own controls (Parts of open after the frame exists).
    virtual void buildControls() = 0;
    // Clears every control reference (the frame is about to go).
    virtual void forgetControls() = 0;
    // A parameter change on the editor thread.
    virtual void parameterChanged(VstInt32 index, float value) = 0;
    // A new input arrangement on the editor thread.
    virtual void arrangementChanged(VstInt32 /*type*/) {}

    // True when a parameter update may touch the controls.
    [[nodiscard]] bool acceptsParameter(VstInt32 index) const noexcept
    {
        return isOpen() && m_frame && index >= 0 && index < m_desc.numParams;
    }
    // The display text and label of the parameter into its value text, when it has one.
    void updateValueText(int index);
    void helpIfPressed(VstInt32 index, float value);
    void postUpdate() { invalidate(); }

    // Bitmaps of the module: loaded into the editor's list, forgotten together.
    gui::BitmapRef loadBitmap(int id, bool transparent);
    void loadBitmaps(std::initializer_list<int> ids, std::initializer_list<int> transparent);
    [[nodiscard]] gui::BitmapRef bitmap(int id) const;
    void forgetBitmaps() { m_bitmaps.clear(); }

    ValueText* addValueText(int index, std::unique_ptr<ValueText> text);
    void removeValueTexts();
    PeakMeter* addMeter(int channel, std::unique_ptr<PeakMeter> meter);
    void removeMeters();

    PluginProcessor& m_effect;
    const EditorDescription& m_desc;
    std::unique_ptr<gui::CFrame> m_frame;
    std::array<ValueText*, 16> m_texts{};
    std::array<PeakMeter*, kMaxMeteredChannels> m_meters{};

private:
    void closeFrame();
    // What other threads recorded, on the editor thread.
    void applyPending();

    ERect m_rect{};
    std::function<uint64_t()> m_refreshCount;
    uint64_t m_lastRefresh = 0;
    std::atomic<bool> m_isOpen{false};
    platform::vst::gui::EditorWindow m_window;
    std::map<int, gui::BitmapRef> m_bitmaps;
    static constexpr std::size_t kMaxEditorParams = 32;
    platform::vst::gui::PendingValues<kMaxEditorParams> m_pendingParams;
    std::atomic<bool> m_pendingReset{false};
    std::atomic<bool> m_pendingArrangement{false};
    std::atomic<VstInt32> m_pendingArrangementType{0};
};

} // namespace plugins

#pragma once
// The window frame shared by the built-in effect editors: the background picture of
// the effect, the reported size, open and close as a child of the host's widget
// (with the outline as a widget mask), the title strip's menu (help and version),
// the parameter traffic in both directions, and the meter polling at idle.
//
// Threads: open, close, idle and the controls run on the UI thread. The effect calls
// the parameter hooks on whatever thread changes a parameter: there the value is
// recorded and the UI thread applies it at its next idle. The audio thread never
// calls in; the meters are read from the effect's atomics at idle.

#include "builtin-effects/editors/BuiltinControls.h"
#include "builtin-effects/frame/CBuiltinEffect.h"
#include "platform/sync/Clock.h"
#include "platform/vst/gui/EditorWindow.h"
#include "platform/vst/gui/PendingValues.h"

#include <QRegion>

#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace builtin::editors {

struct TEditorDescription {
    const char* name;        // for traces
    int backgroundId;        // picture id of the background
    int width, height;       // the background's size
    gui::CRect aboutRect;    // the title strip that opens the menu
    const char* helpFile;    // relative to the program folder, "/"-separated
    int numParams;
    int aboutTag;            // the title strip's tag; -1 when the editor has its own
};

// Shows a message box (text, caption); replaced by tests. The default is a skinned
// message box with an OK button.
using BuiltinMessageShower = std::function<void(const std::string& text, const std::string& caption)>;
void SetBuiltinMessageShower(BuiltinMessageShower shower);
void ShowBuiltinMessage(const std::string& text, const std::string& caption);
// Opens a help page in the desktop's browser; replaced by tests.
using BuiltinHelpOpener = std::function<void(const std::string& path)>;
void SetBuiltinHelpOpener(BuiltinHelpOpener opener);
// The folder the help paths are relative to; empty restores the program's own folder.
void SetBuiltinHelpFolder(std::string folder);
[[nodiscard]] std::string BuiltinHelpFolder();
// Opens the help page, or shows that it is missing with its full path.
void OpenBuiltinHelp(const char* helpFile);

// The editors' pictures by id (":/builtin/<id>.png"); null when there is none.
[[nodiscard]] gui::BitmapRef LoadBuiltinBitmap(int id);

// A fresh meter reading held for 250 ms without news, then dropped.
struct TMeterBuffer {
    std::array<float, kMaxMeterChannels> values{};
    uint64_t stamp = 0;
    // After a read that returned `count` channels at `now`.
    void took(int32_t count, uint64_t now) noexcept
    {
        if (count > 0)
            stamp = now;
        else if (now - stamp > 250)
            values.fill(0.0f);
    }
};

class CBuiltinEditor : public IBuiltinEditor, public gui::CControlListener, public gui::CFrameOwner {
public:
    CBuiltinEditor(CBuiltinEffect& effect, const TEditorDescription& description, platform::Clock& clock);
    ~CBuiltinEditor() override;

    // Host side.
    bool getRect(ERect** rect) override;
    // `parent` is the host's widget (a QWidget); false when already open or it cannot show.
    bool open(void* parent) override;
    void close() override;
    void idle() override;
    // The controls without a window (what open does before showing them).
    bool openModel();

    // Effect side, any thread.
    void setParameter(int32_t index, float value) final;
    void setMeterChannelCount(int32_t count) final;
    void bandsChanged(int32_t mask) final;
    void modeChanged(int32_t index, bool mode, float value) final;
    void sampleRateChanged() final;
    void postUpdate() override { invalidate(); }

    [[nodiscard]] bool isOpen() const noexcept { return m_open.load(std::memory_order_acquire); }
    [[nodiscard]] gui::CFrame* frame() const noexcept { return m_frame.get(); }
    [[nodiscard]] QWidget* widget() const noexcept { return m_window.widget(); }
    [[nodiscard]] int meterChannelCount() const noexcept { return m_meterChannels; }
    [[nodiscard]] bool backgroundMissing() const noexcept { return m_backgroundMissing; }
    // The outline of the window, in the background's pixels.
    [[nodiscard]] virtual QRegion outline() const;
    // The control with the tag, null when there is none.
    [[nodiscard]] gui::CControl* control(int32_t tag) const;

    // Control changes and gestures.
    void valueChanged(gui::CDrawContext* context, gui::CControl* control) override;
    void beginEdit(int32_t tag) override;
    void endEdit(int32_t tag) override;
    void invalidate() override;

protected:
    // The editor's controls, made in open after the frame and the about view.
    virtual void buildControls() = 0;
    // Every reference to a control is cleared (the frame goes next).
    virtual void forgetControls() = 0;
    // A parameter change, on the UI thread while open.
    virtual void parameterChanged(int32_t index, float value) = 0;
    // A control moved by the user.
    virtual void controlChanged(gui::CControl& control) = 0;
    // The meters' channel count changed (UI thread; also while closed).
    virtual void meterChannelsChanged(int32_t /*count*/) {}
    // Band curves to recompute (a mask of bands), at idle while open.
    virtual void onBandsChanged(int32_t /*mask*/) {}
    // A band's mode switched (UI thread, open).
    virtual void onModeChanged(int32_t /*index*/, bool /*mode*/, float /*value*/) {}
    virtual void onSampleRateChanged() {}
    // Every idle while open, before the meter poll.
    virtual void everyIdle(uint64_t /*now*/) {}
    // Every 50 ms at idle while open.
    virtual void pollMeters(uint64_t /*now*/) {}
    // The parameter a gesture on a tag brackets, -1 for none.
    [[nodiscard]] virtual int32_t parameterOfTag(int32_t tag) const { return tag < m_desc.numParams ? tag : -1; }

    // The host sees the old value with updates off, then the new one goes to the effect.
    void automateSwitch(int32_t index, float value);
    void automate(int32_t index, float value);
    // Adds a control to the frame and remembers it by tag.
    template <class C>
    C* add(std::unique_ptr<C> control)
    {
        C* raw = m_frame->addView(std::move(control));
        m_byTag[raw->getTag()] = raw;
        return raw;
    }
    [[nodiscard]] gui::BitmapRef bitmap(int id);
    [[nodiscard]] const gui::BitmapRef& backgroundBitmap() const noexcept { return m_background; }

    CBuiltinEffect& m_effect;
    const TEditorDescription& m_desc;
    platform::Clock& m_clock;
    std::unique_ptr<gui::CFrame> m_frame;
    int32_t m_meterChannels = 2;

private:
    void applyPending();
    void applyPendingState();
    void closeFrame();

    ERect m_rect{};
    gui::BitmapRef m_background;
    bool m_backgroundMissing = false;
    bool m_backgroundReported = false;
    std::atomic<bool> m_open{false};
    uint64_t m_lastPoll = 0;
    platform::vst::gui::EditorWindow m_window;
    std::map<int, gui::BitmapRef> m_bitmaps;
    std::map<int32_t, gui::CControl*> m_byTag;
    // Values set off the UI thread, applied at the next idle.
    platform::vst::gui::PendingValues<kMaxBuiltinValues> m_pendingParams;
    std::atomic<bool> m_anyPending{false};
    std::atomic<int32_t> m_pendingChannels{0};
    std::atomic<int32_t> m_pendingBands{0};
    std::atomic<bool> m_pendingRate{false};
    std::array<std::atomic<int8_t>, kMaxBuiltinValues> m_pendingMode{}; // 0 none, 1 peaking, 2 shelf
    std::array<std::atomic<float>, kMaxBuiltinValues> m_pendingModeValue{};
};

// The title strip: invisible over the background; a click opens "HELP..." and the version.
class CBuiltinAboutView final : public gui::CControl {
public:
    CBuiltinAboutView(const gui::CRect& size, int32_t tag, gui::BitmapRef background, const char* helpFile) noexcept;
    void draw(gui::CDrawContext& context) override;
    void onMouseDown(gui::CPoint where, int32_t buttons) override;

private:
    const char* m_helpFile;
    bool m_menuOpen = false;
};

} // namespace builtin::editors

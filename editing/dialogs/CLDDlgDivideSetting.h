#pragma once
// The stage dialog in which the user checks and fine-tunes every track boundary: the
// song on a time-ruler view with a handle per mark, the waveform around the current
// mark, loop play from or around it, stepping, zoom, dragging inside the mark's
// element, and on OK a check that refuses or drops marks closer than one second to
// an element's ends or to each other. The edit controller reads the positions back.
//
// Threads: the UI thread, except the peak-build reports, which come on the build's
// worker: they only store atomics and post a message that the UI thread handles.

#include "editing/dialogs/CZuItemModal.h"
#include "editing/views/CLDZuControllerEditView.h"
#include "model/soundfiles/CBWPeakFileCallback.h"
#include "platform/messages/MessageTarget.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class QImage;

class CLDDlgDivideSetting final : public CZuItemModal, public CBWPeakFileCallback {
public:
    class CMarkItem;
    struct TDivideMark {
        int time = 0;                // milliseconds; -1 once the check dropped it
        CMarkItem* handle = nullptr; // null: a fixed entry (an element's start)
        // Where the boundary stood when the dialog opened: its exact sample and its
        // millisecond. A mark whose time is that millisecond hands back the exact sample,
        // so that OK moves no boundary the user left alone.
        double openedSamples = 0.0;
        int openedTime = -1;
    };

    class CMarkItem final : public platform::ui::stage::CZuItemPlain {
    public:
        CMarkItem(CLDDlgDivideSetting& dialog, TDivideMark& mark) : m_dialog(dialog), m_mark(mark) {}
        [[nodiscard]] bool WantsMouse() const override { return true; }
        void OnMouseDown(const platform::ui::stage::CZuMouse& mouse) override;
        void OnMouseMove(const platform::ui::stage::CZuMouse& mouse) override;
        void OnMouseUp(const platform::ui::stage::CZuMouse& mouse) override;
        [[nodiscard]] TDivideMark& Mark() const noexcept { return m_mark; }
        [[nodiscard]] bool IsDragging() const noexcept { return m_dragging; }

    private:
        CLDDlgDivideSetting& m_dialog;
        TDivideMark& m_mark;
        bool m_dragging = false;
    };

    // The shading outside the current mark's allowed range.
    class CSegmentItem final : public platform::ui::stage::CZuItemPlain {
    public:
        [[nodiscard]] bool HasOwnDrawing() const noexcept override { return true; }
        void OnDraw(void* painter, const platform::ui::stage::CZuRect& dirty) const override;
        [[nodiscard]] bool WantsMouse() const override { return false; }
    };

    // The drawing hook on the edit view's map: the band under the ruler with the marks,
    // the piece labels and the waveform around the current mark.
    class CHookTrackDraw final : public platform::ui::stage::CItemHookModule {
    public:
        explicit CHookTrackDraw(CLDDlgDivideSetting& dialog) : m_dialog(dialog) {}
        void Draw(void* painter) const;

    private:
        CLDDlgDivideSetting& m_dialog;
    };

    class CLDDlgDivideSetting_EditView final : public CLDZuControllerEditView {
    public:
        explicit CLDDlgDivideSetting_EditView(CLDDlgDivideSetting& dialog) : m_dialog(dialog) {}
        void OnDraw(void* painter, const platform::ui::stage::CZuRect& dirty) const override;
        // The map's track hook (found, or made when the map has none).
        CHookTrackDraw* GetHookTrackDraw();

    protected:
        void OnZoomChanged() override;

    private:
        CLDDlgDivideSetting& m_dialog;
    };

    // A piece label as the map draws it.
    struct PieceLabel {
        int index = 0;
        platform::ui::stage::CZuRect box;
        bool alignRight = false;
        std::string text;
    };

    CLDDlgDivideSetting();
    ~CLDDlgDivideSetting() override;

    void SetController(CLDControllerEdit* controller) override { m_controller = controller; }
    void SelectMark(int index);
    void SortMarkEntries();
    void Refresh();
    // The allowed range of an entry (begin, end in ms); {0, 0} for an invalid index.
    [[nodiscard]] std::pair<int, int> GetMarkRange(int index) const;
    [[nodiscard]] int GetEntryTime(int index) const;
    bool ValidateMarks();

    [[nodiscard]] int GetCurrent() const noexcept { return m_current; }
    [[nodiscard]] const std::vector<std::unique_ptr<TDivideMark>>& Marks() const noexcept { return m_marks; }
    [[nodiscard]] CLDDlgDivideSetting_EditView* EditView() const;
    [[nodiscard]] bool HasWaveImage() const noexcept { return m_waveImage != nullptr; }
    [[nodiscard]] bool IsCancelFlagSet() const noexcept { return m_cancel.load(); }
    [[nodiscard]] int GetProgressPosition() const noexcept;

    // Map drawing pieces: labels given the width of a text in the map's font.
    [[nodiscard]] std::vector<PieceLabel> ComputePieceLabels(int mapWidth, const std::function<int(const std::string&)>& textWidth) const;
    // Builds the wave image for the current mark if none is cached; false when none
    // could be drawn (no peaks yet, no controller, no wave view).
    bool BuildWaveImage();
    [[nodiscard]] const QImage* GetWaveImage() const noexcept { return m_waveImage.get(); }
    // The wave window the image covers: start and length in samples.
    static void WaveWindow(int markSamples, int rate, int width, double zoom, int* start, int* length);
    // Draws the waveform of `values` (interleaved by channel) into the image in lanes.
    static void DrawWaveform(QImage& image, const float* values, int count, int channels, float scale,
                             const std::vector<std::string>& names, const std::string& textColour);

    // Peak-build reports (the build's worker thread).
    void Begin(double totalFrames) override;
    void Progress(double framesDone) override;
    void End(int cancelled) override;
    int IsPaused() override { return 0; }
    int IsCancelled() override { return m_cancel.load() ? 1 : 0; }
    // What a report posts, as the UI thread handles it (1 start, 2 progress, 3 end, -1 cancelled).
    void OnPeakMessage(int what);

    [[nodiscard]] std::unique_ptr<platform::ui::stage::CZuItem> NewChildItem(std::string_view className) override;
    void OnXMLLoadEnd() override;
    void OnChangedRect() override;

protected:
    void OnStart() override;
    void OnEnd() override;
    bool DoCommand(const platform::ui::stage::CZuCommand& command) override;

private:
    friend class CMarkItem;
    void DropWaveImage();
    [[nodiscard]] bool IsMovable(int index) const;
    [[nodiscard]] int NextMovable(int from, int direction) const;
    [[nodiscard]] int MarkSamples(int ms) const;
    void CreateHandle(TDivideMark& mark);
    void Post(int what);
    void UpdateProgressBar();

    CLDControllerEdit* m_controller = nullptr;
    std::vector<std::unique_ptr<TDivideMark>> m_marks;
    std::vector<int> m_reference; // by index, not re-sorted
    int m_current = -1;
    const platform::ui::stage::CZuElement* m_markTemplate = nullptr;
    CSegmentItem* m_shading[2] = {nullptr, nullptr};
    std::string m_trackText = "Track %d";
    std::vector<std::string> m_channelNames;
    std::unique_ptr<QImage> m_waveImage;
    std::recursive_mutex m_lock;
    std::atomic<uint32_t> m_startTick{0};
    std::atomic<double> m_total{0.0};
    std::atomic<double> m_done{0.0};
    std::atomic<bool> m_cancel{false};
    platform::MessageId m_peakMessage = 0;
    std::unique_ptr<platform::MessageTarget> m_window;
};

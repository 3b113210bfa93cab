#pragma once
// The extended progress bar: the control's own position plus the segment, picture
// part and markers of its painter, to which every extended operation is handed.

#include "platform/ui/VelmoraProgressPainterEx.h"

#include <memory>

#include <QProgressBar>

namespace platform::ui {

class VelmoraProgressCtrlEx : public QProgressBar {
    Q_OBJECT
public:
    explicit VelmoraProgressCtrlEx(QWidget* parent = nullptr);
    ~VelmoraProgressCtrlEx() override;

    [[nodiscard]] virtual int GetFirstPosition() const { return m_painter->GetFirstPosition(); }
    virtual void SetFirstPosition(int position);
    [[nodiscard]] virtual int GetSecondPosition() const { return m_painter->GetSecondPosition(); }
    virtual void SetSecondPosition(int position);
    [[nodiscard]] virtual int GetMarkerCount() const { return m_painter->GetMarkerCount(); }
    virtual void SetMarkerCount(int count);
    virtual void SetMarker(int index, int position);
    // Sets the control's range too, each bound kept to 16 bits.
    virtual void SetRange(int minimum, int maximum);
    virtual bool LoadBarBitmap(int bitmapId);
    virtual void Reset();

    [[nodiscard]] VelmoraProgressPainterEx& Painter() noexcept { return *m_painter; }

protected:
    void paintEvent(QPaintEvent* event) override;
    [[nodiscard]] int AnimationStep() const noexcept { return m_step; }
    void AdvanceAnimation();

private:
    std::unique_ptr<VelmoraProgressPainterEx> m_painter;
    int m_step = 0;
};

} // namespace platform::ui

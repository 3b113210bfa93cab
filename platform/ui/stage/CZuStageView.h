#pragma once
// The one widget that paints a stage with QPainter: fill, border, the image of the
// item's mode, its text, and the marks of its look (check, value, meter bars). It
// drives stage time from a Qt timer and turns mouse clicks into item clicks.

#include "platform/ui/stage/CZuStage.h"

#include <QElapsedTimer>
#include <QHash>
#include <QPixmap>
#include <QTimer>
#include <QWidget>

namespace platform::ui::stage {

class CZuStageView final : public QWidget {
    Q_OBJECT
public:
    explicit CZuStageView(CZuStage& stage, QWidget* parent = nullptr);
    ~CZuStageView() override;
    // Repaints after a model change (the timer also repaints).
    void Refresh() { update(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void PaintItem(QPainter& painter, const CZuItem& item);
    const QPixmap* Image(const std::string& file);
    void Tick();

    CZuStage& m_stage;
    QTimer m_timer;
    QElapsedTimer m_clock;
    QHash<QString, QPixmap> m_images;
};

} // namespace platform::ui::stage

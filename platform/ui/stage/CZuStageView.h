#pragma once
// The one widget that paints a stage with QPainter: fill, border, the image of the
// item's mode, its text, and the marks of its look (check, value, meter bars). It
// drives stage time from a Qt timer and hands mouse input to the stage (presses, moves,
// releases, double clicks, context menus, the wheel over scroll views). A list line that
// offers drag data is dragged with QDrag under the MIME type "application/x-qvld-" plus
// the data's format name, with Qt's move action. Each tick
// repaints only the items whose drawn state changed, so an idle stage costs no painting.
// Drawing an item first tells its hook modules (CZuItem::NotifyDrawn).

#include "platform/ui/stage/CZuKitItems.h"
#include "platform/ui/stage/CZuStage.h"

#include <QElapsedTimer>
#include <QHash>
#include <QLineEdit>
#include <QPixmap>
#include <QRegion>
#include <QTimer>
#include <QWidget>

#include <optional>

namespace platform::ui::stage {

class CZuStageView final : public QWidget {
    Q_OBJECT
public:
    explicit CZuStageView(CZuStage& stage, QWidget* parent = nullptr);
    ~CZuStageView() override;
    // Repaints after a model change (the timer also repaints), and opens the title field
    // a command asked a list for (a key or a menu item, not only a click, starts an edit).
    void Refresh()
    {
        SyncEditor();
        update();
    }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void PaintItem(QPainter& painter, const CZuItem& item);
    void PaintTabHeaders(QPainter& painter, const CZuItemTab& tab, const QRect& rect);
    const QPixmap* Image(const std::string& file);
    void Tick();
    void Wake();
    void WakeForChange();
    void Pace(bool changed);

public:
    // The tick runs every kTickMs while the stage changes or the user works, and slows
    // down to kIdleTickMs while nothing changes. Once a look at the idle pace finds
    // nothing changed and nothing on the stage needs time, the tick stops: an idle
    // program is not woken by it. Any event of the program's thread (a message, a
    // timer, input) and the stage's own wake-ups bring one look right after it, as
    // whatever changes the stage comes through one of them.
    static constexpr int kTickMs = 20;
    static constexpr int kIdleTickMs = 240;
    // The tick's present period in milliseconds.
    [[nodiscard]] int TickInterval() const noexcept { return m_timer.interval(); }
    // Whether the tick runs (it stops on a still stage and while the view is hidden).
    [[nodiscard]] bool IsTicking() const noexcept { return m_timer.isActive(); }

private:
    // Adds to `dirty` the old and new places of every item below `item` whose drawn
    // state differs from the last tick.
    void CollectChanges(const CZuItem& item, QRegion& dirty);
    [[nodiscard]] QRect WidgetRect(const CZuRect& r) const;
    [[nodiscard]] QPoint StagePoint(const QPointF& p) const;
    void PaintLine(QPainter& painter, const CZuItem& item, const QRect& rect);
    // The list line under a widget point that accepts drops, and what a drag carries.
    CZuItemListViewElement* DropLineAt(const QPointF& p) const;
    void StartDrag(CZuItemListViewElement& line);

    // The in-place editor of a list line's column, shown while a list edits.
    void SyncEditor();
    void FinishEdit(bool commit);
    // The pop-up of the item at the view's point.
    void OpenContextMenu(const QPoint& where);

    QPoint m_pressAt;
    QLineEdit* m_editor = nullptr;
    CZuItemListView* m_editList = nullptr;
    CZuItemListViewElement* m_dragLine = nullptr;
    // The right button is down; the pop-up its press asked for waits for its release.
    bool m_rightDown = false;
    std::optional<QPoint> m_contextAt;
    CZuItemListViewElement* m_dragOver = nullptr;

    struct Drawn {
        size_t signature = 0;
        QRect place;
    };

    CZuStage& m_stage;
    QTimer m_timer;
    QElapsedTimer m_clock;
    QHash<QString, QPixmap> m_images;
    QHash<const CZuItem*, Drawn> m_drawn;
    std::string m_drawnScene;
    QSize m_drawnSize;
};

} // namespace platform::ui::stage

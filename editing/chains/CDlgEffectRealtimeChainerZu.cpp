/*
 * Hosts the real-time effect stage of one chain target in a Qt dialog. Create loads the stage from
 * its layout and puts the painting view over it; DropStage takes both down again, and the
 * destructor runs it as well. The stage calls back through the host interface to end the screen or
 * to toggle the connection editor, and the dialog answers the toggle with a command dispatched to
 * the stage. The narrow flag is shared by the whole program, while the disable count and the
 * height belong to each window.
 */
#include "editing/chains/CDlgEffectRealtimeChainerZu.h"

#include "platform/ui/stage/CZuStageView.h"
#include "shell/startup/CBrantwellApp.h"

#include <QEvent>
#include <QVBoxLayout>

#include <utility>

using platform::ui::stage::CZuCommand;

namespace {

// Shared by every chainer of the program: the connection editor is hidden.
bool g_narrow = true;

} // namespace

bool CDlgEffectRealtimeChainerZu::IsWide() noexcept
{
    return !g_narrow;
}

void CDlgEffectRealtimeChainerZu::ResetWidth() noexcept
{
    g_narrow = true;
}

CDlgEffectRealtimeChainerZu::CDlgEffectRealtimeChainerZu(QWidget* owner, effectviews::IChainEditController& controller,
                                                         int target)
    : QDialog(owner), m_controller(controller), m_target(target)
{
    setObjectName("CDlgEffectRealtimeChainerZu");
    setAttribute(Qt::WA_DeleteOnClose, false);
    // The window's title is the screen's own: the master chains by their names, the
    // tracks' chain by the tracks it plays on.
    std::string title;
    if (target >= 0) {
        title = effectviews::ViewText(target == 0 ? 15506 : 15507);
    } else {
        std::string chain;
        (void)m_controller.GetChainTitle(&chain, target);
        title = effectviews::FormatText(15505, chain);
    }
    setWindowTitle(QString::fromStdString(title));
}

CDlgEffectRealtimeChainerZu::~CDlgEffectRealtimeChainerZu()
{
    DropStage();
}

bool CDlgEffectRealtimeChainerZu::Create()
{
    std::string layout, images;
    GetRealtimeEffectLayoutPath(layout);
    GetImageDataPath(images);
    m_stage = std::make_unique<effectviews::CZuStageRealtimeEffect>(&m_controller, m_target);
    m_stage->SetHost(this);
    // The stage is kept only if its layout loads. On failure it is released at once, so
    // ShowActiveLook finds null and returns instead of searching a stage without items.
    if (FAILED(m_stage->Create(layout, images))) {
        m_stage.reset();
        return false;
    }
    if (m_helpObserver != nullptr)
        if (platform::ui::stage::CZuItem* help = m_stage->FindItem("ViewEffectRealtimeHelpButton", "CZuItemButton"))
            help->AddItemObserver(m_helpObserver);
    auto* box = new QVBoxLayout(this); // owned by the dialog
    box->setContentsMargins(0, 0, 0, 0);
    m_view = new platform::ui::stage::CZuStageView(*m_stage, this); // owned by the dialog
    box->addWidget(m_view);
    m_height = kOpenHeight;
    resize(kNarrowWidth, m_height);
    return true;
}

void CDlgEffectRealtimeChainerZu::DropStage()
{
    delete m_view; // the view goes before the stage it paints
    m_view = nullptr;
    m_stage.reset();
}

void CDlgEffectRealtimeChainerZu::Enable(bool enable)
{
    // The count goes up on disable and down on enable, but not below 0. Two Enable(false) and one
    // Enable(true) leave it at 1, so the window stays disabled; an enable too many is dropped and
    // not saved up against the next disable.
    const bool was = m_disabled == 0;
    m_disabled += enable ? -1 : 1;
    if (m_disabled < 0)
        m_disabled = 0;
    setEnabled(m_disabled == 0);
    // The title looks active again when the window comes back, dimmed while it waits.
    if (was != (m_disabled == 0))
        ShowActiveLook(m_disabled == 0);
}

void CDlgEffectRealtimeChainerZu::ShowActiveLook(bool active)
{
    if (!m_stage)
        return;
    const std::string mode = active ? "Active" : "Inactive";
    for (const auto& [name, kind] : {std::pair{"TitleNameString", "CZuItemTextBox"}, std::pair{"WindowFrame", "CZuItemPlain"}})
        for (platform::ui::stage::CZuItem* item : m_stage->SearchItem(name, kind))
            item->SetMode(mode);
    if (m_view != nullptr)
        m_view->update();
}

void CDlgEffectRealtimeChainerZu::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    if (event->type() == QEvent::ActivationChange)
        ShowActiveLook(isActiveWindow() && m_disabled == 0);
}

void CDlgEffectRealtimeChainerZu::EndScreen(bool ok)
{
    // A modal run ends with a result for its caller; a window shown without one is only hidden and
    // keeps its stage for the next show.
    if (isModal())
        done(ok ? QDialog::Accepted : QDialog::Rejected);
    else
        hide();
}

void CDlgEffectRealtimeChainerZu::SetHeightForChannelMode(int mode)
{
    if (m_target == 0 && (mode == 0 || mode == 4 || mode == 5))
        m_height = kStereoMasterHeight;
    else if (m_target == 1 && (mode == 3 || mode == 4 || mode == 5))
        m_height = kSurroundMasterHeight;
    else
        return;
    resize(width(), m_height);
}

void CDlgEffectRealtimeChainerZu::ToggleConnectEditor()
{
    const bool wide = g_narrow;
    g_narrow = !wide;
    // The window grows or shrinks in equal steps, its left and top staying, each drawn.
    const int from = width();
    const int to = wide ? kWideWidth : kNarrowWidth;
    // Each width is computed from the start width and not from the step before, so the integer
    // division cannot pile up an error: from 425 to 794 the first step gives 425 + 369 / 10 = 461
    // and the tenth exactly 794.
    for (int step = 1; step <= kWidthSteps; ++step) {
        resize(from + (to - from) * step / kWidthSteps, m_height);
        repaint();
    }
    if (!m_stage)
        return;
    CZuCommand change;
    change.group = "MultiConnect";
    change.name = "Change";
    change.texts[0] = wide ? "Show" : "Hide";
    m_stage->DispatchCommand(change);
}

platform::ui::stage::CZuStage* CDlgEffectRealtimeChainerZu::GetStage() const
{
    return m_stage.get();
}

#include "editing/dialogs/EditDialogs.h"

#include "editing/dialogs/LookupDialogs.h"
#include "editing/dialogs/TrackDialogs.h"
#include "platform/ui/Skin.h"
#include "shell/common/MessageBox.h"
#include "shell/common/ui/CDlgSingleProgress.h"

#include <QApplication>
#include <QDialog>
#include <QTimer>

namespace {

// Asked before a long edit stops (Yes stops it).
constexpr uint32_t kStopProcessingQuestion = 10002;

int Result(int dialogResult)
{
    return dialogResult == QDialog::Accepted ? IDOK : IDCANCEL;
}

class CQtEditDialogs final : public IEditDialogs {
public:
    int RunDeleteConfirm(int projectKind) override
    {
        // Made with the main window (where the delete was asked) as parent, over which it is centred.
        CDlgDeleteTbConfirm dialog(QApplication::activeWindow());
        dialog.projectKind = projectKind;
        return Result(dialog.exec());
    }
    int RunSongPropSingle(CDlgSongPropSingle& dialog) override { return Result(dialog.exec()); }
    int RunSongPropMultiple(CDlgSongPropMultiple& dialog) override { return Result(dialog.exec()); }
    int RunGetSongInfoConfirm(CDlgGetSongInfoConfirm& dialog) override { return Result(dialog.exec()); }
    int RunSelectTrackTitle(CDlgSelectTrackTitle& dialog) override { return Result(dialog.exec()); }

    int RunProgress(int captionId, CEditProgress& state, const std::function<HRESULT()>& start) override
    {
        // Over the main window: the work's description, the percent and the time left,
        // and a Cancel that asks before it stops the work.
        CDlgCommandProgress dialog(QApplication::activeWindow());
        dialog.m_description = static_cast<uint32_t>(captionId);
        dialog.m_showRemainingTime = true;
        dialog.m_askBeforeCancel = true;
        dialog.m_cancelQuestion = kStopProcessingQuestion;
        dialog.SetCommand([&state, &start] {
            const HRESULT hr = start();
            if (FAILED(hr))
                state.closeRequested = true;
            return S_OK;
        });
        // The reporting threads only store values; the dialog follows them here.
        QTimer poll;
        poll.setInterval(50);
        bool closing = false;
        QObject::connect(&poll, &QTimer::timeout, &dialog, [&] {
            if (dialog.IsCancelRequested())
                state.cancelled = true;
            const double total = state.total, done = state.done;
            if (total > 0) {
                (void)dialog.SetProgressTotal(total);
                dialog.m_done = done;
                (void)dialog.UpdateProgress();
            }
            if (state.closeRequested && !closing) {
                closing = true;
                (void)CDlgSingleProgress::PostSingleProgressClose(&dialog);
            }
        });
        state.visible = true;
        poll.start();
        const int result = dialog.DoModal();
        poll.stop();
        state.visible = false;
        return result == 1 ? IDOK : IDCANCEL;
    }
};

} // namespace

std::unique_ptr<IEditDialogs> CreateQtEditDialogs()
{
    return std::make_unique<CQtEditDialogs>();
}

#include "editing/dialogs/EditDialogs.h"

#include "editing/dialogs/LookupDialogs.h"
#include "editing/dialogs/TrackDialogs.h"
#include "platform/ui/Skin.h"
#include "shell/common/MessageBox.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {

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
        QDialog dialog;
        dialog.setWindowTitle(QString::fromStdString(LoadMessageText(static_cast<uint32_t>(captionId))));
        platform::ui::ApplySkin(dialog);
        auto* layout = new QVBoxLayout(&dialog);
        auto* bar = new QProgressBar(&dialog);
        bar->setRange(0, 1000);
        layout->addWidget(bar);
        auto* cancel = new QPushButton("Cancel", &dialog);
        platform::ui::SetControlId(*cancel, IDCANCEL);
        layout->addWidget(cancel);
        QObject::connect(cancel, &QPushButton::clicked, &dialog, [&state] { state.cancelled = true; });
        // The reporting threads only store values; the bar follows them here.
        QTimer poll;
        poll.setInterval(50);
        QObject::connect(&poll, &QTimer::timeout, &dialog, [&] {
            const double total = state.total, done = state.done;
            bar->setValue(total > 0 ? static_cast<int>(done / total * 1000.0) : 0);
            if (state.closeRequested)
                dialog.done(QDialog::Accepted);
        });
        state.visible = true;
        poll.start();
        QTimer::singleShot(0, &dialog, [&] {
            if (FAILED(start()))
                state.closeRequested = true;
        });
        const int result = dialog.exec();
        state.visible = false;
        return Result(result);
    }
};

} // namespace

std::unique_ptr<IEditDialogs> CreateQtEditDialogs()
{
    return std::make_unique<CQtEditDialogs>();
}

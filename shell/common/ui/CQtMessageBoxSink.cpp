/*
 * Bridges message requests to Qt. Show picks one of three ways: trace the text and return 0 when
 * no application object exists, run the box directly on the UI thread, or queue it there and block
 * until it is answered.
 */
#include "shell/common/ui/CQtMessageBoxSink.h"

#include "model/helpers/Trace.h"
#include "shell/common/ui/CAutoCloseMessageBox.h"

#include <QApplication>
#include <QThread>

CQtMessageBoxSink::CQtMessageBoxSink(const platform::ui::CTextCatalogue& catalogue, std::string applicationTitle)
    : m_catalogue(catalogue), m_title(std::move(applicationTitle))
{
}

std::string CQtMessageBoxSink::LoadText(uint32_t id)
{
    if (!m_catalogue.Has(id))
        TracePrintf(0, "CQtMessageBoxSink::LoadText: no text for id %u", id);
    return m_catalogue.Text(id);
}

int CQtMessageBoxSink::Show(const std::string& text, const std::string& caption, uint32_t flags)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) {
        TracePrintf(0, "message (no user interface): %s", text.c_str());
        return 0;
    }
    const auto run = [&] {
        CAutoCloseMessageBox box(QApplication::activeWindow());
        return box.ShowText(text, caption, flags);
    };
    // A blocking queued call to the caller's own thread would deadlock.
    if (QThread::currentThread() == app->thread())
        return run();
    int result = 0;
    // The lambda may write to the local result because this call waits for it to finish.
    QMetaObject::invokeMethod(app, [&] { result = run(); }, Qt::BlockingQueuedConnection);
    return result;
}

/*
 * Blocks the caller in a nested Qt event loop, or in an installed runner, until a command answers
 * the dialog. Commands enter through OnCommand, where the derived class's DoCommand sees them
 * first and can keep the dialog open by returning true for Ok or Cancel. EndModal stores the
 * result and clears m_running, the flag that both sides share.
 */
#include "editing/dialogs/CZuItemModal.h"

#include <QEventLoop>

using platform::ui::stage::CZuCommand;
using platform::ui::stage::EqualsNoCase;

namespace {

CZuItemModal::Runner& TheRunner()
{
    static CZuItemModal::Runner runner;
    return runner;
}

} // namespace

CZuItemModal::CZuItemModal()
{
    SetVisible(false);
    popup = true;
    AddItemObserver(this);
}

CZuItemModal::~CZuItemModal()
{
    RemoveItemObserver(this);
}

CZuItemModal::Runner CZuItemModal::SetRunner(Runner runner)
{
    Runner old = std::move(TheRunner());
    TheRunner() = std::move(runner);
    return old;
}

int CZuItemModal::DoModal()
{
    // A nested call reports a cancel and leaves the current run as it is.
    if (m_running)
        return kResultCancel;
    m_running = true;
    m_result = kResultCancel;
    SetVisible(true);
    BringToTop();
    OnStart();
    if (TheRunner()) {
        TheRunner()(*this);
    } else {
        QEventLoop loop;
        m_loop = &loop;
        // OnStart may already have called EndModal, when there was no loop to quit; starting one
        // now would wait for an answer already given.
        if (m_running)
            loop.exec();
        m_loop = nullptr;
    }
    // A runner that returns without an answer cancels.
    m_running = false;
    OnEnd();
    SetVisible(false);
    return m_result;
}

void CZuItemModal::EndModal(int result)
{
    if (!m_running)
        return;
    m_result = result;
    m_running = false;
    if (m_loop != nullptr)
        static_cast<QEventLoop*>(m_loop)->quit();
}

void CZuItemModal::Command(const std::string& name, std::vector<int> ints, std::string text)
{
    CZuCommand command;
    command.group = "Dialog";
    command.name = name;
    command.ints = std::move(ints);
    command.texts[0] = std::move(text);
    (void)OnCommand(command);
}

bool CZuItemModal::OnCommand(const CZuCommand& command)
{
    if (DoCommand(command))
        return true;
    if (EqualsNoCase(command.name, "Ok")) {
        EndModal(kResultOk);
        return true;
    }
    if (EqualsNoCase(command.name, "Cancel")) {
        EndModal(kResultCancel);
        return true;
    }
    return false;
}

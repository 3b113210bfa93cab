/*
 * Files executed commands on an undo stack and carries them between it and the redo stack, with
 * one unique_ptr owning each kept command. Undo, Redo and RevertToSavePoint share UndoBody and
 * RedoBody, which do not catch; the public calls around them do. The save point is only a size of
 * the undo stack, so a change to that stack also bears on IsModified.
 */
#include "editing/commands/CBWCommandHistory.h"

CBWCommandHistory::~CBWCommandHistory()
{
    ClearUndo();
    ClearRedo();
}

HRESULT CBWCommandHistory::Execute(std::unique_ptr<CBWCommand>& command)
{
    if (!command)
        return E_INVALIDARG;
    try {
        const HRESULT hr = command->Do();
        if (FAILED(hr))
            return hr;
        // The saved state lay among the undone commands, which go now: it cannot be
        // reached again, so the project stays changed until the next save.
        const bool savedStateLost = m_savedUndoSize > m_undo.size() && !m_redo.empty();
        switch (command->GetKind()) {
        case CBWCommand::kKindNotKept:
            command.reset();
            ClearRedo();
            break;
        case CBWCommand::kKindUndoable:
            m_undo.push_back(std::move(command));
            ClearRedo();
            break;
        case CBWCommand::kKindClearsHistory:
            ClearUndo();
            ClearRedo();
            command.reset();
            break;
        default:
            return E_INVALIDARG;
        }
        // Saved at 3, undone to 2, then one new command: both sizes are 3 again, and without the
        // flag IsModified would answer false.
        if (savedStateLost)
            m_changed = true;
        return hr;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

HRESULT CBWCommandHistory::UndoBody()
{
    if (m_undo.empty())
        return E_FAIL;
    // The command stays on its stack while it runs, so a failure or a throw leaves both stacks as
    // they were.
    const HRESULT hr = m_undo.back()->Undo();
    if (SUCCEEDED(hr)) {
        m_redo.push_back(std::move(m_undo.back()));
        m_undo.pop_back();
    }
    return hr;
}

HRESULT CBWCommandHistory::RedoBody()
{
    if (m_redo.empty())
        return E_FAIL;
    const HRESULT hr = m_redo.back()->Do();
    if (SUCCEEDED(hr)) {
        m_undo.push_back(std::move(m_redo.back()));
        m_redo.pop_back();
    }
    return hr;
}

HRESULT CBWCommandHistory::Undo()
{
    try {
        return UndoBody();
    } catch (...) {
        return E_UNEXPECTED;
    }
}

HRESULT CBWCommandHistory::Redo()
{
    try {
        return RedoBody();
    } catch (...) {
        return E_UNEXPECTED;
    }
}

HRESULT CBWCommandHistory::DiscardLast()
{
    try {
        if (m_undo.empty())
            return E_FAIL;
        // Taken off the stack first, so the command is deleted on leaving the scope even when its
        // drop call throws.
        std::unique_ptr<CBWCommand> last = std::move(m_undo.back());
        m_undo.pop_back();
        (void)last->OnDroppedFromRedo();
        return S_OK;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

void CBWCommandHistory::Clear()
{
    ClearUndo();
    ClearRedo();
    m_changed = false;
}

HRESULT CBWCommandHistory::RevertToSavePoint()
{
    try {
        HRESULT hr = S_OK;
        // At most one of the two loops has work. Saved size 5 with 3 done means two redos; a redo
        // stack that runs empty first ends the revert with E_FAIL.
        while (m_savedUndoSize > m_undo.size()) {
            hr = RedoBody();
            if (FAILED(hr))
                return hr;
        }
        while (m_savedUndoSize < m_undo.size()) {
            hr = UndoBody();
            if (FAILED(hr))
                return hr;
        }
        return hr;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

HRESULT CBWCommandHistory::SetSavePoint()
{
    m_savedUndoSize = m_undo.size();
    m_changed = false;
    return S_OK;
}

bool CBWCommandHistory::IsModified() const noexcept
{
    return m_changed || m_undo.size() != m_savedUndoSize;
}

CBWCommand* CBWCommandHistory::GetLastUndo() const noexcept
{
    return m_undo.empty() ? nullptr : m_undo.back().get();
}

CBWCommand* CBWCommandHistory::GetLastRedo() const noexcept
{
    return m_redo.empty() ? nullptr : m_redo.back().get();
}

void CBWCommandHistory::ClearUndo() noexcept
{
    for (auto& command : m_undo) {
        // A throw leaving this noexcept function would end the program, so it is caught for each
        // command and the later ones still get their drop call.
        try {
            (void)command->OnDroppedFromUndo();
        } catch (...) {
        }
        command.reset();
    }
    m_undo.clear();
    // With both sizes at 0, only the changed flag can still report a modification.
    m_savedUndoSize = 0;
}

void CBWCommandHistory::ClearRedo() noexcept
{
    for (auto& command : m_redo) {
        try {
            (void)command->OnDroppedFromRedo();
        } catch (...) {
        }
        command.reset();
    }
    m_redo.clear();
}

#pragma once
// The undo/redo history: two stacks of owned commands and the save point. A command
// belongs to its creator until Execute keeps it; from then on the history deletes it
// when it drops it (after its drop call). Stack sizes decide IsModified; a new command
// after undoing past the save point drops the saved state for good, which sets the
// changed flag, so as many new commands do not report unmodified again.
//
// Every operation catches what a command throws and answers E_UNEXPECTED. UI thread.

#include "editing/CBWCommand.h"

#include <memory>
#include <vector>

class CBWCommandHistory {
public:
    CBWCommandHistory() = default;
    // Drops the undo stack, then the redo stack, as Clear does.
    virtual ~CBWCommandHistory();
    CBWCommandHistory(const CBWCommandHistory&) = delete;
    CBWCommandHistory& operator=(const CBWCommandHistory&) = delete;

    // Runs the command's Do and files it by its kind: 0 deleted (redo stack dropped),
    // 1 kept on the undo stack (redo stack dropped), 2 both stacks dropped and the
    // command deleted. A failed Do or an unknown kind (E_INVALIDARG) leaves the command
    // in `command`; otherwise `command` is empty afterwards.
    [[nodiscard]] HRESULT Execute(std::unique_ptr<CBWCommand>& command);
    // E_FAIL on an empty stack; a command that fails stays where it was.
    [[nodiscard]] HRESULT Undo();
    [[nodiscard]] HRESULT Redo();
    // Pops the last done command without undoing it and deletes it (after its
    // OnDroppedFromRedo). E_FAIL on an empty undo stack.
    [[nodiscard]] HRESULT DiscardLast();
    // Drops both stacks and clears the changed flag.
    void Clear();
    // Redoes or undoes until the undo stack has the saved size; the first failure ends it.
    [[nodiscard]] HRESULT RevertToSavePoint();

    HRESULT SetSavePoint();
    void SetModified(bool modified) noexcept { m_changed = modified; }
    [[nodiscard]] bool IsModified() const noexcept;
    [[nodiscard]] CBWCommand* GetLastUndo() const noexcept;
    [[nodiscard]] CBWCommand* GetLastRedo() const noexcept;
    [[nodiscard]] size_t GetUndoCount() const noexcept { return m_undo.size(); }
    [[nodiscard]] size_t GetRedoCount() const noexcept { return m_redo.size(); }
    [[nodiscard]] size_t GetSavedUndoSize() const noexcept { return m_savedUndoSize; }

private:
    void ClearUndo() noexcept;
    void ClearRedo() noexcept;
    [[nodiscard]] HRESULT UndoBody();
    [[nodiscard]] HRESULT RedoBody();

    std::vector<std::unique_ptr<CBWCommand>> m_undo; // most recent at the back
    std::vector<std::unique_ptr<CBWCommand>> m_redo; // most recently undone at the back
    size_t m_savedUndoSize = 0;
    bool m_changed = false;
};

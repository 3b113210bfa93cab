#pragma once
// The one record through which the editing step shares the timeline's selection: the
// selected rows and elements, the head row of every element, the move flags, the
// current row, the play cursor and the last picked mark. The timeline writes it; the
// stage, the edit controller and the record/edit view read it. A row is one output
// track, an element one edit track shown by its first element.
//
// UI thread only. Getters return the record's own arrays; read them at once.

#include <cstdint>
#include <vector>

// The listener of the selection record (the record/edit view).
class CLDOutputTrackNotify {
public:
    virtual ~CLDOutputTrackNotify() = default;
    virtual void OnSelectedElementsChanged() = 0;
    virtual void OnCurrentElementChanged() = 0;
};

class CLDElementSelectInfo {
public:
    CLDElementSelectInfo() = default;
    virtual ~CLDElementSelectInfo() = default;
    CLDElementSelectInfo(const CLDElementSelectInfo&) = delete;
    CLDElementSelectInfo& operator=(const CLDElementSelectInfo&) = delete;

    // Row indexes of every row of every selected element, in selection order. Tells
    // the observer.
    void SetSelectedRows(std::vector<int32_t> rows);
    // Null (count 0) until set.
    [[nodiscard]] const int32_t* GetSelectedRows(int32_t* count) const noexcept;
    void SetSelectedElements(std::vector<int32_t> elements);
    [[nodiscard]] const int32_t* GetSelectedElements(int32_t* count) const noexcept;
    // For each element its head row, then one more entry: the number of rows.
    void SetElementHeads(std::vector<int32_t> heads);
    [[nodiscard]] const int32_t* GetElementHeads(int32_t* count) const noexcept;
    // The position of the head entry equal to the row, -1 when none.
    [[nodiscard]] int32_t FindElementOfRow(int32_t row) const noexcept;
    // The head entry at the element index, -1 outside the list.
    [[nodiscard]] int32_t GetElementHead(int32_t element) const noexcept;
    void SetSelectionFlags(bool canMoveEarlier, bool canMoveLater) noexcept;
    void GetSelectionFlags(bool* canMoveEarlier, bool* canMoveLater) const noexcept;
    // Tells the observer.
    void SetCurrentRow(int32_t row);
    [[nodiscard]] int32_t GetCurrentRow() const noexcept { return m_currentRow; }
    void SetCursorPosition(double time, int32_t element, int32_t row) noexcept;
    [[nodiscard]] double GetCursorPosition(int32_t* element, int32_t* row) const noexcept;
    void SetMarkTime(double time) noexcept { m_markTime = time; }
    [[nodiscard]] double GetMarkTime() const noexcept { return m_markTime; }
    // Not owned; the old observer is not told.
    void SetObserver(CLDOutputTrackNotify* observer) noexcept { m_observer = observer; }

    // The move flags of a selection (element indexes in selection order) among
    // `elementCount` elements: false only for one unbroken ascending run that begins
    // at the first element (earlier) or ends at the last (later).
    static void ComputeSelectionFlags(const std::vector<int32_t>& selected, int32_t elementCount,
                                      bool* canMoveEarlier, bool* canMoveLater) noexcept;
    // The row before which the selected rows go for "move earlier" / "move later"; -1
    // when there is none.
    [[nodiscard]] int32_t GetMoveEarlierTarget() const noexcept;
    [[nodiscard]] int32_t GetMoveLaterTarget() const noexcept;

private:
    std::vector<int32_t> m_rows;
    std::vector<int32_t> m_elements;
    std::vector<int32_t> m_heads;
    bool m_rowsSet = false;
    bool m_elementsSet = false;
    bool m_headsSet = false;
    bool m_canMoveEarlier = true;
    bool m_canMoveLater = true;
    int32_t m_currentRow = -1;
    double m_cursor = 0.0;
    int32_t m_cursorElement = -1;
    int32_t m_cursorRow = -1;
    double m_markTime = 0.0;
    CLDOutputTrackNotify* m_observer = nullptr;
};

#pragma once
// A skinned list box that keeps its item texts itself (entry i is the text of item i),
// sorts them without regard to case when sorted, and finds them by exact text.
// UI thread only.

#include <string>
#include <string_view>
#include <vector>

#include <QListWidget>

namespace platform::ui {

class CBWVelmoraListBox : public QListWidget {
    Q_OBJECT
public:
    explicit CBWVelmoraListBox(QWidget* parent = nullptr, bool sorted = true);

    // Adds an item; its index.
    int AddString(std::string_view text);
    // Removes an item; false for an index outside the items.
    bool DeleteString(int index);
    // Copies the item's text; an index outside the items leaves `text` unchanged.
    void GetText(int index, std::string& text) const;
    // The first item from `start` on, wrapping to 0, whose text equals `text` without
    // regard to case; -1 when none. A start outside the items counts as 0.
    [[nodiscard]] int FindStringExact(int start, std::string_view text) const;
    [[nodiscard]] int GetCount() const noexcept { return static_cast<int>(m_texts.size()); }

protected:
    // Order of two texts without regard to case: negative, 0 or positive.
    [[nodiscard]] virtual int CompareItem(const std::string& a, const std::string& b) const;

private:
    bool m_sorted;
    std::vector<std::string> m_texts;
};

} // namespace platform::ui

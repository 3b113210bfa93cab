/*
 * Keeps two parallel lists, the Qt items for display and m_texts for lookups, and changes both
 * together so that an index means the same in each. Insertion order comes from the virtual
 * CompareItem, whereas FindStringExact does its own case-insensitive comparison.
 */
#include "platform/ui/CBWVelmoraListBox.h"

namespace platform::ui {

CBWVelmoraListBox::CBWVelmoraListBox(QWidget* parent, bool sorted) : QListWidget(parent), m_sorted(sorted) {}

int CBWVelmoraListBox::CompareItem(const std::string& a, const std::string& b) const
{
    return QString::compare(QString::fromStdString(a), QString::fromStdString(b), Qt::CaseInsensitive);
}

int CBWVelmoraListBox::AddString(std::string_view text)
{
    std::string value(text);
    std::size_t index = m_texts.size();
    if (m_sorted) {
        // After every item that does not sort behind the new one, as a sorted box does.
        index = 0;
        // Passing equal items keeps duplicates in order of arrival: adding "B" to "a", "b" gives
        // index 2.
        while (index < m_texts.size() && CompareItem(m_texts[index], value) <= 0)
            ++index;
    }
    // Has to come before the next statement, which moves value away.
    insertItem(static_cast<int>(index), QString::fromStdString(value));
    m_texts.insert(m_texts.begin() + static_cast<std::ptrdiff_t>(index), std::move(value));
    return static_cast<int>(index);
}

bool CBWVelmoraListBox::DeleteString(int index)
{
    if (index < 0 || index >= GetCount())
        return false;
    m_texts.erase(m_texts.begin() + index);
    // takeItem hands the item over to the caller, so it must be deleted here.
    delete takeItem(index);
    return true;
}

void CBWVelmoraListBox::GetText(int index, std::string& text) const
{
    if (index >= 0 && index < GetCount())
        text = m_texts[static_cast<std::size_t>(index)];
}

int CBWVelmoraListBox::FindStringExact(int start, std::string_view text) const
{
    const int count = GetCount();
    if (start < 0 || start >= count)
        start = 0;
    const QString wanted = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    for (int step = 0; step < count; ++step) {
        // Wraps past the end: with 3 items and start 2 the order is 2, 0, 1. An empty list never
        // enters the loop, so count is not 0 here.
        const int index = (start + step) % count;
        if (QString::fromStdString(m_texts[static_cast<std::size_t>(index)]).compare(wanted, Qt::CaseInsensitive) == 0)
            return index;
    }
    return -1;
}

} // namespace platform::ui

/*
 * Implements the windows around a music information lookup: one that polls the lookup's queue on a
 * timer, and three choosers for the tracks, the title candidates and the language. Each chooser
 * fills its widgets from its members in Prepare, which runs whenever it is shown, so the data must
 * be set before that. The choices are kept as indexes in members and can be read after the dialog
 * has closed.
 */
#include "editing/dialogs/LookupDialogs.h"

#include "editing/controllers/EditNeighbours.h"
#include "editing/controllers/EditTexts.h"
#include "metadata/CBwMetaDataLookup.h"
#include "platform/ui/Skin.h"
#include "shell/common/MessageBox.h"

#include <strings.h>

#include <algorithm>

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {

QString Q(const std::string& text)
{
    return QString::fromStdString(text);
}

// Builds the button row shared by the choosers; the caller must add it to a layout. The
// connections name QDialog's accept and reject, but these are virtual, so a dialog's own overrides
// run.
QHBoxLayout* OkCancel(QDialog& dialog)
{
    auto* row = new QHBoxLayout;
    row->addStretch();
    auto* ok = new QPushButton("OK", &dialog);
    platform::ui::SetControlId(*ok, IDOK);
    ok->setDefault(true);
    auto* cancel = new QPushButton("Cancel", &dialog);
    platform::ui::SetControlId(*cancel, IDCANCEL);
    QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
    row->addWidget(ok);
    row->addWidget(cancel);
    return row;
}

void Caption(QDialog& dialog)
{
    dialog.setWindowTitle(Q(LoadMessageText(kTextApplicationTitle)));
    platform::ui::ApplySkin(dialog);
}

} // namespace

// --- The lookup window --------------------------------------------------------------

CDlgGetMusicInfo::CDlgGetMusicInfo(QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::FramelessWindowHint), m_timer(new QTimer(this))
{
    platform::ui::ApplySkin(*this);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(Q(LoadMessageText(kTextLookupWindow)), this));
    // The timer is only set up here; Arm starts it.
    m_timer->setInterval(kTimerMs);
    QObject::connect(m_timer, &QTimer::timeout, this, [this] { OnTimer(); });
}

CDlgGetMusicInfo::~CDlgGetMusicInfo() = default;

// Puts the window back into its unarmed state. The progress, refresh and close members are reset
// too, so values set before this call are lost.
void CDlgGetMusicInfo::Create(CBwMetaDataLookup* lookup)
{
    m_progress = nullptr;
    m_refresh = 0;
    m_close = 0;
    m_armed = 0;
    m_lookup = lookup;
}

void CDlgGetMusicInfo::Arm()
{
    // A second call during a wait changes nothing; OnTimer clears m_armed when the queue is empty.
    if (m_armed != 0 || isVisible())
        return;
    // A tool window is placed in screen coordinates, so the parent's corner is mapped first: a
    // corner at (200, 100) puts the window at (295, 240).
    if (QWidget* parent = parentWidget())
        move(parent->mapToGlobal(QPoint(0, 0)) + QPoint(95, 140));
    hide();
    m_armed = 1;
    m_timer->start();
}

// Waits for the lookup's queue to empty. While results are queued each tick returns early; the
// first tick that finds none hides the window, closes the progress if asked to, stops the timer
// and detaches the callback.
void CDlgGetMusicInfo::OnTimer()
{
    if (m_lookup == nullptr) {
        m_timer->stop();
        return;
    }
    if (m_refresh == 1)
        (void)m_lookup->UpdateQueuedCount();
    // Starts at 0, so a call that leaves it unwritten counts as an empty queue and ends the wait.
    int32_t results = 0;
    (void)m_lookup->GetQueuedCount(&results);
    if (results > 0)
        return;
    if (isVisible())
        hide();
    m_refresh = 0;
    m_armed = 0;
    // The close is posted once: the pointer and the flag are dropped with it.
    if (m_close == 1 && m_progress != nullptr && m_progress->visible) {
        m_progress->PostClose();
        m_progress = nullptr;
        m_close = 0;
    }
    if (!isVisible()) {
        m_timer->stop();
        (void)m_lookup->SetCallback(nullptr);
    }
}

void CDlgGetMusicInfo::mousePressEvent(QMouseEvent* event)
{
    // Keeps the pointer's distance from the window's corner, since a frameless window has no title
    // bar to drag. A press at (310, 250) on a window at (295, 240) stores (15, 10), and moving to
    // (330, 260) then puts the corner at (315, 250).
    m_dragFrom = event->globalPosition().toPoint() - frameGeometry().topLeft();
}

void CDlgGetMusicInfo::mouseMoveEvent(QMouseEvent* event)
{
    if (event->buttons() & Qt::LeftButton)
        move(event->globalPosition().toPoint() - m_dragFrom);
}

// --- Which tracks -------------------------------------------------------------------

CDlgGetSongInfoConfirm::CDlgGetSongInfoConfirm(QWidget* parent) : QDialog(parent)
{
    Caption(*this);
    auto* layout = new QVBoxLayout(this);
    auto* icon = new QLabel(this);
    platform::ui::SetControlId(*icon, kIconId);
    icon->setPixmap(platform::ui::MessageIconPixmap(platform::ui::kIconExclamation));
    layout->addWidget(icon);
    const char* labels[] = {"Tracks without a title", "All tracks", "The selected tracks"};
    // The loop index is also the choice's value in m_enabled and m_choice, and the control ids
    // follow it.
    for (int i = 0; i < 3; ++i) {
        m_radios[i] = new QRadioButton(labels[i], this);
        platform::ui::SetControlId(*m_radios[i], kFirstRadioId + i);
        layout->addWidget(m_radios[i]);
    }
    layout->addLayout(OkCancel(*this));
}

void CDlgGetSongInfoConfirm::SetChoiceEnabled(int choice, bool enabled)
{
    // An index outside 0 to 2 enables all three choices, whatever the flag says. Only the members
    // change here; the buttons follow in Prepare.
    if (choice < 0 || choice > 2) {
        ResetChoices();
        return;
    }
    m_enabled[choice] = enabled;
}

void CDlgGetSongInfoConfirm::ResetChoices()
{
    m_enabled[0] = m_enabled[1] = m_enabled[2] = true;
}

// Preselects the first enabled choice: with only choice 0 disabled, button 1 is checked and
// m_choice is 1. With none enabled m_choice falls back to 0.
void CDlgGetSongInfoConfirm::Prepare()
{
    int first = -1;
    for (int i = 0; i < 3; ++i) {
        m_radios[i]->setEnabled(m_enabled[i]);
        if (first < 0 && m_enabled[i])
            first = i;
    }
    for (int i = 0; i < 3; ++i)
        m_radios[i]->setChecked(i == first);
    m_choice = first < 0 ? 0 : first;
}

void CDlgGetSongInfoConfirm::showEvent(QShowEvent* event)
{
    Prepare();
    QDialog::showEvent(event);
}

void CDlgGetSongInfoConfirm::accept()
{
    // If no button is checked, the value from Prepare stays.
    for (int i = 0; i < 3; ++i)
        if (m_radios[i]->isChecked())
            m_choice = i;
    QDialog::accept();
}

// --- Title candidates ---------------------------------------------------------------

CDlgSelectTrackTitle::CDlgSelectTrackTitle(QWidget* parent) : QDialog(parent)
{
    Caption(*this);
    auto* layout = new QHBoxLayout;
    m_tracks = new QListWidget(this);
    platform::ui::SetControlId(*m_tracks, kTrackListId);
    m_candidates = new QListWidget(this);
    platform::ui::SetControlId(*m_candidates, kCandidateListId);
    layout->addWidget(m_tracks);
    layout->addWidget(m_candidates);
    auto* outer = new QVBoxLayout(this);
    outer->addLayout(layout);
    outer->addLayout(OkCancel(*this));
    // QListWidget also emits this signal when code changes the row, so m_filling keeps the
    // handlers quiet while the lists are being filled.
    QObject::connect(m_tracks, &QListWidget::currentRowChanged, this, [this](int row) {
        if (!m_filling)
            ShowCandidates(row);
    });
    QObject::connect(m_candidates, &QListWidget::currentRowChanged, this, [this](int row) {
        if (!m_filling)
            ChooseCandidate(row);
    });
}

CDlgSelectTrackTitle::~CDlgSelectTrackTitle()
{
    ClearEntries();
}

// Stores the entry unchanged, so its four lists must each hold at least count strings; only
// AddCandidates pads them.
void CDlgSelectTrackTitle::AddEntry(const Entry& entry)
{
    m_entries.push_back(entry);
}

// Stages the lists that the following AddCandidates calls copy from; they stay until the next call
// here.
void CDlgSelectTrackTitle::CopyFourStringArrays(const std::vector<std::string>& titles,
                                                const std::vector<std::string>& artists,
                                                const std::vector<std::string>& genres,
                                                const std::vector<std::string>& albums)
{
    m_arrays[0] = titles;
    m_arrays[1] = artists;
    m_arrays[2] = genres;
    m_arrays[3] = albums;
}

void CDlgSelectTrackTitle::AddCandidates(int track, int count)
{
    Entry entry;
    entry.track = track;
    entry.count = std::max(count, 0);
    std::vector<std::string>* lists[] = {&entry.titles, &entry.artists, &entry.genres, &entry.albums};
    for (size_t i = 0; i < 4; ++i) {
        *lists[i] = m_arrays[i];
        // Cuts or pads each list to the same length, since ShowCandidates and GetChoice use one
        // index for all of them. With a count of 3 and only 2 genres, the third genre is an empty
        // string.
        lists[i]->resize(static_cast<size_t>(entry.count));
    }
    m_entries.push_back(std::move(entry));
}

void CDlgSelectTrackTitle::ClearEntries()
{
    m_entries.clear();
}

std::string CDlgSelectTrackTitle::TrackRow(const Entry& entry, const std::string& title)
{
    // Tracks are counted from 0 in the entry and shown from 1.
    return FillTextId(kTextTrackRow, {std::to_string(entry.track + 1), title});
}

void CDlgSelectTrackTitle::Prepare()
{
    m_filling = true;
    m_tracks->clear();
    for (const Entry& entry : m_entries)
        m_tracks->addItem(Q(TrackRow(entry, entry.titles.empty() ? std::string() : entry.titles.front())));
    // The handler is muted during this change, so the candidates of the first row are filled by
    // the direct call below. With no entries that call just empties the list.
    m_tracks->setCurrentRow(0);
    m_filling = false;
    ShowCandidates(0);
}

void CDlgSelectTrackTitle::showEvent(QShowEvent* event)
{
    Prepare();
    QDialog::showEvent(event);
}

void CDlgSelectTrackTitle::ShowCandidates(int a)
{
    m_filling = true;
    m_candidates->clear();
    if (a >= 0 && a < GetEntryCount()) {
        const Entry& entry = m_entries[static_cast<size_t>(a)];
        for (int i = 0; i < entry.count; ++i) {
            const auto at = static_cast<size_t>(i);
            m_candidates->addItem(Q(FillTextId(kTextCandidateRow, {entry.titles[at], entry.artists[at], entry.albums[at]})));
        }
        // The row for no candidate comes last, at index count, so a chosen value equal to count
        // selects it.
        m_candidates->addItem(Q(LoadMessageText(kTextNoCandidateRow)));
        m_candidates->setCurrentRow(entry.chosen);
    }
    m_filling = false;
}

// Stores the picked row for the current track and rewrites that track's row with the new title.
// With 3 candidates, rows 0 to 2 are titles and row 3 means none; a higher row is ignored, as is
// the -1 of an empty selection.
void CDlgSelectTrackTitle::ChooseCandidate(int b)
{
    const int a = m_tracks->currentRow();
    if (a < 0 || a >= GetEntryCount() || b < 0)
        return;
    Entry& entry = m_entries[static_cast<size_t>(a)];
    if (b > entry.count)
        return;
    entry.chosen = b;
    const std::string title = b == entry.count ? LoadMessageText(kTextNoTitle) : entry.titles[static_cast<size_t>(b)];
    m_filling = true;
    m_tracks->item(a)->setText(Q(TrackRow(entry, title)));
    m_tracks->setCurrentRow(a);
    m_filling = false;
}

void CDlgSelectTrackTitle::accept()
{
    // Anything but Yes leaves the dialog open, and the second button, No, is the default.
    if (ShowMessageId(kTextConfirmChoices, MB_YESNO | MB_ICONEXCLAMATION | MB_DEFBUTTON2) == IDYES)
        QDialog::accept();
}

void CDlgSelectTrackTitle::reject()
{
    // Index 0 is taken as the untouched state, so the question is asked only if some track has
    // another row chosen. Escape comes through here as well.
    const bool changed = std::any_of(m_entries.begin(), m_entries.end(), [](const Entry& e) { return e.chosen != 0; });
    if (!changed || ShowMessageId(kTextCancelChoices, MB_YESNO | MB_ICONEXCLAMATION | MB_DEFBUTTON2) == IDYES)
        QDialog::reject();
}

// Gives the chosen candidate of entry i. An index out of range leaves the outputs untouched;
// otherwise all five pointers are written without a null check.
void CDlgSelectTrackTitle::GetChoice(int i, int* track, std::string* title, std::string* artist, std::string* genre,
                                     std::string* album) const
{
    if (i < 0 || i >= GetEntryCount())
        return;
    const Entry& entry = m_entries[static_cast<size_t>(i)];
    *track = entry.track;
    // No candidate was chosen, or there were none: the track is still reported, with empty texts.
    if (entry.chosen >= entry.count) {
        title->clear();
        artist->clear();
        genre->clear();
        album->clear();
        return;
    }
    const auto at = static_cast<size_t>(entry.chosen);
    *title = entry.titles[at];
    *artist = entry.artists[at];
    *genre = entry.genres[at];
    *album = entry.albums[at];
}

// --- Language ------------------------------------------------------------------------

CDlgGracenoteSelectLanguage::CDlgGracenoteSelectLanguage(QWidget* parent) : QDialog(parent)
{
    Caption(*this);
    auto* layout = new QVBoxLayout(this);
    m_list = new QListWidget(this);
    platform::ui::SetControlId(*m_list, kListId);
    layout->addWidget(m_list);
    layout->addLayout(OkCancel(*this));
}

// Picks the first language that matches without regard to case, or index 0 when none does. It
// searches the list as it is now, so the languages must be set first.
void CDlgGracenoteSelectLanguage::SetSelectedLanguage(const std::string& language)
{
    m_index = 0;
    for (size_t i = 0; i < m_languages.size(); ++i)
        if (strcasecmp(m_languages[i].c_str(), language.c_str()) == 0) {
            m_index = static_cast<int>(i);
            return;
        }
}

std::string CDlgGracenoteSelectLanguage::GetSelectedLanguage() const
{
    // An empty list, or an index beyond its end, gives an empty string.
    return m_index >= 0 && m_index < static_cast<int>(m_languages.size()) ? m_languages[static_cast<size_t>(m_index)]
                                                                          : std::string();
}

void CDlgGracenoteSelectLanguage::Prepare()
{
    m_list->clear();
    for (const std::string& language : m_languages)
        m_list->addItem(Q(language));
    // The list may have become shorter since the index was stored.
    if (m_index >= static_cast<int>(m_languages.size()))
        m_index = 0;
    m_list->setCurrentRow(m_index);
}

void CDlgGracenoteSelectLanguage::showEvent(QShowEvent* event)
{
    Prepare();
    QDialog::showEvent(event);
}

void CDlgGracenoteSelectLanguage::accept()
{
    // The row is -1 when nothing is selected, and the earlier index then stays. Cancelling never
    // reaches this, so it keeps the earlier language too.
    if (m_list->currentRow() >= 0)
        m_index = m_list->currentRow();
    QDialog::accept();
}

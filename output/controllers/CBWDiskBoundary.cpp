/*
 * Keeps the division of a project's tracks into discs: a packed track range, texts and a selected
 * flag for each, in maps keyed by a disc number that counts from 0. The controller works out
 * sizes, times and boundaries. Split divides anew and MoveBoundary shifts one boundary; both then
 * call AdjustTexts so that the texts follow the number of discs. LoadDiskBoundary and
 * SaveDiskBoundary carry the division from and to the play list, and IsTrackListChanged compares
 * the tracks with the list noted by the last Split.
 */
#include "output/controllers/CBWDiskBoundary.h"

#include "model/play/CBwPlayList.h"
#include "model/project/CLDProject.h"
#include "shell/common/MessageBox.h"

#include <cstdio>

namespace {

// A resource text with one "%d" (or none) filled with n.
std::string Formatted(uint32_t id, int32_t n)
{
    const std::string format = LoadMessageText(id);
    if (format.find('%') == std::string::npos)
        return format;
    std::string out;
    for (size_t i = 0; i < format.size(); ++i) {
        // Replaces the mark by hand instead of using the text as a printf format, so any other
        // percent sign in a resource text is copied as it stands. With n = 3, "Disc %d" becomes
        // "Disc 3".
        if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 'd') {
            out += std::to_string(n);
            ++i;
        } else {
            out += format[i];
        }
    }
    return out;
}

template <class Map, class Value>
Value Lookup(const Map& map, int32_t key, Value fallback)
{
    // Uses find because operator[] would add an entry for an unknown disc and does not work on a
    // const map.
    const auto it = map.find(key);
    return it == map.end() ? fallback : it->second;
}

} // namespace

std::string DefaultDiscTitle(int32_t disc, int32_t kind)
{
    // A DSD disc has one fixed title without a number; other kinds show the disc counted from 1,
    // so disc 0 is titled with 1.
    if (kind == kOutputDsdDisc)
        return LoadMessageText(CBWDiskBoundary::kTextDsdDiscTitle);
    return Formatted(CBWDiskBoundary::kTextDiscTitle, disc + 1);
}

std::string DefaultDiscArtist(int32_t disc) { return Formatted(CBWDiskBoundary::kTextDiscArtist, disc + 1); }

bool CBWDiskBoundary::CheckTrackSizes(bool* tooShort, bool* tooLarge)
{
    // Without a controller the answer is false and neither flag is written, so callers should set
    // both beforehand.
    return m_controller != nullptr && m_controller->CheckTrackSizes(m_capacity, tooShort, tooLarge);
}

std::string CBWDiskBoundary::FormatTrackTime(int32_t track)
{
    return m_controller ? m_controller->FormatTime(m_controller->GetTrackSeconds(track), 0) : std::string();
}

std::string CBWDiskBoundary::FormatDiskTime(int32_t first, int32_t last)
{
    // The cast drops fractions of a second: 59.9 is shown as 59.
    return m_controller ? m_controller->FormatTime(static_cast<int32_t>(m_controller->GetTracksSeconds(first, last)), 1)
                        : std::string();
}

double CBWDiskBoundary::GetTracksBytes(int32_t first, int32_t last)
{
    return m_controller ? m_controller->GetTracksBytes(first, last) : 0.0;
}

double CBWDiskBoundary::GetTracksSeconds(int32_t first, int32_t last)
{
    return m_controller ? m_controller->GetTracksSeconds(first, last) : 0.0;
}

// Either pointer may be null. Both ends belong to the disc, so a range from track 3 to track 5
// returns 3.
int32_t CBWDiskBoundary::GetDiskRange(int32_t disc, int32_t* first, int32_t* last) const
{
    const uint32_t range = Lookup(m_ranges, disc, 0u);
    const int32_t f = DiscFirst(range), l = DiscLast(range);
    if (first != nullptr)
        *first = f;
    if (last != nullptr)
        *last = l;
    return l - f + 1;
}

std::string CBWDiskBoundary::GetDiskTitle(int32_t disc) const { return Lookup(m_titles, disc, std::string()); }
std::string CBWDiskBoundary::GetDiskArtist(int32_t disc) const { return Lookup(m_artists, disc, std::string()); }
std::string CBWDiskBoundary::GetDiskGenre(int32_t disc) const { return Lookup(m_genres, disc, std::string()); }
int32_t CBWDiskBoundary::GetDiskSelected(int32_t disc) const { return Lookup(m_selected, disc, 0); }

int32_t CBWDiskBoundary::CountSelectedDisks() const
{
    int32_t count = 0;
    for (int32_t i = 0; i < static_cast<int32_t>(m_selected.size()); ++i)
        if (GetDiskSelected(i) != 0)
            ++count;
    return count;
}

void CBWDiskBoundary::Clear()
{
    m_ranges.clear();
    m_titles.clear();
    m_artists.clear();
    m_genres.clear();
    m_selected.clear();
    m_trackList.clear();
    m_capacity = 0;
}

// Changes only the discs at the end, so texts entered for the others survive a new division. Going
// from 3 discs to 2 erases the entries of disc 2; going from 2 to 4 gives discs 2 and 3 default
// texts and selects them. Equal counts change nothing.
void CBWDiskBoundary::AdjustTexts(int32_t oldCount, int32_t newCount)
{
    if (newCount < oldCount) {
        for (int32_t j = newCount; j < oldCount; ++j) {
            m_titles.erase(j);
            m_artists.erase(j);
            m_genres.erase(j);
            m_selected.erase(j);
        }
        return;
    }
    const int32_t kind = m_controller ? m_controller->GetOutputKind() : kOutputCdr;
    for (int32_t j = oldCount; j < newCount; ++j) {
        m_titles[j] = DefaultDiscTitle(j, kind);
        m_artists[j] = DefaultDiscArtist(j);
        m_genres[j].clear();
        m_selected[j] = 1;
    }
}

int32_t CBWDiskBoundary::Split()
{
    if (m_controller == nullptr)
        return 0;
    // Must be read before the ranges are cleared, because AdjustTexts needs the number of discs in
    // the old division.
    const int32_t oldCount = GetDiskCount();
    m_ranges.clear();
    const int32_t n = m_controller->SetDiskBoundaries(m_capacity, m_ranges, -1, -1);
    AdjustTexts(oldCount, n);
    (void)BuildTrackList();
    return n;
}

int32_t CBWDiskBoundary::MoveBoundary(int32_t disc, int32_t toNext)
{
    if (m_controller == nullptr)
        return 0;
    const int32_t oldCount = GetDiskCount();
    const int32_t n = m_controller->MoveDiskBoundary(m_capacity, m_ranges, disc, toNext);
    AdjustTexts(oldCount, n);
    return n;
}

int32_t CBWDiskBoundary::CanMoveBoundary(int32_t disc, int32_t toNext)
{
    if (m_controller == nullptr)
        return 0;
    // Tries the move on a copy and reports whether anything changed, so the real ranges and texts
    // stay as they are.
    DiscRanges copy = m_ranges;
    (void)m_controller->MoveDiskBoundary(m_capacity, copy, disc, toNext);
    return copy != m_ranges ? 1 : 0;
}

int32_t CBWDiskBoundary::BuildTrackList(std::vector<std::string>* list)
{
    // Without a list of its own the caller refreshes the stored snapshot. The target is emptied
    // before the checks, so a call that returns 0 leaves it empty.
    std::vector<std::string>& out = list != nullptr ? *list : m_trackList;
    out.clear();
    if (m_controller == nullptr || m_controller->GetProject() == nullptr ||
        m_controller->GetProject()->GetPlayer() == nullptr)
        return 0;
    const int32_t count = m_controller->GetTrackCount();
    for (int32_t t = 0; t < count; ++t) {
        std::string name, title, artist;
        (void)m_controller->GetTrackTexts(t, &name, &title, &artist);
        double bytes = 0;
        (void)m_controller->GetTrackBytes(t, 0, &bytes);
        char size[64];
        std::snprintf(size, sizeof size, "%f", bytes);
        // A line looks like "0:name:title:artist:1000.000000", so a change in order, text or size
        // makes the lists differ.
        out.push_back(std::to_string(t) + ":" + name + ":" + title + ":" + artist + ":" + size);
    }
    return 1;
}

int32_t CBWDiskBoundary::IsTrackListChanged()
{
    std::vector<std::string> fresh;
    (void)BuildTrackList(&fresh);
    return fresh != m_trackList ? 1 : 0;
}

// Uses the controller without a check; both callers have already returned if it is null.
void CBWDiskBoundary::LogDisc(int32_t disc)
{
    int32_t first = 0, last = 0;
    (void)GetDiskRange(disc, &first, &last);
    m_controller->WriteLog(" Disk(%d): FromTrack=%d, ToTrack=%d, DiskTitle=%s, DiskArtist=%s, DiskGenre=%s, "
                           "DiskSelected=%d",
                           disc, first, last, GetDiskTitle(disc).c_str(), GetDiskArtist(disc).c_str(),
                           GetDiskGenre(disc).c_str(), GetDiskSelected(disc));
}

int32_t CBWDiskBoundary::LoadDiskBoundary()
{
    if (m_controller == nullptr)
        return 0;
    m_controller->WriteLog("CBWDiskBoundary::LoadDiskBoundary()");
    CLDProject* project = m_controller->GetProject();
    CBwPlayList* list = project != nullptr ? project->GetPlayer() : nullptr;
    // Everything is checked before the maps are cleared, so a load that returns 0 keeps the
    // division held so far.
    if (list == nullptr)
        return 0;
    m_ranges.clear();
    m_titles.clear();
    m_artists.clear();
    m_genres.clear();
    m_selected.clear();
    m_capacity = 846364848.0;
    const int32_t count = list->GetDiscCount();
    for (int32_t a = 0; a < count; ++a) {
        std::string title, artist, genre;
        int32_t selected = 0, first = 0, last = 0;
        // A disc whose data cannot be read gets no entry, and loading goes on with the next one.
        if (FAILED(list->GetDiscInfo(a, title, artist, genre, selected, first, last)))
            continue;
        // A default title is not stored, so it follows the disc's number and kind.
        if (title != LoadMessageText(kTextDsdDiscTitle) && title != DefaultDiscTitle(a, kOutputCdr))
            m_titles[a] = title;
        m_artists[a] = artist;
        m_genres[a] = genre;
        m_selected[a] = selected;
        m_ranges[a] = MakeDiscRange(first, last);
        LogDisc(a);
    }
    return 1;
}

int32_t CBWDiskBoundary::SaveDiskBoundary()
{
    if (m_controller == nullptr)
        return 0;
    m_controller->WriteLog("CBWDiskBoundary::SaveDiskBoundary()");
    CLDProject* project = m_controller->GetProject();
    CBwPlayList* list = project != nullptr ? project->GetPlayer() : nullptr;
    if (list == nullptr)
        return 0;
    // Empties the play list's discs first, so saving replaces the stored division instead of
    // adding to it.
    list->ClearDiscs();
    const int32_t kind = m_controller->GetOutputKind();
    for (int32_t d = 0; d < GetDiskCount(); ++d) {
        // Only the first track of each disc is handed to the play list, so the last one is not
        // asked for.
        int32_t first = 0;
        (void)GetDiskRange(d, &first, nullptr);
        // A missing title means the default. It is built here from the current output kind, so a
        // disc loaded with a default title is saved with the one that fits now.
        const auto title = m_titles.find(d);
        (void)list->AddDisc(first, title != m_titles.end() ? title->second : DefaultDiscTitle(d, kind),
                            GetDiskArtist(d), GetDiskGenre(d), GetDiskSelected(d));
        LogDisc(d);
    }
    return 1;
}

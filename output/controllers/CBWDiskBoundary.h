#pragma once
// The division of a project's tracks over several discs of one output medium: which
// tracks each disc takes, its title, artist and genre, and whether it is written. The
// controller computes and moves the boundaries; the discs are kept in the project's
// play list, so they are saved with the project.

#include "output/controllers/CLDControllerOutput.h"

#include <map>
#include <string>
#include <vector>

class CBWDiskBoundary {
public:
    virtual ~CBWDiskBoundary() = default;

    void SetController(CLDControllerOutput* controller) noexcept { m_controller = controller; }
    void SetCapacity(double bytes) noexcept { m_capacity = bytes; }
    [[nodiscard]] double GetCapacity() const noexcept { return m_capacity; }
    bool CheckTrackSizes(bool* tooShort, bool* tooLarge);
    [[nodiscard]] std::string FormatTrackTime(int32_t track);
    [[nodiscard]] std::string FormatDiskTime(int32_t first, int32_t last);
    [[nodiscard]] double GetTracksBytes(int32_t first, int32_t last);
    [[nodiscard]] double GetTracksSeconds(int32_t first, int32_t last);

    // The discs are counted by their ranges (a disc whose title is the default has none
    // stored, yet it is a disc).
    [[nodiscard]] int32_t GetDiskCount() const noexcept { return static_cast<int32_t>(m_ranges.size()); }
    // Tracks of the disc (0 and 0 for an unknown disc); the count last - first + 1.
    int32_t GetDiskRange(int32_t disc, int32_t* first, int32_t* last) const;
    [[nodiscard]] std::string GetDiskTitle(int32_t disc) const;
    [[nodiscard]] std::string GetDiskArtist(int32_t disc) const;
    [[nodiscard]] std::string GetDiskGenre(int32_t disc) const;
    void SetDiskTitle(int32_t disc, const std::string& text) { m_titles[disc] = text; }
    void SetDiskArtist(int32_t disc, const std::string& text) { m_artists[disc] = text; }
    void SetDiskGenre(int32_t disc, const std::string& text) { m_genres[disc] = text; }
    [[nodiscard]] int32_t GetDiskSelected(int32_t disc) const;
    void SetDiskSelected(int32_t disc, int32_t value) { m_selected[disc] = value; }
    [[nodiscard]] int32_t CountSelectedDisks() const;
    void Clear();

    int32_t Split();
    int32_t MoveBoundary(int32_t disc, int32_t toNext);
    [[nodiscard]] int32_t CanMoveBoundary(int32_t disc, int32_t toNext);
    int32_t BuildTrackList(std::vector<std::string>* list = nullptr);
    [[nodiscard]] int32_t IsTrackListChanged();
    int32_t LoadDiskBoundary();
    int32_t SaveDiskBoundary();

    [[nodiscard]] const DiscRanges& Ranges() const noexcept { return m_ranges; }

    // Text ids of the default disc texts.
    static constexpr uint32_t kTextDiscTitle = 11072;  // formatted with the disc number
    static constexpr uint32_t kTextDiscArtist = 11111; // formatted with the disc number
    static constexpr uint32_t kTextDsdDiscTitle = 11123;

private:
    // Titles, artists, genres and selections of discs the new count drops go; new discs
    // get the default texts and are selected.
    void AdjustTexts(int32_t oldCount, int32_t newCount);
    void LogDisc(int32_t disc);

    CLDControllerOutput* m_controller = nullptr;
    DiscRanges m_ranges;
    std::map<int32_t, std::string> m_titles, m_artists, m_genres;
    std::map<int32_t, int32_t> m_selected;
    std::vector<std::string> m_trackList;
    double m_capacity = 0;
};

// The default texts of disc n (from 0) for an output kind.
[[nodiscard]] std::string DefaultDiscTitle(int32_t disc, int32_t kind);
[[nodiscard]] std::string DefaultDiscArtist(int32_t disc);

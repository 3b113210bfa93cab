#pragma once
// The play list of a project: its tracks ("sections": inclusive ranges of song
// positions with name, artist and genre), the discs that group consecutive tracks,
// and the list's own title texts. Indices are 0-based; operations on a bad index
// change nothing. UI thread only.

#include <memory>
#include <string>
#include <vector>

#include "model/play/CBwDiscList.h"
#include "model/play/CBwSection.h"
#include "model/play/CBwSectionList.h"
#include "platform/Result.h"

class CBWMtPlayListVisitor;

class CBwPlayList {
public:
    CBwPlayList();
    virtual ~CBwPlayList();
    CBwPlayList(const CBwPlayList&) = delete;
    CBwPlayList& operator=(const CBwPlayList&) = delete;

    void Accept(CBWMtPlayListVisitor& visitor);

    // Sections (E_INVALIDARG for an index outside the list unless said otherwise).
    [[nodiscard]] HRESULT AddSection(double start, double end);
    void RemoveAllSections() noexcept;
    [[nodiscard]] HRESULT GetSectionTimes(int i, double& start, double& end) const;
    [[nodiscard]] HRESULT GetSectionLength(int i, double& length) const;
    // i = -1 means the current section; E_FAIL when there is none.
    [[nodiscard]] HRESULT GetItemStart(double& start, int i) const;
    [[nodiscard]] HRESULT GetItemEnd(double& end, int i) const;
    [[nodiscard]] HRESULT GetItemCount(int& count) const;
    [[nodiscard]] HRESULT GetItemCountAndRewind(int& count);
    // Sum of the section lengths (end - start), truncated.
    [[nodiscard]] HRESULT GetTotalLength(int64_t& length) const;
    [[nodiscard]] HRESULT GetCurrentIndex(int& index) const;
    [[nodiscard]] HRESULT SetSectionName(int i, const std::string& text);
    [[nodiscard]] HRESULT SetSectionArtist(int i, const std::string& text);
    [[nodiscard]] HRESULT SetSectionGenre(int i, const std::string& text);
    // Empty for a bad index.
    [[nodiscard]] std::string GetSectionName(int i) const;
    [[nodiscard]] std::string GetSectionArtist(int i) const;
    [[nodiscard]] std::string GetSectionGenre(int i) const;
    [[nodiscard]] int32_t GetSectionValue(int i) const;
    void SetSectionValue(int i, int32_t value);
    // The first section holding `position`; index -1 and E_INVALIDARG when none does.
    [[nodiscard]] HRESULT FindSection(double position, int& index) const;
    [[nodiscard]] HRESULT SplitSectionAt(double position, int& newIndex);
    [[nodiscard]] HRESULT JoinSectionAt(double position);
    [[nodiscard]] HRESULT RemoveSectionsWithin(double start, double end);
    [[nodiscard]] HRESULT MoveSections(const int* indices, int count, int target);
    [[nodiscard]] HRESULT RepackSections(int from, int to);
    [[nodiscard]] std::unique_ptr<CBwSectionList> CloneSections() const;
    [[nodiscard]] HRESULT RestoreSections(const CBwSectionList& snapshot);
    [[nodiscard]] bool SectionsChanged() const noexcept { return m_sectionsChanged; }

    // The list's own texts; always 0.
    virtual HRESULT SetName(const std::string& text);
    virtual HRESULT GetName(std::string& text) const;
    virtual HRESULT SetArtist(const std::string& text);
    virtual HRESULT GetArtist(std::string& text) const;
    virtual HRESULT SetGenre(const std::string& text);
    virtual HRESULT GetGenre(std::string& text) const;

    // Discs (E_FAIL for a disc that does not exist; -1 means the current disc).
    [[nodiscard]] int GetDiscCount() const noexcept;
    // Index of the new disc, E_FAIL when one starts at that section, -1 for a negative
    // section.
    [[nodiscard]] int AddDisc(int32_t firstSection, const std::string& name, const std::string& artist,
                              const std::string& third, int32_t selected);
    [[nodiscard]] HRESULT SetDiscStart(int disc, int32_t firstSection);
    [[nodiscard]] HRESULT GetDiscName(int disc, std::string& text) const;
    [[nodiscard]] HRESULT GetDiscArtist(int disc, std::string& text) const;
    [[nodiscard]] HRESULT GetDiscSelected(int disc, int32_t& selected) const;
    [[nodiscard]] HRESULT SetDiscName(int disc, const std::string& text);
    [[nodiscard]] HRESULT SetDiscArtist(int disc, const std::string& text);
    [[nodiscard]] HRESULT SetDiscSelected(int disc, int32_t selected);
    void ClearDiscs() noexcept;
    // First and last section of the disc; both -1 when it does not exist.
    [[nodiscard]] HRESULT GetDiscRange(int disc, int32_t& first, int32_t& last) const;
    [[nodiscard]] HRESULT GetDiscInfo(int disc, std::string& name, std::string& artist, std::string& third,
                                      int32_t& selected, int32_t& first, int32_t& last) const;

private:
    [[nodiscard]] bool Valid(int i) const noexcept { return i >= 0 && i < static_cast<int>(m_sections.size()); }
    [[nodiscard]] int Resolve(int i) const noexcept { return i == -1 ? m_current : i; }
    [[nodiscard]] int DiscIndex(int disc) const noexcept;

    std::vector<CBwSection> m_sections;
    int m_current = -1;
    bool m_sectionsChanged = false;
    CBwDiscList m_discs;
    std::string m_name;
    std::string m_artist;
    std::string m_genre;
};

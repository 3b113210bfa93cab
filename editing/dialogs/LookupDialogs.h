#pragma once
// The dialogs of the metadata lookup: the modeless window shown while a lookup runs,
// the question which tracks to look up, the choice among several title candidates per
// track and the choice of the lookup language. Skinned Qt dialogs; control ids are
// object names.
//
// UI thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <QDialog>
#include <QPoint>

class CBwMetaDataLookup;
class CEditProgress;
class QListWidget;
class QRadioButton;
class QTimer;

// Shown while a lookup runs. Once armed it watches the lookup object every second and
// hides itself when no results wait; then it closes the progress dialog it was given
// when its close flag is set.
class CDlgGetMusicInfo final : public QDialog {
public:
    static constexpr int kTimerMs = 1000;
    explicit CDlgGetMusicInfo(QWidget* parent = nullptr);
    ~CDlgGetMusicInfo() override;

    void Create(CBwMetaDataLookup* lookup);
    void Arm();
    void Refresh() noexcept { m_refresh = 1; }
    void SetCloseFlag(int flag) noexcept { m_close = flag; }
    [[nodiscard]] int GetCloseFlag() const noexcept { return m_close; }
    // The progress dialog it closes when it hides itself with its close flag set (not
    // owned; null: none). Forgotten once closed.
    void SetProgressDialog(CEditProgress* progress) noexcept { m_progress = progress; }
    [[nodiscard]] bool IsArmed() const noexcept { return m_armed != 0; }
    // One tick of the timer.
    void OnTimer();

private:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    CBwMetaDataLookup* m_lookup = nullptr;
    CEditProgress* m_progress = nullptr;
    // Set from the lookup's reports as well as on the UI thread.
    std::atomic<int> m_refresh{0};
    std::atomic<int> m_close{0};
    int m_armed = 0;
    QTimer* m_timer;
    QPoint m_dragFrom;
};

// Which tracks to look up: 0 those without a title, 1 all, 2 the selected ones.
class CDlgGetSongInfoConfirm final : public QDialog {
public:
    static constexpr int kIconId = 1100, kFirstRadioId = 1195;
    explicit CDlgGetSongInfoConfirm(QWidget* parent = nullptr);
    // A choice outside 0..2 enables all three.
    void SetChoiceEnabled(int choice, bool enabled);
    void ResetChoices();
    [[nodiscard]] int GetChoice() const noexcept { return m_choice; }
    [[nodiscard]] bool IsChoiceEnabled(int choice) const { return m_enabled[choice]; }
    // Sets the radio buttons from the flags (done when shown).
    void Prepare();
    void accept() override;
    [[nodiscard]] QRadioButton& Radio(int choice) const { return *m_radios[choice]; }

private:
    void showEvent(QShowEvent* event) override;
    int m_choice = 0;
    bool m_enabled[3] = {true, true, true};
    QRadioButton* m_radios[3];
};

// The choice among several candidates per track.
class CDlgSelectTrackTitle final : public QDialog {
public:
    static constexpr int kTrackListId = 1303, kCandidateListId = 1304;
    struct Entry {
        int track = 0;
        int count = 0;
        int chosen = 0; // count: none of the candidates
        std::vector<std::string> titles, artists, genres, albums;
    };
    explicit CDlgSelectTrackTitle(QWidget* parent = nullptr);
    ~CDlgSelectTrackTitle() override;

    void AddEntry(const Entry& entry);
    // Replaces the four candidate text lists (titles, artists, genres, fourth texts) by
    // copies of the given ones; AddCandidates makes the next entry of them.
    void CopyFourStringArrays(const std::vector<std::string>& titles, const std::vector<std::string>& artists,
                              const std::vector<std::string>& genres, const std::vector<std::string>& albums);
    // An entry for the track (0-based) with `count` candidates from the four lists, each
    // cut to the count or filled up with empty texts.
    void AddCandidates(int track, int count);
    void ClearEntries();
    [[nodiscard]] int GetEntryCount() const noexcept { return static_cast<int>(m_entries.size()); }
    void GetChoice(int i, int* track, std::string* title, std::string* artist, std::string* genre,
                   std::string* album) const;
    // Fills the lists (done when shown).
    void Prepare();
    void ShowCandidates(int entry);
    void ChooseCandidate(int row);
    void accept() override;
    void reject() override;
    [[nodiscard]] QListWidget& TrackList() const { return *m_tracks; }
    [[nodiscard]] QListWidget& CandidateList() const { return *m_candidates; }

private:
    void showEvent(QShowEvent* event) override;
    [[nodiscard]] static std::string TrackRow(const Entry& entry, const std::string& title);
    std::vector<Entry> m_entries;
    std::vector<std::string> m_arrays[4];
    QListWidget* m_tracks;
    QListWidget* m_candidates;
    bool m_filling = false;
};

// The lookup language.
class CDlgGracenoteSelectLanguage final : public QDialog {
public:
    static constexpr int kListId = 1301;
    explicit CDlgGracenoteSelectLanguage(QWidget* parent = nullptr);
    void SetLanguages(const std::vector<std::string>& languages) { m_languages = languages; }
    void SetSelectedLanguage(const std::string& language);
    [[nodiscard]] std::string GetSelectedLanguage() const;
    void Prepare();
    void accept() override;
    [[nodiscard]] QListWidget& List() const { return *m_list; }

private:
    void showEvent(QShowEvent* event) override;
    std::vector<std::string> m_languages;
    int m_index = 0;
    QListWidget* m_list;
};

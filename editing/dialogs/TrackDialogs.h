#pragma once
// The small modal dialogs of the editing step around output tracks: the delete
// confirmation, the single- and multiple-track property dialogs and the question of
// the multiple-track dialog. Skinned Qt dialogs; control ids are object names. The
// caller fills the public fields before the run and reads them after OK.
//
// UI thread.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <QDialog>

class QLabel;
class QPushButton;
class QGroupBox;
class QTableWidget;
class QRadioButton;
namespace platform::ui {
class CByteLimitEdit;
}

// Asks before elements with track boundaries are deleted. Help shows the topic of
// the project's kind (1 PCM, 2 DSD); another kind shows none.
class CDlgDeleteTbConfirm final : public QDialog {
public:
    static constexpr int kIconId = 1100;
    static constexpr int kHelpId = 57670;
    explicit CDlgDeleteTbConfirm(QWidget* parent = nullptr);
    int projectKind = 0;
    void OnHelp();
};

// One track: title, artist and genre for editing, read-only facts about it.
class CDlgSongPropSingle final : public QDialog {
public:
    static constexpr int kTitleId = 1143, kArtistId = 1144, kGenreId = 1149, kListId = 1193;
    static constexpr int kFadesId = 1151, kLengthId = 1145, kEffectsId = 1147, kNormalizeId = 1148;
    static constexpr int kFormatId = 1146, kChannelsId = 1150, kGroupId = 1246;
    explicit CDlgSongPropSingle(QWidget* parent = nullptr);
    ~CDlgSongPropSingle() override;

    std::string artist, title, genre, fades, length, effects, normalize, format, channels;
    bool artistChanged = false;
    bool genreChanged = false;
    int layoutKind = 1; // 1 PCM, 2 DSD (no effect rows)

    void SetEffectRows(const std::vector<std::string>& names, const std::vector<uint32_t>& flags);
    // Fills the controls from the fields (done by exec through showEvent as well).
    void Prepare();
    // Reads the edits into the fields and ends with OK.
    void accept() override;
    // The edits, for tests that type into them.
    [[nodiscard]] platform::ui::CByteLimitEdit& Edit(int id) const;
    [[nodiscard]] int EffectRowCount() const;

private:
    void showEvent(QShowEvent* event) override;
    std::vector<std::string> m_names;
    std::vector<uint32_t> m_flags;
    bool m_prepared = false;
    platform::ui::CByteLimitEdit* m_title;
    platform::ui::CByteLimitEdit* m_artist;
    platform::ui::CByteLimitEdit* m_genre;
    QTableWidget* m_list;
    QGroupBox* m_group;
    std::vector<QWidget*> m_effectRows;
    std::vector<QLabel*> m_facts;
};

// Asked before the multiple-track dialog closes with changes: 0 replace all, 1 fill empty.
class CDlgSongConfirmMultiple final : public QDialog {
public:
    static constexpr int kReplaceId = 1307, kFillId = 1308;
    explicit CDlgSongConfirmMultiple(QWidget* parent = nullptr);
    int check = 0;
    void accept() override;
    [[nodiscard]] QRadioButton& Radio(int id) const;

private:
    QRadioButton* m_replace;
    QRadioButton* m_fill;
};

// Several tracks: artist and genre for all of them.
class CDlgSongPropMultiple final : public QDialog {
public:
    static constexpr int kArtistId = 1144, kGenreId = 1149, kLengthId = 1145, kFormatId = 1146, kCountId = 1153;
    explicit CDlgSongPropMultiple(QWidget* parent = nullptr);
    std::string artist, genre, length, format, count;
    bool artistChanged = false;
    bool genreChanged = false;
    int applyMode = 1; // 0 replace the texts of all tracks, 1 fill only empty ones
    void Prepare();
    void accept() override;
    [[nodiscard]] platform::ui::CByteLimitEdit& Edit(int id) const;
    // Runs the question; tests replace it.
    std::function<int(CDlgSongConfirmMultiple&)> runConfirm;

private:
    void showEvent(QShowEvent* event) override;
    bool m_prepared = false;
    platform::ui::CByteLimitEdit* m_artist;
    platform::ui::CByteLimitEdit* m_genre;
    std::vector<QLabel*> m_facts;
};

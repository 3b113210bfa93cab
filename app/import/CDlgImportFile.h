#pragma once
// The dialog in which the user chooses the sound files to import: the open-file dialog
// for several files, with rows of its own below the standard controls that describe the
// selected file, preview it through the sound pool with a position slider, and choose
// the bits per sample and sampling rate the import produces. UI thread.

#include "shell/common/ui/CFileDialogExt.h"

#include <QTimer>

#include <string>
#include <vector>

class CBwSoundPool;
class CLDProject;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QSlider;

class CDlgImportFile final : public CFileDialogExt {
    Q_OBJECT
public:
    // fileName is also the initial folder.
    CDlgImportFile(bool open, const QString& defaultExtension, const QString& fileName, bool autoPlay,
                   const std::string& filter, QWidget* parent = nullptr);
    ~CDlgImportFile() override;

    void SetSoundPool(CBwSoundPool* pool) noexcept { m_pool = pool; }
    // The project (not owned): its mode fills the format lists, its play list limits the count.
    void SetProject(CLDProject* project) noexcept { m_project = project; }
    // Runs the dialog: IDOK or IDCANCEL.
    int DoModal();

    void GetFormat(int& bits, int& rate) const noexcept
    {
        bits = m_bits;
        rate = m_rate;
    }
    [[nodiscard]] std::string GetFolder() const { return m_folder; }
    [[nodiscard]] bool IsAutoPlay() const noexcept { return m_autoPlay; }
    // 1 unless the last OK press was refused.
    [[nodiscard]] int IsAccepted() const noexcept { return m_accepted; }
    // The chosen files, links replaced by their targets.
    [[nodiscard]] std::vector<std::string> SelectedPaths() const;

    // The list positions that match a format: in a PCM project bits 0 or 64 with a rate
    // take the first bits entry; an unknown rate takes the first entry above the largest
    // rate, else the last. Both 0 in a DSD project.
    struct Positions {
        int bits = 0;
        int rate = 0;
    };
    [[nodiscard]] static Positions MatchFormat(bool dsdProject, const std::vector<int>& bitsList,
                                               const std::vector<int>& rateList, int bits, int rate);
    // "pos / dur" in whole seconds: "%H:%M:%S" with hours, else "  %M:%S" and "%M:%S  ".
    [[nodiscard]] static std::string FormatPreviewTime(int positionMs, int durationMs);

    // For tests and the layout: the rows of the dialog's own.
    [[nodiscard]] QLabel& Description() const noexcept { return *m_description; }
    [[nodiscard]] QLabel& TimeText() const noexcept { return *m_time; }
    [[nodiscard]] QComboBox& BitsList() const noexcept { return *m_bitsList; }
    [[nodiscard]] QComboBox& RateList() const noexcept { return *m_rateList; }
    [[nodiscard]] QPushButton& PlayButton() const noexcept { return *m_play; }
    [[nodiscard]] QPushButton& StopButton() const noexcept { return *m_stop; }
    [[nodiscard]] QCheckBox& AutoPlayBox() const noexcept { return *m_autoPlayBox; }
    [[nodiscard]] bool IsPlaying() const noexcept { return m_playing; }
    // Follows the current selection (the dialog's selection signal does it).
    void OnSelectionChanged();
    // The preview timer's work.
    void OnPreviewTimer();

public slots:
    void accept() override;

private:
    void BuildControls();
    void InitDone();
    [[nodiscard]] bool IsDsdProject() const;
    [[nodiscard]] int SectionCount() const;
    [[nodiscard]] std::string Describe(const std::string& path) const;
    void SelectFormat(int bits, int rate);
    void StartPreview(const std::string& path);
    void StopPreview();
    void ShowTime(int positionMs, int durationMs);

    CBwSoundPool* m_pool = nullptr;
    CLDProject* m_project = nullptr;
    std::string m_filter;
    bool m_autoPlay;
    bool m_playing = false;
    bool m_userBits = false;
    bool m_userRate = false;
    int m_bits = 0;
    int m_rate = 0;
    int m_accepted = 1;
    std::string m_folder;
    std::vector<int> m_bitsValues;
    std::vector<int> m_rateValues;
    QLabel* m_description = nullptr;
    QSlider* m_slider = nullptr;
    QLabel* m_time = nullptr;
    QPushButton* m_play = nullptr;
    QPushButton* m_stop = nullptr;
    QCheckBox* m_autoPlayBox = nullptr;
    QComboBox* m_bitsList = nullptr;
    QComboBox* m_rateList = nullptr;
    QTimer m_previewTimer;
};

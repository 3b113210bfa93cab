#pragma once
// The credits page of the about box: two columns of texts on white, read from top to
// bottom. Credits of technologies that are not installed are hidden and the entries
// below move up to close the gap. UI thread only.

#include <array>
#include <functional>

#include <QWidget>

class QLabel;

class CAboutDlg1 final : public QWidget {
    Q_OBJECT
public:
    static constexpr std::array<int, 11> kColumnA = {288, 1322, 289, 290, 1290, 1292, 1218, 1294, 1296, 1241, 1242};
    static constexpr std::array<int, 15> kColumnB = {291,  1323, 292,  293,  1291, 1298, 1299, 1219,
                                                     1305, 1306, 1295, 1297, 1266, 1239, 1240};

    // `dsdAvailable`: whether DSD can be used on this installation.
    explicit CAboutDlg1(bool dsdAvailable, QWidget* parent = nullptr);

    // Hides entry a of column A and entry b of column B and closes the gap.
    void HideCreditRow(int a, int b);

    [[nodiscard]] QLabel* EntryA(int index) const { return m_a.at(static_cast<std::size_t>(index)); }
    [[nodiscard]] QLabel* EntryB(int index) const { return m_b.at(static_cast<std::size_t>(index)); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void ApplyInstalledCredits(bool dsdAvailable);

    std::array<QLabel*, 11> m_a{};
    std::array<QLabel*, 15> m_b{};
};

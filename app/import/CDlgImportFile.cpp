/*
 * Extends a file dialog with a panel that describes the selected sound file, plays it as a preview
 * and chooses the bits and rate to import it with. DoModal fills the lists through InitDone and
 * runs the dialog; a change of the selection then goes through OnSelectionChanged, which updates
 * description, format and preview. m_playing ties the preview together: StartPreview sets it, the
 * timer polls the pool while it is set, and StopPreview clears it. The project decides which
 * formats are offered and whether they can be changed.
 */
#include "app/import/CDlgImportFile.h"

#include "model/play/CBwPlayList.h"
#include "model/project/CLDProject.h"
#include "shell/common/ImportTexts.h"
#include "shell/common/MessageBox.h"
#include "shell/stage/CHelpTopicRef.h"
#include "soundpool/CBwSoundPool.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <QStyle>

#include <cmath>

namespace {

// The path of the preview that runs, shared by every instance of the dialog.
std::string& LastPreviewPath()
{
    // The path alone does not mean that a preview runs, since OnSelectionChanged also stores a
    // file it has not played. Test m_playing along with it.
    static std::string path;
    return path;
}

// A pattern that matches without case: "*.wav" becomes "*.[wW][aA][vV]".
QString CaseFreePattern(const QString& pattern)
{
    QString out;
    for (const QChar c : pattern) {
        // Digits, dots, stars and letters without two cases pass through unchanged.
        if (c.isLetter() && c.toLower() != c.toUpper())
            out += QStringLiteral("[%1%2]").arg(c.toLower(), c.toUpper());
        else
            out += c;
    }
    return out;
}

// The play and stop icons of the program: a triangle and a square.
QIcon PreviewIcon(bool play)
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(40, 40, 40));
    painter.setPen(Qt::NoPen);
    if (play)
        painter.drawPolygon(QPolygonF({QPointF(4, 2), QPointF(13, 8), QPointF(4, 14)}));
    else
        painter.drawRect(4, 4, 8, 8);
    return QIcon(pixmap);
}

// Minutes wrap at 60 in both forms, so FormatPreviewTime asks for hours from 3600 seconds on. 3725
// seconds with hours give 01:02:05.
std::string ClockText(int seconds, bool hours)
{
    char text[32];
    if (hours)
        std::snprintf(text, sizeof text, "%02d:%02d:%02d", seconds / 3600, seconds / 60 % 60, seconds % 60);
    else
        std::snprintf(text, sizeof text, "%02d:%02d", seconds / 60 % 60, seconds % 60);
    return text;
}

std::string Canonical(const std::string& path)
{
    const QFileInfo info(QString::fromStdString(path));
    // Only a path that is itself a link is resolved. A link whose target is missing has an empty
    // canonical path and is kept as it is.
    if (info.isSymLink()) {
        const QString target = info.canonicalFilePath();
        if (!target.isEmpty())
            return target.toStdString();
    }
    return path;
}

} // namespace

CDlgImportFile::CDlgImportFile(bool open, const QString& defaultExtension, const QString& fileName, bool autoPlay,
                               const std::string& filter, QWidget* parent)
    : CFileDialogExt(open, defaultExtension, QString(), parent), m_filter(filter), m_autoPlay(autoPlay)
{
    if (!fileName.isEmpty())
        setDirectory(fileName);
    setFileMode(QFileDialog::ExistingFiles);
    // Keeps the patterns out of the filter list, where the bracketed forms made in InitDone would
    // be hard to read.
    setOption(QFileDialog::HideNameFilterDetails, true);
    BuildControls();
    // The end of a preview is noticed by this timer too, so the buttons can change up to about a
    // second late.
    m_previewTimer.setInterval(1000);
    connect(&m_previewTimer, &QTimer::timeout, this, [this] { OnPreviewTimer(); });
    connect(this, &QFileDialog::currentChanged, this, [this](const QString&) { OnSelectionChanged(); });
    connect(this, &QFileDialog::directoryEntered, this, [this](const QString&) {
        m_description->clear();
    });
}

CDlgImportFile::~CDlgImportFile()
{
    // Playback runs in the pool, not in the dialog, so it has to be stopped when the dialog goes
    // away by another road than accept. The child widgets StopPreview writes to still exist at
    // this point.
    if (m_playing)
        StopPreview();
}

void CDlgImportFile::BuildControls()
{
    auto* grid = qobject_cast<QGridLayout*>(layout());
    auto* panel = new QWidget(this);
    auto* rows = new QGridLayout(panel);
    rows->setContentsMargins(0, 0, 0, 0);
    auto* label = new QLabel(tr("File:"), panel);
    label->setObjectName("1269");
    m_description = new QLabel(panel);
    m_description->setObjectName("1267");
    rows->addWidget(label, 0, 0);
    rows->addWidget(m_description, 0, 1, 1, 5);
    m_play = new QPushButton(panel);
    m_play->setObjectName("1017");
    m_play->setIcon(PreviewIcon(true));
    m_stop = new QPushButton(panel);
    m_stop->setObjectName("1011");
    m_stop->setIcon(PreviewIcon(false));
    m_stop->setEnabled(false);
    m_slider = new QSlider(Qt::Horizontal, panel);
    m_slider->setObjectName("1007");
    m_time = new QLabel(panel);
    m_time->setObjectName("1019");
    auto* previewRow = new QHBoxLayout;
    previewRow->addWidget(m_play);
    previewRow->addWidget(m_stop);
    previewRow->addWidget(m_slider, 1);
    previewRow->addWidget(m_time);
    rows->addLayout(previewRow, 1, 0, 1, 6);
    m_autoPlayBox = new QCheckBox(tr("Play the selected file at once"), panel);
    m_autoPlayBox->setObjectName("1014");
    rows->addWidget(m_autoPlayBox, 2, 0, 1, 6);
    auto* formatLabel = new QLabel(tr("Import as:"), panel);
    formatLabel->setObjectName("1169");
    m_bitsList = new QComboBox(panel);
    m_bitsList->setObjectName("1172");
    auto* bitsLabel = new QLabel(tr("bits"), panel);
    bitsLabel->setObjectName("1170");
    m_rateList = new QComboBox(panel);
    m_rateList->setObjectName("1173");
    auto* rateLabel = new QLabel(tr("Hz"), panel);
    rateLabel->setObjectName("1171");
    auto* help = new QPushButton(tr("Help"), panel);
    help->setObjectName("1104");
    auto* formatRow = new QHBoxLayout;
    formatRow->addWidget(formatLabel);
    formatRow->addWidget(m_bitsList);
    formatRow->addWidget(bitsLabel);
    formatRow->addWidget(m_rateList);
    formatRow->addWidget(rateLabel);
    formatRow->addStretch();
    formatRow->addWidget(help);
    rows->addLayout(formatRow, 3, 0, 1, 6);
    // The panel goes into a new bottom row across all columns. When the dialog has no grid layout
    // the controls still exist, so the other methods can use their pointers.
    if (grid != nullptr)
        grid->addWidget(panel, grid->rowCount(), 0, 1, grid->columnCount());

    connect(m_play, &QPushButton::clicked, this, [this] {
        const std::vector<std::string> paths = SelectedPaths();
        if (!m_playing && !paths.empty())
            StartPreview(paths.front());
    });
    connect(m_stop, &QPushButton::clicked, this, [this] {
        if (m_playing)
            StopPreview();
    });
    connect(m_autoPlayBox, &QCheckBox::toggled, this, [this](bool on) { m_autoPlay = on; });
    // The activated signal comes from a choice by the user and not from setCurrentIndex, so these
    // flags tell SelectFormat which list it must leave alone.
    connect(m_bitsList, &QComboBox::activated, this, [this](int) { m_userBits = true; });
    connect(m_rateList, &QComboBox::activated, this, [this](int) { m_userRate = true; });
    // Pressing the slider holds the position display; releasing it seeks.
    connect(m_slider, &QSlider::sliderPressed, this, [this] {
        const std::vector<std::string> paths = SelectedPaths();
        if (!m_playing && !paths.empty())
            StartPreview(paths.front());
        // Stopped after StartPreview, which starts the timer itself; a running timer would move
        // the slider under the user's hand.
        m_previewTimer.stop();
    });
    connect(m_slider, &QSlider::sliderReleased, this, [this] {
        if (m_playing && m_pool != nullptr) {
            (void)m_pool->PlaybackSeek(m_slider->value());
            m_previewTimer.start();
        }
    });
    connect(help, &QPushButton::clicked, this, [this] {
        if (CHelpTopicRef* ref = GetHelpTopicRef())
            (void)ref->ShowHelp(parentWidget(), kProgramHelpMap, IsDsdProject() ? "ID_DSD_INPUTFILE" : "ID_PCM_INPUTFILE");
    });
}

bool CDlgImportFile::IsDsdProject() const
{
    return m_project != nullptr && m_project->GetMode() == 2;
}

// Stays 0 without a project or player. The count locks the format lists in InitDone and enters the
// limit in accept.
int CDlgImportFile::SectionCount() const
{
    int count = 0;
    if (m_project != nullptr && m_project->GetPlayer() != nullptr)
        (void)m_project->GetPlayer()->GetItemCount(count);
    return count;
}

void CDlgImportFile::InitDone()
{
    // The value lists and the boxes share one order, because positions found by MatchFormat serve
    // as box indexes. Rates run from high to low, as MatchFormat takes the first for the highest.
    m_bitsValues.clear();
    m_rateValues.clear();
    if (IsDsdProject()) {
        m_bitsValues = {64};
        m_rateValues = {44100};
    } else {
        m_bitsValues = {24, 16};
        m_rateValues = {192000, 176400, 96000, 88200, 48000, 44100};
    }
    m_bitsList->clear();
    for (int bits : m_bitsValues)
        m_bitsList->addItem(QString::number(bits));
    m_rateList->clear();
    for (int rate : m_rateValues)
        m_rateList->addItem(QString::number(rate));
    m_autoPlayBox->setChecked(m_autoPlay);
    ShowTime(0, 0);
    m_okText = LoadMessageText(8010);
    m_title = LoadMessageText(8009);
    // The lists start at the project's format; a project with content keeps it.
    if (m_project != nullptr) {
        int channels = 0, bits = 0, rate = 0;
        m_project->GetAudioFormat(channels, bits, rate);
        const Positions at = MatchFormat(IsDsdProject(), m_bitsValues, m_rateValues, bits, rate);
        m_bitsList->setCurrentIndex(at.bits);
        m_rateList->setCurrentIndex(at.rate);
        // Disabling the lists also keeps OnSelectionChanged from applying a file's format, since
        // it checks that both are enabled.
        const bool keep = SectionCount() > 0;
        m_bitsList->setEnabled(!keep);
        m_rateList->setEnabled(!keep);
    }
    m_description->clear();
    // Filters from the catalogue text: description and patterns alternating.
    AddFilterGroup({m_filter});
    QStringList filters;
    const QStringList plain = NameFilters();
    for (const QString& entry : plain) {
        // The last bracket is taken because the description may hold brackets of its own. For
        // "WAVE (*.wav)" the bracket is at 5 and the length is 12, so 5 characters, "*.wav", are
        // cut out and the entry becomes "WAVE (*.[wW][aA][vV])".
        const int open = entry.lastIndexOf('(');
        if (open < 0) {
            filters << entry;
            continue;
        }
        const QString patterns = entry.mid(open + 1, entry.size() - open - 2);
        QStringList free;
        for (const QString& p : patterns.split(' ', Qt::SkipEmptyParts))
            free << CaseFreePattern(p);
        filters << QStringLiteral("%1 (%2)").arg(entry.left(open).trimmed(), free.join(' '));
    }
    if (!filters.isEmpty())
        setNameFilters(filters);
}

int CDlgImportFile::DoModal()
{
    InitDone();
    // An empty text leaves the dialog's own title, and likewise its button label, in place.
    if (!m_title.empty())
        setWindowTitle(QString::fromStdString(m_title));
    if (!m_okText.empty())
        setLabelText(QFileDialog::Accept, QString::fromStdString(m_okText));
    return exec() == QDialog::Accepted ? IDOK : IDCANCEL;
}

std::vector<std::string> CDlgImportFile::SelectedPaths() const
{
    std::vector<std::string> paths;
    for (const QString& file : selectedFiles()) {
        // One name with a wildcard, such as a typed pattern, empties the whole result, so callers
        // treat it as no selection.
        if (file.contains('*') || file.contains('?'))
            return {};
        paths.push_back(Canonical(file.toStdString()));
    }
    return paths;
}

// Gives an empty text without a path or pool, when the pool cannot read the file, and for a kind
// not listed below. Bit rates are shown in thousands: 192000 becomes 192.
std::string CDlgImportFile::Describe(const std::string& path) const
{
    if (path.empty() || m_pool == nullptr)
        return {};
    int kind = 0, channels = 0, bits = 0, rate = 0, bitRate = 0;
    if (FAILED(m_pool->GetSoundQuality(path, &kind, &channels, &bits, &rate, &bitRate)))
        return {};
    switch (kind) {
    case 1:
        return FillTextId(8020, {std::to_string(bits), std::to_string(rate), std::to_string(channels)});
    case 2:
        return FillTextId(8022, {std::to_string(bitRate / 1000), std::to_string(rate), std::to_string(channels)});
    case 4:
    case 16:
        return FillTextId(8024, {std::to_string(channels)});
    default:
        return {};
    }
}

// Finds the list positions for a format. A DSD project or an empty list gets the default
// positions.
CDlgImportFile::Positions CDlgImportFile::MatchFormat(bool dsdProject, const std::vector<int>& bitsList,
                                                      const std::vector<int>& rateList, int bits, int rate)
{
    Positions at;
    if (dsdProject || bitsList.empty() || rateList.empty())
        return at;
    // A known rate with 0 or 64 bits takes the first entry: with the list 24, 16 that is 24. Other
    // bits that are not listed leave the default position.
    if (rate != 0 && (bits == 0 || bits == 64))
        bits = bitsList.front();
    for (size_t i = 0; i < bitsList.size(); ++i)
        if (bitsList[i] == bits)
            at.bits = static_cast<int>(i);
    at.rate = -1;
    for (size_t i = 0; i < rateList.size(); ++i)
        if (rateList[i] == rate)
            at.rate = static_cast<int>(i);
    // An unlisted rate above the first entry takes the first, any other the last. With 192000 down
    // to 44100, a rate of 384000 gives position 0, while 22050 gives position 5.
    if (at.rate < 0)
        at.rate = rate > rateList.front() ? 0 : static_cast<int>(rateList.size()) - 1;
    return at;
}

void CDlgImportFile::SelectFormat(int bits, int rate)
{
    const Positions at = MatchFormat(IsDsdProject(), m_bitsValues, m_rateValues, bits, rate);
    if (!m_userBits)
        m_bitsList->setCurrentIndex(at.bits);
    if (!m_userRate)
        m_rateList->setCurrentIndex(at.rate);
}

void CDlgImportFile::OnSelectionChanged()
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const std::vector<std::string> paths = SelectedPaths();
    m_description->setText(paths.size() == 1 ? QString::fromStdString(Describe(paths.front())) : QString());
    // The first file whose format the pool can read decides for the whole selection; later files
    // are not asked.
    if (m_bitsList->isEnabled() && m_rateList->isEnabled() && m_pool != nullptr)
        for (const std::string& path : paths) {
            int bits = 0, rate = 0;
            if (QFileInfo(QString::fromStdString(path)).isFile() && SUCCEEDED(m_pool->GetSoundQuality(path, &bits, &rate))) {
                SelectFormat(bits, rate);
                break;
            }
        }
    QApplication::restoreOverrideCursor();

    const std::string first = paths.empty() ? std::string() : paths.front();
    // An empty selection and a folder both end here, as neither is a file.
    if (!QFileInfo(QString::fromStdString(first)).isFile()) {
        if (m_playing)
            StopPreview();
        ShowTime(0, 0);
        return;
    }
    // The signal may come again for the file that is playing; its preview then runs on instead of
    // starting over.
    if (m_playing && first == LastPreviewPath())
        return;
    if (m_playing)
        StopPreview();
    if (m_autoPlay) {
        StartPreview(first);
    } else {
        int duration = 0;
        if (m_pool != nullptr)
            (void)m_pool->GetSoundDuration(first, &duration);
        ShowTime(0, duration);
    }
    LastPreviewPath() = first;
}

// Callers make sure that no preview runs. If the pool fails to load or start the file, m_playing
// stays false and the buttons and timer are left as they were; the wait cursor is restored either
// way.
void CDlgImportFile::StartPreview(const std::string& path)
{
    if (m_pool == nullptr)
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    if (SUCCEEDED(m_pool->PlaybackFile(path)) && SUCCEEDED(m_pool->PlaybackStart())) {
        m_playing = true;
        LastPreviewPath() = path;
        int duration = 0;
        (void)m_pool->PlaybackDuration(&duration);
        ShowTime(0, duration);
        m_play->setEnabled(false);
        m_stop->setEnabled(true);
        m_previewTimer.start();
    }
    QApplication::restoreOverrideCursor();
}

// Returns the display to 0 but keeps the duration, so the file can be played again from the panel.
// Without a pool the duration shows as 0.
void CDlgImportFile::StopPreview()
{
    m_previewTimer.stop();
    m_play->setEnabled(true);
    m_stop->setEnabled(false);
    int duration = 0;
    if (m_pool != nullptr) {
        (void)m_pool->PlaybackStop();
        (void)m_pool->PlaybackDuration(&duration);
    }
    m_playing = false;
    ShowTime(0, duration);
}

void CDlgImportFile::OnPreviewTimer()
{
    if (!m_playing || m_pool == nullptr)
        return;
    int playing = 0;
    // A failed query counts as the end of the preview, so the play button becomes usable again in
    // that case as well.
    if (SUCCEEDED(m_pool->PlaybackPlaying(&playing)) && playing != 0) {
        int position = 0, duration = 0;
        (void)m_pool->PlaybackPosition(&position);
        (void)m_pool->PlaybackDuration(&duration);
        ShowTime(position, duration);
    } else {
        StopPreview();
    }
}

std::string CDlgImportFile::FormatPreviewTime(int positionMs, int durationMs)
{
    // Rounding to whole seconds comes before the choice of the form, so 3599600 ms is 3600 s and
    // shows as 01:00:00. The two spaces stand in for missing hours: 65400 ms of 3725000 ms gives "
    // 01:05 / 01:02:05".
    const int position = static_cast<int>(positionMs * 0.001 + 0.5);
    const int duration = static_cast<int>(durationMs * 0.001 + 0.5);
    const std::string first = position >= 3600 ? ClockText(position, true) : "  " + ClockText(position, false);
    const std::string second = duration >= 3600 ? ClockText(duration, true) : ClockText(duration, false) + "  ";
    return first + " / " + second;
}

void CDlgImportFile::ShowTime(int positionMs, int durationMs)
{
    // The range is set first because a slider clamps its value to the current range. Setting the
    // value here does not seek, as seeking hangs on the release signal.
    m_slider->setRange(0, std::max(0, durationMs));
    m_slider->setValue(positionMs);
    m_time->setText(QString::fromStdString(FormatPreviewTime(positionMs, durationMs)));
}

void CDlgImportFile::accept()
{
    m_accepted = 1;
    const std::vector<std::string> paths = SelectedPaths();
    size_t count = 0;
    for (const std::string& path : paths)
        if (QFileInfo::exists(QString::fromStdString(path)))
            ++count;
    // The project's items and the new files together must stay below 100: 97 items and 2 files
    // pass, 97 and 3 are refused. A refusal keeps the dialog open and a running preview playing.
    // With no existing path the check is skipped and the base class handles the input.
    if (count > 0 && static_cast<size_t>(SectionCount()) + count >= 100) {
        (void)ShowMessageId(8011, MB_ICONEXCLAMATION);
        m_accepted = 0;
        return;
    }
    m_bits = m_bitsList->currentText().toInt();
    m_rate = m_rateList->currentText().toInt();
    m_folder = directory().absolutePath().toStdString();
    if (m_playing)
        StopPreview();
    CFileDialogExt::accept();
}

/*
 * Lets the user pick a source project and the target's format, name and folder, then runs one
 * conversion from inside accept(). accept() makes the target project, opens the controller,
 * registers the dialog as its callback and sits in the progress dialog's exec() while a timer
 * polls the controller. The controller's end signals lead to EndRun(), which posts the close
 * message that lets exec() return. m_success then decides: true closes this dialog, false removes
 * the run's files and leaves it open for another try. The target has to outlive the controller's
 * Close(), since the controller works on it through a plain pointer.
 */
#include "output/conversion/CDlgProjectConvertSetup.h"

#include "model/helpers/CBWRegistry.h"
#include "model/helpers/PathHelpers.h"
#include "model/helpers/Trace.h"
#include "output/conversion/CDlgProjectConvertProgress.h"
#include "output/conversion/CLDControllerConvertImp.h"
#include "output/work/WorkFolders.h"
#include "platform/messages/Messages.h"
#include "shell/common/ImportTexts.h"
#include "shell/common/MessageBox.h"
#include "shell/stage/RegisteredMessages.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

constexpr int kTimerPeriodMs = 1000;
const char* const kBits[] = {"24", "16"};
const char* const kRates[] = {"192000", "176400", "96000", "88200", "48000", "44100"};

CBWRegistry ConvertSettings()
{
    CBWRegistry reg;
    reg.SetKey("Quenvar Corporation", "Marovane Loomdeck", "Settings\\Convert");
    return reg;
}

// The first entry that begins with the text.
void SelectStartingWith(QComboBox& combo, const std::string& text)
{
    // Without a match the selection stays as it was. An empty text matches entry 0, and "4" would
    // take "48000" because it stands before "44100".
    for (int i = 0; i < combo.count(); ++i)
        if (combo.itemText(i).startsWith(QString::fromStdString(text))) {
            combo.setCurrentIndex(i);
            return;
        }
}

} // namespace

CDlgProjectConvertSetup::CDlgProjectConvertSetup(CLDControllerConvertImp& controller, QWidget* parent)
    : QDialog(parent), m_controller(controller), m_sources(new QComboBox(this)), m_bits(new QComboBox(this)),
      m_rates(new QComboBox(this)), m_name(new QLineEdit(this)), m_folder(new QLineEdit(this)),
      m_effect(new QCheckBox(tr("&Effect"), this)), m_ok(new QPushButton(tr("OK"), this))
{
    // OnFinished() and OnError() post to this target, so the end of a run is handled after the
    // controller's own call has returned.
    m_window = std::make_unique<platform::MessageTarget>(
        "CDlgProjectConvertSetup", [this](platform::Message& message) { return OnMessage(message); });
    m_sources->setObjectName("1102");
    m_bits->setObjectName("1103");
    m_rates->setObjectName("1107");
    m_name->setObjectName("1257");
    m_folder->setObjectName("1155");
    m_effect->setObjectName("1259");
    m_ok->setObjectName("1");
    m_effect->setChecked(true);
    auto* cancel = new QPushButton(tr("Cancel"), this);
    cancel->setObjectName("2");
    auto* help = new QPushButton(tr("&Help"), this);
    help->setObjectName("57670");

    auto* sourceGroup = new QGroupBox(tr("Source"), this);
    sourceGroup->setObjectName("1246");
    auto* sourceForm = new QFormLayout(sourceGroup);
    sourceForm->addRow(m_sources);
    auto* bitsLabel = new QLabel(tr("Bits per sample"), this);
    auto* bitsUnit = new QLabel(tr("bits"), this);
    auto* rateLabel = new QLabel(tr("Sampling rate"), this);
    auto* rateUnit = new QLabel(tr("Hz"), this);
    int id = 1260;
    for (QLabel* label : {bitsLabel, bitsUnit, rateLabel, rateUnit}) {
        label->setObjectName(QString::number(id++));
        m_formatLabels.push_back(label);
    }
    auto* bitsRow = new QHBoxLayout;
    bitsRow->addWidget(m_bits);
    bitsRow->addWidget(bitsUnit);
    auto* rateRow = new QHBoxLayout;
    rateRow->addWidget(m_rates);
    rateRow->addWidget(rateUnit);
    auto* targetGroup = new QGroupBox(tr("New project"), this);
    targetGroup->setObjectName("1247");
    auto* targetForm = new QFormLayout(targetGroup);
    targetForm->addRow(bitsLabel, bitsRow);
    targetForm->addRow(rateLabel, rateRow);
    targetForm->addRow(m_effect);
    targetForm->addRow(tr("&Name"), m_name);
    targetForm->addRow(tr("&Folder"), m_folder);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(help);
    buttons->addStretch();
    buttons->addWidget(m_ok);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(sourceGroup);
    layout->addWidget(targetGroup);
    layout->addLayout(buttons);
    resize(460, 320);

    for (const char* b : kBits)
        m_bits->addItem(b);
    for (const char* r : kRates)
        m_rates->addItem(r);
    m_timer.setInterval(kTimerPeriodMs);
    connect(&m_timer, &QTimer::timeout, this, [this] { OnTimer(); });
    connect(m_ok, &QPushButton::clicked, this, [this] { accept(); });
    connect(cancel, &QPushButton::clicked, this, [this] { reject(); });
    connect(m_sources, &QComboBox::currentIndexChanged, this, [this] {
        if (m_initialised)
            RefreshName();
    });
}

CDlgProjectConvertSetup::~CDlgProjectConvertSetup()
{
    // The timer's slot uses m_progress and the message handler uses the whole dialog, so both
    // sources of calls end before the members are destroyed.
    m_timer.stop();
    m_progress.reset();
    m_window.reset();
}

void CDlgProjectConvertSetup::SetProjects(std::vector<CLDModelProject*> projects, int preselect)
{
    m_projects = std::move(projects);
    m_preselect = preselect;
    m_initialised = false;
    InitDialog();
}

void CDlgProjectConvertSetup::showEvent(QShowEvent* event)
{
    InitDialog();
    QDialog::showEvent(event);
}

void CDlgProjectConvertSetup::InitDialog()
{
    // showEvent() comes at each showing; without this test it would throw away what the user has
    // typed or chosen.
    if (m_initialised)
        return;
    // clear() and the first addItem() both move the current index; the single RefreshName() below
    // replaces the signals they would send.
    m_sources->blockSignals(true);
    m_sources->clear();
    for (CLDModelProject* p : m_projects)
        m_sources->addItem(QString::fromStdString(p->GetName()));
    if (m_preselect >= 0 && m_preselect < m_sources->count())
        m_sources->setCurrentIndex(m_preselect);
    m_sources->blockSignals(false);
    m_name->setModified(false);
    (void)GetWorkDirectory(m_workDirectory);
    m_folder->setText(QString::fromStdString(m_workDirectory));
    const CBWRegistry settings = ConvertSettings();
    std::string bits = "16", rate = "44100", effect;
    (void)settings.ReadString("BitsPerSample", bits);
    (void)settings.ReadString("Frequency", rate);
    (void)settings.ReadString("Effect", effect);
    // Only a stored "0" takes the tick away; an empty value counts as on.
    m_effect->setChecked(effect != "0");
    SelectStartingWith(*m_bits, bits);
    SelectStartingWith(*m_rates, rate);
    m_initialised = true;
    RefreshName();
}

CLDModelProject* CDlgProjectConvertSetup::SelectedSource() const
{
    // The list was filled in the order of m_projects, so its index is the project's index; an
    // empty list gives -1 and so null.
    const int index = m_sources->currentIndex();
    return index >= 0 && index < static_cast<int>(m_projects.size()) ? m_projects[static_cast<size_t>(index)] : nullptr;
}

void CDlgProjectConvertSetup::RefreshFormatControls(CLDModelProject& project)
{
    // A PCM source becomes a DSD project (no format to choose); a DSD source a PCM one.
    const bool pcmSource = project.GetMode() == 1;
    m_bits->setVisible(!pcmSource);
    m_rates->setVisible(!pcmSource);
    for (QLabel* label : m_formatLabels)
        label->setVisible(!pcmSource);
    m_effect->setVisible(pcmSource);
    m_effect->setEnabled(pcmSource);
}

void CDlgProjectConvertSetup::RefreshName()
{
    // An emptied field goes back to automatic naming: the flag is cleared and the code below fills
    // in a new name.
    if (m_name->text().isEmpty())
        m_name->setModified(false);
    CLDModelProject* project = SelectedSource();
    if (project == nullptr)
        return;
    RefreshFormatControls(*project);
    const bool pcm = project->GetMode() == 1;
    // A PCM source may have at most two channels; with three or more, OK and the name are
    // disabled. A DSD source is not checked for channels.
    const bool allowed = !pcm || project->GetAudioFormat().channels < 3;
    m_ok->setEnabled(allowed);
    m_name->setEnabled(allowed);
    // A name the user typed is kept, and the folder with it. setText() below clears the modified
    // flag, so a generated name is replaced when another source is chosen.
    if (m_name->isModified())
        return;
    const std::string name = allowed ? FillTextId(pcm ? 12025 : 12024, {project->GetName()}) : std::string();
    m_name->setText(QString::fromStdString(name));
    // The name is appended without a separator, so the work directory has to end in one. With no
    // name the folder is the bare work directory.
    std::string destination = m_workDirectory;
    if (!name.empty()) {
        std::string valid = name;
        MakeValidFileName(valid);
        destination += valid;
        (void)MakeUniqueFileName(destination);
    }
    m_folder->setText(QString::fromStdString(destination));
}

void CDlgProjectConvertSetup::accept()
{
    // exec() further down runs an event loop, so accept() can be entered again while a conversion
    // is under way.
    if (m_progress)
        return;
    const std::string name = m_name->text().toStdString();
    if (ContainsInvalidFileNameChar(name)) {
        (void)ShowMessageId(12010, MB_ICONEXCLAMATION);
        return;
    }
    m_source = SelectedSource();
    if (m_source == nullptr || !m_ok->isEnabled())
        return;
    m_target = m_controller.GetConvertTarget(name);
    if (!m_target)
        return;
    const bool dsdSource = m_source->GetMode() == 2;
    CBWRegistry settings = ConvertSettings();
    if (dsdSource) {
        if (!settings.WriteString("Frequency", m_rates->currentText().toStdString(), true) ||
            !settings.WriteString("BitsPerSample", m_bits->currentText().toStdString(), true)) {
            (void)ShowMessageId(5002, MB_ICONSTOP);
            m_target.reset();
            return;
        }
    } else {
        (void)settings.WriteString("Effect", m_effect->isChecked() ? "1" : "0", true);
    }

    std::string destination = m_folder->text().toStdString();
    // A trailing slash would add an empty last element to the path, and the prefix test in
    // RemoveWhatTheRunMade() would then match no file. "/a/new//" becomes "/a/new", while "/"
    // stays.
    while (destination.size() > 1 && destination.back() == '/')
        destination.pop_back();
    m_destination = destination;
    std::error_code ec;
    // Has to be read before create_directories(): false lets RemoveWhatTheRunMade() delete the
    // whole folder. symlink_status() doesn't follow links, so a dangling link counts as existing.
    m_destinationExisted = fs::exists(fs::symlink_status(destination, ec));
    m_target->SetFileName(GetFileTitleExt(destination));
    m_target->SetFolder(destination);
    if (dsdSource) {
        m_target->SetMode(1);
        m_target->SetAudioFormat({2, m_bits->currentText().toInt(), m_rates->currentText().toInt()});
    } else {
        m_target->SetMode(2);
    }
    if (!m_destinationExisted)
        fs::create_directories(destination, ec);

    (void)m_controller.SetEffectBypass(m_source->Model(), m_effect->isChecked() ? 0 : 1);
    // Without its device the run would never hear its end.
    const HRESULT opened = m_controller.Open();
    // From here the controller calls into this dialog; each way out below sets the callback back
    // to null.
    m_controller.SetCallback(this);
    if (FAILED(opened) || FAILED(m_controller.SetProjects(m_source, m_target.get()))) {
        (void)m_controller.Close();
        m_controller.SetCallback(nullptr);
        m_target.reset();
        RemoveWhatTheRunMade();
        (void)ShowMessageId(12016, MB_ICONEXCLAMATION);
        return;
    }
    auto pause = [this](int flag) { return m_controller.Pause(flag); };
    m_progress = std::make_unique<CDlgProjectConvertProgress>(pause, this);
    m_progress->m_maximum = 100.0;
    m_progress->m_showTimeLeft = true;
    m_progress->m_askBeforeCancel = true;
    m_progress->m_threshold = 1;
    m_progress->m_titleId = dsdSource ? 12018 : 12017;
    m_progress->m_questionId = 12015;
    m_progress->m_sourceName = m_source->GetName();
    m_progress->m_targetName = m_target->GetName();
    m_success = false;

    const HRESULT hr = m_controller.StartConvert();
    // StartConvert() may already have flattened the source, and Close() puts that back. Close()
    // also writes to the target, so m_target is reset after it. Lack of disk space and a too large
    // file have texts of their own; other failures share 12016.
    if (FAILED(hr)) {
        m_progress.reset();
        (void)m_controller.Close();
        m_controller.SetCallback(nullptr);
        m_target.reset();
        RemoveWhatTheRunMade();
        (void)ShowMessageId(hr == kConvertShortOfDisk ? 12031 : hr == kConvertFileTooLarge ? 12033 : 12016,
                            MB_ICONEXCLAMATION);
        return;
    }
    // exec() returns once EndRun() has posted the close message. Until then the timer ticks and
    // the controller's signals are handled inside it.
    m_timer.start();
    (void)m_progress->exec();
    m_timer.stop();
    m_progress.reset();
    m_controller.SetCallback(nullptr);
    if (m_success) {
        QDialog::accept();
        return;
    }
    // Reached after a failure or a cancel: this dialog isn't closed, so the user can change the
    // choice and start again.
    RemoveWhatTheRunMade();
}

void CDlgProjectConvertSetup::RemoveWhatTheRunMade()
{
    // An empty folder has no path elements, so the prefix test below would accept each written
    // file wherever it lies.
    if (m_destination.empty())
        return;
    std::error_code ec;
    if (!m_destinationExisted) {
        // Only this conversion made the folder; links in it are removed, not followed.
        fs::remove_all(m_destination, ec);
        return;
    }
    // The user's own folder keeps whatever the conversion did not write.
    const fs::path folder = fs::path(m_destination).lexically_normal();
    for (const std::string& file : m_controller.WrittenFiles()) {
        const fs::path path = fs::path(file).lexically_normal();
        // Compares whole path elements, so for "/a/new" the file "/a/new/1.wav" is inside and
        // "/a/new2/1.wav" isn't. Reaching folder.end() means all of the folder's elements matched;
        // the normal form above has resolved ".." first.
        const auto [end, ignored] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
        (void)ignored;
        if (end == folder.end())
            fs::remove(path, ec);
    }
}

void CDlgProjectConvertSetup::OnTimer()
{
    if (!m_progress)
        return;
    if (m_progress->IsCancelRequested()) {
        (void)m_controller.Stop();
        return;
    }
    int percent = 0, seconds = 0;
    (void)m_controller.GetProgress(&percent, &seconds);
    m_progress->m_current = percent;
    m_progress->m_secondsLeft = seconds;
    m_progress->Refresh();
}

void CDlgProjectConvertSetup::OnProgress()
{
    // The figures are dropped, but the call lets the controller note its first time left, on which
    // its estimate for a DSD target rests.
    int percent = 0, seconds = 0;
    (void)m_controller.GetProgress(&percent, &seconds);
}

void CDlgProjectConvertSetup::OnFinished()
{
    m_timer.stop();
    if (m_progress) {
        m_progress->m_current = 100;
        m_progress->m_secondsLeft = 0;
        m_progress->Refresh();
    }
    // Provisional: EndRun() takes it back if the new project can't be saved.
    m_success = true;
    (void)platform::PostMessage(m_window->Handle(), g_msgProjectConvertCompleted, 12014, 1);
}

void CDlgProjectConvertSetup::OnCancelled()
{
    m_timer.stop();
    EndRun(false);
}

void CDlgProjectConvertSetup::OnError(HRESULT code)
{
    TracePrintf(1, "CDlgProjectConvertSetup: the conversion failed (0x%08X)", static_cast<unsigned>(code));
    // lParam 0 makes OnMessage() end the run without saving, and 12016 is the text it shows.
    m_success = false;
    (void)platform::PostMessage(m_window->Handle(), g_msgProjectConvertCompleted, 12016, 0);
}

platform::LResult CDlgProjectConvertSetup::OnMessage(platform::Message& message)
{
    if (message.id != g_msgProjectConvertCompleted)
        return 0;
    const auto text = static_cast<uint32_t>(message.wParam);
    // An open cancel question goes first: the run has ended.
    if (m_progress)
        m_progress->CloseQuestion();
    // The new project is saved before the user hears how the run ended: a failed save
    // ends it as a failure (and the run's files go).
    EndRun(message.lParam != 0);
    // EndRun() has cleared m_success if the save failed, and the text for success then gives way
    // to the one for failure.
    const uint32_t shown = text == 12014 && !m_success ? 12016 : text;
    if (const int64_t clipped = m_controller.GetClippedSampleCount(); shown == 12014 && clipped > 0) {
        (void)ShowMessageText(LoadMessageText(12014) + "\n\n" + FillTextId(11137, {std::to_string(clipped)}),
                              MB_ICONINFORMATION);
        return 0;
    }
    (void)ShowMessageId(shown, shown == 12014 ? MB_ICONINFORMATION : MB_ICONEXCLAMATION);
    return 0;
}

void CDlgProjectConvertSetup::EndRun(bool save)
{
    if (!m_target)
        return;
    if (m_progress)
        (void)platform::PostMessage(m_progress->Target(), g_msgSingleProgressClose);
    (void)m_controller.Close();
    // Close() has to come first: it puts the divisions and fades into the target, and saving
    // before it would lose them.
    if (save && !m_controller.SaveProject(*m_target))
        m_success = false;
    m_target.reset();
}

/*
 * Supplies the stage views for output to files and discs: choosing the folder, choosing the
 * format, and listing the tracks. Each view's Update reads the output controller and the project,
 * fills stage items found by name, and writes the settled values back to the controller.
 * OnViewCommand takes the other direction, turning a user's command into controller settings and
 * refreshing whatever depends on them. The wave format view also reaches across to the wave file
 * view to redo its registration state. AddOutputViewParts at the end ties class names to factories
 * for these views.
 */
#include "output/views/OutputViews.h"

#include "model/helpers/PathHelpers.h"
#include "model/play/CBwPlayList.h"
#include "model/project/CLDProject.h"
#include "output/controllers/OutputParts.h"
#include "platform/ui/stage/CZuStage.h"
#include "shell/common/MessageBox.h"
#include "shell/stage/ProgramParts.h"

#include <QFileDialog>
#include <QString>

#include <cstdio>
#include <ctime>
#include <filesystem>

using platform::ui::stage::CZuCommand;
using platform::ui::stage::CZuItem;
using platform::ui::stage::CZuItemCheckBox;
using platform::ui::stage::CZuItemComboBox;
using platform::ui::stage::CZuItemListView;
using platform::ui::stage::EqualsNoCase;

namespace {
// A check box's command: "ON"/"OFF" as the layout gives it, else its new state.
std::string OnOff(const CZuCommand& command)
{
    // The text is passed on as it stands, even when it is neither word, so callers that must
    // ignore anything else test for both "ON" and "OFF".
    if (!command.texts[0].empty())
        return command.texts[0];
    return command.Int(0) != 0 ? "ON" : "OFF";
}
} // namespace

// ---------------------------------------------------------------- file views

CLDSelectOutputFile::CLDSelectOutputFile(bool dsd)
    : CLDSelectOutputView(dsd ? "CLDSelectOutputDsdFile" : "CLDSelectOutputWaveFile", dsd ? "SelectDsdFile" : "SelectWaveFile"),
      m_dsd(dsd)
{
}

// Turns a stem into the item name for this kind: "EditBoxSelect%sAlbumTitle" gives
// "EditBoxSelectDsdFileAlbumTitle" for DSD. The stem is itself the format string and gets one
// string argument, so it must hold no other conversion. A result over 159 characters is cut.
std::string CLDSelectOutputFile::Name(const char* stem) const
{
    // Stems hold "%s" where the kind's word goes.
    char name[160];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::snprintf(name, sizeof name, stem, m_dsd ? "DsdFile" : "WaveFile");
#pragma GCC diagnostic pop
    return name;
}

// Uses the project name once it has been made valid as a file name. When nothing is left of it, or
// there was no name, today's local date serves instead, so 5 March 2024 gives "2024-0305".
std::string CLDSelectOutputFile::FolderName(const std::string& projectName)
{
    std::string name = projectName;
    MakeValidFileName(name);
    if (!name.empty())
        return name;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    (void)localtime_r(&now, &local);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m%d", &local);
    return date;
}

// Tries the plain name first, then counts up from 1: with "Live" and "Live(1)" taken, the answer
// is "Live(2)". base is joined to the name as it stands, so it must already end in a separator.
std::string CLDSelectOutputFile::UniqueName(const std::string& base, const std::string& name)
{
    // The error_code overloads keep a failed lookup from throwing. symlink_status looks at a link
    // itself and not at its target, so even a dangling link makes a name taken.
    std::error_code ec;
    // Any entry of the name counts as taken: a file of that name would block the folder.
    if (!std::filesystem::exists(std::filesystem::symlink_status(base + name, ec)))
        return name;
    for (int n = 1;; ++n) {
        const std::string candidate = name + "(" + std::to_string(n) + ")";
        if (!std::filesystem::exists(std::filesystem::symlink_status(base + candidate, ec)))
            return candidate;
    }
}

// Works out a free folder path without creating the folder itself, then shows the path in the text
// box and hands it to the controller. Returns an empty string when there is no controller. Update
// and OnBrowse both come through here.
std::string CLDSelectOutputFile::MakeOutputFolder()
{
    CLDControllerOutput* controller = Controller();
    if (controller == nullptr)
        return {};
    std::string fallback, stored;
    (void)controller->GetDefaultWaveFileOutputDir(&fallback);
    // An empty stored directory counts as none. The default is written back as the setting, and
    // since the result of that write is ignored, the default is still used for this run if it
    // cannot be saved.
    if (!controller->GetWaveFileOutputDir(&stored) || stored.empty()) {
        stored = fallback;
        (void)controller->SetWaveFileOutputDir(stored);
    }
    // m_base is kept as a member because OnBrowse opens its dialog there. The separator has to be
    // added before UniqueName runs, which joins the two parts directly.
    m_base = stored;
    AppendBackslash(m_base);
    const std::string folder = m_base + UniqueName(m_base, FolderName(m_project != nullptr ? m_project->GetName() : std::string()));
    SetItemText(Name("TextBoxSelect%sOnStep3FileName"), folder);
    controller->SetOutputFolder(folder);
    return folder;
}

// Combines the user's stored choice with the controller's answer on whether this output can be
// registered, then sets the check box, the album fields and the controller alike. The stored
// choice is not cleared when registration is impossible, so the box comes back on once it is
// possible again.
void CLDSelectOutputFile::RefreshRegistration()
{
    CLDControllerOutput* controller = Controller();
    if (controller == nullptr)
        return;
    uint32_t choice = 1;
    // With no stored choice, registration starts out as on, and that value is saved.
    if (!controller->GetRegisterToMarovane(&choice)) {
        choice = 1;
        (void)controller->SetRegisterToMarovane(1);
    }
    int32_t registrable = 0;
    // A failed query counts as not registrable, whatever it may have left in the variable.
    if (FAILED(controller->IsRegistrableToDb(&registrable, m_dsd ? 1 : 0)))
        registrable = 0;
    auto* check = ItemAs<CZuItemCheckBox>(Name("CheckSelect%sOnSavePlayList"));
    if (!m_dsd) {
        // Both conditions must hold. With a stored choice of 1 but an output that cannot be
        // registered, the box is disabled and cleared and the controller gets 0.
        const bool on = registrable != 0 && choice == 1;
        if (check != nullptr) {
            check->SetEnable(registrable != 0);
            check->SetCheck(on);
        }
        controller->SetRegisterToLibrary(on ? 1 : 0);
        EnableItem(Name("EditBoxSelect%sAlbumColtrolsPlan"), on);
        return;
    }
    // For DSD the whole group is disabled at once, and the check box and the controller's setting
    // are left as they are.
    if (registrable == 0) {
        EnableItem("SelectDsdFileSavePlayListColtrolsPlan", false);
        return;
    }
    const bool on = choice == 1;
    if (check != nullptr) {
        check->SetEnable(true);
        check->SetCheck(on);
    }
    controller->SetRegisterToLibrary(on ? 1 : 0);
    EnableItem(Name("EditBoxSelect%sAlbumColtrolsPlan"), on);
}

// Fills the three album boxes from the playlist. A missing title falls back to the project name,
// then to the last part of the folder path, so "/music/Live(1)" shows "Live(1)". The fallbacks are
// only displayed here, not written to the playlist.
void CLDSelectOutputFile::ShowAlbumTexts(const std::string& folder)
{
    CBwPlayList* list = m_project != nullptr ? m_project->GetPlayer() : nullptr;
    if (list == nullptr)
        return;
    std::string title, artist, genre;
    (void)list->GetName(title);
    (void)list->GetArtist(artist);
    (void)list->GetGenre(genre);
    // A playlist was found only by way of the project, so m_project is not null from here on.
    if (title.empty())
        title = m_project->GetName();
    if (title.empty()) {
        const size_t slash = folder.find_last_of('/');
        title = slash == std::string::npos ? folder : folder.substr(slash + 1);
    }
    SetItemText(Name("EditBoxSelect%sAlbumTitle"), title);
    SetItemText(Name("EditBoxSelect%sAlbumArtist"), artist);
    SetItemText(Name("EditBoxSelect%sAlbumGenre"), genre);
}

// The folder is made first because its name is the last fallback for the album title. Without a
// controller or the folder text box on the stage nothing is touched. All paths return 1.
int32_t CLDSelectOutputFile::Update()
{
    CLDControllerOutput* controller = Controller();
    if (controller == nullptr || Item(Name("TextBoxSelect%sOnStep3FileName")) == nullptr)
        return 1;
    const std::string folder = MakeOutputFolder();
    if (m_dsd) {
        uint32_t show = 0, standard = 0;
        // The DSD registration group appears only if both queries succeed and both answers are
        // non-zero. Otherwise it is hidden, and filling its controls is skipped.
        const bool offered = controller->GetShowDsfRegist(&show) && show != 0 &&
                             controller->IsDsfInStandardConfiguration(&standard) && standard != 0;
        ShowItem("SelectDsdFileSavePlayListColtrolsPlan", offered);
        if (!offered)
            return 1;
    }
    RefreshRegistration();
    ShowAlbumTexts(folder);
    return 1;
}

// Copies one edited box into the playlist. field is a stem for Name, and which picks the property:
// 0 is the name, 1 the artist, anything else the genre.
void CLDSelectOutputFile::AlbumTextChanged(const char* field, int which)
{
    CBwPlayList* list = m_project != nullptr ? m_project->GetPlayer() : nullptr;
    CZuItem* box = Item(Name(field));
    if (list == nullptr || box == nullptr)
        return;
    std::string stored;
    (void)(which == 0 ? list->GetName(stored) : which == 1 ? list->GetArtist(stored) : list->GetGenre(stored));
    const std::string text = box->GetText();
    // Unchanged text returns early, so that the project is not marked modified for nothing. A
    // fallback title on display differs from an empty stored name, so a change command arriving
    // with it would store it.
    if (text == stored)
        return;
    (void)(which == 0 ? list->SetName(text) : which == 1 ? list->SetArtist(text) : list->SetGenre(text));
    MarkModified();
}

// Returns false only for a command name it does not know. A known command that cannot be carried
// out, for example without a controller, still counts as handled.
bool CLDSelectOutputFile::OnViewCommand(const CZuCommand& command)
{
    const std::string& name = command.name;
    CLDControllerOutput* controller = Controller();
    if (EqualsNoCase(name, "OnBrowse")) {
        if (controller == nullptr)
            return true;
        std::error_code ec;
        // The dialog should open in a directory that exists, so a missing base is created first.
        // The flag records that it was created here, so that only then is it removed again after
        // the dialog closes.
        const bool made = !std::filesystem::exists(m_base, ec) && std::filesystem::create_directories(m_base, ec);
        const QString chosen = QFileDialog::getExistingDirectory(nullptr, QString::fromStdString(LoadMessageText(11061)),
                                                                 QString::fromStdString(m_base));
        if (made)
            (void)std::filesystem::remove(std::filesystem::path(m_base), ec); // leaves a folder no longer empty
        // Cancelling gives an empty string and changes nothing. After a choice the folder is
        // worked out again, so that m_base, the text box and the controller all follow the new
        // directory.
        if (!chosen.isEmpty()) {
            (void)controller->SetWaveFileOutputDir(chosen.toStdString());
            (void)MakeOutputFolder();
        }
    } else if (EqualsNoCase(name, "OnDefaultDir")) {
    } else if (EqualsNoCase(name, "OnCheckSaveMarovane")) {
        const bool on = EqualsNoCase(OnOff(command), "ON");
        // A word that is neither ON nor OFF is ignored and does not count as a switch to off.
        if (controller == nullptr || (!on && !EqualsNoCase(OnOff(command), "OFF")))
            return true;
        controller->SetRegisterToLibrary(on ? 1 : 0);
        int32_t registrable = 1;
        // The choice is remembered for DSD without asking, since the test stops at m_dsd. For wave
        // it is remembered only while the output can be registered.
        if (m_dsd || (SUCCEEDED(controller->IsRegistrableToDb(&registrable, 0)) && registrable != 0))
            (void)controller->SetRegisterToMarovane(on ? 1 : 0);
        EnableItem(Name("EditBoxSelect%sAlbumColtrolsPlan"), on);
    } else if (EqualsNoCase(name, "OnAlbumTitleTextChanged")) {
        AlbumTextChanged("EditBoxSelect%sAlbumTitle", 0);
    } else if (EqualsNoCase(name, "OnAlbumArtistTextChanged")) {
        AlbumTextChanged("EditBoxSelect%sAlbumArtist", 1);
    } else if (EqualsNoCase(name, "OnAlbumGenreTextChanged")) {
        AlbumTextChanged("EditBoxSelect%sAlbumGenre", 2);
    } else {
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- format views

CLDSelectOutputWaveFileConv::CLDSelectOutputWaveFileConv()
    : CLDSelectOutputView("CLDSelectOutputWaveFileConv", "SelectWaveFileConv")
{
}

// Project mode 2 is what these views treat as DSD. No project counts as wave.
bool CLDSelectOutputWaveFileConv::IsDsd() const { return m_project != nullptr && m_project->GetMode() == 2; }

// Many controls exist twice, once per project kind, and this adds the ending that selects one:
// "ComboSelectWaveFileConvOnSampleBit" becomes "ComboSelectWaveFileConvOnSampleBitDsd" in a DSD
// project.
std::string CLDSelectOutputWaveFileConv::Kind(const char* stem) const { return std::string(stem) + (IsDsd() ? "Dsd" : "Wave"); }

// Both values are 0 without a project, which makes IsTqrAvailable answer false.
void CLDSelectOutputWaveFileConv::ProjectFormat(int32_t* bits, int32_t* rate) const
{
    int channels = 0, b = 0, r = 0;
    if (m_project != nullptr)
        m_project->GetAudioFormat(channels, b, r);
    *bits = b;
    *rate = r;
}

// The project itself must be 24 or 64 bits. From a wave project only 16-bit output at 44100 or
// 48000 qualifies; from a DSD project, 16 or 24 bits at 44100. So a 24-bit wave project sent to 16
// bits at 96000 gets false.
bool CLDSelectOutputWaveFileConv::IsTqrAvailable(int32_t bits, int32_t rate)
{
    int32_t projectBits = 0, projectRate = 0;
    ProjectFormat(&projectBits, &projectRate);
    if (Controller() == nullptr || (projectBits != 24 && projectBits != 64))
        return false;
    if (!IsDsd())
        return bits == 16 && (rate == 44100 || rate == 48000);
    return (bits == 16 || bits == 24) && rate == 44100;
}

// The controller decides both the value and whether it may be changed, so the box can be checked
// and disabled at once. It is run again after a change of bit depth or of downmix.
void CLDSelectOutputWaveFileConv::RefreshExtensible()
{
    CLDControllerOutput* controller = Controller();
    auto* box = ItemAs<CZuItemCheckBox>(Kind("CheckSelectWaveFileConvOnExtensible"));
    if (controller == nullptr || box == nullptr)
        return;
    int32_t value = 0, selectable = 0;
    controller->GetUseExtensible(&value, &selectable);
    box->SetEnable(selectable != 0);
    box->SetCheck(value != 0);
}

// The wave file view may be absent from the stage, or the item found may be of another type. The
// cast then gives null and nothing happens.
void CLDSelectOutputWaveFileConv::RefreshFileView()
{
    auto* view = dynamic_cast<CLDSelectOutputFile*>(Item("SelectWaveFileOnStep3HintPage", "CLDSelectOutputWaveFile"));
    if (view != nullptr)
        view->RefreshRegistration();
}

// Brings the dependent controls in line after the user picks a bit depth or rate. It reads the
// combo boxes, so they must already show the new selection.
void CLDSelectOutputWaveFileConv::FollowFormat()
{
    CLDControllerOutput* controller = Controller();
    auto* bitsBox = ItemAs<CZuItemComboBox>(Kind("ComboSelectWaveFileConvOnSampleBit"));
    auto* rateBox = ItemAs<CZuItemComboBox>(Kind("ComboSelectWaveFileConvOnSampleRate"));
    auto* tqr = ItemAs<CZuItemCheckBox>(IsDsd() ? "CheckSelectWaveFileConvOnTQRDirect" : "CheckSelectWaveFileConvOnTQR");
    if (controller == nullptr || bitsBox == nullptr || rateBox == nullptr)
        return;
    // atoi gives 0 for text without digits, and 0 matches none of the formats that allow TQR.
    const int32_t bits = std::atoi(bitsBox->GetString(bitsBox->GetCurSel()).c_str());
    const int32_t rate = std::atoi(rateBox->GetString(rateBox->GetCurSel()).c_str());
    int32_t projectBits = 0, projectRate = 0;
    ProjectFormat(&projectBits, &projectRate);
    // The conversion box shows whether the output differs from the project in either value: 24
    // bits at 96000 going to 24 bits at 48000 checks it.
    if (auto* convert = ItemAs<CZuItemCheckBox>(Kind("CheckSelectWaveFileConvOnConvSample")))
        convert->SetCheck(bits != projectBits || rate != projectRate);
    const bool available = IsTqrAvailable(bits, rate);
    bool use = false;
    // An unavailable format clears the box but leaves m_tqrPreference alone. A 24-bit wave project
    // moved from 16 bits at 44100 to 96000 and back therefore gets its check mark back.
    if (tqr != nullptr) {
        tqr->SetEnable(available);
        if (available)
            tqr->SetCheck(m_tqrPreference == 1);
        else
            tqr->SetCheck(false);
        use = available && tqr->IsChecked();
    }
    controller->SetUseTQR(use ? 1 : 0);
}

// The downmix choice belongs to one project, so a different project drops it, while setting the
// same one again keeps it. The comparison is made before the base class takes the new project.
void CLDSelectOutputWaveFileConv::SetProject(CLDProject* project)
{
    if (project != GetProject())
        m_downmix = false;
    CLDSelectOutputView::SetProject(project);
}

// Rebuilds the page from the controller in a fixed order: the TQR preference before the TQR box,
// the combo boxes before the values taken from them, and the format setters before the extensible
// box and the file view, which are refreshed last so that they see the settled format.
int32_t CLDSelectOutputWaveFileConv::Update()
{
    CLDControllerOutput* controller = Controller();
    if (controller == nullptr)
        return 1;
    const bool dsd = IsDsd();
    // A search can return several items of this name, and each gets the mode. The empty vector
    // lets the loop run zero times when there is no stage.
    for (CZuItem* plan : GetStage() != nullptr ? GetStage()->SearchItem("CheckSelectWaveFileConvDownmixColtrolsPlan")
                                               : std::vector<CZuItem*>{})
        plan->SetMode(dsd ? "ModeDsd" : "ModeWave");
    ShowItem("CheckSelectWaveFileConvSampleColtrolsPlanDsd", dsd);
    ShowItem("CheckSelectWaveFileConvSampleColtrolsPlanWave", !dsd);
    // With no stored preference, TQR starts out as wanted, and that is saved.
    if (!controller->GetEnableTQR(&m_tqrPreference)) {
        m_tqrPreference = 1;
        (void)controller->SetEnableTQR(1);
    }
    std::vector<int32_t> bitsChoices, rateChoices;
    int32_t bitsIndex = 0, rateIndex = 0;
    controller->GetBitsPerSampleChoices(&bitsChoices, &bitsIndex);
    controller->GetSampleRateChoices(&rateChoices, &rateIndex);
    int32_t bits = 0, rate = 0;
    if (auto* box = ItemAs<CZuItemComboBox>(Kind("ComboSelectWaveFileConvOnSampleBit"))) {
        box->ResetContent();
        for (const int32_t value : bitsChoices)
            (void)box->AddString(std::to_string(value));
        // A selection made here sends no command, so the user's next pick is not skipped.
        box->SetCurSel(bitsIndex);
        // An index outside the list leaves the value at 0, which the setters further down skip, so
        // the controller keeps its own bit depth. The sample rate below works the same way.
        bits = bitsIndex >= 0 && bitsIndex < static_cast<int32_t>(bitsChoices.size()) ? bitsChoices[static_cast<size_t>(bitsIndex)] : 0;
    }
    if (auto* box = ItemAs<CZuItemComboBox>(Kind("ComboSelectWaveFileConvOnSampleRate"))) {
        box->ResetContent();
        for (const int32_t value : rateChoices)
            (void)box->AddString(std::to_string(value));
        box->SetCurSel(rateIndex);
        rate = rateIndex >= 0 && rateIndex < static_cast<int32_t>(rateChoices.size()) ? rateChoices[static_cast<size_t>(rateIndex)] : 0;
    }
    int32_t high = 0;
    const bool highResolution = SUCCEEDED(controller->IsHighResolutionSource(&high)) && high != 0;
    bool use = false;
    if (auto* tqr = ItemAs<CZuItemCheckBox>(dsd ? "CheckSelectWaveFileConvOnTQRDirect" : "CheckSelectWaveFileConvOnTQR")) {
        // Without a valid bit depth selection there is no format to judge, so the box depends on
        // whether the source is high resolution. With one, IsTqrAvailable decides.
        bool enabled = highResolution;
        if (bitsIndex >= 0 && bitsIndex < static_cast<int32_t>(bitsChoices.size()))
            enabled = IsTqrAvailable(bits, rate);
        tqr->SetEnable(enabled);
        tqr->SetCheck(enabled && m_tqrPreference == 1);
        use = enabled && tqr->IsChecked();
    }
    controller->SetUseTQR(use ? 1 : 0);
    // Two channels are assumed in case the query leaves the value untouched.
    int32_t channels = 2;
    (void)controller->GetSongChannels(&channels);
    if (dsd) {
        (void)controller->SetOutputChannels(2);
    } else {
        // Folding down applies only to six channels. Six with the downmix choice made gives 2, six
        // without it gives 6, and a two-channel song stays at 2 with the box disabled.
        const bool fold = m_downmix && channels == 6;
        if (auto* downmix = ItemAs<CZuItemCheckBox>("CheckSelectWaveFileConvOnDownmix")) {
            downmix->SetCheck(fold);
            downmix->SetEnable(channels != 2);
        }
        (void)controller->SetOutputChannels(fold ? 2 : channels);
    }
    if (bits > 0)
        (void)controller->SetOutputBitsPerSample(bits);
    if (rate > 0)
        (void)controller->SetOutputSampleRate(rate);
    RefreshExtensible();
    // Read again once the format is in place and set back explicitly, so that the controller's
    // setting agrees with what RefreshExtensible has just shown.
    int32_t value = 0, selectable = 0;
    controller->GetUseExtensible(&value, &selectable);
    controller->SetUseExtensible(value);
    RefreshFileView();
    return 1;
}

// Without a controller every command is reported as handled. The boxes are looked up once here,
// and each branch checks those it needs, since any of them may be missing from the stage.
bool CLDSelectOutputWaveFileConv::OnViewCommand(const CZuCommand& command)
{
    CLDControllerOutput* controller = Controller();
    const std::string& name = command.name;
    if (controller == nullptr)
        return true;
    auto* bitsBox = ItemAs<CZuItemComboBox>(Kind("ComboSelectWaveFileConvOnSampleBit"));
    auto* rateBox = ItemAs<CZuItemComboBox>(Kind("ComboSelectWaveFileConvOnSampleRate"));
    auto* tqr = ItemAs<CZuItemCheckBox>(IsDsd() ? "CheckSelectWaveFileConvOnTQRDirect" : "CheckSelectWaveFileConvOnTQR");
    if (EqualsNoCase(name, "OnCheckConvSample")) {
        if (bitsBox == nullptr || rateBox == nullptr)
            return true;
        // ON applies the format the combo boxes show, skipping an empty entry. OFF goes back to
        // the project's own format and drops TQR, but leaves m_tqrPreference as it was, so a later
        // format pick can turn it on again.
        if (EqualsNoCase(OnOff(command), "ON")) {
            const std::string bits = bitsBox->GetString(bitsBox->GetCurSel());
            const std::string rate = rateBox->GetString(rateBox->GetCurSel());
            if (!bits.empty())
                (void)controller->SetOutputBitsPerSample(std::atoi(bits.c_str()));
            if (!rate.empty())
                (void)controller->SetOutputSampleRate(std::atoi(rate.c_str()));
            // A disabled box counts as off even if it is checked.
            controller->SetUseTQR(tqr != nullptr && tqr->IsEnabled() && tqr->IsChecked() ? 1 : 0);
        } else if (EqualsNoCase(OnOff(command), "OFF")) {
            int32_t bits = 0, rate = 0;
            ProjectFormat(&bits, &rate);
            (void)controller->SetOutputBitsPerSample(bits);
            (void)controller->SetOutputSampleRate(rate);
            controller->SetUseTQR(0);
            const int b = bitsBox->FindStringExact(std::to_string(bits));
            const int r = rateBox->FindStringExact(std::to_string(rate));
            // If the project's own value is not among the entries, the selection stays where it
            // is.
            if (b >= 0)
                bitsBox->SetCurSel(b);
            if (r >= 0)
                rateBox->SetCurSel(r);
            if (tqr != nullptr)
                tqr->SetCheck(false);
        }
    } else if (EqualsNoCase(name, "OnSampleRate") || EqualsNoCase(name, "OnSampleBit")) {
        // Depth and rate share this branch. The box position is used as an index into a freshly
        // fetched list of choices, which relies on Update having added the entries in the
        // controller's order. A position beyond the list is ignored.
        const bool isBits = EqualsNoCase(name, "OnSampleBit");
        CZuItemComboBox* box = isBits ? bitsBox : rateBox;
        if (box == nullptr || box->GetCurSel() < 0)
            return true;
        std::vector<int32_t> choices;
        int32_t selected = 0;
        if (isBits)
            controller->GetBitsPerSampleChoices(&choices, &selected);
        else
            controller->GetSampleRateChoices(&choices, &selected);
        const auto index = static_cast<size_t>(box->GetCurSel());
        if (index >= choices.size())
            return true;
        // If the controller refuses the value, the dependent controls are left as they were.
        if (FAILED(isBits ? controller->SetOutputBitsPerSample(choices[index]) : controller->SetOutputSampleRate(choices[index])))
            return true;
        FollowFormat();
        if (isBits)
            RefreshExtensible();
    } else if (EqualsNoCase(name, "OnCheckTQR")) {
        // Only a click on an enabled box changes the remembered preference, so a box cleared
        // because TQR was unavailable does not overwrite it.
        if (tqr != nullptr && tqr->IsEnabled()) {
            m_tqrPreference = tqr->IsChecked() ? 1 : 0;
            (void)controller->SetEnableTQR(m_tqrPreference);
            controller->SetUseTQR(tqr->IsChecked() ? 1 : 0);
        }
    } else if (EqualsNoCase(name, "OnCheckExtensible")) {
        // Here anything other than ON means off.
        controller->SetUseExtensible(EqualsNoCase(OnOff(command), "ON") ? 1 : 0);
    } else if (EqualsNoCase(name, "OnCheckDownmix")) {
        if (EqualsNoCase(OnOff(command), "ON"))
            (void)controller->SetOutputChannels(2);
        else if (EqualsNoCase(OnOff(command), "OFF"))
            (void)controller->SetOutputChannels(6);
        else
            return true;
        // Remembered so that the next Update folds down again for the same project. The two
        // refreshes follow the channel change because they ask the controller for its current
        // state.
        m_downmix = EqualsNoCase(OnOff(command), "ON");
        RefreshExtensible();
        RefreshFileView();
    } else {
        return false;
    }
    return true;
}

// One class serves both the DSF page and the disc page, whose formats are fixed and offer no depth
// or rate to pick. m_dsf selects the page for the life of the object.
CLDSelectOutputFixedConv::CLDSelectOutputFixedConv(bool dsf)
    : CLDSelectOutputView(dsf ? "CLDSelectOutputDsdFileConv" : "CLDSelectOutputCDRConv", dsf ? "SelectDsdFileConv" : "SelectCDRConv"),
      m_dsf(dsf)
{
}

// -1 means the user has not chosen yet, and Update then treats TQR as wanted. A different project
// returns to that state.
void CLDSelectOutputFixedConv::SetProject(CLDProject* project)
{
    if (project != m_project)
        m_tqrChoice = -1;
    CLDSelectOutputView::SetProject(project);
}

int32_t CLDSelectOutputFixedConv::Update()
{
    CLDControllerOutput* controller = Controller();
    if (controller == nullptr)
        return 1;
    if (m_dsf) {
        (void)controller->SetOutputSoundQuality(2, 64, 44100);
        return 1;
    }
    const bool dsd = m_project != nullptr && m_project->GetMode() == 2;
    if (GetStage() != nullptr) {
        for (CZuItem* plan : GetStage()->SearchItem("SelectCDRConvOnStep3ColtrolsPlan"))
            plan->SetVisible(dsd);
        for (CZuItem* plan : GetStage()->SearchItem("SelectCDRConvOnStep3ColtrolsPlanWave"))
            plan->SetVisible(!dsd);
    }
    auto* tqr = ItemAs<CZuItemCheckBox>(dsd ? "CheckSelectCDRConvOnTQRDirect" : "CheckSelectCDRConvOnTQR");
    int32_t high = 0;
    // When the query fails, the box is disabled and the controller's TQR setting is not touched.
    if (FAILED(controller->IsHighResolutionSource(&high))) {
        if (tqr != nullptr)
            tqr->SetEnable(false);
    } else {
        // Only an explicit refusal, 0, turns TQR off for a high resolution source. Both -1 and 1
        // leave it on, and any other source gets it off.
        const bool use = high != 0 && m_tqrChoice != 0;
        if (tqr != nullptr) {
            tqr->SetEnable(true);
            tqr->SetCheck(use);
        }
        controller->SetUseTQR(use ? 1 : 0);
    }
    const int32_t kind = controller->GetOutputKind();
    if (kind == kOutputCdr)
        (void)controller->SetOutputSoundQuality(2, 16, 44100);
    else if (kind == kOutputDsdDisc)
        (void)controller->SetOutputSoundQuality(2, 64, 44100);
    return 1;
}

// The DSF page has no commands of its own and declines them all. On the disc page the choice is
// kept in m_tqrChoice, as otherwise the next Update would return to the default.
bool CLDSelectOutputFixedConv::OnViewCommand(const CZuCommand& command)
{
    if (m_dsf || !EqualsNoCase(command.name, "OnCheckTQR"))
        return false;
    if (CLDControllerOutput* controller = Controller()) {
        if (EqualsNoCase(OnOff(command), "ON")) {
            controller->SetUseTQR(1);
            m_tqrChoice = 1;
        } else if (EqualsNoCase(OnOff(command), "OFF")) {
            controller->SetUseTQR(0);
            m_tqrChoice = 0;
        }
    }
    return true;
}

// ---------------------------------------------------------------- file song lists

CLDSelectOutputFileSongList::CLDSelectOutputFileSongList(const char* className, const char* group, bool dsd, bool dvra)
    : CLDSelectOutputView(className, group), m_dsd(dsd || dvra), m_dvra(dvra)
{
}

CLDSelectOutputWaveFileSongList::CLDSelectOutputWaveFileSongList()
    : CLDSelectOutputFileSongList("CLDSelectOutputWaveFileSongList", "SelectWaveFileSongList", false, false)
{
}

CLDSelectOutputDsdFileSongList::CLDSelectOutputDsdFileSongList() : CLDSelectOutputDsdFileSongList(false) {}

// Both variants pass true for DSD. The dvra flag changes the class, group and item names, and
// makes FillList leave out the artist and genre columns.
CLDSelectOutputDsdFileSongList::CLDSelectOutputDsdFileSongList(bool dvra)
    : CLDSelectOutputFileSongList(dvra ? "CLDSelectOutputDVRA1000FileSongList" : "CLDSelectOutputDsdFileSongList",
                                  dvra ? "SelectDVRA1000FileSongList" : "SelectDsdFileSongList", true, dvra)
{
}

// Rounds to the nearest second first, so 59.5 shows "01:00". The hours, taken modulo 24, appear
// only when they are at least 1: 3725.4 seconds gives "01:02:05".
std::string CLDSelectOutputFileSongList::FormatLength(double seconds)
{
    const auto whole = static_cast<long>(seconds + 0.5);
    const long hours = whole / 3600, minutes = (whole / 60) % 60, rest = whole % 60;
    char text[32];
    if (hours % 24 < 1)
        std::snprintf(text, sizeof text, "%02ld:%02ld", minutes, rest);
    else
        std::snprintf(text, sizeof text, "%02ld:%02ld:%02ld", hours % 24, minutes, rest);
    return text;
}

// Empties the list and writes one line per track. The controller is used without a check, so the
// callers make sure that it exists. With collapse set, the artist and genre columns are hidden and
// their width is given to the name column.
void CLDSelectOutputFileSongList::FillList(CZuItemListView& list, bool collapse)
{
    CLDControllerOutput* controller = Controller();
    list.DeleteAllLines();
    const int32_t count = controller->GetTrackCount();
    int32_t rate = 0;
    (void)controller->GetSampleRate(&rate);
    list.InsertLines(0, count);
    for (int32_t i = 0; i < count; ++i) {
        std::string name, title, artist;
        (void)controller->GetTrackTexts(i, &name, &title, &artist);
        double start = 0, end = 0;
        (void)controller->GetTrackTimes(i, &start, &end);
        // Track times are divided by the sample rate to get seconds: from 441000 to 882000 at
        // 44100 is 10 seconds. An unknown rate gives 0 and avoids the division.
        const double seconds = rate > 0 ? (end - start) / rate : 0.0;
        auto* line = list.GetLine(i);
        char number[16];
        std::snprintf(number, sizeof number, "%02ld", static_cast<long>(i + 1));
        line->SetColumnText("No.", number);
        line->SetColumnText("Name", name.empty() ? LoadMessageText(13003) : name);
        if (!m_dvra) {
            line->SetColumnText("Artist", artist);
            line->SetColumnText("Genre", m_project != nullptr ? m_project->GetPlayer()->GetSectionGenre(i) : std::string());
        }
        line->SetColumnText("Time", FormatLength(seconds));
        // DSD takes precedence over collapse, so a DSD list has the same line mode either way.
        line->SetMode(m_dsd ? "DsdFile" : collapse ? "WaveFile" : "Normal");
    }
    if (m_dsd)
        return;
    if (collapse) {
        // The widths are saved before being set to 0, and a later collapse that reads 0 keeps the
        // saved ones. The name width is saved only once, because afterwards it includes the other
        // two: 200, 80 and 60 give 340, and a second pass gives 340 again.
        const int artist = list.GetColumnWidth("Artist"), genre = list.GetColumnWidth("Genre");
        if (artist > 0)
            m_artistWidth = artist;
        if (genre > 0)
            m_genreWidth = genre;
        if (m_nameWidth == 0)
            m_nameWidth = list.GetColumnWidth("Name");
        (void)list.SetColumnWidth("Artist", 0);
        (void)list.SetColumnWidth("Genre", 0);
        (void)list.SetColumnWidth("Name", m_nameWidth + m_artistWidth + m_genreWidth);
    } else {
        // A saved width of 0 means nothing was collapsed before, so the column keeps its present
        // width.
        if (m_nameWidth > 0)
            (void)list.SetColumnWidth("Name", m_nameWidth);
        if (m_artistWidth > 0)
            (void)list.SetColumnWidth("Artist", m_artistWidth);
        if (m_genreWidth > 0)
            (void)list.SetColumnWidth("Genre", m_genreWidth);
    }
}

// Adds up the exact lengths and rounds once at the end, so the total can differ from the sum of
// the rows: three tracks of 10.4 seconds each show as 00:10 but total 31 seconds. With no tracks
// the count is blank, not "0".
void CLDSelectOutputFileSongList::Totals(CLDControllerOutput& controller, std::string* length, std::string* count) const
{
    const int32_t tracks = controller.GetTrackCount();
    int32_t rate = 0;
    (void)controller.GetSampleRate(&rate);
    double total = 0;
    for (int32_t i = 0; i < tracks; ++i) {
        double start = 0, end = 0;
        (void)controller.GetTrackTimes(i, &start, &end);
        total += rate > 0 ? (end - start) / rate : 0.0;
    }
    *length = controller.FormatTime(static_cast<int32_t>(total + 0.5), 1);
    *count = tracks > 0 ? std::to_string(tracks) : std::string();
}

// The page can hold two copies of the list, each with its own total labels. Whichever lists are
// present get filled, and the totals are worked out once for both; with neither present they are
// skipped.
void CLDSelectOutputWaveFileSongList::BuildList()
{
    CLDControllerOutput* controller = Controller();
    if (controller == nullptr)
        return;
    const bool collapse = controller->GetOutputKind() == kOutputWave;
    bool any = false;
    for (const char* name : {"WaveFileListViewSongs1", "WaveFileListViewSongs2"})
        if (auto* list = ItemAs<CZuItemListView>(name)) {
            FillList(*list, collapse);
            any = true;
        }
    if (!any)
        return;
    std::string length, count;
    Totals(*controller, &length, &count);
    SetItemText("WaveFileTotalTime1", length);
    SetItemText("WaveTotalTrack1", count);
    SetItemText("WaveFileTotalTime2", length);
    SetItemText("WaveTotalTrack2", count);
}

// The collapse argument has no effect here, since FillList returns before the column widths for
// DSD lists.
void CLDSelectOutputDsdFileSongList::BuildList()
{
    CLDControllerOutput* controller = Controller();
    if (controller == nullptr)
        return;
    auto* list = ItemAs<CZuItemListView>(m_dvra ? "DVRA1000FileListViewSongs" : "DsdFileListViewSongs");
    if (list == nullptr)
        return;
    FillList(*list, false);
    std::string length, count;
    Totals(*controller, &length, &count);
    SetItemText(m_dvra ? "DVRA1000FileTotalTime1" : "DsdFileTotalTime1", length);
    SetItemText(m_dvra ? "DVRA1000TotalTrack1" : "DsdTotalTrack1", count);
}

// Shared by the wave and DSD lists, whose own BuildList does the filling and copes with a missing
// controller.
int32_t CLDSelectOutputFileSongList::Update()
{
    if (m_dvra)
        EnableItem("CheckALLFileRename", true);
    BuildList();
    return 1;
}

// ---------------------------------------------------------------- registration

namespace {

// Gives a factory that ignores the stage it is passed and returns a new item owned by the caller.
// T needs a default constructor and must derive from CZuItem.
template <class T>
CProgramParts::ItemMaker MakerOf()
{
    return [](platform::ui::stage::CZuStage*) { return std::unique_ptr<CZuItem>(std::make_unique<T>()); };
}

} // namespace

// Each string names the class its maker creates. For the classes built above it repeats the name
// given to their constructor, and RefreshFileView looks up "CLDSelectOutputWaveFile" by the same
// text, so a rename has to be made in all of these places.
void AddOutputViewParts(CProgramParts& parts)
{
    parts.AddItemClass("CLDSelectOutputMain", MakerOf<CLDSelectOutputMain>());
    parts.AddItemClass("CLDSelectOutputWaveFile", MakerOf<CLDSelectOutputWaveFile>());
    parts.AddItemClass("CLDSelectOutputDsdFile", MakerOf<CLDSelectOutputDsdFile>());
    parts.AddItemClass("CLDSelectOutputWaveFileConv", MakerOf<CLDSelectOutputWaveFileConv>());
    parts.AddItemClass("CLDSelectOutputDsdFileConv", MakerOf<CLDSelectOutputDsdFileConv>());
    parts.AddItemClass("CLDSelectOutputCDRConv", MakerOf<CLDSelectOutputCDRConv>());
    parts.AddItemClass("CLDSelectOutputWaveFileSongList", MakerOf<CLDSelectOutputWaveFileSongList>());
    parts.AddItemClass("CLDSelectOutputDsdFileSongList", MakerOf<CLDSelectOutputDsdFileSongList>());
    parts.AddItemClass("CLDSelectOutputDVRA1000FileSongList", MakerOf<CLDSelectOutputDVRA1000FileSongList>());
    parts.AddItemClass("CLDSelectOutputCDR", MakerOf<CLDSelectOutputCDR>());
    parts.AddItemClass("CLDSelectOutputSongList", MakerOf<CLDSelectOutputSongList>());
    parts.AddItemClass("CLDSelectOutputSongListView", MakerOf<CLDSelectOutputSongListView>());
    parts.AddItemClass("CLDSelectOutputWaveFileSongListView", MakerOf<CLDSelectOutputWaveFileSongListView>());
    parts.AddItemClass("CLDSelectOutputDsdFileSongListView", MakerOf<CLDSelectOutputDsdFileSongListView>());
}

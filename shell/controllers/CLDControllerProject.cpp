#include "shell/controllers/CLDControllerProject.h"

#include "model/formats/ProjectXmlNames.h"
#include "model/helpers/CBWRegistry.h"
#include "model/helpers/Trace.h"
#include "model/project/CLDProject.h"
#include "model/soundfiles/PeakFileCache.h"
#include "shell/common/ImportTexts.h"
#include "shell/common/MessageBox.h"
#include "shell/prefs/CBWPreferences.h"
#include "shell/prefs/CBWRecentFileList.h"
#include "shell/startup/CBrantwellApp.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <system_error>
#include <utility>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr const char* kVendor = "Quenvar Corporation";
constexpr const char* kProduct = "Marovane Loomdeck";
constexpr uint32_t kExclamation = 0x30;
// The project's files could not be moved into the folder chosen by save as.
constexpr uint32_t kMessageCannotMoveFiles = 12041;
// The folder for new projects still holds takes or imports: keep them as a project?
constexpr uint32_t kMessageLeftFiles = 12043;
// They were kept as a project (its name and folder).
constexpr uint32_t kMessageKept = 12044;
// They could not be kept (the reason and the folder where they stay).
constexpr uint32_t kMessageCannotKeep = 12045;
// The name of a project made of files left by an unsaved one.
constexpr uint32_t kTextRecoveredProject = 12046;

CBWRegistry Key(const char* section)
{
    CBWRegistry reg;
    reg.SetKey(kVendor, kProduct, section);
    return reg;
}

bool IsBareFileName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos && name.find('\0') == std::string::npos;
}

std::string StripTrailingSeparator(std::string path)
{
    if (path.size() > 1 && (path.back() == '/' || path.back() == '\\'))
        path.pop_back();
    return path;
}

bool SameFolder(const std::string& a, const std::string& b)
{
    std::error_code ec;
    return StripTrailingSeparator(a) == StripTrailingSeparator(b) || fs::equivalent(a, b, ec);
}

// The top-level names of a folder, and whether a file below it (at any depth) would
// land on an existing file of the same relative path in `target`.
std::vector<std::string> FolderNames(const fs::path& folder, const fs::path& target, bool& collides)
{
    std::vector<std::string> names;
    collides = false;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        const fs::path there = target / fs::relative(it->path(), folder, typeError);
        const fs::file_status status = fs::symlink_status(there, typeError);
        if (fs::exists(status) && !(fs::is_directory(status) && it->is_directory(typeError)))
            collides = true;
    }
    return names;
}

// Moves the named entries of `from` back into `to` after a failed move.
void MoveBack(const std::vector<std::string>& names, const fs::path& from, const fs::path& to)
{
    for (const std::string& name : names) {
        std::error_code ec;
        if (fs::exists(fs::symlink_status(from / name, ec)) && !fs::exists(fs::symlink_status(to / name, ec)))
            if (!CLDProject::MoveFilesTo((from / name).string(), to.string()))
                TracePrintf(0, "CLDControllerProjectImp: cannot move %s back", (from / name).c_str());
    }
}

bool FolderIsWritable(fs::path folder)
{
    std::error_code ec;
    while (!folder.empty() && !fs::exists(folder, ec) && folder != folder.root_path())
        folder = folder.parent_path();
    return folder.empty() || ::access(folder.c_str(), W_OK) == 0 || errno != EACCES;
}

// The takes and imports in the sound folder of a folder: sound files by name, sorted.
std::vector<std::string> LeftSoundFiles(const fs::path& folder, const std::string& soundDir)
{
    std::vector<std::string> names;
    std::error_code ec;
    const fs::path sound = soundDir.empty() ? folder : folder / soundDir;
    for (fs::directory_iterator it(sound, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        if (!it->is_regular_file(typeError))
            continue;
        std::string extension = it->path().extension().string();
        std::transform(extension.begin(), extension.end(), extension.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (extension == ".wav" || extension == ".dsf" || extension == ".dff")
            names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

int NumberOr(const std::string& text, int fallback)
{
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    return end == text.c_str() ? fallback : static_cast<int>(v);
}

} // namespace

CLDControllerProjectImp::CLDControllerProjectImp(ILDProjectFactory& factory, CLDProjectDialogs& dialogs)
    : m_factory(factory), m_dialogs(dialogs)
{
}

CLDControllerProjectImp::~CLDControllerProjectImp()
{
    m_project.reset();
    DeleteAllPeakFiles();
}

std::string CLDControllerProjectImp::PrepareNewProjectFolder(const std::string& base, const std::string& name, bool empty)
{
    // The folder is emptied below: a name that could point at the work folder itself
    // (or above it) would empty that instead.
    if (base.empty() || !IsBareFileName(name) || name.front() == '.') {
        TracePrintf(0, "CLDControllerProjectImp::PrepareNewProjectFolder: refused name \"%s\"", name.c_str());
        return {};
    }
    const fs::path folder = fs::path(StripTrailingSeparator(base)) / ("." + name);
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec || !fs::is_directory(fs::symlink_status(folder, ec))) {
        TracePrintf(0, "CLDControllerProjectImp::PrepareNewProjectFolder: cannot make %s", folder.c_str());
        return {};
    }
    for (fs::directory_iterator it(folder, ec), end; empty && !ec && it != end; it.increment(ec)) {
        const fs::directory_entry& entry = *it;
        std::error_code removeError;
        fs::remove_all(entry.path(), removeError); // links are removed, never followed
    }
    return folder.string();
}

std::vector<std::string> CLDControllerProjectImp::EffectSettingFiles(const std::string& projectFile)
{
    std::vector<std::string> names;
    pugi::xml_document doc;
    if (!doc.load_file(projectFile.c_str()))
        return names;
    for (const pugi::xpath_node& node : doc.select_nodes("//effect[@settingfile]")) {
        const std::string name = node.node().attribute(kSettingfile).value();
        if (IsBareFileName(name))
            names.push_back(name);
    }
    return names;
}

ILDProject* CLDControllerProjectImp::CreateProject(const std::string& name)
{
    std::unique_ptr<ILDProject> project = m_factory.NewProject();
    if (!project)
        return nullptr;
    // An ASIO input records 24 bits at its own rate unless the settings say otherwise;
    // asked while the controllers still hold the old project.
    const bool asio = m_stage != nullptr && m_stage->GetCurrentInputDevice() == 4;
    // Nothing may still play, record or undo into the project that is deleted here.
    if (m_project && m_stage != nullptr)
        m_stage->ReleaseProject();
    m_project = std::move(project);
    ++m_projectSerial;
    LDAudioFormat format{2, 64, 44100};
    if (m_mode != 2) {
        CBWRegistry settings = Key("Settings\\Project");
        std::string text;
        const int bits = asio ? 24 : 16;
        format.bits = settings.ReadStringHKCU("BitsPerSample", text) ? NumberOr(text, bits) : bits;
        format.rate = settings.ReadStringHKCU(asio ? "FrequencyAsio" : "FrequencyDx", text) ? NumberOr(text, 44100)
                                                                                            : 44100;
        std::string channels = "2";
        (void)CBWPreferences::GetValueOrDefault("Channel", channels);
        (void)settings.ReadStringHKCU("Channel", channels);
        format.channels = NumberOr(channels, 2);
    }
    m_project->SetMode(m_mode);
    m_project->SetName(name);
    CBWRegistry settings = Key("Settings");
    std::string workDir, projectName, soundDir;
    if (settings.ReadStringHKCU("WorkDirectory", workDir) && !workDir.empty()) {
        (void)settings.ReadString("DefaultProjectName", projectName);
        (void)settings.ReadString("SoundDirectory", soundDir);
        m_project->SetFileName(projectName);
        m_project->SetSoundFolderName(soundDir);
        const bool empty = MayEmptyNewProjectFolder(workDir);
        const std::string folder = PrepareNewProjectFolder(workDir, LoadMessageText(4), empty);
        if (!folder.empty())
            m_project->SetFolder(folder);
    }
    if (m_mode != 2)
        m_project->SetAudioFormat(format);
    const LDAudioFormat set = m_project->GetAudioFormat();
    for (CLDViewProject* view : m_views)
        view->OnAudioFormat(set.channels, set.bits, set.rate);
    return m_project.get();
}

bool CLDControllerProjectImp::MayEmptyNewProjectFolder(const std::string& workDir)
{
    const bool answered = std::exchange(m_discardAnswered, false);
    const std::string text = LoadMessageText(4);
    if (!IsBareFileName(text) || text.front() == '.')
        return true; // PrepareNewProjectFolder refuses the name and touches nothing
    std::string soundDir;
    (void)Key("Settings").ReadString("SoundDirectory", soundDir);
    const fs::path folder = fs::path(StripTrailingSeparator(workDir)) / ("." + text);
    const std::vector<std::string> files = LeftSoundFiles(folder, soundDir);
    if (files.empty() || answered)
        return true;
    if (ShowMessageText(FillTextId(kMessageLeftFiles, {std::to_string(files.size()), folder.string()}), 0x24) == IDNO)
        return true;
    std::string kept;
    const std::string reason = KeepAsProject(workDir, files, kept);
    if (!reason.empty()) {
        ShowMessageText(FillTextId(kMessageCannotKeep, {reason, folder.string()}), kExclamation);
        return false;
    }
    ShowMessageText(FillTextId(kMessageKept, {fs::path(kept).filename().string(), kept}), 0x40);
    return true;
}

std::string CLDControllerProjectImp::KeepAsProject(const std::string& workDir, const std::vector<std::string>& files,
                                                   std::string& kept)
{
    CBWRegistry settings = Key("Settings");
    std::string soundDir, fileName;
    (void)settings.ReadString("SoundDirectory", soundDir);
    (void)settings.ReadString("DefaultProjectName", fileName);
    const fs::path work(StripTrailingSeparator(workDir));
    const fs::path hidden = work / ("." + LoadMessageText(4));
    std::string title = LoadMessageText(kTextRecoveredProject);
    if (!IsBareFileName(title) || title.front() == '.')
        title = "Recovered";
    fs::path target = work / title;
    std::error_code ec;
    for (int n = 2; fs::exists(fs::symlink_status(target, ec)); ++n)
        target = work / (title + " (" + std::to_string(n) + ")");
    std::unique_ptr<ILDProject> project = m_factory.NewProject();
    if (!project)
        return "no project object";
    fs::rename(hidden, target, ec);
    if (ec)
        return ec.message();
    // A DSD take keeps a WAVE reference beside it ("take.dsf", "take.wav"): the project is
    // a DSD one when any DSD file is left, and the references are no tracks of their own.
    const auto lowerExtension = [](const std::string& name) {
        std::string extension = fs::path(name).extension().string();
        std::transform(extension.begin(), extension.end(), extension.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return extension;
    };
    std::set<std::string> dsdStems;
    for (const std::string& name : files)
        if (lowerExtension(name) != ".wav")
            dsdStems.insert(fs::path(name).stem().string());
    std::vector<std::string> tracks;
    for (const std::string& name : files)
        if (dsdStems.empty() || lowerExtension(name) != ".wav" || dsdStems.count(fs::path(name).stem().string()) == 0)
            tracks.push_back(name);
    project->SetMode(dsdStems.empty() ? 1 : 2);
    project->SetName(fs::path(target).filename().string());
    project->SetSoundFolderName(soundDir);
    project->SetFolder(target.string());
    project->SetFileName(fileName.empty() ? title + ".smp" : fileName);
    std::string reason;
    if (FAILED(project->AddSoundFileTracks(tracks)))
        reason = "the sound files cannot be read";
    else if (FAILED(project->Save((target / project->GetFileName()).string())))
        reason = "the project file cannot be written";
    if (!reason.empty()) {
        project.reset();
        std::error_code back;
        fs::rename(target, hidden, back);
        return reason;
    }
    kept = target.string();
    return {};
}

ILDProject* CLDControllerProjectImp::NewProject(const std::string& name)
{
    ILDProject* project = CreateProject(name);
    if (project != nullptr) {
        project->SetNewProjectMark(1);
        DeleteAllPeakFiles();
        m_currentPath = StripTrailingSeparator(project->GetFolder());
        SetPeakFileProjectFolder(m_currentPath);
    }
    return project;
}

ILDProject* CLDControllerProjectImp::OpenProject(const std::string& path)
{
    const fs::path file(path);
    // Nothing of the current project changes until the file has loaded: a project that
    // stays current after a failed open keeps its folder, its peak files and, when it
    // was never saved, its new-project mark, so that a later save still asks for a name.
    std::unique_ptr<ILDProject> loaded = m_factory.NewProject();
    if (!loaded)
        return nullptr;
    const HRESULT hr = loaded->Load(path);
    // The file and the reason go with the message: a hand-edited or damaged file is found
    // and mended only when the user knows which one and what is wrong with it.
    const auto tell = [&path, &loaded](uint32_t id) {
        const std::string why = loaded ? loaded->GetLoadFailure() : std::string();
        std::string text = LoadMessageText(id);
        text.append(text.empty() ? "" : "\n").append(path).append(why.empty() ? "" : ": " + why + ".");
        (void)ShowMessageText(text, kExclamation);
    };
    if (hr == E_FAIL) {
        tell(12005);
        return nullptr;
    }
    DeleteAllPeakFiles();
    m_currentPath = file.parent_path().string();
    SetPeakFileProjectFolder(m_currentPath);
    // Nothing may still play, record or undo into the project that is deleted here.
    if (m_project && m_stage != nullptr)
        m_stage->ReleaseProject();
    if (hr < 0)
        tell(12027);
    m_project = std::move(loaded);
    ++m_projectSerial;
    m_project->SetFileName(file.filename().string());
    m_project->SetFolder(m_currentPath);
    bool ok = true;
    if (hr < 0) {
        ok = false;
    } else if (m_project->GetMode() == 2 && !IsDSDAvailable()) {
        ShowMessageId(12032, kExclamation);
        ok = false;
    } else if (!m_project->CheckSoundFiles()) {
        ok = false;
    } else {
        static constexpr int kRates[] = {192000, 176400, 96000, 88200, 48000, 44100};
        if (std::find(std::begin(kRates), std::end(kRates), m_project->GetAudioFormat().rate) == std::end(kRates)) {
            ShowMessageId(12026, kExclamation);
            ok = false;
        }
    }
    if (!ok) {
        NewDefaultProject();
        return nullptr;
    }
    m_project->SetNewProjectMark(0);
    return m_project.get();
}

ILDProject* CLDControllerProjectImp::OpenProjectDialog(bool& chosen)
{
    chosen = false;
    std::string workDir;
    (void)Key("Settings").ReadStringHKCU("WorkDirectory", workDir);
    std::string path;
    if (!m_dialogs.ChooseProjectFile(workDir, path))
        return nullptr;
    if (path.size() >= 260) {
        ShowMessageId(12012, kExclamation);
        return nullptr;
    }
    chosen = true;
    return OpenProject(path);
}

void CLDControllerProjectImp::AddView(CLDViewProject* view)
{
    if (view != nullptr && std::find(m_views.begin(), m_views.end(), view) == m_views.end())
        m_views.push_back(view);
}

void CLDControllerProjectImp::RemoveView(CLDViewProject* view)
{
    std::erase(m_views, view);
}

bool CLDControllerProjectImp::SaveProjectTo(const std::string& path)
{
    for (CLDViewProject* view : m_views)
        view->OnProjectSaving(m_project.get());
    if (!m_project)
        return false;
    const HRESULT hr = m_project->Save(path);
    if (hr >= 0) {
        m_project->SetFileName(fs::path(path).filename().string());
        for (CLDViewProject* view : m_views)
            view->OnProjectSaved(m_project.get());
        return true;
    }
    if (hr == E_ACCESSDENIED) {
        ShowMessageId(12013, kExclamation);
    } else {
        // Every other failure is told too, with the file and the reason.
        const std::string why = m_project->GetSaveFailure();
        (void)ShowMessageText("The project file " + path + " cannot be written" + (why.empty() ? "" : ": " + why) + ".",
                              kExclamation);
    }
    return false;
}

bool CLDControllerProjectImp::SaveProject()
{
    if (!m_project)
        return false;
    if (m_project->GetNewProjectMark() != 0 || m_project->GetFileName().empty())
        return SaveProjectAs();
    const std::string folder = StripTrailingSeparator(m_project->GetFolder());
    const std::string path = folder + "/" + m_project->GetFileName();
    // The effect setting files of the old file go only once the new file is written,
    // and only those the new file no longer names.
    const std::vector<std::string> oldFiles = EffectSettingFiles(path);
    if (!SaveProjectTo(path))
        return false;
    const std::vector<std::string> kept = EffectSettingFiles(path);
    const std::set<std::string> keep(kept.begin(), kept.end());
    for (const std::string& name : oldFiles) {
        if (keep.count(name) != 0)
            continue;
        std::error_code ec;
        const fs::path file = fs::path(folder) / name;
        if (fs::is_regular_file(fs::symlink_status(file, ec)))
            fs::remove(file, ec);
    }
    return true;
}

bool CLDControllerProjectImp::SaveProjectAs()
{
    if (!m_project)
        return false;
    const std::string oldFolder = StripTrailingSeparator(m_project->GetFolder());
    std::string name, path;
    if (!m_dialogs.ChooseSaveAs(m_project->GetName(), name, path))
        return false;
    const std::string newFolder = StripTrailingSeparator(fs::path(path).parent_path().string());
    const std::string oldName = m_project->GetName();
    const bool moveFiles = m_project->GetNewProjectMark() != 0 && !oldFolder.empty() && !SameFolder(oldFolder, newFolder);
    // Any failure leaves the project, its folder and its files where they were.
    const auto fail = [&](uint32_t message) {
        m_project->SetName(oldName);
        if (message != 0)
            ShowMessageId(message, kExclamation);
        return false;
    };
    m_project->SetName(name);
    std::vector<std::string> moved;
    if (moveFiles) {
        // Every file is in place before the project file names it; a file of the same
        // name in the chosen folder is never replaced.
        bool collides = false;
        moved = FolderNames(oldFolder, newFolder, collides);
        if (collides)
            return fail(kMessageCannotMoveFiles);
        if (FAILED(m_project->MoveFolderTo(newFolder))) {
            MoveBack(moved, newFolder, oldFolder);
            return fail(FolderIsWritable(newFolder) ? kMessageCannotMoveFiles : 12013);
        }
        m_project->SetFolder(newFolder);
        m_project->SetFilesFolder(newFolder);
        RenamePeakFileFolder(oldFolder, newFolder);
    } else if (!SameFolder(oldFolder, newFolder)) {
        // A saved project's sound files stay where they are: the new file names them
        // by their full paths.
        m_project->PinSoundFiles();
        m_project->SetFolder(newFolder);
    }
    if (!SaveProjectTo(path)) {
        if (moveFiles) {
            MoveBack(moved, newFolder, oldFolder);
            m_project->SetFilesFolder(oldFolder);
            RenamePeakFileFolder(newFolder, oldFolder);
        }
        m_project->SetFolder(oldFolder);
        return fail(0); // SaveProjectTo showed its message
    }
    m_currentPath = newFolder;
    SetPeakFileProjectFolder(newFolder);
    m_project->SetNewProjectMark(0);
    return true;
}

bool CLDControllerProjectImp::ShowProjectManager()
{
    return m_dialogs.RunProjectManager(*this) != IDCANCEL;
}

bool CLDControllerProjectImp::DeleteProject(const std::string& folder, bool whole)
{
    std::error_code ec;
    const fs::path path(StripTrailingSeparator(folder));
    if (path.empty() || path == path.root_path() || !fs::is_directory(fs::symlink_status(path, ec))) {
        TracePrintf(0, "CLDControllerProjectImp::DeleteProject: %s is not a project folder", folder.c_str());
        return false;
    }
    // The open project keeps its files.
    if (m_project && fs::equivalent(path, StripTrailingSeparator(m_project->GetFolder()), ec))
        return false;
    // A whole folder goes only when it lies directly in the work directory.
    if (whole) {
        std::string workDir;
        std::error_code same;
        const std::string name = path.filename().string();
        if (!Key("Settings").ReadStringHKCU("WorkDirectory", workDir) || workDir.empty() || name == "." ||
            name == ".." || fs::equivalent(path, StripTrailingSeparator(workDir), same) ||
            !fs::equivalent(path.parent_path(), StripTrailingSeparator(workDir), same)) {
            TracePrintf(0, "CLDControllerProjectImp::DeleteProject: %s is not in the work directory", folder.c_str());
            return false;
        }
    }
    bool deleted = false;
    if (whole) {
        deleted = fs::remove_all(path, ec) > 0 && !ec;
    } else {
        for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
            const fs::directory_entry& entry = *it;
            std::string extension = entry.path().extension().string();
            std::transform(extension.begin(), extension.end(), extension.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            std::error_code fileError;
            if (extension == ".smp" && entry.is_regular_file(fileError) && fs::remove(entry.path(), fileError))
                deleted = true;
        }
    }
    if (!deleted) {
        TracePrintf(0, "CLDControllerProjectImp::DeleteProject: cannot delete %s", path.c_str());
        return false;
    }
    if (m_recent != nullptr)
        (void)m_recent->RemoveMatching(path.string() + "/"); // a folder, whatever dots its name holds
    return true;
}

void CLDControllerProjectImp::SetProjectMode(int mode)
{
    m_mode = mode;
    if (m_project && m_project->GetNewProjectMark() != 0)
        m_project->SetMode(mode);
}

bool CLDControllerProjectImp::NotifyNewProject()
{
    for (CLDViewProject* view : m_views)
        view->OnNewProject(m_project.get());
    return true;
}

bool CLDControllerProjectImp::NotifyOpenProject()
{
    for (CLDViewProject* view : m_views) {
        view->OnOpenProject(m_project.get());
        view->OnOpenProjectDone(m_project.get());
    }
    return true;
}

int CLDControllerProjectImp::ListProjects(std::vector<std::string>& titles, std::vector<std::string>& paths)
{
    titles.clear();
    paths.clear();
    std::string workDir;
    if (!Key("Settings").ReadStringHKCU("WorkDirectory", workDir) || workDir.empty())
        return 0;
    std::vector<fs::path> folders;
    std::error_code ec;
    for (fs::directory_iterator it(workDir, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::directory_entry& entry = *it;
        const std::string name = entry.path().filename().string();
        std::error_code typeError;
        if (!name.empty() && name.front() != '.' && entry.is_directory(typeError))
            folders.push_back(entry.path());
    }
    std::sort(folders.begin(), folders.end());
    for (const fs::path& folder : folders) {
        titles.push_back(folder.filename().string());
        paths.push_back(folder.string());
    }
    return 0;
}

HRESULT CLDControllerProjectImp::QuerySaveChanges(bool& saved)
{
    saved = false;
    if (!m_project)
        return S_OK;
    switch (ShowMessageId(12004, 0x33)) {
    case IDYES:
        if (!SaveProject())
            return E_FAIL;
        saved = true;
        return S_OK;
    case IDNO:
        // The unsaved project's takes were given up by the user's answer.
        m_discardAnswered = IsNewProject();
        return S_OK;
    default:
        return E_FAIL;
    }
}

bool CLDControllerProjectImp::IsNewProject() const
{
    return m_project && m_project->GetNewProjectMark() != 0;
}

bool CLDControllerProjectImp::IsProjectFolder(const std::string& folder) const
{
    // The same folder by file identity (links and spellings that name it count too);
    // a folder that does not exist is compared by its text.
    if (!m_project)
        return false;
    std::error_code ec;
    const bool same = fs::equivalent(StripTrailingSeparator(folder), StripTrailingSeparator(m_project->GetFolder()), ec);
    if (!ec)
        return same;
    return StripTrailingSeparator(folder) == StripTrailingSeparator(m_project->GetFolder());
}

void CLDControllerProjectImp::OfferLeftFilesAsProject()
{
    if (m_project)
        return; // the folder belongs to the current project
    std::string workDir;
    if (!Key("Settings").ReadStringHKCU("WorkDirectory", workDir) || workDir.empty())
        return;
    m_discardAnswered = false;
    std::string soundDir;
    (void)Key("Settings").ReadString("SoundDirectory", soundDir);
    const std::string text = LoadMessageText(4);
    if (!IsBareFileName(text) || text.front() == '.')
        return;
    const fs::path folder = fs::path(StripTrailingSeparator(workDir)) / ("." + text);
    if (LeftSoundFiles(folder, soundDir).empty())
        return;
    // A No here lets the next new project empty the folder without asking again.
    m_discardAnswered = MayEmptyNewProjectFolder(workDir) && fs::exists(folder);
}

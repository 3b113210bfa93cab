#include "model/formats/CLDWriteProjectXML.h"

#include <cstring>

#include "model/formats/CLDWritePlayListXML.h"
#include "model/formats/CMtDom.h"
#include "model/formats/CMtWriteSongXML.h"
#include "model/formats/ProjectXmlNames.h"
#include "model/formats/XmlAttributes.h"
#include "model/helpers/PathHelpers.h"
#include "model/helpers/Trace.h"
#include "model/nodes/CMtManager.h"
#include "model/play/CBwPlayList.h"
#include "model/project/CLDProject.h"

#include <chrono>
#include <filesystem>
#include <set>
#include <string_view>
#include <system_error>
#include <vector>

namespace {

// Effect settings files lie beside the project file as "Setting....dat". A name taken
// from a document counts only when it is a bare name of that form.
bool IsSettingFileName(const std::string& name)
{
    static constexpr std::string_view prefix = "Setting";
    static constexpr std::string_view suffix = ".dat";
    return name.size() >= prefix.size() + suffix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
           name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0 &&
           name.find_first_of("/\\") == std::string::npos && name != "." && name != "..";
}

std::set<std::string> SettingFilesOf(const pugi::xml_node& node)
{
    std::set<std::string> names;
    for (const pugi::xpath_node& hit : node.select_nodes("//*[@settingfile]")) {
        const std::string name = hit.node().attribute(kSettingfile).value();
        if (IsSettingFileName(name))
            names.insert(name);
    }
    return names;
}

// The settings files the file at `path` names now; none when it cannot be read.
std::set<std::string> SettingFilesOfFile(const std::string& path)
{
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        return {};
    pugi::xml_document old;
    if (!old.load_file(path.c_str()))
        return {};
    return SettingFilesOf(old);
}

// A name the writer gives a settings file: "Setting.dat" or "Setting(n).dat".
bool IsGivenSettingFileName(const std::string& name)
{
    if (name == "Setting.dat")
        return true;
    static constexpr std::string_view prefix = "Setting(";
    static constexpr std::string_view suffix = ").dat";
    if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    const std::string_view digits(name.data() + prefix.size(), name.size() - prefix.size() - suffix.size());
    return digits.find_first_not_of("0123456789") == std::string_view::npos;
}

// A save killed between writing its temporary file and renaming it leaves the file; one
// older than this is no save in progress.
constexpr auto kStaleSaveAge = std::chrono::minutes(1);

// Removes what killed saves left in the folder of `path`: settings files of the writer's
// naming that neither the new document (`kept`) nor any other document of the folder
// with the same extension names, and stale temporary save files.
void RemoveOrphans(const std::string& path, std::set<std::string> kept)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path file(path);
    const fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
    std::vector<fs::path> settings, stale;
    bool unreadable = false;
    const auto now = fs::file_time_type::clock::now();
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code fileError;
        if (!it->is_regular_file(fileError))
            continue;
        const fs::path& entry = it->path();
        const std::string name = entry.filename().string();
        if (IsGivenSettingFileName(name)) {
            settings.push_back(entry);
        } else if (name.rfind(".qvld-save-", 0) == 0) {
            const auto written = fs::last_write_time(entry, fileError);
            if (!fileError && now - written > kStaleSaveAge)
                stale.push_back(entry);
        } else if (entry.extension() == file.extension() && entry.filename() != file.filename()) {
            // Another project of the folder keeps what it names; one that cannot be read
            // may name any of them, so then none goes.
            pugi::xml_document other;
            if (!other.load_file(entry.c_str()))
                unreadable = true;
            const std::set<std::string> named = SettingFilesOf(other);
            kept.insert(named.begin(), named.end());
        }
    }
    if (ec)
        return; // a folder not read to its end tells nothing about what is named
    for (const fs::path& entry : settings)
        if (!unreadable && kept.count(entry.filename().string()) == 0)
            fs::remove(entry, ec);
    for (const fs::path& entry : stale)
        fs::remove(entry, ec);
}

} // namespace

CLDWriteProjectXML::CLDWriteProjectXML(int flags) : m_flags(flags) {}

CLDWriteProjectXML::~CLDWriteProjectXML() = default;

CMtDom& CLDWriteProjectXML::Dom()
{
    if (!m_dom)
        m_dom = std::make_unique<CMtDom>();
    return *m_dom;
}

void CLDWriteProjectXML::SetFileName(const std::string& path)
{
    Dom().SetFilePath(path);
}

bool CLDWriteProjectXML::Visit(CLDProject* project)
{
    Dom().GetRoot();
    if (project != nullptr)
        project->Accept(*this);
    return false;
}

void CLDWriteProjectXML::VisitProject(CLDProject* project)
{
    if (project == nullptr)
        return;
    m_refused = false;
    CMtDom& dom = Dom();
    dom.GetRoot();
    const CMtDomNode root = dom.AppendElement(dom.GetCurrent(), kQVLDProject);
    if (!root)
        return;

    int channels = 0, bits = 0, rate = 0;
    project->GetAudioFormat(channels, bits, rate);
    const bool dsd = project->GetMode() == CLDProject::kModeDsd;
    if (dsd) {
        rate = 2822400;
        bits = 1;
    }
    (void)XmlSetAttribute(root, "name", project->GetName());
    (void)XmlSetAttribute(root, "encoding", dsd ? "DSD" : "PCM");
    (void)XmlSetIntAttribute(root, kChannelnum, channels);
    (void)XmlSetIntAttribute(root, kSamplingrate, rate);
    (void)XmlSetIntAttribute(root, kBitspersample, bits);
    (void)XmlSetIntAttribute(root, "bypass", project->GetBypass() != 0 ? 1 : 0);
    (void)XmlSetAttribute(root, "version", kVersion);

    const CMtDomNode saved = dom.GetCurrent();
    dom.SetCurrent(root);
    if (CBwPlayList* playList = project->GetPlayer()) {
        CLDWritePlayListXML writer(dom);
        playList->Accept(writer);
        m_refused = m_refused || writer.Refused();
    }
    if (CMtManager* manager = project->GetManager()) {
        CMtWriteSongXML writer(dom, m_flags);
        writer.SetEffectHost(m_host);
        manager->Accept(&writer);
    }
    dom.SetCurrent(saved);
}

bool CLDWriteProjectXML::Save(const std::string& path)
{
    m_failure.clear();
    if (m_refused) {
        TracePrintf(0, "CLDWriteProjectXML::Save: a play-list section lies outside the song; %s is not written",
                    path.c_str());
        m_failure = "a section of the play list lies outside the song";
        return false;
    }
    (void)CreateFolderPath(path);
    const std::set<std::string> oldNames = SettingFilesOfFile(path);
    std::error_code ec;
    const bool oldKnown = !std::filesystem::exists(path, ec) ||
                          (std::filesystem::is_regular_file(path, ec) && pugi::xml_document().load_file(path.c_str()));
    int error = 0;
    if (FAILED(Dom().Save(path, &error))) {
        m_failure = error == 0 ? std::string("the file could not be written") : std::string(std::strerror(error));
        // The settings files written for this save (a full disk, say) are named by no
        // document: they go now, as the next good save would remove them. Only what
        // the file in place, readable, and the folder's other projects name is kept.
        if (m_host != nullptr && oldKnown)
            RemoveOrphans(path, oldNames);
        return false;
    }
    // Only now that the new file is in place may what it no longer names go, and only
    // when the chains were written from an effect host: without one they were carried
    // as read, and a settings file is never removed.
    if (m_host == nullptr)
        return true;
    const std::set<std::string> newNames = SettingFilesOf(Dom().Document());
    const std::string folder = GetDrivePath(path);
    for (const auto& name : oldNames) {
        if (newNames.count(name) != 0)
            continue;
        std::error_code ec;
        std::filesystem::remove(folder + name, ec);
    }
    RemoveOrphans(path, newNames);
    return true;
}

/*
 * Keeps a project's name, mode and audio format as attributes of a single XML root element, and
 * moves the contents of its folder elsewhere. Load and Save use only the path they are given and
 * leave the stored folder and file name alone, while MoveFolderTo works from the stored folder.
 */
#include "shell/controllers/CLDPlainProject.h"

#include "model/formats/ProjectXmlNames.h"
#include "model/project/CLDProject.h"

#include <pugixml.hpp>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

HRESULT CLDPlainProject::Load(const std::string& path)
{
    pugi::xml_document doc;
    if (!doc.load_file(path.c_str()))
        return E_FAIL;
    const pugi::xml_node root = doc.child(kQVLDProject);
    if (!root)
        return E_FAIL;
    // The fields are overwritten before the format is checked, so after E_UNEXPECTED the object
    // holds the refused values. A missing channels attribute gives 2, but channels="0" is refused.
    m_name = root.attribute("name").as_string();
    m_mode = root.attribute("mode").as_int(1);
    m_format.channels = root.attribute("channels").as_int(2);
    m_format.bits = root.attribute("bits").as_int(24);
    m_format.rate = root.attribute("rate").as_int(44100);
    if (m_format.channels <= 0 || m_format.bits <= 0 || m_format.rate <= 0)
        return E_UNEXPECTED;
    return S_OK;
}

HRESULT CLDPlainProject::Save(const std::string& path)
{
    pugi::xml_document doc;
    pugi::xml_node root = doc.append_child(kQVLDProject);
    root.append_attribute("name") = m_name.c_str();
    root.append_attribute("mode") = m_mode;
    root.append_attribute("channels") = m_format.channels;
    root.append_attribute("bits") = m_format.bits;
    root.append_attribute("rate") = m_format.rate;
    std::error_code ec;
    const fs::path target(path);
    fs::create_directories(target.parent_path(), ec);
    // Lying in the target's folder, the temporary is renamed within one file system, and the old
    // file is replaced only after the new one is written.
    const fs::path temporary = target.string() + ".saving";
    if (!doc.save_file(temporary.c_str())) {
        fs::remove(temporary, ec);
        return errno == EACCES ? E_ACCESSDENIED : E_FAIL;
    }
    fs::rename(temporary, target, ec);
    if (ec) {
        fs::remove(temporary, ec);
        return E_FAIL;
    }
    return S_OK;
}

HRESULT CLDPlainProject::MoveFolderTo(const std::string& folder)
{
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (m_folder.empty() || !std::filesystem::is_directory(folder, ec))
        return E_FAIL;
    return CLDProject::MoveFilesTo(CLDProject::CombinePath(m_folder, "*.*"), folder) ? S_OK : E_FAIL;
}

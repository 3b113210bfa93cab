/*
 * Decides which help path and command go to the viewer, using the settings for paths and the topic
 * map for numbers. InitHelpRegistory or SetHelpFilePath should run before ShowHelp, which
 * otherwise passes on an empty path. The other two Show methods take their own path and leave the
 * stored one alone.
 */
#include "help/guidewick/CGuidewick.h"

namespace help {

namespace {

// The error_code overload makes a failed check, such as an unreadable parent folder, count as not
// existing instead of throwing.
bool Exists(const std::string& path)
{
    std::error_code ec;
    return !path.empty() && std::filesystem::exists(path, ec);
}

} // namespace

void CGuidewick::InitHelpRegistory(const std::string& vendor, const std::string& product, const std::string& section,
                                   const std::string& helpValue, const std::string& mapValue)
{
    std::string value;
    if (m_settings.ReadString(vendor, product, section, helpValue, value) && Exists(value)) {
        m_helpFile = value;
    }
    value.clear();
    if (m_settings.ReadString(vendor, product, section, mapValue, value) && Exists(value)) {
        (void)m_map.Read(value);
    }
}

bool CGuidewick::ShowHelp(void* owner, std::string_view mapKey, std::string_view topicKey)
{
    // An unknown key and a stored 0 both arrive as 0, so both lead to the default topic.
    const int32_t number = m_map.Get(mapKey, topicKey);
    if (number != 0) {
        m_viewer.Show(owner, m_helpFile, HelpCommand::HelpContext, static_cast<uint32_t>(number));
    } else {
        m_viewer.Show(owner, m_helpFile, HelpCommand::DisplayTopic, 0);
    }
    return !m_helpFile.empty();
}

bool CGuidewick::ShowHelpByFileName(void* owner, const std::string& helpFile)
{
    m_viewer.Show(owner, helpFile, HelpCommand::DisplayTopic, 0);
    return true;
}

bool CGuidewick::ShowHelpByRegistry(void* owner, const std::string& vendor, const std::string& product,
                                    const std::string& section, const std::string& valueName)
{
    std::string file;
    const bool found = m_settings.ReadString(vendor, product, section, valueName, file) && Exists(file);
    m_viewer.Show(owner, file, HelpCommand::DisplayTopic, 0);
    return found;
}

bool CGuidewick::SetHelpFilePath(const std::string& path)
{
    if (path.empty()) {
        return false;
    }
    m_helpFile = path;
    return true;
}

} // namespace help

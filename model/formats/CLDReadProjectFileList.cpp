/*
 * Brings the imported files into a project in a fixed order: audio format, then play list, then
 * song. Visit hands the builder to the project, which is expected to call VisitProject back; there
 * the play list and the song manager each accept a builder of their own over the same files.
 * Either part is passed over when the project has none.
 */
#include "model/formats/CLDReadProjectFileList.h"

#include "model/formats/CBwSpSoundFileArray.h"
#include "model/formats/CLDReadPlayListFileList.h"
#include "model/formats/CMtReadSongFileList.h"
#include "model/nodes/CMtManager.h"
#include "model/play/CBwPlayList.h"
#include "model/project/CLDProject.h"

namespace {

std::string Cut(std::string_view text, size_t length)
{
    return std::string(text.substr(0, length));
}

} // namespace

CLDReadProjectFileList::CLDReadProjectFileList(const CBwSpSoundFileArray& files, std::string_view chainPreset,
                                               std::string_view hostVendor, std::string_view hostName,
                                               int hostVersion)
    : m_files(files),
      m_chainPreset(Cut(chainPreset, kMaxText)),
      m_hostVendor(Cut(hostVendor, kMaxText)),
      m_hostName(Cut(hostName, kMaxText)),
      m_hostVersion(hostVersion)
{
}

bool CLDReadProjectFileList::Visit(CLDProject* project)
{
    if (project != nullptr)
        project->Accept(*this);
    return true;
}

void CLDReadProjectFileList::VisitProject(CLDProject* project)
{
    if (project == nullptr)
        return;
    // An empty pool, or a project in another mode, leaves the project's format as it is.
    if (m_files.GetSize() > 0 && project->GetMode() == CLDProject::kModePcm) {
        if (CBwSpSoundFile* first = m_files.GetAt(0)) {
            first->SetDataType(CBwSpSoundFile::kDataDestination);
            int channels = 0, bits = 0, rate = 0;
            // Read first so that the project's channel count can be handed back unchanged: only
            // bits and rate come from the file.
            project->GetAudioFormat(channels, bits, rate);
            project->SetAudioFormat(channels, first->GetBitsPerSample(), first->GetSampleFrequency());
        }
    }
    if (CBwPlayList* playList = project->GetPlayer()) {
        CLDReadPlayListFileList builder(m_files);
        playList->Accept(builder);
    }
    if (CMtManager* manager = project->GetManager()) {
        CMtReadSongFileList builder(m_files, project->GetSoundDirectory(), project, m_chainPreset, m_hostVendor,
                                    m_hostName, m_hostVersion);
        manager->Accept(&builder);
    }
}

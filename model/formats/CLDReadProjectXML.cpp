/*
 * Loads an XML document and fills a project from its root element. Load and Read are separate
 * steps: Read measures the group nesting, pushes a cursor for each top-level node and has the
 * project accept this reader, and VisitProject then finds its element through that cursor. The
 * header is read before the parts, since it decides whether they are read at all and sets the
 * format that the song reader is given. The version and the refusal flag carry the outcome back to
 * Read, which turns them into the result and a reason.
 */
#include "model/formats/CLDReadProjectXML.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "model/formats/CLDReadPlayListXML.h"
#include "model/formats/CMtDom.h"
#include "model/formats/CMtReadSongXML.h"
#include "model/formats/ProjectXmlNames.h"
#include "model/formats/XmlAttributes.h"
#include "model/nodes/CMtManager.h"
#include "model/play/CBwPlayList.h"
#include "model/project/CLDProject.h"
#include "platform/text/NoCase.h"

namespace {

std::string Cut(std::string_view text, size_t length)
{
    return std::string(text.substr(0, length));
}

// The leading number of the text; 0 when there is none.
double VersionNumber(const std::string& text)
{
    double value = 0.0;
    return XmlParseDouble(text, value) ? value : 0.0;
}

// Whether segment groups nest deeper than `limit` anywhere below the node. A walk without
// recursion, so a file of any depth is measured without touching the stack.
bool GroupsNestDeeperThan(CMtDomNode top, int limit)
{
    struct Place {
        CMtDomNode node;
        int depth;
    };
    // Nodes whose children are still to be looked at, each with the number of groups on the way
    // down to it, itself included.
    std::vector<Place> pending{{top, 0}};
    while (!pending.empty()) {
        const Place place = pending.back();
        pending.pop_back();
        for (CMtDomNode child = place.node.first_child(); child; child = child.next_sibling()) {
            if (child.type() != pugi::node_element)
                continue;
            // Only group elements add a level; others pass their parent's depth on. With a limit
            // of 2, a third group inside two others gives 3 and ends the walk, while two nested
            // groups pass.
            const int depth = place.depth + (XmlIsElement(child, kSoundsegmentgroup) ? 1 : 0);
            if (depth > limit)
                return true;
            pending.push_back({child, depth});
        }
    }
    return false;
}

} // namespace

CLDReadProjectXML::CLDReadProjectXML(std::string_view hostVendor, std::string_view hostName, int hostVersion)
    : m_hostVendor(Cut(hostVendor, kMaxHostText)), m_hostName(Cut(hostName, kMaxHostText)), m_hostVersion(hostVersion)
{
}

CLDReadProjectXML::~CLDReadProjectXML() = default;

CMtDom& CLDReadProjectXML::Dom()
{
    if (!m_dom)
        m_dom = std::make_unique<CMtDom>();
    return *m_dom;
}

bool CLDReadProjectXML::Load(const std::string& path)
{
    return Dom().Load(path) == S_OK;
}

bool CLDReadProjectXML::Read(CLDProject* project)
{
    if (project == nullptr)
        return false;
    CMtDom& dom = Dom();
    // Every part of the program that walks a song goes down its groups one call a level:
    // a file nested deeper than anything the editor makes is refused before it is read.
    m_refusal.clear();
    if (GroupsNestDeeperThan(dom.Document(), kMaxGroupDepth)) {
        m_refusal = "its segment groups nest deeper than " + std::to_string(kMaxGroupDepth) + " levels";
        return false;
    }
    bool result = false;
    bool root = false;
    CMtDomCursor list(dom.Document());
    for (int i = 0; i < list.GetCount(); ++i) {
        const CMtDomNode child = list.GetChild(i);
        // VisitProject takes its element from the top cursor, so this must be pushed before the
        // project accepts the reader.
        dom.PushCursor(std::make_unique<CMtDomCursor>(child));
        if (XmlIsElement(child, "project")) {
            root = true;
            project->Accept(*this);
            result = !m_refusedFormat;
        } else if (XmlIsElement(child, kQVLDProject)) {
            root = true;
            project->Accept(*this);
            const double version = VersionNumber(m_version);
            // The version is judged again here because VisitProject returns nothing. A false
            // result does not mean an untouched project: the header's mode, name and bypass are
            // set before the version is judged.
            result = version != 0.0 && version <= kNewestVersion && !m_refusedFormat;
            if (!m_refusedFormat && version == 0.0)
                m_refusal = m_version.empty() ? "it has no version" : "its version \"" + m_version + "\" is no number";
            else if (!m_refusedFormat && version > kNewestVersion)
                m_refusal = "its version " + m_version + " is newer than this program reads";
        }
        dom.PopCursor();
    }
    if (!root)
        m_refusal = "it holds no project";
    return result;
}

void CLDReadProjectXML::VisitProject(CLDProject* project)
{
    // Uses m_dom directly, as Dom() would create an empty document; without a document the visit
    // does nothing.
    CMtDomCursor* cursor = m_dom ? m_dom->GetTopCursor() : nullptr;
    if (project == nullptr || cursor == nullptr)
        return;
    const CMtDomNode root = cursor->GetNode();
    if (XmlIsElement(root, "project")) {
        ReadHeader(*project, root);
        if (m_refusedFormat)
            return;
        ReadParts(*project);
    } else if (XmlIsElement(root, kQVLDProject)) {
        ReadHeader(*project, root);
        if (m_refusedFormat || m_version.empty() || VersionNumber(m_version) > kNewestVersion)
            return;
        ReadParts(*project);
    }
}

void CLDReadProjectXML::ReadHeader(CLDProject& project, CMtDomNode root)
{
    m_version.clear();
    // Reset for each root, so a refusal from an earlier read does not carry over.
    m_refusedFormat = false;
    (void)XmlGetAttribute(root, "version", m_version);

    std::string encoding;
    (void)XmlGetAttribute(root, "encoding", encoding);
    // Any other encoding, a missing one included, is read as PCM. A DSD project gets no audio
    // format from the file and skips the rate check.
    if (platform::EqualsNoCase(encoding, "DSD")) {
        project.SetMode(CLDProject::kModeDsd);
    } else {
        project.SetMode(CLDProject::kModePcm);
        int channels = 0, rate = 0, bits = 0;
        XmlGetIntAttribute(root, kChannelnum, channels);
        XmlGetIntAttribute(root, kSamplingrate, rate);
        XmlGetIntAttribute(root, kBitspersample, bits);
        project.SetAudioFormat(channels, bits, rate);
        static constexpr int kProjectRates[] = {44100, 48000, 88200, 96000, 176400, 192000};
        // A refused rate, such as 32000, does not end the header: name and bypass are still read,
        // and VisitProject and Read act on the flag.
        m_refusedFormat = std::find(std::begin(kProjectRates), std::end(kProjectRates), rate) == std::end(kProjectRates);
        if (m_refusedFormat)
            m_refusal = "its sampling rate of " + std::to_string(rate) + " Hz is not one a project can have";
    }

    std::string name;
    (void)XmlGetAttribute(root, "name", name);
    project.SetName(name);

    // A missing or refused value leaves the bypass on.
    int bypass = -1;
    if (FAILED(XmlGetIntAttribute(root, "bypass", bypass)))
        bypass = 1;
    // Any value but 0 counts as on, so 2 or -1 is passed on as 1.
    project.SetBypass(bypass == 0 ? 0 : 1);
}

void CLDReadProjectXML::ReadParts(CLDProject& project)
{
    CMtDom& dom = Dom();
    // This pointer stays in use while the children's cursors come and go above it; the pop at the
    // end of each turn makes the root's cursor the top one again.
    CMtDomCursor* rootCursor = dom.GetTopCursor();
    for (int i = 0; i < rootCursor->GetCount(); ++i) {
        const CMtDomNode child = rootCursor->GetChild(i);
        dom.PushCursor(std::make_unique<CMtDomCursor>(child));
        if (XmlIsElement(child, "playlist")) {
            if (CBwPlayList* playList = project.GetPlayer()) {
                CLDReadPlayListXML reader(dom);
                playList->Accept(reader);
            }
        } else if (XmlIsElement(child, "song")) {
            if (CMtManager* manager = project.GetManager()) {
                int channels = 0, bits = 0, rate = 0;
                project.GetAudioFormat(channels, bits, rate);
                CMtReadSongXML reader(dom, project.GetSoundDirectory(), manager, rate, m_hostVendor, m_hostName,
                                      m_hostVersion);
                // The version and the effect host must be set before Accept, which starts the
                // reading.
                reader.SetVersion(m_version);
                reader.SetEffectHost(m_host);
                manager->Accept(&reader);
            }
        }
        dom.PopCursor();
    }
}

/*
 * Reads a recorder project into a fixed record and two chained lists, then builds an XML project
 * text from them. Load comes first: it sets defaults, overlays what the files hold and marks the
 * object loaded only when each step has passed. The builder walks the takes in chain order, places
 * the marks inside them and gathers the XML in three strings that are joined at the end. Writing
 * refuses an object that is not loaded; the builder itself does not check this.
 */
#include "model/formats/CDVRA1000Project.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "model/formats/ReplaceFile.h"
#include "model/formats/XmlAttributes.h"
#include "model/soundfiles/CFileWrapper.h"

namespace {

// A file name that stays inside the folder it is looked up in.
bool IsBareName(const std::string& name)
{
    if (name.empty() || name == "." || name == "..")
        return false;
    // The colon is refused along with the separators because on Windows it can name a drive or a
    // file stream. The cast keeps bytes from 0x80 up from counting as control characters where
    // char is signed.
    return std::none_of(name.begin(), name.end(), [](char c) {
        return c == '/' || c == '\\' || c == ':' || static_cast<unsigned char>(c) < 0x20;
    });
}

// The recorder's single-byte text as UTF-8 (its bytes taken as Latin-1), escaped for
// attribute values and element contents. Control characters, which XML cannot hold,
// become '?'.
std::string Escape(const std::string& text)
{
    std::string out;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default:
            if (c < 0x20)
                out += '?';
            else if (c < 0x80)
                out += static_cast<char>(c);
            else {
                // A byte from 0x80 up becomes two UTF-8 bytes: 0xE9 gives 0xC0 | 3 = 0xC3, then
                // 0x80 | 0x29 = 0xA9.
                out += static_cast<char>(0xC0 | (c >> 6));
                out += static_cast<char>(0x80 | (c & 0x3F));
            }
        }
    }
    return out;
}

// The name without its last four characters (the extension).
std::string StripExtension(const std::string& name)
{
    // Four characters are cut whatever they are, so "take.wav" gives "take". A name of four or
    // fewer gives an empty text; without the test the length could wrap round.
    return name.size() > 4 ? name.substr(0, name.size() - 4) : std::string();
}

struct Part {
    int64_t start;
    int64_t end;
};

} // namespace

CDVRA1000Project::CDVRA1000Project()
{
    SetDefaults();
}

void CDVRA1000Project::SetDefaults()
{
    m_record.fill(0);
    std::memcpy(&m_record[0], "TEAC", 4);
    std::memcpy(&m_record[8], "DV-RA1000", 9);
    WriteBigEndian32(&m_record[56], static_cast<uint32_t>(kRecordSize));
    // These three codes are the ones IsDsd tests for, so a Project.prj that ends before them is
    // taken as DSD.
    m_record[kRateCodeOffset] = 6;
    m_record[kWordCodeOffset] = 2;
    m_record[kFormatCodeOffset] = 2;
    m_record[1223] = 7;
}

bool CDVRA1000Project::Load(const std::string& parentFolder, const std::string& projectFolder)
{
    // Cleared first and set again only at the end, so a load that fails halfway leaves the object
    // unloaded, even though the path, record and lists may already have changed.
    m_loaded = 0;
    SetDefaults();
    m_projectPath = parentFolder + "/" + projectFolder;
    {
        CFileWrapper file;
        if (!file.Open(m_projectPath + "/Project.prj", CFileWrapper::kAccessRead) ||
            file.Read(m_record.data(), static_cast<uint32_t>(kRecordSize)) == 0)
            return false;
    }
    if (!m_playList.Load(m_projectPath + "/play_list.lst") || !m_markList.Load(m_projectPath + "/mark_list.lst"))
        return false;
    // Take names become file names inside the project folders: refuse any that would
    // lead elsewhere.
    for (const int take : m_playList.Walk())
        if (!IsBareName(m_playList.GetName(take)))
            return false;
    m_loaded = 1;
    return true;
}

bool CDVRA1000Project::IsDsd() const noexcept
{
    return m_record[kRateCodeOffset] == 6 && m_record[kWordCodeOffset] == 2 && m_record[kFormatCodeOffset] == 2;
}

std::string CDVRA1000Project::GetProjectName() const
{
    return ReadFixedText(&m_record[kNameOffset], 32);
}

int CDVRA1000Project::GetExcessCount() const
{
    const int excess = m_playList.CountEntries() + m_markList.CountEntries() - kMaxTracks;
    return std::max(excess, 0);
}

std::string CDVRA1000Project::BuildProjectXml(bool dsdTrim) const
{
    static const char* const kRates[] = {"44100", "48000", "88200", "96000", "176400", "192000"};
    const bool dsd = IsDsd();
    const bool trim = dsd && dsdTrim;
    const uint8_t rateCode = m_record[kRateCodeOffset];
    const uint8_t wordCode = m_record[kWordCodeOffset];
    // A code with no entry gives an empty attribute value, and the test keeps the index inside
    // kRates.
    std::string rate = dsd ? "2822400" : rateCode < 6 ? kRates[rateCode] : "";
    std::string bits = dsd ? "1" : wordCode == 0 ? "16" : wordCode == 1 ? "24" : "";

    const std::vector<int> takes = m_playList.Walk();
    const std::vector<int> marks = m_markList.Walk();
    // With 95 takes and 10 marks the excess is 95 + 10 - 99 = 6, so 4 marks are kept. With 99
    // takes and 5 marks none is.
    const int excess = GetExcessCount();
    const int markCount = static_cast<int>(marks.size());
    // Marks beyond the limit are dropped in play order; when the takes alone exceed it
    // every mark is kept.
    const int allowed = markCount - excess < 0 ? markCount : markCount - excess;
    int used = 0;

    std::string playlist = "<playlist><name></name><artist></artist><genre></genre><disclist/><tracklist>";
    std::string edits;
    std::string outputs;
    // Frames cut from the takes already placed; each later take moves earlier by that much, which
    // closes the gaps. Trimming takes of 0 to 999 and 1000 to 1999 gives 0 to 880 and 881 to 1761.
    int64_t shift = 0;
    for (size_t k = 0; k < takes.size(); ++k) {
        const int take = takes[k];
        const std::string name = m_playList.GetName(take);
        const int64_t a = int64_t{m_playList.GetValue(take, CDVRA1000ListFile::kValue1Offset)} - shift;
        const int64_t b = int64_t{m_playList.GetValue(take, CDVRA1000ListFile::kValue2Offset)} - shift -
                          (trim ? kDsdTrimFrames : 0);
        const int64_t mediaStart = trim ? kDsdTrimFrames : 0;
        if (trim)
            shift += kDsdTrimFrames;

        std::vector<int64_t> boundaries;
        for (const int mark : marks) {
            if (used >= allowed)
                break;
            // A mark names its take by the zero-based place in the chain, so it is compared with k
            // and not with the table index in take.
            if (m_markList.GetValue(mark, CDVRA1000ListFile::kValue1Offset) != k)
                continue;
            ++used;
            // The position counts from the untrimmed start of the take, so the cut frames come
            // off: in the second take above, 500 lands on 881 + 381 = 1262.
            const int64_t position = int64_t{m_markList.GetValue(mark, CDVRA1000ListFile::kValue2Offset)} -
                                     (trim ? kDsdTrimFrames : 0);
            boundaries.push_back(a + position);
        }
        std::vector<Part> parts;
        int64_t r = a;
        for (const int64_t e : boundaries) {
            parts.push_back({r, e});
            // The boundary frame belongs to the part before it: a mark at 1262 splits that take
            // into 881 to 1262 and 1263 to 1761. A take without marks stays one part.
            r = e + 1;
        }
        parts.push_back({r, b});

        const std::string title = Escape(StripExtension(name));
        for (const Part& part : parts) {
            playlist += "<track start=\"" + XmlFormatDouble(static_cast<double>(part.start)) + "\" end=\"" +
                        XmlFormatDouble(static_cast<double>(part.end)) + "\"><name>" + title +
                        "</name><artist></artist><genre></genre></track>";
            outputs += "<outputtrack start=\"" + std::to_string(part.start) + "\" end=\"" +
                       std::to_string(part.end) + "\" channelnum=\"2\"/>";
        }
        edits += "<edittrack gain=\"1.000000\"><soundsegment gain=\"1.000000\" MasterVol=\"1.000000\">"
                 "<soundfile src=\"" + Escape(name) + "\" start=\"" + std::to_string(a) + "\" end=\"" +
                 std::to_string(b) + "\" mstart=\"" + std::to_string(mediaStart) + "\" channelnum=\"2\"";
        if (dsd)
            edits += " referencefile=\"" + title + "_ref.wav\"";
        edits += "/>";
        for (const int64_t boundary : boundaries)
            edits += "<trackboundary time=\"" + std::to_string(boundary) + "\"/>";
        edits += "</soundsegment></edittrack>";
    }
    playlist += "</tracklist></playlist>";

    return "<QVLDProject name=\"" + Escape(GetProjectName()) + "\" encoding=\"" + (dsd ? "DSD" : "PCM") +
           "\" channelnum=\"2\" samplingrate=\"" + rate + "\" bitspersample=\"" + bits +
           "\" bypass=\"1\" version=\"2.1\">" + playlist +
           "<song gain=\"1.000000\" MasterVol=\"1.000000\" channelnum=\"2\">" + edits + outputs +
           "</song></QVLDProject>";
}

bool CDVRA1000Project::WriteProjectXml(const std::string& targetFolder, const std::string& fileName,
                                       bool dsdTrim, bool overwrite) const
{
    if (!IsLoaded() || targetFolder.empty() || !IsBareName(fileName))
        return false;
    std::error_code ec;
    std::filesystem::create_directories(targetFolder, ec);
    if (!std::filesystem::is_directory(targetFolder, ec))
        return false;
    const std::string path = targetFolder + "/" + fileName;
    // symlink_status does not follow links, so a link to a missing target counts as an existing
    // file. A status that cannot be determined also refuses the write.
    if (!overwrite && std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found)
        return false;
    return ReplaceFileContents(path, BuildProjectXml(dsdTrim)) == S_OK;
}

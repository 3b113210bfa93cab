/*
 * Turns a content tree into an XML file in the export folder and passes its path to a starter.
 * Write picks a unique name, then a Run object walks the tree, emits the elements and copies
 * referenced files as it meets them. Run lists its copies and deletes them in its destructor
 * unless Keep was called, which happens only after both the save and the start succeeded. XML
 * elements are opened and closed by scope, so the block structure of the code is the nesting of
 * the document.
 */
#include "labels/content/CLabelContentWriter.h"

#include "labels/content/CLabelError.h"
#include "labels/content/CLabelXmlDocument.h"
#include "labels/content/LabelFileName.h"

#include <array>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

namespace labels {

namespace fs = std::filesystem;

namespace {

constexpr double kSupportedVersion = 1.0;

bool IsSupportedVersion(double version)
{
    // The small tolerance accepts a 1.0 that picked up a rounding error on its way here.
    return std::fabs(version - kSupportedVersion) < 1e-9;
}

std::string FormatVersion(double version)
{
    std::array<char, 32> buffer{};
    // to_chars ignores the locale, so the decimal separator stays a point: 1.0 becomes "1.00". It
    // writes no terminating null, hence the end pointer in the return.
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), version,
                                      std::chars_format::fixed, 2);
    return std::string(buffer.data(), result.ptr);
}

void TextElement(CLabelXmlDocument& doc, std::string_view name, std::string_view text)
{
    CLabelXmlElement element(doc, name);
    doc.SetText(text);
}

void OptionalTextElement(CLabelXmlDocument& doc, std::string_view name, const std::string& text)
{
    if (!text.empty()) {
        TextElement(doc, name, text);
    }
}

} // namespace

std::string FormatLabelPlayTime(int32_t seconds)
{
    char buffer[48];
    // 3725 seconds give 3725 / 3600 = 1, 62 % 60 = 2 and 3725 % 60 = 5, so "01:02:05". Hours are
    // not wrapped and may take more than two digits.
    std::snprintf(buffer, sizeof buffer, "%2.2d:%2.2d:%2.2d", seconds / 3600, (seconds / 60) % 60, seconds % 60);
    return buffer;
}

// Scans the table from the top on every call and returns the type of the first line that lists the
// extension, ignoring case. The table has extensions without a dot, so ".jpg" is looked up as
// "jpg". If the table cannot be opened, the loop never runs and the result is empty.
std::string SystemContentType(std::string_view extension)
{
    if (extension.size() < 2 || extension.front() != '.') {
        return {};
    }
    const std::string wanted(extension.substr(1));
    std::ifstream table("/etc/mime.types");
    std::string line;
    while (std::getline(table, line)) {
        if (line.empty() || line.front() == '#') {
            continue;
        }
        std::istringstream fields(line);
        std::string type;
        std::string ext;
        fields >> type;
        while (fields >> ext) {
            // The sizes must match first, because std::equal reads as many characters from the
            // wanted extension as the table entry has.
            if (ext.size() == wanted.size() &&
                std::equal(ext.begin(), ext.end(), wanted.begin(), [](char a, char b) {
                    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
                })) {
                return type;
            }
        }
    }
    return {};
}

// One write: the document, the files copied for it, and their cleanup.
class CLabelContentWriter::Run final {
public:
    Run(const CLabelContentWriter& owner, fs::path contentFile, bool copy)
        : m_owner(owner), m_contentFile(std::move(contentFile)), m_copy(copy)
    {
    }
    // A copied Run would hold the same list and delete the files a second time, even after Keep on
    // the other one.
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;
    ~Run()
    {
        // Copies not handed over to the label program are removed on every path.
        for (const fs::path& copy : m_exportList) {
            std::error_code ignored;
            fs::remove(copy, ignored);
        }
    }

    // With the list empty, the destructor has nothing to delete and the copies stay.
    void Keep() noexcept { m_exportList.clear(); }

    void WriteDocument(CLabelXmlDocument& doc, const CLabelContent& content, double version)
    {
        // Checked before the first element is opened, so a refused version copies no files.
        if (!IsSupportedVersion(version)) {
            throw CLabelError(E_FAIL, "unsupported label content version");
        }
        CLabelXmlElement root(doc, "tagsmith");
        doc.SetAttribute("version", FormatVersion(version));
        {
            // The inner scope closes this element before the media element opens, which makes the
            // two siblings.
            CLabelXmlElement body(doc, "content");
            int32_t trackNumber = 1;
            WriteChildren(doc, content.Root(), trackNumber);
        }
        if (!content.MediaType().empty()) {
            CLabelXmlElement media(doc, "media");
            TextElement(doc, "type", content.MediaType());
        }
    }

private:
    // The track number is passed by reference through all subfolders, so tracks placed directly in
    // folders are numbered in one run, depth first: a track, a folder with one track and another
    // track get 1, 2 and 3. Albums do not advance it.
    void WriteChildren(CLabelXmlDocument& doc, const CLabelFolder& folder, int32_t& trackNumber)
    {
        for (const auto& child : folder.Children()) {
            switch (child->Type()) {
            case LabelItemType::Track:
                WriteTrack(doc, static_cast<const CLabelTrackItem&>(*child).Track(), trackNumber++);
                break;
            case LabelItemType::Folder: {
                const auto& sub = static_cast<const CLabelFolder&>(*child);
                CLabelXmlElement element(doc, "folder");
                TextElement(doc, "name", sub.Name());
                WriteChildren(doc, sub, trackNumber);
                break;
            }
            case LabelItemType::Album:
                WriteAlbum(doc, static_cast<const CLabelAlbumItem&>(*child).Album());
                break;
            }
        }
    }

    void WriteAlbum(CLabelXmlDocument& doc, const CLabelAlbum& album)
    {
        CLabelXmlElement element(doc, "album");
        OptionalTextElement(doc, "name", album.name);
        OptionalTextElement(doc, "artist", album.artist);
        OptionalTextElement(doc, "label", album.label);
        OptionalTextElement(doc, "genre", album.genre);
        WriteJackets(doc, album.jacketFiles);
        if (album.playTime > 0) {
            TextElement(doc, "play-time", FormatLabelPlayTime(album.playTime));
        }
        // Each album numbers its own tracks from 1, apart from the folder count.
        int32_t number = 1;
        for (const CLabelTrack& track : album.tracks) {
            WriteTrack(doc, track, number++);
        }
    }

    void WriteTrack(CLabelXmlDocument& doc, const CLabelTrack& track, int32_t number)
    {
        CLabelXmlElement element(doc, "track");
        {
            CLabelXmlElement numberElement(doc, "number");
            doc.SetIntegerText(number);
        }
        TextElement(doc, "name", track.name);
        OptionalTextElement(doc, "artist", track.artist);
        OptionalTextElement(doc, "album-name", track.albumName);
        OptionalTextElement(doc, "label", track.label);
        OptionalTextElement(doc, "genre", track.genre);
        WriteJackets(doc, track.jacketFiles);
        if (!track.lyricsFile.empty()) {
            const fs::path copy = CopyReferenced(track.lyricsFile);
            // Lyrics that cannot be used still leave an empty element, whereas a jacket in the
            // same state is left out altogether.
            TextElement(doc, "lyrics", copy.empty() ? std::string() : RelativeToContent(copy));
        }
        if (track.playTime > 0) {
            TextElement(doc, "play-time", FormatLabelPlayTime(track.playTime));
        }
    }

    void WriteJackets(CLabelXmlDocument& doc, const std::vector<fs::path>& jackets)
    {
        for (const fs::path& source : jackets) {
            const fs::path copy = CopyReferenced(source);
            if (copy.empty()) {
                continue;
            }
            CLabelXmlElement element(doc, "jacket");
            doc.SetAttribute("href", RelativeToContent(copy));
            const std::string extension = source.extension().string();
            // Extensions of one character or less are a bare dot or nothing, so there is no type
            // to look up.
            if (m_owner.m_contentTypes && extension.size() > 1) {
                const std::string type = m_owner.m_contentTypes(extension);
                if (!type.empty()) {
                    doc.SetAttribute("Content-Type", type);
                }
            }
        }
    }

    // The copy's path, or empty when the source is missing or cannot be copied.
    fs::path CopyReferenced(const fs::path& source)
    {
        std::error_code ec;
        if (!fs::is_regular_file(source, ec)) {
            return {};
        }
        // Sources are returned without entering the export list. This matters, because the
        // destructor would otherwise delete the user's own files.
        if (!m_copy) {
            return source;
        }
        const auto name = MakeUniqueLabelFileName(m_owner.m_fileNameFormat, source.extension().string());
        if (!name) {
            return {};
        }
        const fs::path target = m_owner.m_exportFolder / *name;
        // Listed before copying, so a failure to grow the list cannot leave a copy that nobody
        // removes.
        m_exportList.push_back(target);
        if (!fs::copy_file(source, target, fs::copy_options::none, ec)) {
            // Only a file this run created may be removed; copy_file refuses existing ones.
            m_exportList.pop_back();
            return {};
        }
        return target;
    }

    std::string RelativeToContent(const fs::path& file) const
    {
        // A file in /out beside the content file becomes just its name, and /music/a.jpg becomes
        // ../music/a.jpg. No relative path exists when only one of the two paths is absolute; the
        // path is then written as it is.
        const fs::path relative = file.lexically_relative(m_contentFile.parent_path());
        if (relative.empty()) {
            return file.string();
        }
        return relative.lexically_normal().string();
    }

    const CLabelContentWriter& m_owner;
    fs::path m_contentFile;
    bool m_copy;
    std::vector<fs::path> m_exportList;
};

CLabelContentWriter::CLabelContentWriter(fs::path exportFolder, std::string fileNameFormat,
                                         ContentTypeLookup contentTypes)
    : m_exportFolder(std::move(exportFolder)), m_fileNameFormat(std::move(fileNameFormat)),
      m_contentTypes(std::move(contentTypes))
{
}

bool CLabelContentWriter::Write(const CLabelContent& content, double version, bool copyReferencedFiles,
                                const Starter& start)
{
    const auto name = MakeUniqueLabelFileName(m_fileNameFormat, ".xml");
    if (!name || m_exportFolder.empty()) {
        return false;
    }
    const fs::path path = m_exportFolder / *name;
    // PATH_MAX includes the terminating null, so a path of exactly that length is already too
    // long.
    if (path.native().size() >= PATH_MAX) {
        return false;
    }
    // Set before anything is written, so a failed attempt can still be named; the early returns
    // above keep the previous path.
    m_contentFile = path;

    Run run(*this, path, copyReferencedFiles);
    CLabelXmlDocument doc{std::string(), std::string()};
    run.WriteDocument(doc, content, version);
    // The order matters: the starter sees only a completely saved file, and an empty starter
    // counts as a failure instead of being called.
    if (!doc.Save(path) || !start || !start(path)) {
        return false;
    }
    run.Keep();
    return true;
}

} // namespace labels

#pragma once
// Reads a project file into a project object: the root's header (name, sound kind,
// format, bypass, version), then the "playlist" and "song" parts. The earliest files
// have the root "project" and no version; a "QVLDProject" root needs a version that is
// neither missing, 0 nor newer than the writer's. A PCM project whose sampling rate is
// none of the project rates (44100, 48000, 88200, 96000, 176400, 192000 Hz; missing
// counts as 0) is refused before its parts are read: its effects would be opened at a
// rate no project has, and their settings changed by it.
//
// Usage: CLDReadProjectXML reader(vendor, name, version); reader.Load(path); prepare
// the project (file name, folders); reader.SetEffectHost(&host); reader.Read(&project).
// UI thread.

#include <memory>
#include <string>
#include <string_view>

#include "model/formats/CMtDomCursor.h"
#include "model/project/CLDProjectVisitor.h"

class CMtDom;
class IMtEffectHost;

class CLDReadProjectXML final : public CLDProjectVisitor {
public:
    static constexpr size_t kMaxHostText = 518;
    static constexpr double kNewestVersion = 2.1;
    // Deepest nesting of segment groups a file may have: the editor divides groups beside
    // each other and never nests them deeper, so a deeper file is damaged or made by hand.
    static constexpr int kMaxGroupDepth = 256;

    // The plug-in host identity handed to every effect the song reader makes; the texts
    // are cut to kMaxHostText characters.
    CLDReadProjectXML(std::string_view hostVendor, std::string_view hostName, int hostVersion);
    ~CLDReadProjectXML() override;
    CLDReadProjectXML(const CLDReadProjectXML&) = delete;
    CLDReadProjectXML& operator=(const CLDReadProjectXML&) = delete;

    // Not owned; may be null (effect chains are then left out).
    void SetEffectHost(IMtEffectHost* host) noexcept { m_host = host; }
    // True when the file was read and parsed.
    [[nodiscard]] bool Load(const std::string& path);
    // True when the document was accepted as a project of a known version. A newer
    // version gives the project the header values only.
    [[nodiscard]] bool Read(CLDProject* project);
    void VisitProject(CLDProject* project) override;

    // Why the last Read refused the document, in words for the user ("" when it did not).
    [[nodiscard]] const std::string& GetRefusal() const noexcept { return m_refusal; }
    // The version text of the root last read.
    [[nodiscard]] const std::string& GetVersion() const noexcept { return m_version; }
    [[nodiscard]] CMtDom& Dom();

private:
    void ReadHeader(CLDProject& project, CMtDomNode root);
    void ReadParts(CLDProject& project);

    std::unique_ptr<CMtDom> m_dom;
    std::string m_hostVendor;
    std::string m_hostName;
    int m_hostVersion;
    std::string m_version;
    bool m_refusedFormat = false; // the header's format is refused
    std::string m_refusal;
    IMtEffectHost* m_host = nullptr;
};

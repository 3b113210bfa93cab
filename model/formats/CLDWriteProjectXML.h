#pragma once
// Writes a project as one XML file: the root "QVLDProject" with the project's name,
// sound kind, format, bypass and version, holding the play list and then the song.
//
// Usage: CLDWriteProjectXML writer(flags); writer.SetEffectHost(&host);
// writer.SetFileName(path); writer.Visit(&project); writer.Save(path).
// Saving replaces the old file only once the new one is fully written; afterwards the
// effect settings files that the old file named and the new one no longer names are
// removed from the file's folder, and so is what killed saves left there: settings
// files of the writer's naming ("Setting.dat", "Setting(n).dat") that no document of
// the folder with the file's extension names, and stale temporary save files. UI thread.

#include <memory>
#include <string>

#include "model/project/CLDProjectVisitor.h"

class CMtDom;
class IMtEffectHost;

class CLDWriteProjectXML final : public CLDProjectVisitor {
public:
    static constexpr int kWithBus = 0;
    static constexpr int kWithoutBus = 1;
    static constexpr const char* kVersion = "2.1";

    // flags: kWithBus, or kWithoutBus for a project written for conversion.
    explicit CLDWriteProjectXML(int flags = kWithBus);
    ~CLDWriteProjectXML() override;
    CLDWriteProjectXML(const CLDWriteProjectXML&) = delete;
    CLDWriteProjectXML& operator=(const CLDWriteProjectXML&) = delete;

    // Not owned; may be null (no effect chains are written).
    void SetEffectHost(IMtEffectHost* host) noexcept { m_host = host; }
    // The path effect settings files are named beside.
    void SetFileName(const std::string& path);
    // Builds the document from the project. Always false; the result means nothing.
    bool Visit(CLDProject* project);
    void VisitProject(CLDProject* project) override;
    // Creates the folders of the path and writes the file; true when it was written. A
    // document whose play list was refused (a section outside the song) is not written.
    [[nodiscard]] bool Save(const std::string& path);
    // Why the last Save failed, in words for the user ("" after a success).
    [[nodiscard]] const std::string& FailureReason() const noexcept { return m_failure; }

    [[nodiscard]] CMtDom& Dom();

private:
    std::unique_ptr<CMtDom> m_dom;
    int m_flags;
    IMtEffectHost* m_host = nullptr;
    bool m_refused = false;
    std::string m_failure;
};

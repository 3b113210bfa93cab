#pragma once
// Writes the sound model as the "song" element: edit tracks, segments and groups with
// their sound files, track boundaries and texts, output tracks, envelopes, real-time
// effect chains and the song's bus. Also saves chain presets.
//
// Usage (project file):
//   dom.SetFilePath(projectPath);            // settings files go beside this path
//   dom.SetCurrent(projectRoot);             // "song" is appended below the current node
//   CMtWriteSongXML writer(dom, CMtWriteSongXML::kWithBus);
//   writer.SetEffectHost(&host);             // without a host no chain or bus is written
//   manager.Accept(&writer);
//   writer.GetSettingFiles();                // bare names of the settings files written
// The current node is the same after the write. Each effect's settings go to a fresh
// "Setting.dat", "Setting(1).dat", ... in the folder of the document's path; the caller
// may remove older settings files that the saved document no longer names.
// UI thread; nothing is reported but the preset result.

#include <string>
#include <vector>

#include "model/formats/CMtDomCursor.h"
#include "model/nodes/CMtSoundVisitor.h"
#include "platform/Result.h"

class CMtDom;
class CMtBus;
class IMtEffectChain;
class IMtEffectHost;
class IMtEffectPresetList;
class IMtEffectUnit;

class CMtWriteSongXML final : public CMtSoundVisitor {
public:
    static constexpr int kWithBus = 0;
    static constexpr int kWithoutBus = 1;

    // `dom` is not owned.
    CMtWriteSongXML(CMtDom& dom, int flags) : m_dom(dom), m_flags(flags) {}
    // Not owned; may be null.
    void SetEffectHost(IMtEffectHost* host) noexcept { m_host = host; }

    void VisitSoundProcessTarget(CMtSoundProcessTarget* target) override;
    void VisitSoundSegment(CMtSoundSegment* segment) override;
    void VisitSoundSegmentGroup(CMtSoundSegmentGroup* group) override;
    void VisitSong(CMtSong* song) override;
    void VisitEditTrack(CMtEditTrack* track) override;

    // Saves the element's chain as a new preset "Preset.chn" in a fresh sub-folder of the
    // list's folder and adds it to the list. The document should be empty; its document
    // node is made current. 0 when saved and listed, E_FAIL otherwise.
    [[nodiscard]] HRESULT SaveEffectPreset(IMtEffectPresetList& list, const std::string& presetName,
                                           CMtSoundProcessTarget* element);

    [[nodiscard]] const std::vector<std::string>& GetSettingFiles() const noexcept { return m_settingFiles; }

private:
    void WriteBus(const CMtBus& bus);
    void WriteChain(IMtEffectChain& chain, const std::string* name);
    void WriteEffect(IMtEffectUnit& unit, const std::string* name);

    CMtDom& m_dom;
    int m_flags;
    IMtEffectHost* m_host = nullptr;
    std::vector<std::string> m_settingFiles;
};

#pragma once
// Reads the "song" element into the sound model (the inverse of CMtWriteSongXML), and
// reads bus files and chain presets.
//
// Usage (project file):
//   dom.PushCursor(std::make_unique<CMtDomCursor>(songElement));
//   CMtReadSongXML reader(dom, &soundDirectory, &manager, rate, vendor, name, version);
//   reader.SetVersion(versionText);          // empty: the earliest layout
//   reader.SetEffectHost(&host);             // without a host every effect is left out
//   manager.Accept(&reader);
//   dom.PopCursor();
// The document's file path names the folder of the effects' settings files.
//
// Names a document gives for reference, peak and settings files are taken only when
// they are bare names (no separator, not "." or ".."); others read as missing. A
// plug-in module is loaded only when the host allows it; otherwise the host is told and
// the effect is read as one that cannot be loaded. UI thread.

#include <string>
#include <string_view>

#include "model/formats/CMtDomCursor.h"
#include "model/formats/IMtEffectHost.h"
#include "model/nodes/CMtSoundVisitor.h"
#include "platform/Result.h"

class CMtDom;
class CMtBus;
class CMtManager;
class CBWSoundDirectory;
class IMtEffectUnit;

class CMtReadSongXML final : public CMtSoundVisitor {
public:
    // `dom`, `directory` and `manager` are not owned; directory and manager may be null
    // (no sound files are registered, no objects made without a manager).
    CMtReadSongXML(CMtDom& dom, CBWSoundDirectory* directory, CMtManager* manager, int sampleRate,
                   std::string_view hostVendor, std::string_view hostName, int hostVersion);

    void SetVersion(std::string_view version) { m_version = version; }
    [[nodiscard]] const std::string& GetVersion() const noexcept { return m_version; }
    // Not owned; may be null.
    void SetEffectHost(IMtEffectHost* host) noexcept { m_host = host; }

    void VisitSoundProcessTarget(CMtSoundProcessTarget* target) override;
    void VisitSoundSegment(CMtSoundSegment* segment) override;
    void VisitSoundSegmentGroup(CMtSoundSegmentGroup* group) override;
    void VisitSong(CMtSong* song) override;
    void VisitEditTrack(CMtEditTrack* track) override;

    // Loads the bus file and reads each "bus" element of it into the bus: the load
    // failure, the first failure of a bus element, or 0. The caller marks the bus' chains
    // valid only on success.
    [[nodiscard]] HRESULT ReadSongFile(CMtBus& bus, const std::string& path);
    // Names every preset of the list after the "effectchain" of its file. 0.
    HRESULT ReadEffectChains(IMtEffectPresetList& list);
    // Reads preset `index` into the chain (bypass, pins, units); E_FAIL when the list has
    // no such preset, else 1.
    HRESULT ReadEffectChainAt(IMtEffectPresetList& list, int index, IMtEffectChain* chain);

private:
    [[nodiscard]] HRESULT ReadBus(CMtDom& dom, CMtDomNode bus, CMtBus& target);
    [[nodiscard]] HRESULT ReadChainAttributes(CMtDomNode element, IMtEffectUnit& chain);
    [[nodiscard]] HRESULT ReadChainEffects(CMtDom& dom, CMtDomNode element, IMtEffectChain& chain);
    [[nodiscard]] HRESULT ReadEffectSettings(CMtDom& dom, CMtDomNode effect, IMtEffectUnit& unit);
    void ReadTargetChild(CMtDomNode child, CMtSoundProcessTarget& target);
    void ReadEditTrackChild(CMtDomNode child, CMtEditTrack& track);
    void ReadSoundFile(CMtDomNode element, CMtSoundSegment& segment);

    CMtDom& m_dom;
    CBWSoundDirectory* m_directory;
    CMtManager* m_manager;
    int m_sampleRate;
    CMtEffectHostIdentity m_identity;
    std::string m_version;
    IMtEffectHost* m_host = nullptr;
    // Earliest layout: the index of the child an edit track being read takes; -1 for all.
    int m_editTrackChild = -1;
};

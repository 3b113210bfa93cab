#pragma once
// The catalogue of effects the editing step offers for a unit slot: the special
// effects named by "SpecialEffects.ini" (the built-in effects and chosen plug-ins,
// with display names and logos), the other VST plug-ins and the other DirectX
// plug-ins, less those named by "EffectBlacklist.ini". "SurroundEffects.ini" names
// the converters the song's bus can use. The three INI files lie in one folder (the
// program's own unless set).
//
// Catalogue list numbers: 1 special, 2 VST, 3 DirectX.
//
// UI thread only.

#include "platform/Result.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class CEffectListManager;
class CEffectUnit;

struct TLDEffectEntry {
    static constexpr int kVst = 2;
    static constexpr int kDx = 3;
    static constexpr int kStereoEq = 4;
    static constexpr int kInflator = 5;
    static constexpr int kRestorer = 6;
    static constexpr int kMixdown = 7;
    static constexpr int kMultiEq = 8;

    virtual ~TLDEffectEntry() = default;
    int kind = 0;
    // VST, DirectX: the plug-in's index in the list manager's list; built-ins 0..3.
    int id = 0;
    std::string name;
    std::string idText;
    std::string logo;
    std::string path;
    int inChannels = 0;
    int outChannels = 0;
    std::vector<std::pair<int, int>> speakerPairs;
};

using TLDEffectEntries = std::vector<std::unique_ptr<TLDEffectEntry>>;

// The plug-in lists the catalogue is built from.
class IEffectListSource {
public:
    virtual ~IEffectListSource() = default;
    [[nodiscard]] virtual int GetVstCount() = 0;
    virtual HRESULT GetVstEntry(int index, std::string* path, std::vector<std::pair<int, int>>* pairs) = 0;
    [[nodiscard]] virtual int GetDxCount() = 0;
    // name and the class identifier as braced upper-case text.
    virtual HRESULT GetDxEntry(int index, std::string* name, std::string* classText) = 0;
};

// The list source over the program's effect-list manager (not owned; may be null).
class CEffectListManagerSource final : public IEffectListSource {
public:
    explicit CEffectListManagerSource(CEffectListManager* manager) noexcept : m_manager(manager) {}
    int GetVstCount() override;
    HRESULT GetVstEntry(int index, std::string* path, std::vector<std::pair<int, int>>* pairs) override;
    int GetDxCount() override;
    HRESULT GetDxEntry(int index, std::string* name, std::string* classText) override;

private:
    CEffectListManager* m_manager;
};

// "SpeakerArrangement": a two-digit hex count, then that many pairs of two-digit hex
// values, each a signed byte ("FF" is -1). Reading stops at the text's end.
[[nodiscard]] std::vector<std::pair<int, int>> ParseSpeakerArrangement(const std::string& text);

class CLDEffectCatalogue {
public:
    static constexpr const char* kSpecialFile = "SpecialEffects.ini";
    static constexpr const char* kBlacklistFile = "EffectBlacklist.ini";
    static constexpr const char* kSurroundFile = "SurroundEffects.ini";

    CLDEffectCatalogue();
    // The folder of the INI files (default: the program's folder).
    void SetIniFolder(std::string folder) { m_iniFolder = std::move(folder); }
    [[nodiscard]] const std::string& GetIniFolder() const noexcept { return m_iniFolder; }
    // The folder logos lie in (default: the image data folder of the settings).
    void SetImageFolder(std::string folder) { m_imageFolder = std::move(folder); }

    // Rebuilds the four lists from the plug-in lists and the INI files; 0, or the
    // failure of the special or blacklist reader (the lists stay as far as built).
    HRESULT Build(IEffectListSource* lists);

    // list 1..3; E_INVALIDARG for another list.
    HRESULT GetEffectCount(int list, int* count) const;
    // E_INVALIDARG for a bad list, E_FAIL for an index outside it.
    HRESULT GetEffectName(int list, int index, std::string* name) const;
    // Lists 1 and 2 only (E_FAIL otherwise and outside the list).
    HRESULT GetEffectSpeakerArrangements(int list, int index, std::vector<std::pair<int, int>>* pairs) const;
    // The entry, null for a bad list or index.
    [[nodiscard]] const TLDEffectEntry* GetEntry(int list, int index) const;

    // E_FAIL (no entries) when the file is missing.
    HRESULT ReadSpecialEffects(TLDEffectEntries& out) const;
    HRESULT ReadEffectBlacklist(TLDEffectEntries& out) const;
    HRESULT ReadSurroundEffects(TLDEffectEntries& out) const;

    // The first special entry that describes the unit, null for none.
    [[nodiscard]] static const TLDEffectEntry* FindCatalogueEntryOfUnit(const TLDEffectEntries& special,
                                                                       CEffectUnit* unit);
    [[nodiscard]] const TLDEffectEntries& Special() const noexcept { return m_special; }

private:
    [[nodiscard]] const TLDEffectEntries* List(int list) const noexcept;
    [[nodiscard]] std::string IniPath(const char* file) const;

    TLDEffectEntries m_special, m_vst, m_dx, m_blacklist;
    std::string m_iniFolder;
    std::string m_imageFolder;
};

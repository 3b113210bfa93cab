#pragma once
// The DirectX side of the plug-in lists. The instruments' class ids come from the
// machine registry ("Software\\Classes\\MfxSoftSynths"); this system has no filter
// mapper, so the scan finds no filter entries and both index lists stay empty. The
// record and its cache ("dxlist.dat") are kept byte for byte so that lists written
// elsewhere read back unchanged.
//
// Reading parses into fresh lists and replaces the current ones only on success;
// an index not below the entry count makes the record damaged.

#include "fxhost/base/BwString.h"
#include "platform/com/Guid.h"
#include "platform/com/Stream.h"

#include <vector>

namespace fxhost {

struct BW_DXENTRY {
    platform::GUID clsid{};
    BW_WSTRING name;
};

// (name, entry, code, total, index, user) -> go on. Codes: 0 before an entry (false
// stops), 1 right after (false skips it), 2 accepted, 4 rejected.
using DxScanCallback = bool (*)(const char16_t* name, const BW_DXENTRY* entry, int32_t code, int32_t total,
                                int32_t index, void* user);

class BW_DXENUMERATOR {
public:
    void ClearLists();
    [[nodiscard]] bool ScanFilters(DxScanCallback callback, void* user);
    [[nodiscard]] bool WriteDxRecord(BW_WRITESTREAM& out) const;
    [[nodiscard]] bool ReadDxRecord(BW_READSTREAM& in);
    [[nodiscard]] int32_t GetEffectCount() const noexcept { return static_cast<int32_t>(m_effects.size()); }
    [[nodiscard]] int32_t GetInstrumentCount() const noexcept { return static_cast<int32_t>(m_instruments.size()); }
    [[nodiscard]] const std::vector<int32_t>& EffectIndices() const noexcept { return m_effects; }
    [[nodiscard]] const std::vector<int32_t>& InstrumentIndices() const noexcept { return m_instruments; }
    // False for an index out of range.
    bool GetEffectEntry(int32_t i, BW_WSTRING& name, platform::GUID& clsid) const;
    bool GetInstrumentEntry(int32_t i, BW_WSTRING& name, platform::GUID& clsid) const;

    // Direct filling, for the lists a cache written elsewhere carries.
    std::vector<platform::GUID> instrumentClsids;
    std::vector<BW_DXENTRY> entries;
    std::vector<int32_t>& EffectList() noexcept { return m_effects; }
    std::vector<int32_t>& InstrumentList() noexcept { return m_instruments; }

    // The steps of a scan. Instruments: the class ids named by the subkeys of the
    // machine's soft-synth key (names that are no class id are skipped). Effects: the
    // audio filters of the filter mapper (none here). Classifying: every entry whose
    // filter can be made and answers both the stream persistence and the property
    // pages interfaces goes to the instrument indices when its class id is an
    // instrument's, else to the effect indices; false only when the callback stopped.
    void EnumDxInstruments();
    void EnumDxEffects();
    [[nodiscard]] bool ClassifyEntries(DxScanCallback callback, void* user);
    [[nodiscard]] static bool IsUsableDxFilter(const platform::GUID& clsid);
    [[nodiscard]] bool IsInstrumentClsid(const platform::GUID& clsid) const noexcept;

private:
    bool Entry(const std::vector<int32_t>& list, int32_t i, BW_WSTRING& name, platform::GUID& clsid) const;
    std::vector<int32_t> m_instruments, m_effects;
};

class BW_DXLIST {
public:
    [[nodiscard]] bool SaveDxList(platform::IStream* stream) const;
    [[nodiscard]] bool LoadDxList(platform::IStream* stream);
    [[nodiscard]] bool ScanDx(DxScanCallback callback, void* user) { return m_enum.ScanFilters(callback, user); }
    [[nodiscard]] const std::vector<int32_t>& GetList(bool instrument) const noexcept
    {
        return instrument ? m_enum.InstrumentIndices() : m_enum.EffectIndices();
    }
    bool GetDxEntry(bool instrument, int32_t index, char16_t* name, int32_t size, platform::GUID* clsid) const;
    [[nodiscard]] BW_DXENUMERATOR& Enumerator() noexcept { return m_enum; }

private:
    BW_DXENUMERATOR m_enum;
};

} // namespace fxhost

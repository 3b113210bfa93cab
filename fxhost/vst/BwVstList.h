#pragma once
// The VST modules found in which folders: one record per scanned folder with its
// instruments, effects and failed files, written to and read from the cache stream
// ("vstlist.dat") as a 4-byte length followed by the serialised list.
//
// Loading parses into a fresh list and replaces the current one only on success; a
// damaged or foreign cache leaves the list as it was.

#include "fxhost/base/BwFramed.h"
#include "fxhost/base/BwString.h"
#include "fxhost/vst/BwSpeakerArrange.h"
#include "fxhost/vst/BwVstHost.h"
#include "platform/com/Stream.h"

#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

namespace fxhost {

struct BW_VSTFILEDATA_vsthost2 {
    BW_WSTRING fileName;
    BW_WSTRING fullPath;
    BW_WSTRING product;
    BW_WSTRING vendor;
    int32_t version = 0;
    std::vector<std::pair<int32_t, int32_t>> pairs; // (input type, output type)

    [[nodiscard]] bool Write(BW_WRITESTREAM& out) const;
    [[nodiscard]] bool Read(BW_READSTREAM& in);
};

struct BW_VSTDATA_vsthost2 {
    BW_VSTFILEDATA_vsthost2 data;
    bool seen = false;
};

// Progress of a scan: (full path, code, user value: any pointer-sized value). Codes: 0 before a new file is
// probed (false cancels), 1 right after (false lists the file as failed), 2 probed,
// 3 probe faulted, crashed or timed out, or the module faulted when opened for processing,
// 4 not a loadable VST module.
using BwVstScanCallback = bool (*)(const char16_t* path, int32_t code, intptr_t user);

// How the scan probes modules: each in the helper program, given this long.
struct BwScanOptions {
    int32_t probeTimeLimitMs = 10000;
    // The arrangements to try; the helper is given their types and rebuilds them with
    // the built-in maker. Null: the built-in maker's own.
    IBwSpeakerArrangeMaker* arrangeMaker = nullptr;
    // The helper program; empty: "QVLDVstProbe" in the program's folder.
    std::filesystem::path probeProgram;
    // Folders the scan never enters (nor anything below them, except plug-in folders
    // named vst, vst2 or lxvst); defaults to the system's library folders.
    std::vector<std::filesystem::path> systemFolders;
};

struct BW_VSTFOLDER {
    BW_WSTRING hostName, hostVendor;
    int32_t hostVersion = 0;
    BW_WSTRING scanRoot;
    std::vector<BW_VSTFILEDATA_vsthost2> instruments, effects;
    std::vector<BW_WSTRING> failed;
    void* moduleInstance = nullptr;
    bool enabled = true;
    BW_WSTRING keyPath;

    [[nodiscard]] bool Write(BW_WRITESTREAM& out) const;
    [[nodiscard]] bool Read(BW_READSTREAM& in);
    [[nodiscard]] bool Scan(BwVstScanCallback callback, intptr_t user, std::u16string_view hostName,
                            std::u16string_view hostVendor, int32_t hostVersion, int32_t depth,
                            BW_INTERFACE_vsthost2* hostInterface, void* moduleInstance, const BwScanOptions& options);
};

class BW_VSTPATHLIST_vstpathlist1 final : public BW_INTERFACE_vsthost2 {
public:
    void ResizeEditor(int32_t, int32_t) override {}
    std::vector<BW_VSTFOLDER> folders;
    int32_t depth = 1;
    BwScanOptions options;
};

class BW_VSTLIST_effectlib1 {
public:
    BW_VSTLIST_effectlib1();
    void AddVstFolder(std::u16string_view path);
    void SetFolderDepth(int32_t depth) noexcept { m_list->depth = depth; }
    [[nodiscard]] int32_t GetFolderDepth() const noexcept { return m_list->depth; }
    [[nodiscard]] int32_t GetVstCount() const noexcept { return static_cast<int32_t>(m_list->folders.size()); }
    // -1 for a folder index out of range.
    [[nodiscard]] int32_t GetVstValue(bool instrument, int32_t folder) const noexcept;
    // False (nothing written) for indices out of range.
    bool GetVstEntry(bool instrument, int32_t folder, int32_t entry, char16_t* name, char16_t* path,
                     char16_t* product, char16_t* vendor, int32_t size, int32_t* version,
                     std::vector<std::pair<int32_t, int32_t>>* pairs) const;
    [[nodiscard]] bool ScanVstPlugins(std::u16string_view hostName, std::u16string_view hostVendor, int32_t hostVersion,
                                      BwVstScanCallback callback, intptr_t user, void* moduleInstance);
    [[nodiscard]] bool SaveVstList(platform::IStream* stream) const;
    [[nodiscard]] bool LoadVstList(platform::IStream* stream);

    [[nodiscard]] bool Serialize(BW_WRITESTREAM& out) const;
    // Parses into a fresh list; replaces this one only when the whole record is sound.
    [[nodiscard]] bool Deserialize(BW_READSTREAM& in);

    [[nodiscard]] BW_VSTPATHLIST_vstpathlist1& PathList() noexcept { return *m_list; }
    [[nodiscard]] const BW_VSTPATHLIST_vstpathlist1& PathList() const noexcept { return *m_list; }

private:
    std::unique_ptr<BW_VSTPATHLIST_vstpathlist1> m_list;
};

} // namespace fxhost

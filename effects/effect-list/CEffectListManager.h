#pragma once
// The program's lists of known plug-ins: the host library's VST list (modules found
// in the plug-in folders, each holding one or more effects) and DirectX list (empty on
// this system), kept between runs in the cache files "vstlist.dat" and "dxlist.dat",
// rebuilt by scans that report progress to a notify target, and numbered as one flat
// list of effects (instruments are kept apart by the lists and never counted here).
//
// It also decides which plug-in modules a document (project, preset, copy) may load:
// one the user's own scan listed, or one below a plug-in folder.
//
// Progress messages: the VST scan message ("CDlgEffectListScanNotifyVST") with wParam 1
// and lParam 0..99 for each of the first 100 modules the scan loaded, then wParam 2
// (done); the DX scan message ("CDlgEffectListScanNotifyDX") with wParam 4097 and the
// percent of each entry, then 4098 (done). Nothing is posted without a live target.
//
// Threads: loads, saves and queries on the UI thread; a scan on one worker thread at a
// time, while the UI thread leaves the lists alone; its callbacks only post.

#include "fxhost/dx/BwDxList.h"
#include "fxhost/vst/BwVstList.h"
#include "model/nodes/CSpeakerArrangeMaker.h"
#include "platform/Result.h"
#include "platform/messages/Message.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Whether a plug-in module (a path with its macros expanded) may be loaded.
class IPluginModuleGate {
public:
    virtual ~IPluginModuleGate() = default;
    [[nodiscard]] virtual bool IsModuleAllowed(const std::string& expandedPath) const = 0;
};

class CEffectListManager final : public IPluginModuleGate {
public:
    static constexpr platform::WParam kVstProgress = 1;
    static constexpr platform::WParam kVstDone = 2;
    static constexpr platform::WParam kDxProgress = 4097;
    static constexpr platform::WParam kDxDone = 4098;
    static constexpr int kMaxVstProgressPosts = 100;
    static constexpr int kScanDepth = 5;

    // How the scans reach the host library; replaceable for tests.
    using VstScanner = std::function<bool(fxhost::BW_VSTLIST_effectlib1& list, const std::u16string& hostName,
                                          const std::u16string& vendor, int version,
                                          fxhost::BwVstScanCallback callback, intptr_t user, void* instance)>;
    using DxScanner = std::function<bool(fxhost::BW_DXLIST& list, fxhost::DxScanCallback callback, void* user)>;

    CEffectListManager(const std::string& vendorName, const std::string& hostName, int hostVersion,
                       void* instance);
    ~CEffectListManager() override;
    CEffectListManager(const CEffectListManager&) = delete;
    CEffectListManager& operator=(const CEffectListManager&) = delete;

    void SetNotifyWindow(platform::TargetHandle window) noexcept { m_notify = window; }
    void SetVstScanMessage(platform::MessageId id) noexcept { m_vstMessage = id; }
    void SetDxScanMessage(platform::MessageId id) noexcept { m_dxMessage = id; }
    [[nodiscard]] platform::MessageId GetVstScanMessage() const noexcept { return m_vstMessage; }
    [[nodiscard]] platform::MessageId GetDxScanMessage() const noexcept { return m_dxMessage; }

    // E_FAIL for a missing, empty or unreadable VST cache, or an unreadable DX cache
    // (a missing or empty DX cache is no error).
    [[nodiscard]] HRESULT LoadLists(const std::string& vstPath, const std::string& dxPath);
    // E_FAIL when a list cannot be serialised or a file cannot be written whole (the
    // lists KeepStoredLists set aside are put back). A VST list of fewer modules, or a
    // DX list of fewer entries, than the stored one (a plug-in folder not mounted or not
    // readable, a scan cut short) replaces it only when the user says yes to question
    // kTextShorterList; otherwise the stored lists stay (put back or written back when a
    // rescan removed them; E_FAIL when that fails) and this manager answers from them.
    // After a failure GetSaveFailure names the file and the reason.
    [[nodiscard]] HRESULT SaveLists(const std::string& vstPath, const std::string& dxPath);
    [[nodiscard]] const std::string& GetSaveFailure() const noexcept { return m_saveFailure; }
    // Reads the stored lists now, for the next SaveLists to weigh the new list against,
    // and sets the files aside (SetAsidePath) until that save: a rescan calls it before
    // it starts from no files. Without it, SaveLists reads them.
    void KeepStoredLists(const std::string& vstPath, const std::string& dxPath);
    // Where KeepStoredLists sets a stored list aside.
    [[nodiscard]] static std::string SetAsidePath(const std::string& path);
    // The modules (effects and instruments, over every folder) the VST list holds.
    [[nodiscard]] int GetVstModuleCount() const noexcept;

    static constexpr uint32_t kTextShorterList = 5150;
    // An unforced scan over a list already indexed keeps that list.
    HRESULT ScanVst(const std::vector<std::string>& folders, int* total, bool force);
    HRESULT ScanDx(int* count, bool force);

    [[nodiscard]] int GetVstCount() const noexcept { return m_vstTotal; }
    [[nodiscard]] int GetDxCount() const noexcept { return m_dxCount; }
    // Effect number index of the flat list; E_INVALIDARG (outputs cleared) outside it.
    HRESULT GetVstEntry(int index, std::string* product, std::string* vendor, int* version, std::string* modulePath,
                        std::vector<std::pair<int32_t, int32_t>>* arrangements) const;
    HRESULT GetDxName(int index, std::string* name, platform::GUID* classId) const;
    // Which module and which of its effects a flat index is; false outside the list.
    bool MapVstIndex(int index, int* module, int* subIndex) const noexcept;

    HRESULT IndexVstList(int* total);
    HRESULT RefreshDxCount(int* count);

    // Folders below which a document's modules may lie, besides the scanned ones.
    void SetPluginFolders(std::vector<std::string> folders) { m_pluginFolders = std::move(folders); }
    [[nodiscard]] bool IsModuleAllowed(const std::string& expandedPath) const override;

    void SetVstScanner(VstScanner scanner) { m_vstScanner = std::move(scanner); }
    void SetDxScanner(DxScanner scanner) { m_dxScanner = std::move(scanner); }
    [[nodiscard]] fxhost::BW_VSTLIST_effectlib1* VstList() noexcept { return m_vst.get(); }
    [[nodiscard]] fxhost::BW_DXLIST* DxList() noexcept { return m_dx.get(); }

    // The folder of the two caches (created when missing) and the two paths; false
    // when the user's data folder cannot be found or made.
    static bool GetCachePaths(std::string* vstPath, std::string* dxPath);

    // The host library's progress callbacks; user is the manager.
    static bool VstScanProgress(const char16_t* path, int32_t code, intptr_t user);
    static bool DxScanProgress(const char16_t* name, const fxhost::BW_DXENTRY* entry, int32_t code, int32_t total,
                               int32_t current, void* user);

private:
    // The scan tries the same arrangement pairs as the units: the model's maker.
    class CArrangeMaker final : public fxhost::IBwSpeakerArrangeMaker {
    public:
        bool First(VstSpeakerArrangement& input, VstSpeakerArrangement& output) override
        {
            return m_maker.First(input, output);
        }
        bool Next(VstSpeakerArrangement& input, VstSpeakerArrangement& output) override
        {
            return m_maker.Next(input, output);
        }

    private:
        CSpeakerArrangeMaker m_maker;
    };

    void Post(platform::MessageId id, platform::WParam wParam, platform::LParam lParam) const;
    // The stored lists' bytes, as KeepStoredLists read them; empty for a missing file.
    // The aside paths are where KeepStoredLists set the files aside (empty: not moved).
    struct StoredLists {
        std::vector<uint8_t> vst, dx;
        std::string vstAside, dxAside;
    };
    [[nodiscard]] static StoredLists ReadStoredLists(const std::string& vstPath, const std::string& dxPath);
    // Whether the lists to save may replace the stored ones; when not, this manager
    // takes the stored ones.
    [[nodiscard]] bool MayReplaceStoredLists(const StoredLists& stored);
    // Puts the set-aside files back and, with writeBack, writes a stored list whose file
    // is gone or differs; E_FAIL (m_saveFailure told) when a file cannot be put back.
    [[nodiscard]] HRESULT PutBackStoredLists(const StoredLists& stored, const std::string& vstPath,
                                             const std::string& dxPath, bool writeBack);

    platform::TargetHandle m_notify;
    platform::MessageId m_vstMessage;
    platform::MessageId m_dxMessage;
    bool m_vstIndexed = false;
    bool m_dxCounted = false;
    std::unique_ptr<fxhost::BW_VSTLIST_effectlib1> m_vst;
    std::unique_ptr<fxhost::BW_DXLIST> m_dx;
    int m_vstTotal = 0;
    int m_dxCount = 0;
    std::vector<int> m_moduleTable; // entry m: effects in modules 0..m
    int m_vstProgress = 0;
    std::string m_vendor;
    std::string m_hostName;
    int m_hostVersion = 0;
    void* m_instance = nullptr;
    std::vector<std::string> m_pluginFolders;
    std::optional<StoredLists> m_kept;
    std::string m_saveFailure;
    CArrangeMaker m_arrangeMaker;
    VstScanner m_vstScanner;
    DxScanner m_dxScanner;
};

// The running program's one rule for which plug-in modules may load: the modules of
// the user's cached plug-in lists, those below the configured plug-in folders, and the
// program folder's own (the suite's bus converters and plug-ins ship there). The
// program's effect host makes it and installs it; every chain, copy, memento, preset
// and converter without a gate of its own asks it, and every successful save of the
// plug-in lists (a scan, a rescan from the preferences) refreshes it.
//
// Threads: queried and refreshed from any thread; the lists it answers from are
// swapped whole under its lock.
class CProgramModuleGate final : public IPluginModuleGate {
public:
    // programFolder: the folder whose modules are always allowed (empty: none).
    explicit CProgramModuleGate(std::string programFolder);

    [[nodiscard]] bool IsModuleAllowed(const std::string& expandedPath) const override;
    // Reads the cached lists and the plug-in folder setting anew (a missing cache:
    // no listed module).
    void Refresh();
    // Answers from these lists (and their own plug-in folders) instead.
    void SetLists(std::shared_ptr<const CEffectListManager> lists);
    [[nodiscard]] std::shared_ptr<const CEffectListManager> GetLists() const;

private:
    std::string m_programFolder;
    mutable std::mutex m_mutex;
    std::shared_ptr<const CEffectListManager> m_lists;
};

// The gate the running program installed (null before and after its effect host).
[[nodiscard]] std::shared_ptr<CProgramModuleGate> GetProgramModuleGate();
void InstallProgramModuleGate(std::shared_ptr<CProgramModuleGate> gate);
// The installed gate, or one that allows the program folder's modules alone.
[[nodiscard]] std::shared_ptr<const IPluginModuleGate> ProgramModuleGateOrDefault();

#pragma once
// The importer object: its database connection and subroots, the property defaults
// read from the machine hive, the assembly of an item's properties (with a thumbnail
// of its cover), and the operations over the content database.

#include "framework-components/ComponentModule.h"
#include "framework-components/FrameworkComponents.h"
#include "framework-components/importer/ITwCdbFileImport.h"

#include "platform/com/ComPtr.h"
#include "platform/framework/TwCs.h"
#include "platform/framework/contentdb/ContentDatabase.h"
#include "platform/sync/Clock.h"
#include "platform/sync/Event.h"

#include <array>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace twcdbimport {

using platform::BStr;
using platform::ComPtr;
using platform::Variant;
using platform::cdb::ITwCdbDatabase;
using platform::cdb::RecordList;
using namespace platform::twcs;

// What the importer makes its database server and framework manager with; the
// defaults are the SQLite database under $XDG_DATA_HOME and the core beside the module.
struct ImporterServices {
    std::function<HRESULT(ComPtr<ITwCdbDatabase>&)> makeDatabase;
    std::function<HRESULT(ComPtr<ITwCsManager>&)> makeManager;
    platform::Clock* clock = nullptr;
};
[[nodiscard]] ImporterServices DefaultImporterServices();

// Property defaults by object kind: block 0 the generic ones, block k those of kind k.
class CTwCdbDefaultTable {
public:
    static constexpr int kBlocks = 406;
    static constexpr int kSlots = 1600;
    void Load();
    [[nodiscard]] const std::string* Value(int block, int id) const;
    [[nodiscard]] bool HasBlock(int block) const { return m_blocks.contains(block); }
    [[nodiscard]] const std::map<int, std::string>* Block(int block) const;

private:
    std::map<int, std::pair<std::string, std::map<int, std::string>>> m_blocks;
};

// One property list while it is assembled.
using WorkingList = std::vector<std::pair<int32_t, Variant>>;

class CTwCdbFileImport final : public platform::ComObject<fwcomp::ITwCdbFileImport2, ITwCsConverterCallback> {
public:
    explicit CTwCdbFileImport(ImporterServices services);
    [[nodiscard]] static HRESULT Make(platform::IUnknown* outer, const platform::IID& iid, void** out) noexcept;
    // Answers the first interface's identifier as well as the second's.
    HRESULT QueryInterface(const platform::IID& iid, void** out) noexcept override;

    HRESULT OpenDB(int32_t dbScope, int32_t* result) noexcept override;
    HRESULT CloseDB(int32_t* result) noexcept override;
    HRESULT Import(const BStr* file, const BStr* owner, int32_t override, int32_t propCount, const int32_t* propId,
                   const BStr* propValue, int32_t* result) noexcept override;
    HRESULT Update(const BStr* file, const BStr* owner, int32_t override, int32_t exact, int32_t propCount,
                   const int32_t* propId, const BStr* propValue, int32_t* result) noexcept override;
    HRESULT Delete(const BStr* file, const BStr* owner, int32_t override, int32_t exact,
                   int32_t* result) noexcept override;
    HRESULT Rename(const BStr* oldname, const BStr* newname, int32_t exact, int32_t* result) noexcept override;
    HRESULT GetLastError(int32_t* code, BStr* message, int32_t* result) noexcept override;
    HRESULT ImportBy(const BStr* file, const BStr* owner, int32_t override, int32_t specCount, const int32_t* specId,
                     const Variant* specValue, int32_t propCount, const int32_t* propId, const BStr* propValue,
                     int32_t* result) noexcept override;
    HRESULT ImportTmp(const BStr* file, const BStr* owner, int32_t override, int32_t kind, int32_t propCount,
                      const int32_t* propId, const BStr* propValue, int32_t* result) noexcept override;
    HRESULT ImportAnywhere(const BStr* file, const BStr* owner, int32_t override, int32_t specCount,
                           const int32_t* specId, const Variant* specValue, int32_t propCount, const int32_t* propId,
                           const BStr* propValue, int32_t* result) noexcept override;
    HRESULT SetContainerProperty(int32_t propCount, const int32_t* propId, const BStr* propValue,
                                 int32_t* result) noexcept override;
    HRESULT UpdateWithSpecID(const BStr* file, const BStr* owner, int32_t override, int32_t exact, int32_t specCount,
                             const int32_t* specId, const Variant* specValue, int32_t propCount, const int32_t* propId,
                             const BStr* propValue, int32_t* result) noexcept override;

    // Signals the thumbnail's completion; the arguments are not looked at.
    HRESULT OnConvertEvent(const BStr& tag, int32_t eventCode, int32_t state, const Variant& value) noexcept override;

    // The path of the thumbnail written for an item's cover (exposed for tests).
    [[nodiscard]] HRESULT CreateThumbnail(const std::string& path, int kind, const Variant& source, std::string& out);

private:
    ~CTwCdbFileImport() override = default;

    struct Described {
        int32_t count = 0;
        const int32_t* ids = nullptr;
        const Variant* values = nullptr;
    };
    struct Props {
        int32_t count = 0;
        const int32_t* ids = nullptr;
        const BStr* values = nullptr;
    };
    struct Found {
        std::vector<std::string> ids, kinds, thumbnails, paths;
        std::vector<bool> ownerMatch, notUpdatable, notDeletable, loading;
    };
    struct Collected {
        RecordList records;
        std::string thumbnail;
        int kind = -1;
    };

    void SetError(HRESULT code, const char* message);
    void ClearError();
    bool EnsureDatabase();
    bool EnsureManager();
    // The checks every operation starts with: its text arguments, the database server
    // and, for imports and updates, the framework manager.
    HRESULT Preliminary(bool arguments, bool needsManager);
    HRESULT Finish(HRESULT failure, int32_t* result);

    // Property lists.
    static void Put(WorkingList& list, int32_t id, const std::string& value, bool force);
    static void Put(RecordList& list, int32_t id, const std::string& value, bool force);
    static void Remove(WorkingList& list, int32_t id);
    static void Remove(RecordList& list, int32_t id);
    static RecordList ToRecords(WorkingList& list);
    void ChangeKind(RecordList& list, int kind) const;
    void PutKind(WorkingList& list, int kind, bool force) const;

    Collected CollectItemProperties(const std::string& path, const std::string& owner, int kind, const Described& described,
                                    const Props& props);
    void AddFileProperties(const std::string& path, int kind, WorkingList& list) const;

    // Searches.
    int SearchByPath(const std::string& path, const std::string* owner, bool exact, int subroot, Found& found);
    int FindFolderObjects(const std::string& path, int role, std::vector<std::string>& ids,
                          std::vector<std::string>& kinds);
    bool ReadCurrentProperties(const std::string& id, const std::vector<int32_t>& ids, RecordList& out);
    bool FindParentObjects(const std::string& id, std::vector<std::pair<std::string, std::string>>& parents);

    // Operations.
    HRESULT ImportCommon(const BStr* file, const BStr* owner, bool anywhere, int kind, const Described& described,
                         const Props& props, int32_t* result);
    HRESULT UpdateCommon(const BStr* file, const BStr* owner, int32_t override, int32_t exact, const Described& described,
                         const Props& props, int32_t* result);
    bool CreateObjectIn(bool inRoot, const std::string& parent, int kind, RecordList& records, std::string& newId);
    // The rendition child (kind `rendition`) of new content of `kind`; on failure the
    // content is deleted again.
    bool CreateRendition(const BStr& contentId, int kind, int rendition, RecordList& records);
    bool CreateSecondaryParent(int subroot, const std::string& contentId, const std::string& path,
                               const std::string& owner, int kind, const RecordList& records);
    void MirrorIntoSecondRoot(const std::string& path, const std::string& owner, int kind, int k,
                              const RecordList& records);
    [[nodiscard]] bool Cancelled(const std::string& path) const;

    ImporterServices m_services;
    platform::Clock& m_clock;
    std::mutex m_objectLock;
    std::mutex m_dbLock;
    std::mutex m_fwLock;
    ComPtr<ITwCdbDatabase> m_db;
    ComPtr<ITwCsManager> m_manager;
    struct Subroot {
        std::optional<BStr> id;
        int role = -1;
    };
    std::array<Subroot, 2> m_subroots;
    std::vector<std::pair<int32_t, BStr>> m_container;
    HRESULT m_errorCode = S_OK;
    std::optional<std::string> m_errorMessage;
    platform::Event m_completion{platform::EventReset::Manual};
    std::string m_thumbnailFolder;
    CTwCdbDefaultTable m_defaults;
    fwcomp::ObjectCount m_count;
};

// The path rules of the importer: "/" separates, the folder is the text before the
// last "/", NormalizePath removes one trailing "/" and, for a folder search, adds one.
[[nodiscard]] std::string NormalizePath(std::string path, bool exact);
[[nodiscard]] std::string QuoteForQuery(const std::string& text);
[[nodiscard]] std::string RewriteFolderPrefix(const std::string& value, const std::string& newPath);
[[nodiscard]] bool IsBlankText(const std::string& text);
// The flag file whose presence cancels a deletion of path (already normalised).
[[nodiscard]] std::string CancelFlagName(const std::string& normalisedPath);

[[nodiscard]] HRESULT ImporterClassObject(const platform::CLSID& clsid, const platform::IID& iid, void** out) noexcept;

} // namespace twcdbimport

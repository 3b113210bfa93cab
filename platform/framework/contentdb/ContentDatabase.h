#pragma once
// The content database: one root, two subroots with flags (bit 0 the first, bit 1 the
// second), objects with text ids, a kind (property -2) and multi-valued properties,
// and parent-child relations. Stored in one SQLite file under $XDG_DATA_HOME. Every
// change is one transaction; every value reaches SQL as a bound parameter; search
// texts are parsed by a strict grammar, never pasted into SQL.
//
// Operations walk result sets: Search, QueryParents, QueryChildren and SelectObject
// make a result set current; MoveFirst, MoveNext and GetValues read it.

#include "platform/Result.h"
#include "platform/com/BStr.h"
#include "platform/com/Guid.h"
#include "platform/com/Unknown.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace platform::cdb {

inline constexpr HRESULT CDB_E_INVALIDSCOPE = static_cast<HRESULT>(0x80042001u);
inline constexpr HRESULT CDB_E_BUSY = static_cast<HRESULT>(0x8004201Cu);
inline constexpr HRESULT CDB_E_NOTOPEN = static_cast<HRESULT>(0x80042002u);
inline constexpr HRESULT CDB_E_NOTFOUND = static_cast<HRESULT>(0x80042003u);
inline constexpr HRESULT CDB_E_BADQUERY = static_cast<HRESULT>(0x80042004u);
inline constexpr HRESULT CDB_E_NORECORD = static_cast<HRESULT>(0x80042005u);

inline constexpr int32_t kPropObjectId = -1;
inline constexpr int32_t kPropKind = -2;

// Scopes of Open: 1 reads, 2 writes, 3 both. A scope that writes holds the write lock
// of the database file until Close.
enum Scope : int32_t { kScopeRead = 1, kScopeWrite = 2, kScopeReadWrite = 3 };

// One property with its values.
struct Record {
    int32_t id = 0;
    std::vector<BStr> values;
};
using RecordList = std::vector<Record>;

struct ITwCdbDatabase : IUnknown {
    static constexpr IID kIid{0x49D80402, 0x5DA0, 0x484B, {0x82, 0x17, 0xD3, 0x60, 0xAA, 0x32, 0xC1, 0x3F}};
    // CDB_E_INVALIDSCOPE for another scope, CDB_E_BUSY while another process writes.
    virtual HRESULT Open(int32_t scope, int32_t reserved1, int32_t reserved2) noexcept = 0;
    virtual HRESULT Close() noexcept = 0;
    virtual HRESULT GetRootId(BStr* id) noexcept = 0;
    virtual HRESULT GetSubrootIds(std::vector<BStr>* ids) noexcept = 0;
    virtual HRESULT GetRootFlags(const BStr& subroot, int32_t* flags) noexcept = 0;
    // query: "<id> = <quoted text>" or "<id> contains <quoted text>"; the quoted text
    // is in double quotes with '"' and '\' escaped by '\'. Sorted by sortIds.
    virtual HRESULT Search(const BStr& subroot, const BStr& query, const std::vector<int32_t>& fetchIds,
                           const std::vector<int32_t>& sortIds, const std::vector<int32_t>& sortDirections,
                           int32_t* count) noexcept = 0;
    // The objects that object is a child of.
    virtual HRESULT QueryParents(const BStr& object, const std::vector<int32_t>& fetchIds, int32_t* count) noexcept = 0;
    // The children of object.
    virtual HRESULT QueryChildren(const BStr& object, const std::vector<int32_t>& fetchIds, int32_t* count) noexcept = 0;
    virtual HRESULT SelectObject(const BStr& object, const std::vector<int32_t>& fetchIds, int32_t* count) noexcept = 0;
    // CDB_E_NORECORD past the end.
    virtual HRESULT MoveFirst() noexcept = 0;
    virtual HRESULT MoveNext() noexcept = 0;
    virtual HRESULT GetValues(int32_t propertyId, std::vector<BStr>* values) noexcept = 0;
    virtual HRESULT CreateInRoot(const BStr& subroot, const RecordList& records, BStr* newId) noexcept = 0;
    virtual HRESULT CreateChild(const BStr& parent, const RecordList& records, BStr* newId) noexcept = 0;
    // Removes the object and its relations; the objects under it stay, without it.
    virtual HRESULT DeleteObject(const BStr& object) noexcept = 0;
    // The properties of newRecords replace those of the object (current is what the
    // caller read before; it is not needed to apply the change).
    virtual HRESULT UpdateObject(const BStr& object, const RecordList& current, const RecordList& newRecords) noexcept = 0;
    virtual HRESULT AddRelation(const BStr& parent, const BStr& child, BStr* relation) noexcept = 0;

protected:
    ~ITwCdbDatabase() = default;
};

// The database file: $XDG_DATA_HOME (or ~/.local/share) / "QVLD" / "ContentDatabase.sqlite".
[[nodiscard]] std::filesystem::path DefaultDatabasePath();

// A new server on the file at path (created at the first Open).
[[nodiscard]] HRESULT CreateContentDatabase(const std::filesystem::path& path, const IID& iid, void** out) noexcept;

// A parsed search text.
struct SearchQuery {
    int32_t property = 0;
    bool contains = false;
    std::string text;
};
[[nodiscard]] bool ParseSearchQuery(std::string_view query, SearchQuery& out);

} // namespace platform::cdb

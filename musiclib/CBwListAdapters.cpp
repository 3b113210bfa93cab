/*
 * Connects the module's list interfaces to the record sets that do the work. Each adapter method
 * hands its arguments to its target and returns the target's HRESULT unchanged; a few fill in an
 * argument the interface lacks, and one answers by itself. Nothing here caches rows, positions or
 * counts, so whatever a call changes belongs to the target and is seen by everyone else using that
 * record set. The Make functions at the end bind an adapter to a record set, which must live
 * longer than the adapter.
 */
#include "musiclib/CBwContainerList.h"
#include "musiclib/CBwSummaryList.h"
#include "musiclib/CBwTrackList.h"
#include "musiclib/CBwTrackListAdapter.h"
#include "musiclib/IBwLists.h"

namespace {

class CContainerAdapter final : public IBwContainerList {
public:
  explicit CContainerAdapter(CBwContainerList& t) : m_t(t) {}
  HRESULT ListAll(int32_t* c) override { return m_t.ListAll(c); }
  HRESULT ListNotOfType1(int32_t* c) override { return m_t.ListNotOfType1(c); }
  HRESULT ListPlayLists(int32_t* c) override { return m_t.ListPlayLists(c); }
  HRESULT ListOfType(int32_t type, int32_t* c) override { return m_t.ListOfType(type, c); }
  HRESULT FindPlayListByName(const std::string& n, int32_t f, int32_t* c) override {
    return m_t.FindPlayListByName(n, f, c);
  }
  HRESULT ListTopLevel(int32_t* c) override { return m_t.ListTopLevel(c); }
  HRESULT ListChildren(int32_t f, int32_t* c) override { return m_t.ListChildren(f, c); }
  HRESULT ListById(int32_t id, int32_t* c) override { return m_t.ListById(id, c); }
  HRESULT ListNotFolders(int32_t* c) override { return m_t.ListNotFolders(c); }
  HRESULT GetText(int32_t r, int32_t id, std::string& o) override { return m_t.GetText(r, id, o); }
  // rows is a view of the caller's array and is passed on without a copy, so that array must stay
  // alive and unchanged until the call returns.
  HRESULT DeleteContainers(std::span<const int32_t> rows, int32_t u, int32_t* c) override {
    return m_t.DeleteContainers(rows, u, c);
  }
  HRESULT DeleteContainer(int32_t r, int32_t u, int32_t* c) override { return m_t.DeleteContainer(r, u, c); }
  // The interface offers three key and direction pairs while the target takes eight arguments, so
  // 0 and 1 are always added at the end. SortBy(7, -1, 3, 1, 0, 1) reaches the target as 7, -1, 3,
  // 1, 0, 1, 0, 1.
  HRESULT SortBy(int32_t k1, int32_t d1, int32_t k2, int32_t d2, int32_t k3, int32_t d3) override {
    return m_t.SortBy(k1, d1, k2, d2, k3, d3, 0, 1);
  }
  // id and c have the same pointer type, so swapping them would still compile; keep the order
  // equal to the target's.
  HRESULT CreateContainer(const std::string& n, int32_t* id, int32_t* c, int32_t type) override {
    return m_t.CreateContainer(n, id, c, type);
  }

private:
  // Not owned. A reference cannot be pointed elsewhere, so when the record set is deleted and made
  // anew, a new adapter is needed.
  CBwContainerList& m_t;
};

// Grouping calls and Execute are separate, and the adapter remembers nothing between them: what a
// GroupBy call sets up is held by the target, so it outlasts this object.
class CSummaryAdapter final : public IBwSummaryList {
public:
  explicit CSummaryAdapter(CBwSummaryList& t) : m_t(t) {}
  HRESULT GroupBy(int32_t k, int32_t g) override { return m_t.GroupBy(k, g); }
  HRESULT GroupByWithin(int32_t k, int32_t g, int32_t key, const CMlValue& v) override {
    return m_t.GroupByWithin(k, g, key, v);
  }
  HRESULT GroupByWithin2(int32_t k, int32_t g, int32_t k1, const CMlValue& v1, int32_t k2,
                         const CMlValue& v2) override {
    return m_t.GroupByWithin2(k, g, k1, v1, k2, v2);
  }
  HRESULT Execute(int32_t* c) override { return m_t.Execute(c); }
  HRESULT ListPlayListSummaries(int32_t f, int32_t* c) override { return m_t.ListPlayListSummaries(f, c); }
  HRESULT CountFolderMembers(int32_t u, int32_t* c) override { return m_t.CountFolderMembers(u, c); }
  HRESULT GetText(int32_t r, int32_t id, std::string& o) override { return m_t.GetText(r, id, o); }

private:
  CBwSummaryList& m_t;
};

// The Seek methods report only an HRESULT and no row; any position they set is the target's, and
// another user of the same record set can move it before the next call.
class CFileEntryAdapter final : public IBwFileEntryList {
public:
  explicit CFileEntryAdapter(CBwFileEntryList& t) : m_t(t) {}
  HRESULT ListEntriesAt(int32_t r, int32_t* c) override { return m_t.ListEntriesAt(r, c); }
  HRESULT ListEntriesOf(int32_t id, int32_t* c) override { return m_t.ListEntriesOf(id, c); }
  HRESULT ListEntryById(int32_t id, int32_t* c) override { return m_t.ListEntryById(id, c); }
  // The extent of 20 is part of the span's type, so no length check is needed here. A caller
  // holding a span of run-time length must convert it explicitly, and it must have exactly 20
  // bytes.
  HRESULT ListEntriesByContentId(std::span<const uint8_t, 20> id, int32_t* c) override {
    return m_t.ListEntriesByContentId(id, c);
  }
  HRESULT ListAllEntries(int32_t* c) override { return m_t.ListAllEntries(c); }
  HRESULT ListEntriesWithParents(int32_t* c) override { return m_t.ListEntriesWithParents(c); }
  HRESULT GetText(int32_t r, int32_t id, std::string& o) override { return m_t.GetText(r, id, o); }
  HRESULT GetContentId(int32_t r, std::array<uint8_t, 20>& id) override { return m_t.GetContentId(r, id); }
  HRESULT SetContentId(int32_t r, std::span<const uint8_t, 20> id) override { return m_t.SetContentId(r, id); }
  HRESULT ReadContentIdFromFile(const std::string& p) override { return m_t.ReadContentIdFromFile(p); }
  // Reaches no target: the slot exists in the interface, and a call gets a failing HRESULT without
  // touching the record set.
  HRESULT Reserved10() override { return E_NOTIMPL; }
  HRESULT SetPathAndSize(const std::string& p) override { return m_t.SetPathAndSize(p); }
  HRESULT WriteTagToFile(int32_t id, const CMlValue& a, const CMlValue& b) override {
    return m_t.WriteTagToFile(id, a, b);
  }
  HRESULT ChooseBestEntry(CBwEntryChoice& o) override { return m_t.ChooseBestEntry(o); }
  HRESULT SeekBasicCodec() override { return m_t.SeekBasicCodec(); }
  HRESULT SeekKnownCodec() override { return m_t.SeekKnownCodec(); }
  HRESULT SeekFormatCodec(int32_t f, int32_t c) override { return m_t.SeekFormatCodec(f, c); }
  HRESULT SeekFormatKey(int32_t k) override { return m_t.SeekFormatKey(k); }
  HRESULT FindPathByKeys(int32_t id, std::span<const int32_t> keys, std::string& p) override {
    return m_t.FindPathByKeys(id, keys, p);
  }
  HRESULT SeekContentId(std::span<const uint8_t, 20> id) override { return m_t.SeekContentId(id); }
  HRESULT DeleteEntries(std::span<const int32_t> rows, bool del, int32_t* c) override {
    return m_t.DeleteEntries(rows, del, c);
  }

private:
  CBwFileEntryList& m_t;
};

} // namespace

using Adapter = CBwTrackListAdapter;

// Adapter is only a local short name; the definitions belong to CBwTrackListAdapter, which is
// declared in a header, unlike the three classes above.
HRESULT Adapter::OpenContainerAt(int32_t r, int32_t* c) { return m_t.OpenContainerAt(r, c); }
HRESULT Adapter::OpenContainer(int32_t id, int32_t* c) { return m_t.OpenContainer(id, c); }
HRESULT Adapter::OpenContainerDirect(int32_t id, int32_t* c) { return m_t.OpenContainerDirect(id, c); }
HRESULT Adapter::OpenObject(int32_t id, int32_t* c) { return m_t.OpenObject(id, c); }
HRESULT Adapter::OpenByContentId(std::span<const uint8_t, 20> id, int32_t* c) { return m_t.OpenByContentId(id, c); }
HRESULT Adapter::OpenAll(int32_t* c) { return m_t.OpenAll(c); }
HRESULT Adapter::OpenWhere(int32_t id, const std::string& v, int32_t* c) { return m_t.OpenWhere(id, v, c); }
HRESULT Adapter::OpenWhere2(int32_t ia, const std::string& a, int32_t ib, const std::string& b, int32_t* c) {
  return m_t.OpenWhere2(ia, a, ib, b, c);
}
HRESULT Adapter::OpenWhere3(int32_t ia, const std::string& a, int32_t ib, const std::string& b, int32_t ic,
                            const std::string& v, int32_t* c) {
  return m_t.OpenWhere3(ia, a, ib, b, ic, v, c);
}
HRESULT Adapter::OpenHoldersOfFormat(int32_t f, int32_t k, int32_t* c) { return m_t.OpenHoldersOfFormat(f, k, c); }
HRESULT Adapter::GetValue(int32_t r, int32_t id, CMlValue& o) { return m_t.GetValue(r, id, o); }
HRESULT Adapter::GetText(int32_t r, int32_t id, std::string& o) { return m_t.GetText(r, id, o); }
HRESULT Adapter::SetValue(int32_t r, int32_t id, const CMlValue& v) { return m_t.SetValue(r, id, v); }
HRESULT Adapter::MoveTo(int32_t r) { return m_t.MoveTo(r); }
// Calls the target's SetValuesAndFile with a null last argument, just as the adapter's own
// SetValuesAndFile below does, so both interface methods have the same effect.
HRESULT Adapter::SetValues(int32_t r, int32_t id, const std::vector<CMlValue>& v) {
  return m_t.SetValuesAndFile(r, id, v, nullptr);
}
HRESULT Adapter::GetContentId(int32_t r, std::array<uint8_t, 20>& id) { return m_t.GetContentId(r, id); }
HRESULT Adapter::SetContentId(int32_t r, std::span<const uint8_t, 20> id) { return m_t.SetContentId(r, id); }
HRESULT Adapter::AssignContentIdFromFile(const std::string& p) { return m_t.AssignContentIdFromFile(p); }
HRESULT Adapter::IsReadOnly(int32_t r, int32_t* ro) { return m_t.IsReadOnly(r, ro); }
HRESULT Adapter::WriteTag(int32_t r, int32_t tag, const CMlValue& v) { return m_t.WriteTag(r, tag, v); }
HRESULT Adapter::WriteTags(int32_t r, std::span<const int32_t> tags, std::span<const CMlValue> values) {
  // The target takes its own copies of both lists; they are freed when it returns.
  return m_t.WriteTags(r, std::vector<int32_t>(tags.begin(), tags.end()),
                       std::vector<CMlValue>(values.begin(), values.end()));
}
HRESULT Adapter::SetValuesAndFile(int32_t r, int32_t id, const std::vector<CMlValue>& v) {
  return m_t.SetValuesAndFile(r, id, v, nullptr);
}
// e must be the record set itself: an IBwFileEntryList from MakeFileEntryListAdapter is a
// different type and will not convert. The pointer is passed on as it is, without a null test
// here.
HRESULT Adapter::DeleteRowsFormat(std::span<const int32_t> rows, int32_t u, int32_t force, CBwFileEntryList* e,
                                  int32_t format, int32_t* count) {
  return m_t.DeleteRowsFormat(rows, u, force, e, format, count);
}
HRESULT Adapter::DeleteTrackFormatCodec(int32_t r, int32_t u, int32_t force, CBwFileEntryList* e, int32_t format,
                                        int32_t codec, int32_t bitRate, int32_t* total) {
  return m_t.DeleteTrackFormatCodec(r, u, force, e, format, codec, bitRate, total);
}
HRESULT Adapter::DeleteTrackFormat(int32_t r, int32_t u, int32_t force, CBwFileEntryList* e, int32_t format,
                                   int32_t* total) {
  return m_t.DeleteTrackFormat(r, u, force, e, format, total);
}
// The interface has no parameter for the target's first argument, so the adapter supplies m_c. The
// three Add methods below do likewise.
HRESULT Adapter::RemoveFromContainer(std::span<const int32_t> rows) { return m_t.RemoveFromContainer(m_c, rows); }
HRESULT Adapter::DeleteObjectsFormat(std::span<const int32_t> ids, int32_t u, int32_t force, CBwFileEntryList* e,
                                     int32_t format, int32_t* deleted) {
  return m_t.DeleteObjectsFormat(ids, u, force, e, format, deleted);
}
HRESULT Adapter::AddToContainerAt(int32_t row, std::span<const int32_t> rows) {
  return m_t.AddToContainerAt(m_c, row, rows);
}
HRESULT Adapter::AddToContainer(int32_t id, int32_t at, std::span<const int32_t> rows) {
  return m_t.AddToContainer(m_c, id, at, rows);
}
HRESULT Adapter::AddAllToContainer(int32_t id, int32_t at) { return m_t.AddAllToContainer(m_c, id, at); }
// sel is the one span in this adapter whose elements are writable, so the target can change the
// caller's selection in place.
HRESULT Adapter::Resort(std::span<int32_t> sel, int32_t k1, int32_t d1, int32_t k2, int32_t d2, int32_t k3,
                        int32_t d3) {
  return m_t.Resort(sel, k1, d1, k2, d2, k3, d3);
}
HRESULT Adapter::RenumberOrder() { return m_t.RenumberOrder(); }
HRESULT Adapter::MoveRows(std::span<const int32_t> rows, int32_t target, int32_t* first) {
  return m_t.MoveRows(rows, target, first);
}
HRESULT Adapter::FindContentId(std::span<const uint8_t, 20> id) { return m_t.FindContentId(id); }
HRESULT Adapter::FindByNamePrefix(const std::string& p, int32_t s) { return m_t.FindByNamePrefix(p, s); }
HRESULT Adapter::Shuffle(int32_t c) { return m_t.Shuffle(c); }
HRESULT Adapter::GetCount(int32_t& c) { return m_t.GetCount(c); }
// Gives the same answer as GetContentId: both run the target's GetContentId with the same
// arguments.
HRESULT Adapter::GetContentInfo(int32_t r, std::array<uint8_t, 20>& id) { return m_t.GetContentId(r, id); }

// The caller owns the adapter but not the record set. make_unique throws when memory runs out, so
// the result is never null.
std::unique_ptr<IBwContainerList> MakeContainerListAdapter(CBwContainerList& t) {
  return std::make_unique<CContainerAdapter>(t);
}
// CBwMarovane::GetTrackList calls this only when both record sets exist, since a reference cannot
// be null.
std::unique_ptr<IBwTrackList> MakeTrackListAdapter(CBwTrackList& t, CBwContainerList& c) {
  return std::make_unique<CBwTrackListAdapter>(t, c);
}
std::unique_ptr<IBwSummaryList> MakeSummaryListAdapter(CBwSummaryList& t) {
  return std::make_unique<CSummaryAdapter>(t);
}
std::unique_ptr<IBwFileEntryList> MakeFileEntryListAdapter(CBwFileEntryList& t) {
  return std::make_unique<CFileEntryAdapter>(t);
}

/*
 * Declares the abstract lists of containers, tracks, summaries and file entries, with a factory
 * for each that wraps a concrete record set. Results travel as HRESULT plus output arguments, the
 * size of a listing mostly through a count pointer. Records are addressed either by row, a
 * position in a list, or by id, and both are plain int32_t. Content ids are spans or arrays of
 * exactly 20 bytes.
 */
#pragma once
// The four list interfaces that the facade hands out. Each adapter forwards to one
// record set owned by the library database object; the facade owns the adapter.

#include "musiclib/CBwFileEntryList.h"
#include "musiclib/server/CMlValue.h"
#include "platform/Result.h"

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

// Names are enough here, since the factories take these types by reference only.
class CBwContainerList;
class CBwTrackList;
class CBwSummaryList;

// Row and id arguments share one type, so the compiler does not notice when one is passed for the
// other. GetText takes both, the row first.
class IBwContainerList {
public:
  // Virtual because the factories return a unique_ptr to the interface, which deletes the adapter
  // through this base.
  virtual ~IBwContainerList() = default;
  [[nodiscard]] virtual HRESULT ListAll(int32_t* count) = 0;
  [[nodiscard]] virtual HRESULT ListNotOfType1(int32_t* count) = 0;
  [[nodiscard]] virtual HRESULT ListPlayLists(int32_t* count) = 0;
  [[nodiscard]] virtual HRESULT ListOfType(int32_t type, int32_t* count) = 0;
  [[nodiscard]] virtual HRESULT FindPlayListByName(const std::string& name, int32_t folder, int32_t* count) = 0;
  [[nodiscard]] virtual HRESULT ListTopLevel(int32_t* count) = 0;
  [[nodiscard]] virtual HRESULT ListChildren(int32_t folder, int32_t* count) = 0;
  [[nodiscard]] virtual HRESULT ListById(int32_t id, int32_t* count) = 0;
  [[nodiscard]] virtual HRESULT ListNotFolders(int32_t* count) = 0;
  [[nodiscard]] virtual HRESULT GetText(int32_t row, int32_t id, std::string& out) = 0;
  [[nodiscard]] virtual HRESULT DeleteContainers(std::span<const int32_t> rows, int32_t unused, int32_t* count) = 0;
  [[nodiscard]] virtual HRESULT DeleteContainer(int32_t row, int32_t unused, int32_t* count) = 0;
  // The arguments interleave as k1, d1, k2, d2, k3, d3. All six have the same type, so listing the
  // three k values first would compile unnoticed.
  [[nodiscard]] virtual HRESULT SortBy(int32_t k1, int32_t d1, int32_t k2, int32_t d2, int32_t k3, int32_t d3) = 0;
  // The type comes last, after both outputs, whereas ListOfType takes it before the count.
  [[nodiscard]] virtual HRESULT CreateContainer(const std::string& name, int32_t* newId, int32_t* count, int32_t type) = 0;
};

// Tracks can be chosen by container, id, content id or property values. The opening calls report a
// count, while the calls that read or change a track mostly name it by its row.
class IBwTrackList {
public:
  virtual ~IBwTrackList() = default;
  [[nodiscard]] virtual HRESULT OpenContainerAt(int32_t row, int32_t* count) = 0;
  [[nodiscard]] virtual HRESULT OpenContainer(int32_t id, int32_t* count) = 0;
  [[nodiscard]] virtual HRESULT OpenContainerDirect(int32_t id, int32_t* count) = 0;
  [[nodiscard]] virtual HRESULT OpenObject(int32_t id, int32_t* count) = 0;
  // The length is part of the span's type, so a vector has to be converted explicitly to a 20-byte
  // span before it can be passed.
  [[nodiscard]] virtual HRESULT OpenByContentId(std::span<const uint8_t, 20> id, int32_t* count) = 0;
  [[nodiscard]] virtual HRESULT OpenAll(int32_t* count) = 0;
  // The value to match is passed as text, whereas GetValue and SetValue carry a CMlValue. In the
  // longer forms each id is directly followed by its own text.
  [[nodiscard]] virtual HRESULT OpenWhere(int32_t id, const std::string& value, int32_t* count) = 0;
  [[nodiscard]] virtual HRESULT OpenWhere2(int32_t idA, const std::string& a, int32_t idB,
                                           const std::string& b, int32_t* count) = 0;
  [[nodiscard]] virtual HRESULT OpenWhere3(int32_t idA, const std::string& a, int32_t idB, const std::string& b,
                                           int32_t idC, const std::string& c, int32_t* count) = 0;
  [[nodiscard]] virtual HRESULT OpenHoldersOfFormat(int32_t format, int32_t codec, int32_t* count) = 0;
  [[nodiscard]] virtual HRESULT GetValue(int32_t row, int32_t id, CMlValue& out) = 0;
  [[nodiscard]] virtual HRESULT GetText(int32_t row, int32_t id, std::string& out) = 0;
  [[nodiscard]] virtual HRESULT GetContentId(int32_t row, std::array<uint8_t, 20>& id) = 0;
  [[nodiscard]] virtual HRESULT SetContentId(int32_t row, std::span<const uint8_t, 20> id) = 0;
  // Takes no row, unlike SetContentId, so the arguments alone do not tell which track is meant.
  [[nodiscard]] virtual HRESULT AssignContentIdFromFile(const std::string& path) = 0;
  // Media files of the track; readOnly 1 (and a failure) when one may not be written.
  [[nodiscard]] virtual HRESULT IsReadOnly(int32_t row, int32_t* readOnly) = 0;
  [[nodiscard]] virtual HRESULT SetValue(int32_t row, int32_t id, const CMlValue& value) = 0;
  // Tags into every media file of the track.
  [[nodiscard]] virtual HRESULT WriteTag(int32_t row, int32_t tag, const CMlValue& value) = 0;
  // The spans run in parallel, tags[i] with values[i]: three tags need three values. The types do
  // not enforce equal lengths.
  [[nodiscard]] virtual HRESULT WriteTags(int32_t row, std::span<const int32_t> tags,
                                          std::span<const CMlValue> values) = 0;
  // A list-valued property into the database and the track's media files.
  [[nodiscard]] virtual HRESULT SetValuesAndFile(int32_t row, int32_t id, const std::vector<CMlValue>& values) = 0;
  [[nodiscard]] virtual HRESULT MoveTo(int32_t row) = 0;
  // File entries of a format (-1 any) and the tracks left without one; `entries` is
  // the file entry list the deletion works through.
  [[nodiscard]] virtual HRESULT DeleteRowsFormat(std::span<const int32_t> rows, int32_t useDisposition, int32_t force,
                                                 CBwFileEntryList* entries, int32_t format, int32_t* count) = 0;
  // Narrows DeleteTrackFormat by codec and bit rate. Format, codec and bitRate are neighbours of
  // one type, so their order needs care at the call.
  [[nodiscard]] virtual HRESULT DeleteTrackFormatCodec(int32_t row, int32_t useDisposition, int32_t force,
                                                       CBwFileEntryList* entries, int32_t format, int32_t codec,
                                                       int32_t bitRate, int32_t* total) = 0;
  [[nodiscard]] virtual HRESULT DeleteTrackFormat(int32_t row, int32_t useDisposition, int32_t force,
                                                  CBwFileEntryList* entries, int32_t format, int32_t* total) = 0;
  // The container is not an argument, so the call depends on what the list holds at that moment.
  [[nodiscard]] virtual HRESULT RemoveFromContainer(std::span<const int32_t> rows) = 0;
  // Takes ids where DeleteRowsFormat takes rows. The spans have the same type, so mixing them up
  // compiles.
  [[nodiscard]] virtual HRESULT DeleteObjectsFormat(std::span<const int32_t> ids, int32_t useDisposition, int32_t force,
                                                    CBwFileEntryList* entries, int32_t format, int32_t* deleted) = 0;
  // Here the container is named by its row; AddToContainer and AddAllToContainer name it by id.
  [[nodiscard]] virtual HRESULT AddToContainerAt(int32_t containerRow, std::span<const int32_t> rows) = 0;
  [[nodiscard]] virtual HRESULT AddToContainer(int32_t containerId, int32_t insertRow, std::span<const int32_t> rows) = 0;
  [[nodiscard]] virtual HRESULT AddAllToContainer(int32_t containerId, int32_t insertRow) = 0;
  // The selection is a span of mutable numbers, unlike the other row spans, so the call can write
  // new positions back into the caller's storage.
  [[nodiscard]] virtual HRESULT Resort(std::span<int32_t> selection, int32_t k1, int32_t d1, int32_t k2,
                                       int32_t d2, int32_t k3, int32_t d3) = 0;
  [[nodiscard]] virtual HRESULT RenumberOrder() = 0;
  // The rows are const, so the caller's own selection is not updated; firstOut is the only output
  // besides the result.
  [[nodiscard]] virtual HRESULT MoveRows(std::span<const int32_t> rows, int32_t target, int32_t* firstOut) = 0;
  // There is no output for a row: the answer can come back only through the HRESULT or the state
  // of the list.
  [[nodiscard]] virtual HRESULT FindContentId(std::span<const uint8_t, 20> id) = 0;
  [[nodiscard]] virtual HRESULT FindByNamePrefix(const std::string& prefix, int32_t startRow) = 0;
  [[nodiscard]] virtual HRESULT Shuffle(int32_t count) = 0;
  // The reference rules out a null output, which the count pointers elsewhere allow.
  [[nodiscard]] virtual HRESULT GetCount(int32_t& count) = 0;
};

// The GroupBy calls describe a grouping and return no count; Execute is the one that runs it and
// reports the count. A GroupBy call alone therefore gives the caller no size.
class IBwSummaryList {
public:
  virtual ~IBwSummaryList() = default;
  [[nodiscard]] virtual HRESULT GroupBy(int32_t kind, int32_t group) = 0;
  [[nodiscard]] virtual HRESULT GroupByWithin(int32_t kind, int32_t group, int32_t key, const CMlValue& v) = 0;
  // Each key is followed by its own value, and both pairs restrict the same grouping.
  [[nodiscard]] virtual HRESULT GroupByWithin2(int32_t kind, int32_t group, int32_t key1, const CMlValue& v1,
                                               int32_t key2, const CMlValue& v2) = 0;
  [[nodiscard]] virtual HRESULT Execute(int32_t* count) = 0;
  [[nodiscard]] virtual HRESULT ListPlayListSummaries(int32_t folder, int32_t* count) = 0;
  [[nodiscard]] virtual HRESULT CountFolderMembers(int32_t unused, int32_t* count) = 0;
  [[nodiscard]] virtual HRESULT GetText(int32_t row, int32_t id, std::string& out) = 0;
};

// The order of declaration matters to callers that rely on the layout: counting from 0 after the
// destructor, the reserved method has index 10. A method inserted above it would shift it and
// those that follow.
class IBwFileEntryList {
public:
  virtual ~IBwFileEntryList() = default;
  [[nodiscard]] virtual HRESULT ListEntriesAt(int32_t row, int32_t* count) = 0;
  [[nodiscard]] virtual HRESULT ListEntriesOf(int32_t trackId, int32_t* count) = 0;
  [[nodiscard]] virtual HRESULT ListEntryById(int32_t id, int32_t* count) = 0;
  [[nodiscard]] virtual HRESULT ListEntriesByContentId(std::span<const uint8_t, 20> id, int32_t* count) = 0;
  [[nodiscard]] virtual HRESULT ListAllEntries(int32_t* count) = 0;
  [[nodiscard]] virtual HRESULT ListEntriesWithParents(int32_t* count) = 0;
  [[nodiscard]] virtual HRESULT GetText(int32_t row, int32_t id, std::string& out) = 0;
  [[nodiscard]] virtual HRESULT GetContentId(int32_t row, std::array<uint8_t, 20>& id) = 0;
  [[nodiscard]] virtual HRESULT SetContentId(int32_t row, std::span<const uint8_t, 20> id) = 0;
  [[nodiscard]] virtual HRESULT ReadContentIdFromFile(const std::string& path) = 0;
  // A slot kept for callers of the list's layout: it does nothing and answers E_NOTIMPL.
  [[nodiscard]] virtual HRESULT Reserved10() = 0;
  // Only the path is passed; neither the size nor the row is an argument.
  [[nodiscard]] virtual HRESULT SetPathAndSize(const std::string& path) = 0;
  [[nodiscard]] virtual HRESULT WriteTagToFile(int32_t id, const CMlValue& a, const CMlValue& b) = 0;
  [[nodiscard]] virtual HRESULT ChooseBestEntry(CBwEntryChoice& out) = 0;
  // The Seek calls have no output argument, so a caller learns the outcome from the HRESULT and
  // must check it before relying on the list's position.
  [[nodiscard]] virtual HRESULT SeekBasicCodec() = 0;
  [[nodiscard]] virtual HRESULT SeekKnownCodec() = 0;
  [[nodiscard]] virtual HRESULT SeekFormatCodec(int32_t format, int32_t codec) = 0;
  [[nodiscard]] virtual HRESULT SeekFormatKey(int32_t key) = 0;
  [[nodiscard]] virtual HRESULT FindPathByKeys(int32_t trackId, std::span<const int32_t> keys, std::string& path) = 0;
  // The switch for deleting files is a bool here, while the track deletions take their switches as
  // int32_t.
  [[nodiscard]] virtual HRESULT DeleteEntries(std::span<const int32_t> rows, bool deleteFile, int32_t* count) = 0;
  [[nodiscard]] virtual HRESULT SeekContentId(std::span<const uint8_t, 20> id) = 0;
};

// Adapters over the record sets; `containers` is the list that membership changes
// consult for protection and durations.
[[nodiscard]] std::unique_ptr<IBwContainerList> MakeContainerListAdapter(CBwContainerList& target);
// Both lists are taken by reference and stay owned elsewhere, so they must outlive the adapter.
[[nodiscard]] std::unique_ptr<IBwTrackList> MakeTrackListAdapter(CBwTrackList& target, CBwContainerList& containers);
[[nodiscard]] std::unique_ptr<IBwSummaryList> MakeSummaryListAdapter(CBwSummaryList& target);
[[nodiscard]] std::unique_ptr<IBwFileEntryList> MakeFileEntryListAdapter(CBwFileEntryList& target);

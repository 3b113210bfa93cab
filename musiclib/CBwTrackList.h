#pragma once
// The list of tracks (objects of kind 2): members of a container, one object, all
// tracks, or tracks matching up to three property values; display texts; the write
// policy; membership and order of a container's members; shuffle; content identifiers.

#include "musiclib/CBwRecordSet.h"
#include "musiclib/provider/IMlFileTagProvider.h"
#include "platform/com/ComPtr.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

class CBwContainerList;
class CBwFileEntryList;

class CBwTrackList : public CBwRecordSet {
public:
  CBwTrackList();
  ~CBwTrackList() override;

  [[nodiscard]] HRESULT OpenContainer(int32_t containerId, int32_t* count);
  [[nodiscard]] HRESULT OpenContainerAt(int32_t row, int32_t* count);
  // Lists the members of the container straight from the cursor (by order), leaving
  // the query settings at all tracks; count may be null. 0 once the open succeeded.
  [[nodiscard]] HRESULT OpenContainerDirect(int32_t containerId, int32_t* count);
  [[nodiscard]] HRESULT OpenObject(int32_t objectId, int32_t* count);
  [[nodiscard]] HRESULT OpenByContentId(std::span<const uint8_t, 20> id, int32_t* count);
  [[nodiscard]] HRESULT OpenAll(int32_t* count);
  // Each pair is (property, value); an empty value matches a missing or empty one.
  [[nodiscard]] HRESULT OpenWhere(int32_t id, const std::string& value, int32_t* count);
  [[nodiscard]] HRESULT OpenWhere2(int32_t idA, const std::string& a, int32_t idB,
                                   const std::string& b, int32_t* count);
  [[nodiscard]] HRESULT OpenWhere3(int32_t idA, const std::string& a, int32_t idB,
                                   const std::string& b, int32_t idC, const std::string& c,
                                   int32_t* count);
  // Tracks holding a file entry of the format and codec (-1 = any).
  [[nodiscard]] HRESULT OpenHoldersOfFormat(int32_t format, int32_t codec, int32_t* count);

  [[nodiscard]] HRESULT GetText(int32_t row, int32_t id, std::string& out) override;
  [[nodiscard]] HRESULT SetValue(int32_t row, int32_t id, const CMlValue& value) override;
  [[nodiscard]] HRESULT MoveTo(int32_t row) override;

  // Membership. rows are 0-based rows of this list.
  [[nodiscard]] HRESULT AddToContainer(CBwContainerList& containers, int32_t containerId,
                                       int32_t insertRow, std::span<const int32_t> rows);
  // Appends the rows to the container at row containerRow of the linked container list.
  [[nodiscard]] HRESULT AddToContainerAt(CBwContainerList& containers, int32_t containerRow,
                                         std::span<const int32_t> rows);
  [[nodiscard]] HRESULT AddAllToContainer(CBwContainerList& containers, int32_t containerId,
                                          int32_t insertRow);
  [[nodiscard]] HRESULT RemoveFromContainer(CBwContainerList& containers,
                                            std::span<const int32_t> rows);
  // 1 when the list has no parent container.
  [[nodiscard]] HRESULT RenumberOrder();
  [[nodiscard]] HRESULT MoveRows(std::span<const int32_t> rows, int32_t targetRow, int32_t* firstOut);
  // Sorts by up to three keys (0 = none) and reopens; each element of the selection
  // (rows of this list, may be empty) is replaced by the new row of the same track.
  [[nodiscard]] HRESULT Resort(std::span<int32_t> selection, int32_t k1, int32_t d1, int32_t k2, int32_t d2,
                               int32_t k3, int32_t d3);
  // A row whose name starts with the prefix (ASCII case ignored) from startRow (-1 =
  // the current row) onwards becomes current; E_FAIL when none.
  [[nodiscard]] HRESULT FindByNamePrefix(const std::string& prefix, int32_t startRow);
  // Writes the ranks 0 .. count-1 in random order into property 107.
  [[nodiscard]] HRESULT Shuffle(int32_t count);

  // Decodes property 205 into id; an odd-length text leaves id untouched.
  [[nodiscard]] HRESULT GetContentId(int32_t row, std::array<uint8_t, 20>& id);
  [[nodiscard]] HRESULT FindContentId(std::span<const uint8_t, 20> id);
  // Stores the identifier of the media file (empty when it has none) in the current row.
  [[nodiscard]] HRESULT AssignContentIdFromFile(const std::string& path);
  [[nodiscard]] HRESULT SetContentId(int32_t row, std::span<const uint8_t, 20> id);

  // Media files of a track. 0x80041213 (readOnly 1) when a file may not be written.
  [[nodiscard]] HRESULT IsReadOnly(int32_t row, int32_t* readOnly);
  // Writes the tags into every media file of the track; nothing when one is read-only.
  [[nodiscard]] HRESULT WriteTags(int32_t row, std::vector<int32_t> tags, std::vector<CMlValue> values);
  // One tag; the title (4615) also writes its reading form (4660).
  [[nodiscard]] HRESULT WriteTag(int32_t row, int32_t tag, const CMlValue& value);
  // The tag object of the path (empty: the current row's file), kept while the same path is asked for.
  [[nodiscard]] HRESULT OpenTagFile(const std::string& path);
  [[nodiscard]] HRESULT SetValuesAndFile(int32_t row, int32_t id, const std::vector<CMlValue>& values,
                                         CBwFileEntryList* entries);
  // 1 when the id is not one of the list-valued properties kept in the media files.
  [[nodiscard]] HRESULT WriteFileValues(int32_t id, const std::vector<CMlValue>& values, CBwFileEntryList* entries);

  // One rule per index: format, codec and bit rate (-1 = any) of a file entry.
  struct CRuleSet {
    std::vector<int32_t> formats, codecs, bitRates;
    int32_t invert = 0;
  };
  // Deletes the entries the rules select (in one transaction; files after the commit),
  // the track's rows with its last entry; *total gains the track's duration.
  [[nodiscard]] HRESULT DeleteTrackEntries(int32_t row, int32_t useDisposition, int32_t useExclusion, int32_t force,
                                           CBwFileEntryList* entries, const CRuleSet* exclusion,
                                           const CRuleSet* disposition, int32_t* total);
  // One rule of a one-rule set: format, invert flag, codec and bit rate (-1 = any).
  struct CRule {
    int32_t format = -1, invert = 0, codec = -1, bitRate = -1;
  };
  [[nodiscard]] HRESULT DeleteTrackByRules(int32_t row, int32_t useDisposition, int32_t useExclusion, int32_t force,
                                           CBwFileEntryList* entries, const CRule& exclusion, const CRule& disposition,
                                           int32_t* total);
  [[nodiscard]] HRESULT DeleteTrackFormat(int32_t row, int32_t useDisposition, int32_t force, CBwFileEntryList* entries,
                                          int32_t format, int32_t* total);
  [[nodiscard]] HRESULT DeleteTrackFormatCodec(int32_t row, int32_t useDisposition, int32_t force,
                                               CBwFileEntryList* entries, int32_t format, int32_t codec,
                                               int32_t bitRate, int32_t* total);
  [[nodiscard]] HRESULT DeleteRowsFormat(std::span<const int32_t> rows, int32_t useDisposition, int32_t force,
                                         CBwFileEntryList* entries, int32_t format, int32_t* count);
  // For each ObjectId the list finds: its entries of format 1 (rule inverted by invert 1)
  // excluded, the disposition under format 2 (invert 2); *deleted counts the tracks.
  [[nodiscard]] HRESULT DeleteObjectsByRules(std::span<const int32_t> ids, int32_t useDisposition, int32_t force,
                                             CBwFileEntryList* entries, int32_t format1, int32_t invert1,
                                             int32_t format2, int32_t invert2, int32_t* deleted);
  [[nodiscard]] HRESULT DeleteObjectsFormat(std::span<const int32_t> ids, int32_t useDisposition, int32_t force,
                                            CBwFileEntryList* entries, int32_t format, int32_t* deleted);
  // Disposition of an entry: 0 keep, 1 delete with its file, 2 delete the row and list the file.
  [[nodiscard]] static int32_t Disposition(const CRuleSet& rules, int32_t format, int32_t codec, int32_t bitRate,
                                           int32_t s, bool keepSingle, bool force);
  [[nodiscard]] static bool Selects(const CRuleSet& rules, int32_t format, int32_t codec, int32_t bitRate);
  // Paths whose rows were deleted and whose files the caller removes later.
  [[nodiscard]] const std::vector<std::string>& FilesToDelete() const noexcept { return m_filesToDelete; }

  // Display helpers shared by the lists.
  [[nodiscard]] static std::string CodecName(int32_t code);
  [[nodiscard]] static std::string GenreName(int32_t number);
  [[nodiscard]] static std::string ApplyGenreRule(const std::string& text);

private:
  [[nodiscard]] HRESULT ListOwnEntries(int32_t row, CBwFileEntryList& list, int32_t& trackId, int32_t& count);
  platform::ComPtr<IMlTagObject> m_tagFile;
  std::string m_tagPath;
  std::vector<std::string> m_filesToDelete;
  [[nodiscard]] HRESULT OpenConditions(std::vector<CMlCondition> conds, int32_t* count);
  [[nodiscard]] HRESULT ContainerProtected(CBwContainerList& containers, int32_t containerId,
                                           bool& isProtected);
  void UpdateGapHint();
  [[nodiscard]] HRESULT AddToDuration(CBwContainerList& containers, int32_t containerId,
                                      int64_t delta);
};

#pragma once
// The track list as the facade hands it out: IBwTrackList over one CBwTrackList of the
// library database object (not owned), with the container list that membership changes
// consult. It is also a CBwTrackList of its own that is never attached: code given
// that record-set base reads and writes the target's rows through its virtual
// operations (values, texts, moves and value lists), so it sees the same library.

#include "musiclib/CBwTrackList.h"
#include "musiclib/IBwLists.h"

class CBwTrackListAdapter final : public IBwTrackList, public CBwTrackList {
public:
  CBwTrackListAdapter(CBwTrackList& target, CBwContainerList& containers) : m_t(target), m_c(containers) {}

  HRESULT OpenContainerAt(int32_t row, int32_t* count) override;
  HRESULT OpenContainer(int32_t id, int32_t* count) override;
  HRESULT OpenContainerDirect(int32_t id, int32_t* count) override;
  HRESULT OpenObject(int32_t id, int32_t* count) override;
  HRESULT OpenByContentId(std::span<const uint8_t, 20> id, int32_t* count) override;
  HRESULT OpenAll(int32_t* count) override;
  HRESULT OpenWhere(int32_t id, const std::string& value, int32_t* count) override;
  HRESULT OpenWhere2(int32_t idA, const std::string& a, int32_t idB, const std::string& b, int32_t* count) override;
  HRESULT OpenWhere3(int32_t idA, const std::string& a, int32_t idB, const std::string& b, int32_t idC,
                     const std::string& c, int32_t* count) override;
  HRESULT OpenHoldersOfFormat(int32_t format, int32_t codec, int32_t* count) override;
  // These four override both bases: the interface's and the record set's slot.
  HRESULT GetValue(int32_t row, int32_t id, CMlValue& out) override;
  HRESULT GetText(int32_t row, int32_t id, std::string& out) override;
  HRESULT SetValue(int32_t row, int32_t id, const CMlValue& value) override;
  HRESULT MoveTo(int32_t row) override;
  // The record set's value lists, written as SetValuesAndFile without a file entry list.
  HRESULT SetValues(int32_t row, int32_t id, const std::vector<CMlValue>& values) override;
  HRESULT GetContentId(int32_t row, std::array<uint8_t, 20>& id) override;
  HRESULT SetContentId(int32_t row, std::span<const uint8_t, 20> id) override;
  HRESULT AssignContentIdFromFile(const std::string& path) override;
  HRESULT IsReadOnly(int32_t row, int32_t* readOnly) override;
  HRESULT WriteTag(int32_t row, int32_t tag, const CMlValue& value) override;
  HRESULT WriteTags(int32_t row, std::span<const int32_t> tags, std::span<const CMlValue> values) override;
  HRESULT SetValuesAndFile(int32_t row, int32_t id, const std::vector<CMlValue>& values) override;
  HRESULT DeleteRowsFormat(std::span<const int32_t> rows, int32_t useDisposition, int32_t force,
                           CBwFileEntryList* entries, int32_t format, int32_t* count) override;
  HRESULT DeleteTrackFormatCodec(int32_t row, int32_t useDisposition, int32_t force, CBwFileEntryList* entries,
                                 int32_t format, int32_t codec, int32_t bitRate, int32_t* total) override;
  HRESULT DeleteTrackFormat(int32_t row, int32_t useDisposition, int32_t force, CBwFileEntryList* entries,
                            int32_t format, int32_t* total) override;
  HRESULT RemoveFromContainer(std::span<const int32_t> rows) override;
  HRESULT DeleteObjectsFormat(std::span<const int32_t> ids, int32_t useDisposition, int32_t force,
                              CBwFileEntryList* entries, int32_t format, int32_t* deleted) override;
  HRESULT AddToContainerAt(int32_t containerRow, std::span<const int32_t> rows) override;
  HRESULT AddToContainer(int32_t containerId, int32_t insertRow, std::span<const int32_t> rows) override;
  HRESULT AddAllToContainer(int32_t containerId, int32_t insertRow) override;
  HRESULT Resort(std::span<int32_t> selection, int32_t k1, int32_t d1, int32_t k2, int32_t d2, int32_t k3,
                 int32_t d3) override;
  HRESULT RenumberOrder() override;
  HRESULT MoveRows(std::span<const int32_t> rows, int32_t target, int32_t* firstOut) override;
  HRESULT FindContentId(std::span<const uint8_t, 20> id) override;
  HRESULT FindByNamePrefix(const std::string& prefix, int32_t startRow) override;
  HRESULT Shuffle(int32_t count) override;
  HRESULT GetCount(int32_t& count) override;
  // The content identifier of a row of the target, as GetContentId reads it; reached
  // through this class only.
  HRESULT GetContentInfo(int32_t row, std::array<uint8_t, 20>& id);

private:
  CBwTrackList& m_t;
  CBwContainerList& m_c;
};

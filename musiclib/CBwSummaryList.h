#pragma once
// Grouped view of the library: one row per distinct value of a property among the
// objects of a kind (optionally restricted by one or two key values), with the total
// duration (100) and size (105) of each group; play list and folder summaries.

#include "musiclib/CBwRecordSet.h"

class CBwSummaryList : public CBwRecordSet {
public:
  CBwSummaryList();
  ~CBwSummaryList() override = default;

  [[nodiscard]] HRESULT GroupBy(int32_t kind, int32_t group);
  [[nodiscard]] HRESULT GroupByWithin(int32_t kind, int32_t group, int32_t key, const CMlValue& value);
  [[nodiscard]] HRESULT GroupByWithin2(int32_t kind, int32_t group, int32_t key1, const CMlValue& v1,
                                       int32_t key2, const CMlValue& v2);
  // The grouped open; count is not written.
  [[nodiscard]] HRESULT Execute(int32_t* count) override;
  // Play lists with members: member count (-6), total duration (100) and size (105).
  [[nodiscard]] HRESULT ListPlayListSummaries(int32_t folder, int32_t* count);
  // Folders with the number of objects filed in each (-6).
  [[nodiscard]] HRESULT CountFolderMembers(int32_t unused, int32_t* count);
  // Values of `group` among objects of `kind` whose `value` column disagrees (smallest
  // and largest differ), then values of `group` whose objects lack a `value`; the second
  // column is the smallest `value`.
  [[nodiscard]] HRESULT ListValueConflicts(int32_t kind, int32_t group, int32_t value);
  // One row per album (206) of the tracks: their number (-6), summed duration (100) and
  // size (105) and the newest date (300), newest album first.
  [[nodiscard]] HRESULT ListNewAlbums(int32_t* count);
  [[nodiscard]] HRESULT GetText(int32_t row, int32_t id, std::string& out) override;

private:
  int32_t m_group = -3;
  std::vector<std::pair<int32_t, CMlValue>> m_keys;
};

#pragma once
// The list of containers (objects of kind 1): play lists (type 1) and play list folders
// (type 5); listing by type, folder, id or name, creation and deletion.

#include "musiclib/CBwRecordSet.h"

#include <span>
#include <string>

class CBwContainerList : public CBwRecordSet {
public:
  CBwContainerList();
  ~CBwContainerList() override = default;

  [[nodiscard]] HRESULT ListAll(int32_t* count);
  [[nodiscard]] HRESULT ListNotOfType1(int32_t* count);
  [[nodiscard]] HRESULT ListPlayLists(int32_t* count);
  [[nodiscard]] HRESULT ListOfType(int32_t type, int32_t* count);
  // Play lists of exactly that name (no wildcards) in the folder (-1 = any folder).
  [[nodiscard]] HRESULT FindPlayListByName(const std::string& name, int32_t folder, int32_t* count);
  [[nodiscard]] HRESULT ListTopLevel(int32_t* count);
  [[nodiscard]] HRESULT ListChildren(int32_t folder, int32_t* count);
  [[nodiscard]] HRESULT ListById(int32_t objectId, int32_t* count);
  [[nodiscard]] HRESULT ListNotFolders(int32_t* count);
  [[nodiscard]] HRESULT SortBy(int32_t k1, int32_t d1, int32_t k2, int32_t d2, int32_t k3,
                               int32_t d3, int32_t k4, int32_t d4);
  [[nodiscard]] HRESULT CreateContainer(const std::string& name, int32_t* newId, int32_t* count,
                                        int32_t type);
  [[nodiscard]] HRESULT DeleteContainer(int32_t row, int32_t unused, int32_t* count);
  [[nodiscard]] HRESULT DeleteContainers(std::span<const int32_t> rows, int32_t unused, int32_t* count);
  // Deletes every container below the folder, however deep; a cycle of folders is
  // visited once.
  [[nodiscard]] HRESULT DeleteFolderContents(int32_t folder);

  [[nodiscard]] HRESULT GetText(int32_t row, int32_t id, std::string& out) override;

private:
  [[nodiscard]] HRESULT List(std::vector<CMlCondition> conds, bool defaultSort, int32_t* count);
};

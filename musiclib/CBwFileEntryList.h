#pragma once
// The list of file entries (objects of kind 3): the media files of a track, choice by
// codec, format and bit rate, path and size upkeep, content identifiers and deletion.

#include "musiclib/CBwRecordSet.h"

#include <array>
#include <span>
#include <string>

struct CBwEntryChoice {
  std::string path;
  int32_t format = 0, codec = 0, bitRate = 0, size = 0, value110 = 0;
  std::string contentId;
  int32_t value114 = 0, value116 = 0, value115 = 0;
};

class CBwFileEntryList : public CBwRecordSet {
public:
  CBwFileEntryList();
  ~CBwFileEntryList() override = default;

  [[nodiscard]] HRESULT ListEntriesOf(int32_t trackId, int32_t* count);
  [[nodiscard]] HRESULT ListEntriesAt(int32_t row, int32_t* count);
  [[nodiscard]] HRESULT ListEntryById(int32_t objectId, int32_t* count);
  [[nodiscard]] HRESULT ListEntriesByContentId(std::span<const uint8_t, 20> id, int32_t* count);
  [[nodiscard]] HRESULT ListAllEntries(int32_t* count);
  // The first entry matching both (-1 = any); ml::E_FILE_NOTFOUND when none.
  [[nodiscard]] HRESULT SeekFormatCodec(int32_t format, int32_t codec);
  [[nodiscard]] HRESULT SeekBasicCodec();
  [[nodiscard]] HRESULT SeekKnownCodec();
  // Picks the best entry of the listing by quality rank (entries whose file is missing
  // are never picked).
  [[nodiscard]] HRESULT ChooseBestEntry(CBwEntryChoice& out);
  [[nodiscard]] HRESULT SetPathAndSize(const std::string& path);
  [[nodiscard]] HRESULT GetContentId(int32_t row, std::array<uint8_t, 20>& id);
  [[nodiscard]] HRESULT SetContentId(int32_t row, std::span<const uint8_t, 20> id);
  // Deletes the entry; with deleteFile the media file goes too, but only the exact
  // stored path and only while no other entry still names it.
  [[nodiscard]] HRESULT DeleteEntry(int32_t row, bool deleteFile);
  [[nodiscard]] HRESULT DeleteEntries(std::span<const int32_t> rows, bool deleteFile, int32_t* count);

  [[nodiscard]] HRESULT GetText(int32_t row, int32_t id, std::string& out) override;

  // Quality rank of a codec and bit rate (0 = unlisted, ranks first).
  [[nodiscard]] static int32_t QualityRank(int32_t codec, int32_t bitRate) noexcept;

private:
  template <class Pred> HRESULT SeekWhere(Pred pred);
};

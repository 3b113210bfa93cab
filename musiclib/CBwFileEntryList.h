#pragma once
// The list of file entries (objects of kind 3): the media files of a track, choice by
// codec, format and bit rate, path and size upkeep, content identifiers and deletion.

#include "musiclib/CBwRecordSet.h"

#include <array>
#include <span>
#include <string>
#include <vector>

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
  // Every file entry with the ParentId (-7) of its track, ordered by track.
  [[nodiscard]] HRESULT ListEntriesWithParents(int32_t* count);
  // The first entry matching both (-1 = any); ml::E_FILE_NOTFOUND when none.
  [[nodiscard]] HRESULT SeekFormatCodec(int32_t format, int32_t codec);
  [[nodiscard]] HRESULT SeekBasicCodec();
  [[nodiscard]] HRESULT SeekKnownCodec();
  // Format key: low 16 bits of the format (high half) and of the codec (low half).
  [[nodiscard]] static int32_t FormatKey(int32_t format, int32_t codec) noexcept {
    return static_cast<int32_t>((static_cast<uint32_t>(format) & 0xFFFFu) << 16 |
                                (static_cast<uint32_t>(codec) & 0xFFFFu));
  }
  [[nodiscard]] HRESULT SeekFormatKey(int32_t key);
  [[nodiscard]] HRESULT SeekContentId(std::span<const uint8_t, 20> id);
  // On the listing with parents: the path of the track's first entry whose format key
  // is one of `keys` (format 1 with codec 16 is tried last) with S_OK, else the path of
  // the track's first entry with ml::E_FILE_NOTFOUND.
  [[nodiscard]] HRESULT FindPathByKeys(int32_t trackId, std::span<const int32_t> keys, std::string& path);
  // Picks the best entry of the listing by quality rank (entries whose file is missing
  // are never picked); a library opened with code 264 prefers any entry that is neither
  // format 1 with codec 16 nor format 8193, then the last format 1 / codec 16 entry, then
  // the last format 8193 entry.
  [[nodiscard]] HRESULT ChooseBestEntry(CBwEntryChoice& out);
  [[nodiscard]] HRESULT SetPathAndSize(const std::string& path);
  // The content identifier that the media file's tag holds, into 205 of the current row;
  // a file without one, or one that cannot be read, leaves the row as it was (S_OK).
  [[nodiscard]] HRESULT ReadContentIdFromFile(const std::string& path);
  // Writes property 202, 207 or 1232..1236 into the current entry's media file (value a,
  // then b unless it is empty) and refreshes the stored size; S_FALSE and nothing done
  // for any other property. A tag that cannot be written is not reported.
  [[nodiscard]] HRESULT WriteTagToFile(int32_t id, const CMlValue& a, const CMlValue& b);
  [[nodiscard]] HRESULT GetContentId(int32_t row, std::array<uint8_t, 20>& id);
  [[nodiscard]] HRESULT SetContentId(int32_t row, std::span<const uint8_t, 20> id);
  // Deletes the entries in one transaction; with deleteFile their media files go too,
  // after the commit, only the exact stored path and only while no entry still names
  // it. A failure leaves every row and every file in place. Called inside an open
  // transaction of the session, no file is removed.
  [[nodiscard]] HRESULT DeleteEntry(int32_t row, bool deleteFile);
  [[nodiscard]] HRESULT DeleteEntries(std::span<const int32_t> rows, bool deleteFile, int32_t* count);

  [[nodiscard]] HRESULT GetText(int32_t row, int32_t id, std::string& out) override;
  // Removes each regular file at the exact path while no file entry names it.
  void UnlinkUnnamedFiles(const std::vector<std::string>& files);

  // The tag item of the provider that holds a file's content identifier.
  static constexpr int32_t kContentIdTag = 4614;

  // Quality rank of a codec and bit rate (0 = unlisted, ranks first).
  [[nodiscard]] static int32_t QualityRank(int32_t codec, int32_t bitRate) noexcept;

private:
  template <class Pred> HRESULT SeekWhere(Pred pred);
  // Deletes one entry row; its stored path is appended to files when given.
  [[nodiscard]] HRESULT DeleteEntryRow(int32_t row, std::vector<std::string>* files);
  [[nodiscard]] HRESULT ChooseByFormat(CBwEntryChoice& out);
  // The remaining values of the current row.
  void FillChoice(CBwEntryChoice& out);
};

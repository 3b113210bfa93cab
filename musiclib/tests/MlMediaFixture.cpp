/*
 * Makes library data that stands on real sound files and reads results back. A test writes files
 * with Wave, puts their paths into entry specs and passes them to TrackWith, which inserts a track
 * and links one row per spec below it. Frames and CountRows then look at a file or at the
 * database, and give -1 when the file cannot be opened or the query yields no row.
 */
#include "musiclib/tests/MlMediaFixture.h"

#include "musiclib/server/CMlDatabaseSession.h"

#include <sndfile.h>
#include <sqlite3.h>

std::string MediaLibraryFixture::Wave(const std::string& name, int64_t frames, int rate, int channels, int subtype) {
  const std::string path = (temp.Path() / name).string();
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = SF_FORMAT_WAV | subtype;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  EXPECT_NE(f, nullptr) << sf_strerror(nullptr);
  if (!f) return path;
  std::vector<int> buf(static_cast<size_t>(4096 * channels));
  // Writes in blocks of at most 4096 frames; 4410 frames become 4096 and 314.
  for (int64_t done = 0; done < frames;) {
    const int64_t n = std::min<int64_t>(4096, frames - done);
    // libsndfile takes integers at full 32-bit scale, so the shift makes sample i read back as i
    // in a 16-bit file. Counting from done keeps the ramp unbroken across blocks; it wraps after
    // 65536 samples.
    for (int64_t i = 0; i < n * channels; ++i) buf[static_cast<size_t>(i)] = static_cast<int>((done * channels + i) << 16);
    sf_writef_int(f, buf.data(), n);
    done += n;
  }
  sf_close(f);
  return path;
}

int32_t MediaLibraryFixture::TrackWith(const std::string& name, int32_t seconds,
                                       const std::vector<CMlEntrySpec>& entries, int32_t value208) {
  const int32_t track = AddTrack(name, seconds);
  auto& s = *db->GetDatabaseSession();
  // The track row repeats the first entry's data, but its 208 comes from the parameter, not from
  // the entry. Without entries these columns are left alone.
  if (!entries.empty()) {
    EXPECT_EQ(s.Execute("UPDATE t_object SET [108] = ?, [103] = ?, [104] = ?, [203] = ?, [208] = ? WHERE ObjectId = ?",
                        {CMlValue(entries[0].format), CMlValue(entries[0].codec), CMlValue(entries[0].bitRate),
                         CMlValue(entries[0].path), CMlValue(value208), CMlValue(track)}),
              S_OK);
  }
  int32_t order = 1;
  for (const CMlEntrySpec& e : entries) {
    EXPECT_EQ(s.Execute("INSERT INTO t_object(ObjectSpecId, [108], [103], [104], [203], [208]) VALUES(3, ?, ?, ?, ?, ?)",
                        {CMlValue(e.format), CMlValue(e.codec), CMlValue(e.bitRate), CMlValue(e.path),
                         CMlValue(e.value208)}),
              S_OK);
    Link(track, static_cast<int32_t>(s.LastInsertId()), order++);
  }
  return track;
}

int64_t MediaLibraryFixture::Frames(const std::string& path) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (!f) return -1;
  // The frame count was copied into info on opening, so it stays valid after the close.
  sf_close(f);
  return info.frames;
}

int64_t MediaLibraryFixture::CountRows(const std::string& sql, int32_t id) {
  // The id is bound to the query's single placeholder. The first column is returned, and with
  // several rows the last one wins.
  int64_t n = -1;
  EXPECT_EQ(db->GetDatabaseSession()->Query(sql, std::vector<CMlValue>{CMlValue(id)},
                                            [&](sqlite3_stmt* st) { n = sqlite3_column_int64(st, 0); }),
            S_OK);
  return n;
}

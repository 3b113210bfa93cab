#pragma once
// The file tag provider of the music library server and the objects it makes for a
// media file: tag objects (read and write the tags of one file), division and
// combination jobs (cut one file in two, join several into one) and the playback
// object of the current queue entry. Arrays handed out live in task memory and belong
// to the caller.

#include "platform/Result.h"
#include "platform/com/BStr.h"
#include "platform/com/Unknown.h"
#include "platform/com/Variant.h"

#include <cstdint>
#include <string>

// One format the provider handles: its number and its display name.
struct MlFormatName {
  int32_t reserved = 0;
  int32_t format = 0;
  platform::BStr name;
};

// Formats the provider knows (numbers of the library's property 108).
enum : int32_t {
  kMlFormatPcm = 1,       // the maker's own PCM container (no Linux decoder)
  kMlFormatMp3 = 4097,
  kMlFormatWave = 4098,
  kMlFormatAtrac = 8193,  // no Linux decoder
  kMlFormatFlac = 12289,
  kMlFormatOggVorbis = 12290,
  kMlFormatAiff = 12291,
};

// Provider results of its own.
namespace ml {
inline constexpr HRESULT E_PROVIDER_BUSY = static_cast<HRESULT>(0x80040503u);       // a job is running
inline constexpr HRESULT E_PROVIDER_FORMAT = static_cast<HRESULT>(0x80041221u);     // no decoder for the file
inline constexpr HRESULT E_PROVIDER_MISMATCH = static_cast<HRESULT>(0x80041222u);   // sample formats differ
inline constexpr HRESULT E_PROVIDER_NOTOPEN = static_cast<HRESULT>(0x80041223u);    // tag object not open
inline constexpr HRESULT E_PROVIDER_NOTAG = static_cast<HRESULT>(0x80042204u);      // the file has no such tag
inline constexpr HRESULT E_PROVIDER_MODE = static_cast<HRESULT>(0x80041224u);       // write on a read-only open
} // namespace ml

struct IMlTagObject : platform::IUnknown {
  static constexpr platform::IID kIid{
      0x4BC42157, 0xE3F9, 0x4DDF, {0x8A, 0x46, 0xF1, 0x40, 0x09, 0xD1, 0x40, 0x78}};
  // mode 1 reads, mode 2 reads and writes.
  [[nodiscard]] virtual HRESULT Open(const platform::BStr& path, int32_t mode) noexcept = 0;
  // Saves what was written (a copy renamed over the file) and closes.
  [[nodiscard]] virtual HRESULT Close() noexcept = 0;
  // The tag's values: *count elements in task memory (free with TaskMemDeleteArray).
  [[nodiscard]] virtual HRESULT Read(int32_t tag, uint32_t* count, platform::Variant** values) noexcept = 0;
  [[nodiscard]] virtual HRESULT Write(int32_t tag, uint32_t count, const platform::Variant* values) noexcept = 0;

protected:
  ~IMlTagObject() = default;
};

struct IMlDivisionJob : platform::IUnknown {
  static constexpr platform::IID kIid{
      0x2D5B56ED, 0x24DA, 0x4C6C, {0x9E, 0xC0, 0xEF, 0x62, 0xD1, 0xEC, 0x1F, 0xA0}};
  // lengths: milliseconds of the first and the second part; count is 2.
  [[nodiscard]] virtual HRESULT SetUp(const platform::BStr& source, const platform::BStr& first,
                                      const platform::BStr& second, const int32_t* lengths,
                                      int32_t count) noexcept = 0;
  // The sink (ILibraryEventSink) that receives the progress in percent.
  [[nodiscard]] virtual HRESULT Advise(const platform::IID& iid, platform::IUnknown* sink) noexcept = 0;
  // Runs the job on the provider's thread and returns its result once it has ended.
  [[nodiscard]] virtual HRESULT Start() noexcept = 0;

protected:
  ~IMlDivisionJob() = default;
};

struct IMlCombinationJob : platform::IUnknown {
  static constexpr platform::IID kIid{
      0x9171D844, 0x74C3, 0x4C0B, {0xAF, 0xD7, 0x75, 0x07, 0x89, 0x81, 0x50, 0x76}};
  [[nodiscard]] virtual HRESULT SetUp(const platform::BStr* sources, uint32_t count, int32_t reserved,
                                      const platform::BStr& output) noexcept = 0;
  [[nodiscard]] virtual HRESULT Advise(const platform::IID& iid, platform::IUnknown* sink) noexcept = 0;
  [[nodiscard]] virtual HRESULT Start() noexcept = 0;

protected:
  ~IMlCombinationJob() = default;
};

struct IMlPlayback : platform::IUnknown {
  static constexpr platform::IID kIid{
      0x69EA5B0E, 0x1A56, 0x4127, {0xA7, 0x27, 0x6A, 0x35, 0x62, 0x75, 0x6D, 0x1E}};
  // mode 0 normal (a next file follows after this one's end), 1 the next file joins
  // without a gap, 3 the file plays alone (a next file replaces it).
  [[nodiscard]] virtual HRESULT OpenFile(const platform::BStr& path, int32_t mode) noexcept = 0;
  [[nodiscard]] virtual HRESULT Stop() noexcept = 0;
  [[nodiscard]] virtual HRESULT Finish() noexcept = 0;
  // The end of playing: S_OK once the last file opened (with those joined to it) has
  // played to its end or playing was stopped, E_FAIL when the stream failed, S_FALSE
  // when neither happened within the time (0 asks without waiting).
  [[nodiscard]] virtual HRESULT WaitForEnd(uint32_t milliseconds) noexcept = 0;

protected:
  ~IMlPlayback() = default;
};

struct IMlGapControl : platform::IUnknown {
  static constexpr platform::IID kIid{
      0x1749A3B6, 0x0239, 0x4BFD, {0xA8, 0xD1, 0x5E, 0x55, 0xE4, 0x16, 0xC9, 0x63}};
  // 1 when the next file needs a gap before it.
  [[nodiscard]] virtual HRESULT SetGap(int32_t needed) noexcept = 0;

protected:
  ~IMlGapControl() = default;
};

struct IMlFileTagProvider : platform::IUnknown {
  static constexpr platform::IID kIid{
      0x1748719B, 0x3FFD, 0x4B33, {0xB7, 0x0E, 0xB5, 0xF8, 0xBA, 0xA9, 0x75, 0x77}};
  [[nodiscard]] virtual HRESULT GetFormatNames(uint32_t* count, MlFormatName** names) noexcept = 0;
  // A tag object, a division job or a combination job for the file, by iid.
  [[nodiscard]] virtual HRESULT CreateFileObject(const platform::BStr& path, const platform::IID& iid,
                                                 void** out, int32_t* reserved, int32_t* detail) noexcept = 0;
  // A playback object for the file; *detail names the reason of a failure.
  [[nodiscard]] virtual HRESULT CreatePlayback(const platform::BStr& path, const platform::IID& iid,
                                               void** out, int32_t* reserved, int32_t* detail) noexcept = 0;
  // A tag object not yet bound to a file.
  [[nodiscard]] virtual HRESULT NewTagObject(const platform::IID& iid, void** out) noexcept = 0;

protected:
  ~IMlFileTagProvider() = default;
};

// Our provider over TagLib, libsndfile and GStreamer. playbackSink names the GStreamer
// audio sink of the playback objects (empty: the automatic one).
[[nodiscard]] platform::ComPtr<IMlFileTagProvider> MakeFileTagProvider(std::string playbackSink = {});

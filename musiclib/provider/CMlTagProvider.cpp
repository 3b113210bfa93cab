// The file tag provider: format names, tag objects over TagLib (audio properties of PCM
// files through libsndfile) and the factory of jobs and playback objects.
#include "musiclib/provider/CMlProviderParts.h"
#include "musiclib/provider/CMlTagTable.h"
#include "platform/com/TaskMemory.h"
#include "musiclib/server/MlResults.h"

#include <sndfile.h>
#include <sys/stat.h>
#include <taglib/fileref.h>
#include <taglib/tfile.h>
#include <taglib/tpropertymap.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <strings.h>

namespace fs = std::filesystem;
using platform::BStr;
using platform::ComPtr;
using platform::Variant;

namespace {

// The second extension is null for a format that has just one, so code that walks a row must test
// for null.
struct FormatRow {
  int32_t format;
  const char* name;
  std::array<const char*, 2> extensions;
};

// FormatOfPath and GetFormatNames both walk this table. It also lists the two formats that
// Decodable refuses, so callers can show their names but get no tags, jobs or playback for them.
// The array size is written out: a new row needs a higher count, and a count above the number of
// rows would leave null names at the end.
constexpr std::array<FormatRow, 7> kFormats{{
    {kMlFormatPcm, "ATRAC3 (OpenMG)", {".omg", ".oma"}},
    {kMlFormatMp3, "MP3", {".mp3", nullptr}},
    {kMlFormatWave, "WAVE", {".wav", nullptr}},
    {kMlFormatAtrac, "ATRAC3plus", {".aa3", nullptr}},
    {kMlFormatFlac, "FLAC", {".flac", nullptr}},
    {kMlFormatOggVorbis, "Ogg Vorbis", {".ogg", nullptr}},
    {kMlFormatAiff, "AIFF", {".aif", ".aiff"}},
}};

// Formats this build can decode (tags, jobs and playback).
bool Decodable(int32_t format) noexcept { return format != 0 && format != kMlFormatPcm && format != kMlFormatAtrac; }

// Turns a value into the text that a tag field stores: the number 7 becomes "7" and true becomes
// "1". An empty value or a type not handled here gives an empty string, which Write still counts
// as one value.
std::string Utf8Of(const Variant& v) {
  if (const BStr* s = v.Get<BStr>()) return s->Utf8();
  if (const int32_t* i = v.Get<int32_t>()) return std::to_string(*i);
  if (const uint32_t* u = v.Get<uint32_t>()) return std::to_string(*u);
  if (const int64_t* l = v.Get<int64_t>()) return std::to_string(*l);
  if (const double* d = v.Get<double>()) return std::to_string(*d);
  if (const bool* b = v.Get<bool>()) return *b ? "1" : "0";
  return {};
}

// Audio properties: libsndfile for the PCM formats, TagLib for the others.
struct AudioFacts {
  int32_t seconds = 0, rate = 0, channels = 0, bits = 0;
};

// 0 stands for a depth that is not known, as with a compressed subtype; Read then reports the tag
// as missing.
int32_t BitsOfSubtype(int subtype) noexcept {
  switch (subtype) {
  case SF_FORMAT_PCM_S8:
  case SF_FORMAT_PCM_U8: return 8;
  case SF_FORMAT_PCM_16: return 16;
  case SF_FORMAT_PCM_24: return 24;
  case SF_FORMAT_PCM_32:
  case SF_FORMAT_FLOAT: return 32;
  case SF_FORMAT_DOUBLE: return 64;
  default: return 0;
  }
}

HRESULT ReadAudioFacts(const std::string& path, int32_t format, AudioFacts& out) {
  if (IsPcmFormat(format)) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return ml::E_PROVIDER_FORMAT;
    out.rate = info.samplerate;
    out.channels = info.channels;
    // The format word carries the container type as well, so the mask isolates the subtype before
    // the lookup.
    out.bits = BitsOfSubtype(info.format & SF_FORMAT_SUBMASK);
    // Whole seconds, rounded down: 485099 frames at 44100 Hz give 10. The test keeps a zero rate
    // out of the division.
    out.seconds = info.samplerate > 0 ? static_cast<int32_t>(info.frames / info.samplerate) : 0;
    sf_close(f);
    return S_OK;
  }
  TagLib::FileRef ref(path.c_str(), true, TagLib::AudioProperties::Average);
  if (ref.isNull() || !ref.audioProperties()) return ml::E_PROVIDER_FORMAT;
  out.seconds = ref.audioProperties()->lengthInSeconds();
  out.rate = ref.audioProperties()->sampleRate();
  out.channels = ref.audioProperties()->channels();
  return S_OK;
}

// Holds the tags of one file in memory between Open and Close. Open loads them into m_fields, Read
// and Write work on that copy, and Close saves it if Write has changed it. m_mode doubles as the
// open flag, with 0 for closed. The object takes no lock, so threads that share it must take
// turns.
class CMlTagObject final : public platform::ComObject<IMlTagObject> {
public:
  // Closes the previous file first, saving its pending writes, even if the new path is then
  // refused. m_mode is set only after the checks have passed, so a failed Open leaves the object
  // closed. The extension is judged before the file is looked for: a missing file of unknown type
  // gives E_PROVIDER_FORMAT, not E_FILE_NOTFOUND.
  HRESULT Open(const BStr& path, int32_t mode) noexcept override {
    try {
      (void)Close();
      if (mode != 1 && mode != 2) return E_INVALIDARG;
      const std::string p = path.Utf8();
      const int32_t format = FormatOfPath(p);
      if (!Decodable(format)) return ml::E_PROVIDER_FORMAT;
      if (::access(p.c_str(), F_OK) != 0) return ml::E_FILE_NOTFOUND;
      // The false argument leaves the audio properties unread; Read fetches them when they are
      // first asked for.
      TagLib::FileRef ref(p.c_str(), false);
      if (ref.isNull()) return ml::E_PROVIDER_FORMAT;
      m_fields = ref.file()->properties();
      m_path = p;
      m_format = format;
      m_mode = mode;
      m_dirty = false;
      m_haveFacts = false;
      return S_OK;
    } catch (...) {
      return E_FAIL;
    }
  }

  // The object ends up closed even when Save fails, so the failure is reported once and a second
  // Close returns S_OK.
  HRESULT Close() noexcept override {
    if (m_mode == 0) return S_OK;
    HRESULT hr = S_OK;
    if (m_dirty) hr = Save();
    m_mode = 0;
    m_dirty = false;
    m_path.clear();
    return hr;
  }

  // The values are built in a vector and moved to task memory at the end, so an error on the way
  // leaves no array to free. The outputs are cleared early, so a later failure leaves a count of 0
  // and a null array.
  HRESULT Read(int32_t tag, uint32_t* count, Variant** values) noexcept override {
    if (!count || !values) return E_POINTER;
    *count = 0;
    *values = nullptr;
    if (m_mode == 0) return ml::E_PROVIDER_NOTOPEN;
    try {
      const MlTagPlace place = TagPlace(tag);
      std::vector<Variant> out;
      if (place.kind == MlTagKind::Absent) return ml::E_PROVIDER_NOTAG;
      if (place.kind == MlTagKind::Field) {
        const auto it = m_fields.find(TagLib::String(place.key, TagLib::String::UTF8));
        if (it == m_fields.end() || it->second.isEmpty()) return ml::E_PROVIDER_NOTAG;
        // A field may hold several values: two artists give an array of two elements.
        out.resize(it->second.size());
        size_t i = 0;
        for (const TagLib::String& s : it->second) out[i++] = Variant(BStr::FromUtf8(s.to8Bit(true)));
      } else {
        // The audio stream is examined once per opened file. After a failure the flag stays false,
        // so the next such Read tries again.
        if (!m_haveFacts) {
          if (HRESULT hr = ReadAudioFacts(m_path, m_format, m_facts); FAILED(hr)) return hr;
          m_haveFacts = true;
        }
        int32_t v = 0;
        switch (place.kind) {
        case MlTagKind::Duration: v = m_facts.seconds; break;
        case MlTagKind::SampleRate: v = m_facts.rate; break;
        case MlTagKind::Channels: v = m_facts.channels; break;
        default: v = m_facts.bits; break;
        }
        // Just the bit depth treats 0 as missing; a file shorter than one second still returns a
        // duration of 0.
        if (place.kind == MlTagKind::Bits && v == 0) return ml::E_PROVIDER_NOTAG;
        out.emplace_back(v);
      }
      Variant* array = platform::TaskMemNewArray<Variant>(out.size());
      if (!array) return E_OUTOFMEMORY;
      std::move(out.begin(), out.end(), array);
      *values = array;
      *count = static_cast<uint32_t>(out.size());
      return S_OK;
    } catch (...) {
      return E_FAIL;
    }
  }

  // Changes m_fields alone; the file stays as it is until Close. The given values replace the
  // field's whole list, and a count of 0 removes the field. Audio properties and the protected tag
  // have no field behind them and give E_INVALIDARG.
  HRESULT Write(int32_t tag, uint32_t count, const Variant* values) noexcept override {
    if (m_mode == 0) return ml::E_PROVIDER_NOTOPEN;
    if (m_mode != 2) return ml::E_PROVIDER_MODE;
    if (count != 0 && !values) return E_POINTER;
    const MlTagPlace place = TagPlace(tag);
    if (place.kind != MlTagKind::Field) return E_INVALIDARG;
    try {
      TagLib::StringList list;
      for (uint32_t i = 0; i < count; ++i) list.append(TagLib::String(Utf8Of(values[i]), TagLib::String::UTF8));
      const TagLib::String key(place.key, TagLib::String::UTF8);
      if (list.isEmpty()) m_fields.erase(key);
      else m_fields.replace(key, list);
      m_dirty = true;
      return S_OK;
    } catch (...) {
      return E_FAIL;
    }
  }

private:
  // Releasing the object without Close still saves pending writes, but the result is lost; a
  // caller that needs it must call Close.
  ~CMlTagObject() override { (void)Close(); }

  // Writes the tags into a copy beside the file and renames it over the original, so a
  // failure at any point leaves the original as it was.
  HRESULT Save() noexcept {
    std::error_code ec;
    const fs::path target(m_path);
    // Kept for its permission bits, which the copy receives before it takes the file's place.
    struct stat st{};
    if (::stat(m_path.c_str(), &st) != 0) return ml::E_FILE_NOTFOUND;
    // rename needs write permission on the directory, not on the file, so without this test a
    // read-only file would be replaced.
    if (::access(m_path.c_str(), W_OK) != 0) return E_ACCESSDENIED;
    std::mt19937 gen{std::random_device{}()};
    // The copy lies in the same directory because rename cannot cross file systems. For a.mp3 and
    // the random number 1234567 the name is .a.mp3.234567.tmp.
    const fs::path copy = target.parent_path() /
                          ("." + target.filename().string() + "." + std::to_string(gen() % 1000000) + ".tmp");
    if (!fs::copy_file(target, copy, fs::copy_options::overwrite_existing, ec) || ec) return E_FAIL;
    bool ok = false;
    try {
      TagLib::FileRef ref(copy.c_str(), false);
      if (!ref.isNull()) {
        (void)ref.file()->setProperties(m_fields);
        ok = ref.file()->save();
      }
    } catch (...) {
      ok = false;
    }
    if (ok) {
      (void)::chmod(copy.c_str(), st.st_mode & 07777);
      // The copy is flushed to disk before the rename gives it the real name. Mode rb+ opens it
      // without truncating it.
      if (FILE* f = std::fopen(copy.c_str(), "rb+")) {
        (void)::fsync(fileno(f));
        std::fclose(f);
      }
      // The rename swaps the files in one step, so another reader sees either the old file or the
      // new one.
      ok = ::rename(copy.c_str(), m_path.c_str()) == 0;
    }
    if (!ok) {
      fs::remove(copy, ec);
      return E_FAIL;
    }
    return S_OK;
  }

  std::string m_path;
  int32_t m_format = 0;
  int32_t m_mode = 0;
  bool m_dirty = false;
  bool m_haveFacts = false;
  AudioFacts m_facts;
  TagLib::PropertyMap m_fields;
};

} // namespace

// Goes by the last extension alone and never opens the file: "a.b.FLAC" is FLAC, while "song" and
// a file named just ".mp3" have no extension and give 0.
int32_t FormatOfPath(const std::string& path) {
  const std::string ext = fs::path(path).extension().string();
  for (const FormatRow& row : kFormats)
    for (const char* e : row.extensions)
      if (e && strcasecmp(e, ext.c_str()) == 0) return row.format;
  return 0;
}

// kMlFormatPcm is not among these despite its name: it is the container that Decodable refuses.
// ReadAudioFacts uses the answer to choose between libsndfile and TagLib.
bool IsPcmFormat(int32_t format) noexcept {
  return format == kMlFormatWave || format == kMlFormatAiff || format == kMlFormatFlac;
}

ComPtr<platform::IUnknown> MakeTagObject() {
  ComPtr<platform::IUnknown> p;
  p.Attach(static_cast<IMlTagObject*>(new CMlTagObject()));
  return p;
}

CMlTagProvider::~CMlTagProvider() { m_thread.Join(); }

HRESULT CMlTagProvider::GetFormatNames(uint32_t* count, MlFormatName** names) noexcept {
  if (!count || !names) return E_POINTER;
  *count = 0;
  *names = nullptr;
  try {
    MlFormatName* array = platform::TaskMemNewArray<MlFormatName>(kFormats.size());
    if (!array) return E_OUTOFMEMORY;
    for (size_t i = 0; i < kFormats.size(); ++i) {
      array[i].format = kFormats[i].format;
      array[i].name = BStr::FromUtf8(kFormats[i].name);
    }
    *names = array;
    *count = static_cast<uint32_t>(kFormats.size());
    return S_OK;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

// The path matters for jobs alone, where its extension decides whether the format can be decoded.
// It is not handed on: a job gets its files through SetUp, and a tag object still needs Open.
HRESULT CMlTagProvider::CreateFileObject(const BStr& path, const platform::IID& iid, void** out, int32_t*,
                                         int32_t* detail) noexcept {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (detail) *detail = 0;
  try {
    ComPtr<platform::IUnknown> object;
    if (iid == IMlTagObject::kIid) {
      object = MakeTagObject();
    } else if (iid == IMlDivisionJob::kIid || iid == IMlCombinationJob::kIid) {
      if (!Decodable(FormatOfPath(path.Utf8()))) return ml::E_PROVIDER_FORMAT;
      object = iid == IMlDivisionJob::kIid ? MakeDivisionJob(*this) : MakeCombinationJob(*this);
    } else {
      return E_NOINTERFACE;
    }
    // QueryInterface adds the caller's reference and the local pointer drops its own on return, so
    // the object is freed if the interface is refused.
    return object->QueryInterface(iid, out);
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

// hr starts as E_FAIL and changes only when a player was made or an exception was caught, so each
// refusal below needs to set just its detail number. The detail is written on every path past the
// null check of out.
HRESULT CMlTagProvider::CreatePlayback(const BStr& path, const platform::IID& iid, void** out, int32_t*,
                                       int32_t* detail) noexcept {
  if (!out) return E_POINTER;
  *out = nullptr;
  int32_t d = 0;
  HRESULT hr = E_FAIL;
  try {
    const std::string p = path.Utf8();
    // An unreadable file is reported before an unsupported type; MakePlayback fills in the number
    // itself when it returns null.
    if (::access(p.c_str(), R_OK) != 0) d = 0xE006;
    else if (!Decodable(FormatOfPath(p))) d = 0xD001;
    else if (ComPtr<platform::IUnknown> player = MakePlayback(p, m_sink, &d)) hr = player->QueryInterface(iid, out);
  } catch (...) {
    hr = E_OUTOFMEMORY;
  }
  if (detail) *detail = d;
  return hr;
}

HRESULT CMlTagProvider::NewTagObject(const platform::IID& iid, void** out) noexcept {
  if (!out) return E_POINTER;
  *out = nullptr;
  try {
    return MakeTagObject()->QueryInterface(iid, out);
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

// The test and the setting happen under one lock, so two callers cannot both win. Whoever gets
// true must call ReleaseJob, or later reservations all fail.
bool CMlTagProvider::ReserveJob() noexcept {
  std::lock_guard lock(m_mutex);
  if (m_busy) return false;
  m_busy = true;
  return true;
}

void CMlTagProvider::ReleaseJob() noexcept {
  std::lock_guard lock(m_mutex);
  m_busy = false;
}

// Blocks the caller until the work is done. m_thread is used here without the mutex, so the caller
// must hold the reservation from ReserveJob. The work must not call RunJob itself, since its
// thread would then wait for its own end.
HRESULT CMlTagProvider::RunJob(std::function<HRESULT()> work) noexcept {
  try {
    m_thread.Join(); // the thread of the previous job has ended its work already
    HRESULT result = E_FAIL;
    // The lambda refers to the local result and work, which is valid because the Join below comes
    // before the return.
    m_thread = platform::StartThread([&] { result = work(); }, platform::ThreadPriority::BelowNormal,
                                     "ml-file-job");
    m_thread.Join(); // the result is read only after the thread has ended
    return result;
  } catch (...) {
    return E_FAIL;
  }
}

ComPtr<IMlFileTagProvider> MakeFileTagProvider(std::string playbackSink) {
  ComPtr<IMlFileTagProvider> p;
  p.Attach(new CMlTagProvider(std::move(playbackSink)));
  return p;
}

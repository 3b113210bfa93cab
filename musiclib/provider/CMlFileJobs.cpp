// Division and combination jobs of the file tag provider, over libsndfile: samples are
// copied as integers (exact for every PCM width) or as doubles for float files.
#include "musiclib/ILibraryEventSink.h"
#include "musiclib/provider/CMlProviderParts.h"

#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

using platform::BStr;
using platform::ComPtr;

namespace {

// 32768 frames a pass bound the memory of a copy: a stereo buffer of doubles takes 32768 * 2 * 8 =
// 524288 bytes. It also sets how often progress can be reported.
constexpr sf_count_t kChunkFrames = 1 << 15;

struct SndFileCloser {
  void operator()(SNDFILE* f) const noexcept { sf_close(f); }
};
using SndFile = std::unique_ptr<SNDFILE, SndFileCloser>;

SndFile OpenRead(const std::string& path, SF_INFO& info) {
  // libsndfile expects a zeroed format field when it opens a file for reading, and then fills in
  // the rest.
  info = SF_INFO{};
  return SndFile(sf_open(path.c_str(), SFM_READ, &info));
}

bool IsFloat(const SF_INFO& info) noexcept {
  // The mask drops the container and byte order bits, so float samples are recognised in each file
  // type.
  const int sub = info.format & SF_FORMAT_SUBMASK;
  return sub == SF_FORMAT_FLOAT || sub == SF_FORMAT_DOUBLE;
}

// Reports the percentage to the sink when it changed.
class CProgress {
public:
  // A total of at least 1 keeps the division in Done valid for empty input.
  CProgress(ILibraryEventSink* sink, sf_count_t total) : m_sink(sink), m_total(total > 0 ? total : 1) {}
  void Done(sf_count_t frames) noexcept {
    // Rounds down: 32768 of 100000 frames give 32. Since m_last starts at -1, a first result of 0
    // is reported too.
    const int pct = static_cast<int>(frames * 100 / m_total);
    if (m_sink && pct != m_last) (void)m_sink->OnLibraryEvent(static_cast<uint16_t>(pct));
    m_last = pct;
  }

private:
  ILibraryEventSink* m_sink;
  sf_count_t m_total;
  int m_last = -1;
};

// Copies frames from `in` to `out`; false on a short read or write.
bool CopyFrames(SNDFILE* in, SNDFILE* out, const SF_INFO& info, sf_count_t frames, CProgress& progress,
                sf_count_t& done) {
  // The readf and writef calls count frames, but the buffer holds one item per channel, hence the
  // multiplication.
  const size_t width = static_cast<size_t>(info.channels);
  if (IsFloat(info)) {
    std::vector<double> buf(static_cast<size_t>(kChunkFrames) * width);
    while (frames > 0) {
      const sf_count_t n = std::min(frames, kChunkFrames);
      if (sf_readf_double(in, buf.data(), n) != n || sf_writef_double(out, buf.data(), n) != n) return false;
      frames -= n;
      // The caller owns the running total, so successive copies continue one percentage instead of
      // starting again.
      progress.Done(done += n);
    }
  } else {
    std::vector<int> buf(static_cast<size_t>(kChunkFrames) * width);
    while (frames > 0) {
      const sf_count_t n = std::min(frames, kChunkFrames);
      if (sf_readf_int(in, buf.data(), n) != n || sf_writef_int(out, buf.data(), n) != n) return false;
      frames -= n;
      progress.Done(done += n);
    }
  }
  return true;
}

SndFile OpenWrite(const std::string& path, const SF_INFO& like) {
  SF_INFO info{};
  // Only rate, channels and format describe a new file; libsndfile works out the remaining fields
  // itself.
  info.samplerate = like.samplerate;
  info.channels = like.channels;
  info.format = like.format;
  return SndFile(sf_open(path.c_str(), SFM_WRITE, &info));
}

// Common part of both jobs: the provider reference, the one-job reservation and the sink.
template <class Interface>
class CJobBase : public platform::ComObject<Interface> {
public:
  explicit CJobBase(CMlTagProvider& provider) : m_provider(&provider) {}
  HRESULT Advise(const platform::IID& iid, platform::IUnknown* sink) noexcept override {
    if (iid != ILibraryEventSink::kIid) return E_NOINTERFACE;
    // The old sink goes first, so a null argument unsubscribes and a failed query leaves no sink
    // at all.
    m_sink.Reset();
    if (!sink) return S_OK;
    return sink->QueryInterface(ILibraryEventSink::kIid, m_sink.PutVoid());
  }

protected:
  ~CJobBase() override {
    // Covers a job that was set up but never started; otherwise its reservation would stay taken.
    if (m_reserved) m_provider->ReleaseJob();
  }
  HRESULT Reserve() noexcept {
    // A repeated SetUp keeps the reservation it already has, so the job does not find the provider
    // busy with itself.
    if (m_reserved) return S_OK;
    if (!m_provider->ReserveJob()) return ml::E_PROVIDER_BUSY;
    m_reserved = true;
    return S_OK;
  }
  HRESULT Run(std::function<HRESULT(ILibraryEventSink*)> work) noexcept {
    // SetUp must come before each Start, because the reservation is given back after every run.
    if (!m_reserved) return E_UNEXPECTED;
    ILibraryEventSink* sink = m_sink.Get();
    // The lambda refers to locals of this call, so the work must be finished when RunJob returns.
    const HRESULT hr = m_provider->RunJob([&] { return work(sink); });
    m_provider->ReleaseJob();
    m_reserved = false;
    return hr;
  }

  ComPtr<CMlTagProvider> m_provider;
  ComPtr<ILibraryEventSink> m_sink;
  bool m_reserved = false;
};

class CDivisionJob final : public CJobBase<IMlDivisionJob> {
public:
  using CJobBase::CJobBase;
  HRESULT SetUp(const BStr& source, const BStr& first, const BStr& second, const int32_t* lengths,
                int32_t count) noexcept override {
    if (!lengths || count < 1 || lengths[0] <= 0) return E_INVALIDARG;
    if (HRESULT hr = Reserve(); FAILED(hr)) return hr;
    try {
      m_source = source.Utf8();
      m_first = first.Utf8();
      m_second = second.Utf8();
    } catch (...) {
      return E_OUTOFMEMORY;
    }
    // Only the first length counts, as the source is cut in two and the second part takes the
    // remainder.
    m_splitMs = lengths[0];
    return S_OK;
  }
  HRESULT Start() noexcept override {
    return Run([this](ILibraryEventSink* sink) { return Divide(sink); });
  }

private:
  HRESULT Divide(ILibraryEventSink* sink) noexcept {
    SF_INFO info;
    SndFile in = OpenRead(m_source, info);
    if (!in) return ml::E_PROVIDER_FORMAT;
    // The first part ends at the frame nearest the split position.
    const sf_count_t split =
        static_cast<sf_count_t>(std::llround(static_cast<double>(m_splitMs) * info.samplerate / 1000.0));
    // Both parts need at least one frame. At 44100 Hz, 1500 ms gives frame 66150, so a source of
    // 66150 frames or fewer is refused before an output is created.
    if (split <= 0 || split >= info.frames) return E_INVALIDARG;
    CProgress progress(sink, info.frames);
    sf_count_t done = 0;
    bool ok = false;
    {
      // The inner scope closes both outputs before success is returned or the files are removed.
      SndFile a = OpenWrite(m_first, info);
      SndFile b = a ? OpenWrite(m_second, info) : nullptr;
      // The input is not rewound between the copies: the second one reads on from the split frame.
      ok = a && b && CopyFrames(in.get(), a.get(), info, split, progress, done) &&
           CopyFrames(in.get(), b.get(), info, info.frames - split, progress, done);
    }
    if (!ok) {
      std::remove(m_first.c_str());
      std::remove(m_second.c_str());
      return E_FAIL;
    }
    return S_OK;
  }

  std::string m_source, m_first, m_second;
  int32_t m_splitMs = 0;
};

class CCombinationJob final : public CJobBase<IMlCombinationJob> {
public:
  using CJobBase::CJobBase;
  HRESULT SetUp(const BStr* sources, uint32_t count, int32_t, const BStr& output) noexcept override {
    if (!sources || count == 0) return E_INVALIDARG;
    if (HRESULT hr = Reserve(); FAILED(hr)) return hr;
    try {
      // A second SetUp replaces the earlier list instead of adding to it.
      m_sources.clear();
      for (uint32_t i = 0; i < count; ++i) m_sources.push_back(sources[i].Utf8());
      m_output = output.Utf8();
    } catch (...) {
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }
  HRESULT Start() noexcept override {
    return Run([this](ILibraryEventSink* sink) { return Combine(sink); });
  }

private:
  HRESULT Combine(ILibraryEventSink* sink) noexcept {
    try {
      // The inputs are all opened and compared before the output is created, so a mismatch leaves
      // the output path untouched. They stay open for the copy, and their frame counts give the
      // total for the progress.
      std::vector<SndFile> inputs;
      SF_INFO first{};
      sf_count_t total = 0;
      for (const std::string& path : m_sources) {
        SF_INFO info;
        SndFile f = OpenRead(path, info);
        if (!f) return ml::E_PROVIDER_FORMAT;
        // The first input sets the format for the rest. The comparison covers container and sample
        // type, so a 16-bit and a 24-bit WAV file do not combine.
        if (inputs.empty()) first = info;
        else if (info.samplerate != first.samplerate || info.channels != first.channels ||
                 info.format != first.format)
          return ml::E_PROVIDER_MISMATCH;
        total += info.frames;
        inputs.push_back(std::move(f));
      }
      CProgress progress(sink, total);
      sf_count_t done = 0;
      bool ok = true;
      {
        SndFile out = OpenWrite(m_output, first);
        ok = out != nullptr;
        for (size_t i = 0; ok && i < inputs.size(); ++i) {
          // The info of the first loop is gone by now, so the frame count is asked from the open
          // file again.
          SF_INFO info{};
          (void)sf_command(inputs[i].get(), SFC_GET_CURRENT_SF_INFO, &info, sizeof info);
          ok = CopyFrames(inputs[i].get(), out.get(), first, info.frames, progress, done);
        }
      }
      if (!ok) {
        std::remove(m_output.c_str());
        return E_FAIL;
      }
      return S_OK;
    } catch (...) {
      // Catches failed allocations, which must not leave a noexcept method; unwinding closes the
      // inputs.
      return E_OUTOFMEMORY;
    }
  }

  std::vector<std::string> m_sources;
  std::string m_output;
};

} // namespace

ComPtr<platform::IUnknown> MakeDivisionJob(CMlTagProvider& provider) {
  ComPtr<platform::IUnknown> p;
  // The caller receives a plain IUnknown and has to query it for the job interface before it can
  // call SetUp and Start.
  p.Attach(static_cast<IMlDivisionJob*>(new CDivisionJob(provider)));
  return p;
}

ComPtr<platform::IUnknown> MakeCombinationJob(CMlTagProvider& provider) {
  ComPtr<platform::IUnknown> p;
  p.Attach(static_cast<IMlCombinationJob*>(new CCombinationJob(provider)));
  return p;
}

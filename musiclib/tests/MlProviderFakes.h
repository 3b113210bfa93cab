#pragma once
// Test doubles of the file tag provider: a playback object that records what it is
// told, and a provider that scripts playback answers and can hold division jobs until
// the test lets them go, handing everything else to the real provider.

#include "musiclib/provider/IMlFileTagProvider.h"
#include "platform/com/ComPtr.h"
#include "platform/sync/Event.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <utility>
#include <vector>

class CFakePlayback final : public platform::ComObject<IMlPlayback, IMlGapControl> {
public:
  HRESULT OpenFile(const platform::BStr& path, int32_t mode) noexcept override {
    opens.emplace_back(path.Utf8(), mode);
    return S_OK;
  }
  HRESULT Stop() noexcept override {
    ++stops;
    return S_OK;
  }
  HRESULT Finish() noexcept override { return S_OK; }
  HRESULT WaitForEnd(uint32_t) noexcept override { return S_OK; }
  HRESULT SetGap(int32_t needed) noexcept override {
    gaps.push_back(needed != 0);
    return S_OK;
  }
  std::vector<std::pair<std::string, int32_t>> opens;
  std::vector<bool> gaps;
  int stops = 0;
};

// A real division job that starts only once the test sets the event.
class CHeldDivisionJob final : public platform::ComObject<IMlDivisionJob> {
public:
  CHeldDivisionJob(platform::ComPtr<IMlDivisionJob> real, platform::Event& release)
      : m_real(std::move(real)), m_release(release) {}
  HRESULT SetUp(const platform::BStr& s, const platform::BStr& a, const platform::BStr& b, const int32_t* l,
                int32_t n) noexcept override {
    return m_real->SetUp(s, a, b, l, n);
  }
  HRESULT Advise(const platform::IID& iid, platform::IUnknown* sink) noexcept override {
    return m_real->Advise(iid, sink);
  }
  HRESULT Start() noexcept override {
    // Bounded, so a test that failed before releasing the job can still end.
    EXPECT_TRUE(m_release.Wait(60000)) << "the test never released the held division job";
    return m_real->Start();
  }

private:
  platform::ComPtr<IMlDivisionJob> m_real;
  platform::Event& m_release;
};

class CScriptedProvider final : public platform::ComObject<IMlFileTagProvider> {
public:
  HRESULT GetFormatNames(uint32_t* count, MlFormatName** names) noexcept override {
    return real->GetFormatNames(count, names);
  }
  HRESULT CreateFileObject(const platform::BStr& path, const platform::IID& iid, void** out, int32_t* reserved,
                           int32_t* detail) noexcept override {
    if (holdDivisions && iid == IMlDivisionJob::kIid) {
      platform::ComPtr<IMlDivisionJob> real;
      if (HRESULT hr = this->real->CreateFileObject(path, iid, real.PutVoid(), reserved, detail); FAILED(hr)) return hr;
      platform::ComPtr<CHeldDivisionJob> job;
      job.Attach(new CHeldDivisionJob(std::move(real), release));
      return job->QueryInterface(iid, out);
    }
    return real->CreateFileObject(path, iid, out, reserved, detail);
  }
  HRESULT CreatePlayback(const platform::BStr&, const platform::IID& iid, void** out, int32_t*,
                         int32_t* detail) noexcept override {
    ++playbackCalls;
    if (!playbackAnswers.empty()) {
      const auto [hr, d] = playbackAnswers.front();
      playbackAnswers.pop_front();
      if (hr < 0) {
        if (detail) *detail = d;
        return hr;
      }
    }
    lastPlayer.Attach(new CFakePlayback());
    return lastPlayer->QueryInterface(iid, out);
  }
  HRESULT NewTagObject(const platform::IID& iid, void** out) noexcept override {
    return real->NewTagObject(iid, out);
  }

  platform::ComPtr<IMlFileTagProvider> real = MakeFileTagProvider("fakesink");
  std::deque<std::pair<HRESULT, int32_t>> playbackAnswers;  // (result, detail), front first
  int playbackCalls = 0;
  platform::ComPtr<CFakePlayback> lastPlayer;
  bool holdDivisions = false;
  platform::Event release{platform::EventReset::Manual};

private:
  ~CScriptedProvider() override = default;
};

#pragma once
// Test doubles of the file tag provider: a playback object that records what it is
// told, and a provider that scripts playback answers and can hold division jobs until
// the test lets them go, handing everything else to the real provider.

#include "musiclib/provider/IMlFileTagProvider.h"
#include "platform/com/ComPtr.h"
#include "platform/sync/Event.h"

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
  HRESULT SetGap(int32_t needed) noexcept override {
    gaps.push_back(needed != 0);
    return S_OK;
  }
  std::vector<std::pair<std::string, int32_t>> opens;
  std::vector<bool> gaps;
  int stops = 0;
};

// A division job that ends only once the test sets the event.
class CHeldDivisionJob final : public platform::ComObject<IMlDivisionJob> {
public:
  explicit CHeldDivisionJob(platform::Event& release) : m_release(release) {}
  HRESULT SetUp(const platform::BStr&, const platform::BStr&, const platform::BStr&, const int32_t*,
                int32_t) noexcept override {
    return S_OK;
  }
  HRESULT Advise(const platform::IID&, platform::IUnknown*) noexcept override { return S_OK; }
  HRESULT Start() noexcept override {
    (void)m_release.Wait();
    return S_OK;
  }

private:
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
      platform::ComPtr<CHeldDivisionJob> job;
      job.Attach(new CHeldDivisionJob(release));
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

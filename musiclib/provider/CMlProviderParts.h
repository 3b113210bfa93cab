#pragma once
// Inner pieces of the file tag provider shared by its source files.

#include "musiclib/provider/IMlFileTagProvider.h"
#include "platform/com/ComPtr.h"
#include "platform/sync/Thread.h"

#include <functional>
#include <mutex>
#include <string>

// The format number of a file by its extension (case ignored); 0 when unknown.
[[nodiscard]] int32_t FormatOfPath(const std::string& path);
// True for the formats whose samples libsndfile reads without loss.
[[nodiscard]] bool IsPcmFormat(int32_t format) noexcept;

class CMlTagProvider final : public platform::ComObject<IMlFileTagProvider> {
public:
  explicit CMlTagProvider(std::string playbackSink) : m_sink(std::move(playbackSink)) {}
  HRESULT GetFormatNames(uint32_t* count, MlFormatName** names) noexcept override;
  HRESULT CreateFileObject(const platform::BStr& path, const platform::IID& iid, void** out, int32_t* reserved,
                           int32_t* detail) noexcept override;
  HRESULT CreatePlayback(const platform::BStr& path, const platform::IID& iid, void** out, int32_t* reserved,
                         int32_t* detail) noexcept override;
  HRESULT NewTagObject(const platform::IID& iid, void** out) noexcept override;

  // One job at a time: false while another job holds the provider.
  [[nodiscard]] bool ReserveJob() noexcept;
  void ReleaseJob() noexcept;
  // Runs the work on the provider's job thread and returns its result once it ended.
  [[nodiscard]] HRESULT RunJob(std::function<HRESULT()> work) noexcept;

private:
  ~CMlTagProvider() override;
  std::string m_sink;
  std::mutex m_mutex;
  bool m_busy = false;
  platform::Thread m_thread;
};

[[nodiscard]] platform::ComPtr<platform::IUnknown> MakeDivisionJob(CMlTagProvider& provider);
[[nodiscard]] platform::ComPtr<platform::IUnknown> MakeCombinationJob(CMlTagProvider& provider);
[[nodiscard]] platform::ComPtr<platform::IUnknown> MakeTagObject();
// nullptr with *detail set when the file cannot be played.
[[nodiscard]] platform::ComPtr<platform::IUnknown> MakePlayback(const std::string& path, const std::string& sink,
                                                                int32_t* detail);

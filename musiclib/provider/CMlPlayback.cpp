// The playback object of the file tag provider: a small player over GStreamer's playbin.
#include "musiclib/provider/CMlProviderParts.h"

#include <gst/gst.h>

#include <mutex>

using platform::BStr;
using platform::ComPtr;

namespace {

bool GstReady() noexcept {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] { ready = gst_init_check(nullptr, nullptr, nullptr) != FALSE; });
  return ready;
}

class CMlPlayback final : public platform::ComObject<IMlPlayback, IMlGapControl> {
public:
  CMlPlayback(GstElement* bin) : m_bin(bin) {}

  HRESULT OpenFile(const BStr& path, int32_t mode) noexcept override {
    if (mode != 0 && mode != 1 && mode != 3) return E_INVALIDARG;
    GError* error = nullptr;
    gchar* uri = gst_filename_to_uri(path.Utf8().c_str(), &error);
    if (!uri) {
      if (error) g_error_free(error);
      return E_INVALIDARG;
    }
    (void)gst_element_set_state(m_bin, GST_STATE_NULL);
    g_object_set(m_bin, "uri", uri, nullptr);
    g_free(uri);
    m_mode = mode;
    return gst_element_set_state(m_bin, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE ? E_FAIL : S_OK;
  }
  HRESULT Stop() noexcept override {
    (void)gst_element_set_state(m_bin, GST_STATE_NULL);
    return S_OK;
  }
  HRESULT Finish() noexcept override { return Stop(); }
  HRESULT SetGap(int32_t needed) noexcept override {
    m_gapNeeded = needed != 0;
    return S_OK;
  }

private:
  ~CMlPlayback() override {
    (void)gst_element_set_state(m_bin, GST_STATE_NULL);
    gst_object_unref(m_bin);
  }
  GstElement* m_bin;
  int32_t m_mode = 0;
  bool m_gapNeeded = true;
};

} // namespace

ComPtr<platform::IUnknown> MakePlayback(const std::string&, const std::string& sink, int32_t* detail) {
  if (!GstReady()) {
    if (detail) *detail = 0xD004;
    return nullptr;
  }
  GstElement* bin = gst_element_factory_make("playbin", nullptr);
  if (!bin) {
    if (detail) *detail = 0xD004;
    return nullptr;
  }
  if (!sink.empty()) {
    GstElement* audio = gst_element_factory_make(sink.c_str(), nullptr);
    if (!audio) {
      gst_object_unref(bin);
      if (detail) *detail = 0xD004;
      return nullptr;
    }
    g_object_set(bin, "audio-sink", audio, nullptr);
  }
  ComPtr<platform::IUnknown> p;
  p.Attach(static_cast<IMlPlayback*>(new CMlPlayback(bin)));
  return p;
}

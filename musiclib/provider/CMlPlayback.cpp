// The playback object of the file tag provider: a small player over GStreamer's playbin.
//
// The open mode says what follows the file: 1, the next file joins it without a gap (it
// is taken into the same stream when this one is about to finish); 0, the next file
// follows once this one has ended, on a new start of the stream; 3, the file plays alone:
// a next file replaces it at once, and at its end the output is closed. The gap hint
// changes the join of the file that plays: 1 needs a gap, 0 lets the next file join.
// The end is reported through WaitForEnd once the last file has played out.
//
// The join never holds the stream: when the file is about to finish, a next file that is
// already known is taken at once; one that comes later follows at the end of the stream,
// as in mode 0, so that a file with nothing after it ends when its samples have played.
#include "musiclib/provider/CMlProviderParts.h"

#include <gst/gst.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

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
  explicit CMlPlayback(GstElement* bin) : m_bin(bin) {
    m_bus = gst_element_get_bus(m_bin);
    gst_bus_set_sync_handler(m_bus, &CMlPlayback::OnBusMessage, this, nullptr);
    g_signal_connect(m_bin, "about-to-finish", G_CALLBACK(&CMlPlayback::AboutToFinish), this);
    m_watch = std::thread([this] { WatchEnds(); });
  }

  HRESULT OpenFile(const BStr& path, int32_t mode) noexcept override {
    if (mode != 0 && mode != 1 && mode != 3) return E_INVALIDARG;
    GError* error = nullptr;
    gchar* raw = gst_filename_to_uri(path.Utf8().c_str(), &error);
    if (!raw) {
      if (error) g_error_free(error);
      return E_INVALIDARG;
    }
    std::string uri(raw);
    g_free(raw);
    const std::lock_guard control(m_control);
    {
      std::unique_lock lock(m_mutex);
      // A file that plays on and does not stand alone takes the new one after it.
      if (m_playing && !m_ended && m_mode != 3) {
        m_next = Pending{std::move(uri), mode};
        m_changed.notify_all();
        return S_OK;
      }
    }
    return Start(uri, mode);
  }
  HRESULT Stop() noexcept override {
    const std::lock_guard control(m_control);
    Halt();
    return S_OK;
  }
  HRESULT Finish() noexcept override { return Stop(); }
  HRESULT SetGap(int32_t needed) noexcept override {
    const std::lock_guard lock(m_mutex);
    if (m_mode != 3) m_join = needed == 0;
    m_changed.notify_all();
    return S_OK;
  }
  HRESULT WaitForEnd(uint32_t milliseconds) noexcept override {
    std::unique_lock lock(m_mutex);
    const bool ended = m_changed.wait_for(lock, std::chrono::milliseconds(milliseconds),
                                          [this] { return m_ended || !m_playing; });
    if (!ended) return S_FALSE;
    return m_failed ? E_FAIL : S_OK;
  }

private:
  struct Pending {
    std::string uri;
    int32_t mode = 0;
  };

  ~CMlPlayback() override {
    {
      const std::lock_guard lock(m_mutex);
      m_quit = true;
      m_changed.notify_all();
    }
    m_watch.join();
    Halt();
    g_signal_handlers_disconnect_by_data(m_bin, this);
    gst_bus_set_sync_handler(m_bus, nullptr, nullptr, nullptr);
    gst_object_unref(m_bus);
    gst_object_unref(m_bin);
  }

  // Under m_control: the stream stops, then plays the file from its start.
  HRESULT Start(const std::string& uri, int32_t mode) noexcept {
    {
      // The stream that ends here hands over: a wait for the end goes on.
      const std::lock_guard lock(m_mutex);
      m_halting = true;
      m_next.reset();
      m_changed.notify_all();
    }
    (void)gst_element_set_state(m_bin, GST_STATE_NULL);
    {
      const std::lock_guard lock(m_mutex);
      m_halting = false;
      ++m_stream;
      m_mode = mode;
      m_join = mode == 1;
      m_ended = false;
      m_failed = false;
      m_playing = true;
    }
    g_object_set(m_bin, "uri", uri.c_str(), nullptr);
    if (gst_element_set_state(m_bin, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE) return S_OK;
    Halt();
    return E_FAIL;
  }

  // Under m_control: nothing plays, nothing waits to follow.
  void Halt() noexcept {
    {
      const std::lock_guard lock(m_mutex);
      m_playing = false;
      m_halting = true;
      m_next.reset();
      m_changed.notify_all();
    }
    (void)gst_element_set_state(m_bin, GST_STATE_NULL);
    const std::lock_guard lock(m_mutex);
    m_halting = false;
  }

  // On a streaming thread: a file that is to be joined hands over to the next one known
  // by now; without one the stream runs out and ends (a later file follows the end).
  static void AboutToFinish(GstElement* bin, gpointer data) {
    auto* self = static_cast<CMlPlayback*>(data);
    const std::lock_guard lock(self->m_mutex);
    if (self->m_halting || !self->m_playing || !self->m_join || !self->m_next) return;
    g_object_set(bin, "uri", self->m_next->uri.c_str(), nullptr);
    self->m_mode = self->m_next->mode;
    self->m_join = self->m_mode == 1;
    self->m_next.reset();
  }

  // On the thread that posts it: an end of stream or an error is noted with the stream
  // it belongs to (a stream stopped since then is not this one); nothing stays on the bus.
  static GstBusSyncReply OnBusMessage(GstBus*, GstMessage* message, gpointer data) {
    const GstMessageType type = GST_MESSAGE_TYPE(message);
    if (type == GST_MESSAGE_EOS || type == GST_MESSAGE_ERROR) {
      auto* self = static_cast<CMlPlayback*>(data);
      const std::lock_guard lock(self->m_mutex);
      self->m_ends.push_back({self->m_stream, type == GST_MESSAGE_ERROR});
      self->m_changed.notify_all();
    }
    gst_message_unref(message);
    return GST_BUS_DROP;
  }

  // The ends of stream, on a thread of the object's own.
  void WatchEnds() {
    std::unique_lock lock(m_mutex);
    for (;;) {
      m_changed.wait(lock, [this] { return m_quit || !m_ends.empty(); });
      if (m_quit) return;
      const End end = m_ends.front();
      m_ends.pop_front();
      lock.unlock();
      OnEnd(end.stream, end.failed);
      lock.lock();
    }
  }

  void OnEnd(uint64_t stream, bool failed) {
    const std::lock_guard control(m_control);
    std::optional<Pending> next;
    int32_t mode = 0;
    {
      const std::lock_guard lock(m_mutex);
      if (!m_playing || stream != m_stream || m_ended) return;
      next = std::move(m_next);
      m_next.reset();
      mode = m_mode;
      if (!next || failed) {
        m_ended = true;
        m_failed = failed;
        m_changed.notify_all();
      }
    }
    if (next && !failed) {
      (void)Start(next->uri, next->mode);
      return;
    }
    // A file that played alone gives its output up.
    if (mode == 3 || failed) (void)gst_element_set_state(m_bin, GST_STATE_NULL);
  }

  GstElement* m_bin;
  GstBus* m_bus = nullptr;
  std::mutex m_control; // one change of the stream's state at a time
  std::mutex m_mutex;   // the members below
  std::condition_variable m_changed;
  int32_t m_mode = 0;
  bool m_join = false;
  bool m_playing = false;
  bool m_halting = false; // the stream is being stopped
  bool m_ended = false;
  bool m_failed = false;
  struct End {
    uint64_t stream = 0;
    bool failed = false;
  };
  std::optional<Pending> m_next;
  uint64_t m_stream = 0; // counts the starts of the stream
  std::deque<End> m_ends;
  bool m_quit = false;
  std::thread m_watch;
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
    // A sink element or a chain of elements that ends in one.
    GError* error = nullptr;
    GstElement* audio = gst_parse_bin_from_description(sink.c_str(), TRUE, &error);
    if (error) g_error_free(error);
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

// The file tag provider on generated files: tag table, tag objects (read back with
// TagLib directly), safe saves, format names, division, combination and playback.
#include "musiclib/ILibraryEventSink.h"
#include "musiclib/provider/CMlTagTable.h"
#include "musiclib/provider/IMlFileTagProvider.h"
#include "musiclib/server/MlResults.h"
#include "musiclib/tests/MlMediaFixture.h"
#include "platform/com/TaskMemory.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>
#include <taglib/id3v2tag.h>
#include <taglib/tpropertymap.h>
#include <taglib/wavfile.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>

using platform::BStr;
using platform::ComPtr;
using platform::Variant;

namespace {

// Each test has its own provider, so a job or player of one test cannot block another.
class ProviderTest : public MediaLibraryFixture {
protected:
  // The sink throws its data away, so playback needs no sound device.
  ComPtr<IMlFileTagProvider> provider = MakeFileTagProvider("fakesink");

  // Creating the object must succeed even for a file that cannot be read; only the opening is
  // compared with the expected code. Mode 1 reads, mode 2 also allows writing.
  ComPtr<IMlTagObject> OpenTag(const std::string& path, int32_t mode, HRESULT expect = S_OK) {
    ComPtr<IMlTagObject> tag;
    EXPECT_EQ(provider->CreateFileObject(BStr::FromUtf8(path), IMlTagObject::kIid, tag.PutVoid(), nullptr, nullptr),
              S_OK);
    // The expectation above does not stop the test, so a missing object is checked before use.
    if (tag) {
      EXPECT_EQ(tag->Open(BStr::FromUtf8(path), mode), expect);
    }
    return tag;
  }
  // The provider hands over an array that the caller must free. The owner frees it after the
  // values are copied, and a failed read that leaves n at 0 gives an empty vector.
  static std::vector<Variant> Read(IMlTagObject& tag, int32_t id, HRESULT expect = S_OK) {
    uint32_t n = 0;
    Variant* v = nullptr;
    EXPECT_EQ(tag.Read(id, &n, &v), expect) << id;
    platform::TaskArray<Variant> owned(v, n);
    return std::vector<Variant>(owned.begin(), owned.end());
  }
};

// A sink that keeps the percentages it is told.
class CPercentSink final : public ILibraryEventSink {
public:
  HRESULT QueryInterface(const platform::IID& iid, void** out) noexcept override {
    // Just these two interfaces are offered; for another one, out is not touched.
    if (iid != kIid && iid != platform::IUnknown::kIid) return E_NOINTERFACE;
    *out = static_cast<ILibraryEventSink*>(this);
    return S_OK;
  }
  // There is no counting: the sink lives on the test's stack and must outlive whoever holds it.
  uint32_t AddRef() noexcept override { return 1; }
  uint32_t Release() noexcept override { return 1; }
  HRESULT OnLibraryEvent(uint16_t code) noexcept override {
    // Guards the list in case events arrive from another thread. The test reads the codes once
    // Start has returned.
    std::lock_guard lock(mutex);
    codes.push_back(code);
    return S_OK;
  }
  std::mutex mutex;
  std::vector<uint16_t> codes;
};

TEST(TagTableTest, EveryNumberHasItsPlace) {
  struct Row {
    int32_t tag;
    MlTagKind kind;
    const char* key;
  };
  // Named fields have fixed keys; other numbers get a key made from the decimal number, so 0x1226,
  // which is 4646, becomes QVLDTAG4646. Facts of the sound have a kind but no key, and unsupported
  // numbers, 0 among them, are Absent.
  const Row rows[] = {
      {4352, MlTagKind::Duration, ""},     {4364, MlTagKind::SampleRate, ""}, {4368, MlTagKind::Channels, ""},
      {4370, MlTagKind::Bits, ""},         {4376, MlTagKind::Absent, ""},     {0, MlTagKind::Absent, ""},
      {4615, MlTagKind::Field, "TITLE"},   {4660, MlTagKind::Field, "TITLESORT"},
      {0x1208, MlTagKind::Field, "ARTIST"}, {0x120C, MlTagKind::Field, "GENRE"},
      {4621, MlTagKind::Field, "QVLDTAG4621"}, {5426, MlTagKind::Field, "QVLDTAG5426"},
      {0x1226, MlTagKind::Field, "QVLDTAG4646"},
  };
  for (const Row& r : rows) {
    const MlTagPlace p = TagPlace(r.tag);
    EXPECT_EQ(p.kind, r.kind) << r.tag;
    EXPECT_EQ(p.key, r.key) << r.tag;
  }
}

TEST_F(ProviderTest, FormatNamesNameEveryFormat) {
  uint32_t n = 0;
  MlFormatName* names = nullptr;
  ASSERT_EQ(provider->GetFormatNames(&n, &names), S_OK);
  // Takes over the array, so it is freed even if a check below ends the test.
  platform::TaskArray<MlFormatName> owned(names, n);
  std::map<int32_t, std::string> got;
  for (const MlFormatName& f : owned) got[f.format] = f.name.Utf8();
  // A missing format makes at() throw, which fails the test; operator[] would quietly add an empty
  // name.
  EXPECT_EQ(got.at(4098), "WAVE");
  EXPECT_EQ(got.at(4097), "MP3");
  for (int32_t f : {1, 8193, 12289, 12290, 12291}) EXPECT_FALSE(got.at(f).empty()) << f;
}

TEST_F(ProviderTest, TagsWrittenReadBackThroughTagLibAndAudioFactsComeFromTheFile) {
  // Seven frames more than three seconds: the duration must be cut to 3, while the frame count at
  // the end can still show a single lost frame. 24 bits differ from the fixture's default, so the
  // value must come from the file.
  const std::string path = Wave("a.wav", 44100 * 3 + 7, 44100, 2, SF_FORMAT_PCM_24);
  {
    ComPtr<IMlTagObject> tag = OpenTag(path, 2);
    const Variant title(BStr::FromUtf8("Night Song"));
    const Variant two[] = {Variant(BStr::FromUtf8("x")), Variant(BStr::FromUtf8("y"))};
    ASSERT_EQ(tag->Write(4615, 1, &title), S_OK);
    // Two values under one number stay separate; the check below joins them with a bar just to
    // compare them.
    ASSERT_EQ(tag->Write(4621, 2, two), S_OK);
    EXPECT_EQ(tag->Write(4352, 1, &title), E_INVALIDARG); // audio facts are not written
    // What was written reads back before the save too.
    EXPECT_EQ(Read(*tag, 4615), std::vector<Variant>{title});
    // The changes are saved here, so the result of Close is the result of the save.
    ASSERT_EQ(tag->Close(), S_OK);
  }
  // Read without the provider, so a mistake made alike in its writing and reading would not go
  // unseen.
  TagLib::RIFF::WAV::File direct(path.c_str());
  ASSERT_TRUE(direct.isValid());
  const TagLib::PropertyMap props = direct.ID3v2Tag()->properties();
  EXPECT_EQ(props["TITLE"].toString().to8Bit(true), "Night Song");
  EXPECT_EQ(props["QVLDTAG4621"].toString("|").to8Bit(true), "x|y");

  ComPtr<IMlTagObject> tag = OpenTag(path, 1);
  // 132307 frames at 44100 Hz are a little over 3 seconds, given as whole seconds.
  EXPECT_EQ(Read(*tag, 4352), std::vector<Variant>{Variant(int32_t{3})});
  EXPECT_EQ(Read(*tag, 4364), std::vector<Variant>{Variant(int32_t{44100})});
  EXPECT_EQ(Read(*tag, 4368), std::vector<Variant>{Variant(int32_t{2})});
  EXPECT_EQ(Read(*tag, 4370), std::vector<Variant>{Variant(int32_t{24})});
  (void)Read(*tag, 4376, ml::E_PROVIDER_NOTAG);
  (void)Read(*tag, 5426, ml::E_PROVIDER_NOTAG);
  const Variant v(BStr::FromUtf8("z"));
  // In reading mode a write is refused at once and does not wait for Close to fail.
  EXPECT_EQ(tag->Write(4615, 1, &v), ml::E_PROVIDER_MODE);
  EXPECT_EQ(Frames(path), 44100 * 3 + 7); // the samples survived the save
}

TEST_F(ProviderTest, AFailedSaveLeavesTheFileAsItWasAndNoCopyBehind) {
  const std::string path = Wave("ro.wav", 1000);
  std::string before;
  {
    std::ifstream in(path, std::ios::binary);
    // The whole file is kept, since a damaged header or lost samples might leave the size as it
    // was.
    before.assign(std::istreambuf_iterator<char>(in), {});
  }
  ComPtr<IMlTagObject> tag = OpenTag(path, 2);
  const Variant title(BStr::FromUtf8("T"));
  // The write succeeds because it changes only the open object; the missing file matters at Close.
  ASSERT_EQ(tag->Write(4615, 1, &title), S_OK);
  // The file goes away under the open tag object: the save cannot make its copy.
  std::filesystem::rename(path, path + ".moved");
  EXPECT_TRUE(FAILED(tag->Close()));
  // Moved back so that the bytes can be compared under the old name.
  std::filesystem::rename(path + ".moved", path);
  std::string after;
  {
    std::ifstream in(path, std::ios::binary);
    after.assign(std::istreambuf_iterator<char>(in), {});
  }
  EXPECT_EQ(after, before);
  int files = 0;
  // The iterator does not go into subfolders, so the library folder counts as one entry. A copy
  // left behind would make it three.
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(temp.Path())) ++files;
  EXPECT_EQ(files, 2); // the library folder and the file
}

TEST_F(ProviderTest, FilesWithoutALinuxDecoderAreRefusedWithAClearCode) {
  const std::string path = (temp.Path() / "x.oma").string();
  std::ofstream(path) << "data";
  // The tag object is created and then refuses to open, while a division job is already refused at
  // its creation.
  ComPtr<IMlTagObject> tag = OpenTag(path, 1, ml::E_PROVIDER_FORMAT);
  ComPtr<IMlDivisionJob> job;
  EXPECT_EQ(provider->CreateFileObject(BStr::FromUtf8(path), IMlDivisionJob::kIid, job.PutVoid(), nullptr, nullptr),
            ml::E_PROVIDER_FORMAT);
  ComPtr<IMlPlayback> player;
  int32_t detail = 0;
  EXPECT_TRUE(FAILED(provider->CreatePlayback(BStr::FromUtf8(path), IMlPlayback::kIid, player.PutVoid(), nullptr,
                                              &detail)));
  // The detail tells the two failures apart: 0xD001 for a file that is there but cannot be
  // decoded, 0xE006 for one that is missing.
  EXPECT_EQ(detail, 0xD001);
  EXPECT_TRUE(FAILED(provider->CreatePlayback(BStr::FromUtf8(path + "-gone.wav"), IMlPlayback::kIid,
                                              player.PutVoid(), nullptr, &detail)));
  EXPECT_EQ(detail, 0xE006);
}

TEST_F(ProviderTest, DivisionEndsTheFirstPartAtTheNearestFrameAndOneJobRunsAtATime) {
  // 250 seconds, or 11025000 frames, so the lengths below, given in milliseconds, add up to the
  // whole file.
  const int64_t total = 250 * 44100;
  const std::string src = Wave("song.wav", total, 44100, 2, SF_FORMAT_PCM_24);
  const std::string a = (temp.Path() / "song_1.wav").string(), b = (temp.Path() / "song_2.wav").string();
  CPercentSink sink; // outlives the jobs that hold it
  ComPtr<IMlDivisionJob> job, second;
  ASSERT_EQ(provider->CreateFileObject(BStr::FromUtf8(src), IMlDivisionJob::kIid, job.PutVoid(), nullptr, nullptr),
            S_OK);
  const int32_t lengths[2] = {61500, 250000 - 61500};
  ASSERT_EQ(job->SetUp(BStr::FromUtf8(src), BStr::FromUtf8(a), BStr::FromUtf8(b), lengths, 2), S_OK);
  ASSERT_EQ(provider->CreateFileObject(BStr::FromUtf8(src), IMlDivisionJob::kIid, second.PutVoid(), nullptr, nullptr),
            S_OK);
  // The first job claims the provider in SetUp, before it is started, so creating a second job
  // works but setting it up does not.
  EXPECT_EQ(second->SetUp(BStr::FromUtf8(src), BStr::FromUtf8(a), BStr::FromUtf8(b), lengths, 2),
            ml::E_PROVIDER_BUSY);
  ASSERT_EQ(job->Advise(ILibraryEventSink::kIid, &sink), S_OK);
  // Returns when the division is done, so the files and the last percentage can be checked right
  // away.
  ASSERT_EQ(job->Start(), S_OK);
  EXPECT_EQ(Frames(a), 2712150); // 61.5 s at 44100 Hz
  // The second part takes all frames that the first did not, so rounding the cut to a frame loses
  // nothing.
  EXPECT_EQ(Frames(b), total - 2712150);
  ASSERT_FALSE(sink.codes.empty());
  EXPECT_EQ(sink.codes.back(), 100);
  // The first part holds the first samples, the second the rest.
  SF_INFO info{};
  SNDFILE* f = sf_open(b.c_str(), SFM_READ, &info);
  ASSERT_NE(f, nullptr);
  int frame[2] = {};
  ASSERT_EQ(sf_readf_int(f, frame, 1), 1);
  sf_close(f);
  // The second part begins at sample 2712150 * 2 = 5424300 of the ramp. In 16 bits that wraps to
  // 50348, or -15188 as a signed value, which stands in the upper half of the integer.
  EXPECT_EQ(frame[0], static_cast<int>((2712150LL * 2) << 16) & ~0xFF);
  // The job has ended: the provider takes the next one.
  EXPECT_EQ(second->SetUp(BStr::FromUtf8(src), BStr::FromUtf8(a + "x.wav"), BStr::FromUtf8(b + "x.wav"), lengths, 2),
            S_OK);
}

TEST_F(ProviderTest, CombinationJoinsOneSampleFormatInOrderAndRefusesAMix) {
  const std::string a = Wave("a.wav", 1000), b = Wave("b.wav", 500), c = Wave("c.wav", 250, 48000);
  const std::string out = (temp.Path() / "a_C.wav").string();
  // Makes one job per call from the first source and returns the result of Start. SetUp is
  // expected to succeed even for files that do not match, so the mismatch shows only on starting.
  auto run = [&](std::vector<std::string> sources) {
    ComPtr<IMlCombinationJob> job;
    EXPECT_EQ(provider->CreateFileObject(BStr::FromUtf8(sources[0]), IMlCombinationJob::kIid, job.PutVoid(), nullptr,
                                         nullptr),
              S_OK);
    std::vector<BStr> names;
    for (const auto& s : sources) names.push_back(BStr::FromUtf8(s));
    EXPECT_EQ(job->SetUp(names.data(), static_cast<uint32_t>(names.size()), 0, BStr::FromUtf8(out)), S_OK);
    return job->Start();
  };
  // The same file may appear twice: 1000 + 500 + 1000 = 2500 frames.
  EXPECT_EQ(run({a, b, a}), S_OK);
  EXPECT_EQ(Frames(out), 2500);
  // Removed so that the check after the refused mix proves that no output was made, not that an
  // old one stayed.
  std::filesystem::remove(out);
  EXPECT_EQ(run({a, c}), ml::E_PROVIDER_MISMATCH);
  EXPECT_FALSE(std::filesystem::exists(out));
}

TEST_F(ProviderTest, PlaybackOpensAWaveFileOnTheFakeSink) {
  const std::string path = Wave("p.wav", 4410);
  ComPtr<IMlPlayback> player;
  int32_t detail = -1;
  ASSERT_EQ(provider->CreatePlayback(BStr::FromUtf8(path), IMlPlayback::kIid, player.PutVoid(), nullptr, &detail),
            S_OK);
  // Success sets the detail to 0 rather than leaving the caller's value.
  EXPECT_EQ(detail, 0);
  EXPECT_EQ(player->OpenFile(BStr::FromUtf8(path), 3), S_OK);
  // Mode 2 is not accepted for playing, and the player stays usable for the calls below.
  EXPECT_EQ(player->OpenFile(BStr::FromUtf8(path), 2), E_INVALIDARG);
  ComPtr<IMlGapControl> gap;
  ASSERT_EQ(player.As(gap), S_OK);
  EXPECT_EQ(gap->SetGap(1), S_OK);
  EXPECT_EQ(player->Stop(), S_OK);
}

// The files a playback object plays, as the 16-bit stereo samples its output writes.
class PlaybackOutputTest : public MediaLibraryFixture {
protected:
  // Must stand before provider, whose initial value uses it; members are initialized in the order
  // they are declared.
  std::string out = (temp.Path() / "out.raw").string();
  // The caps match the fixture's default WAVE files, so samples arrive unchanged. With append=true
  // a restarted stream adds to the file, and sync=false writes as fast as it decodes instead of in
  // real time.
  ComPtr<IMlFileTagProvider> provider = MakeFileTagProvider(
      "audioconvert ! audio/x-raw,format=S16LE,channels=2,rate=44100 ! filesink append=true sync=false location=\"" +
      out + "\"");

  ComPtr<IMlPlayback> Player(const std::string& path) {
    ComPtr<IMlPlayback> player;
    EXPECT_EQ(provider->CreatePlayback(BStr::FromUtf8(path), IMlPlayback::kIid, player.PutVoid(), nullptr, nullptr),
              S_OK);
    return player;
  }
  // The bytes are taken as samples in the machine's own order, which fits S16LE on a little-endian
  // machine.
  std::vector<int16_t> Output() const {
    std::ifstream in(out, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
  }
};

// The fixture's WAVE files hold a ramp (sample i is i): the second file's first sample
// is 0 again, so the join is where the ramp starts over.
TEST_F(PlaybackOutputTest, TheNextFileFollowsTheFirstWholeAndTheEndIsReportedOnce) {
  // In stereo, a has the samples 0 to 8819 and b the samples 0 to 4409.
  const std::string a = Wave("a.wav", 4410), b = Wave("b.wav", 2205);
  struct Case {
    const char* name;
    int32_t mode;
    int32_t gap; // -1: no gap hint
  };
  for (const Case& c : {Case{"joined without a gap", 1, -1}, Case{"after the end, normal", 0, -1},
                        Case{"a gap asked for", 1, 1}}) {
    SCOPED_TRACE(c.name);
    // The sink appends, so output of the pass before would be counted as well.
    std::filesystem::remove(out);
    ComPtr<IMlPlayback> player = Player(a);
    ASSERT_EQ(player->OpenFile(BStr::FromUtf8(a), c.mode), S_OK);
    if (c.gap >= 0) {
      ComPtr<IMlGapControl> gap;
      ASSERT_EQ(player.As(gap), S_OK);
      // The hint comes after the first file is opened and before the second, so it applies to the
      // change between them.
      ASSERT_EQ(gap->SetGap(c.gap), S_OK);
    }
    ASSERT_EQ(player->OpenFile(BStr::FromUtf8(b), 3), S_OK);
    ASSERT_EQ(player->WaitForEnd(30000), S_OK) << "the end of the second file was not reported";
    const std::vector<int16_t> samples = Output();
    // 8820 samples of a and 4410 of b make 13230 in each case. A requested gap therefore adds no
    // samples to the output.
    ASSERT_EQ(samples.size(), size_t(2 * (4410 + 2205)));
    // The last frame of a is 8818 and 8819; the frame after it must be 0 and 1, with nothing lost,
    // repeated or swapped between channels.
    EXPECT_EQ(samples[8818], 8818);
    EXPECT_EQ(samples[8819], 8819);
    EXPECT_EQ(samples[8820], 0);
    EXPECT_EQ(samples[8821], 1);
    EXPECT_EQ(samples.back(), 4409);
    // Nothing more follows: the report stands.
    EXPECT_EQ(player->WaitForEnd(0), S_OK);
    EXPECT_EQ(player->Stop(), S_OK);
  }
}

TEST_F(PlaybackOutputTest, AFileThatPlaysAloneEndsWithItsLastSampleAndIsReplacedByTheNext) {
  const std::string a = Wave("a.wav", 4410), b = Wave("b.wav", 2205);
  ComPtr<IMlPlayback> player = Player(a);
  ASSERT_EQ(player->OpenFile(BStr::FromUtf8(a), 3), S_OK);
  ASSERT_EQ(player->WaitForEnd(30000), S_OK);
  std::vector<int16_t> samples = Output();
  ASSERT_EQ(samples.size(), size_t(2 * 4410));
  EXPECT_EQ(samples.back(), 8819);

  // Played alone, a file gives way to the next one at once: the output ends with the
  // whole of the next file.
  std::filesystem::remove(out);
  ASSERT_EQ(player->OpenFile(BStr::FromUtf8(a), 3), S_OK);
  ASSERT_EQ(player->OpenFile(BStr::FromUtf8(b), 3), S_OK);
  ASSERT_EQ(player->WaitForEnd(30000), S_OK);
  samples = Output();
  // How much of a was written before b replaced it depends on timing, so only the limits are
  // fixed: at least all of b, at most both files.
  ASSERT_GE(samples.size(), size_t(2 * 2205));
  ASSERT_LE(samples.size(), size_t(2 * (4410 + 2205)));
  // Counted back from the end, where b must stand whole.
  const size_t start = samples.size() - 2 * 2205;
  // The step is odd, so the ten samples looked at alternate between the two channels.
  for (size_t i = 0; i < 2 * 2205; i += 441)
    EXPECT_EQ(samples[start + i], int16_t(i)) << i;
}

// A WAVE file fed to the player through a named pipe, so that the stream reaches the
// file's end only when the test lets its last frame through. The pipe is held open for
// reading and writing by the test, so neither side's open blocks, and the file is smaller
// than the pipe's buffer, so no write waits for the player.
class CPipedWave {
public:
  CPipedWave(const std::filesystem::path& pipe, const std::string& wave) : m_path(pipe.string()) {
    std::ifstream in(wave, std::ios::binary);
    m_bytes.assign(std::istreambuf_iterator<char>(in), {});
    // On Linux, opening a pipe for reading and writing does not wait for another side. If the pipe
    // cannot be made, m_fd stays -1 and Ready returns false.
    if (::mkfifo(m_path.c_str(), 0600) == 0) m_fd = ::open(m_path.c_str(), O_RDWR | O_CLOEXEC);
  }
  // A test that stops early still closes the pipe, so a player reading from it gets an end.
  ~CPipedWave() { Close(); }
  // A copy would close the same descriptor a second time.
  CPipedWave(const CPipedWave&) = delete;
  CPipedWave& operator=(const CPipedWave&) = delete;

  // More than four bytes keeps the subtraction in WriteHead from wrapping below zero; the upper
  // limit stays under the usual 65536 bytes of a Linux pipe.
  [[nodiscard]] bool Ready() const { return m_fd >= 0 && m_bytes.size() > 4 && m_bytes.size() < 60000; }
  const std::string& Path() const { return m_path; }
  // All but the last frame (four bytes).
  [[nodiscard]] bool WriteHead() { return Write(0, m_bytes.size() - 4); }
  // The last frame, then the end of the pipe.
  [[nodiscard]] bool WriteTailAndClose() {
    const bool written = Write(m_bytes.size() - 4, 4);
    // Closes even if the write failed, so the reader is not left waiting.
    Close();
    return written;
  }

private:
  bool Write(size_t from, size_t count) {
    // A partial write counts as a failure, because the split between head and last frame must be
    // exact.
    return m_fd >= 0 && ::write(m_fd, m_bytes.data() + from, count) == static_cast<ssize_t>(count);
  }
  void Close() {
    if (m_fd >= 0) ::close(m_fd);
    // Resetting the descriptor makes a second Close harmless, which the destructor relies on after
    // WriteTailAndClose.
    m_fd = -1;
  }
  std::string m_path;
  std::vector<char> m_bytes;
  int m_fd = -1;
};

// A sink that starts its file afresh with every start of the stream: a joined file ends up
// in the same output as the one before it, a file that follows a new start replaces it.
class PlaybackStreamTest : public PlaybackOutputTest {
protected:
  PlaybackStreamTest() {
    // Replaces the provider made by the base class; append=false is the difference that lets the
    // output show where a stream started.
    provider = MakeFileTagProvider("audioconvert ! audio/x-raw,format=S16LE,channels=2,rate=44100 ! filesink "
                                   "append=false sync=false location=\"" + out + "\"");
  }
};

TEST_F(PlaybackStreamTest, AJoinedFileContinuesTheStreamAtTheSeamAndALateOneFollowsTheEnd) {
  const std::string a = Wave("a.wav", 4410), b = Wave("b.wav", 2205);
  {
    SCOPED_TRACE("the next file is known before the first runs out: one stream");
    CPipedWave piped(temp.Path() / "a1.pipe", a);
    ASSERT_TRUE(piped.Ready());
    // The header and nearly all the sound are in the pipe before the player opens it, so it can
    // start without waiting for the test.
    ASSERT_TRUE(piped.WriteHead());
    ComPtr<IMlPlayback> player = Player(a);
    ASSERT_EQ(player->OpenFile(BStr::FromUtf8(piped.Path()), 1), S_OK);
    // Opened while the last frame of a is held back, so the player knows its successor before a
    // can end, however the threads run.
    ASSERT_EQ(player->OpenFile(BStr::FromUtf8(b), 3), S_OK);
    ASSERT_TRUE(piped.WriteTailAndClose());
    ASSERT_EQ(player->WaitForEnd(30000), S_OK) << "the end of the joined file was not reported";
    const std::vector<int16_t> samples = Output();
    // If b had started a new stream, the file would have been emptied and would hold only its own
    // 4410 samples.
    ASSERT_EQ(samples.size(), size_t(2 * (4410 + 2205))) << "the second file did not join the first one's stream";
    EXPECT_EQ(samples[0], 0);
    EXPECT_EQ(samples[8818], 8818);
    EXPECT_EQ(samples[8819], 8819);
    EXPECT_EQ(samples[8820], 0);
    EXPECT_EQ(samples[8821], 1);
    EXPECT_EQ(samples.back(), 4409);
    EXPECT_EQ(player->Stop(), S_OK);
  }
  {
    SCOPED_TRACE("nothing follows: the end is reported, a file opened later starts a stream of its own");
    std::filesystem::remove(out);
    CPipedWave piped(temp.Path() / "a2.pipe", a);
    ASSERT_TRUE(piped.Ready());
    ASSERT_TRUE(piped.WriteHead());
    ComPtr<IMlPlayback> player = Player(a);
    ASSERT_EQ(player->OpenFile(BStr::FromUtf8(piped.Path()), 1), S_OK);
    // This time the first file ends with no successor known, so the end must be reported although
    // mode 1 would allow joining.
    ASSERT_TRUE(piped.WriteTailAndClose());
    ASSERT_EQ(player->WaitForEnd(30000), S_OK) << "a joinable file with nothing after it did not end";
    std::vector<int16_t> samples = Output();
    ASSERT_EQ(samples.size(), size_t(2 * 4410));
    EXPECT_EQ(samples.back(), 8819);
    ASSERT_EQ(player->OpenFile(BStr::FromUtf8(b), 3), S_OK);
    ASSERT_EQ(player->WaitForEnd(30000), S_OK);
    samples = Output();
    // Only b is left: its new start emptied the file. With a joined stream the size would be
    // 13230.
    ASSERT_EQ(samples.size(), size_t(2 * 2205));
    EXPECT_EQ(samples[0], 0);
    EXPECT_EQ(samples.back(), 4409);
    EXPECT_EQ(player->Stop(), S_OK);
  }
}

TEST_F(PlaybackOutputTest, AFileThatCannotBeDecodedReportsAFailedEnd) {
  const std::string bad = (temp.Path() / "bad.wav").string();
  std::ofstream(bad) << "RIFF....WAVEnot a sound at all";
  // The player is made with a readable file, so that the bad one is first met in OpenFile.
  ComPtr<IMlPlayback> player = Player(Wave("a.wav", 441));
  ASSERT_TRUE(player);
  (void)player->OpenFile(BStr::FromUtf8(bad), 0);
  // Whether the fault shows in opening or only later, the wait must end with a failure and not run
  // until its time is up.
  EXPECT_EQ(player->WaitForEnd(30000), E_FAIL);
}

} // namespace

// Random sessions through the whole program: takes placed as the recorder places them
// (or recorded from the recording panel on the private JACK server's ramp), songs
// imported with Ctrl+I (converted from other rates and word lengths when the seed's user
// agrees; MP3, DSF and DSDIFF files of a tone each), deletes, boundaries by hand and by
// detection, boundary moves, divides, moves, fades, normalize, titles, undo and redo from the window's keys and menus, visits
// to the project step, saves and reopens; then an output run of one kind: WAVE files in
// the project's format or at 44.1 kHz/16 bits, DSF files, or an audio CD onto the CD
// recorder without hardware, read back from its image.
//
// The test keeps its own model of the song: each element a range of a source's frames
// with its boundaries, fades and gain, changed by the test's own arithmetic for every
// edit the program records, and brought back by undo and redo from the test's own
// history. After every step the program's song must be the model's and hold together (no
// elements over the same frames, every output track over elements, the play list on the
// output tracks, a row per track); after every undo of the whole history it is the one
// the history began with. The saved project must hold the model's song, and every
// written file (or track of the image) the model's sound: to the sample where nothing
// converts it, by its signature (the ramp's frame, the file's level, a tone's frequency
// and level) where something does.
//
// A recorded session also makes some takes on a disk that fills during the take (a file
// size limit of the process): each such take keeps what was written, holds the ramp
// without a gap and is told to the user; takes are followed by saves, closes and
// reopens, and by bursts of undos that reach back to them; the session's saved project
// holds every take that was kept.
//
// A saving session puts a save after every few steps: a save and a reopen, a save under
// a new name and a reopen, or a save (or a save under a new name) on a disk that takes no
// more (a file size limit of the process), which must fail, be told with the file's name,
// leave the project file as it was byte for byte and the project where it was; the next
// save on a disk with room writes it.
//
// The fixed seeds run in CI; QVLD_TEST_SESSION_SEEDS="first-last" runs others and
// QVLD_TEST_SESSION_STEPS=n sets the steps of each run. A divergence names the seed and
// the step.

#include "app/tests/StartupHostFixture.h"
#include "app/tests/DiscRoadSupport.h"
#include "app/tests/SessionTestSupport.h"
#include "app/tests/PacedRampDevice.h"

#include "app/DefaultProgramParts.h"
#include "devices/recording/CLDControllerRecordImp.h"
#include "devices/recording/RecordingParts.h"
#include "editing/Editing.h"
#include "editing/commands/CBWCommandController.h"
#include "editing/controllers/CLDControllerEditImp.h"
#include "editing/controllers/EditNeighbours.h"
#include "editing/dialogs/CLDDlgFadeInOutSetting.h"
#include "editing/dialogs/EditDialogs.h"
#include "editing/dialogs/CZuItemModal.h"
#include "editing/dialogs/CLDStageSlider.h"
#include "model/nodes/CMtEnvelope.h"
#include "model/nodes/CMtSoundElement.h"
#include "model/nodes/CMtSoundProcessTarget.h"
#include "platform/registry/Registry.h"
#include "shell/common/ui/CAutoCloseMessageBox.h"
#include "shell/common/ui/tests/UiDialogTestSupport.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <numbers>
#include <optional>
#include <random>
#include <set>
#include <sstream>

namespace {

using namespace sessiontest;

constexpr double kRate = 44100.0;

// The sources: every sample tells its file and its frame. The left side climbs a fixed
// step a frame (and wraps); the right side holds the file's own level and climbs one step
// every 16 (24-bit) or 64 (16-bit) frames. Two are at other rates than the project's (the
// import converts them when the user agrees), and one holds two 4.5-second pieces with
// 3.5 s of digital silence between them, for the detection of track boundaries (which
// makes no track under 4 s).
//
// The MP3, DSF and DSDIFF sources hold a tone of their own instead (`tone` Hz at
// `amplitude` of full scale on both sides, `frames` at 44.1 kHz): the import decodes or
// converts them, and their songs are told by the tone's frequency and level. A DSD
// file's full scale is half its modulation (its PCM sound at `amplitude` is modulated at
// half of it), as the DSF output writes PCM at half its level.
struct Source {
    const char* name;
    int id;
    int bits;
    int rate;
    int64_t frames;
    bool pauses = false;
    double tone = 0, amplitude = 0;
};
// A take recorded from the tests' JACK server's ramp player: ramp step
// ((n mod kRampSteps) + 1) * kStep of 16 bits on the left and its negative on the right,
// n the player's frame; a piece of a take knows n at the take's first frame.
constexpr Source kRecorded{"recorded take", 11, 24, 44100, 0};
constexpr int64_t kPiece = 198450, kPause = 154350;
constexpr Source kSources[] = {{"s1_16.wav", 1, 16, 44100, 176400 + 11},
                               {"s2_24.wav", 2, 24, 44100, 220500 + 3},
                               {"s3_16.wav", 3, 16, 44100, 154350},
                               {"s4_24.wav", 4, 24, 44100, 198450 + 7},
                               {"s5_16_48k.wav", 5, 16, 48000, 192000 + 5},
                               {"s6_24_96k.wav", 6, 24, 96000, 336000 + 1},
                               {"s7_pauses.wav", 7, 24, 44100, 2 * kPiece + kPause, true},
                               {"s8_tone.mp3", 8, 24, 44100, 264600, false, 700, 0.5},
                               {"s9_tone.dsf", 9, 24, 44100, 220500, false, 1100, 0.8},
                               {"s10_tone.dff", 10, 24, 44100, 220500, false, 1700, 0.6}};
constexpr int kSourceCount = static_cast<int>(std::size(kSources));
// Takes are recorded at the project's rate, from the first four.
constexpr int kTakeSources = 4;

bool InPause(const Source& s, int64_t frame)
{
    return s.pauses && frame % (kPiece + kPause) >= kPiece;
}
// The frames of a wrap of the left side's ramp, and its step a frame.
int64_t RampPeriod(const Source& s) { return s.bits == 24 ? 125000 : 7500; }
// The sample (frame, channel) of a source in its own word length.
int32_t SourceSample(const Source& s, int64_t frame, int channel)
{
    if (s.id == kRecorded.id)
        return (channel == 0 ? 256 : -256) * static_cast<int32_t>((frame % ramptest::kRampSteps + 1) * ramptest::kStep);
    if (s.tone > 0)
        return static_cast<int32_t>(std::lround(8388607.0 * s.amplitude * std::sin(2 * std::numbers::pi * s.tone * static_cast<double>(frame) / 44100.0)));
    if (InPause(s, frame))
        return 0;
    if (s.bits == 24)
        return channel == 0 ? static_cast<int32_t>((frame * 64) % 8000000) - 4000000
                            : s.id * 1000000 - 4000000 + static_cast<int32_t>(frame / 16);
    return channel == 0 ? static_cast<int32_t>((frame * 8) % 60000) - 30000
                        : s.id * 6000 - 24000 + static_cast<int32_t>((frame / 64) % 4000);
}
// The same sample in full scale +-1.
double SourceLevel(const Source& s, int64_t frame, int channel)
{
    return SourceSample(s, frame, channel) / (s.bits == 24 ? 8388608.0 : 32768.0);
}
// The source of a file the song names: the import copies a source into the project's
// folder, as "name(2).wav" when the folder has one of that name already; a take's file
// has "t<n>_" before the source's name.
const Source* SourceNamed(const std::string& path)
{
    std::string name = fs::path(path).filename().string();
    if (name.size() > 2 && name[0] == 't' && name.find('_') != std::string::npos &&
        name.find_first_not_of("0123456789", 1) == name.find('_'))
        name = name.substr(name.find('_') + 1);
    if (const size_t open = name.rfind('('), close = name.rfind(").wav");
        open != std::string::npos && close != std::string::npos && open < close &&
        name.find_first_not_of("0123456789", open + 1) == close)
        name = name.substr(0, open) + ".wav";
    for (const Source& s : kSources)
        if (name == s.name)
            return &s;
    // The recorder names its takes by eight digits.
    if (name.size() == 12 && name.find_first_not_of("0123456789") == 8 && name.substr(8) == ".wav")
        return &kRecorded;
    return nullptr;
}

// The song as this test expects it, worked out from the commands the session gave and
// never read from the program: its elements in time order, each a range of one source's
// frames (at the project's rate) with its track boundaries, fades and gain.
struct Piece {
    const Source* source = nullptr;
    int64_t mediaStart = 0, length = 0;
    // Frames from the piece's start; a boundary's own frame belongs to no track.
    std::vector<int64_t> boundaries;
    int64_t fadeIn = 0, fadeOut = 0;
    double gain = 1;
    // How far a normalized piece's file may lie from the source times the gain, in steps
    // of the source's word length: each normalize writes a file of its own, dithered
    // (within 1.5 steps), from the file before it, whose steps its gain scales.
    double rounding = 0;
    // A recorded take's ramp frame on each side at each of the take's frames (the
    // player's frame counter; a period the server lost to an xrun skips 256 of them).
    std::shared_ptr<const std::array<std::vector<int64_t>, 2>> ramp = nullptr;
    bool operator==(const Piece&) const = default;
    static Piece Whole(const Source& source, int64_t length) { return {&source, 0, length, {}, 0, 0, 1}; }
    // Converted from another rate or word length: compared by its signature.
    [[nodiscard]] bool Converted() const { return source->rate != static_cast<int>(kRate) || Tone(); }
    // Decoded from an MP3 or converted from DSD: compared by its tone.
    [[nodiscard]] bool Tone() const { return source->tone > 0; }
};
using Model = std::vector<Piece>;
// An output track: frames [from, to) of a piece (a file of to - from frames).
struct ModelTrack {
    size_t piece = 0;
    int64_t from = 0, to = 0;
};
std::vector<ModelTrack> TracksOf(const Model& model)
{
    std::vector<ModelTrack> tracks;
    for (size_t p = 0; p < model.size(); ++p) {
        int64_t from = 0;
        for (const int64_t b : model[p].boundaries) {
            tracks.push_back({p, from, b});
            from = b + 1;
        }
        tracks.push_back({p, from, model[p].length});
    }
    return tracks;
}
// The piece an output track lies in.
size_t PieceOfTrack(const Model& model, int track)
{
    const std::vector<ModelTrack> tracks = TracksOf(model);
    return track >= 0 && static_cast<size_t>(track) < tracks.size() ? tracks[static_cast<size_t>(track)].piece : 0;
}
// The piece divided at its boundaries: the first keeps the fade-in, the last the fade-out.
Model Divided(const Piece& piece)
{
    Model out;
    int64_t from = 0;
    for (size_t i = 0; i <= piece.boundaries.size(); ++i) {
        const int64_t to = i < piece.boundaries.size() ? piece.boundaries[i] : piece.length;
        Piece part = piece;
        part.mediaStart = piece.mediaStart + from;
        part.length = to - from;
        part.boundaries.clear();
        part.fadeIn = i == 0 ? piece.fadeIn : 0;
        part.fadeOut = i == piece.boundaries.size() ? piece.fadeOut : 0;
        out.push_back(part);
        from = to + 1;
    }
    return out;
}
// The source's level at a piece's frame before fades and gain; a converted source's at
// the nearest frame of its own rate.
double RawLevel(const Piece& p, int64_t at, int channel)
{
    if (!p.Converted())
        return p.ramp ? SourceLevel(*p.source, (*p.ramp)[static_cast<size_t>(channel)][static_cast<size_t>(p.mediaStart + at)], channel)
                      : SourceLevel(*p.source, p.mediaStart + at, channel);
    const auto frame = static_cast<int64_t>(std::llround(static_cast<double>(p.mediaStart + at) * p.source->rate / kRate));
    return SourceLevel(*p.source, std::min(frame, p.source->frames - 1), channel);
}
// Whether the source runs without a jump (the left side's wrap, a pause's edge) under
// the piece's frames [from, to] and 200 source frames either side: a converted import's
// resampling and the DSD sound's filters carry a jump well past its frame (seed 434 of
// 200 steps: a window just after the left side's wrap still held the wrap's other side).
bool Smooth(const Piece& p, int64_t from, int64_t to)
{
    if (p.Tone())
        return true;
    const double ratio = p.source->rate / kRate;
    const auto a = static_cast<int64_t>(static_cast<double>(p.mediaStart + from) * ratio) - 200;
    const auto b = static_cast<int64_t>(static_cast<double>(p.mediaStart + to) * ratio) + 200;
    const int64_t period = RampPeriod(*p.source), cycle = kPiece + kPause;
    if (a < 0 || a / period != b / period)
        return false;
    return !p.source->pauses || (a / cycle == b / cycle && InPause(*p.source, a) == InPause(*p.source, b));
}
// The fade's gain is compared by its bounds, not its curve: 0 to 1, and rising through a
// fade-in, falling through a fade-out.
bool InFade(const Piece& p, int64_t at)
{
    return at < p.fadeIn || at >= p.length - p.fadeOut;
}
// The peak of a piece's sound in full scale (the normalize's measure), by the test's sums.
double Peak(const Piece& p)
{
    double peak = 0;
    for (int64_t at = 0; at < p.length; ++at)
        for (int c = 0; c < 2; ++c)
            peak = std::max(peak, std::abs(RawLevel(p, at, c)));
    return peak;
}
// The song frame a piece starts at: each follows the one before a frame after its end.
int64_t StartOf(const Model& model, size_t piece)
{
    int64_t start = 0;
    for (size_t p = 0; p < piece; ++p)
        start += model[p].length + 1;
    return start;
}
// Whether a boundary may go to `to` of a piece (frames from its start), `moving` the one
// that moves there (or -1): a second from the piece's ends and from every other boundary,
// in whole milliseconds of the song; a boundary moved by less than a second is not held
// to the ones after it.
bool MayPlace(const Model& model, size_t piece, int64_t to, int64_t moving)
{
    const int64_t start = StartOf(model, piece);
    const auto ms = [&](int64_t offset) { return static_cast<int64_t>(static_cast<double>(start + offset) / kRate * 1000.0); };
    if (to < 0 || to > model[piece].length || ms(to) - ms(0) < 1000 || ms(model[piece].length) - ms(to) < 1000)
        return false;
    for (const int64_t b : model[piece].boundaries) {
        if (b != moving && std::abs(ms(to) - ms(b)) < 1000)
            return false;
        if (b == moving && std::abs(ms(b) - ms(to)) < 1000)
            return true;
    }
    return true;
}
std::string Describe(const Model& model)
{
    std::ostringstream out;
    for (const Piece& p : model) {
        out << " [" << p.source->name << " " << p.mediaStart << "+" << p.length;
        for (const int64_t b : p.boundaries)
            out << " |" << b;
        if (p.fadeIn != 0 || p.fadeOut != 0)
            out << " fade " << p.fadeIn << "/" << p.fadeOut;
        if (p.gain != 1)
            out << " gain " << p.gain << " within " << p.rounding;
        out << "]";
    }
    return out.str();
}

std::string Attribute(const std::string& element, const std::string& name)
{
    const std::string key = " " + name + "=\"";
    const size_t at = element.find(key);
    if (at == std::string::npos)
        return {};
    const size_t from = at + key.size();
    return element.substr(from, element.find('"', from) - from);
}

// Where the saved project file does not hold the expected song; empty when it does. The
// play list's tracks must lie where the song's output tracks lie, on the saved segments,
// each as long as the expected track and as far into its segment.
std::string SavedDiffers(const std::string& xml, const Model& model)
{
    struct Saved {
        std::string src;
        int64_t start = 0, end = 0, mediaStart = 0;
    };
    std::vector<Saved> segments;
    for (size_t at = xml.find("<soundfile "); at != std::string::npos; at = xml.find("<soundfile ", at + 1)) {
        const std::string element = xml.substr(at, xml.find('>', at) - at);
        segments.push_back({Attribute(element, "src"), std::stoll(Attribute(element, "start")),
                            std::stoll(Attribute(element, "end")), std::stoll(Attribute(element, "mstart"))});
    }
    std::sort(segments.begin(), segments.end(), [](const Saved& a, const Saved& b) { return a.start < b.start; });
    if (segments.size() != model.size())
        return std::to_string(segments.size()) + " saved segments for " + std::to_string(model.size());
    for (size_t i = 0; i < model.size(); ++i) {
        const Piece& p = model[i];
        const Saved& s = segments[i];
        if (s.end - s.start != p.length)
            return "segment " + std::to_string(i) + " is " + std::to_string(s.end - s.start) + " frames long";
        // A normalized or converted piece reads a file of its own.
        if (p.gain == 1 && !p.Converted() && (SourceNamed(s.src) != p.source || s.mediaStart != p.mediaStart))
            return "segment " + std::to_string(i) + " reads " + s.src + " from " + std::to_string(s.mediaStart);
    }
    const std::vector<ModelTrack> expected = TracksOf(model);
    const std::vector<Range> outputs = RangesOf(xml, "outputtrack"), list = RangesOf(xml, "track");
    if (outputs.size() != expected.size() || list.size() != expected.size())
        return std::to_string(outputs.size()) + " output tracks and " + std::to_string(list.size()) +
               " play list tracks saved for " + std::to_string(expected.size());
    for (size_t t = 0; t < expected.size(); ++t) {
        const Range want{segments[expected[t].piece].start + expected[t].from, segments[expected[t].piece].start + expected[t].to};
        if (outputs[t] != want || list[t] != want) {
            std::ostringstream out;
            out << "track " << t << ": output track " << outputs[t] << ", play list " << list[t] << " for " << want;
            return out.str();
        }
    }
    return {};
}

// The left and right DSD64 data of a DSF averaged over `window` engine samples (64 bits
// each) from engine sample `from` on: the sound's level there, about half the PCM level.
std::pair<double, double> DsfLevel(const std::vector<uint8_t>& bytes, int64_t from, int64_t window)
{
    const auto block = static_cast<size_t>(pooltest::Le(bytes, 28 + 44, 4));
    double sums[2] = {0, 0};
    for (int c = 0; c < 2; ++c) {
        int64_t ones = 0;
        for (int64_t bit = from * 64; bit < (from + window) * 64; ++bit) {
            const auto byteIndex = static_cast<size_t>(bit / 8);
            const size_t at = 92 + (byteIndex / block) * block * 2 + static_cast<size_t>(c) * block + byteIndex % block;
            if (at < bytes.size())
                ones += (bytes[at] >> (bit % 8)) & 1;
        }
        sums[c] = (static_cast<double>(ones) - 32.0 * static_cast<double>(window)) / (32.0 * static_cast<double>(window));
    }
    return {sums[0], sums[1]};
}

// A tone source's DSD64 bits, a channel's (both sides alike), from a second-order
// delta-sigma modulator: bit n of the stream at 64 times the source's frame rate.
std::vector<uint8_t> DsdTone(const Source& s, bool lowestFirst)
{
    const auto bits = static_cast<uint64_t>(s.frames) * 64;
    std::vector<uint8_t> out((bits + 7) / 8, 0);
    double first = 0, second = 0;
    const double step = 2 * std::numbers::pi * s.tone / (64.0 * 44100.0);
    for (uint64_t n = 0; n < bits; ++n) {
        const double y = second >= 0 ? 1.0 : -1.0;
        first += s.amplitude / 2 * std::sin(step * static_cast<double>(n)) - y;
        second += first - y;
        if (y > 0)
            out[n / 8] |= static_cast<uint8_t>(lowestFirst ? 1u << (n % 8) : 0x80u >> (n % 8));
    }
    return out;
}
void WriteBytes(const fs::path& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}
// A stereo DSF of the tone: 4096-byte blocks per channel in turn, bits from each byte's lowest.
void WriteDsfTone(const fs::path& path, const Source& s)
{
    const std::vector<uint8_t> channel = DsdTone(s, true);
    const uint64_t blocks = (channel.size() + 4095) / 4096, payload = blocks * 4096 * 2;
    std::vector<uint8_t> b;
    const auto put = [&](uint64_t v, int n) {
        for (int i = 0; i < n; ++i)
            b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    const auto id = [&](const char* text) { b.insert(b.end(), text, text + 4); };
    id("DSD ");
    put(28, 8);
    put(92 + payload, 8);
    put(0, 8);
    id("fmt ");
    put(52, 8);
    for (uint32_t v : {1u, 0u, 2u, 2u, 2822400u, 1u})
        put(v, 4);
    put(static_cast<uint64_t>(s.frames) * 64, 8);
    put(4096, 4);
    put(0, 4);
    id("data");
    put(12 + payload, 8);
    for (uint64_t k = 0; k < blocks; ++k)
        for (int c = 0; c < 2; ++c)
            for (uint64_t i = k * 4096; i < (k + 1) * 4096; ++i)
                b.push_back(i < channel.size() ? channel[i] : 0x69);
    WriteBytes(path, b);
}
// A stereo DSDIFF of the tone: the channels' bytes interleaved, bits from each byte's highest.
void WriteDffTone(const fs::path& path, const Source& s)
{
    const std::vector<uint8_t> channel = DsdTone(s, false);
    using Bytes = std::vector<uint8_t>;
    const auto be = [](Bytes& b, uint64_t v, int n) {
        for (int i = n - 1; i >= 0; --i)
            b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    const auto chunk = [&](const char* id, const Bytes& body) {
        Bytes b(id, id + 4);
        be(b, body.size(), 8);
        b.insert(b.end(), body.begin(), body.end());
        if (body.size() % 2 != 0)
            b.push_back(0);
        return b;
    };
    const auto append = [](Bytes& to, const Bytes& from) { to.insert(to.end(), from.begin(), from.end()); };
    Bytes fver, fsBody, chnl, cmpr{'D', 'S', 'D', ' ', 14};
    be(fver, 0x01050000, 4);
    be(fsBody, 2822400, 4);
    be(chnl, 2, 2);
    append(chnl, Bytes{'S', 'L', 'F', 'T', 'S', 'R', 'G', 'T'});
    const char* name = "not compressed";
    cmpr.insert(cmpr.end(), name, name + 14);
    Bytes prop{'S', 'N', 'D', ' '};
    append(prop, chunk("FS  ", fsBody));
    append(prop, chunk("CHNL", chnl));
    append(prop, chunk("CMPR", cmpr));
    Bytes data;
    data.reserve(channel.size() * 2);
    for (const uint8_t byte : channel) {
        data.push_back(byte);
        data.push_back(byte);
    }
    Bytes form{'D', 'S', 'D', ' '};
    append(form, chunk("FVER", fver));
    append(form, chunk("PROP", prop));
    append(form, chunk("DSD ", data));
    WriteBytes(path, chunk("FRM8", form));
}
// The tone sources' files; false where one cannot be made (no ffmpeg for the MP3).
bool WriteToneSource(const fs::path& path, const Source& s)
{
    const std::string extension = path.extension().string();
    if (extension == ".dsf")
        WriteDsfTone(path, s);
    else if (extension == ".dff")
        WriteDffTone(path, s);
    else {
        if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0)
            return false;
        char expression[64];
        std::snprintf(expression, sizeof expression, "%.3f*sin(2*PI*%.1f*t)", s.amplitude, s.tone);
        const std::string command = std::string("ffmpeg -loglevel error -y -f lavfi -i 'aevalsrc=") + expression + "|" +
                                    expression + ":s=44100:d=" + std::to_string(static_cast<double>(s.frames) / 44100.0) +
                                    "' -c:a libmp3lame -b:a 320k '" + path.string() + "'";
        if (std::system(command.c_str()) != 0)
            return false;
    }
    return fs::exists(path);
}

// The user's answers to the edit controller's own questions: a song with boundaries may go.
class Answers final : public IEditDialogs {
public:
    int RunDeleteConfirm(int) override { return IDOK; }
    int RunSongPropSingle(CDlgSongPropSingle&) override { return IDCANCEL; }
    int RunSongPropMultiple(CDlgSongPropMultiple&) override { return IDCANCEL; }
    int RunGetSongInfoConfirm(CDlgGetSongInfoConfirm&) override { return IDCANCEL; }
    int RunSelectTrackTitle(CDlgSelectTrackTitle&) override { return IDCANCEL; }
    // The detection and the normalize run in the program's own progress dialog.
    int RunProgress(int caption, CEditProgress& state, const std::function<HRESULT()>& start) override
    {
        return progress->RunProgress(caption, state, start);
    }

private:
    std::unique_ptr<IEditDialogs> progress = CreateQtEditDialogs();
};

enum class Step { Import, Take, Delete, Undo, Redo, AddBoundary, DeleteBoundary, MoveBoundary, Detect, Divide,
                  MoveEarlier, MoveLater, Fade, Normalize, Title, ProjectStep, SaveAndReopen, UndoAll, EarlyTake,
                  SaveAsNew, FullDiskSave };
constexpr const char* kStepNames[] = {"import", "take", "delete", "undo", "redo", "add boundary", "delete boundary",
                                      "move boundary", "detect", "divide", "move earlier", "move later", "fade",
                                      "normalize", "title", "project step", "save and reopen", "undo all",
                                      "take the full disk ends", "save as", "save on a full disk"};
// How often each step is drawn, out of the sum. A take the full disk ends is not drawn:
// recorded sessions make some of their takes such takes (below); nor are the saves under
// a new name and on a full disk: saving sessions put them among the steps (below).
constexpr int kWeights[] = {4, 2, 3, 4, 4, 4, 3, 3, 3, 3, 2, 2, 2, 1, 2, 1, 1, 1, 0, 0, 0};
static_assert(std::size(kWeights) == std::size(kStepNames));

enum class Kind { ProjectWave, CdWave, Dsf, CdImage };
constexpr const char* kKindNames[] = {"WAVE files in the project's format", "WAVE files at 44.1 kHz/16 bits", "DSF files",
                                      "the CD recorder's image"};
// A CD takes no track that lasts under 5 s rounded to whole seconds: none under 4.5 s.
constexpr int64_t kCdShortest = 4 * 44100 + 22050;
// The shortest track this test leaves for a CD, 10 ms over it.
constexpr int64_t kCdTrack = kCdShortest + 441;
// A seed's output kind; each kind meets both answers to converting (seed % 2).
Kind KindOf(unsigned seed) { return static_cast<Kind>((seed + seed / 4) % 4); }

// The image the CD recorder without hardware leaves (`prefix`.bin and .cue): each track's
// 16-bit stereo frames from its INDEX 01 of the cue sheet (75 sectors of 588 frames a
// second) to the next track's, the last to the image's end.
std::vector<Wave> DiscTracks(const fs::path& prefix)
{
    const std::vector<uint8_t> bin = pooltest::ReadAll(prefix.string() + ".bin");
    std::vector<int64_t> starts;
    std::istringstream cue(ReadText(prefix.string() + ".cue"));
    for (std::string line; std::getline(cue, line);) {
        int mm = 0, ss = 0, ff = 0;
        if (std::sscanf(line.c_str(), " INDEX 01 %d:%d:%d", &mm, &ss, &ff) == 3)
            starts.push_back(((mm * 60 + ss) * 75 + ff) * int64_t{588});
    }
    std::vector<Wave> tracks;
    const auto frames = static_cast<int64_t>(bin.size() / 4);
    for (size_t t = 0; t < starts.size(); ++t) {
        Wave wave{2, 44100, 16, {}};
        for (int64_t f = starts[t]; f < (t + 1 < starts.size() ? starts[t + 1] : frames) && f < frames; ++f)
            for (int c = 0; c < 2; ++c)
                wave.samples.push_back(static_cast<int16_t>(pooltest::Le(bin, static_cast<size_t>(f * 4 + c * 2), 2)));
        tracks.push_back(std::move(wave));
    }
    return tracks;
}

// Answers the fade and normalize dialogs: `fade` seconds of fade-in and fade-out, the
// normalize at its stored level (100 %).
class DialogAnswers final {
public:
    DialogAnswers(CZuStageCustom& stage, int& fadeIn, int& fadeOut)
        : m_previous(CZuItemModal::SetRunner([&stage, &fadeIn, &fadeOut](CZuItemModal& dialog) {
              if (dynamic_cast<CLDDlgFadeInOutSetting*>(&dialog) != nullptr) {
                  if (auto* in = dynamic_cast<CLDStageSlider*>(stage.FindItem("SliderFadeIn")))
                      in->SetPosition(fadeIn);
                  dialog.Command("SilderPositionChangedFadeIn");
                  // The fade-out slider runs backwards from 10.
                  if (auto* out = dynamic_cast<CLDStageSlider*>(stage.FindItem("SliderFadeOut")))
                      out->SetPosition(10 - fadeOut);
                  dialog.Command("SilderPositionChangedFadeOut");
              }
              dialog.Command("Ok");
          }))
    {
    }
    ~DialogAnswers() { (void)CZuItemModal::SetRunner(std::move(m_previous)); }
    DialogAnswers(const DialogAnswers&) = delete;
    DialogAnswers& operator=(const DialogAnswers&) = delete;

private:
    CZuItemModal::Runner m_previous;
};

// The program's elements in time order.
std::vector<CMtSoundElement*> Elements(CZuStageCustom& stage)
{
    std::vector<CMtSoundElement*> out;
    CMtManager* song = Song(stage);
    for (int t = 0; t < song->GetEditTrackCount(); ++t)
        for (int e = 0; e < song->GetElementCount(t); ++e)
            out.push_back(song->GetElement(t, e));
    std::sort(out.begin(), out.end(), [](CMtSoundElement* a, CMtSoundElement* b) { return a->GetStart() < b->GetStart(); });
    return out;
}

// Where the program's song is not the expected one; empty when it is.
std::string Differs(CZuStageCustom& stage, const Model& model)
{
    const std::vector<CMtSoundElement*> elements = Elements(stage);
    if (elements.size() != model.size())
        return std::to_string(elements.size()) + " elements for " + std::to_string(model.size());
    for (size_t i = 0; i < model.size(); ++i) {
        CMtSoundElement* e = elements[i];
        const Piece& p = model[i];
        const auto start = static_cast<int64_t>(e->GetStart());
        std::vector<int64_t> boundaries;
        for (int b = 0; b < e->GetTrackBoundaryCount(); ++b)
            boundaries.push_back(static_cast<int64_t>(e->GetTrackBoundary(b)) - start);
        int64_t fadeIn = 0, fadeOut = 0;
        if (auto* segment = dynamic_cast<CMtSoundSegment*>(e); segment != nullptr && segment->GetEnvelope() != nullptr) {
            fadeIn = static_cast<int64_t>(segment->GetEnvelope()->fadeIn);
            fadeOut = static_cast<int64_t>(segment->GetEnvelope()->fadeOut);
        }
        const bool sameMedia = p.gain != 1 || p.Converted() || static_cast<int64_t>(e->GetMediaStart()) == p.mediaStart;
        if (static_cast<int64_t>(e->GetEnd()) - start != p.length || boundaries != p.boundaries || !sameMedia ||
            fadeIn != p.fadeIn || fadeOut != p.fadeOut)
            return "element " + std::to_string(i) + " is not the expected one";
    }
    const std::vector<Range> tracks = OutputTracks(stage);
    const std::vector<ModelTrack> expected = TracksOf(model);
    if (tracks.size() != expected.size())
        return std::to_string(tracks.size()) + " output tracks for " + std::to_string(expected.size());
    for (size_t t = 0; t < tracks.size(); ++t)
        if (tracks[t].start - static_cast<int64_t>(elements[expected[t].piece]->GetStart()) != expected[t].from ||
            tracks[t].end - tracks[t].start != expected[t].to - expected[t].from)
            return "output track " + std::to_string(t) + " is not the expected one";
    return {};
}

// The song as frames: elements, output tracks, sections and rows.
std::string Frames(CZuStageCustom& stage)
{
    std::ostringstream out;
    CMtManager* song = Song(stage);
    out << "elements";
    for (int t = 0; t < song->GetEditTrackCount(); ++t)
        for (int e = 0; e < song->GetElementCount(t); ++e) {
            CMtSoundElement* element = song->GetElement(t, e);
            out << ' ' << t << ':' << static_cast<int64_t>(element->GetStart()) << '-'
                << static_cast<int64_t>(element->GetEnd()) << '@' << static_cast<int64_t>(element->GetMediaStart());
            for (int b = 0; b < element->GetTrackBoundaryCount(); ++b)
                out << '|' << static_cast<int64_t>(element->GetTrackBoundary(b));
        }
    out << "\noutput tracks";
    for (const Range& r : OutputTracks(stage))
        out << ' ' << r;
    out << "\nsections";
    for (const Range& r : Sections(stage))
        out << ' ' << r;
    out << "\nrows " << Timeline(stage)->GetRowCount();
    return out.str();
}

// Where the song does not hold together; empty when it does.
std::string Broken(CZuStageCustom& stage)
{
    CMtManager* song = Song(stage);
    std::vector<Range> elements;
    for (int t = 0; t < song->GetEditTrackCount(); ++t) {
        CMtEditTrack* track = song->GetEditTrack(t);
        for (int e = 0; e < song->GetElementCount(t); ++e) {
            CMtSoundElement* element = song->GetElement(t, e);
            elements.push_back({static_cast<int64_t>(element->GetStart()), static_cast<int64_t>(element->GetEnd())});
            if (element->GetStart() < track->GetStart() || element->GetEnd() > track->GetEnd())
                return "edit track " + std::to_string(t) + " does not span its element";
        }
    }
    std::sort(elements.begin(), elements.end(), [](const Range& a, const Range& b) { return a.start < b.start; });
    for (size_t i = 1; i < elements.size(); ++i)
        if (elements[i].start <= elements[i - 1].end)
            return "elements overlap at " + std::to_string(elements[i].start);
    const std::vector<Range> tracks = OutputTracks(stage);
    for (size_t i = 0; i < tracks.size(); ++i) {
        // Every frame of the track lies in an element (or in the one-frame seam after one).
        int64_t covered = tracks[i].start;
        for (const Range& e : elements)
            if (e.start <= covered + 1 && e.end >= covered)
                covered = e.end + 1;
        if (covered <= tracks[i].end)
            return "output track " + std::to_string(i) + " lies over no element at " + std::to_string(covered);
        if (i > 0 && tracks[i].start <= tracks[i - 1].end)
            return "output tracks " + std::to_string(i - 1) + " and " + std::to_string(i) + " overlap";
    }
    if (Sections(stage) != tracks)
        return "the play list's sections are not the song's output tracks";
    if (Timeline(stage)->GetRowCount() != static_cast<int>(tracks.size()))
        return std::to_string(Timeline(stage)->GetRowCount()) + " rows for " + std::to_string(tracks.size()) +
               " output tracks";
    return {};
}

bool Usable(CZuStageCustom& stage, uint32_t id)
{
    bool enabled = true;
    if (!stage.UpdateEditMenuItem(id, nullptr, enabled) && !stage.UpdatePlayMenuItem(id, nullptr, enabled))
        return true;
    return enabled;
}

// Together they reach every step (20 the boundaries the detection finds), every output
// kind with both answers to converting (KindOf, seed % 2) and imports of every kind of
// file (22 the MP3, the DSF and the DSDIFF onto the CD).
std::vector<unsigned> FixedSeeds() { return {0, 1, 2, 3, 5, 7, 20, 22}; }
bool SeedsNamed()
{
    const char* range = std::getenv("QVLD_TEST_SESSION_SEEDS");
    return range != nullptr && *range != '\0';
}
// The seeds of a run: the fixed ones, or the range the environment names.
std::vector<unsigned> Seeds()
{
    if (const char* range = std::getenv("QVLD_TEST_SESSION_SEEDS"); SeedsNamed()) {
        const std::string text = range;
        const size_t dash = text.find('-');
        const unsigned first = static_cast<unsigned>(std::stoul(text.substr(0, dash)));
        const unsigned last = dash == std::string::npos ? first : static_cast<unsigned>(std::stoul(text.substr(dash + 1)));
        std::vector<unsigned> seeds;
        for (unsigned s = first; s <= last; ++s)
            seeds.push_back(s);
        return seeds;
    }
    return FixedSeeds();
}
int StepCount()
{
    const char* steps = std::getenv("QVLD_TEST_SESSION_STEPS");
    return steps != nullptr && *steps != '\0' ? std::atoi(steps) : 40;
}

class RandomSessionProgramTest : public discroadtest::DiscRoadTest {
protected:
    void SetUp() override
    {
        DiscRoadTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(UsePseudoDrives({"cd:" + disc.string()}));
        UseImportFramework(sandbox.Root() / "plugins");
        // The machine setting that gives the stage the DSD engine (the DSF output).
        platform::RegistryKey key;
        ASSERT_EQ(platform::RegistryKey::Create(platform::RegistryHive::LocalMachine,
                                                "Software\\Quenvar Corporation\\Marovane Loomdeck\\App", key),
                  S_OK);
        const uint32_t on = 1;
        ASSERT_EQ(key.SetValue("useRFMode", platform::REG_DWORD, &on, sizeof on), S_OK);
        messages.answer = IDNO;
        fs::create_directories(sources);
        for (const Source& s : kSources)
            if (s.tone > 0)
                missing[s.id] = !WriteToneSource(sources / s.name, s);
            else
                pooltest::WriteWave((sources / s.name).string(), 2, s.bits, s.rate, s.frames,
                                    [&s](int64_t f, int c) { return SourceSample(s, f, c) / (s.bits == 24 ? 8388607.0 : 32767.0); });
    }
    void TearDown() override
    {
        CDsAudioConverter::SetManagerSource(nullptr);
        StartupHostTest::TearDown();
    }

    void Session(CBrantwellDlg& window, unsigned seed, int steps);
    void WriteAndCompare(CZuStageCustom& stage, Kind kind, const Model& model, const std::string& where);
    void RunSessions(const std::vector<unsigned>& seeds, int steps);
    void WriteDisc(CZuStageCustom& stage, CLDSelectOutputMain& main, std::vector<Wave>& tracks, bool tooShort);
    void WriteFiles(CZuStageCustom& stage, CLDSelectOutputMain& main, Kind kind, std::vector<fs::path>& written);

    fs::path sources = sandbox.Root() / "sources";
    fs::path disc = discs / "disc";
    QTimer browserProbe;
    std::map<std::string, int> reached;
    // The sources that could not be made here (by id).
    std::map<int, bool> missing;
    // Takes are recorded from the recording panel (else placed as the recorder places
    // them), and the takes' files seen so far.
    bool recording = false;
    ramptest::PacedRamp* ramp_ = nullptr;
    int xruns = 0;
    std::set<fs::path> takeFiles;
    // A save after every that many steps (0: none but the drawn ones).
    int saveEvery = 0;
};

void RandomSessionProgramTest::Session(CBrantwellDlg& window, unsigned seed, int steps)
{
    CZuStageCustom& stage = window.Stage();
    window.resize(1280, 800);
    window.show();
    ASSERT_TRUE(stage.NewProject());
    stage.GetProjectController().GetProject()->SetAudioFormat({2, 24, 44100});
    Project(stage)->Model().SetName("Session");
    fs::path file;
    CLDEditingExtension* editing = stage.FindExtension<CLDEditingExtension>();
    ASSERT_NE(editing, nullptr);
    Answers answers;
    struct Answering {
        CLDControllerEditImp& controller;
        ~Answering() { controller.SetDialogs(nullptr); }
    } answering{editing->GetEditController(stage)};
    answering.controller.SetDialogs(&answers);
    CBWCommandController& history = editing->GetCommandController();
    int fadeIn = 0, fadeOut = 0;
    DialogAnswers dialogs(stage, fadeIn, fadeOut);
    // Half the seeds agree to converting an import (16-bit files, other rates), the others
    // refuse, and then nothing is imported.
    const bool convert = seed % 2 == 0;

    std::printf("seed %u\n", seed);
    std::fflush(stdout);
    std::mt19937 random(seed);
    // The saves of a saving session come from a generator of their own, so that the
    // seed's other steps are those it has always drawn.
    std::mt19937 saves(seed ^ 0x5a7eu);
    int savedAs = 0;
    const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(std::max(1, n))); };
    std::string trail;
    // The expected song, the songs the undo and redo bring back, and the song when the
    // history last began (an import, a take, an opened project).
    Model model, first;
    std::vector<Model> undone, redone;
    std::string firstFrames;
    const auto began = [&] {
        firstFrames = Frames(stage);
        first = model;
        undone.clear();
        redone.clear();
    };

    // Saves the session (under "Session" the first time) and reads the file back: it must
    // hold the expected song.
    const auto saveTheSession = [&] {
        if (file.empty())
            file = SaveAs(stage, "Session");
        else
            ASSERT_TRUE(stage.SaveProject());
        ASSERT_FALSE(file.empty());
        ASSERT_EQ(SavedDiffers(ReadText(file), model), "") << "the saved project" << Describe(model);
    };
    // A save on a disk that takes no more, a save or a save under a new name: refused, told
    // with the file's name, the project file as it was byte for byte, the project where it
    // was and its song as it was (`was`); then, with room again, a save that writes it.
    const auto saveOnAFullDisk = [&](const std::string& was) {
        // A project file to keep first.
        if (file.empty()) {
            saveTheSession();
            if (HasFatalFailure())
                return;
        }
        const std::vector<uint8_t> old = pooltest::ReadAll(file.string());
        const size_t told = messages.shown.size();
        const bool unsaved = stage.IsChanged();
        // Half the time under a new name: the project stays the one it was.
        const bool asNew = saves() % 2 == 0;
        bool saved = true;
        {
            // The disk fills anywhere in the first third of the file: the save may write
            // a piece of it before it fails.
            FileSizeLimit full(64 + saves() % std::max<size_t>(64, old.size() / 3));
            ASSERT_TRUE(full.Set()) << "no file size limit";
            saved = asNew ? !SaveAs(stage, "Full" + std::to_string(savedAs + 1)).empty() : stage.SaveProject();
        }
        EXPECT_FALSE(saved) << "a save on a full disk answered success";
        EXPECT_EQ(pooltest::ReadAll(file.string()), old) << "the failed save changed " << file;
        ASSERT_GT(messages.shown.size(), told) << "the failed save was not told";
        EXPECT_NE(messages.shown.back().text.find(asNew ? std::string("Full") : file.filename().string()),
                  std::string::npos)
            << "the failure's message names no file: " << messages.shown.back().text;
        ILDProject* project = stage.GetProjectController().GetProject();
        EXPECT_EQ(fs::path(project->GetFolder()) / project->GetFileName(), file) << "the project moved";
        ASSERT_EQ(Frames(stage), was) << "the failed save changed the song";
        EXPECT_EQ(stage.IsChanged(), unsaved) << "the failed save marked the edits saved";
        // With room on the disk again the save writes the song.
        saveTheSession();
    };
    // Opens the saved project again from the project step, as a user opens a project
    // (opened while the editing step shows, its time line gets the rows twice: reported,
    // a fault of its own): it must be the song as it was.
    const auto reopen = [&](const std::string& was) {
        Go(stage, "Step0");
        ASSERT_TRUE(stage.NewProject());
        ASSERT_TRUE(stage.OpenProjectFromPath(file.string())) << file;
        Go(stage, "Step2");
        ASSERT_EQ(Frames(stage), was) << "the project opened again is not the one saved";
        began();
    };

    // Every session starts with a take and an import, so that the edits have songs.
    std::vector<Step> plan = {Step::Take, Step::Import};
    int weights = 0, takes = 0;
    for (int w : kWeights)
        weights += w;
    for (int i = 0; i < steps; ++i) {
        int at = pick(weights), s = 0;
        while (at >= kWeights[s])
            at -= kWeights[s++];
        plan.push_back(static_cast<Step>(s));
        // A recorded session makes every second take of its steps on a disk that fills
        // during the take and follows it with a save, a close and a reopen; the other
        // takes are followed by a burst of undos (and redos) that reaches back to them.
        if (recording && static_cast<Step>(s) == Step::Take) {
            if (takes++ % 2 == 1) {
                plan.back() = Step::EarlyTake;
                plan.push_back(Step::SaveAndReopen);
            } else {
                for (int k = 2 + pick(3); k > 0; --k)
                    plan.push_back(Step::Undo);
                for (int k = pick(3); k > 0; --k)
                    plan.push_back(Step::Redo);
            }
        }
        if (saveEvery > 0 && (i + 1) % saveEvery == 0) {
            constexpr Step kSaves[] = {Step::SaveAndReopen, Step::SaveAsNew, Step::FullDiskSave, Step::FullDiskSave};
            plan.push_back(kSaves[saves() % std::size(kSaves)]);
        }
    }
    // The recording step stands by on the take device as it first shows.
    Go(stage, recording ? "Step1" : "Step2");
    for (size_t n = 0; n < plan.size(); ++n) {
        const Step step = plan[n];
        const std::string where = "seed " + std::to_string(seed) + " step " + std::to_string(n) + " (" +
                                  kStepNames[static_cast<int>(step)] + ")";
        SCOPED_TRACE(where);
        const std::string before = Frames(stage);
        const Model was = model;
        const size_t undo = history.GetUndoCount();
        CLDOutputTrackTimeline* timeline = Timeline(stage);
        ASSERT_NE(timeline, nullptr);
        const int rows = timeline->GetRowCount();
        const int row = pick(rows);
        // The picked row's piece, and the cursor's frame in it.
        const size_t piece = PieceOfTrack(model, row);
        int64_t cursor = 0;
        if (rows > 0) {
            ASSERT_TRUE(Pick(stage, row));
            double start = 0, length = 0;
            (void)timeline->GetRowRange(row, &start, &length);
            // Mostly where a boundary may go: over a second from the row's ends.
            const double room = length - 2 * 46305;
            const int64_t into = static_cast<int64_t>(std::floor(room > 0 && pick(4) != 0 ? 46305 + room * pick(100) / 100.0
                                                                                         : length * pick(100) / 100.0));
            timeline->MoveCursor(start + static_cast<double>(into), true);
            cursor = TracksOf(model)[static_cast<size_t>(row)].from + into;
        }
        CMtManager* song = Song(stage);
        // What the step makes of the song when the program records it as one edit.
        std::optional<Model> edited;
        bool changed = false;
        switch (step) {
        case Step::Import:
            if (rows < 8) {
                // The import adds the song, or asks first: to convert a file of another
                // rate or word length (this seed's answer), or because it failed.
                const Source& source = kSources[pick(kSourceCount)];
                if (missing[source.id])
                    break;
                const size_t sections = Sections(stage).size(), asked = messages.shown.size();
                messages.answer = convert ? IDYES : IDNO;
                ImportWithKeys(window, sources, {source.name});
                ASSERT_TRUE(PumpUntil([&] { return Sections(stage).size() > sections || messages.shown.size() > asked; },
                                      "the imported song", 60));
                // A converting import asks before it converts.
                if (convert && messages.shown.size() > asked) {
                    ASSERT_TRUE(PumpUntil([&] { return Sections(stage).size() > sections || messages.shown.size() > asked + 1; },
                                          "the converted song", 120));
                }
                QApplication::processEvents();
                messages.answer = IDNO;
                const bool same = source.rate == static_cast<int>(kRate) && source.bits == 24 && source.tone == 0;
                if (Sections(stage).size() > sections) {
                    // An MP3 is decoded and a DSD file converted without a question.
                    ASSERT_TRUE(same || convert || source.tone > 0) << source.name << " came in unasked";
                    // A converted file is as long as the source at the project's rate.
                    Piece added = Piece::Whole(source, source.frames);
                    if (!same) {
                        const std::vector<CMtSoundElement*> now = Elements(stage);
                        ASSERT_FALSE(now.empty());
                        const auto length = static_cast<int64_t>(now.back()->GetEnd() - now.back()->GetStart());
                        const double wanted = static_cast<double>(source.frames) * kRate / source.rate;
                        // An MP3 may keep its encoder's delay and padding (a few frames of
                        // 1152).
                        ASSERT_NEAR(static_cast<double>(length), wanted, source.tone > 0 ? 4 * 1152.0 : 2.0)
                            << source.name << " converted";
                        added.length = length;
                    }
                    model.push_back(added);
                    began();
                    changed = true;
                    if (source.tone > 0)
                        ++reached[std::string("import of ") + fs::path(source.name).extension().string()];
                    else if (!same)
                        ++reached["converted import"];
                } else {
                    ASSERT_FALSE(same) << source.name << " was not imported: "
                                       << (messages.shown.size() > asked ? messages.shown.back().text : "");
                    ASSERT_FALSE(convert) << source.name << " was not imported after Yes to converting it";
                }
            }
            break;
        case Step::Take:
        case Step::EarlyTake:
            if (rows < 8 && recording) {
                Go(stage, "Step1");
                if (step == Step::EarlyTake) {
                    // The disk takes 1.5 to 2.5 s of the take (24-bit stereo) and then no more:
                    // the take ends by itself and the user is told.
                    const size_t asked = messages.shown.size();
                    ASSERT_TRUE(RecordTakeTheDiskEnds(stage, 44 + 6 * static_cast<rlim_t>(66150 + pick(44100))));
                    const CLDControllerRecordImp::TakeEndState& end =
                        stage.FindExtension<CLDRecordingExtension>()->GetRecordController().GetLastTakeEnd();
                    ASSERT_TRUE(end.endedEarly) << "the full disk did not end the take";
                    ASSERT_GT(messages.shown.size(), asked) << "the take ended early without a word";
                    EXPECT_EQ(messages.shown.back().text, end.told);
                    ++reached["take ended early"];
                } else {
                    // Recorded from the recording panel on the ramp, as long as 1 to 2 s.
                    ASSERT_TRUE(RecordTakesFromThePanel(stage, {44100 + pick(44100)}))
                        << (messages.shown.empty() ? std::string("no message") : messages.shown.back().text);
                }
                Go(stage, "Step2");
                QApplication::processEvents();
                // The take's file: the one the recorder added to the project's folder.
                std::vector<fs::path> added;
                for (const auto& entry : fs::recursive_directory_iterator(work))
                    // (a normalized take's own file, "<take>(n).wav", is none)
                    if (SourceNamed(entry.path().string()) == &kRecorded &&
                        entry.path().filename().string().find('(') == std::string::npos &&
                        takeFiles.insert(entry.path()).second)
                        added.push_back(entry.path());
                ASSERT_EQ(added.size(), 1u) << "the take's files " << ::testing::PrintToString(added);
                const Wave take = ReadWave(added[0]);
                ASSERT_EQ(take.bits, 24);
                ASSERT_GT(take.Frames(), 44100);
                // The whole take is the ramp from its first frame on, without a gap.
                // The ramp frame by frame within a step of 24 bits (the recorder's
                // conversion from the server's floating point rounds either way); where
                // the server reported xruns, a jump of whole periods (lost or heard
                // twice).
                auto ramp = std::make_shared<std::array<std::vector<int64_t>, 2>>();
                int wrong = 0, jumps = 0;
                for (int c = 0; c < 2; ++c) {
                    const int sign = c == 0 ? 1 : -1;
                    int64_t at = std::lround(sign * take.At(0, c) / (256.0 * ramptest::kStep)) - 1;
                    for (int64_t f = 0; f < take.Frames() && wrong < 5; ++f, ++at) {
                        const int64_t heard = std::lround(sign * take.At(f, c) / (256.0 * ramptest::kStep)) - 1;
                        const auto same = [&](int64_t frame) {
                            return ((frame - heard) % ramptest::kRampSteps + ramptest::kRampSteps) % ramptest::kRampSteps == 0;
                        };
                        for (int64_t lost = 1; lost <= 64 && !same(at); ++lost)
                            if (const int64_t by = same(at + 256 * lost) ? 256 * lost : same(at - 256 * lost) ? -256 * lost : 0;
                                by != 0) {
                                at += by;
                                ++jumps;
                                break;
                            }
                        (*ramp)[static_cast<size_t>(c)].push_back(at);
                        if (std::abs(take.At(f, c) - SourceSample(kRecorded, at, c)) > 1) {
                            ADD_FAILURE() << "take frame " << f << " side " << c << ": " << take.At(f, c) << " for "
                                          << SourceSample(kRecorded, at, c);
                            ++wrong;
                        }
                    }
                }
                ASSERT_EQ(wrong, 0) << "the take does not hold the ramp";
                ASSERT_TRUE(jumps == 0 || ramp_ == nullptr || ramp_->Ramp().Xruns() > xruns)
                    << jumps << " jumps of the ramp without an xrun";
                if (jumps > 0)
                    ++reached["take with an xrun"];
                xruns = ramp_ != nullptr ? ramp_->Ramp().Xruns() : 0;
                const std::vector<CMtSoundElement*> now = Elements(stage);
                ASSERT_FALSE(now.empty());
                const auto length = static_cast<int64_t>(now.back()->GetEnd() - now.back()->GetStart());
                ASSERT_EQ(length, take.Frames()) << "the take's element is not its file";
                Piece recorded = Piece::Whole(kRecorded, length);
                recorded.ramp = ramp;
                model.push_back(recorded);
                began();
                changed = true;
                ++reached["recorded take"];
            } else if (rows < 8) {
                // The take's file of its own, as the recorder writes one per take.
                const Source& source = kSources[pick(kTakeSources)];
                const fs::path take = sandbox.Root() / "takes" / ("t" + std::to_string(n) + "_" + source.name);
                fs::create_directories(take.parent_path());
                fs::copy_file(sources / source.name, take, fs::copy_options::overwrite_existing);
                ASSERT_TRUE(PlaceTake(stage, take));
                stage.Controllers().edit->ClearHistory();
                ShowTakesInTheTimeline(stage);
                model.push_back(Piece::Whole(source, source.frames));
                began();
                changed = true;
            }
            break;
        case Step::Delete:
            // One song at least stays, so that the session goes on.
            if (song->GetEditTrackCount() > 1) {
                Key(window, QKeyCombination(Qt::Key_Delete));
                edited = model;
                edited->erase(edited->begin() + static_cast<ptrdiff_t>(piece));
            }
            break;
        case Step::Undo:
            Key(window, QKeyCombination(Qt::ControlModifier, Qt::Key_Z));
            if (history.GetUndoCount() + 1 == undo) {
                ASSERT_FALSE(undone.empty()) << "an undo beyond the history's start";
                redone.push_back(model);
                model = undone.back();
                undone.pop_back();
            }
            break;
        case Step::Redo:
            Key(window, QKeyCombination(Qt::ControlModifier, Qt::Key_Y));
            if (history.GetUndoCount() == undo + 1) {
                ASSERT_FALSE(redone.empty()) << "a redo of nothing undone";
                undone.push_back(model);
                model = redone.back();
                redone.pop_back();
            }
            break;
        case Step::AddBoundary:
            (void)stage.OnMenuCommand(32798);
            if (rows > 0) {
                edited = model;
                std::vector<int64_t>& b = (*edited)[piece].boundaries;
                b.insert(std::upper_bound(b.begin(), b.end(), cursor), cursor);
            }
            break;
        case Step::DeleteBoundary:
        case Step::MoveBoundary: {
            int32_t count = 0;
            const int32_t* elements = editing->GetElementSelectInfo().GetSelectedElements(&count);
            CMtSoundElement* owner = count > 0 ? song->GetElement(elements[0], 0) : nullptr;
            if (owner == nullptr || owner->GetTrackBoundaryCount() == 0)
                break;
            const int index = pick(owner->GetTrackBoundaryCount());
            const double from = owner->GetTrackBoundary(index);
            edited = model;
            std::vector<int64_t>& b = (*edited)[piece].boundaries;
            ASSERT_LT(static_cast<size_t>(index), b.size());
            if (step == Step::DeleteBoundary) {
                stage.DispatchCommand({"Edit", "DeleteTB", {}, {elements[0]}, {from, 0.0}});
                b.erase(b.begin() + index);
            } else {
                // Up to a second either way, as a drag of the mark does.
                const int64_t by = pick(88200) - 44100;
                stage.DispatchCommand({"Edit", "MoveTB", {}, {elements[0]}, {from, from + static_cast<double>(by)}});
                // Where the boundary may not go, the move takes it away.
                const int64_t old = b[static_cast<size_t>(index)];
                if (MayPlace(model, piece, old + by, old))
                    b[static_cast<size_t>(index)] += by;
                else
                    b.erase(b.begin() + index);
                std::sort(b.begin(), b.end());
            }
            break;
        }
        case Step::Detect: {
            if (!Usable(stage, 32800))
                break;
            const size_t asked = messages.shown.size();
            (void)stage.OnMenuCommand(32800);
            ASSERT_TRUE(PumpUntil([&] { return history.GetUndoCount() != undo || messages.shown.size() > asked; },
                                  "the end of the detection", 60));
            QApplication::processEvents();
            if (history.GetUndoCount() == undo)
                break;
            // The detection is an edit also where it finds nothing. It takes the
            // piece's boundaries away and divides half a second (its offset) before
            // every piece of sound after a pause, give or take the level window's few
            // frames.
            const Piece& p = model[piece];
            CMtSoundElement* owner = Elements(stage)[piece];
            std::vector<int64_t> found;
            for (int b = 0; b < owner->GetTrackBoundaryCount(); ++b)
                found.push_back(static_cast<int64_t>(owner->GetTrackBoundary(b) - owner->GetStart()));
            for (const int64_t b : found) {
                const int64_t source = p.mediaStart + b + 22050;
                const int64_t next = (source + (kPiece + kPause) / 2) / (kPiece + kPause) * (kPiece + kPause);
                ASSERT_TRUE(p.source->pauses) << "a boundary detected at " << b << " in " << p.source->name;
                ASSERT_NEAR(static_cast<double>(source), static_cast<double>(next), 32.0) << "a boundary detected at " << b;
            }
            edited = model;
            (*edited)[piece].boundaries = found;
            if (!found.empty())
                ++reached["boundaries detected"];
            break;
        }
        case Step::Divide:
            if (Usable(stage, 32797)) {
                (void)stage.OnMenuCommand(32797);
                edited = model;
                const Model parts = Divided(model[piece]);
                edited->erase(edited->begin() + static_cast<ptrdiff_t>(piece));
                edited->insert(edited->begin() + static_cast<ptrdiff_t>(piece), parts.begin(), parts.end());
            }
            break;
        case Step::MoveEarlier:
        case Step::MoveLater: {
            const uint32_t id = step == Step::MoveEarlier ? 32807 : 32808;
            if (Usable(stage, id)) {
                (void)stage.OnMenuCommand(id);
                const size_t other = step == Step::MoveEarlier ? piece - 1 : piece + 1;
                if (other < model.size()) {
                    edited = model;
                    std::swap((*edited)[piece], (*edited)[other]);
                }
            }
            break;
        }
        case Step::Fade:
            if (rows > 0) {
                fadeIn = pick(2);
                fadeOut = pick(2);
                (void)stage.OnMenuCommand(32830);
                edited = model;
                (*edited)[piece].fadeIn = fadeIn * 44100;
                (*edited)[piece].fadeOut = fadeOut * 44100;
            }
            break;
        case Step::Normalize:
            // A converted song's peak is the resampler's (its ringing at the ramp's wraps),
            // not a source's: the test normalizes only songs it knows to the sample. A
            // silent song is not lifted: its sources' silence stays, and a normalize's
            // file of it holds that normalize's dither alone, which the next one would
            // lift to full scale (seed 321 of 200 steps).
            if (rows > 0 && !model[piece].Converted() && Peak(model[piece]) > 0 && Usable(stage, 32779)) {
                (void)stage.OnMenuCommand(32779);
                // The job runs on its worker and ends as one edit.
                ASSERT_TRUE(PumpUntil([&] { return history.GetUndoCount() != undo; }, "the normalized song", 60));
                QApplication::processEvents();
                edited = model;
                Piece& normalized = (*edited)[piece];
                const double gain = 1.0 / Peak(model[piece]);
                normalized.rounding = normalized.rounding * gain / normalized.gain + 1.5;
                normalized.gain = gain;
            }
            break;
        case Step::Title:
            if (rows > 0)
                stage.DispatchCommand({"Edit", "ChangePlaylistTrackTitle", {"T" + std::to_string(n), "", ""}, {row}, {}});
            edited = model;
            break;
        case Step::ProjectStep:
            changed = true;
            Go(stage, "Step0");
            Go(stage, "Step2");
            ASSERT_EQ(Frames(stage), before) << "a visit to the project step changed the song";
            break;
        case Step::SaveAndReopen:
        case Step::SaveAsNew:
        case Step::FullDiskSave: {
            if (step == Step::SaveAsNew) {
                // Under a name of its own through the save-as dialog.
                const fs::path saved = SaveAs(stage, "Copy" + std::to_string(++savedAs));
                ASSERT_FALSE(saved.empty()) << "the save under a new name failed";
                file = saved;
                ASSERT_EQ(SavedDiffers(ReadText(file), model), "") << "the project saved as" << Describe(model);
            } else if (step == Step::FullDiskSave) {
                ASSERT_NO_FATAL_FAILURE(saveOnAFullDisk(before));
            } else {
                saveTheSession();
            }
            if (HasFatalFailure())
                return;
            reopen(before);
            if (HasFatalFailure())
                return;
            changed = true;
            break;
        }
        case Step::UndoAll: {
            changed = undo > 0;
            for (int guard = 0; history.GetUndoCount() > 0 && guard < 500; ++guard) {
                const size_t count = history.GetUndoCount();
                Key(window, QKeyCombination(Qt::ControlModifier, Qt::Key_Z));
                QApplication::processEvents();
                if (history.GetUndoCount() + 1 == count && !undone.empty()) {
                    redone.push_back(model);
                    model = undone.back();
                    undone.pop_back();
                }
            }
            ASSERT_EQ(Frames(stage), firstFrames) << "undoing the whole history gives another song" << trail;
            ASSERT_EQ(model, first) << "the history undone is not the one done";
            ASSERT_EQ(Differs(stage, model), "") << "all undone" << trail << "\nexpected" << Describe(model);
            ASSERT_EQ(Broken(stage), "") << "all undone" << trail;
            // The edits undone here are done again (not those undone before).
            for (int guard = 0; history.GetUndoCount() < undo && guard < 500; ++guard) {
                const size_t count = history.GetUndoCount();
                Key(window, QKeyCombination(Qt::ControlModifier, Qt::Key_Y));
                QApplication::processEvents();
                if (history.GetUndoCount() == count + 1 && !redone.empty()) {
                    undone.push_back(model);
                    model = redone.back();
                    redone.pop_back();
                }
            }
            ASSERT_EQ(Frames(stage), before) << "redoing the undone history gives another song" << trail;
            break;
        }
        }
        // The added boundaries reach the time line through posted messages.
        QApplication::processEvents();
        // An edit the program recorded is the expected one; one it refused leaves the song.
        if (edited.has_value() && history.GetUndoCount() == undo + 1) {
            undone.push_back(was);
            redone.clear();
            model = *edited;
        }
        changed = changed || history.GetUndoCount() != undo || Frames(stage) != before;
        if (changed)
            ++reached[kStepNames[static_cast<int>(step)]];
        trail += std::string(" ") + kStepNames[static_cast<int>(step)];
        ASSERT_EQ(Broken(stage), "") << "after" << trail << "\nbefore:\n" << before << "\nnow:\n" << Frames(stage);
        ASSERT_EQ(Differs(stage, model), "") << "after" << trail << "\nexpected" << Describe(model) << "\nbefore:\n"
                                             << before << "\nnow:\n" << Frames(stage);
    }

    // The saved project holds the session's song, every take that was kept with it.
    if (recording)
        saveTheSession();

    // A CD takes no track under 4.5 seconds: for the disc the user takes away the
    // boundary after (or before) each short track, then the songs still short, as long
    // as another song stays.
    if (KindOf(seed) == Kind::CdImage)
        for (int guard = 0; guard < 100; ++guard) {
            const std::vector<ModelTrack> tracks = TracksOf(model);
            size_t found = 0;
            while (found < tracks.size() && tracks[found].to - tracks[found].from >= kCdTrack)
                ++found;
            if (found == tracks.size() || (model.size() == 1 && model[0].boundaries.empty()))
                break;
            const ModelTrack track = tracks[found];
            Piece& p = model[track.piece];
            ASSERT_TRUE(Pick(stage, static_cast<int>(found)));
            if (!p.boundaries.empty()) {
                const int64_t at = track.to < p.length ? track.to : track.from - 1;
                const auto k = std::find(p.boundaries.begin(), p.boundaries.end(), at);
                ASSERT_NE(k, p.boundaries.end());
                int32_t count = 0;
                const int32_t* selected = editing->GetElementSelectInfo().GetSelectedElements(&count);
                ASSERT_GT(count, 0);
                CMtSoundElement* owner = Song(stage)->GetElement(selected[0], 0);
                ASSERT_NE(owner, nullptr);
                const double frame = owner->GetStart() + static_cast<double>(at);
                stage.DispatchCommand({"Edit", "DeleteTB", {}, {selected[0]}, {frame, 0.0}});
                p.boundaries.erase(k);
            } else {
                Key(window, QKeyCombination(Qt::Key_Delete));
                model.erase(model.begin() + static_cast<ptrdiff_t>(track.piece));
            }
            QApplication::processEvents();
            ASSERT_EQ(Differs(stage, model), "") << "making the tracks long enough for a CD" << Describe(model);
            ASSERT_EQ(Broken(stage), "") << "making the tracks long enough for a CD";
        }
    if (file.empty())
        file = SaveAs(stage, "Session");
    else
        ASSERT_TRUE(stage.SaveProject());
    ASSERT_FALSE(file.empty());
    const std::string xml = ReadText(file);
    ASSERT_EQ(SavedDiffers(xml, model), "") << "the saved project" << Describe(model);
    const Kind kind = KindOf(seed);
    ++reached[kKindNames[static_cast<int>(kind)]];
    WriteAndCompare(stage, kind, model, "seed " + std::to_string(seed) + " after" + trail + "\nexpected" + Describe(model));
}

void RandomSessionProgramTest::WriteAndCompare(CZuStageCustom& stage, Kind kind, const Model& model,
                                               const std::string& where)
{
    SCOPED_TRACE(std::string(kKindNames[static_cast<int>(kind)]) + ", " + where);
    const std::vector<ModelTrack> tracks = TracksOf(model);

    Go(stage, "Step3");
    CLDSelectOutputMain* main = OutputMain(stage);
    ASSERT_NE(main, nullptr);
    std::vector<fs::path> written;
    std::vector<Wave> discTracks;
    if (kind == Kind::CdImage) {
        const bool tooShort = std::any_of(tracks.begin(), tracks.end(), [](const ModelTrack& t) { return t.to - t.from < kCdShortest; });
        ASSERT_NO_FATAL_FAILURE(WriteDisc(stage, *main, discTracks, tooShort));
        if (tooShort)
            return;
    } else
        ASSERT_NO_FATAL_FAILURE(WriteFiles(stage, *main, kind, written));
    ASSERT_EQ(std::max(written.size(), discTracks.size()), tracks.size());
    for (size_t t = 0; t < tracks.size(); ++t) {
        SCOPED_TRACE(kind == Kind::CdImage ? "track " + std::to_string(t + 1) : written[t].filename().string());
        const Piece& p = model[tracks[t].piece];
        const int64_t frames = tracks[t].to - tracks[t].from;
        // The expected level of the file's frame f, and whether it is known to the frame
        // (not converted, not in a fade).
        const auto expected = [&](int64_t f, int c) { return RawLevel(p, tracks[t].from + f, c) * p.gain; };
        // The first file rises from silence in its first 0.1 s, as playback does; each
        // element's sound starts with the 5 ms join ramp, also where a file starts inside
        // one (the run seeks there).
        const int64_t from = t == 0 ? 4410 : 221;
        const auto exact = [&](int64_t f) {
            return f >= from && tracks[t].from + f >= 221 && !p.Converted() && !InFade(p, tracks[t].from + f);
        };
        // Where a signature is read: about the first, the middle and the last second.
        const std::vector<int64_t> looks = {std::min<int64_t>(44100 / 2, frames - 1), frames / 2, std::max<int64_t>(frames - 44100 / 2, 0)};
        // A tone's song by the tone: over 0.1 s about each look (away from the file's
        // start and the fades) its level on both sides within 0.03 of the expected,
        // and no other tone source's frequency in it. `level(f, c)` is the file's sound.
        const auto expectTone = [&](const std::function<double(int64_t, int)>& level, double wanted) {
            for (const int64_t look : looks) {
                const int64_t a = std::max<int64_t>(look - 2205, std::max<int64_t>(from, 4410));
                const int64_t b = std::min<int64_t>(a + 4410, frames - 441);
                if (b - a < 2205 || InFade(p, tracks[t].from + a) || InFade(p, tracks[t].from + b))
                    continue;
                for (int c = 0; c < 2; ++c) {
                    std::vector<double> values;
                    for (int64_t f = a; f < b; ++f)
                        values.push_back(level(f, c));
                    EXPECT_NEAR(pooltest::ToneAmplitude(values, 44100, p.source->tone, 0), wanted, 0.03)
                        << p.source->name << "'s tone at frame " << a << " side " << c;
                    for (const Source& other : kSources)
                        if (other.tone > 0 && other.id != p.source->id) {
                            EXPECT_LT(pooltest::ToneAmplitude(values, 44100, other.tone, 0), 0.02)
                                << other.name << "'s tone in " << p.source->name << " at frame " << a;
                        }
                }
                ++reached["tone compared"];
            }
        };
        if (kind == Kind::Dsf) {
            const std::vector<uint8_t> bytes = pooltest::ReadAll(written[t].string());
            ASSERT_GE(bytes.size(), 92u);
            EXPECT_EQ(pooltest::Le(bytes, 28 + 36, 8), static_cast<uint64_t>(frames) * 64);
            if (p.Tone()) {
                // The DSD sound at half the PCM level, as below.
                expectTone([&](int64_t f, int c) { return c == 0 ? DsfLevel(bytes, f, 1).first : DsfLevel(bytes, f, 1).second; },
                           p.source->amplitude * p.gain / 2);
                continue;
            }
            // The level over 10 ms at the first, middle and last second, against the
            // expected over the same frames at half scale. The first file's DSD sound is
            // still below its level 0.2 s in (seed 29 of 60 steps: -0.119 for -0.202),
            // so its first look is at 1 s.
            // Each window lies where the source runs smoothly: the DSD sound's filters
            // smear a jump over more frames than the PCM's.
            const int64_t window = 441;
            for (int64_t at : {std::min<int64_t>(t == 0 ? 44100 : 4410, frames - window), frames / 2, frames - 44100}) {
                for (int guard = 0; guard < 8000 && !Smooth(p, tracks[t].from + at, tracks[t].from + at + window); ++guard)
                    ++at;
                if (at < from || at + window > frames || InFade(p, tracks[t].from + at) ||
                    InFade(p, tracks[t].from + at + window) || !Smooth(p, tracks[t].from + at, tracks[t].from + at + window))
                    continue;
                double levels[2] = {0, 0};
                for (int64_t f = at; f < at + window; ++f)
                    for (int c = 0; c < 2; ++c)
                        levels[c] += expected(f, c) / 2 / static_cast<double>(window);
                const auto [left, right] = DsfLevel(bytes, at, window);
                EXPECT_NEAR(left, levels[0], 0.02) << "left at frame " << at;
                EXPECT_NEAR(right, levels[1], 0.02) << "right at frame " << at;
            }
            continue;
        }
        Wave wave = kind == Kind::CdImage ? discTracks[t] : ReadWave(written[t]);
        if (kind == Kind::CdImage) {
            // A track of the disc fills its last sector.
            ASSERT_GE(wave.Frames(), frames);
            ASSERT_LT(wave.Frames(), frames + 588);
            wave.samples.resize(static_cast<size_t>(frames) * 2);
        }
        const int bits = kind == Kind::CdWave || kind == Kind::CdImage ? 16 : 24;
        ASSERT_EQ(wave.bits, bits);
        ASSERT_EQ(wave.rate, 44100);
        ASSERT_EQ(wave.channels, 2);
        ASSERT_EQ(wave.Frames(), frames);
        // Within a step in the project's format (the master volume glides to 1 over
        // seconds); the noise-shaped word length reduction within 6 steps, which still
        // tells every frame of a 16-bit source and every 24th of a 24-bit one. A
        // normalized song is read from the normalize's own file, in the word length of
        // its source (dithered): within the file's own steps (`rounding`, 1.5 after one
        // normalize), half a step for the expected sample's rounding, and 0.01 % of the
        // level.
        const double scale = bits == 24 ? 8388608.0 : 32768.0;
        const int32_t tolerance = bits == 24 ? 1 : 6;
        const double normalized = p.source->bits == 16 ? scale / 32768.0 : scale / 8388608.0;
        int wrong = 0;
        for (int64_t f = 0; f < frames && wrong < 5; ++f)
            for (int c = 0; c < 2 && exact(f); ++c) {
                const auto want = static_cast<int32_t>(std::lround(expected(f, c) * scale));
                // A recorded take's own rounding adds a step of 24 bits, which a
                // normalize scales with the take.
                const double own = p.source == &kRecorded ? p.gain * scale / 8388608.0 : 0.0;
                const double allowed = own + (p.gain == 1 ? tolerance : tolerance + (p.rounding + 0.5) * normalized + std::abs(want) * 1e-4);
                if (std::abs(wave.At(f, c) - want) > allowed) {
                    ADD_FAILURE() << "frame " << f << " (piece frame " << tracks[t].from + f << ") side " << c << ": "
                                  << wave.At(f, c) << " for " << want << " in" << Describe({p});
                    ++wrong;
                }
            }
        // Fades: the gain lies between 0 and 1, and rises through a fade-in and falls
        // through a fade-out (within the rounding of the file's word length).
        double last = -1;
        for (int64_t f = from; f < frames && wrong < 5; ++f) {
            const int64_t at = tracks[t].from + f;
            if (!InFade(p, at) || p.Converted()) {
                last = -1;
                continue;
            }
            const double want = expected(f, 0);
            if (std::abs(want) < 0.05)
                continue;
            const double gain = wave.At(f, 0) / scale / want;
            const bool rising = at < p.fadeIn;
            const bool both = at < p.fadeIn && at >= p.length - p.fadeOut;
            // Twice the file's own rounding, as a part of this frame's level.
            const double slack = 0.002 + 2.0 * tolerance / (std::abs(want) * scale);
            if (gain < -slack || gain > 1 + slack ||
                (!both && last >= 0 && (rising ? gain < last - slack : gain > last + slack))) {
                ADD_FAILURE() << "frame " << f << " (piece frame " << at << ") in a fade: gain " << gain << " after " << last;
                ++wrong;
            }
            last = gain;
        }
        // A converted song by its signature: the left side's ramp tells the frame of the
        // source within 3 frames, the right side its file and frame within 4 steps of the
        // source's word length (and 0.01 % of the level), away from the ramp's wraps.
        if (p.Tone())
            expectTone([&](int64_t f, int c) { return wave.At(f, c) / scale; }, p.source->amplitude * p.gain);
        if (p.Converted() && !p.Tone() && !InFade(p, 0))
            for (int64_t at : looks) {
                const double ratio = p.source->rate / kRate;
                const double sourceScale = p.source->bits == 24 ? 8388608.0 : 32768.0;
                const int64_t period = RampPeriod(*p.source);
                const auto sourceFrame = [&](int64_t f) { return static_cast<double>(p.mediaStart + tracks[t].from + f) * ratio; };
                // Forward to a frame 300 source frames from a wrap.
                for (int guard = 0; guard < 4000 && at + 1 < frames; ++guard, ++at) {
                    const auto phase = static_cast<int64_t>(sourceFrame(at)) % period;
                    if (phase > 300 && phase < period - 300)
                        break;
                }
                if (at < from || InFade(p, tracks[t].from + at))
                    continue;
                // The output's steps in the source's word length (a 16-bit file of a 24-bit
                // source holds 256 of them in one, and 6 of its own).
                const double coarse = bits == 16 && p.source->bits == 24 ? 6.0 * 256.0 : 0.0;
                const double left = wave.At(at, 0) / scale * sourceScale / p.gain;
                const double step = p.source->bits == 24 ? 64.0 : 8.0;
                const double low = p.source->bits == 24 ? -4000000.0 : -30000.0;
                const double wanted = std::fmod(sourceFrame(at), static_cast<double>(period));
                // The resampler's pass band holds the level within 0.01 %.
                EXPECT_NEAR((left - low) / step, wanted, 3.0 + (coarse + std::abs(left) * 1e-4) / step)
                    << "the ramp at frame " << at << " of the converted " << p.source->name;
                const double right = wave.At(at, 1) / scale * sourceScale / p.gain;
                const double rightWanted = SourceSample(*p.source, static_cast<int64_t>(std::llround(sourceFrame(at))), 1);
                EXPECT_NEAR(right, rightWanted, 4.0 + coarse + std::abs(rightWanted) * 1e-4) << "the level at frame " << at << " of the converted "
                                                              << p.source->name;
            }
    }
}

// The CD recorder without hardware as the run's target, disc at once: its image's tracks.
// A song with a track under 4.5 seconds is refused with the message that a track is
// shorter than four seconds.
void RandomSessionProgramTest::WriteDisc(CZuStageCustom& stage, CLDSelectOutputMain& main, std::vector<Wave>& tracks,
                                         bool tooShort)
{
    for (const char* extension : {".bin", ".cue", ".cdt"})
        fs::remove(disc.string() + extension);
    // The drive reports its disc a moment after the step shows; until then the step
    // takes no CD target.
    auto* box = dynamic_cast<platform::ui::stage::CZuItemComboBox*>(stage.FindItem("ComboOutputDisc", "CZuItemComboBox"));
    ASSERT_NE(box, nullptr);
    auto last = std::chrono::steady_clock::now() - std::chrono::seconds(1);
    ASSERT_TRUE(PumpUntil(
        [&] {
            if (box->GetCount() == 0 || std::chrono::steady_clock::now() - last < std::chrono::milliseconds(500))
                return false;
            last = std::chrono::steady_clock::now();
            box->SetCurSel(0);
            stage.DispatchCommand({"Step3Main", "OnDiscSetting", {"", "", ""}, {}, {}});
            return Output(stage).GetOutputKind() == kOutputCdr;
        },
        "the CD target"));
    auto* methods = dynamic_cast<platform::ui::stage::CZuItemComboBox*>(stage.FindItem("ComboSelectCDROnWriteType", "CZuItemComboBox"));
    ASSERT_NE(methods, nullptr);
    const int method = methods->FindStringExact(LoadMessageText(11067)); // disc at once
    ASSERT_GE(method, 0);
    methods->SetCurSel(method);
    stage.DispatchCommand({"SelectCDR", "OnWriteType", {"", "", ""}, {}, {}});
    // No second disc of the same. A drive that still knows the disc of an earlier session
    // (its image is gone: the disc is blank again) is asked to eject it and looks again.
    outputtest::ScriptedBoxes boxes([](const std::string& text) {
        return text == LoadMessageText(11113) ? IDNO : text == LoadMessageText(11084) ? IDYES : IDOK;
    });
    ASSERT_TRUE(stage.FindItem("ButtonOutputStart")->IsEnabled());
    stage.DispatchCommand({"Step3Main", "OnOutputStart", {"", "", ""}, {}, {}});
    if (tooShort) {
        ASSERT_TRUE(PumpUntil([&] { return !boxes.texts.empty(); }, "the message of the short track"));
        EXPECT_EQ(boxes.texts, std::vector<std::string>{"A track is shorter than four seconds."});
        ++reached["short track refused for a CD"];
        return;
    }
    ASSERT_TRUE(PumpUntil([&] { return main.IsObserving(); }, "the write to start"));
    ASSERT_TRUE(PumpUntil([&] { return !main.IsObserving(); }, "the end of the write", 300));
    ASSERT_TRUE(fs::exists(disc.string() + ".bin")) << ::testing::PrintToString(boxes.texts);
    tracks = DiscTracks(disc);
    for (const char* extension : {".bin", ".cue", ".cdt"})
        fs::remove(disc.string() + extension);
}

// WAVE or DSF files into a new folder: the written files in their names' order.
void RandomSessionProgramTest::WriteFiles(CZuStageCustom& stage, CLDSelectOutputMain& main, Kind kind,
                                          std::vector<fs::path>& written)
{
    uitest::BoxAnswerer boxes(IDOK, [](CAutoCloseMessageBox&) {});
    const fs::path target = sandbox.Root() / "written";
    fs::remove_all(target);
    fs::create_directories(target);
    if (kind == Kind::Dsf) {
        auto* files = dynamic_cast<platform::ui::stage::CZuItemComboBox*>(stage.FindItem("ComboOutputFile", "CZuItemComboBox"));
        ASSERT_NE(files, nullptr);
        ASSERT_EQ(files->GetCount(), 2);
        files->SetCurSel(1);
    }
    stage.DispatchCommand({"Step3Main", "OnFileSetting", {"", "", ""}, {}, {}});
    ASSERT_EQ(Output(stage).GetOutputKind(), kind == Kind::Dsf ? kOutputDsf : kOutputWave);
    if (kind == Kind::CdWave) {
        ASSERT_NO_FATAL_FAILURE(ChooseSixteenBitWaveFiles(stage));
    }
    ChooseFolderWhenShown(browserProbe, target);
    stage.DispatchCommand({kind == Kind::Dsf ? "SelectDsdFile" : "SelectWaveFile", "OnBrowse", {"", "", ""}, {}, {}});
    const fs::path folder = Output(stage).GetOutputFolder();
    ASSERT_TRUE(stage.FindItem("ButtonOutputStart")->IsEnabled());
    stage.DispatchCommand({"Step3Main", "OnOutputStart", {"", "", ""}, {}, {}});
    ASSERT_TRUE(PumpUntil([&] { return !main.IsObserving(); }, "the end of the run"));
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == (kind == Kind::Dsf ? ".dsf" : ".wav"))
            written.push_back(entry.path());
    std::sort(written.begin(), written.end());
}

void RandomSessionProgramTest::RunSessions(const std::vector<unsigned>& seeds, int steps)
{
    watchdogMs = 100000 + steps * 4000;
    const auto counts = [this](const std::map<std::string, int>& since) {
        std::string text;
        for (const auto& [what, n] : reached)
            if (n > (since.count(what) != 0 ? since.at(what) : 0))
                text += " " + what + ":" + std::to_string(n - (since.count(what) != 0 ? since.at(what) : 0));
        return text;
    };
    for (const unsigned seed : seeds) {
        const std::map<std::string, int> before = reached;
        bool ran = false;
        const int code = Run(DefaultProgramParts(), [&](CBrantwellDlg& window) {
            Session(window, seed, steps);
            ran = true;
            Finish(0);
        });
        ASSERT_EQ(code, 0) << "seed " << seed;
        ASSERT_TRUE(ran) << "seed " << seed;
        std::printf("seed %u reached%s\n", seed, counts(before).c_str());
        std::fflush(stdout);
        if (HasFailure())
            break;
    }
    std::printf("random sessions reached%s\n", counts({}).c_str());
}

// The fixed seeds in two halves, each a test of its own that a group's process runs in
// a share of ctest's time (the seeds the environment names run in the first).
TEST_F(RandomSessionProgramTest, WrittenFilesHoldTheEditedSongAfterRandomSessions)
{
    const std::vector<unsigned> seeds = Seeds();
    RunSessions(SeedsNamed() ? seeds : std::vector<unsigned>(seeds.begin(), seeds.begin() + static_cast<ptrdiff_t>(seeds.size() / 2)),
                StepCount());
}

// Each heavy test a suite of its own: ctest runs whole suites in one process.
class MoreRandomSessionProgramTest : public RandomSessionProgramTest {};
TEST_F(MoreRandomSessionProgramTest, WrittenFilesHoldTheEditedSongAfterMoreRandomSessions)
{
    const std::vector<unsigned> seeds = Seeds();
    if (SeedsNamed())
        GTEST_SKIP() << "the seeds the environment names run in the first half";
    RunSessions(std::vector<unsigned>(seeds.begin() + static_cast<ptrdiff_t>(seeds.size() / 2), seeds.end()), StepCount());
}

// Saves among the edits (after every third step): saves and reopens, saves under a new
// name, saves on a full disk, each kept or refused as a user expects; then the output.
class SavingSessionProgramTest : public RandomSessionProgramTest {};
TEST_F(SavingSessionProgramTest, SavesUnderAnyNameAndOnAFullDiskKeepTheProjectAndWhatItWrites)
{
    saveEvery = 3;
    RunSessions(SeedsNamed() ? Seeds() : std::vector<unsigned>{11, 32}, SeedsNamed() ? StepCount() : 9);
    if (!SeedsNamed()) {
        EXPECT_GT(reached["save as"], 0);
        EXPECT_GT(reached["save on a full disk"], 0);
        EXPECT_GT(reached["save and reopen"], 0);
    }
}

// Takes recorded from the recording panel on the private JACK server's ramp, among the
// session's other steps: each take's file holds the ramp without a gap, and the written
// files hold each take's stretch of it.
class RecordedSessionProgramTest : public RandomSessionProgramTest {};
TEST_F(RecordedSessionProgramTest, RecordedTakesInARandomSessionAreWrittenAsRecorded)
{
    ramptest::PacedRamp device("random-session", sandbox.Root());
    if (!device.SkipReason().empty())
        QVLD_JACK_UNAVAILABLE(device.SkipReason());
    ASSERT_TRUE(device.Ramp().Ok());
    UseSoundDevices(ramptest::TakeDevice(device.Ramp()), device.Server().Name());
    recording = true;
    ramp_ = &device;
    xruns = device.Ramp().Xruns();
    RunSessions({10}, 40);
    EXPECT_GT(reached["recorded take"], 1);
    EXPECT_GT(reached["take ended early"], 0);
    EXPECT_GT(reached["save and reopen"], 0);
}

} // namespace

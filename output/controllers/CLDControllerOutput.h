/*
 * Gives the output step's views and its disc division one abstract interface to work through, so
 * that they need not know the mastering device behind it. The output kind set with SetOutputKind
 * steers the size of a track, the disc division that is handed out and the target prepared for a
 * run. Starting, stopping and erasing have no method here: they are requested by sending the
 * message ids below to the window from GetNotifyWindow. Disc divisions travel as packed ranges in
 * a map keyed by the disc number, counted from 0.
 */
#pragma once
// The output step's controller as its views and workers reach it. The workers also
// send window messages to its hidden window (GetNotifyWindow).

#include "platform/Result.h"
#include "platform/messages/Message.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class CLDProject;
class CLDViewOutput;
class CBWDiskBoundary;

// Output kinds.
inline constexpr int32_t kOutputNone = 0;
inline constexpr int32_t kOutputCdr = 1;
inline constexpr int32_t kOutputWave = 2;
inline constexpr int32_t kOutputDsf = 3;
inline constexpr int32_t kOutputDsdDisc = 4;
// The implementation prepares no target for this kind, so a start request made while it is
// selected is answered with 1, the failure result.
inline constexpr int32_t kOutputDvra1000 = 5;

// Messages of the hidden window (fixed ids below the registered range).
inline constexpr platform::MessageId kOutputMsgStartOutput = 6026;
// Stop, like start and erase, answers 0 on success and 1 on failure, so the result must not be
// read as a boolean for success.
inline constexpr platform::MessageId kOutputMsgStopOutput = 6027;
inline constexpr platform::MessageId kOutputMsgStartErase = 6031;
inline constexpr platform::MessageId kOutputMsgRefreshMedia = 6034;
// A positive lParam delays the check by that value on a window timer; zero or less checks at once.
inline constexpr platform::MessageId kOutputMsgCheckCapacity = 6036;
inline constexpr platform::MessageId kOutputMsgCheckTrackLength = 6038;
// Shows a warning when a track name has more than 16 characters or one outside ASCII.
inline constexpr platform::MessageId kOutputMsgCheckTrackNames = 6039;

// A disc's tracks: bits 0..15 the first, bits 16..31 the last (zero-based, inclusive).
using DiscRanges = std::map<int32_t, uint32_t>;
// Tracks 3 to 7 become 0x00070003. Each half has 16 bits, so track numbers must stay within 0 to
// 65535; the mask keeps a larger first track from spilling into the half of the last.
[[nodiscard]] inline uint32_t MakeDiscRange(int32_t first, int32_t last)
{
    return (static_cast<uint32_t>(last) << 16) | (static_cast<uint32_t>(first) & 0xFFFFu);
}
[[nodiscard]] inline int32_t DiscFirst(uint32_t range) { return static_cast<int32_t>(range & 0xFFFFu); }
[[nodiscard]] inline int32_t DiscLast(uint32_t range) { return static_cast<int32_t>(range >> 16); }

// Text, list and number results come back through pointers, while HRESULT or bool tells whether
// they could be obtained. Methods that return int32_t for a question answer with 0 or non-zero.
class CLDControllerOutput {
public:
    virtual ~CLDControllerOutput() = default;
    virtual void AddView(CLDViewOutput* view) = 0;
    virtual void RemoveView(CLDViewOutput* view) = 0;
    virtual void SetProject(CLDProject* project) = 0;
    [[nodiscard]] virtual CLDProject* GetProject() const = 0;
    // The object belongs to the controller and depends on the output kind: DSD discs have their
    // own division, the other kinds share one. OnEnd destroys both, so the pointer must not be
    // kept beyond it.
    [[nodiscard]] virtual CBWDiskBoundary* GetDiskBoundary() = 0;
    virtual HRESULT OnStart() = 0;
    [[nodiscard]] virtual int32_t IsStarted() const = 0;
    [[nodiscard]] virtual int32_t IsDeviceOpen() const = 0;
    virtual HRESULT OnEnd() = 0;
    virtual HRESULT OnEnter() = 0;
    virtual HRESULT OnLeave() = 0;
    [[nodiscard]] virtual platform::TargetHandle GetNotifyWindow() const = 0;
    // The chosen disc also decides which tracks GetDiscTrackRange reports.
    virtual HRESULT SetOutputDiscId(int32_t id) = 0;
    virtual HRESULT GetOutputDiscId(int32_t* id) = 0;
    virtual void SetOutputKind(int32_t kind) = 0;
    [[nodiscard]] virtual int32_t GetOutputKind() const = 0;
    virtual void SetUseTQR(int32_t flag) = 0;
    [[nodiscard]] virtual int32_t GetUseTQR() const = 0;
    // Judges the project's own word length, not the output format chosen for the run.
    virtual HRESULT IsHighResolutionSource(int32_t* high) = 0;
    [[nodiscard]] virtual int32_t GetTrackCount() const = 0;
    // Returns the number of the selected disc, or -1 when there is no project or no range for it;
    // the two outputs are left alone in that case.
    virtual int32_t GetDiscTrackRange(int32_t* first, int32_t* last) = 0;
    [[nodiscard]] virtual int32_t GetTrackSeconds(int32_t track) = 0;
    virtual HRESULT GetTrackTimes(int32_t track, double* start, double* end) const = 0;
    virtual HRESULT GetTrackTexts(int32_t track, std::string* name, std::string* title, std::string* artist) const = 0;
    // With discUnits set, the size is what the track takes on a disc, otherwise what it takes in
    // the current output format. For a DSD disc the flag makes no difference.
    virtual HRESULT GetTrackBytes(int32_t track, int32_t discUnits, double* bytes) const = 0;
    virtual void WriteLog(const char* format, ...) __attribute__((format(printf, 2, 3))) = 0;
    virtual HRESULT GetLastErrorCode(int32_t* code) = 0;
    [[nodiscard]] virtual std::string FormatTime(int32_t seconds, int32_t withHours) const = 0;
    // The two flags are only ever set to true, so the caller has to start them at false.
    virtual bool CheckTrackSizes(double capacity, bool* tooShort, bool* tooLarge) = 0;
    virtual bool CheckMediaCapacity(bool* tooShort, bool* tooLarge) = 0;
    virtual void DumpDiskBoundaries(const DiscRanges& ranges) = 0;
    // Passing -1 for firstDisc clears the map and divides the whole project. Another number keeps
    // the discs already in the map and writes from that disc on, beginning at firstTrack.
    virtual int32_t SetDiskBoundaries(double capacity, DiscRanges& ranges, int32_t firstDisc, int32_t firstTrack) = 0;
    // Moves one track across the border between disc - 1 and disc, to the later disc when toNext
    // is non-zero and to the earlier one when it is 0. Returns the number of discs afterwards,
    // also when nothing could be moved.
    virtual int32_t MoveDiskBoundary(double capacity, DiscRanges& ranges, int32_t disc, int32_t toNext) = 0;
    [[nodiscard]] virtual double GetTracksSeconds(int32_t from, int32_t to) = 0;
    [[nodiscard]] virtual double GetTracksBytes(int32_t from, int32_t to) = 0;
    virtual HRESULT IsEnoughHardDiskFreeSpace(int32_t* shortOfSpace) = 0;
    // On failure the outputs are set to 0; null pointers are accepted for total and totalTimeLeft.
    virtual HRESULT GetProgress(int32_t* progress, int32_t* timeLeft, int32_t* total, int32_t* totalTimeLeft) = 0;
    virtual HRESULT HalfFlushMastering() = 0;
    virtual HRESULT FlushMastering() = 0;
    // The files that the last FlushMastering removed.
    virtual HRESULT GetRemovedFiles(std::vector<std::string>* files) = 0;
    // The samples that the last run clipped converting DSD above 50 % modulation to PCM.
    virtual HRESULT GetClippedSampleCount(int64_t* count) = 0;
    virtual HRESULT PauseMastering(int32_t pause) = 0;
    virtual HRESULT SetOutputSoundQuality(int32_t channels, int32_t bits, int32_t rate) = 0;
    virtual HRESULT GetOutputSoundQuality(int32_t* channels, int32_t* bits, int32_t* rate) = 0;
    virtual HRESULT GetSampleRate(int32_t* rate) const = 0;
    [[nodiscard]] virtual int32_t IsMasteringRunning() = 0;
    virtual HRESULT GetSongChannels(int32_t* channels) const = 0;
    virtual void GetChannelChoices(std::vector<std::string>* texts, std::vector<std::string>* values) const = 0;
    virtual HRESULT GetDeviceState(int32_t* loaded) = 0;
    virtual HRESULT GetDeviceList(std::vector<std::string>* drives) = 0;
    virtual HRESULT SelectDevice(const std::string& drive) = 0;
    virtual void GetWriteMethods(std::vector<std::string>* texts, std::vector<int32_t>* ids) const = 0;
    virtual HRESULT SetWriteMethod(int32_t method) = 0;
    virtual HRESULT GetSupportedWriteSpeeds(std::vector<uint32_t>* speeds) = 0;
    virtual HRESULT SetWriteSpeed(int32_t speed) = 0;
    [[nodiscard]] virtual int32_t GetWriteSpeed() const = 0;
    virtual HRESULT GetMediaCapacity(double* bytes) = 0;
    virtual HRESULT GetCdMediaCapacity(double* bytes) = 0;
    virtual HRESULT IsWritableMedia(int32_t* writable) = 0;
    virtual HRESULT IsWritableDvd(int32_t* writable) = 0;
    virtual HRESULT IsMediaInserted(int32_t* inserted) = 0;
    virtual HRESULT IsNeedMediaFormat(int32_t* need, int32_t* rewritable, int32_t* blank) = 0;
    virtual HRESULT FlushMediaFormat() = 0;
    virtual HRESULT GetMediaType(int32_t* type) = 0;
    virtual HRESULT GetMediaState(int32_t* state) = 0;
    virtual HRESULT EjectMedia() = 0;
    virtual HRESULT GetSelectedDevice(std::string* drive) = 0;
    virtual HRESULT IsExceedCDTextMaxLength(int32_t* exceeds) = 0;
    virtual HRESULT GetDiscOutputBytes(int32_t disc, double* bytes) = 0;
    virtual HRESULT GetSupportedMediaType(int32_t* types) = 0;
    virtual void SetEraseMode(bool erase) = 0;
    [[nodiscard]] virtual bool GetEraseMode() const = 0;
    virtual void SetOutputFolder(const std::string& folder) = 0;
    [[nodiscard]] virtual std::string GetOutputFolder() const = 0;
    virtual void SetRegisterToLibrary(int32_t flag) = 0;
    [[nodiscard]] virtual int32_t GetRegisterToLibrary() = 0;
    virtual HRESULT IsRegistrableToDb(int32_t* registrable, int32_t which) = 0;
    virtual void GetBitsPerSampleChoices(std::vector<int32_t>* values, int32_t* selected) const = 0;
    virtual void GetSampleRateChoices(std::vector<int32_t>* values, int32_t* selected) const = 0;
    virtual HRESULT SetOutputChannels(int32_t channels) = 0;
    virtual HRESULT SetOutputBitsPerSample(int32_t bits) = 0;
    virtual HRESULT SetOutputSampleRate(int32_t rate) = 0;
    virtual HRESULT IsOutputFolderWritableDrive(int32_t* writable) = 0;
    virtual HRESULT IsExist4GigaBytesExceedTrack(int32_t* exists) = 0;
    virtual void SetUseExtensible(int32_t flag) = 0;
    // selectable tells whether the user may change the value; it is 1 only for stereo output with
    // 24 bits.
    virtual void GetUseExtensible(int32_t* value, int32_t* selectable) = 0;
    [[nodiscard]] virtual int32_t AreAllTracksLongEnough() = 0;
    [[nodiscard]] virtual int32_t AreTrackNamesValid() const = 0;
    // Settings.
    virtual bool GetMasteringTempPath(std::string* path) = 0;
    // The preferences' default folder of file output.
    virtual bool GetDefaultWaveFileOutputDir(std::string* path) = 0;
    virtual bool GetWaveFileOutputDir(std::string* path) = 0;
    virtual bool SetWaveFileOutputDir(const std::string& path) = 0;
    virtual bool GetRegisterToMarovane(uint32_t* value) = 0;
    virtual bool SetRegisterToMarovane(uint32_t value) = 0;
    virtual bool GetEnableTQR(uint32_t* value) = 0;
    virtual bool SetEnableTQR(uint32_t value) = 0;
    virtual bool GetAutoEject(uint32_t* value) = 0;
    virtual bool GetShowDsfRegist(uint32_t* value) = 0;
    virtual bool IsDsfInStandardConfiguration(uint32_t* value) = 0;
    virtual bool GetExtensible(uint32_t* value) = 0;
    virtual bool SetExtensible(uint32_t value) = 0;
    virtual bool GetLibraryMultiChannels(int32_t* value) = 0;
    [[nodiscard]] virtual int32_t IsTagsmithAvailable() = 0;
    virtual HRESULT StartTagsmith() = 0;
    [[nodiscard]] virtual int32_t IsDsdProject() const = 0;
};

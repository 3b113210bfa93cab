/*
 * Puts one interface between the views of the output step and a back end that may sit in a
 * loadable library. A binding makes the device and takes it back, and the controller asks for it
 * on first use, so a controller can exist with no device. Simple choices such as kind, folder and
 * erase mode are plain members that the accessors read back without asking the device. Views,
 * project and engine are borrowed pointers, while device, log, boundaries, downmix unit and window
 * are owned. The order of the data members at the end fixes how the owned parts are built and torn
 * down.
 */
#pragma once
// The output step's controller: owns the output device of the back end, keeps the
// output choices of the views, answers their questions about tracks and the medium,
// and turns the device's notices into calls on the views. Everything runs on the UI
// thread; the workers reach it by messages to its hidden window.

#include "output/controllers/CLDControllerOutput.h"

#include "platform/messages/MessageTarget.h"

#include <cstdarg>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>

// Declarations are enough here because the header uses these types through pointers only. A source
// file that creates or destroys the controller's CTraceLog or CEffectUnit must include their full
// definitions, as unique_ptr can't delete an incomplete type.
class CMdDevice;
class CTraceLog;
class CEffectUnit;
class ILDOutputEffectCatalogue;
class CProcessProc;
namespace platform {
class Module;
}

// How the controller gets a device: from libDevrix.so's two exports, or from the back
// end linked into the program.
class IDevrixBinding {
public:
    // Virtual because the controller holds the binding as a unique_ptr to this base and deletes it
    // through that.
    virtual ~IDevrixBinding() = default;
    // A new device, or null (the binding is then unloaded).
    [[nodiscard]] virtual CMdDevice* Create() = 0;
    // Each device goes back to the binding that made it, not to delete: it may come from a library
    // with its own allocator. The order is Create, Destroy, then Unload, since after unloading the
    // device's virtual functions may no longer be mapped.
    virtual void Destroy(CMdDevice* device) = 0;
    // Frees the library (no device may be left).
    virtual void Unload() = 0;
};

// libDevrix.so from folder, by absolute path only.
[[nodiscard]] std::unique_ptr<IDevrixBinding> MakeDevrixModuleBinding(std::filesystem::path folder);

class CLDControllerOutputImp final : public CLDControllerOutput {
public:
    // Takes over the binding. The two message ids are const members, so they must be set in the
    // initializer list.
    explicit CLDControllerOutputImp(std::unique_ptr<IDevrixBinding> binding);
    // Must be defined where CTraceLog and CEffectUnit are complete. The device has to go back
    // through m_binding in the body, as the members' own destructors don't touch a raw pointer.
    ~CLDControllerOutputImp() override;
    // A copy would hold the same raw device pointer and hand it back a second time. Declaring
    // these also suppresses moving, so the controller's address stays fixed for whoever keeps a
    // pointer to it.
    CLDControllerOutputImp(const CLDControllerOutputImp&) = delete;
    CLDControllerOutputImp& operator=(const CLDControllerOutputImp&) = delete;

    // Borrowed, not owned: the engine must outlive its use here, or be replaced with null first.
    void SetEngineObject(CProcessProc* engine) noexcept { m_engine = engine; }
    // The edit controller's effect catalogue the downmix unit is chosen from (null
    // while there is no edit controller); none by default.
    void SetEffectCatalogueSource(std::function<ILDOutputEffectCatalogue*()> source)
    {
        // Keeps the function instead of a catalogue pointer, so the catalogue can come and go with
        // the edit controller. Whatever the function captures must live as long as it is stored. A
        // unit already in m_downmix is left as it is. Calling an empty std::function throws, so
        // test it before use.
        m_catalogueSource = std::move(source);
    }
    // The downmix unit: made once from the catalogue's first 6-to-2 downmix that can be
    // had; null when there is none.
    [[nodiscard]] CEffectUnit* GetDownmixUnit();
    // The view is borrowed from m_views; the caller must not delete it.
    [[nodiscard]] CLDViewOutput* FindView(const std::string& name) const;
    HRESULT PrepareOutput();
    // The hidden window's messages; public for tests and the power-event source.
    intptr_t HandleMessage(platform::Message& message);
    intptr_t OnPowerBroadcast(uintptr_t wParam);
    static constexpr intptr_t kBroadcastQueryDeny = 0x424D5144;
    // The device, bound on first use; null when none can be had.
    [[nodiscard]] CMdDevice* Device();

    // CLDControllerOutput
    void AddView(CLDViewOutput* view) override;
    // m_views holds raw pointers, so a view has to be removed before it is destroyed, or later
    // calls on the views would reach freed memory.
    void RemoveView(CLDViewOutput* view) override;
    void SetProject(CLDProject* project) override;
    [[nodiscard]] CLDProject* GetProject() const override { return m_project; }
    // The result is borrowed from one of two owned boundaries, so ask again when needed instead of
    // keeping the pointer.
    [[nodiscard]] CBWDiskBoundary* GetDiskBoundary() override;
    HRESULT OnStart() override;
    [[nodiscard]] int32_t IsStarted() const override { return m_started; }
    [[nodiscard]] int32_t IsDeviceOpen() const override { return m_deviceOpen; }
    HRESULT OnEnd() override;
    HRESULT OnEnter() override;
    HRESULT OnLeave() override;
    [[nodiscard]] platform::TargetHandle GetNotifyWindow() const override;
    HRESULT SetOutputDiscId(int32_t id) override;
    HRESULT GetOutputDiscId(int32_t* id) override;
    void SetOutputKind(int32_t kind) override { m_kind = kind; }
    [[nodiscard]] int32_t GetOutputKind() const override { return m_kind; }
    void SetUseTQR(int32_t flag) override { m_useTqr = flag; }
    [[nodiscard]] int32_t GetUseTQR() const override { return m_useTqr; }
    // As with the other HRESULT queries, the result says whether the question could be answered
    // and the out parameter holds the answer. A failure is therefore not a "no", and the out value
    // shouldn't be relied on after one.
    HRESULT IsHighResolutionSource(int32_t* high) override;
    [[nodiscard]] int32_t GetTrackCount() const override;
    int32_t GetDiscTrackRange(int32_t* first, int32_t* last) override;
    // Whole seconds, so a fraction is lost for each track; over ten tracks the sum can be several
    // seconds off. Use the double from GetTracksSeconds or GetTrackTimes when the exact length
    // matters.
    [[nodiscard]] int32_t GetTrackSeconds(int32_t track) override;
    HRESULT GetTrackTimes(int32_t track, double* start, double* end) const override;
    HRESULT GetTrackTexts(int32_t track, std::string* name, std::string* title, std::string* artist) const override;
    // Sizes are doubles because an int32_t ends at 2,147,483,647 bytes, less than one DVD holds. A
    // double counts whole bytes exactly up to 2^53.
    HRESULT GetTrackBytes(int32_t track, int32_t discUnits, double* bytes) const override;
    // The attribute lets the compiler check arguments against the format. The hidden this counts
    // as argument 1, so the format is 2 and the variable arguments begin at 3.
    void WriteLog(const char* format, ...) override __attribute__((format(printf, 2, 3)));
    HRESULT GetLastErrorCode(int32_t* code) override;
    [[nodiscard]] std::string FormatTime(int32_t seconds, int32_t withHours) const override;
    bool CheckTrackSizes(double capacity, bool* tooShort, bool* tooLarge) override;
    bool CheckMediaCapacity(bool* tooShort, bool* tooLarge) override;
    void DumpDiskBoundaries(const DiscRanges& ranges) override;
    // The caller owns ranges and passes it by non-const reference, so it can be rewritten in
    // place; the controller has no DiscRanges member of its own.
    int32_t SetDiskBoundaries(double capacity, DiscRanges& ranges, int32_t firstDisc, int32_t firstTrack) override;
    int32_t MoveDiskBoundary(double capacity, DiscRanges& ranges, int32_t disc, int32_t toNext) override;
    [[nodiscard]] double GetTracksSeconds(int32_t from, int32_t to) override;
    [[nodiscard]] double GetTracksBytes(int32_t from, int32_t to) override;
    HRESULT IsEnoughHardDiskFreeSpace(int32_t* shortOfSpace) override;
    HRESULT GetProgress(int32_t* progress, int32_t* timeLeft, int32_t* total, int32_t* totalTimeLeft) override;
    HRESULT HalfFlushMastering() override;
    HRESULT FlushMastering() override;
    HRESULT GetRemovedFiles(std::vector<std::string>* files) override;
    // 64 bits because samples add up fast: six channels at 192000 Hz give 1,152,000 a second,
    // which would pass the int32_t limit after about 31 minutes.
    HRESULT GetClippedSampleCount(int64_t* count) override;
    HRESULT PauseMastering(int32_t pause) override;
    HRESULT SetOutputSoundQuality(int32_t channels, int32_t bits, int32_t rate) override;
    HRESULT GetOutputSoundQuality(int32_t* channels, int32_t* bits, int32_t* rate) override;
    HRESULT GetSampleRate(int32_t* rate) const override;
    [[nodiscard]] int32_t IsMasteringRunning() override;
    HRESULT GetSongChannels(int32_t* channels) const override;
    void GetChannelChoices(std::vector<std::string>* texts, std::vector<std::string>* values) const override;
    HRESULT GetDeviceState(int32_t* loaded) override;
    HRESULT GetDeviceList(std::vector<std::string>* drives) override;
    HRESULT SelectDevice(const std::string& drive) override;
    void GetWriteMethods(std::vector<std::string>* texts, std::vector<int32_t>* ids) const override;
    HRESULT SetWriteMethod(int32_t method) override;
    HRESULT GetSupportedWriteSpeeds(std::vector<uint32_t>* speeds) override;
    HRESULT SetWriteSpeed(int32_t speed) override;
    // Answers from the member, not from the drive, and gives 0 until a speed has been stored.
    [[nodiscard]] int32_t GetWriteSpeed() const override { return m_writeSpeed; }
    HRESULT GetMediaCapacity(double* bytes) override;
    HRESULT GetCdMediaCapacity(double* bytes) override;
    HRESULT IsWritableMedia(int32_t* writable) override;
    HRESULT IsWritableDvd(int32_t* writable) override;
    HRESULT IsMediaInserted(int32_t* inserted) override;
    HRESULT IsNeedMediaFormat(int32_t* need, int32_t* rewritable, int32_t* blank) override;
    HRESULT FlushMediaFormat() override;
    HRESULT GetMediaType(int32_t* type) override;
    HRESULT GetMediaState(int32_t* state) override;
    HRESULT EjectMedia() override;
    HRESULT GetSelectedDevice(std::string* drive) override;
    HRESULT IsExceedCDTextMaxLength(int32_t* exceeds) override;
    HRESULT GetDiscOutputBytes(int32_t disc, double* bytes) override;
    HRESULT GetSupportedMediaType(int32_t* types) override;
    void SetEraseMode(bool erase) override { m_eraseMode = erase; }
    [[nodiscard]] bool GetEraseMode() const override { return m_eraseMode; }
    void SetOutputFolder(const std::string& folder) override { m_outputFolder = folder; }
    [[nodiscard]] std::string GetOutputFolder() const override { return m_outputFolder; }
    void SetRegisterToLibrary(int32_t flag) override { m_registerToLibrary = flag; }
    [[nodiscard]] int32_t GetRegisterToLibrary() override;
    HRESULT IsRegistrableToDb(int32_t* registrable, int32_t which) override;
    void GetBitsPerSampleChoices(std::vector<int32_t>* values, int32_t* selected) const override;
    void GetSampleRateChoices(std::vector<int32_t>* values, int32_t* selected) const override;
    HRESULT SetOutputChannels(int32_t channels) override;
    HRESULT SetOutputBitsPerSample(int32_t bits) override;
    HRESULT SetOutputSampleRate(int32_t rate) override;
    HRESULT IsOutputFolderWritableDrive(int32_t* writable) override;
    HRESULT IsExist4GigaBytesExceedTrack(int32_t* exists) override;
    void SetUseExtensible(int32_t flag) override;
    void GetUseExtensible(int32_t* value, int32_t* selectable) override;
    [[nodiscard]] int32_t AreAllTracksLongEnough() override;
    [[nodiscard]] int32_t AreTrackNamesValid() const override;
    // From here several calls return bool instead of HRESULT. The senses are opposite: S_OK is 0,
    // so testing an HRESULT like a bool would read success as false.
    bool GetMasteringTempPath(std::string* path) override;
    bool GetDefaultWaveFileOutputDir(std::string* path) override;
    bool GetWaveFileOutputDir(std::string* path) override;
    bool SetWaveFileOutputDir(const std::string& path) override;
    bool GetRegisterToMarovane(uint32_t* value) override;
    bool SetRegisterToMarovane(uint32_t value) override;
    bool GetEnableTQR(uint32_t* value) override;
    bool SetEnableTQR(uint32_t value) override;
    bool GetAutoEject(uint32_t* value) override;
    bool GetShowDsfRegist(uint32_t* value) override;
    bool IsDsfInStandardConfiguration(uint32_t* value) override;
    bool GetExtensible(uint32_t* value) override;
    bool SetExtensible(uint32_t value) override;
    bool GetLibraryMultiChannels(int32_t* value) override;
    [[nodiscard]] int32_t IsTagsmithAvailable() override;
    HRESULT StartTagsmith() override;
    [[nodiscard]] int32_t IsDsdProject() const override;

private:
    HRESULT OpenDevice();
    void UnloadDevice();
    // The hidden window's messages from the workers and views; each answers the sender.
    intptr_t OnStartOutput();
    intptr_t OnStopOutput();
    intptr_t OnStartErase();
    intptr_t OnRefreshMedia();
    intptr_t OnCheckTrackLength();
    intptr_t OnCheckTrackNames();
    // Returns nothing, unlike the handlers above, so the caller has to supply the answer to the
    // message itself.
    void OnDevrixNotify(platform::Message& message);
    void OnDeviceChange(platform::Message& message);
    void OnCheckCapacity();
    // Whether a CD track of these frames at rate is too short (the back end's rule).
    [[nodiscard]] bool IsShortCdTrack(int32_t track) const;
    // View appears only in the return type and can't be deduced, so callers name it, as in
    // FindAs<SomeView>(name). The body isn't in the header, so it can be instantiated only where
    // its definition is visible.
    template <class View>
    [[nodiscard]] View* FindAs(const char* name) const;

    // Declared first and so destroyed last, which leaves the log in place while the other members
    // are torn down.
    std::unique_ptr<CTraceLog> m_log;
    std::unique_ptr<IDevrixBinding> m_binding;
    CMdDevice* m_device = nullptr; // owned through the binding
    CLDProject* m_project = nullptr;
    CProcessProc* m_engine = nullptr;
    std::unique_ptr<CBWDiskBoundary> m_cdBoundary;
    std::unique_ptr<CBWDiskBoundary> m_dsdBoundary;
    std::function<ILDOutputEffectCatalogue*()> m_catalogueSource;
    std::unique_ptr<CEffectUnit> m_downmix;
    std::vector<CLDViewOutput*> m_views;
    std::string m_outputFolder;
    // On by default, unlike the other flags here, so a view that never sets it still reads 1.
    int32_t m_useTqr = 1;
    int32_t m_useExtensible = 0;
    int32_t m_outputDiscId = 0;
    int32_t m_kind = kOutputNone;
    int32_t m_registerToLibrary = 0;
    int32_t m_started = 0;
    int32_t m_deviceOpen = 0;
    int32_t m_channels = 0, m_bits = 0, m_rate = 0;
    int32_t m_writeSpeed = 0;
    bool m_eraseMode = false;
    // Recursive, so a method holding it can call another that locks it too. It isn't mutable, so
    // the const methods can't lock it, and the inline accessors don't; those rely on staying on
    // the UI thread.
    std::recursive_mutex m_lock;
    // Fixed for the controller's life but known only at run time, so neither id can be a case
    // label: compare with if. Both are declared before m_window and so are set before a window
    // exists to receive them.
    const platform::MessageId m_notifyMessage;
    const platform::MessageId m_deviceChangeMessage;
    // Declared last, so it is built after and destroyed before the other members: a message that
    // arrives while the window exists finds them still alive.
    std::unique_ptr<platform::MessageTarget> m_window;
};

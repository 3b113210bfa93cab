/*
 * Turns calls on three automation interfaces into work on one open mixer device. A request gives
 * its line as a LineRef, by component type or by name, so one private helper can serve both kinds
 * of method. The lookup helpers return only a bool; the line, control and values in hand live in
 * members that the next lookup may replace. A line therefore has to be looked up before a control
 * on it, and a result that is needed later has to be copied first. None of this state has a lock.
 */
#pragma once
// One mixer control object: it opens one mixer device and drives its lines and controls
// through the mixer layer. Calls of one object come on one thread.

#include "mixer/QuenvarMixerControl.h"
#include "platform/audio/Mixer.h"

#include <memory>
#include <vector>

namespace mixer {

// The interface methods are noexcept but the private helpers are not, and their vectors can throw
// when memory runs out. An exception leaving an interface method would end the process, so it has
// to be caught inside and turned into an HRESULT.
class CWendalMixerDevice
    : public platform::ComObject<IQuenvarMixerControl, IQuenvarMixerControl2, IQuenvarMixerPlaybackLines> {
public:
    // The mixers are the system's cards.
    explicit CWendalMixerDevice(std::shared_ptr<platform::audio::IMixerSystem> system);

    HRESULT GetTypeInfoCount(uint32_t* count) noexcept override;
    HRESULT GetTypeInfo(uint32_t index, uint32_t locale, void** info) noexcept override;
    HRESULT GetIDsOfNames(const platform::IID& iid, const char16_t** names, uint32_t count, uint32_t locale,
                          int32_t* ids) noexcept override;
    HRESULT Invoke(int32_t id, const platform::IID& iid, uint32_t locale, uint16_t flags, void* params,
                   void* result, void* exception, uint32_t* argError) noexcept override;

    // There is no out parameter, so the return value is all that reaches the caller.
    HRESULT lGetMixerID() noexcept override;
    HRESULT fSelectMixerDevice(int32_t lMixerID, int32_t lNotifySinkWindow) noexcept override;
    HRESULT fIsSpeakerMuted(int32_t* pfMuted) noexcept override;
    HRESULT fIsCDMuted(int32_t* pfMuted) noexcept override;
    HRESULT fIsWaveOutMuted(int32_t* pfMuted) noexcept override;
    HRESULT fSpeakerMuteOff() noexcept override;
    HRESULT fSpeakerMuteOn() noexcept override;
    HRESULT fCDMuteOff() noexcept override;
    HRESULT fCDMuteOn() noexcept override;
    HRESULT fWaveOutMuteOff() noexcept override;
    HRESULT fWaveOutMuteOn() noexcept override;
    HRESULT fMidiMuteOff() noexcept override;
    HRESULT fMidiMuteOn() noexcept override;
    HRESULT fIsMidiMuted(int32_t* pfMuted) noexcept override;
    HRESULT fSetSpeakerVolume(int32_t lLeftVolume, int32_t lRightVolume) noexcept override;
    HRESULT fSetCDVolume(int32_t lLeftVolume, int32_t lRightVolume) noexcept override;
    HRESULT fSetWaveOutVolume(int32_t lLeftVolume, int32_t lRightVolume) noexcept override;
    HRESULT fGetSpeakerMinMaxVolume(int32_t* plMinimumVolume, int32_t* plMaximumVolume) noexcept override;
    HRESULT fGetCDMinMaxVolume(int32_t* plMinimumVolume, int32_t* plMaximumVolume) noexcept override;
    HRESULT fGetWaveOutMinMaxVolume(int32_t* plMinimumVolume, int32_t* plMaximumVolume) noexcept override;
    HRESULT fGetMidiMinMaxVolume(int32_t* plMinimumVolume, int32_t* plMaximumVolume) noexcept override;
    HRESULT fSetMidiVolume(int32_t lLeftVolume, int32_t lRightVolume) noexcept override;
    HRESULT fGetCDVolume(int32_t* plHowManyChannels, int32_t* plHowManyItemsPerChannel, int32_t* plSizeOfDataElement,
                         Int32Array* plData) noexcept override;
    HRESULT fGetSpeakerVolume(int32_t* plHowManyChannels, int32_t* plHowManyItemsPerChannel,
                              int32_t* plSizeOfDataElement, Int32Array* plData) noexcept override;
    HRESULT fGetWaveOutVolume(int32_t* plHowManyChannels, int32_t* plHowManyItemsPerChannel,
                              int32_t* plSizeOfDataElement, Int32Array* plData) noexcept override;
    HRESULT fGetMidiVolume(int32_t* plHowManyChannels, int32_t* plHowManyItemsPerChannel,
                           int32_t* plSizeOfDataElement, Int32Array* plData) noexcept override;
    HRESULT fSelectMIDIAsWaveInput() noexcept override;
    HRESULT fSelectCDAsWaveInput() noexcept override;
    HRESULT fEnableWaveInSelect(int32_t fEnable) noexcept override;
    HRESULT fRestoreDeviceWaveInList() noexcept override;
    HRESULT fStoreDeviceWaveInList() noexcept override;
    // The component type arrives signed here, while LineRef holds it unsigned. Converting keeps
    // the bits, so -1 becomes 4294967295.
    HRESULT MuteOn(int32_t lComponetType) noexcept override;
    HRESULT MuteOff(int32_t lComponentType) noexcept override;
    HRESULT IsMuted(int32_t lComponentType, int32_t* pfMuted) noexcept override;
    HRESULT fDeviceMuteByName(const BStr& strDeviceName, int32_t fMute) noexcept override;
    HRESULT fDeviceGetMinMaxVolumeByName(const BStr& strDeviceName, int32_t* plMinimumVolume,
                                         int32_t* plMaximumVolume) noexcept override;
    HRESULT fDeviceGetVolumeByName(const BStr& strDeviceName, int32_t* plHowManyChannels,
                                   int32_t* plHowManyItemsPerChannel, int32_t* plSizeOfDataElement,
                                   Int32Array* plData) noexcept override;
    HRESULT fDeviceSetVolumeByName(const BStr& strDeviceName, int32_t lLeftVolume,
                                   int32_t lRightVolume) noexcept override;
    HRESULT fIsDeviceMutedByName(const BStr& strDeviceName, int32_t* pfMuted) noexcept override;

    HRESULT fSelectWaveInDeviceByName(const BStr& strDeviceName) noexcept override;
    HRESULT fGetWaveInDeviceNames(platform::Variant* pvarDevNames) noexcept override;
    HRESULT fGetWaveInDeviceMinMaxVolumeByName(const BStr& strDeviceName, int32_t* plMinimumVolume,
                                               int32_t* plMaximumVolume) noexcept override;
    HRESULT fGetWaveInDeviceVolumeByName(const BStr& strDeviceName, int32_t* plHowManyChannels,
                                         int32_t* plHowManyItemsPerChannel, int32_t* plSizeOfDataElement,
                                         Int32Array* plData) noexcept override;
    HRESULT fSetWaveInDeviceVolumeByName(const BStr& strDeviceName, int32_t lLeftVolume,
                                         int32_t lRightVolume) noexcept override;

    HRESULT fPlaybackGetMinMaxVolumeByName(const BStr& name, int32_t* minimum, int32_t* maximum) noexcept override;
    HRESULT fPlaybackGetVolumeByName(const BStr& name, int32_t* plHowManyChannels, int32_t* plHowManyItemsPerChannel,
                                     int32_t* plSizeOfDataElement, Int32Array* plData) noexcept override;
    HRESULT fPlaybackSetVolumeByName(const BStr& name, int32_t left, int32_t right) noexcept override;
    HRESULT fIsPlaybackMutedByName(const BStr& name, int32_t* muted) noexcept override;
    HRESULT fPlaybackMuteByName(const BStr& name, int32_t mute) noexcept override;
    HRESULT fGetPlaybackDeviceNames(platform::Variant* names) noexcept override;

private:
    // A line given by its component type, or by its name under the speaker (mode 0) or
    // wave-in (mode 1) destination.
    struct LineRef {
        uint32_t componentType = 0;
        // Null means the line is given by type. ByType(0) yields {0, null, 0} and ByName(n, 0)
        // yields {0, &n, 0}, so this pointer is the one field that tells the two apart.
        const BStr* name = nullptr;
        int mode = 0;
    };
    static LineRef ByType(uint32_t type) { return {type, nullptr, 0}; }
    // Keeps the address of the caller's string, not a copy. The result must not outlive that
    // string, so use it within the call that received the name and do not store it in a member.
    static LineRef ByName(const BStr& name, int mode) { return {0, &name, mode}; }

    bool FindLineByComponentType(uint32_t type);
    bool FindSourceLineByName(const BStr& name, int mode);
    bool FindLine(const LineRef& line);
    // Takes no line, so the line it works on can only come from the object's state: find the line
    // first.
    bool FindControlByType(uint32_t type);
    // Channels and items come back by reference, but the signature has no place for the values,
    // which have to pass through the object's state.
    bool ReadControlDetails(const LineRef& line, uint32_t controlType, uint32_t& channels, uint32_t& items);
    // The values are taken by value, so a caller may pass a member vector and the write still
    // works on its own copy if a lookup changes that member.
    bool WriteControlDetails(const LineRef& line, uint32_t controlType, uint32_t items,
                             std::vector<uint32_t> values);
    // Levels are unsigned here but signed in SetVolume. A level of -1 would convert to 4294967295,
    // so a comparison with a maximum gives different answers before and after the conversion.
    bool WriteChannelValues(const LineRef& line, uint32_t controlType, uint32_t left, uint32_t right);
    // From here to SourceNames the helpers return an HRESULT that an interface method can pass on
    // as it is; a false from the bool helpers has to be mapped to an error code first.
    HRESULT MinMax(const LineRef& line, int32_t* minimum, int32_t* maximum);
    HRESULT SetVolume(const LineRef& line, int32_t left, int32_t right);
    HRESULT GetVolume(const LineRef& line, int32_t* channels, int32_t* items, int32_t* size, Int32Array* data);
    HRESULT SetMute(const LineRef& line, bool mute);
    HRESULT ReadMute(const LineRef& line, int32_t* muted);
    // Expects a destination's component type, not the mode 0 or 1 used by LineRef; both are
    // integers, so the compiler does not catch a mix-up.
    HRESULT SourceNames(uint32_t destinationType, platform::Variant* names);
    bool FindWaveInSelect(platform::audio::MixerLine& waveIn, platform::audio::MixerControl& select);
    // The target is a reference. If m_line is passed, it stays bound to that member, and a lookup
    // that replaces m_line also changes the target.
    bool SelectWaveInSource(const platform::audio::MixerLine& target);
    bool SelectWaveInSourceByComponentType(uint32_t type);

    // Declared before m_mixer on purpose of lifetime: members are destroyed in reverse order, so
    // the device goes away while this share of the system is still held.
    std::shared_ptr<platform::audio::IMixerSystem> m_system;
    std::unique_ptr<platform::audio::MixerDevice> m_mixer;
    uint32_t m_mixerId = 0;
    int32_t m_notifySink = 0;
    // m_line and m_control exist as objects even when nothing was found, so these flags, not the
    // contents, tell whether they may be used.
    bool m_lineFound = false, m_controlFound = false;
    platform::audio::MixerLine m_line;
    bool m_hasDestination = false; // m_destination holds the last lookup by name's destination
    platform::audio::MixerLine m_destination;
    std::vector<platform::audio::MixerControl> m_controls;
    // A separate object, not a pointer into m_controls, so refilling that vector cannot leave it
    // dangling.
    platform::audio::MixerControl m_control;
    std::vector<uint32_t> m_values;
    // Needed beside the vector because an empty m_storedWaveIn alone cannot tell an empty stored
    // list from no stored list.
    bool m_stored = false;
    std::vector<uint32_t> m_storedWaveIn;
    std::vector<uint32_t> m_savedLevels;
    uint32_t m_savedMaximum = 0;
    bool m_enableWaveInSelect = true;
};

} // namespace mixer

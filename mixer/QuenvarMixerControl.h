/*
 * Splits the mixer's functions over three dispatch interfaces that one object implements together.
 * None derives from another, so a client holding one reaches the next through QueryInterface with
 * its kIid, not by a cast. Results travel through pointer parameters, while the HRESULT is left to
 * report success or failure. The order of the methods fixes their slots in the virtual table, so
 * inserting, removing or reordering one breaks clients built against the old layout; additions
 * belong in a new interface with a new id.
 */
#pragma once
// The mixer control server's interfaces: volumes and mutes of the speaker destination and
// its source lines, the recording source of the wave-in destination, and any source line by
// its name. Value getters hand back the channel count, the items per channel (1), the size
// of one value (4) and the values themselves.

#include "platform/com/Dispatch.h"
#include "platform/com/Variant.h"

#include <cstdint>

namespace mixer {

using platform::BStr;
using platform::Int32Array;

// Ties registration and creation together: DllRegisterServer writes its key under this id, and
// DllGetClassObject refuses every other one. A changed id leaves earlier registrations pointing at
// a class the module no longer offers.
inline constexpr platform::CLSID CLSID_QuenvarMixerControl{
    0x27203A03, 0xB789, 0x421A, {0xA1, 0x31, 0xCF, 0x62, 0x88, 0xC0, 0xA3, 0xCB}};

struct IQuenvarMixerControl : platform::IDispatch {
    static constexpr platform::IID kIid{0x2524B8A6, 0x0454, 0x473D, {0xB8, 0x20, 0x1E, 0xDD, 0xA4, 0x9B, 0x18, 0xA3}};
    virtual HRESULT lGetMixerID() noexcept = 0;
    virtual HRESULT fSelectMixerDevice(int32_t lMixerID, int32_t lNotifySinkWindow) noexcept = 0;
    // Test the flag against zero. An int32_t can hold other nonzero values than 1, and the
    // interface does not fix which one stands for muted.
    virtual HRESULT fIsSpeakerMuted(int32_t* pfMuted) noexcept = 0;
    virtual HRESULT fIsCDMuted(int32_t* pfMuted) noexcept = 0;
    virtual HRESULT fIsWaveOutMuted(int32_t* pfMuted) noexcept = 0;
    virtual HRESULT fSpeakerMuteOff() noexcept = 0;
    virtual HRESULT fSpeakerMuteOn() noexcept = 0;
    virtual HRESULT fCDMuteOff() noexcept = 0;
    virtual HRESULT fCDMuteOn() noexcept = 0;
    virtual HRESULT fWaveOutMuteOff() noexcept = 0;
    virtual HRESULT fWaveOutMuteOn() noexcept = 0;
    virtual HRESULT fMidiMuteOff() noexcept = 0;
    virtual HRESULT fMidiMuteOn() noexcept = 0;
    virtual HRESULT fIsMidiMuted(int32_t* pfMuted) noexcept = 0;
    // The levels are plain numbers without a unit, so read them against the range from the
    // matching MinMax method. If that range were 0 to 65535, half volume would be about 32767, not
    // 50.
    virtual HRESULT fSetSpeakerVolume(int32_t lLeftVolume, int32_t lRightVolume) noexcept = 0;
    virtual HRESULT fSetCDVolume(int32_t lLeftVolume, int32_t lRightVolume) noexcept = 0;
    virtual HRESULT fSetWaveOutVolume(int32_t lLeftVolume, int32_t lRightVolume) noexcept = 0;
    virtual HRESULT fGetSpeakerMinMaxVolume(int32_t* plMinimumVolume, int32_t* plMaximumVolume) noexcept = 0;
    virtual HRESULT fGetCDMinMaxVolume(int32_t* plMinimumVolume, int32_t* plMaximumVolume) noexcept = 0;
    virtual HRESULT fGetWaveOutMinMaxVolume(int32_t* plMinimumVolume, int32_t* plMaximumVolume) noexcept = 0;
    virtual HRESULT fGetMidiMinMaxVolume(int32_t* plMinimumVolume, int32_t* plMaximumVolume) noexcept = 0;
    virtual HRESULT fSetMidiVolume(int32_t lLeftVolume, int32_t lRightVolume) noexcept = 0;
    // The three counts describe the array: channels times items gives the number of values, and
    // times the size gives the bytes. A stereo line reports 2, 1 and 4, so plData holds 2 * 1 = 2
    // values in 8 bytes.
    virtual HRESULT fGetCDVolume(int32_t* plHowManyChannels, int32_t* plHowManyItemsPerChannel,
                                 int32_t* plSizeOfDataElement, Int32Array* plData) noexcept = 0;
    virtual HRESULT fGetSpeakerVolume(int32_t* plHowManyChannels, int32_t* plHowManyItemsPerChannel,
                                      int32_t* plSizeOfDataElement, Int32Array* plData) noexcept = 0;
    virtual HRESULT fGetWaveOutVolume(int32_t* plHowManyChannels, int32_t* plHowManyItemsPerChannel,
                                      int32_t* plSizeOfDataElement, Int32Array* plData) noexcept = 0;
    virtual HRESULT fGetMidiVolume(int32_t* plHowManyChannels, int32_t* plHowManyItemsPerChannel,
                                   int32_t* plSizeOfDataElement, Int32Array* plData) noexcept = 0;
    virtual HRESULT fSelectMIDIAsWaveInput() noexcept = 0;
    virtual HRESULT fSelectCDAsWaveInput() noexcept = 0;
    virtual HRESULT fEnableWaveInSelect(int32_t fEnable) noexcept = 0;
    // Relies on an earlier fStoreDeviceWaveInList on the same object: the stored list is a member
    // of the device object and is lost with it.
    virtual HRESULT fRestoreDeviceWaveInList() noexcept = 0;
    virtual HRESULT fStoreDeviceWaveInList() noexcept = 0;
    virtual HRESULT MuteOn(int32_t lComponetType) noexcept = 0;
    virtual HRESULT MuteOff(int32_t lComponentType) noexcept = 0;
    virtual HRESULT IsMuted(int32_t lComponentType, int32_t* pfMuted) noexcept = 0;
    // The name is a reference, so an implementation has no null case to handle, but an empty
    // string can still arrive. One method serves both directions here, with fMute carrying the
    // choice that MuteOn and MuteOff express by name.
    virtual HRESULT fDeviceMuteByName(const BStr& strDeviceName, int32_t fMute) noexcept = 0;
    virtual HRESULT fDeviceGetMinMaxVolumeByName(const BStr& strDeviceName, int32_t* plMinimumVolume,
                                                 int32_t* plMaximumVolume) noexcept = 0;
    virtual HRESULT fDeviceGetVolumeByName(const BStr& strDeviceName, int32_t* plHowManyChannels,
                                           int32_t* plHowManyItemsPerChannel, int32_t* plSizeOfDataElement,
                                           Int32Array* plData) noexcept = 0;
    virtual HRESULT fDeviceSetVolumeByName(const BStr& strDeviceName, int32_t lLeftVolume,
                                           int32_t lRightVolume) noexcept = 0;
    virtual HRESULT fIsDeviceMutedByName(const BStr& strDeviceName, int32_t* pfMuted) noexcept = 0;

protected:
    // Protected and not virtual, here and in the other two interfaces: deleting through an
    // interface pointer does not compile, so clients can end an object's life only through
    // Release.
    ~IQuenvarMixerControl() = default;
};

// Lines under the wave-in destination.
struct IQuenvarMixerControl2 : platform::IDispatch {
    // Clients ask for the interface by this value, so it has to stay the same as long as the
    // method list below does.
    static constexpr platform::IID kIid{0xD017CAE4, 0xB9DB, 0x4AF2, {0xAB, 0xA5, 0xF6, 0x33, 0xA2, 0xF1, 0xF1, 0xB0}};
    virtual HRESULT fSelectWaveInDeviceByName(const BStr& strDeviceName) noexcept = 0;
    // Lines are addressed by text, so the names handed back here are what a client passes as
    // strDeviceName to the other methods of this interface.
    virtual HRESULT fGetWaveInDeviceNames(platform::Variant* pvarDevNames) noexcept = 0;
    virtual HRESULT fGetWaveInDeviceMinMaxVolumeByName(const BStr& strDeviceName, int32_t* plMinimumVolume,
                                                       int32_t* plMaximumVolume) noexcept = 0;
    virtual HRESULT fGetWaveInDeviceVolumeByName(const BStr& strDeviceName, int32_t* plHowManyChannels,
                                                 int32_t* plHowManyItemsPerChannel, int32_t* plSizeOfDataElement,
                                                 Int32Array* plData) noexcept = 0;
    virtual HRESULT fSetWaveInDeviceVolumeByName(const BStr& strDeviceName, int32_t lLeftVolume,
                                                 int32_t lRightVolume) noexcept = 0;

protected:
    ~IQuenvarMixerControl2() = default;
};

// Lines under the speaker destination.
struct IQuenvarMixerPlaybackLines : platform::IDispatch {
    // A name counts only under its destination. LineRef carries mode 0 for the speaker and 1 for
    // wave-in, so the same name given here and to IQuenvarMixerControl2 can mean two different
    // lines with separate levels.
    static constexpr platform::IID kIid{0x06812325, 0xB9E6, 0x4541, {0xA2, 0x49, 0xF9, 0x0C, 0x60, 0x7E, 0xE3, 0xFB}};
    virtual HRESULT fPlaybackGetMinMaxVolumeByName(const BStr& name, int32_t* minimum, int32_t* maximum) noexcept = 0;
    virtual HRESULT fPlaybackGetVolumeByName(const BStr& name, int32_t* plHowManyChannels,
                                             int32_t* plHowManyItemsPerChannel, int32_t* plSizeOfDataElement,
                                             Int32Array* plData) noexcept = 0;
    virtual HRESULT fPlaybackSetVolumeByName(const BStr& name, int32_t left, int32_t right) noexcept = 0;
    virtual HRESULT fIsPlaybackMutedByName(const BStr& name, int32_t* muted) noexcept = 0;
    virtual HRESULT fPlaybackMuteByName(const BStr& name, int32_t mute) noexcept = 0;
    virtual HRESULT fGetPlaybackDeviceNames(platform::Variant* names) noexcept = 0;

protected:
    ~IQuenvarMixerPlaybackLines() = default;
};

} // namespace mixer

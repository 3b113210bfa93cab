/*
 * Declares the memory layouts and number codes through which an effect and its host talk as
 * separately built binaries. Calls go both ways through function pointers of the same shape: the
 * host calls AEffect::dispatcher with an effect opcode, and the effect calls the
 * audioMasterCallback with a host opcode. What the index, value, pointer and float arguments mean
 * depends on the opcode. Enum values and struct offsets are therefore part of the contract:
 * changing one breaks the match with binaries already built, even where the code still compiles.
 */
#pragma once
// Our own definitions of the VST 2 binary interface: the effect record, the host
// callback, the dispatcher opcodes of both directions, pins and speaker arrangements.
// Everything passed across the interface is laid out as the published protocol
// expects on a 64-bit Linux host; the layouts are pinned by static_assert below.

#include <cstddef>
#include <cstdint>

// The function pointer types below take an AEffect pointer while AEffect itself holds such
// pointers, so the name has to exist first.
struct AEffect;

using VstIntPtr = intptr_t;
using VstInt32 = int32_t;

// Host callback: (effect, opcode, index, value, pointer, float option) -> result.
using audioMasterCallback = VstIntPtr (*)(AEffect*, VstInt32, VstInt32, VstIntPtr, void*, float);
using AEffectDispatcherProc = VstIntPtr (*)(AEffect*, VstInt32, VstInt32, VstIntPtr, void*, float);
using AEffectProcessProc = void (*)(AEffect*, float**, float**, VstInt32);
using AEffectProcessDoubleProc = void (*)(AEffect*, double**, double**, VstInt32);
using AEffectSetParameterProc = void (*)(AEffect*, VstInt32, float);
using AEffectGetParameterProc = float (*)(AEffect*, VstInt32);

// Four-character codes are stored with the first character in the highest byte.
constexpr VstInt32 VstFourCC(char a, char b, char c, char d) noexcept
{
    // Each character goes through uint8_t so that a negative char does not spread its sign bits
    // over the bytes above it: 0xE9 would otherwise widen to 0xFFFFFFE9. The shifts are done
    // unsigned so that a first character of 0x80 or more does not overflow a signed value.
    return static_cast<VstInt32>((static_cast<uint32_t>(static_cast<uint8_t>(a)) << 24) |
                                 (static_cast<uint32_t>(static_cast<uint8_t>(b)) << 16) |
                                 (static_cast<uint32_t>(static_cast<uint8_t>(c)) << 8) |
                                 static_cast<uint32_t>(static_cast<uint8_t>(d)));
}

// The characters are 0x56, 0x73, 0x74 and 0x50, which gives 0x56737450.
inline constexpr VstInt32 kEffectMagic = VstFourCC('V', 's', 't', 'P');

// Mixing 4-byte and 8-byte members leaves two gaps of padding: bytes 4 to 7 after magic and bytes
// 60 to 63 after flags. The other side reads the members by offset, so their order and types must
// stay.
struct AEffect {
    VstInt32 magic;
    AEffectDispatcherProc dispatcher;
    AEffectProcessProc process; // accumulating process (deprecated by the protocol, still called)
    AEffectSetParameterProc setParameter;
    AEffectGetParameterProc getParameter;
    VstInt32 numPrograms;
    VstInt32 numParams;
    VstInt32 numInputs;
    VstInt32 numOutputs;
    VstInt32 flags;
    VstIntPtr resvd1;
    // CVstEffectBase keeps its owner mark here; overwriting it makes FromAeffect return null, and
    // the entry functions then ignore the record.
    VstIntPtr resvd2;
    VstInt32 initialDelay;
    VstInt32 realQualities;
    VstInt32 offQualities;
    float ioRatio;
    void* object; // the effect object behind the record
    void* user;   // free for the host
    VstInt32 uniqueID;
    VstInt32 version;
    AEffectProcessProc processReplacing;
    // CVstEffectBase leaves this null, so an effect built on it must not set
    // effFlagsCanDoubleReplacing without filling it.
    AEffectProcessDoubleProc processDoubleReplacing;
    // Brings the record to 136 + 56 = 192 bytes.
    char future[56];
};

enum VstAEffectFlags : VstInt32 {
    effFlagsHasEditor = 1 << 0,
    // Bits 1 and 2 are defined in VstMeterFlags.h, so they are not free for reuse.
    effFlagsCanReplacing = 1 << 4,
    effFlagsProgramChunks = 1 << 5,
    effFlagsIsSynth = 1 << 8,
    effFlagsNoSoundInStop = 1 << 9,
    effFlagsCanDoubleReplacing = 1 << 12,
};

// Requests of the host to the effect (dispatcher opcodes).
enum AEffectOpcodes : VstInt32 {
    // Later entries count up from here by position, so one inserted or dropped shifts the opcodes
    // after it. Entries that CVstEffectBase does not route are needed all the same to hold their
    // numbers.
    effOpen = 0,
    // The last request a CVstEffectBase record can take: it deletes the effect and the record with
    // it.
    effClose,
    effSetProgram,
    effGetProgram,
    effSetProgramName,
    effGetProgramName,
    effGetParamLabel,
    effGetParamDisplay,
    effGetParamName,
    effGetVu,
    effSetSampleRate,
    effSetBlockSize,
    effMainsChanged,
    effEditGetRect,
    effEditOpen,
    effEditClose,
    effEditDraw,
    effEditMouse,
    effEditKey,
    effEditIdle,
    effEditTop,
    effEditSleep,
    effIdentify,
    effGetChunk,
    effSetChunk,
    effProcessEvents,
    effCanBeAutomated,
    effString2Parameter,
    effGetNumProgramCategories,
    effGetProgramNameIndexed,
    effCopyProgram,
    effConnectInput,
    effConnectOutput,
    effGetInputProperties,
    effGetOutputProperties,
    effGetPlugCategory,
    effGetCurrentPosition,
    effGetDestinationBuffer,
    effOfflineNotify,
    effOfflinePrepare,
    effOfflineRun,
    effProcessVarIo,
    effSetSpeakerArrangement,
    effSetBlockSizeAndSampleRate,
    effSetBypass,
    effGetEffectName,
    effGetErrorText,
    effGetVendorString,
    effGetProductString,
    effGetVendorVersion,
    effVendorSpecific,
    effCanDo,
    effGetTailSize,
    effIdle,
    effGetIcon,
    effSetViewPosition,
    effGetParameterProperties,
    effKeysRequired,
    effGetVstVersion,
    effEditKeyDown,
    effEditKeyUp,
    effSetEditKnobMode,
    effGetMidiProgramName,
    effGetCurrentMidiProgram,
    effGetMidiProgramCategory,
    effHasMidiProgramsChanged,
    effGetMidiKeyName,
    effBeginSetProgram,
    effEndSetProgram,
    effGetSpeakerArrangement,
    effShellGetNextPlugin,
    effStartProcess,
    effStopProcess,
    effSetTotalSampleToProcess,
    effSetPanLaw,
    effBeginLoadBank,
    effBeginLoadProgram,
    effSetProcessPrecision,
    effGetNumMidiInputChannels,
    effGetNumMidiOutputChannels,
};
// Checkpoints along the count: an entry lost before effGetChunk would make it 22 and stop the
// build. They fix how many entries come before each checkpoint, not the order in between.
static_assert(effGetChunk == 23 && effGetInputProperties == 33 && effSetSpeakerArrangement == 42);
static_assert(effVendorSpecific == 50 && effGetVstVersion == 58 && effGetSpeakerArrangement == 69);
static_assert(effGetNumMidiOutputChannels == 79);

// Requests of the effect to the host (host callback opcodes).
enum AudioMasterOpcodes : VstInt32 {
    audioMasterAutomate = 0,
    audioMasterVersion,
    audioMasterCurrentId,
    audioMasterIdle,
    audioMasterPinConnected,
    // Holds number 5, so that audioMasterWantMidi stays 6.
    audioMasterUnused5,
    audioMasterWantMidi,
    audioMasterGetTime,
    audioMasterProcessEvents,
    audioMasterSetTime,
    audioMasterTempoAt,
    audioMasterGetNumAutomatableParameters,
    audioMasterGetParameterQuantization,
    audioMasterIOChanged,
    audioMasterNeedIdle,
    audioMasterSizeWindow,
    audioMasterGetSampleRate,
    audioMasterGetBlockSize,
    audioMasterGetInputLatency,
    audioMasterGetOutputLatency,
    audioMasterGetPreviousPlug,
    audioMasterGetNextPlug,
    audioMasterWillReplaceOrAccumulate,
    audioMasterGetCurrentProcessLevel,
    audioMasterGetAutomationState,
    audioMasterOfflineStart,
    audioMasterOfflineRead,
    audioMasterOfflineWrite,
    audioMasterOfflineGetCurrentPass,
    audioMasterOfflineGetCurrentMetaPass,
    audioMasterSetOutputSampleRate,
    audioMasterGetOutputSpeakerArrangement,
    audioMasterGetVendorString,
    audioMasterGetProductString,
    audioMasterGetVendorVersion,
    audioMasterVendorSpecific,
    audioMasterSetIcon,
    audioMasterCanDo,
    audioMasterGetLanguage,
    audioMasterOpenWindow,
    audioMasterCloseWindow,
    audioMasterGetDirectory,
    audioMasterUpdateDisplay,
    audioMasterBeginEdit,
    audioMasterEndEdit,
    audioMasterOpenFileSelector,
    audioMasterCloseFileSelector,
    audioMasterEditFile,
    audioMasterGetChunkFile,
    audioMasterGetInputSpeakerArrangement,
};
static_assert(audioMasterIOChanged == 13 && audioMasterUpdateDisplay == 42);
static_assert(audioMasterGetInputSpeakerArrangement == 49);

// Text lengths the protocol allows for the fixed buffers the host passes.
inline constexpr int kVstMaxProgNameLen = 24;
// Parameter labels, displays and names are written through a bare char pointer that comes with no
// size, so an override has to keep to this limit by itself.
inline constexpr int kVstMaxParamStrLen = 8;
inline constexpr int kVstMaxEffectNameLen = 32;
inline constexpr int kVstMaxVendorStrLen = 64;
inline constexpr int kVstMaxProductStrLen = 64;

enum VstPlugCategory : VstInt32 {
    kPlugCategUnknown = 0,
    kPlugCategEffect,
    kPlugCategSynth,
};

enum VstPinPropertiesFlags : VstInt32 {
    kVstPinIsActive = 1 << 0,
    kVstPinIsStereo = 1 << 1,
    kVstPinUseSpeaker = 1 << 2,
};

// The host provides the memory and the effect fills it in. The members add up to 64 + 4 + 4 + 8 +
// 48 = 128 bytes without padding.
struct VstPinProperties {
    char label[64];
    VstInt32 flags;
    VstInt32 arrangementType;
    char shortLabel[8];
    char future[48];
};

// Speaker types (the protocol's numbering).
enum VstSpeakerType : VstInt32 {
    kSpeakerUndefined = 0x7FFFFFFF,
    // The explicit 0 is needed, as counting on from 0x7FFFFFFF would not fit in VstInt32. It also
    // means that a zeroed type reads as kSpeakerM, not as undefined.
    kSpeakerM = 0,
    kSpeakerL,
    kSpeakerR,
    kSpeakerC,
    kSpeakerLfe,
    kSpeakerLs,
    kSpeakerRs,
    kSpeakerLc,
    kSpeakerRc,
    kSpeakerS,
    kSpeakerSl,
    kSpeakerSr,
};

// Speaker arrangement types (the protocol's numbering).
enum VstSpeakerArrangementType : VstInt32 {
    // The two special values are negative, which lets mono start at 0, so a variable holding a
    // type has to stay signed.
    kSpeakerArrUserDefined = -2,
    kSpeakerArrEmpty = -1,
    kSpeakerArrMono = 0,
    kSpeakerArrStereo,
    kSpeakerArrStereoSurround,
    kSpeakerArrStereoCenter,
    kSpeakerArrStereoSide,
    kSpeakerArrStereoCLfe,
    kSpeakerArr30Cine,
    kSpeakerArr30Music,
    kSpeakerArr31Cine,
    kSpeakerArr31Music,
    kSpeakerArr40Cine,
    kSpeakerArr40Music,
    kSpeakerArr41Cine,
    kSpeakerArr41Music,
    kSpeakerArr50,
    kSpeakerArr51,
};
static_assert(kSpeakerArr31Cine == 8 && kSpeakerArr40Cine == 10 && kSpeakerArr51 == 15);

struct VstSpeakerProperties {
    float azimuth;
    float elevation;
    float radius;
    float reserved;
    char name[64];
    VstInt32 type;
    char future[28];
};

// A fixed block of 904 bytes with room for eight speakers; numChannels can hold larger numbers, so
// a loop over speakers has to stop at 8 whatever it says.
struct VstSpeakerArrangement {
    VstInt32 type;
    VstInt32 numChannels;
    VstSpeakerProperties speakers[8];
};

// The layouts the protocol fixes for a 64-bit host.
static_assert(sizeof(void*) == 8, "the binary interface is defined for 64-bit hosts");
// Offsets are checked one by one because the total size alone would not notice two members of the
// same size changing places, such as numInputs and numOutputs.
static_assert(offsetof(AEffect, magic) == 0);
static_assert(offsetof(AEffect, dispatcher) == 8);
static_assert(offsetof(AEffect, process) == 16);
static_assert(offsetof(AEffect, setParameter) == 24);
static_assert(offsetof(AEffect, getParameter) == 32);
static_assert(offsetof(AEffect, numPrograms) == 40);
static_assert(offsetof(AEffect, numParams) == 44);
static_assert(offsetof(AEffect, numInputs) == 48);
static_assert(offsetof(AEffect, numOutputs) == 52);
static_assert(offsetof(AEffect, flags) == 56);
static_assert(offsetof(AEffect, resvd1) == 64);
static_assert(offsetof(AEffect, resvd2) == 72);
static_assert(offsetof(AEffect, initialDelay) == 80);
static_assert(offsetof(AEffect, realQualities) == 84);
static_assert(offsetof(AEffect, offQualities) == 88);
static_assert(offsetof(AEffect, ioRatio) == 92);
static_assert(offsetof(AEffect, object) == 96);
static_assert(offsetof(AEffect, user) == 104);
static_assert(offsetof(AEffect, uniqueID) == 112);
static_assert(offsetof(AEffect, version) == 116);
static_assert(offsetof(AEffect, processReplacing) == 120);
static_assert(offsetof(AEffect, processDoubleReplacing) == 128);
static_assert(offsetof(AEffect, future) == 136);
static_assert(sizeof(AEffect) == 192);
static_assert(offsetof(VstPinProperties, flags) == 64);
static_assert(offsetof(VstPinProperties, arrangementType) == 68);
static_assert(offsetof(VstPinProperties, shortLabel) == 72);
static_assert(sizeof(VstPinProperties) == 128);
static_assert(offsetof(VstSpeakerProperties, name) == 16);
static_assert(offsetof(VstSpeakerProperties, type) == 80);
static_assert(sizeof(VstSpeakerProperties) == 112);
static_assert(offsetof(VstSpeakerArrangement, speakers) == 8);
static_assert(sizeof(VstSpeakerArrangement) == 8 + 8 * 112);

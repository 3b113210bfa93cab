/*
 * Declares the binary contract between a disc-writing COM object and its clients: result codes,
 * class and interface identifiers, and two abstract interfaces, one derived from the other. A
 * client asks for an interface by its kIid, calls through the vtable, gets answers through
 * pointers and learns success or failure from the HRESULT alone, as the methods are noexcept. The
 * order of the virtual methods and their parameter types are therefore part of the contract:
 * moving, inserting or retyping one breaks clients that are already built. Both interfaces are
 * reached on one object, so work begun through one can meet work begun through the other.
 */
#pragma once
// Burnwick's interfaces: ICdrDataWriter names drives by letter and answers in the ECdr
// enumerations; IPrimoCdrDataWriterMV (derived from it) names units by the engine's
// identifier (a value below 256 is a drive letter) and answers mostly in the engine's
// values. Text parameters are UTF-8 (const char*) or UTF-16 (const char16_t*, null
// allowed where the method says so); arrays handed out are allocated with std::malloc
// and freed by the caller with std::free. Every method may be called from any thread;
// all of them serialise on one lock.
//
// The class object comes from the module's DllGetClassObject with CLSID_PrimoCdrDataWriterMV.

#include "platform/com/BStr.h"
#include "platform/com/Unknown.h"

#include <cstdint>

// ECdrDriveType / ECdrMediumType bits.
inline constexpr int32_t kCdrTypeOther = 1, kCdrTypeCdRom = 2, kCdrTypeCdR = 4, kCdrTypeCdRw = 8,
                         kCdrTypeDvdRom = 16, kCdrTypeDvdRam = 32, kCdrTypeDvdR = 64, kCdrTypeDvdRw = 128,
                         kCdrTypeDvdPlusR = 256, kCdrTypeDvdPlusRw = 512;
using ECdrDriveType = int32_t;
using ECdrMediumType = int32_t;
using ECdrMediumFormat = int32_t;
// ECdrWritingFormat: 1 ISO 9660 level 1, 2 level 2, 4 level 3, 8 Joliet, 16 Romeo, 32 UDF 1.02, 64 UDF 2.01.
using ECdrWritingFormat = int32_t;
// ECdrWritingMode: 1 mode 1, 2 mode 2.
using ECdrWritingMode = int32_t;
// ECdrWritingType: 1 track at once, 2 session at once.
using ECdrWritingType = int32_t;
// ECdrWritingTempSize: 1 none, 2 small, 4 whole image.
using ECdrWritingTempSize = int32_t;
// ECdrWritingMethod: 1 test, 2 test with underrun protection, 4 write, 8 write with underrun protection.
using ECdrWritingMethod = int32_t;
// ECdrFormattingMethod: 1 quick, 2 full.
using ECdrFormattingMethod = int32_t;

// Codes of ICdrDataWriter.
inline constexpr HRESULT CDR_E_NOTSUPPORTED = static_cast<HRESULT>(0x8004C000u);
// Failure codes have the top bit set and are negative as an HRESULT. The 4 in the upper half is
// the facility for interface-defined codes, so their meaning depends on the interface that
// returned them.
inline constexpr HRESULT CDR_E_BUSY = static_cast<HRESULT>(0x8004C00Au);
inline constexpr HRESULT CDR_E_READERROR = static_cast<HRESULT>(0x8004C011u);
// The codes with S are successes: SUCCEEDED is true for a job still running and for one the user
// aborted. Compare with them first, before taking a success as finished.
inline constexpr HRESULT CDR_S_RUNNING = 0x0004C001;
inline constexpr HRESULT CDR_S_NOTOTAL = 0x0004C002;
inline constexpr HRESULT CDR_S_USERABORT = 0x0004C003;
// Codes of IPrimoCdrDataWriterMV.
inline constexpr HRESULT PCDR_S_RUNNING = 0x00042002;
// These differ in value from the CDR codes of like name (0x00042003 here, 0x0004C003 there), so a
// result has to be compared with the set of the interface that was called.
inline constexpr HRESULT PCDR_S_USERABORT = 0x00042003;
inline constexpr HRESULT PCDR_E_FAILED = static_cast<HRESULT>(0x80042005u);
inline constexpr HRESULT PCDR_E_NOSOURCE = static_cast<HRESULT>(0x80042006u);
inline constexpr HRESULT PCDR_E_COMPONENTISFILE = static_cast<HRESULT>(0x80042007u);
inline constexpr HRESULT PCDR_E_NAMEISFOLDER = static_cast<HRESULT>(0x80042008u);
inline constexpr HRESULT PCDR_E_FILEERROR = static_cast<HRESULT>(0x8004200Au);

// The first three fields are integers and the last eight are single bytes, so in text this reads
// F8D95CBC-3276-4D43-817F-0212B6C1FADF. Clients look identifiers up by value, so a changed digit
// makes the lookup fail.
inline constexpr platform::GUID LIBID_BURNWICKLib{
    0xF8D95CBC, 0x3276, 0x4D43, {0x81, 0x7F, 0x02, 0x12, 0xB6, 0xC1, 0xFA, 0xDF}};
inline constexpr platform::CLSID CLSID_PrimoCdrDataWriterMV{
    0x9CAD39D8, 0x59CF, 0x4E76, {0x8C, 0x3E, 0x17, 0x9E, 0x48, 0xCB, 0x45, 0xB9}};

struct ICdrDataWriter : platform::IUnknown {
    // The derived interface declares a kIid of its own that hides this one, so the identifier used
    // must match the pointer type that is asked for.
    static constexpr platform::IID kIid{0x6E353DBD, 0xF2EB, 0x410C, {0xAC, 0x9A, 0x87, 0x2D, 0xEA, 0x23, 0x1A, 0xE7}};
    [[nodiscard]] virtual HRESULT GetDriveList(uint32_t* pulCount, uint8_t** ppbyteDrives) noexcept = 0;
    // The supported mediums come back in a single integer, so the kCdrType bits are added
    // together: CD-ROM, CD-R and CD-RW give 2 + 4 + 8 = 14. Test single bits, not equality.
    [[nodiscard]] virtual HRESULT GetDriveInfo(uint8_t byteDrive, ECdrDriveType* peDriveType,
                                               platform::BStr* pbstrVendorName, platform::BStr* pbstrProductName,
                                               platform::BStr* pbstrFirmWareVersion, int32_t* plSupportedMediums,
                                               int32_t* plCapabilities) noexcept = 0;
    // Three separate lists, each with its own count and its own array to free. Speeds are in
    // hundredths of 1x, so 48x is 4800.
    [[nodiscard]] virtual HRESULT GetDriveSpeedsX100(uint8_t byteDrive, uint32_t* pulReadCount, int32_t** ppRead,
                                                     uint32_t* pulWriteCount, int32_t** ppWrite,
                                                     uint32_t* pulRewriteCount, int32_t** ppRewrite) noexcept = 0;
    // The answer is in pbReady, not in the HRESULT: S_OK is zero and says only that the question
    // was answered. The flag is a 32-bit integer, so a one-byte bool cannot take its place.
    [[nodiscard]] virtual HRESULT TestMediumReady(uint8_t byteDrive, int32_t* pbReady) noexcept = 0;
    // Byte counts are 64-bit so that DVD sizes do not wrap.
    [[nodiscard]] virtual HRESULT GetMediumInfo(uint8_t byteDrive, ECdrMediumFormat* peFormatType,
                                                ECdrMediumType* pePhysicalType, int32_t* pbWritable,
                                                int32_t* pbFormatable, uint32_t* pulSessions, uint64_t* pulUsedBytes,
                                                uint64_t* pulFreeBytes) noexcept = 0;
    [[nodiscard]] virtual HRESULT GetMediumSpeedX100(uint8_t byteDrive, int32_t* plMinSpeed,
                                                     int32_t* plMaxSpeed) noexcept = 0;
    [[nodiscard]] virtual HRESULT EjectMedium(uint8_t byteDrive) noexcept = 0;
    [[nodiscard]] virtual HRESULT LockMediumAccess(uint8_t byteDrive, const char16_t* bstrUserName) noexcept = 0;
    [[nodiscard]] virtual HRESULT UnlockMediumAccess(uint8_t byteDrive, const char16_t* bstrUserName) noexcept = 0;
    [[nodiscard]] virtual HRESULT LockMediumRemoval(uint8_t byteDrive, const char16_t* bstrUserName) noexcept = 0;
    [[nodiscard]] virtual HRESULT UnlockMediumRemoval(uint8_t byteDrive, const char16_t* bstrUserName) noexcept = 0;
    // The image is composed under a drive letter: this call fixes its name, format and writing
    // type, AddFolder and AddFile fill it, and WriteImage has no parameter to change those choices
    // later.
    [[nodiscard]] virtual HRESULT CreateImage(uint8_t byteDrive, const char16_t* bstrVolumeName,
                                              int32_t bLoadWrittenData, ECdrWritingFormat eWritingFormat,
                                              ECdrWritingMode eWritingMode, ECdrWritingType eWritingType,
                                              ECdrWritingTempSize eWritingTempSize, const char16_t* bstrTempFolder,
                                              int32_t bCloseDisc) noexcept = 0;
    [[nodiscard]] virtual HRESULT CloseImage(uint8_t byteDrive) noexcept = 0;
    [[nodiscard]] virtual HRESULT AddFolder(uint8_t byteDrive, const char16_t* bstrFolder) noexcept = 0;
    [[nodiscard]] virtual HRESULT AddFile(uint8_t byteDrive, const char16_t* bstrDstFile,
                                          const char16_t* bstrSrcFile) noexcept = 0;
    // The method values are alternatives, not flags to combine: 1 and 2 are tests, 4 and 8 really
    // write.
    [[nodiscard]] virtual HRESULT WriteImage(uint8_t byteDrive, ECdrWritingMethod eWritingMethod,
                                             int32_t lWritingSpeed, uint32_t* pulActualSize) noexcept = 0;
    [[nodiscard]] virtual HRESULT FormatMedium(uint8_t byteDrive, ECdrFormattingMethod eFormattingMethod) noexcept = 0;
    // Progress is in 64-bit bytes here but in 32-bit sectors in GetRunningStatusMV, so the figures
    // of the two cannot be mixed.
    [[nodiscard]] virtual HRESULT GetRunningStatus(uint8_t byteDrive, uint64_t* pulCurrentBytes,
                                                   uint64_t* pulTotalBytes) noexcept = 0;
    [[nodiscard]] virtual HRESULT AbortWriting(uint8_t byteDrive) noexcept = 0;
    // Sense, ASC and ASCQ are the SCSI error triple and mean something only together: 2, 0x3A, 0
    // is a drive without a medium.
    [[nodiscard]] virtual HRESULT GetDriveStatus(uint8_t byteDrive, uint32_t* pulCommand, uint32_t* pulSense,
                                                 uint32_t* pulASC, uint32_t* pulASCQ) noexcept = 0;
    // Has no opposite call in this interface, unlike the two medium locks above.
    [[nodiscard]] virtual HRESULT LockDrive(uint8_t byteDrive) noexcept = 0;
    [[nodiscard]] virtual HRESULT Initialize() noexcept = 0;

protected:
    // Protected and not virtual: a client cannot delete through the interface pointer and has to
    // call Release, and no destructor takes a place in the vtable. Making it virtual would shift
    // the methods that follow.
    ~ICdrDataWriter() = default;
};

// The vtable starts with the methods of ICdrDataWriter, so one pointer serves as both, and a
// method added to the base would move every slot below. Names ending in MV have a namesake in the
// base; without the suffix they would hide it from callers of this type.
struct IPrimoCdrDataWriterMV : ICdrDataWriter {
    static constexpr platform::IID kIid{0x77CD09A6, 0x7D18, 0x47A3, {0x9C, 0x3B, 0xDF, 0xB9, 0x23, 0x5D, 0x13, 0x75}};
    [[nodiscard]] virtual HRESULT UpdateUnitInfos(uint32_t dwUnitMask, int32_t bMedia, int32_t bRemoved) noexcept = 0;
    [[nodiscard]] virtual HRESULT GetUnitCount(int32_t* plUnitCount) noexcept = 0;
    // The caller provides the description and speed buffers along with their lengths, so there is
    // nothing to free, unlike the arrays that GetSupportedUnitSpeeds hands out.
    [[nodiscard]] virtual HRESULT GetDriveInfoFromIndex(uint32_t dwNum, uint32_t* pdwUnitId, uint32_t* pdwDriveLetter,
                                                        uint32_t* pdwDriveType, char* pszDesc, uint32_t szDescLen,
                                                        uint32_t* pdwWriteSpeeds,
                                                        uint32_t dwWriteSpeedsLen) noexcept = 0;
    // Takes an identifier and also returns one: a caller may pass a drive letter, as a value below
    // 256, and get the unit's identifier back.
    [[nodiscard]] virtual HRESULT GetDriveInfoMV(uint32_t dwUnitId, uint32_t* pdwUnitId, uint32_t* pdwDriveLetter,
                                                 uint32_t* pdwDriveType, char* pszDesc, uint32_t szDescLen,
                                                 uint32_t* pdwWriteSpeeds, uint32_t dwWriteSpeedsLen) noexcept = 0;
    [[nodiscard]] virtual HRESULT IsDiscExist(uint32_t dwUnitId, int32_t* pbExist) noexcept = 0;
    [[nodiscard]] virtual HRESULT IsDiscBlank(uint32_t dwUnitId, int32_t* pbBlank) noexcept = 0;
    [[nodiscard]] virtual HRESULT IsDiscCDDA(uint32_t dwUnitId, int32_t* pbCDDA) noexcept = 0;
    [[nodiscard]] virtual HRESULT IsDiscCDRW(uint32_t dwUnitId, int32_t* pbCDRW) noexcept = 0;
    [[nodiscard]] virtual HRESULT IsDriveCDRW(uint32_t dwUnitId, int32_t* pbDriveCDRW) noexcept = 0;
    // The medium type is a plain number here, not an ECdrMediumType, so do not test it against the
    // kCdrType bits. Used and free are 32-bit, unlike the 64-bit byte counts of GetMediumInfo.
    [[nodiscard]] virtual HRESULT GetDiscInfo(uint32_t dwUnitId, uint32_t* pdwMediumType, uint32_t* pdwMediumFormat,
                                              int32_t* pbErasable, uint32_t* pdwTracks, uint32_t* pdwUsed,
                                              uint32_t* pdwFree) noexcept = 0;
    // Pre-gap, start and length are separate values, as in the recorder's TocEntry, where the
    // length stops at the next track's pre-gap. At 75 sectors per second, 225 sectors are 3
    // seconds.
    [[nodiscard]] virtual HRESULT GetTrackInfo(uint32_t dwUnitId, uint32_t dwTrackNumber, uint32_t* pdwSessionNumber,
                                               uint32_t* pdwTrackType, uint32_t* pdwPreGap, uint32_t* pdwStart,
                                               uint32_t* pdwLength) noexcept = 0;
    [[nodiscard]] virtual HRESULT ExtractAudioTrack(uint32_t dwUnitId, uint32_t dwNum, const char* pszFile,
                                                    uint32_t* pdwSize) noexcept = 0;
    // Writes an image that already exists as a file, whereas WriteImage in the base writes the one
    // composed through CreateImage.
    [[nodiscard]] virtual HRESULT WriteImageMV(uint32_t dwUnitId, const char* pszFileName, uint32_t dwFlags,
                                               uint32_t dwSpeed) noexcept = 0;
    [[nodiscard]] virtual HRESULT ReadImage(uint32_t dwUnitId, const char* pszFileName) noexcept = 0;
    [[nodiscard]] virtual HRESULT GetUnitStatus(uint32_t dwUnitId, uint32_t* pdwCommand, uint32_t* pdwSense,
                                                uint32_t* pdwASC, uint32_t* pdwASCQ) noexcept = 0;
    // At 48x a CD moves 48 * 75 = 3600 sectors per second, so a full 360000 sectors take about 100
    // seconds at that pace.
    [[nodiscard]] virtual HRESULT GetRunningStatusMV(uint32_t dwUnitId, uint32_t* pdwCurSector,
                                                     uint32_t* pdwTotSector) noexcept = 0;
    // One call for both directions, chosen by bEject; the base has only EjectMedium.
    [[nodiscard]] virtual HRESULT MoveMedium(uint32_t dwUnitId, int32_t bEject) noexcept = 0;
    [[nodiscard]] virtual HRESULT EraseMedium(uint32_t dwUnitId, int32_t bFullErase) noexcept = 0;
    [[nodiscard]] virtual HRESULT Abort(uint32_t dwUnitId) noexcept = 0;
    [[nodiscard]] virtual HRESULT LockUnit(uint32_t dwUnitId, int32_t bForWrite) noexcept = 0;
    [[nodiscard]] virtual HRESULT UnlockUnit(uint32_t dwUnitId, int32_t bHalf) noexcept = 0;
    [[nodiscard]] virtual HRESULT IsUnitLocked(uint32_t dwUnitId, int32_t* pbLocked) noexcept = 0;
    // NewAudio and AddAudio name no unit, so the track list is not tied to a drive until a later
    // call names one. The lock covers single calls, not the sequence, so threads sharing an object
    // must agree on who builds the list.
    [[nodiscard]] virtual HRESULT NewAudio() noexcept = 0;
    [[nodiscard]] virtual HRESULT AddAudio(const char* pszFile, uint32_t dwPreGap, uint32_t dwReserved) noexcept = 0;
    [[nodiscard]] virtual HRESULT CloseAudio(uint32_t dwUnitId) noexcept = 0;
    [[nodiscard]] virtual HRESULT WriteAudio(uint32_t dwUnitId, uint32_t dwFlags, uint32_t dwSpeed,
                                             int32_t bCDText) noexcept = 0;
    // As with audio, the image is composed without a unit. The volume name comes only with
    // WriteDataImage, whereas CreateImage wants it at the start.
    [[nodiscard]] virtual HRESULT NewDataImage() noexcept = 0;
    [[nodiscard]] virtual HRESULT CloseDataImage(uint32_t dwUnitId) noexcept = 0;
    [[nodiscard]] virtual HRESULT AddFolderMV(const char* pszFolder) noexcept = 0;
    [[nodiscard]] virtual HRESULT AddFileMV(const char* pszCDFile, const char* pszSourceFile) noexcept = 0;
    [[nodiscard]] virtual HRESULT WriteDataImage(uint32_t dwUnitId, const char* pszVolumeName, int32_t bTrackLoad,
                                                 int32_t bClose, uint32_t dwFlags, uint32_t dwSpeed,
                                                 uint32_t* pdwSize) noexcept = 0;
    [[nodiscard]] virtual HRESULT GetMediumCapability(uint32_t dwUnitId, uint32_t* pdwCapability,
                                                      uint32_t* pdwCapabilityMask) noexcept = 0;
    [[nodiscard]] virtual HRESULT GetSupportedMediumTypes(uint32_t dwUnitId, int32_t* plCount,
                                                          uint32_t** ppadwTypes) noexcept = 0;
    // The speeds depend on the medium as well as the drive, so ask again with the new type after a
    // disc change.
    [[nodiscard]] virtual HRESULT GetSupportedUnitSpeeds(uint32_t dwUnitId, uint32_t dwMediumType, int32_t* plCount,
                                                         uint32_t** ppadwSpeeds,
                                                         uint32_t* pdwCapabilities) noexcept = 0;
    [[nodiscard]] virtual HRESULT GetSupportedUnitSpeedsAll(uint32_t dwUnitId, int32_t* plDataSize,
                                                            uint32_t** ppawData) noexcept = 0;
    [[nodiscard]] virtual HRESULT GetDiscInfo2(uint32_t dwUnitId, uint32_t* pdwMediaType,
                                               uint32_t* pdwFlags) noexcept = 0;
    [[nodiscard]] virtual HRESULT GetSupportedCDTextCodePages(int32_t* plCount, int32_t** ppalCodePages) noexcept = 0;
    [[nodiscard]] virtual HRESULT IsSupportedCDTextCodePage(int32_t lCodePage) noexcept = 0;
    // The result pointer comes before the category, the reverse of the usual order here.
    [[nodiscard]] virtual HRESULT GetOneCDTextMaxLength(int32_t* plMaxLength, int32_t lCategoryID) noexcept = 0;
    [[nodiscard]] virtual HRESULT GetMaxVolumeNameLengthOnCD(int32_t* plMaxLength) noexcept = 0;
    [[nodiscard]] virtual HRESULT GetMaxFileNameLengthOnCD(int32_t* plMaxLength) noexcept = 0;
    [[nodiscard]] virtual HRESULT GetDiscSpeed(uint32_t dwUnitId, uint32_t dwRequestedSpeed100thX,
                                               uint32_t* pdwGottenSpeed100thX) noexcept = 0;
    // Has the same parameter list as GetDiscInfo, so the compiler will not notice when one is
    // called in place of the other.
    [[nodiscard]] virtual HRESULT GetDiscInfoEx(uint32_t dwUnitId, uint32_t* pdwMediumType, uint32_t* pdwMediumFormat,
                                                int32_t* pbErasable, uint32_t* pdwTracks, uint32_t* pdwUsed,
                                                uint32_t* pdwFree) noexcept = 0;
    // pCmd is a SCSI command block and dwCmdLen its length: TEST UNIT READY has 6 bytes and moves
    // no data. pData is writable because one buffer serves for data in either direction.
    [[nodiscard]] virtual HRESULT DoCommand(uint32_t dwUnitId, uint32_t dwCmdLen, const uint8_t* pCmd,
                                            uint32_t dwDataLen, uint8_t* pData, uint32_t dwFlag, uint32_t dwTimeOut,
                                            uint32_t* pdwSense, uint32_t* pdwASC, uint32_t* pdwASCQ) noexcept = 0;
    // Turns a drive letter into the identifier the other methods take. A letter such as 'E' (69)
    // also works as a unit directly, being below 256.
    [[nodiscard]] virtual HRESULT GetUnitId(uint32_t dwDriveLetter, uint32_t* pdwUnitId) noexcept = 0;
    // The text arrives in UTF-8, while lCodePageOnCD names the encoding for the disc, so lengths
    // differ between the two: an e with an acute accent is two bytes here and one in ISO-8859-1.
    [[nodiscard]] virtual HRESULT SetCdText(int32_t lCodePageOnCD, int32_t lPackType, int32_t lTextLength,
                                            const char* pszTexts) noexcept = 0;

protected:
    // Repeated for this type, since the implicit destructor would be public and allow a delete
    // through this pointer.
    ~IPrimoCdrDataWriterMV() = default;
};

/*
 * Gives callers two ways to reach one shared drive table: calls that name a drive by its letter
 * byte and calls that name it by a 32-bit unit id. An object holds just two references, to the
 * host and to the host's table, so writers over the same host see the same drives, locks, open
 * compilations and running operations. Unit and Drive turn a caller's key into a CPrimoUnit, and
 * the private helpers work on that unit. Long work is started by one call and followed by others,
 * with the unit remembering in between what it runs.
 */
#pragma once
// The writer object: answers ICdrDataWriter and IPrimoCdrDataWriterMV over the
// process's engine host. Every method takes the unit table's lock for its whole run
// and turns what it catches into its result: CCommonException its own code, a failed
// allocation E_OUTOFMEMORY, anything else E_FAIL. Engine failures are
// 0x81000000 | result on IPrimoCdrDataWriterMV and mapped to the 0x8004Cxxx codes on
// ICdrDataWriter.

#include "disc-writer/CEngineHost.h"
#include "disc-writer/IPrimoCdrDataWriterMV.h"
#include "platform/com/ComPtr.h"

// Constructor and destructor are private, so an object comes from Create and ends through
// reference counting; it cannot live on the stack or as a member. Where both method sets have a
// call of the same name, the one that takes a unit id or narrow strings carries the suffix MV, as
// with AddFile and AddFileMV.
class CPrimoCdrDataWriter final : public platform::ComObject<IPrimoCdrDataWriterMV> {
public:
    // Makes an object over the process's host (created on first use).
    [[nodiscard]] static HRESULT Create(platform::ComPtr<CPrimoCdrDataWriter>& out) noexcept;
    // The ICdrDataWriter code of an engine failure or other result.
    [[nodiscard]] static HRESULT MapCdrResult(HRESULT hr) noexcept;

    HRESULT QueryInterface(const platform::IID& iid, void** out) noexcept override;

    HRESULT GetDriveList(uint32_t* pulCount, uint8_t** ppbyteDrives) noexcept override;
    // The byte is a drive letter such as 0x44 for D. CUnitTable::UnitByKey compares a key below
    // 256 with the low byte of the unit's id, so letter and full id lead to the same CPrimoUnit.
    HRESULT GetDriveInfo(uint8_t byteDrive, ECdrDriveType* peDriveType, platform::BStr* pbstrVendorName,
                         platform::BStr* pbstrProductName, platform::BStr* pbstrFirmWareVersion,
                         int32_t* plSupportedMediums, int32_t* plCapabilities) noexcept override;
    HRESULT GetDriveSpeedsX100(uint8_t byteDrive, uint32_t* pulReadCount, int32_t** ppRead, uint32_t* pulWriteCount,
                               int32_t** ppWrite, uint32_t* pulRewriteCount, int32_t** ppRewrite) noexcept override;
    HRESULT TestMediumReady(uint8_t byteDrive, int32_t* pbReady) noexcept override;
    HRESULT GetMediumInfo(uint8_t byteDrive, ECdrMediumFormat* peFormatType, ECdrMediumType* pePhysicalType,
                          int32_t* pbWritable, int32_t* pbFormatable, uint32_t* pulSessions, uint64_t* pulUsedBytes,
                          uint64_t* pulFreeBytes) noexcept override;
    HRESULT GetMediumSpeedX100(uint8_t byteDrive, int32_t* plMinSpeed, int32_t* plMaxSpeed) noexcept override;
    HRESULT EjectMedium(uint8_t byteDrive) noexcept override;
    HRESULT LockMediumAccess(uint8_t byteDrive, const char16_t* bstrUserName) noexcept override;
    HRESULT UnlockMediumAccess(uint8_t byteDrive, const char16_t* bstrUserName) noexcept override;
    HRESULT LockMediumRemoval(uint8_t byteDrive, const char16_t* bstrUserName) noexcept override;
    HRESULT UnlockMediumRemoval(uint8_t byteDrive, const char16_t* bstrUserName) noexcept override;
    // No image handle comes back, so the later AddFolder, AddFile, WriteImage and CloseImage calls
    // have just the drive letter to find the image by.
    HRESULT CreateImage(uint8_t byteDrive, const char16_t* bstrVolumeName, int32_t bLoadWrittenData,
                        ECdrWritingFormat eWritingFormat, ECdrWritingMode eWritingMode, ECdrWritingType eWritingType,
                        ECdrWritingTempSize eWritingTempSize, const char16_t* bstrTempFolder,
                        int32_t bCloseDisc) noexcept override;
    HRESULT CloseImage(uint8_t byteDrive) noexcept override;
    HRESULT AddFolder(uint8_t byteDrive, const char16_t* bstrFolder) noexcept override;
    HRESULT AddFile(uint8_t byteDrive, const char16_t* bstrDstFile, const char16_t* bstrSrcFile) noexcept override;
    HRESULT WriteImage(uint8_t byteDrive, ECdrWritingMethod eWritingMethod, int32_t lWritingSpeed,
                       uint32_t* pulActualSize) noexcept override;
    HRESULT FormatMedium(uint8_t byteDrive, ECdrFormattingMethod eFormattingMethod) noexcept override;
    // The counts are 64 bits wide because 32 bits end at 4,294,967,295, which is less than the
    // bytes on a full 4.7 GB disc.
    HRESULT GetRunningStatus(uint8_t byteDrive, uint64_t* pulCurrentBytes, uint64_t* pulTotalBytes) noexcept override;
    HRESULT AbortWriting(uint8_t byteDrive) noexcept override;
    HRESULT GetDriveStatus(uint8_t byteDrive, uint32_t* pulCommand, uint32_t* pulSense, uint32_t* pulASC,
                           uint32_t* pulASCQ) noexcept override;
    // This call and Initialize answer at once, without the table's lock or a drive lookup, so the
    // result is the same for any drive byte.
    HRESULT LockDrive(uint8_t) noexcept override { return E_NOTIMPL; }
    HRESULT Initialize() noexcept override { return E_NOTIMPL; }

    // In CUnitTable::RefreshUnits bit 0 of the mask is drive A, so 8 picks drive D, and a mask of
    // 0 means all 26 letters. That refresh does nothing at all while a compilation is open on the
    // table or a listed unit runs an operation.
    HRESULT UpdateUnitInfos(uint32_t dwUnitMask, int32_t bMedia, int32_t bRemoved) noexcept override;
    HRESULT GetUnitCount(int32_t* plUnitCount) noexcept override;
    // Indexes follow the table's list, which is in letter order: with drives D and F, 0 is D and 1
    // is F. A refresh can renumber them, so keep the unit id rather than the index.
    HRESULT GetDriveInfoFromIndex(uint32_t dwNum, uint32_t* pdwUnitId, uint32_t* pdwDriveLetter,
                                  uint32_t* pdwDriveType, char* pszDesc, uint32_t szDescLen, uint32_t* pdwWriteSpeeds,
                                  uint32_t dwWriteSpeedsLen) noexcept override;
    // The table cuts descriptions to 127 characters, so a buffer of 128 bytes has room for any of
    // them with its terminator.
    HRESULT GetDriveInfoMV(uint32_t dwUnitId, uint32_t* pdwUnitId, uint32_t* pdwDriveLetter, uint32_t* pdwDriveType,
                           char* pszDesc, uint32_t szDescLen, uint32_t* pdwWriteSpeeds,
                           uint32_t dwWriteSpeedsLen) noexcept override;
    HRESULT IsDiscExist(uint32_t dwUnitId, int32_t* pbExist) noexcept override;
    HRESULT IsDiscBlank(uint32_t dwUnitId, int32_t* pbBlank) noexcept override;
    HRESULT IsDiscCDDA(uint32_t dwUnitId, int32_t* pbCDDA) noexcept override;
    HRESULT IsDiscCDRW(uint32_t dwUnitId, int32_t* pbCDRW) noexcept override;
    HRESULT IsDriveCDRW(uint32_t dwUnitId, int32_t* pbDriveCDRW) noexcept override;
    HRESULT GetDiscInfo(uint32_t dwUnitId, uint32_t* pdwMediumType, uint32_t* pdwMediumFormat, int32_t* pbErasable,
                        uint32_t* pdwTracks, uint32_t* pdwUsed, uint32_t* pdwFree) noexcept override;
    HRESULT GetTrackInfo(uint32_t dwUnitId, uint32_t dwTrackNumber, uint32_t* pdwSessionNumber,
                         uint32_t* pdwTrackType, uint32_t* pdwPreGap, uint32_t* pdwStart,
                         uint32_t* pdwLength) noexcept override;
    HRESULT ExtractAudioTrack(uint32_t dwUnitId, uint32_t dwNum, const char* pszFile,
                              uint32_t* pdwSize) noexcept override;
    HRESULT WriteImageMV(uint32_t dwUnitId, const char* pszFileName, uint32_t dwFlags,
                         uint32_t dwSpeed) noexcept override;
    HRESULT ReadImage(uint32_t dwUnitId, const char* pszFileName) noexcept override;
    HRESULT GetUnitStatus(uint32_t dwUnitId, uint32_t* pdwCommand, uint32_t* pdwSense, uint32_t* pdwASC,
                          uint32_t* pdwASCQ) noexcept override;
    HRESULT GetRunningStatusMV(uint32_t dwUnitId, uint32_t* pdwCurSector, uint32_t* pdwTotSector) noexcept override;
    HRESULT MoveMedium(uint32_t dwUnitId, int32_t bEject) noexcept override;
    HRESULT EraseMedium(uint32_t dwUnitId, int32_t bFullErase) noexcept override;
    HRESULT Abort(uint32_t dwUnitId) noexcept override;
    // CUnitTable::LockCall takes level 1 alone, or levels 1 to 3 for writing. Each successful lock
    // leaves its own record on the unit, so locks nest and each needs its own unlock.
    HRESULT LockUnit(uint32_t dwUnitId, int32_t bForWrite) noexcept override;
    // A half unlock in CUnitTable::UnlockCall gives back level 3 and keeps levels 1 and 2, so a
    // full unlock still has to follow.
    HRESULT UnlockUnit(uint32_t dwUnitId, int32_t bHalf) noexcept override;
    HRESULT IsUnitLocked(uint32_t dwUnitId, int32_t* pbLocked) noexcept override;
    // Without a unit id, this call, AddAudio and SetCdText can only concern the table's shared
    // compilation. The table has one compilation field, so audio and data cannot be open there
    // together.
    HRESULT NewAudio() noexcept override;
    HRESULT AddAudio(const char* pszFile, uint32_t dwPreGap, uint32_t dwReserved) noexcept override;
    HRESULT CloseAudio(uint32_t dwUnitId) noexcept override;
    HRESULT WriteAudio(uint32_t dwUnitId, uint32_t dwFlags, uint32_t dwSpeed, int32_t bCDText) noexcept override;
    HRESULT NewDataImage() noexcept override;
    HRESULT CloseDataImage(uint32_t dwUnitId) noexcept override;
    HRESULT AddFolderMV(const char* pszFolder) noexcept override;
    HRESULT AddFileMV(const char* pszCDFile, const char* pszSourceFile) noexcept override;
    HRESULT WriteDataImage(uint32_t dwUnitId, const char* pszVolumeName, int32_t bTrackLoad, int32_t bClose,
                           uint32_t dwFlags, uint32_t dwSpeed, uint32_t* pdwSize) noexcept override;
    HRESULT GetMediumCapability(uint32_t dwUnitId, uint32_t* pdwCapability,
                                uint32_t* pdwCapabilityMask) noexcept override;
    HRESULT GetSupportedMediumTypes(uint32_t dwUnitId, int32_t* plCount, uint32_t** ppadwTypes) noexcept override;
    HRESULT GetSupportedUnitSpeeds(uint32_t dwUnitId, uint32_t dwMediumType, int32_t* plCount, uint32_t** ppadwSpeeds,
                                   uint32_t* pdwCapabilities) noexcept override;
    HRESULT GetSupportedUnitSpeedsAll(uint32_t dwUnitId, int32_t* plDataSize, uint32_t** ppawData) noexcept override;
    HRESULT GetDiscInfo2(uint32_t dwUnitId, uint32_t* pdwMediaType, uint32_t* pdwFlags) noexcept override;
    HRESULT GetSupportedCDTextCodePages(int32_t* plCount, int32_t** ppalCodePages) noexcept override;
    HRESULT IsSupportedCDTextCodePage(int32_t lCodePage) noexcept override;
    HRESULT GetOneCDTextMaxLength(int32_t* plMaxLength, int32_t lCategoryID) noexcept override;
    HRESULT GetMaxVolumeNameLengthOnCD(int32_t* plMaxLength) noexcept override;
    HRESULT GetMaxFileNameLengthOnCD(int32_t* plMaxLength) noexcept override;
    HRESULT GetDiscSpeed(uint32_t dwUnitId, uint32_t dwRequestedSpeed100thX,
                         uint32_t* pdwGottenSpeed100thX) noexcept override;
    HRESULT GetDiscInfoEx(uint32_t dwUnitId, uint32_t* pdwMediumType, uint32_t* pdwMediumFormat, int32_t* pbErasable,
                          uint32_t* pdwTracks, uint32_t* pdwUsed, uint32_t* pdwFree) noexcept override;
    HRESULT DoCommand(uint32_t dwUnitId, uint32_t dwCmdLen, const uint8_t* pCmd, uint32_t dwDataLen, uint8_t* pData,
                      uint32_t dwFlag, uint32_t dwTimeOut, uint32_t* pdwSense, uint32_t* pdwASC,
                      uint32_t* pdwASCQ) noexcept override;
    HRESULT GetUnitId(uint32_t dwDriveLetter, uint32_t* pdwUnitId) noexcept override;
    HRESULT SetCdText(int32_t lCodePageOnCD, int32_t lPackType, int32_t lTextLength,
                      const char* pszTexts) noexcept override;

private:
    explicit CPrimoCdrDataWriter(CEngineHost& host) noexcept : m_host(host), m_table(host.Table()) {}
    ~CPrimoCdrDataWriter() override;

    // Being noexcept, this is where exceptions from the helpers below have to end; one that got
    // past it would terminate the process.
    template <class F>
    HRESULT Run(F&& body) noexcept;
    // Returns a reference, so a key without a unit cannot come back as null as it does from
    // UnitByKey. The unit belongs to the table and can be destroyed by a refresh, so use the
    // reference under the lock and don't store it.
    CPrimoUnit& Unit(uint32_t key) const;
    CPrimoUnit& Drive(uint8_t letter) const;
    // This and WriteEngineImage return nothing, so a failure has to leave them as an exception.
    void OpenEngineImage(CPrimoUnit& unit, const std::string& volume, uint32_t trackToLoad, uint32_t flags,
                         uint32_t swapThreshold, const std::string& tempFolder);
    void WriteEngineImage(CPrimoUnit& unit, uint32_t flags, uint32_t speed, uint32_t* size);
    // The callback is given the engine handle and returns a raw engine result, not an HRESULT, so
    // 0 is the engine's success value there.
    HRESULT StartOperation(CPrimoUnit& unit, EUnitOp op, const std::function<uint32_t(uint32_t handle)>& call);
    HRESULT DiscInfoCommon(uint32_t dwUnitId, bool raw, uint32_t* pdwMediumType, uint32_t* pdwMediumFormat,
                           int32_t* pbErasable, uint32_t* pdwTracks, uint32_t* pdwUsed, uint32_t* pdwFree);
    // Takes a pointer, unlike the other helpers, which matches UnitByIndex and UnitByKey giving
    // null when they find nothing.
    HRESULT DriveInfoCommon(CPrimoUnit* unit, uint32_t* pdwUnitId, uint32_t* pdwDriveLetter, uint32_t* pdwDriveType,
                            char* pszDesc, uint32_t szDescLen, uint32_t* pdwWriteSpeeds, uint32_t dwWriteSpeedsLen);
    // The test sees the unit as const, so it can judge the cached disc fields but not change them.
    HRESULT DiscFlag(uint32_t dwUnitId, int32_t* out, const std::function<bool(const CPrimoUnit&)>& test);

    // Neither reference owns anything: the host and its table must outlive every writer made over
    // them.
    CEngineHost& m_host;
    CUnitTable& m_table;
};

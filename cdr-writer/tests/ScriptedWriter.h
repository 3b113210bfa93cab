/*
 * Wraps a disc writer so that a test can replace single answers while the other calls run for
 * real. The overrides hand Call their own name and a lambda that forwards the arguments to
 * m_inner. Call records the name, then either pops a queued HRESULT and returns it, or runs the
 * lambda. The queues and the call log are shared by the test's thread and whatever threads use the
 * writer, so one mutex covers both, and it is released before the real writer runs. Results have
 * to be queued before the call they are meant for.
 */
#pragma once
// A disc writer for tests: every call goes to a real writer (Burnwick over its
// scripted engine) unless a result was queued for that method, which is then answered
// once instead (out values untouched). Calls are recorded by method name.

#include "disc-writer/IPrimoCdrDataWriterMV.h"
#include "platform/com/ComPtr.h"

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

// Only calls made through this object are seen: when the inner writer uses one of its own methods,
// that call is neither recorded nor replaced. A new override must pass its exact name to Call,
// since that string is the only link to Queue and CallCount.
class CScriptedWriter final : public platform::ComObject<IPrimoCdrDataWriterMV> {
  public:
    // Holds its own reference to the real writer. The pointer is not checked here, and a forwarded
    // call dereferences it, so inner must be set unless each call the test makes has a queued
    // result.
    explicit CScriptedWriter(platform::ComPtr<IPrimoCdrDataWriterMV> inner) : m_inner(std::move(inner)) {}

    // Appends to the method's own queue, so results come back first in, first out. Queue
    // "LockUnit" with E_FAIL twice and call it three times: the first two calls return E_FAIL and
    // the third reaches the real writer. A success code is queued the same way and also keeps the
    // real writer from being called. The name is not checked, so a misspelled one is simply never
    // used up.
    void Queue(const std::string& method, HRESULT result)
    {
        std::lock_guard lock(m_lock);
        m_results[method].push_back(result);
    }
    // Counts exact name matches from the whole life of the object, including calls answered from a
    // queue. A call is counted when it starts, so one that is still running in the real writer is
    // already included.
    [[nodiscard]] size_t CallCount(const std::string& method) const
    {
        std::lock_guard lock(m_lock);
        size_t n = 0;
        for (const auto& c : m_calls)
            n += c == method ? 1 : 0;
        return n;
    }

    // The pointers go to the inner writer as they are, so the array the caller gets is the one
    // that writer returned, to be released by that writer's rules. A queued success sets neither
    // the count nor the array, so callers see what they had put there.
    HRESULT GetDriveList(uint32_t* pulCount, uint8_t** ppbyteDrives) noexcept override
    {
        return Call("GetDriveList", [&] { return m_inner->GetDriveList(pulCount, ppbyteDrives); });
    }

    // Separate from GetDriveInfoMV and GetDriveInfoFromIndex: the match is on the full name, so a
    // result queued for one of the three does not affect the other two.
    HRESULT GetDriveInfo(uint8_t byteDrive, ECdrDriveType* peDriveType, platform::BStr* pbstrVendorName,
                         platform::BStr* pbstrProductName, platform::BStr* pbstrFirmWareVersion,
                         int32_t* plSupportedMediums, int32_t* plCapabilities) noexcept override
    {
        return Call("GetDriveInfo", [&] {
            return m_inner->GetDriveInfo(byteDrive, peDriveType, pbstrVendorName, pbstrProductName,
                                         pbstrFirmWareVersion, plSupportedMediums, plCapabilities);
        });
    }

    HRESULT GetDriveSpeedsX100(uint8_t byteDrive, uint32_t* pulReadCount, int32_t** ppRead, uint32_t* pulWriteCount,
                               int32_t** ppWrite, uint32_t* pulRewriteCount, int32_t** ppRewrite) noexcept override
    {
        return Call("GetDriveSpeedsX100", [&] {
            return m_inner->GetDriveSpeedsX100(byteDrive, pulReadCount, ppRead, pulWriteCount, ppWrite, pulRewriteCount,
                                               ppRewrite);
        });
    }

    // The answer is in *pbReady, not in the HRESULT. Queuing S_OK here therefore does not mean
    // "ready"; the caller reads the value its variable held before the call.
    HRESULT TestMediumReady(uint8_t byteDrive, int32_t* pbReady) noexcept override
    {
        return Call("TestMediumReady", [&] { return m_inner->TestMediumReady(byteDrive, pbReady); });
    }

    HRESULT GetMediumInfo(uint8_t byteDrive, ECdrMediumFormat* peFormatType, ECdrMediumType* pePhysicalType,
                          int32_t* pbWritable, int32_t* pbFormatable, uint32_t* pulSessions, uint64_t* pulUsedBytes,
                          uint64_t* pulFreeBytes) noexcept override
    {
        return Call("GetMediumInfo", [&] {
            return m_inner->GetMediumInfo(byteDrive, peFormatType, pePhysicalType, pbWritable, pbFormatable,
                                          pulSessions, pulUsedBytes, pulFreeBytes);
        });
    }

    HRESULT GetMediumSpeedX100(uint8_t byteDrive, int32_t* plMinSpeed, int32_t* plMaxSpeed) noexcept override
    {
        return Call("GetMediumSpeedX100",
                    [&] { return m_inner->GetMediumSpeedX100(byteDrive, plMinSpeed, plMaxSpeed); });
    }

    HRESULT EjectMedium(uint8_t byteDrive) noexcept override
    {
        return Call("EjectMedium", [&] { return m_inner->EjectMedium(byteDrive); });
    }

    // A queued success makes the caller believe it has the lock while the inner writer never saw
    // the request. The matching UnlockMediumAccess is still forwarded unless a result is queued
    // for it too.
    HRESULT LockMediumAccess(uint8_t byteDrive, const char16_t* bstrUserName) noexcept override
    {
        return Call("LockMediumAccess", [&] { return m_inner->LockMediumAccess(byteDrive, bstrUserName); });
    }

    HRESULT UnlockMediumAccess(uint8_t byteDrive, const char16_t* bstrUserName) noexcept override
    {
        return Call("UnlockMediumAccess", [&] { return m_inner->UnlockMediumAccess(byteDrive, bstrUserName); });
    }

    HRESULT LockMediumRemoval(uint8_t byteDrive, const char16_t* bstrUserName) noexcept override
    {
        return Call("LockMediumRemoval", [&] { return m_inner->LockMediumRemoval(byteDrive, bstrUserName); });
    }

    HRESULT UnlockMediumRemoval(uint8_t byteDrive, const char16_t* bstrUserName) noexcept override
    {
        return Call("UnlockMediumRemoval", [&] { return m_inner->UnlockMediumRemoval(byteDrive, bstrUserName); });
    }

    // With a queued success no image exists in the inner writer, yet later AddFolder, AddFile and
    // WriteImage calls still go to it. A test that fakes this step usually has to queue results
    // for those as well.
    HRESULT CreateImage(uint8_t byteDrive, const char16_t* bstrVolumeName, int32_t bLoadWrittenData,
                        ECdrWritingFormat eWritingFormat, ECdrWritingMode eWritingMode, ECdrWritingType eWritingType,
                        ECdrWritingTempSize eWritingTempSize, const char16_t* bstrTempFolder,
                        int32_t bCloseDisc) noexcept override
    {
        return Call("CreateImage", [&] {
            return m_inner->CreateImage(byteDrive, bstrVolumeName, bLoadWrittenData, eWritingFormat, eWritingMode,
                                        eWritingType, eWritingTempSize, bstrTempFolder, bCloseDisc);
        });
    }

    HRESULT CloseImage(uint8_t byteDrive) noexcept override
    {
        return Call("CloseImage", [&] { return m_inner->CloseImage(byteDrive); });
    }

    HRESULT AddFolder(uint8_t byteDrive, const char16_t* bstrFolder) noexcept override
    {
        return Call("AddFolder", [&] { return m_inner->AddFolder(byteDrive, bstrFolder); });
    }

    HRESULT AddFile(uint8_t byteDrive, const char16_t* bstrDstFile, const char16_t* bstrSrcFile) noexcept override
    {
        return Call("AddFile", [&] { return m_inner->AddFile(byteDrive, bstrDstFile, bstrSrcFile); });
    }

    // A queued result means that nothing is written and *pulActualSize keeps the caller's value. A
    // forwarded call runs without the lock held, so other threads can ask for progress or abort
    // through this object in the meantime.
    HRESULT WriteImage(uint8_t byteDrive, ECdrWritingMethod eWritingMethod, int32_t lWritingSpeed,
                       uint32_t* pulActualSize) noexcept override
    {
        return Call("WriteImage",
                    [&] { return m_inner->WriteImage(byteDrive, eWritingMethod, lWritingSpeed, pulActualSize); });
    }

    HRESULT FormatMedium(uint8_t byteDrive, ECdrFormattingMethod eFormattingMethod) noexcept override
    {
        return Call("FormatMedium", [&] { return m_inner->FormatMedium(byteDrive, eFormattingMethod); });
    }

    // Queuing several results scripts a polling loop: each poll takes one, and once they are used
    // up the polls see the real writer's state again. The byte counts are not part of the script.
    HRESULT GetRunningStatus(uint8_t byteDrive, uint64_t* pulCurrentBytes, uint64_t* pulTotalBytes) noexcept override
    {
        return Call("GetRunningStatus",
                    [&] { return m_inner->GetRunningStatus(byteDrive, pulCurrentBytes, pulTotalBytes); });
    }

    HRESULT AbortWriting(uint8_t byteDrive) noexcept override
    {
        return Call("AbortWriting", [&] { return m_inner->AbortWriting(byteDrive); });
    }

    // Command, sense, ASC and ASCQ come only from the inner writer. A queued failure gives the
    // caller an error code without any sense data to explain it.
    HRESULT GetDriveStatus(uint8_t byteDrive, uint32_t* pulCommand, uint32_t* pulSense, uint32_t* pulASC,
                           uint32_t* pulASCQ) noexcept override
    {
        return Call("GetDriveStatus",
                    [&] { return m_inner->GetDriveStatus(byteDrive, pulCommand, pulSense, pulASC, pulASCQ); });
    }

    HRESULT LockDrive(uint8_t byteDrive) noexcept override
    {
        return Call("LockDrive", [&] { return m_inner->LockDrive(byteDrive); });
    }

    // A queued failure leaves the inner writer uninitialized, as the call never gets there. A
    // retry after the queue is empty then initializes it for real, which allows a test of "fails
    // once, then works".
    HRESULT Initialize() noexcept override
    {
        return Call("Initialize", [&] { return m_inner->Initialize(); });
    }

    HRESULT UpdateUnitInfos(uint32_t dwUnitMask, int32_t bMedia, int32_t bRemoved) noexcept override
    {
        return Call("UpdateUnitInfos", [&] { return m_inner->UpdateUnitInfos(dwUnitMask, bMedia, bRemoved); });
    }

    HRESULT GetUnitCount(int32_t* plUnitCount) noexcept override
    {
        return Call("GetUnitCount", [&] { return m_inner->GetUnitCount(plUnitCount); });
    }

    // The buffer lengths are forwarded with their pointers and not checked here. With a queued
    // result pszDesc is not written at all, not even a terminating zero.
    HRESULT GetDriveInfoFromIndex(uint32_t dwNum, uint32_t* pdwUnitId, uint32_t* pdwDriveLetter, uint32_t* pdwDriveType,
                                  char* pszDesc, uint32_t szDescLen, uint32_t* pdwWriteSpeeds,
                                  uint32_t dwWriteSpeedsLen) noexcept override
    {
        return Call("GetDriveInfoFromIndex", [&] {
            return m_inner->GetDriveInfoFromIndex(dwNum, pdwUnitId, pdwDriveLetter, pdwDriveType, pszDesc, szDescLen,
                                                  pdwWriteSpeeds, dwWriteSpeedsLen);
        });
    }

    HRESULT GetDriveInfoMV(uint32_t dwUnitId, uint32_t* pdwUnitId, uint32_t* pdwDriveLetter, uint32_t* pdwDriveType,
                           char* pszDesc, uint32_t szDescLen, uint32_t* pdwWriteSpeeds,
                           uint32_t dwWriteSpeedsLen) noexcept override
    {
        return Call("GetDriveInfoMV", [&] {
            return m_inner->GetDriveInfoMV(dwUnitId, pdwUnitId, pdwDriveLetter, pdwDriveType, pszDesc, szDescLen,
                                           pdwWriteSpeeds, dwWriteSpeedsLen);
        });
    }

    // As with the other yes-or-no queries on a unit, the HRESULT only tells whether the question
    // was answered; the flag itself can come only from the inner writer.
    HRESULT IsDiscExist(uint32_t dwUnitId, int32_t* pbExist) noexcept override
    {
        return Call("IsDiscExist", [&] { return m_inner->IsDiscExist(dwUnitId, pbExist); });
    }

    HRESULT IsDiscBlank(uint32_t dwUnitId, int32_t* pbBlank) noexcept override
    {
        return Call("IsDiscBlank", [&] { return m_inner->IsDiscBlank(dwUnitId, pbBlank); });
    }

    HRESULT IsDiscCDDA(uint32_t dwUnitId, int32_t* pbCDDA) noexcept override
    {
        return Call("IsDiscCDDA", [&] { return m_inner->IsDiscCDDA(dwUnitId, pbCDDA); });
    }

    HRESULT IsDiscCDRW(uint32_t dwUnitId, int32_t* pbCDRW) noexcept override
    {
        return Call("IsDiscCDRW", [&] { return m_inner->IsDiscCDRW(dwUnitId, pbCDRW); });
    }

    HRESULT IsDriveCDRW(uint32_t dwUnitId, int32_t* pbDriveCDRW) noexcept override
    {
        return Call("IsDriveCDRW", [&] { return m_inner->IsDriveCDRW(dwUnitId, pbDriveCDRW); });
    }

    // GetDiscInfo, GetDiscInfo2 and GetDiscInfoEx are three separate names with separate queues
    // and counts, so a test must name the one that its code path really calls.
    HRESULT GetDiscInfo(uint32_t dwUnitId, uint32_t* pdwMediumType, uint32_t* pdwMediumFormat, int32_t* pbErasable,
                        uint32_t* pdwTracks, uint32_t* pdwUsed, uint32_t* pdwFree) noexcept override
    {
        return Call("GetDiscInfo", [&] {
            return m_inner->GetDiscInfo(dwUnitId, pdwMediumType, pdwMediumFormat, pbErasable, pdwTracks, pdwUsed,
                                        pdwFree);
        });
    }

    HRESULT GetTrackInfo(uint32_t dwUnitId, uint32_t dwTrackNumber, uint32_t* pdwSessionNumber, uint32_t* pdwTrackType,
                         uint32_t* pdwPreGap, uint32_t* pdwStart, uint32_t* pdwLength) noexcept override
    {
        return Call("GetTrackInfo", [&] {
            return m_inner->GetTrackInfo(dwUnitId, dwTrackNumber, pdwSessionNumber, pdwTrackType, pdwPreGap, pdwStart,
                                         pdwLength);
        });
    }

    HRESULT ExtractAudioTrack(uint32_t dwUnitId, uint32_t dwNum, const char* pszFile,
                              uint32_t* pdwSize) noexcept override
    {
        return Call("ExtractAudioTrack", [&] { return m_inner->ExtractAudioTrack(dwUnitId, dwNum, pszFile, pdwSize); });
    }

    // Works on a file by name and has its own queue, apart from WriteImage. A result queued here
    // stops the write before the inner writer sees the file name.
    HRESULT WriteImageMV(uint32_t dwUnitId, const char* pszFileName, uint32_t dwFlags,
                         uint32_t dwSpeed) noexcept override
    {
        return Call("WriteImageMV", [&] { return m_inner->WriteImageMV(dwUnitId, pszFileName, dwFlags, dwSpeed); });
    }

    HRESULT ReadImage(uint32_t dwUnitId, const char* pszFileName) noexcept override
    {
        return Call("ReadImage", [&] { return m_inner->ReadImage(dwUnitId, pszFileName); });
    }

    HRESULT GetUnitStatus(uint32_t dwUnitId, uint32_t* pdwCommand, uint32_t* pdwSense, uint32_t* pdwASC,
                          uint32_t* pdwASCQ) noexcept override
    {
        return Call("GetUnitStatus",
                    [&] { return m_inner->GetUnitStatus(dwUnitId, pdwCommand, pdwSense, pdwASC, pdwASCQ); });
    }

    // The counterpart of GetRunningStatus that reports in sectors instead of bytes. It has its own
    // queue, so a script for one does not advance the other.
    HRESULT GetRunningStatusMV(uint32_t dwUnitId, uint32_t* pdwCurSector, uint32_t* pdwTotSector) noexcept override
    {
        return Call("GetRunningStatusMV",
                    [&] { return m_inner->GetRunningStatusMV(dwUnitId, pdwCurSector, pdwTotSector); });
    }

    HRESULT MoveMedium(uint32_t dwUnitId, int32_t bEject) noexcept override
    {
        return Call("MoveMedium", [&] { return m_inner->MoveMedium(dwUnitId, bEject); });
    }

    HRESULT EraseMedium(uint32_t dwUnitId, int32_t bFullErase) noexcept override
    {
        return Call("EraseMedium", [&] { return m_inner->EraseMedium(dwUnitId, bFullErase); });
    }

    // A queued result answers the caller but does not reach the inner writer, so an operation that
    // is really running there goes on.
    HRESULT Abort(uint32_t dwUnitId) noexcept override
    {
        return Call("Abort", [&] { return m_inner->Abort(dwUnitId); });
    }

    // The lock is kept by the inner writer, not here. After a queued answer, IsUnitLocked is still
    // forwarded and reports the inner state, which can differ from what the caller was told.
    HRESULT LockUnit(uint32_t dwUnitId, int32_t bForWrite) noexcept override
    {
        return Call("LockUnit", [&] { return m_inner->LockUnit(dwUnitId, bForWrite); });
    }

    HRESULT UnlockUnit(uint32_t dwUnitId, int32_t bHalf) noexcept override
    {
        return Call("UnlockUnit", [&] { return m_inner->UnlockUnit(dwUnitId, bHalf); });
    }

    HRESULT IsUnitLocked(uint32_t dwUnitId, int32_t* pbLocked) noexcept override
    {
        return Call("IsUnitLocked", [&] { return m_inner->IsUnitLocked(dwUnitId, pbLocked); });
    }

    // Takes no unit, unlike CloseAudio and WriteAudio. If it is answered from the queue, the
    // AddAudio calls that follow still reach an inner writer that was not told to start anew.
    HRESULT NewAudio() noexcept override
    {
        return Call("NewAudio", [&] { return m_inner->NewAudio(); });
    }

    HRESULT AddAudio(const char* pszFile, uint32_t dwPreGap, uint32_t dwReserved) noexcept override
    {
        return Call("AddAudio", [&] { return m_inner->AddAudio(pszFile, dwPreGap, dwReserved); });
    }

    HRESULT CloseAudio(uint32_t dwUnitId) noexcept override
    {
        return Call("CloseAudio", [&] { return m_inner->CloseAudio(dwUnitId); });
    }

    HRESULT WriteAudio(uint32_t dwUnitId, uint32_t dwFlags, uint32_t dwSpeed, int32_t bCDText) noexcept override
    {
        return Call("WriteAudio", [&] { return m_inner->WriteAudio(dwUnitId, dwFlags, dwSpeed, bCDText); });
    }

    HRESULT NewDataImage() noexcept override
    {
        return Call("NewDataImage", [&] { return m_inner->NewDataImage(); });
    }

    HRESULT CloseDataImage(uint32_t dwUnitId) noexcept override
    {
        return Call("CloseDataImage", [&] { return m_inner->CloseDataImage(dwUnitId); });
    }

    HRESULT AddFolderMV(const char* pszFolder) noexcept override
    {
        return Call("AddFolderMV", [&] { return m_inner->AddFolderMV(pszFolder); });
    }

    HRESULT AddFileMV(const char* pszCDFile, const char* pszSourceFile) noexcept override
    {
        return Call("AddFileMV", [&] { return m_inner->AddFileMV(pszCDFile, pszSourceFile); });
    }

    // *pdwSize is filled only by a forwarded call. A caller that uses the size after a queued
    // success works with its own starting value.
    HRESULT WriteDataImage(uint32_t dwUnitId, const char* pszVolumeName, int32_t bTrackLoad, int32_t bClose,
                           uint32_t dwFlags, uint32_t dwSpeed, uint32_t* pdwSize) noexcept override
    {
        return Call("WriteDataImage", [&] {
            return m_inner->WriteDataImage(dwUnitId, pszVolumeName, bTrackLoad, bClose, dwFlags, dwSpeed, pdwSize);
        });
    }

    HRESULT GetMediumCapability(uint32_t dwUnitId, uint32_t* pdwCapability,
                                uint32_t* pdwCapabilityMask) noexcept override
    {
        return Call("GetMediumCapability",
                    [&] { return m_inner->GetMediumCapability(dwUnitId, pdwCapability, pdwCapabilityMask); });
    }

    HRESULT GetSupportedMediumTypes(uint32_t dwUnitId, int32_t* plCount, uint32_t** ppadwTypes) noexcept override
    {
        return Call("GetSupportedMediumTypes",
                    [&] { return m_inner->GetSupportedMediumTypes(dwUnitId, plCount, ppadwTypes); });
    }

    // Two outputs and a list come back together, and a queued result leaves all of them alone.
    // Callers that free the list must have set the pointer to null first if they are to survive a
    // queued answer.
    HRESULT GetSupportedUnitSpeeds(uint32_t dwUnitId, uint32_t dwMediumType, int32_t* plCount, uint32_t** ppadwSpeeds,
                                   uint32_t* pdwCapabilities) noexcept override
    {
        return Call("GetSupportedUnitSpeeds", [&] {
            return m_inner->GetSupportedUnitSpeeds(dwUnitId, dwMediumType, plCount, ppadwSpeeds, pdwCapabilities);
        });
    }

    HRESULT GetSupportedUnitSpeedsAll(uint32_t dwUnitId, int32_t* plDataSize, uint32_t** ppawData) noexcept override
    {
        return Call("GetSupportedUnitSpeedsAll",
                    [&] { return m_inner->GetSupportedUnitSpeedsAll(dwUnitId, plDataSize, ppawData); });
    }

    HRESULT GetDiscInfo2(uint32_t dwUnitId, uint32_t* pdwMediaType, uint32_t* pdwFlags) noexcept override
    {
        return Call("GetDiscInfo2", [&] { return m_inner->GetDiscInfo2(dwUnitId, pdwMediaType, pdwFlags); });
    }

    HRESULT GetSupportedCDTextCodePages(int32_t* plCount, int32_t** ppalCodePages) noexcept override
    {
        return Call("GetSupportedCDTextCodePages",
                    [&] { return m_inner->GetSupportedCDTextCodePages(plCount, ppalCodePages); });
    }

    // The one CD-Text query without an out parameter: the HRESULT is the whole answer, so here a
    // queued value replaces it completely.
    HRESULT IsSupportedCDTextCodePage(int32_t lCodePage) noexcept override
    {
        return Call("IsSupportedCDTextCodePage", [&] { return m_inner->IsSupportedCDTextCodePage(lCodePage); });
    }

    HRESULT GetOneCDTextMaxLength(int32_t* plMaxLength, int32_t lCategoryID) noexcept override
    {
        return Call("GetOneCDTextMaxLength", [&] { return m_inner->GetOneCDTextMaxLength(plMaxLength, lCategoryID); });
    }

    HRESULT GetMaxVolumeNameLengthOnCD(int32_t* plMaxLength) noexcept override
    {
        return Call("GetMaxVolumeNameLengthOnCD", [&] { return m_inner->GetMaxVolumeNameLengthOnCD(plMaxLength); });
    }

    HRESULT GetMaxFileNameLengthOnCD(int32_t* plMaxLength) noexcept override
    {
        return Call("GetMaxFileNameLengthOnCD", [&] { return m_inner->GetMaxFileNameLengthOnCD(plMaxLength); });
    }

    HRESULT GetDiscSpeed(uint32_t dwUnitId, uint32_t dwRequestedSpeed100thX,
                         uint32_t* pdwGottenSpeed100thX) noexcept override
    {
        return Call("GetDiscSpeed",
                    [&] { return m_inner->GetDiscSpeed(dwUnitId, dwRequestedSpeed100thX, pdwGottenSpeed100thX); });
    }

    HRESULT GetDiscInfoEx(uint32_t dwUnitId, uint32_t* pdwMediumType, uint32_t* pdwMediumFormat, int32_t* pbErasable,
                          uint32_t* pdwTracks, uint32_t* pdwUsed, uint32_t* pdwFree) noexcept override
    {
        return Call("GetDiscInfoEx", [&] {
            return m_inner->GetDiscInfoEx(dwUnitId, pdwMediumType, pdwMediumFormat, pbErasable, pdwTracks, pdwUsed,
                                          pdwFree);
        });
    }

    // The data buffer and the three sense values are outputs besides the HRESULT. Queue a failure
    // to test how a caller copes with an error whose sense fields were never filled in.
    HRESULT DoCommand(uint32_t dwUnitId, uint32_t dwCmdLen, const uint8_t* pCmd, uint32_t dwDataLen, uint8_t* pData,
                      uint32_t dwFlag, uint32_t dwTimeOut, uint32_t* pdwSense, uint32_t* pdwASC,
                      uint32_t* pdwASCQ) noexcept override
    {
        return Call("DoCommand", [&] {
            return m_inner->DoCommand(dwUnitId, dwCmdLen, pCmd, dwDataLen, pData, dwFlag, dwTimeOut, pdwSense, pdwASC,
                                      pdwASCQ);
        });
    }

    HRESULT GetUnitId(uint32_t dwDriveLetter, uint32_t* pdwUnitId) noexcept override
    {
        return Call("GetUnitId", [&] { return m_inner->GetUnitId(dwDriveLetter, pdwUnitId); });
    }

    // Text and length are passed on separately and unread, so the wrapper does not depend on a
    // terminating zero.
    HRESULT SetCdText(int32_t lCodePageOnCD, int32_t lPackType, int32_t lTextLength,
                      const char* pszTexts) noexcept override
    {
        return Call("SetCdText", [&] { return m_inner->SetCdText(lCodePageOnCD, lPackType, lTextLength, pszTexts); });
    }

  private:
    // The lambdas capture the override's parameters by reference. This works because forward is
    // run, or dropped, before Call returns; it must not be stored or handed to another thread. As
    // the function is noexcept, an exception from the lock or from an allocation ends the process
    // instead of crossing the COM interface.
    template <class F> HRESULT Call(const char* method, F&& forward) noexcept
    {
        {
            // The inner braces end the lock before forward runs. If it were held during a long
            // write, each status poll or abort from another thread, and CallCount too, would block
            // until the write was over.
            std::lock_guard lock(m_lock);
            // Recorded before the queue is looked at, so replaced and forwarded calls count alike.
            m_calls.emplace_back(method);
            // find, unlike operator[], adds no entry for methods that were never scripted. An
            // entry stays in the map after its last result is popped, so an empty queue has to be
            // checked for as well.
            auto it = m_results.find(method);
            if (it != m_results.end() && !it->second.empty()) {
                const HRESULT hr = it->second.front();
                it->second.pop_front();
                return hr;
            }
        }
        return forward();
    }

    // Keeps the real writer alive for as long as this wrapper exists.
    platform::ComPtr<IPrimoCdrDataWriterMV> m_inner;
    // Guards m_results and m_calls, not the inner writer. Mutable so that the const CallCount can
    // take it.
    mutable std::mutex m_lock;
    std::map<std::string, std::deque<HRESULT>> m_results;
    // Names in the order the calls began, across all threads. Nothing clears it, so tests on a
    // shared writer should compare counts before and after a step.
    std::vector<std::string> m_calls;
};

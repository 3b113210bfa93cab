#pragma once
// The engine binding: one wrapper per engine entry point, of the entry's own name and
// parameters, that writes a readable record of the call (arguments, result, out values)
// through Write and returns the engine's own result. Higher code reaches the engine only
// through these wrappers. Engine result codes never become exceptions here; a missing
// entry or engine raises CCommonException(E_UNEXPECTED).
//
// Only one binder exists in a process at a time. The wrappers hold no lock of their
// own: callers serialise through the unit table's lock.

#include "disc-writer/PrimoEngine.h"
#include "platform/sync/Clock.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

class CPrimoBinder {
public:
    // Takes the engine (may be null: every wrapper then raises E_UNEXPECTED). Raises
    // CCommonException(E_UNEXPECTED) when another binder exists.
    CPrimoBinder(std::unique_ptr<primo::IPrimoEngine> engine, platform::Clock& clock);
    virtual ~CPrimoBinder();
    CPrimoBinder(const CPrimoBinder&) = delete;
    CPrimoBinder& operator=(const CPrimoBinder&) = delete;

    // The time stamp written in each record; tests replace it to get stable logs.
    void SetTimeStamp(std::function<std::string()> stamp) { m_stamp = std::move(stamp); }
    [[nodiscard]] bool IsExported(std::string_view entry) const noexcept;
    [[nodiscard]] primo::IPrimoEngine* Engine() const noexcept { return m_engine.get(); }
    [[nodiscard]] platform::Clock& Clock() const noexcept { return m_clock; }
    // Frees the engine (engine shut down).
    void UnloadAll() noexcept { m_engine.reset(); }

    uint32_t PrimoSDK_Init(uint32_t* pdwRelease);
    uint32_t PrimoSDK_End();
    uint32_t PrimoSDK_GetHandle(uint32_t* pdwHandle);
    uint32_t PrimoSDK_ReleaseHandle(uint32_t dwHandle);
    uint32_t PrimoSDK_UnitInfo(uint32_t dwHandle, uint32_t* pdwUnit, uint32_t* pdwType, std::string* szDescr,
                               uint32_t* pdwReady);
    uint32_t PrimoSDK_UnitInfo2(uint32_t dwHandle, uint32_t dwUnit, std::vector<uint32_t>* pdwTypes,
                                uint32_t* pdwClass);
    uint32_t PrimoSDK_UnitSpeeds(uint32_t dwHandle, uint32_t dwUnit, primo::SpeedTable* pdwCDSpeeds,
                                 primo::SpeedTable* pdwDVDSpeeds, uint32_t* pdwCapabilities);
    uint32_t PrimoSDK_UnitReady(uint32_t dwHandle, uint32_t dwUnit, uint32_t* pdwReady);
    uint32_t PrimoSDK_UnitStatus(uint32_t dwHandle, uint32_t dwUnit, uint32_t* pdwCommand, uint32_t* pdwSense,
                                 uint32_t* pdwASC, uint32_t* pdwASCQ);
    uint32_t PrimoSDK_MoveMedium(uint32_t dwHandle, uint32_t dwUnit, uint32_t dwFlags);
    uint32_t PrimoSDK_UnitAIN(uint32_t dwHandle, uint32_t dwUnit, uint32_t dwFlags);
    uint32_t PrimoSDK_UnitLock(uint32_t dwHandle, uint32_t dwUnit, uint32_t dwFlags);
    uint32_t PrimoSDK_UnitVxBlock(uint32_t dwHandle, uint32_t dwUnit, uint32_t dwFlags, const std::string& szAppName);
    uint32_t PrimoSDK_Command(uint32_t dwHandle, uint32_t dwUnit, std::span<const uint8_t> pCmd,
                              std::span<uint8_t> pData, uint32_t dwFlag, uint32_t dwTimeOut, uint32_t* pdwSense,
                              uint32_t* pdwASC, uint32_t* pdwASCQ);
    uint32_t PrimoSDK_DiscInfo(uint32_t dwHandle, uint32_t dwUnit, primo::DiscInfo* info);
    uint32_t PrimoSDK_DiscInfo2(uint32_t dwHandle, uint32_t dwUnit, uint32_t* pdwMediaType,
                                uint32_t* pdwProtectedDVD, uint32_t* pdwFlags, uint32_t* pdwPhysicalType);
    uint32_t PrimoSDK_TrackInfo(uint32_t dwHandle, uint32_t dwUnit, uint32_t dwTrackNumber,
                                uint32_t* pdwSessionNumber, uint32_t* pdwTrackType, uint32_t* pdwPreGap,
                                uint32_t* pdwStart, uint32_t* pdwLength);
    uint32_t PrimoSDK_GetDiscSpeed(uint32_t dwHandle, uint32_t dwUnit, uint32_t dwRequestedSpeed100thX,
                                   uint32_t* pdwGottenSpeed100thX);
    uint32_t PrimoSDK_GetDiscSpeedList(uint32_t dwHandle, uint32_t dwUnit, uint32_t dwMax,
                                       std::vector<uint32_t>* pdwSpeedList);
    uint32_t PrimoSDK_EraseMedium(uint32_t dwHandle, uint32_t dwUnit, uint32_t dwFlags);
    uint32_t PrimoSDK_ExtractAudioTrack(uint32_t dwHandle, uint32_t dwUnit, uint32_t dwTrack,
                                        const std::string& szWavFile, uint32_t* pdwSize);
    uint32_t PrimoSDK_NewImage(uint32_t dwHandle, const std::vector<uint32_t>& pdwUnits, const std::string& szVolume,
                               uint32_t dwTrackToLoad, uint32_t dwFlags, uint32_t dwSwapThreshold,
                               const std::string& szTemp);
    uint32_t PrimoSDK_AddFolder(uint32_t dwHandle, const std::string& szFolder);
    uint32_t PrimoSDK_AddFile(uint32_t dwHandle, const std::string& szFileOnCD, const std::string& szSourceFile);
    uint32_t PrimoSDK_WriteImage(uint32_t dwHandle, uint32_t dwFlags, uint32_t dwSpeed, uint32_t* pdwSize);
    uint32_t PrimoSDK_CloseImage(uint32_t dwHandle);
    uint32_t PrimoSDK_WriteGI(uint32_t dwHandle, const std::vector<uint32_t>& pdwUnits, const std::string& szGIFile,
                              uint32_t dwFlags, uint32_t dwSpeed);
    uint32_t PrimoSDK_ReadGI(uint32_t dwHandle, const std::vector<uint32_t>& pdwUnits, const std::string& szGIFile,
                             uint32_t dwFlags);
    uint32_t PrimoSDK_RunningStatus(uint32_t dwHandle, uint32_t dwFlags, uint32_t* pdwCurSector,
                                    uint32_t* pdwTotSector);
    uint32_t PrimoSDK_NewAudio(uint32_t dwHandle, const std::vector<uint32_t>& pdwUnits);
    uint32_t PrimoSDK_AddAudioTrack(uint32_t dwHandle, const std::string& szTrack, uint32_t dwPreGap,
                                    uint32_t* pdwSize);
    uint32_t PrimoSDK_AddCDText(uint32_t dwHandle, uint32_t dwFlags, const std::string& szTitle,
                                const std::string& szPerformer, const std::string& szComposer);
    uint32_t PrimoSDK_AddCDTextEJ(uint32_t dwHandle, uint32_t dwFlags, const std::string (&european)[3],
                                  const std::string (&japanese)[3]);
    uint32_t PrimoSDK_WriteAudio(uint32_t dwHandle, uint32_t dwFlags, uint32_t dwSpeed);
    uint32_t PrimoSDK_CloseAudio(uint32_t dwHandle);
    bool LockUnlockCd(bool bLock, char chDriveLetter, const std::string& pszAppName);
    bool XpWriteBlock(bool bLock, char chDriveLetter, const std::string& pszAppName);

    // Name tables of the log ("?" for a value not listed).
    [[nodiscard]] static std::string_view ResultName(uint32_t code) noexcept;
    [[nodiscard]] static std::string_view TypeName(uint32_t type) noexcept;
    [[nodiscard]] static std::string FlagNames(uint32_t flags);

protected:
    // One fragment of a log record. The base writes nothing.
    virtual void Write(std::string_view text) { (void)text; }

private:
    friend class CEngineCall;
    primo::IPrimoEngine& Require(std::string_view entry) const;
    [[nodiscard]] std::string Stamp() const;

    std::unique_ptr<primo::IPrimoEngine> m_engine;
    platform::Clock& m_clock;
    std::function<std::string()> m_stamp;
};

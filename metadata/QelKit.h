#pragma once
// The lookup kit behind the metadata lookup object: a service control (connection,
// options, languages, genres, the discs of the last match), a MusicID manager (sound
// lookups) and its fingerprinter. The object knows the kit only through these
// interfaces; the library's own kit (Chromaprint fingerprints, an HTTPS lookup service)
// is made by DefaultKitFactory, and tests put fakes in its place through SetKitFactory.
// Results are HRESULT-style (0 success). Objects are shared, as the kit's were counted.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace qel {

// Transport failures of the kit: MapKitError turns the four into a network failure.
inline constexpr int32_t kKitSockInitErr = static_cast<int32_t>(0x82FA0007u);
inline constexpr int32_t kKitHostNotFound = static_cast<int32_t>(0x82FA0008u);
inline constexpr int32_t kKitSockCreateErr = static_cast<int32_t>(0x82FA0009u);
inline constexpr int32_t kKitSockOpenErr = static_cast<int32_t>(0x82FA000Au);
// A reply that is no answer of the service (bad status, malformed, too large, too slow).
inline constexpr int32_t kKitServiceErr = static_cast<int32_t>(0x82FA0100u);

// Match codes of a sound lookup.
enum MatchCode : int32_t { kMatchNone = 1, kMatchMultiple = 2, kMatchExact = 3, kMatchMultiExact = 5 };
inline constexpr int32_t kLookupModeWaveform = 1;
inline constexpr int32_t kCacheDontCreate = 2;
inline constexpr int32_t kCacheFlushMemoryLists = 512;

struct KitOptions {
    std::string language; // a language id as a decimal text; empty: none chosen
    std::string localCachePath;
    int32_t localCacheFlags = 0;
    std::string proxyServer;
    int32_t proxyServerPort = 0;
};

class IKitTrack {
public:
    virtual ~IKitTrack() = default;
    virtual std::string Title() const = 0;
    virtual std::string Artist() const = 0;
    virtual std::string GenreId() const = 0;
};

class IKitDisc {
public:
    virtual ~IKitDisc() = default;
    virtual std::string Title() const = 0;
    virtual std::string Artist() const = 0;
    virtual std::string GenreId() const = 0;
    // The matching track's number on the disc; 0 when unknown.
    virtual int32_t TrackNum() const = 0;
    virtual std::shared_ptr<IKitTrack> GetTrack(int32_t number) const = 0;
};

class IKitDiscs {
public:
    virtual ~IKitDiscs() = default;
    virtual int32_t Count() const = 0;
    // index from 1 to Count.
    virtual std::shared_ptr<IKitDisc> GetDisc(int32_t index) const = 0;
};

class IKitGenreList {
public:
    virtual ~IKitGenreList() = default;
    virtual int32_t GetGenreName(const std::string& genreId, std::string& name) const = 0;
};

class IKitLanguageList {
public:
    virtual ~IKitLanguageList() = default;
    virtual int32_t Count(int32_t& count) const = 0;
    // index from 1 to Count: the language's id (a decimal text) and display name.
    virtual int32_t GetLanguage(int32_t index, std::string& id, std::string& name) const = 0;
    virtual int32_t GetLanguageName(const std::string& id, std::string& name) const = 0;
};

class IKitControl {
public:
    virtual ~IKitControl() = default;
    // "CDDBControl %d.%d.%d.%d".
    virtual int32_t GetVersion(std::string& version) = 0;
    virtual int32_t SetClientInfo(const std::string& clientId, const std::string& clientTag,
                                  const std::string& clientVersion, const std::string& extra) = 0;
    virtual int32_t GetOptions(KitOptions& options) = 0;
    virtual int32_t SetOptions(const KitOptions& options) = 0;
    virtual int32_t Initialize(void* window, int32_t cacheFlags) = 0;
    // Success: the service answered.
    virtual int32_t ServerNoop() = 0;
    virtual int32_t GetLanguageList(std::shared_ptr<IKitLanguageList>& list) = 0;
    virtual int32_t GetGenreList(std::shared_ptr<IKitGenreList>& list) = 0;
    // The disc of the last exact match, and the discs of the last multiple match.
    virtual int32_t GetMatchedDisc(std::shared_ptr<IKitDisc>& disc) = 0;
    virtual int32_t GetMatchedDiscs(std::shared_ptr<IKitDiscs>& discs) = 0;
    virtual int32_t FlushLocalCache(int32_t flags) = 0;
    // Drops the control's connections.
    virtual void EndSession() = 0;
};

class IKitFingerprinter {
public:
    virtual ~IKitFingerprinter() = default;
    virtual int32_t BeginAudioStream(int32_t sampleRate, int32_t bits, int32_t channels) = 0;
    // ready becomes 1 once enough audio for a fingerprint has come.
    virtual int32_t WriteAudioData(const int16_t* samples, size_t bytes, int32_t& ready) = 0;
    virtual int32_t EndAudioStream(std::string& fingerprint) = 0;
};

class IKitMusicIdManager {
public:
    virtual ~IKitMusicIdManager() = default;
    virtual int32_t Initialize(const std::shared_ptr<IKitControl>& control) = 0;
    // "CddbMusicID %d.%d.%d.%d".
    virtual int32_t GetVersion(std::string& version) = 0;
    virtual int32_t CreateFingerprinter(std::shared_ptr<IKitFingerprinter>& fingerprinter) = 0;
    // durationSeconds: the length of the stretch the fingerprint was taken from.
    virtual int32_t LookupFile(const std::string& fingerprint, double durationSeconds, int32_t mode, int32_t& match) = 0;
    virtual int32_t Shutdown() = 0;
};

// How the object creates the kit's components; a member left empty (or answering null)
// is a component that cannot be created.
struct KitFactory {
    std::function<std::shared_ptr<IKitControl>()> control;
    std::function<std::shared_ptr<IKitMusicIdManager>()> musicId;
};

// The library's own kit: an HTTPS lookup service and Chromaprint.
[[nodiscard]] KitFactory DefaultKitFactory();
// Replaces the factory for objects initialised from now on (tests); an empty factory
// restores the default.
void SetKitFactory(KitFactory factory);
[[nodiscard]] KitFactory CurrentKitFactory();

} // namespace qel

// The library's own lookup kit: Chromaprint fingerprints, recordings and their releases
// from the AcoustID web service, and genres from MusicBrainz, over HTTPS with libcurl.
//
// Every transfer checks certificates, has a time limit (10 s to connect, 30 s in all
// unless the settings say less) and takes at most 1 MiB of reply. Transport failures
// answer the kit's four network codes; every other failure answers kKitServiceErr. The
// application key is sent in request bodies only and never logged.
#include "metadata/CBwWaveQelMetaData.h"
#include "metadata/QelKit.h"
#include "metadata/QelLog.h"
#include "model/helpers/CBWRegistry.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <chromaprint.h>
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>

namespace qel {
namespace {

constexpr size_t kMaxReply = 1u << 20;
// A result scoring exactly 0.5 is kept, since Lookup drops those below it.
constexpr double kScoreThreshold = 0.5;
constexpr const char* kDefaultLookupServer = "https://api.acoustid.org/v2/lookup";
constexpr const char* kDefaultGenreServer = "https://musicbrainz.org/ws/2/";
constexpr const char* kUserAgent = "MarovaneLoomdeck/1.0 (QVLD metadata lookup)";

// The protocol a server address may be reached by: "https" for every server, plain
// "http" only for this machine's own loopback (nothing leaves the machine there), none
// for anything else. The client id travels in every request, so it never goes out in
// the clear.
const char* TransferProtocol(const std::string& url)
{
    const auto starts = [&](std::string_view prefix) {
        return url.size() >= prefix.size() &&
               std::equal(prefix.begin(), prefix.end(), url.begin(), [](char a, char b) {
                   return a == static_cast<char>(std::tolower(static_cast<unsigned char>(b)));
               });
    };
    if (starts("https://"))
        return "https";
    if (!starts("http://"))
        return nullptr;
    std::string_view host = std::string_view(url).substr(7);
    host = host.substr(0, host.find_first_of("/?#"));
    if (host.find('@') != std::string_view::npos)
        return nullptr;
    // Has to come before the cut at the first colon, which would split an IPv6 address. After the
    // bracket just the end or a port may follow, so "[::1].example.org" is refused.
    if (host.starts_with("[::1]"))
        return (host.size() == 5 || host[5] == ':') ? "http" : nullptr;
    host = host.substr(0, host.find(':'));
    std::string lower(host);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower == "localhost")
        return "http";
    // A dotted IPv4 address in 127.0.0.0/8.
    int parts = 0;
    for (size_t from = 0; from <= lower.size(); ++parts) {
        const size_t dot = std::min(lower.find('.', from), lower.size());
        const std::string_view part = std::string_view(lower).substr(from, dot - from);
        // The length and digit tests come before std::stoi, so it gets one to three digits and
        // cannot throw.
        if (part.empty() || part.size() > 3 || !std::all_of(part.begin(), part.end(), ::isdigit) ||
            std::stoi(std::string(part)) > 255 || (parts == 0 && part != "127"))
            return nullptr;
        from = dot + 1;
    }
    return parts == 4 ? "http" : nullptr;
}

// ---- fingerprints ----

class ChromaprintFingerprinter final : public IKitFingerprinter {
public:
    ~ChromaprintFingerprinter() override { Free(); }

    // Starts a fresh stream and drops an unfinished one, so one object can serve several streams
    // in turn. The order is Begin, any number of writes, then End; without a running context the
    // other two fail.
    int32_t BeginAudioStream(int32_t sampleRate, int32_t bits, int32_t channels) override
    {
        Free();
        if (bits != 16 || sampleRate <= 0 || channels < 1)
            return E_FAIL;
        m_ctx = chromaprint_new(CHROMAPRINT_ALGORITHM_DEFAULT);
        if (!m_ctx || chromaprint_start(m_ctx, sampleRate, channels) != 1) {
            Free();
            return E_FAIL;
        }
        m_frames = 0;
        m_rate = sampleRate;
        m_channels = channels;
        return 0;
    }

    int32_t WriteAudioData(const int16_t* samples, size_t bytes, int32_t& ready) override
    {
        ready = 0;
        if (!m_ctx)
            return E_FAIL;
        // The size comes in bytes, while Chromaprint wants the number of samples over all
        // channels. One second of 44100 Hz stereo is 176400 bytes, 88200 samples and 44100 frames,
        // so ready turns 1 at 441000 frames.
        const size_t count = bytes / sizeof(int16_t);
        if (count > 0 && chromaprint_feed(m_ctx, samples, static_cast<int>(count)) != 1)
            return E_FAIL;
        m_frames += count / static_cast<size_t>(m_channels);
        // Ten seconds make a fingerprint worth looking up.
        ready = m_frames >= static_cast<size_t>(m_rate) * 10 ? 1 : 0;
        return 0;
    }

    // Success releases the context, so a second call fails until the next Begin. After a failure
    // the context stays until Begin or the destructor frees it.
    int32_t EndAudioStream(std::string& fingerprint) override
    {
        if (!m_ctx || chromaprint_finish(m_ctx) != 1)
            return E_FAIL;
        char* text = nullptr;
        if (chromaprint_get_fingerprint(m_ctx, &text) != 1 || !text)
            return E_FAIL;
        fingerprint = text;
        // The text belongs to Chromaprint and must go back through its own release function, after
        // the copy above.
        chromaprint_dealloc(text);
        Free();
        return 0;
    }

private:
    void Free()
    {
        if (m_ctx)
            chromaprint_free(m_ctx);
        m_ctx = nullptr;
    }

    ChromaprintContext* m_ctx = nullptr;
    size_t m_frames = 0;
    int32_t m_rate = 0, m_channels = 1;
};

// ---- transfers ----

struct Reply {
    long status = 0;
    std::string body;
};

// libcurl takes a return value other than the number of bytes offered as a write error and aborts.
// TransportCode turns that into kKitServiceErr. A reply of exactly 1048576 bytes still fits.
size_t Collect(char* data, size_t size, size_t count, void* user)
{
    auto* body = static_cast<std::string*>(user);
    const size_t n = size * count;
    if (body->size() + n > kMaxReply)
        return 0; // ends the transfer as a write error
    body->append(data, n);
    return n;
}

int32_t TransportCode(CURLcode rc, CURL* curl)
{
    switch (rc) {
    case CURLE_FAILED_INIT: return kKitSockInitErr;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return kKitHostNotFound;
    case CURLE_COULDNT_CONNECT: return kKitSockOpenErr;
    case CURLE_OPERATION_TIMEDOUT: {
        curl_off_t connected = 0;
        curl_easy_getinfo(curl, CURLINFO_CONNECT_TIME_T, &connected);
        return connected == 0 ? kKitSockCreateErr : kKitServiceErr; // no connection made in time
    }
    // A failed certificate check and a reply cut off by Collect end up here, apart from the four
    // network codes.
    default: return kKitServiceErr;
    }
}

// Percent-encodes a value for a form body or a url path, so that an '&' or '/' inside it cannot
// split the request. The result is copied because libcurl owns the buffer; a null result becomes
// an empty text.
std::string Escape(CURL* curl, const std::string& text)
{
    char* escaped = curl_easy_escape(curl, text.c_str(), static_cast<int>(text.size()));
    std::string out = escaped ? escaped : "";
    curl_free(escaped);
    return out;
}

// Joins the names as "A, B". A missing array reads as empty and gives an empty text.
std::string ArtistCredit(const QJsonArray& artists)
{
    std::string out;
    for (const QJsonValue& a : artists) {
        if (!out.empty())
            out += ", ";
        out += a.toObject().value("name").toString().toStdString();
    }
    return out;
}

// ---- discs ----

struct Track final : IKitTrack {
    std::string title, artist, genreId;
    std::string Title() const override { return title; }
    std::string Artist() const override { return artist; }
    std::string GenreId() const override { return genreId; }
};

// One release paired with one matched recording, so a recording found on three releases makes
// three of these. recordingId is what AddGenres looks the genre up by.
struct Disc final : IKitDisc {
    std::string title, artist, recordingId;
    int32_t trackNum = 0;
    std::shared_ptr<Track> track = std::make_shared<Track>();
    std::string Title() const override { return title; }
    std::string Artist() const override { return artist; }
    // Genres are stored on the track, so the disc itself has none to give.
    std::string GenreId() const override { return {}; }
    int32_t TrackNum() const override { return trackNum; }
    // The disc holds just the matched track, and other numbers give null. If the number is unknown
    // and trackNum stayed 0, GetTrack(0) still returns the track, so the value of TrackNum() can
    // be passed straight back.
    std::shared_ptr<IKitTrack> GetTrack(int32_t number) const override { return number == trackNum ? track : nullptr; }
};

struct Discs final : IKitDiscs {
    std::vector<std::shared_ptr<Disc>> discs;
    int32_t Count() const override { return static_cast<int32_t>(discs.size()); }
    std::shared_ptr<IKitDisc> GetDisc(int32_t index) const override
    {
        // The interface counts from 1 and the vector from 0; index 0 or Count() + 1 gives null.
        return index >= 1 && index <= Count() ? discs[static_cast<size_t>(index - 1)] : nullptr;
    }
};

struct GenreList final : IKitGenreList {
    std::map<std::string, std::string> names;
    // On an unknown id the caller's name is left as it was.
    int32_t GetGenreName(const std::string& id, std::string& name) const override
    {
        const auto it = names.find(id);
        if (it == names.end())
            return E_FAIL;
        name = it->second;
        return 0;
    }
};

// Holds no state of its own: it is a view of the Languages() table with positions counted from 1.
struct LanguageList final : IKitLanguageList {
    int32_t Count(int32_t& count) const override
    {
        count = static_cast<int32_t>(Languages().size());
        return 0;
    }
    int32_t GetLanguage(int32_t index, std::string& id, std::string& name) const override
    {
        if (index < 1 || index > static_cast<int32_t>(Languages().size()))
            return E_FAIL;
        const Language& l = Languages()[static_cast<size_t>(index - 1)];
        id = std::to_string(l.id);
        name = l.name;
        return 0;
    }
    int32_t GetLanguageName(const std::string& id, std::string& name) const override
    {
        for (const Language& l : Languages())
            if (std::to_string(l.id) == id) {
                name = l.name;
                return 0;
            }
        return E_FAIL;
    }
};

// ---- the control ----

class ServiceControl final : public IKitControl {
public:
    ServiceControl()
    {
        static std::once_flag once;
        // libcurl's global setup has to be done before any handle is made, and call_once keeps it
        // to a single run when several threads create controls together.
        std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    }
    ~ServiceControl() override { EndSession(); }

    int32_t GetVersion(std::string& version) override
    {
        version = "CDDBControl 2.1.0.6";
        return 0;
    }
    int32_t SetClientInfo(const std::string& clientId, const std::string& clientTag, const std::string&,
                          const std::string&) override
    {
        const std::lock_guard lock(m_lock);
        m_clientId = clientId;
        m_clientTag = clientTag;
        return 0;
    }
    int32_t GetOptions(KitOptions& options) override
    {
        const std::lock_guard lock(m_lock);
        options = m_options;
        return 0;
    }
    int32_t SetOptions(const KitOptions& options) override
    {
        const std::lock_guard lock(m_lock);
        m_options = options;
        return 0;
    }
    // Reads the server addresses and the time limit; the window and the cache flags are not used.
    // A missing or empty address falls back to the default.
    int32_t Initialize(void*, int32_t) override
    {
        CBWRegistry settings;
        settings.SetKey("Quenvar Corporation", "Marovane Loomdeck", "App");
        std::string text;
        const std::lock_guard lock(m_lock);
        m_lookupServer = settings.ReadStringHKLM("QelLookupServer", text) && !text.empty() ? text : kDefaultLookupServer;
        m_genreServer = settings.ReadStringHKLM("QelGenreServer", text) && !text.empty() ? text : kDefaultGenreServer;
        // AddGenres appends "recording/" directly, so the address must end in a slash.
        if (!m_genreServer.empty() && m_genreServer.back() != '/')
            m_genreServer += '/';
        if (settings.ReadStringHKLM("QelTransferTimeout", text))
            m_timeoutSeconds = std::clamp(std::atol(text.c_str()), 1L, 30L);
        return 0;
    }
    // The status of the reply is not looked at: Transfer answers 0 for an HTTP 400 too, so failure
    // here means that no complete reply came.
    int32_t ServerNoop() override
    {
        const std::lock_guard lock(m_lock);
        Reply reply;
        // Any answer of the service will do: the request needs no key and no fingerprint.
        return Transfer(m_lookupServer, "format=json", reply);
    }
    int32_t GetLanguageList(std::shared_ptr<IKitLanguageList>& list) override
    {
        list = std::make_shared<LanguageList>();
        return 0;
    }
    int32_t GetGenreList(std::shared_ptr<IKitGenreList>& list) override
    {
        // Shared, not copied: genres found by later lookups also appear in a list fetched earlier.
        list = m_genres;
        return 0;
    }
    int32_t GetMatchedDisc(std::shared_ptr<IKitDisc>& disc) override
    {
        const std::lock_guard lock(m_lock);
        // Takes the first disc, also after a multiple match, and fails when the last lookup found
        // none.
        disc = m_matched.discs.empty() ? nullptr : m_matched.discs.front();
        return disc ? 0 : E_FAIL;
    }
    int32_t GetMatchedDiscs(std::shared_ptr<IKitDiscs>& discs) override
    {
        const std::lock_guard lock(m_lock);
        // The copy has its own vector, so the next lookup, which empties m_matched, does not
        // change a list already handed out. The discs themselves are shared. No match gives an
        // empty list and still succeeds.
        auto copy = std::make_shared<Discs>(m_matched);
        discs = copy;
        return 0;
    }
    int32_t FlushLocalCache(int32_t) override { return 0; }
    // Closes the handle together with its open connections. The control stays usable, because
    // Handle makes a new one on the next transfer; options and matched discs are kept.
    void EndSession() override
    {
        const std::lock_guard lock(m_lock);
        if (m_curl)
            curl_easy_cleanup(m_curl);
        m_curl = nullptr;
    }

    // One sound lookup: the recordings of the fingerprint with their releases.
    int32_t Lookup(const std::string& fingerprint, double seconds, int32_t& match)
    {
        const std::lock_guard lock(m_lock);
        match = kMatchNone;
        // Cleared before anything can fail, so a failed lookup leaves no discs of an earlier one
        // behind.
        m_matched = {};
        if (m_clientId.empty())
            return kKitServiceErr; // an installation without its application key
        CURL* curl = Handle();
        if (!curl)
            return kKitSockInitErr;
        // The length is sent in whole seconds, cut and not rounded: 187.9 goes out as 187.
        const std::string body = "client=" + Escape(curl, m_clientId) + "&format=json&meta=recordings+releases+tracks" +
                                 "&duration=" + std::to_string(static_cast<long>(seconds)) +
                                 "&fingerprint=" + Escape(curl, fingerprint);
        Reply reply;
        if (const int32_t hr = Transfer(m_lookupServer, body, reply); hr != 0)
            return hr;
        // Transfer reports success for any HTTP status, so the status has to be checked here.
        if (reply.status != 200)
            return kKitServiceErr;
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(reply.body), &error);
        if (error.error != QJsonParseError::NoError || !doc.isObject() ||
            doc.object().value("status").toString() != QLatin1String("ok"))
            return kKitServiceErr;

        // The same recording and release can turn up under several results; the pair is taken
        // once. One release with two different recordings still makes two discs.
        std::set<std::pair<std::string, std::string>> seen;
        for (const QJsonValue& r : doc.object().value("results").toArray()) {
            const QJsonObject result = r.toObject();
            // A missing score reads as 0 and is skipped. Missing arrays read as empty, so a
            // recording without releases adds no disc.
            if (result.value("score").toDouble() < kScoreThreshold)
                continue;
            for (const QJsonValue& rec : result.value("recordings").toArray()) {
                const QJsonObject recording = rec.toObject();
                const std::string recordingId = recording.value("id").toString().toStdString();
                for (const QJsonValue& rel : recording.value("releases").toArray()) {
                    const QJsonObject release = rel.toObject();
                    if (!seen.emplace(recordingId, release.value("id").toString().toStdString()).second)
                        continue;
                    auto disc = std::make_shared<Disc>();
                    disc->recordingId = recordingId;
                    disc->title = release.value("title").toString().toStdString();
                    disc->artist = ArtistCredit(release.value("artists").toArray());
                    disc->track->title = recording.value("title").toString().toStdString();
                    disc->track->artist = ArtistCredit(recording.value("artists").toArray());
                    // The number comes from the first medium that lists tracks. If none does,
                    // trackNum stays 0, which stands for unknown.
                    for (const QJsonValue& medium : release.value("mediums").toArray()) {
                        const QJsonArray tracks = medium.toObject().value("tracks").toArray();
                        if (!tracks.isEmpty()) {
                            disc->trackNum = tracks.first().toObject().value("position").toInt();
                            break;
                        }
                    }
                    m_matched.discs.push_back(std::move(disc));
                }
            }
        }
        if (m_matched.discs.empty())
            return 0;
        // Counts discs, not recordings: one recording on three releases is kMatchMultiple. Genres
        // come afterwards, and a failed genre request does not change the match.
        match = m_matched.discs.size() == 1 ? kMatchExact : kMatchMultiple;
        AddGenres();
        return 0;
    }

private:
    // The handle is made on first use and kept, so that later transfers can reuse its connection.
    // If creation fails, the next call tries again.
    CURL* Handle()
    {
        if (!m_curl)
            m_curl = curl_easy_init();
        return m_curl;
    }

    // POST when a body is given, else GET. Holds m_lock.
    int32_t Transfer(const std::string& url, const std::string& body, Reply& reply, bool post = true)
    {
        // The address is checked before a handle is touched, so a refused one causes no traffic.
        // Redirects are not followed, as libcurl leaves that off by default; a 301 comes back as a
        // status.
        const char* protocol = TransferProtocol(url);
        if (protocol == nullptr) {
            WriteWaveInfoLog("Refused the server address %s: only https may carry a lookup", url.c_str());
            return kKitServiceErr;
        }
        CURL* curl = Handle();
        if (!curl)
            return kKitSockInitErr;
        // Clears the options of the last transfer but keeps its connections. Without it a genre
        // GET would still carry the POST body of the lookup before it.
        curl_easy_reset(curl);
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        // Keeps libcurl from using signals for its timeouts, which does not suit a process with
        // several threads.
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        // With a limit of 5 seconds connecting gets 5 as well; with 30 it gets 10.
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, std::min(10L, m_timeoutSeconds));
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, m_timeoutSeconds);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, protocol);
        curl_easy_setopt(curl, CURLOPT_USERAGENT, kUserAgent);
        // Plain http stays on this machine: never through a proxy.
        const std::string proxy = m_options.proxyServer.empty() || std::string_view(protocol) == "http"
                                      ? std::string()
                                      : m_options.proxyServer + ":" + std::to_string(m_options.proxyServerPort);
        curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str()); // "": no proxy, not even from the environment
        curl_slist* headers = nullptr;
        // With no language chosen, or one not in the table, headers stays null and no
        // Accept-Language is sent.
        for (const Language& l : Languages())
            if (std::to_string(l.id) == m_options.language)
                headers = curl_slist_append(headers, (std::string("Accept-Language: ") + l.tag).c_str());
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        if (post) {
            // Setting the fields also turns the request into a POST. libcurl keeps the pointer
            // without copying, so body must live until the transfer has ended.
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
        }
        reply = {};
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Collect);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
        const CURLcode rc = curl_easy_perform(curl);
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
        const int32_t code = rc == CURLE_OK ? 0 : TransportCode(rc, curl);
        // The handle outlives this call, so the list is taken off it before being freed; otherwise
        // the handle would keep a dangling pointer.
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
        curl_slist_free_all(headers);
        return code;
    }

    // The first genre of each matched recording, at most one request a second.
    void AddGenres()
    {
        // Remembers the answer per recording for this lookup, so three discs of one recording cost
        // one request. A failed request is remembered as an empty genre and not repeated.
        std::map<std::string, std::string> genreOf;
        for (const auto& disc : m_matched.discs) {
            if (disc->recordingId.empty())
                continue;
            auto [it, fresh] = genreOf.emplace(disc->recordingId, std::string());
            if (fresh) {
                // If the last request began 0.3 seconds ago, this sleeps for 0.7. The time is a
                // member, so the spacing also holds between two lookups.
                const auto wait = m_lastGenreRequest + std::chrono::seconds(1) - std::chrono::steady_clock::now();
                if (wait > std::chrono::steady_clock::duration::zero())
                    std::this_thread::sleep_for(wait);
                m_lastGenreRequest = std::chrono::steady_clock::now();
                Reply reply;
                const std::string url = m_genreServer + "recording/" + Escape(Handle(), disc->recordingId) +
                                        "?inc=genres&fmt=json";
                if (Transfer(url, {}, reply, false) == 0 && reply.status == 200) {
                    // A reply that is not valid JSON gives an empty document and thus no genres,
                    // so the genre stays empty.
                    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(reply.body));
                    const QJsonArray genres = doc.object().value("genres").toArray();
                    if (!genres.isEmpty()) {
                        const QJsonObject first = genres.first().toObject();
                        it->second = first.value("id").toString().toStdString();
                        // The track carries the id, and GetGenreName finds the name for it in this
                        // list. The list grows over the control's life and is not cleared by a new
                        // lookup.
                        m_genres->names[it->second] = first.value("name").toString().toStdString();
                    }
                }
            }
            disc->track->genreId = it->second;
        }
    }

    // Held for a whole lookup, including transfers and the waits between genre requests; ten
    // different recordings keep other callers waiting at least nine seconds. It is not recursive,
    // so the private methods rely on the caller's lock and must not call the public ones that take
    // it.
    std::mutex m_lock;
    CURL* m_curl = nullptr;
    std::string m_clientId, m_clientTag;
    KitOptions m_options;
    std::string m_lookupServer = kDefaultLookupServer, m_genreServer = kDefaultGenreServer;
    long m_timeoutSeconds = 30;
    Discs m_matched;
    std::shared_ptr<GenreList> m_genres = std::make_shared<GenreList>();
    std::chrono::steady_clock::time_point m_lastGenreRequest{};
};

class ServiceMusicId final : public IKitMusicIdManager {
public:
    int32_t Initialize(const std::shared_ptr<IKitControl>& control) override
    {
        // Lookup is not part of IKitControl, so the manager needs the ServiceControl of this kit.
        // Another implementation, or null, fails here and leaves the manager without a control.
        m_control = std::dynamic_pointer_cast<ServiceControl>(control);
        return m_control ? 0 : E_FAIL;
    }
    int32_t GetVersion(std::string& version) override
    {
        version = "CddbMusicID 2.1.0.6";
        return 0;
    }
    int32_t CreateFingerprinter(std::shared_ptr<IKitFingerprinter>& fingerprinter) override
    {
        fingerprinter = std::make_shared<ChromaprintFingerprinter>();
        return 0;
    }
    int32_t LookupFile(const std::string& fingerprint, double seconds, int32_t mode, int32_t& match) override
    {
        match = kMatchNone;
        // Also the answer before Initialize and after Shutdown, when no control is held.
        if (!m_control || mode != kLookupModeWaveform)
            return E_FAIL;
        return m_control->Lookup(fingerprint, seconds, match);
    }
    int32_t Shutdown() override
    {
        // Gives up this manager's share alone; the control lives on while others hold it.
        m_control.reset();
        return 0;
    }

private:
    std::shared_ptr<ServiceControl> m_control;
};

std::mutex& FactoryLock()
{
    static std::mutex lock;
    return lock;
}
// Returns a reference to the shared factory, so callers hold FactoryLock for as long as they use
// it.
KitFactory& Factory()
{
    static KitFactory factory = DefaultKitFactory();
    return factory;
}

} // namespace

KitFactory DefaultKitFactory()
{
    // Every call of one of these functions makes a new object, so nothing is shared between two
    // lookup objects by default.
    return {[] { return std::make_shared<ServiceControl>(); }, [] { return std::make_shared<ServiceMusicId>(); }};
}

void SetKitFactory(KitFactory factory)
{
    const std::lock_guard lock(FactoryLock());
    // One filled member is enough to replace the default. The other then stays empty and is not
    // filled in from the default kit.
    Factory() = factory.control || factory.musicId ? std::move(factory) : DefaultKitFactory();
}

// Returns a copy, so the components are created outside the lock and a later SetKitFactory does
// not affect a caller that already has its factory.
KitFactory CurrentKitFactory()
{
    const std::lock_guard lock(FactoryLock());
    return Factory();
}

} // namespace qel

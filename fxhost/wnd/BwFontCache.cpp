/*
 * Shares QFont objects between the host's font objects. A font object picks a face, acquires an
 * entry for its request and releases it when destroyed; equal requests share one counted entry.
 * Entries are known by their index, and the QFont itself is made at the first GetFont. The
 * process-wide cache also has a flag for its own end, which font objects check before they touch
 * it.
 */
#include "fxhost/wnd/BwFontCache.h"

#include "model/helpers/Trace.h"

#include <QFontDatabase>
#include <QGuiApplication>

#include <cstdlib>

namespace fxhost {

namespace {

// A plain bool has no destructor, so it can still be read after the cache is gone during exit.
bool g_processDestroyed = false;

// The order of the names decides, not the order of the faces: a later name is tried only when no
// face matches the earlier ones. Gives -1 when nothing matches.
int32_t FindFace(const std::vector<BwFontFace>& faces, std::initializer_list<const char16_t*> names, bool fixedOnly)
{
    for (const char16_t* name : names) {
        const QString wanted = QString::fromUtf16(name);
        for (size_t i = 0; i < faces.size(); ++i)
            if (faces[i].family == wanted && (!fixedOnly || faces[i].fixedPitch))
                return static_cast<int32_t>(i);
    }
    return -1;
}

std::vector<BwFontFace> InstalledFaces()
{
    std::vector<BwFontFace> faces;
    for (const QString& family : QFontDatabase::families())
        faces.push_back({family, QFontDatabase::isFixedPitch(family)});
    return faces;
}

// The process's cache; its destructor marks it gone so that font objects that
// outlive it at exit leave it alone.
struct ProcessCache {
    BwFontCache cache;
    explicit ProcessCache(std::vector<BwFontFace> faces) : cache(std::move(faces)) {}
    ~ProcessCache() { g_processDestroyed = true; }
};

} // namespace

BwFontCache::BwFontCache(std::vector<BwFontFace> faces) : m_faces(std::move(faces))
{
    m_fixedFace = FindFace(m_faces, {u"ＭＳ ゴシック", u"ＭＳ 明朝", u"ＭＳ Ｐゴシック", u"Courier"}, true);
    m_uiFace = FindFace(m_faces, {u"ＭＳ Ｐゴシック", u"MS UI Gothic", u"ＭＳ ゴシック", u"Courier"}, false);
    // The lists differ, so this matters when, say, ＭＳ 明朝 is the only listed face installed: it is
    // found as the fixed face and then serves the UI too.
    if (m_uiFace < 0)
        m_uiFace = m_fixedFace;
}

BwFontCache::~BwFontCache() = default;

BwFontCache& BwFontCache::Process()
{
    // Without a GUI application there is no font list yet: hand out an empty cache
    // (no faces) and enumerate on a later call.
    if (!QGuiApplication::instance()) {
        static ProcessCache s_empty({});
        return s_empty.cache;
    }
    // The lambda runs once, on the first call with an application; its probe cache exists only to
    // find out whether the message is needed.
    static ProcessCache s_cache([] {
        std::vector<BwFontFace> faces = InstalledFaces();
        BwFontCache probe(faces);
        if (probe.FixedFace() < 0)
            TracePrintf(0, "BwFontCache: none of the fixed-pitch faces is installed; windows keep their own font");
        return faces;
    }());
    return s_cache.cache;
}

bool BwFontCache::ProcessDestroyed() noexcept { return g_processDestroyed; }

// Every call must be paired with one Release. An equal request raises the count of its entry; a
// new one takes the lowest empty slot before the list grows, since the indexes already handed out
// must not move.
int32_t BwFontCache::Acquire(const BwFontRequest& request)
{
    for (size_t i = 0; i < m_entries.size(); ++i)
        if (m_entries[i] && m_entries[i]->request == request) {
            ++m_entries[i]->refs;
            return static_cast<int32_t>(i);
        }
    auto entry = std::make_unique<Entry>();
    entry->request = request;
    entry->refs = 1;
    for (size_t i = 0; i < m_entries.size(); ++i)
        if (!m_entries[i]) {
            m_entries[i] = std::move(entry);
            return static_cast<int32_t>(i);
        }
    m_entries.push_back(std::move(entry));
    return static_cast<int32_t>(m_entries.size() - 1);
}

void BwFontCache::Release(int32_t entry)
{
    if (entry < 0 || static_cast<size_t>(entry) >= m_entries.size() || !m_entries[static_cast<size_t>(entry)])
        return;
    auto& slot = m_entries[static_cast<size_t>(entry)];
    if (--slot->refs > 0)
        return;
    slot.reset();
    // Only empty slots at the end are removed. With entries 0, 1 and 2, releasing 1 leaves a gap
    // and the size at 3; releasing 2 then removes both and leaves a size of 1.
    while (!m_entries.empty() && !m_entries.back())
        m_entries.pop_back();
}

// Null for an entry that is not in use or a face outside the list. The pointer belongs to the
// entry and is valid until its last Release.
const QFont* BwFontCache::GetFont(int32_t entry)
{
    if (entry < 0 || static_cast<size_t>(entry) >= m_entries.size() || !m_entries[static_cast<size_t>(entry)])
        return nullptr;
    Entry& e = *m_entries[static_cast<size_t>(entry)];
    const BwFontRequest& r = e.request;
    if (r.face < 0 || static_cast<size_t>(r.face) >= m_faces.size())
        return nullptr;
    if (!e.font) {
        auto font = std::make_unique<QFont>(m_faces[static_cast<size_t>(r.face)].family);
        // A height in pixels, negative or positive alike; 0 keeps the face's default.
        if (r.height != 0)
            font->setPixelSize(std::abs(r.height));
        font->setWeight(r.bold ? QFont::Bold : QFont::Normal);
        font->setItalic(r.italic);
        font->setUnderline(r.underline);
        font->setStrikeOut(r.strikeout);
        e.font = std::move(font);
    }
    return e.font.get();
}

BW_FONTOBJ_fontsys1::BW_FONTOBJ_fontsys1(int32_t height, int32_t ui)
    : BW_FONTOBJ_fontsys1(height, ui, BwFontCache::Process(), true)
{
}

BW_FONTOBJ_fontsys1::BW_FONTOBJ_fontsys1(int32_t height, int32_t ui, BwFontCache& cache)
    : BW_FONTOBJ_fontsys1(height, ui, cache, false)
{
}

BW_FONTOBJ_fontsys1::BW_FONTOBJ_fontsys1(int32_t height, int32_t ui, BwFontCache& cache, bool processCache)
    : m_cache(cache), m_processCache(processCache), m_entry(-1)
{
    // Qt fonts carry no escapement; every font of the host is upright.
    BwFontRequest request;
    request.face = ui == 1 ? cache.UiFace() : cache.FixedFace();
    request.height = height;
    // Without a face nothing is acquired and the entry stays -1, for which GetFont gives null and
    // the destructor has nothing to release. An object made on the empty cache stays that way even
    // when faces are enumerated later.
    if (request.face >= 0)
        m_entry = cache.Acquire(request);
}

BW_FONTOBJ_fontsys1::~BW_FONTOBJ_fontsys1()
{
    // The flag is checked only for the process cache; a cache passed in by the caller must outlive
    // this object.
    if (m_entry >= 0 && !(m_processCache && BwFontCache::ProcessDestroyed()))
        m_cache.Release(m_entry);
}

const QFont* BW_FONTOBJ_fontsys1::GetFont()
{
    if (m_processCache && BwFontCache::ProcessDestroyed())
        return nullptr;
    return m_cache.GetFont(m_entry);
}

} // namespace fxhost

#pragma once
// Fonts of the host's windows: one process-wide list of the installed font families
// (through Qt), the two faces chosen from it (a fixed-pitch face and a UI face), and
// a cache of fonts shared by reference count, so that windows asking for the same
// face and size share one font. UI thread only; no lock.

#include <QFont>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

namespace fxhost {

struct BwFontFace {
    QString family;
    bool fixedPitch = false;
};

struct BwFontRequest {
    int32_t face = -1; // index into the face list
    int32_t height = 0;
    int32_t escapement = 0;
    bool bold = false, italic = false, underline = false, strikeout = false;
    bool operator==(const BwFontRequest&) const = default;
};

class BwFontCache {
public:
    // Chooses the fixed and UI faces from the given list.
    explicit BwFontCache(std::vector<BwFontFace> faces);
    ~BwFontCache();
    BwFontCache(const BwFontCache&) = delete;
    BwFontCache& operator=(const BwFontCache&) = delete;

    // The process's cache, over the families Qt reports; enumerated on the first call
    // made while a GUI application exists.
    [[nodiscard]] static BwFontCache& Process();
    // True once the process's cache has been torn down at exit.
    [[nodiscard]] static bool ProcessDestroyed() noexcept;

    [[nodiscard]] int32_t FixedFace() const noexcept { return m_fixedFace; }
    [[nodiscard]] int32_t UiFace() const noexcept { return m_uiFace; }
    [[nodiscard]] const std::vector<BwFontFace>& Faces() const noexcept { return m_faces; }

    // Finds the entry of an equal request (one more reference) or adds one; the
    // entry's index.
    [[nodiscard]] int32_t Acquire(const BwFontRequest& request);
    // One reference less; the last one frees the entry and its font.
    void Release(int32_t entry);
    // The entry's font, made on first use; null for an entry without a face.
    [[nodiscard]] const QFont* GetFont(int32_t entry);
    // Slots in the table, free ones included (trailing free slots are trimmed).
    [[nodiscard]] size_t SlotCount() const noexcept { return m_entries.size(); }

private:
    struct Entry {
        BwFontRequest request;
        int32_t refs = 0;
        std::unique_ptr<QFont> font; // null until first used
    };
    std::vector<BwFontFace> m_faces;
    int32_t m_fixedFace = -1;
    int32_t m_uiFace = -1;
    std::vector<std::unique_ptr<Entry>> m_entries; // null slots are free
};

// A font of the UI face (ui 1) or the fixed face (any other) at a height, shared
// through a cache.
class BW_FONTOBJ_fontsys1 {
public:
    BW_FONTOBJ_fontsys1(int32_t height, int32_t ui);                      // the process's cache
    BW_FONTOBJ_fontsys1(int32_t height, int32_t ui, BwFontCache& cache); // a cache of the caller's
    virtual ~BW_FONTOBJ_fontsys1();
    BW_FONTOBJ_fontsys1(const BW_FONTOBJ_fontsys1&) = delete;
    BW_FONTOBJ_fontsys1& operator=(const BW_FONTOBJ_fontsys1&) = delete;

    // Null when the face asked for is not installed: the window keeps its own font.
    [[nodiscard]] const QFont* GetFont();

private:
    BW_FONTOBJ_fontsys1(int32_t height, int32_t ui, BwFontCache& cache, bool processCache);

    BwFontCache& m_cache;
    bool m_processCache;
    int32_t m_entry;
};

} // namespace fxhost

#pragma once
// The CD helper module (libVirAzozodOZ.so): two classes that the CD-R component uses
// beside the disc writer.
//
// - The data-image helper records the folders and files of a data disc with their
//   sizes and lays the tree out by Joliet rules, the writer's image format: names of
//   at most 64 UTF-16 units, volume names of 16, characters Joliet forbids replaced by
//   '_', names made unique again (case-blind) after shortening. Folders and files share
//   one item index space; disc paths begin with '\' and use '\' between names.
// - The CD-Text helper keeps the writer's code pages and category limits, collects
//   titles and performers (the disc's pair first, then one pair per track) and gives
//   the text list of each code page and category in the block's own character set:
//   the European block 0xFF000000 in ISO-8859-1, the Japanese block 0xFF000080 in
//   CP932. A character the set lacks becomes '?'. Lists are lines separated by LF,
//   without a final LF, as the writer's SetCdText takes them.
//
// Both objects lock their own state, so any thread may call them. The slot numbers
// in the comments count from IUnknown's three; only the slots the CD-R component
// calls exist.

#include "platform/com/BStr.h"
#include "platform/com/Unknown.h"

#include <cstdint>

namespace platform::cdhelper {

inline constexpr const char* kCdHelperModule = "libVirAzozodOZ.so";

inline constexpr CLSID CLSID_CdDataImageHelper{
    0xE42EEDF6, 0x1452, 0x4B95, {0xAF, 0x12, 0x08, 0x30, 0xE6, 0x80, 0x58, 0x4B}};
inline constexpr CLSID CLSID_CdTextHelper{
    0x1768C1CD, 0xAEE1, 0x4232, {0xAD, 0xDD, 0x78, 0x3B, 0x37, 0xBF, 0x48, 0x46}};

// The writer's CD-Text blocks and categories.
inline constexpr int32_t kCdTextEuropean = static_cast<int32_t>(0xFF000000u);
inline constexpr int32_t kCdTextJapanese = static_cast<int32_t>(0xFF000080u);
inline constexpr int32_t kCdTextTitle = 0;
inline constexpr int32_t kCdTextPerformer = 1;
// The most bytes one list may take in the writer (CR LF per line and a zero).
inline constexpr int32_t kCdTextListBytes = 2000;
// The layout argument of LayOut: Joliet names over ISO 9660.
inline constexpr int32_t kJolietLayout = 17;
inline constexpr size_t kJolietNameLength = 64;
inline constexpr size_t kJolietVolumeLength = 16;

struct ICdDataImageHelper : IUnknown {
    static constexpr IID kIid{0xFAA27838, 0x6BFA, 0x4136, {0xB5, 0xCE, 0xD4, 0x29, 0xAA, 0xD6, 0x94, 0xD9}};
    // 3: forgets every item and the layout.
    [[nodiscard]] virtual HRESULT NewImage() noexcept = 0;
    // 4: records a folder; E_INVALIDARG for an index in use or a path not starting with '\'.
    [[nodiscard]] virtual HRESULT AddFolder(int32_t index, const char16_t* path) noexcept = 0;
    // 5: records a file of the byte size sizeHigh:sizeLow; the same refusals.
    [[nodiscard]] virtual HRESULT AddFile(int32_t index, const char16_t* path, uint32_t sizeLow,
                                          uint32_t sizeHigh) noexcept = 0;
    // 6: lays the recorded tree out; kJolietLayout is the one layout (E_INVALIDARG else).
    [[nodiscard]] virtual HRESULT LayOut(int32_t layout) noexcept = 0;
    // 7, 8: the final disc path of a folder or file item after LayOut (E_UNEXPECTED
    // before it, E_INVALIDARG for an unknown index or one of the other kind).
    [[nodiscard]] virtual HRESULT GetFolderPath(int32_t index, BStr* path) noexcept = 0;
    [[nodiscard]] virtual HRESULT GetFilePath(int32_t index, BStr* path) noexcept = 0;
    // 11, 12: a volume or file name as the disc allows it.
    [[nodiscard]] virtual HRESULT AdjustVolumeName(const char16_t* name, BStr* adjusted) noexcept = 0;
    [[nodiscard]] virtual HRESULT AdjustFileName(const char16_t* name, BStr* adjusted) noexcept = 0;

protected:
    ~ICdDataImageHelper() = default;
};

struct ICdTextHelper : IUnknown {
    static constexpr IID kIid{0x15B15037, 0x6922, 0x46A1, {0x80, 0xA3, 0x0D, 0x7E, 0xA8, 0x1B, 0x1A, 0xDB}};
    // 3: the writer's code pages (replaces the earlier ones); E_INVALIDARG for a page
    // that is neither block.
    [[nodiscard]] virtual HRESULT SetCodePages(int32_t count, const int32_t* codePages) noexcept = 0;
    // 4: the longest text, in bytes of the block's set, of each category.
    [[nodiscard]] virtual HRESULT SetMaxLengths(int32_t count, const int32_t* categories,
                                                const int32_t* lengths) noexcept = 0;
    // 5: forgets every text and track.
    [[nodiscard]] virtual HRESULT Clear() noexcept = 0;
    // 8: announces the next track by its source file.
    [[nodiscard]] virtual HRESULT AddTrack(const char16_t* sourcePath) noexcept = 0;
    // 9: the next pair of texts (the disc's first): codePages 0 (or one known page) for
    // every block, categories {0, 1} with the title and the performer.
    [[nodiscard]] virtual HRESULT AddTexts(int32_t pageCount, const int32_t* codePage, int32_t count,
                                           const int32_t* categories, const BStr* texts) noexcept = 0;
    // 10: builds the lists (mode 1 before writing, 0 for a check). S_FALSE when an
    // encoded text passes its category's limit or a list passes the writer's bytes.
    [[nodiscard]] virtual HRESULT Build(int32_t mode) noexcept = 0;
    // 15: the list of one code page and category. *length gets its byte count (no
    // zero); with a buffer of bufferLength > *length bytes the list and a zero are
    // copied into it. A null buffer or zero bufferLength asks for the length only.
    [[nodiscard]] virtual HRESULT GetTextList(int32_t codePage, int32_t category, int32_t* length,
                                              int32_t bufferLength, char* buffer) noexcept = 0;
    // 16: maps text to what the block of codePage (0: the European one) holds in
    // category: Latin-1 transliteration where one exists, control characters dropped,
    // cut at the category's limit. reserved must be 0.
    [[nodiscard]] virtual HRESULT AdjustCDText(int32_t reserved, const char16_t* text, int32_t category,
                                               int32_t codePage, BStr* adjusted) noexcept = 0;

protected:
    ~ICdTextHelper() = default;
};

} // namespace platform::cdhelper

namespace platform::cdhelper {

// In-process creation, as the module's class objects make them. E_OUTOFMEMORY when
// the object cannot be had.
[[nodiscard]] HRESULT CreateDataImageHelper(IUnknown* outer, const IID& iid, void** out) noexcept;
[[nodiscard]] HRESULT CreateCdTextHelper(IUnknown* outer, const IID& iid, void** out) noexcept;
// Objects of either class still alive in this process.
[[nodiscard]] int LiveHelperObjects() noexcept;

} // namespace platform::cdhelper

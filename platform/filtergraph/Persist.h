#pragma once
// The interfaces through which a filter saves its settings and names its property
// pages, and those of the pages and of the window that holds them. Pages draw into a
// parent window handed over as an opaque pointer (a widget of the toolkit in use).

#include "platform/com/Stream.h"
#include "platform/com/Unknown.h"

#include <cstdint>

namespace platform::fg {

struct IPersistStream : IUnknown {
    static constexpr IID kIid{0x00000109, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
    [[nodiscard]] virtual HRESULT IsDirty() noexcept = 0;
    [[nodiscard]] virtual HRESULT Load(IStream* stream) noexcept = 0;
    [[nodiscard]] virtual HRESULT Save(IStream* stream, bool clearDirty) noexcept = 0;

protected:
    ~IPersistStream() = default;
};

// Counted array of class ids in task memory (the receiver frees elems).
struct CAUUID {
    uint32_t count = 0;
    GUID* elems = nullptr;
};

struct ISpecifyPropertyPages : IUnknown {
    static constexpr IID kIid{0xB196B28B, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
    [[nodiscard]] virtual HRESULT GetPages(CAUUID* pages) noexcept = 0;

protected:
    ~ISpecifyPropertyPages() = default;
};

struct PageRect {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
};

// Texts in task memory, owned by the receiver.
struct PROPPAGEINFO {
    char16_t* title = nullptr;
    int32_t cx = 0, cy = 0;
    char16_t* docString = nullptr;
    char16_t* helpFile = nullptr;
    uint32_t helpContext = 0;
};

inline constexpr int32_t kShowPage = 5; // show command: visible
inline constexpr int32_t kHidePage = 0; // show command: hidden

struct IPropertyPageSite : IUnknown {
    static constexpr IID kIid{0xB196B28C, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
    [[nodiscard]] virtual HRESULT OnStatusChange(uint32_t flags) noexcept = 0;
    [[nodiscard]] virtual HRESULT GetLocaleID(uint32_t* locale) noexcept = 0;
    [[nodiscard]] virtual HRESULT GetPageContainer(IUnknown** out) noexcept = 0;
    [[nodiscard]] virtual HRESULT TranslateAccelerator(void* message) noexcept = 0;

protected:
    ~IPropertyPageSite() = default;
};

struct IPropertyPage : IUnknown {
    static constexpr IID kIid{0xB196B28D, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
    [[nodiscard]] virtual HRESULT SetPageSite(IPropertyPageSite* site) noexcept = 0;
    // parent: the window the page becomes a child of.
    [[nodiscard]] virtual HRESULT Activate(void* parent, const PageRect& rect, bool modal) noexcept = 0;
    [[nodiscard]] virtual HRESULT Deactivate() noexcept = 0;
    [[nodiscard]] virtual HRESULT GetPageInfo(PROPPAGEINFO* info) noexcept = 0;
    [[nodiscard]] virtual HRESULT SetObjects(uint32_t count, IUnknown** objects) noexcept = 0;
    [[nodiscard]] virtual HRESULT Show(int32_t command) noexcept = 0;
    [[nodiscard]] virtual HRESULT Move(const PageRect& rect) noexcept = 0;

protected:
    ~IPropertyPage() = default;
};

} // namespace platform::fg

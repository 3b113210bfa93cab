#pragma once
// The tabbed window of a DirectX plug-in's property pages, as the graph host uses it.
// The UI library's window provider makes it, so this library stays free of any
// toolkit; without a provider a plug-in has no editor window.

#include "platform/com/Unknown.h"

#include <cstdint>

namespace fxhost {

class BwDxPropertyWindow {
public:
    virtual ~BwDxPropertyWindow() = default;
    // Loads the object's pages and creates the window as a child of parent; fails,
    // creating nothing, when the object offers no pages or a page cannot be had.
    [[nodiscard]] virtual HRESULT CreateWithPages(platform::IUnknown* object, void* parent, int32_t x, int32_t y,
                                                  int32_t width, int32_t height, int32_t id) = 0;
    [[nodiscard]] virtual bool HasWindow() const = 0;
    virtual void GetPreferredSize(int32_t* width, int32_t* height) = 0;
    virtual void Move(int32_t x, int32_t y, int32_t width, int32_t height) = 0;
    virtual void DestroyKitWindow() = 0;
};

} // namespace fxhost

#pragma once
// The window of a DirectX plug-in's property pages: a child of the host's editor area
// holding a tab widget with one tab per page, the pages' site, one page shown at a
// time, sized for the largest page (at least 100 x 100). UI thread only.

#include "fxhost/dx/BwDxPropertyWindow.h"
#include "fxhost/wnd/BwFontCache.h"
#include "fxhost/wnd/BwRegion.h"
#include "platform/com/ComPtr.h"
#include "platform/filtergraph/Persist.h"

#include <QTabWidget>
#include <QWidget>

#include <memory>
#include <vector>

namespace fxhost {

class BW_BS_COMPROPERTYWND_compropertywnd1 final : public BwDxPropertyWindow {
public:
    BW_BS_COMPROPERTYWND_compropertywnd1();
    ~BW_BS_COMPROPERTYWND_compropertywnd1() override;
    BW_BS_COMPROPERTYWND_compropertywnd1(const BW_BS_COMPROPERTYWND_compropertywnd1&) = delete;
    BW_BS_COMPROPERTYWND_compropertywnd1& operator=(const BW_BS_COMPROPERTYWND_compropertywnd1&) = delete;

    static constexpr int32_t kTabControlId = 100;

    // emptyTitles: every tab without a title.
    void RegisterPropertyWindowClass(bool emptyTitles) noexcept { m_emptyTitles = emptyTitles; }
    // The object's pages, each given the object and this site; the first failure
    // releases them all.
    [[nodiscard]] HRESULT LoadPages(platform::IUnknown* object);
    HRESULT CreateWithPages(platform::IUnknown* object, void* parent, int32_t x, int32_t y, int32_t width,
                            int32_t height, int32_t id) override;
    [[nodiscard]] bool HasWindow() const override { return m_widget != nullptr; }
    void GetPreferredSize(int32_t* width, int32_t* height) override;
    void Move(int32_t x, int32_t y, int32_t width, int32_t height) override;
    void DestroyKitWindow() override;
    void ReleasePages();
    // The window's shape becomes a copy of the region; without a window only the copy is kept.
    void SetRegion(const BwRegion& region);
    [[nodiscard]] bool IsRegionApplied() const noexcept { return m_regionApplied; }

    // The window; null while there is none.
    [[nodiscard]] QWidget* GetWindowHandle() const noexcept { return m_widget.get(); }
    [[nodiscard]] QTabWidget* Tabs() const noexcept { return m_tabs; }
    [[nodiscard]] size_t PageCount() const noexcept { return m_pages.size(); }
    // The display area of page i (the widget the page was activated in).
    [[nodiscard]] QWidget* PageArea(size_t i) const noexcept { return i < m_pages.size() ? m_pages[i].area : nullptr; }
    [[nodiscard]] platform::fg::IPropertyPageSite* Site() const noexcept { return m_site.Get(); }

private:
    struct Page {
        platform::CLSID clsid;
        platform::ComPtr<platform::fg::IPropertyPage> page;
        platform::fg::PROPPAGEINFO info;
        QWidget* area = nullptr; // owned by the tab widget
        bool active = false;
    };
    void OnCreate();
    void LayoutPages();
    void OnTabNotify(int index);
    static void FreeInfo(platform::fg::PROPPAGEINFO& info) noexcept;

    platform::ComPtr<platform::IUnknown> m_object;
    platform::ComPtr<platform::fg::ISpecifyPropertyPages> m_specify;
    std::vector<Page> m_pages;
    std::unique_ptr<QWidget> m_widget;
    QTabWidget* m_tabs = nullptr; // child of m_widget
    std::unique_ptr<BW_FONTOBJ_fontsys1> m_font; // made with the window, on the UI thread
    bool m_emptyTitles = false;
    QWidget* m_parent = nullptr;
    BwRegion m_region; // the window's shape
    bool m_regionApplied = false;
    QSize m_frame; // what the tab widget adds around its display area
    platform::ComPtr<platform::fg::IPropertyPageSite> m_site;
};

} // namespace fxhost

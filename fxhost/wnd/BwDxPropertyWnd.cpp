/*
 * Loads the property pages of a COM object and shows them as tabs of one child window.
 * CreateWithPages runs the sequence: LoadPages asks the object for its page classes and prepares
 * each page, then OnCreate makes a tab per page, activates the page inside it and sizes the
 * window. Afterwards OnTabNotify switches the visible page and LayoutPages passes size changes on.
 * The entries of m_pages tie these steps together, and their active flag decides which pages may
 * be shown, moved or deactivated.
 */
#include "fxhost/wnd/BwDxPropertyWnd.h"

#include "platform/com/TaskMemory.h"
#include "platform/filtergraph/ClassRegistry.h"

#include <QString>
#include <QStyle>
#include <QStyleOptionTabWidgetFrame>

#include <algorithm>

namespace fxhost {

using platform::ComPtr;
namespace fg = platform::fg;

namespace {

constexpr int32_t kMinimumArea = 100;

// The pages' site: status changes ignored, the system locale, no container.
class PageSite final : public platform::ComObject<fg::IPropertyPageSite> {
public:
    HRESULT OnStatusChange(uint32_t) noexcept override { return S_OK; }
    HRESULT GetLocaleID(uint32_t* locale) noexcept override
    {
        if (!locale)
            return E_POINTER;
        *locale = 2048; // the system default locale
        return S_OK;
    }
    HRESULT GetPageContainer(platform::IUnknown** out) noexcept override
    {
        // The out pointer is cleared even though the call fails, so the page is not left with an
        // uninitialised pointer.
        if (out)
            *out = nullptr;
        return E_NOTIMPL;
    }
    HRESULT TranslateAccelerator(void*) noexcept override { return S_OK; }
};

// The tab widget, able to say what it adds around a display area (its style's frame
// and tab bar), before it is laid out.
class TabFrame final : public QTabWidget {
public:
    using QTabWidget::QTabWidget;
    // Lays out an imaginary tab widget 400 pixels larger than the area each way, so that the frame
    // and tab bar fit, and returns the outer size minus the contents. If the style leaves 494 x
    // 470 of a 500 x 500 rectangle, the result is 6 x 30.
    [[nodiscard]] QSize FrameAround(QSize area) const
    {
        QStyleOptionTabWidgetFrame option;
        initStyleOption(&option);
        option.rect = QRect(QPoint(0, 0), area + QSize(400, 400));
        const QRect contents = style()->subElementRect(QStyle::SE_TabWidgetTabContents, &option, this);
        return option.rect.size() - contents.size();
    }
};

} // namespace

BW_BS_COMPROPERTYWND_compropertywnd1::BW_BS_COMPROPERTYWND_compropertywnd1()
    : m_site(platform::MakeCom<PageSite>())
{
}

BW_BS_COMPROPERTYWND_compropertywnd1::~BW_BS_COMPROPERTYWND_compropertywnd1()
{
    // DestroyKitWindow returns early when there is no window, so pages loaded by LoadPages alone
    // need the separate release that follows.
    DestroyKitWindow();
    ReleasePages();
}

void BW_BS_COMPROPERTYWND_compropertywnd1::FreeInfo(fg::PROPPAGEINFO& info) noexcept
{
    platform::CoTaskMemFree(info.title);
    platform::CoTaskMemFree(info.docString);
    platform::CoTaskMemFree(info.helpFile);
    // Clearing the structure drops the freed pointers, so a second call cannot free the same
    // strings again.
    info = fg::PROPPAGEINFO{};
}

void BW_BS_COMPROPERTYWND_compropertywnd1::ReleasePages()
{
    for (Page& p : m_pages) {
        // Only a page whose Activate succeeded is deactivated; one that was merely loaded just has
        // its strings freed and its reference dropped.
        if (p.page && p.active)
            (void)p.page->Deactivate();
        FreeInfo(p.info);
    }
    m_pages.clear();
    m_specify.Reset();
    m_object.Reset();
}

HRESULT BW_BS_COMPROPERTYWND_compropertywnd1::LoadPages(platform::IUnknown* object)
{
    ReleasePages();
    if (!object)
        return E_POINTER;
    HRESULT hr = object->QueryInterface(platform::IUnknown::kIid, m_object.PutVoid());
    if (FAILED(hr))
        return hr;
    hr = m_object.As(m_specify);
    fg::CAUUID ids;
    if (SUCCEEDED(hr))
        hr = m_specify->GetPages(&ids);
    if (FAILED(hr)) {
        ReleasePages();
        return hr;
    }
    // GetPages allocates the id array and leaves it to the caller, so it is handed to an owner
    // before the resize below can fail.
    platform::TaskArray<platform::GUID> owned(ids.elems, ids.count);
    try {
        m_pages.resize(owned.Size());
    } catch (...) {
        ReleasePages();
        return E_OUTOFMEMORY;
    }
    for (size_t i = 0; i < owned.Size(); ++i) {
        Page& p = m_pages[i];
        p.clsid = owned[i];
        platform::IUnknown* objects[1] = {m_object.Get()};
        // The order matters: a page gets its object and its site before it is asked for its title
        // and size. Any failure drops the pages prepared so far as well, so a partly filled list
        // never remains.
        hr = fg::ClassRegistry::Instance().CreateInstance(p.clsid, fg::IPropertyPage::kIid, p.page.PutVoid());
        if (SUCCEEDED(hr))
            hr = p.page->SetObjects(1, objects);
        if (SUCCEEDED(hr))
            hr = p.page->SetPageSite(m_site.Get());
        if (SUCCEEDED(hr))
            hr = p.page->GetPageInfo(&p.info);
        if (FAILED(hr)) {
            ReleasePages();
            return hr;
        }
    }
    return S_OK;
}

HRESULT BW_BS_COMPROPERTYWND_compropertywnd1::CreateWithPages(platform::IUnknown* object, void* parent, int32_t x,
                                                              int32_t y, int32_t width, int32_t height, int32_t)
{
    try {
        const HRESULT hr = LoadPages(object);
        if (FAILED(hr))
            return hr;
        DestroyKitWindow();
        m_parent = static_cast<QWidget*>(parent);
        m_widget = std::make_unique<QWidget>(m_parent);
        m_widget->setObjectName(QStringLiteral("DXiPropertyWnd1"));
        // Negative sizes become 0. When every page activates, OnCreate replaces this size with
        // that of the largest page plus the tab frame; the width and height given here last only
        // if an activation fails.
        m_widget->setGeometry(x, y, std::max(0, width), std::max(0, height));
        OnCreate();
        m_widget->show();
        return S_OK;
    } catch (...) {
        ReleasePages();
        m_widget.reset();
        return E_FAIL;
    }
}

void BW_BS_COMPROPERTYWND_compropertywnd1::OnCreate()
{
    auto* tabs = new TabFrame(m_widget.get()); // owned by the window
    m_tabs = tabs;
    m_tabs->setProperty("controlId", kTabControlId);
    if (!m_font)
        m_font = std::make_unique<BW_FONTOBJ_fontsys1>(12, 1);
    // The font is copied, so setting the pixel size below does not alter the shared one in the
    // cache. Without a cached font the tab widget's own is used.
    QFont font = m_font->GetFont() ? *m_font->GetFont() : m_tabs->font();
    font.setPixelSize(12);
    m_tabs->setFont(font);
    m_tabs->setGeometry(0, 0, 4, 4);
    // Starts at the minimum and grows in each direction separately: a single page of 80 x 150
    // gives 100 x 150.
    QSize largest(kMinimumArea, kMinimumArea);
    bool complete = true;
    for (size_t i = 0; i < m_pages.size(); ++i) {
        Page& p = m_pages[i];
        p.area = new QWidget(m_tabs); // handed to the tab widget below
        const QString title = m_emptyTitles || !p.info.title
                                  ? QString()
                                  : QString::fromUtf16(p.info.title);
        m_tabs->addTab(p.area, title);
        const fg::PageRect rect{0, 0, p.info.cx, p.info.cy};
        if (FAILED(p.page->Activate(p.area, rect, true))) {
            complete = false; // the tabs so far stay; the window keeps its size
            break;
        }
        p.active = true;
        largest = largest.expandedTo(QSize(p.info.cx, p.info.cy));
        (void)p.page->Show(i == 0 ? fg::kShowPage : fg::kHidePage);
    }
    // Connected after the tabs are added, because adding the first tab already changes the current
    // index; until then the loop itself shows page 0 and hides the others.
    QObject::connect(m_tabs, &QTabWidget::currentChanged, m_tabs, [this](int index) { OnTabNotify(index); });
    if (!complete) {
        m_tabs->resize(m_widget->size());
        return;
    }
    // The tab frame around a display area of the largest page.
    for (Page& p : m_pages)
        p.area->setMinimumSize(largest);
    m_frame = tabs->FrameAround(largest);
    m_widget->resize(largest + m_frame);
    LayoutPages();
}

void BW_BS_COMPROPERTYWND_compropertywnd1::LayoutPages()
{
    if (!m_widget || !m_tabs)
        return;
    m_tabs->setGeometry(0, 0, m_widget->width(), m_widget->height());
    for (Page& p : m_pages)
        if (p.active && p.area)
            (void)p.page->Move({0, 0, p.area->width(), p.area->height()});
}

void BW_BS_COMPROPERTYWND_compropertywnd1::SetRegion(const BwRegion& region)
{
    m_region.CopyFrom(region);
    if (!m_widget)
        return;
    m_widget->setMask(m_region.Duplicate());
    m_regionApplied = true;
}

void BW_BS_COMPROPERTYWND_compropertywnd1::OnTabNotify(int index)
{
    // Tabs are added in the order of m_pages, so the tab index is also the page index. An index of
    // -1, meaning no current tab, hides every active page.
    for (size_t i = 0; i < m_pages.size(); ++i)
        if (m_pages[i].active)
            (void)m_pages[i].page->Show(static_cast<int>(i) == index ? fg::kShowPage : fg::kHidePage);
}

void BW_BS_COMPROPERTYWND_compropertywnd1::GetPreferredSize(int32_t* width, int32_t* height)
{
    // Width and height are maximised separately, so pages of 300 x 200 and 250 x 260 need 300 x
    // 260. Before the tabs exist the frame cannot be measured and fixed margins stand in for it,
    // giving 310 x 300.
    int32_t cx = 0, cy = 0;
    for (const Page& p : m_pages) {
        cx = std::max(cx, p.info.cx);
        cy = std::max(cy, p.info.cy);
    }
    if (m_tabs) {
        cx += m_frame.width();
        cy += m_frame.height();
    } else {
        cx += 10;
        cy += 40;
    }
    if (width)
        *width = cx;
    if (height)
        *height = cy;
}

void BW_BS_COMPROPERTYWND_compropertywnd1::Move(int32_t x, int32_t y, int32_t width, int32_t height)
{
    if (!m_widget)
        return;
    m_widget->setGeometry(x, y, std::max(0, width), std::max(0, height));
    LayoutPages();
}

void BW_BS_COMPROPERTYWND_compropertywnd1::DestroyKitWindow()
{
    if (!m_widget)
        return;
    // The pages leave before their windows do.
    ReleasePages();
    // The tab widget is a child of the window and is deleted with it, so the plain pointer is
    // cleared first.
    m_tabs = nullptr;
    m_widget.reset();
}

} // namespace fxhost

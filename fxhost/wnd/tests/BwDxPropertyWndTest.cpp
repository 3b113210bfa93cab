// The property-page window of DirectX plug-ins, with pages compiled into the test.

#include "fxhost/dx/BwDxGraph.h"
#include "fxhost/tests/DxTestFilters.h"
#include "fxhost/wnd/BwDxPropertyWnd.h"
#include "fxhost/wnd/BwQtWindows.h"
#include "fxhost/wnd/tests/QtTestApp.h"
#include "platform/com/MemoryStream.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <memory>
#include <string>
#include <vector>

using namespace fxhost;
using namespace fxtest;

namespace {

// What a test page reports about itself: its tab title and its size in pixels.
struct PageKind {
    CLSID clsid;
    const char16_t* title;
    int32_t cx, cy;
};
constexpr CLSID kPageTiny1{0x7E571002, 0x0D0D, 0x4E57, {0x80, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}};
constexpr CLSID kPageTiny2{0x7E571003, 0x0D0D, 0x4E57, {0x80, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}};
// SetUp registers these by index together with MakePage of the same index. Pages keep a reference
// to their entry, so the table must outlive them.
constexpr PageKind kPages[] = {{kPageLarge, u"Large", 300, 200},
                               {kPageSmall, u"Small", 120, 80},
                               {kPageTiny1, u"Tiny 1", 50, 40},
                               {kPageTiny2, u"Tiny 2", 80, 60}};

class TestPage;
// Entries are plain pointers that the page's constructor adds and its destructor removes, so an
// empty list proves that each page has been released.
std::vector<TestPage*> g_pages; // live pages, in the order they were made

char16_t* TaskText(const char16_t* text)
{
    // The count includes the terminator: "Large" takes 6 units, 12 bytes. The block comes from the
    // COM task allocator because the receiver of a PROPPAGEINFO frees its strings.
    const size_t n = std::char_traits<char16_t>::length(text) + 1;
    auto* t = static_cast<char16_t*>(CoTaskMemAlloc(n * sizeof(char16_t)));
    std::copy_n(text, n, t);
    return t;
}

// A page drawing a plain widget of its size into the parent it is activated in.
class TestPage final : public ComObject<IPropertyPage> {
public:
    explicit TestPage(const PageKind& k) : kind(k) { g_pages.push_back(this); }
    HRESULT SetPageSite(IPropertyPageSite* s) noexcept override
    {
        site = ComPtr<IPropertyPageSite>(s);
        return S_OK;
    }
    HRESULT Activate(void* parent, const PageRect& r, bool) noexcept override
    {
        // The new child stays hidden until Show is called. The page owns it, so it must be
        // deactivated or released before the parent goes.
        widget = std::make_unique<QWidget>(static_cast<QWidget*>(parent));
        widget->setGeometry(r.left, r.top, r.right - r.left, r.bottom - r.top);
        return S_OK;
    }
    HRESULT Deactivate() noexcept override
    {
        widget.reset();
        return S_OK;
    }
    HRESULT GetPageInfo(PROPPAGEINFO* info) noexcept override
    {
        info->title = TaskText(kind.title);
        info->cx = kind.cx;
        info->cy = kind.cy;
        return S_OK;
    }
    HRESULT SetObjects(uint32_t count, IUnknown** objects) noexcept override
    {
        // Exactly one object, and not null, is accepted; a window passing none or several gets an
        // error.
        return count == 1 && objects && objects[0] ? S_OK : E_INVALIDARG;
    }
    HRESULT Show(int32_t command) noexcept override
    {
        // Commands other than kShowPage count as hiding. The state is recorded even without a
        // widget, so tests can read it from the page alone.
        shown = command == kShowPage;
        if (widget)
            widget->setVisible(shown);
        return S_OK;
    }
    HRESULT Move(const PageRect& r) noexcept override
    {
        if (widget)
            widget->setGeometry(r.left, r.top, r.right - r.left, r.bottom - r.top);
        return S_OK;
    }
    const PageKind& kind;
    ComPtr<IPropertyPageSite> site;
    std::unique_ptr<QWidget> widget;
    bool shown = false;

private:
    // Private, so that a page cannot be a local variable or be deleted directly.
    ~TestPage() override { std::erase(g_pages, this); }
};

// One function per table index, because the registry takes a plain function that has no arguments
// to tell it which page to make. Detach passes the page's reference on to the caller.
template <size_t I>
IUnknown* MakePage() noexcept
{
    return static_cast<IPropertyPage*>(MakeCom<TestPage>(kPages[I]).Detach());
}

// An object that names the given pages.
struct PagesObject final : ComObject<ISpecifyPropertyPages> {
    explicit PagesObject(std::vector<CLSID> ids) : ids(std::move(ids)) {}
    HRESULT GetPages(CAUUID* pages) noexcept override
    {
        // The caller frees this array, so it too comes from the task allocator.
        pages->elems = static_cast<GUID*>(CoTaskMemAlloc(ids.size() * sizeof(GUID)));
        pages->count = static_cast<uint32_t>(ids.size());
        std::copy(ids.begin(), ids.end(), pages->elems);
        return S_OK;
    }
    std::vector<CLSID> ids;
};

class BwDxPropertyWndTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The application object has to exist before the first QWidget is made.
        fxhost::testing::EnsureTestApp();
        auto& r = ClassRegistry::Instance();
        r.Register(kPages[0].clsid, &MakePage<0>);
        r.Register(kPages[1].clsid, &MakePage<1>);
        r.Register(kPages[2].clsid, &MakePage<2>);
        r.Register(kPages[3].clsid, &MakePage<3>);
        RegisterDxTestFilters();
        parent = std::make_unique<QWidget>();
        parent->resize(800, 600);
        parent->show();
    }
    void TearDown() override
    {
        // The class registry is shared by the whole process, so the entries would otherwise be
        // seen by later tests. The property windows are locals of the test bodies and are already
        // gone here, ahead of the parent, which goes with the fixture.
        for (const auto& p : kPages)
            ClassRegistry::Instance().Unregister(p.clsid);
        UnregisterDxTestFilters();
    }
    HRESULT Open(BW_BS_COMPROPERTYWND_compropertywnd1& w, std::vector<CLSID> ids)
    {
        auto object = MakeCom<PagesObject>(std::move(ids));
        const HRESULT hr = w.CreateWithPages(static_cast<ISpecifyPropertyPages*>(object.Get()), parent.get(), 0, 0, 0, 0, 100);
        // Delivers the pending show and layout events, so that sizes read afterwards are settled.
        QApplication::processEvents();
        return hr;
    }
    std::unique_ptr<QWidget> parent;
};

} // namespace

// The display area takes the largest page, with a floor of 100 by 100. The tiny pages, 50 by 40
// and 80 by 60, would need only 80 by 60 and are raised to 100 by 100. The last case names the
// small page first, so taking the first page's size would fail.
TEST_F(BwDxPropertyWndTest, WindowFramesTheLargestPageAndAtLeast100By100)
{
    struct Case {
        std::vector<CLSID> pages;
        QSize area;
    } const cases[] = {
        {{kPageLarge}, {300, 200}},
        {{kPageTiny1, kPageTiny2}, {100, 100}},
        {{kPageSmall, kPageLarge}, {300, 200}},
    };
    for (const Case& c : cases) {
        BW_BS_COMPROPERTYWND_compropertywnd1 w;
        ASSERT_EQ(Open(w, c.pages), S_OK);
        ASSERT_TRUE(w.HasWindow());
        EXPECT_EQ(w.GetWindowHandle()->objectName(), "DXiPropertyWnd1");
        EXPECT_EQ(w.GetWindowHandle()->parentWidget(), parent.get());
        ASSERT_EQ(w.Tabs()->count(), static_cast<int>(c.pages.size()));
        // The first page made belongs to the first tab, as pages are created in the order the
        // object names them.
        EXPECT_EQ(w.Tabs()->tabText(0).toStdU16String(), g_pages[0]->kind.title);
        EXPECT_EQ(w.Tabs()->font().pixelSize(), 12);
        EXPECT_EQ(w.PageArea(0)->size(), c.area);
        // The window is the tab frame around that display area.
        EXPECT_GT(w.GetWindowHandle()->width(), c.area.width());
        EXPECT_GT(w.GetWindowHandle()->height(), c.area.height());
        int32_t pw = 0, ph = 0;
        w.GetPreferredSize(&pw, &ph);
        // The preferred size is compared only where the area is a page's own size, not where the
        // minimum raised it.
        if (c.area == QSize(300, 200)) {
            EXPECT_EQ(QSize(pw, ph), w.GetWindowHandle()->size());
        }
        w.DestroyKitWindow();
        // Checked while w is still alive, so it is DestroyKitWindow and not the destructor that
        // must release the pages.
        EXPECT_TRUE(g_pages.empty());
    }
}

TEST_F(BwDxPropertyWndTest, PreferredSizeBeforeTheWindowAndTabChoice)
{
    BW_BS_COMPROPERTYWND_compropertywnd1 w;
    auto object = MakeCom<PagesObject>(std::vector<CLSID>{kPageLarge, kPageSmall});
    ASSERT_EQ(w.LoadPages(static_cast<ISpecifyPropertyPages*>(object.Get())), S_OK);
    int32_t pw = 0, ph = 0;
    w.GetPreferredSize(&pw, &ph);
    // With no window to measure, the answer is the largest page, 300 by 200, plus 10 across and 40
    // down.
    EXPECT_EQ(pw, 310);
    EXPECT_EQ(ph, 240);
    uint32_t locale = 0;
    ASSERT_EQ(g_pages.size(), 2u);
    ASSERT_EQ(g_pages[0]->site->GetLocaleID(&locale), S_OK);
    EXPECT_EQ(locale, 2048u);
    // Without this the list could still hold the first two pages, and the indexes below would not
    // mean the pages of the new window.
    w.ReleasePages();

    ASSERT_EQ(Open(w, {kPageLarge, kPageSmall}), S_OK);
    ASSERT_EQ(g_pages.size(), 2u);
    EXPECT_TRUE(g_pages[0]->shown);
    EXPECT_FALSE(g_pages[1]->shown);
    // No events are processed before the checks, so the pages must be switched within this call.
    w.Tabs()->setCurrentIndex(1);
    EXPECT_FALSE(g_pages[0]->shown);
    EXPECT_TRUE(g_pages[1]->shown);
}

TEST_F(BwDxPropertyWndTest, TheWindowTakesItsShapeFromARegionObject)
{
    BW_BS_COMPROPERTYWND_compropertywnd1 w;
    BwRegion shape;
    shape.SetRectangle(0, 0, 50, 40);
    w.SetRegion(shape); // no window yet: kept, not applied
    EXPECT_FALSE(w.IsRegionApplied());

    ASSERT_EQ(Open(w, {kPageLarge}), S_OK);
    BwRegion notch;
    // Edges on the right and bottom are exclusive: the notch covers 10 to 19 both ways and so
    // takes out (15, 15), while the full shape ends at (49, 39), which leaves (50, 0) outside.
    notch.SetRectangle(10, 10, 20, 20);
    shape.Subtract(notch);
    w.SetRegion(shape);
    EXPECT_TRUE(w.IsRegionApplied());
    const QRegion mask = w.GetWindowHandle()->mask();
    EXPECT_TRUE(mask.contains(QPoint(0, 0)));
    EXPECT_TRUE(mask.contains(QPoint(49, 39)));
    EXPECT_FALSE(mask.contains(QPoint(50, 0)));
    EXPECT_FALSE(mask.contains(QPoint(15, 15)));
    // The window keeps a copy: later changes of the caller's object do not reach it.
    shape.SetRectangle(0, 0, 1, 1);
    EXPECT_TRUE(w.GetWindowHandle()->mask().contains(QPoint(49, 39)));
}

// The large page can be made before the missing class fails, so the empty list shows that pages
// already created are released again. The call returns the registry's own error code.
TEST_F(BwDxPropertyWndTest, APageThatCannotBeHadMakesNoWindow)
{
    const CLSID missing{0x11112222, 3, 4, {5, 6, 7, 8, 9, 10, 11, 12}};
    BW_BS_COMPROPERTYWND_compropertywnd1 w;
    EXPECT_EQ(Open(w, {kPageLarge, missing}), REGDB_E_CLASSNOTREG);
    EXPECT_FALSE(w.HasWindow());
    EXPECT_EQ(w.PageCount(), 0u);
    EXPECT_TRUE(g_pages.empty());
    auto noPages = MakeCom<MemoryStream>(); // an object without pages
    EXPECT_EQ(w.CreateWithPages(noPages.Get(), parent.get(), 0, 0, 0, 0, 100), E_NOINTERFACE);
    EXPECT_FALSE(w.HasWindow());
}

TEST_F(BwDxPropertyWndTest, GraphHostOpensOneEditorWindowAndClosesIt)
{
    BwQtWindowProvider provider;
    // The provider is a local installed by pointer; it has to be taken out again before it goes
    // out of scope.
    BwSetWindowProvider(&provider);
    {
        BW_DXGRAPH g(256);
        char error[kDxErrorTextSize] = {};
        ASSERT_TRUE(g.LoadDxFilter(DxClass(DxKind::Passthrough), error));
        ASSERT_TRUE(g.OpenEditor(parent.get(), 100));
        // Opening twice succeeds but must not add a window, which the count of direct children by
        // object name confirms.
        ASSERT_TRUE(g.OpenEditor(parent.get(), 100));
        const auto windows = [&] {
            return parent->findChildren<QWidget*>("DXiPropertyWnd1", Qt::FindDirectChildrenOnly).size();
        };
        EXPECT_EQ(windows(), 1);
        const BW_RECT size = g.GetEditorSize();
        EXPECT_GT(size.right, 300);
        EXPECT_GT(size.bottom, 200);
        // The rectangle is given by edges, so the size is added to the origin: this moves the
        // window to (10, 20) and keeps its size.
        g.SetEditorRect({10, 20, 10 + size.right, 20 + size.bottom});
        EXPECT_EQ(parent->findChild<QWidget*>("DXiPropertyWnd1")->pos(), QPoint(10, 20));
        g.CloseEditor();
        EXPECT_EQ(windows(), 0);
        EXPECT_TRUE(g_pages.empty());
        ASSERT_TRUE(g.OpenEditor(parent.get(), 100)); // a fresh window object opens again
        // The editor is left open on purpose: the graph's destructor at the end of this block has
        // to release the pages, which the last check confirms.
        EXPECT_EQ(windows(), 1);
    }
    BwSetWindowProvider(nullptr);
    EXPECT_TRUE(g_pages.empty());
}

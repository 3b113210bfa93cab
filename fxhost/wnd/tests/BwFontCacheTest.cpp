#include "fxhost/wnd/BwBrush.h"
#include "fxhost/wnd/BwFontCache.h"
#include "fxhost/wnd/tests/QtTestApp.h"

#include <gtest/gtest.h>

#include <QPalette>

using namespace fxhost;

namespace {

class BwFontAndBrushTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { fxhost::testing::EnsureTestApp(); }
};

BwFontFace Face(const char16_t* name, bool fixed) { return {QString::fromUtf16(name), fixed}; }

} // namespace

TEST_F(BwFontAndBrushTest, FacesAreChosenByTheirOwnOrder)
{
    struct Case {
        std::vector<BwFontFace> faces;
        int32_t fixed, ui;
    };
    const Case cases[] = {
        {{Face(u"Courier", true)}, 0, 0},
        // the proportional Gothic is the UI face but never the fixed one
        {{Face(u"ＭＳ Ｐゴシック", false), Face(u"Courier", true)}, 1, 0},
        // the name list decides, not the order of the installed faces
        {{Face(u"Courier", true), Face(u"ＭＳ 明朝", true)}, 1, 0},
        // a proportional Courier is a UI face only
        {{Face(u"Courier", false), Face(u"DejaVu Sans", false)}, -1, 0},
        {{Face(u"MS UI Gothic", false), Face(u"ＭＳ ゴシック", true)}, 1, 0},
        // names compare exactly
        {{Face(u"courier", true), Face(u"Courier New", true)}, -1, -1},
        {{}, -1, -1},
    };
    for (const Case& c : cases) {
        BwFontCache cache(c.faces);
        EXPECT_EQ(cache.FixedFace(), c.fixed) << c.faces.size();
        EXPECT_EQ(cache.UiFace(), c.ui) << c.faces.size();
    }
}

TEST_F(BwFontAndBrushTest, FontsOfOneRequestAreSharedUntilTheLastGoes)
{
    BwFontCache cache({Face(u"Courier", true), Face(u"MS UI Gothic", false)});
    auto a = std::make_unique<BW_FONTOBJ_fontsys1>(-12, 0, cache);
    auto b = std::make_unique<BW_FONTOBJ_fontsys1>(-12, 0, cache);
    const QFont* font = a->GetFont();
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(b->GetFont(), font);
    EXPECT_EQ(font->family(), QStringLiteral("Courier"));
    EXPECT_EQ(font->pixelSize(), 12);
    EXPECT_EQ(font->weight(), QFont::Normal);
    EXPECT_FALSE(font->italic() || font->underline() || font->strikeOut());

    auto ui = std::make_unique<BW_FONTOBJ_fontsys1>(16, 1, cache);
    ASSERT_NE(ui->GetFont(), nullptr);
    EXPECT_EQ(ui->GetFont()->family(), QStringLiteral("MS UI Gothic"));
    EXPECT_EQ(cache.SlotCount(), 2u);

    a.reset();
    EXPECT_EQ(b->GetFont(), font); // one holder left: same font
    b.reset();
    EXPECT_EQ(cache.SlotCount(), 2u); // the first slot is free, the second in use
    BW_FONTOBJ_fontsys1 again(20, 0, cache);
    EXPECT_EQ(cache.SlotCount(), 2u); // the free slot is reused
    ui.reset();
    EXPECT_EQ(cache.SlotCount(), 1u); // the trailing free slot is trimmed
}

TEST_F(BwFontAndBrushTest, AMissingFaceGivesNoFont)
{
    BwFontCache cache({Face(u"DejaVu Sans", false)});
    BW_FONTOBJ_fontsys1 fixed(12, 0, cache), ui(12, 1, cache);
    EXPECT_EQ(fixed.GetFont(), nullptr);
    EXPECT_EQ(ui.GetFont(), nullptr);
    EXPECT_EQ(cache.SlotCount(), 0u);
    // The process's cache answers by what is installed here.
    BW_FONTOBJ_fontsys1 process(12, 1);
    EXPECT_EQ(process.GetFont() != nullptr, BwFontCache::Process().UiFace() >= 0);
}

TEST_F(BwFontAndBrushTest, BrushesFollowTheirTypeAndSystemColour)
{
    const std::pair<int32_t, Qt::BrushStyle> styles[] = {
        {0, Qt::SolidPattern},  {2, Qt::BDiagPattern}, {3, Qt::CrossPattern}, {4, Qt::DiagCrossPattern},
        {5, Qt::FDiagPattern},  {6, Qt::HorPattern},   {7, Qt::VerPattern},   {8, Qt::SolidPattern},
        {-3, Qt::SolidPattern},
    };
    for (const auto& [type, style] : styles) {
        BwBrush brush;
        brush.SetType(type);
        brush.SetColor(10, 20, 30);
        EXPECT_EQ(brush.GetBrush().style(), style) << type;
        EXPECT_EQ(brush.GetBrush().color(), QColor(10, 20, 30)) << type;
    }
    BwBrush none, other;
    none.SetType(1);
    other.SetType(1);
    EXPECT_EQ(none.GetBrush().style(), Qt::NoBrush);
    EXPECT_EQ(&none.GetBrush(), &other.GetBrush()); // one shared empty brush
    EXPECT_EQ(BwBrush().GetBrush().color(), QColor(0, 0, 0));

    // Bound to the button face: a changed palette shows on the next use.
    const QPalette saved = QGuiApplication::palette();
    BwBrush face;
    face.SetSysColor(15);
    QPalette p = saved;
    p.setColor(QPalette::Button, QColor(1, 2, 3));
    QGuiApplication::setPalette(p);
    EXPECT_EQ(face.GetBrush().color(), QColor(1, 2, 3));
    p.setColor(QPalette::Button, QColor(200, 100, 50));
    QGuiApplication::setPalette(p);
    EXPECT_EQ(face.GetBrush().color(), QColor(200, 100, 50));
    QGuiApplication::setPalette(saved);
}

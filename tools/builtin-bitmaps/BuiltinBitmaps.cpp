// Draws the pictures of the built-in effect editors (backgrounds, buttons, fader
// handles and shadows, meter images) into builtin-effects/editors/bitmaps as
// <id>.png, in the suite's dark studio look. Run from the repository root:
//   build/ci/bin/qvld_builtin_bitmaps   (or the binary's path in the build tree)
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <cstdio>
#include <string>

namespace {

// Palette shared by the drawing helpers below. Changing a value here restyles the pictures of all
// four editors at once.
const QColor kPanel(38, 41, 47);
const QColor kPanelLight(58, 62, 70);
const QColor kWell(18, 20, 23);
const QColor kText(214, 218, 224);
const QColor kAccent(232, 150, 40);
// Relative by default, so it depends on the working directory. main replaces it from the first
// argument before anything is drawn.
std::string g_out = "builtin-effects/editors/bitmaps";

// Writes the picture under its number. All editors share one folder, so a number used twice would
// silently replace the earlier picture. The folder must already exist, since saving an image does
// not create it; a failed write is reported and returned as false so that it reaches the exit
// code.
bool Save(const QImage& image, int id)
{
    const std::string path = g_out + "/" + std::to_string(id) + ".png";
    if (!image.save(QString::fromStdString(path))) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

// The format has no alpha channel, so a picture can't carry transparency. Areas outside a shape
// keep the fill colour given here, such as the red around Handle and Shadow.
QImage Blank(int w, int h, QColor c)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(c);
    return image;
}

// Leaves its font and pen set on the painter. Callers that draw afterwards must set their own pen,
// and Button overrides size and weight again before it measures text.
void Label(QPainter& p, const QRect& r, const QString& text, int px = 9, QColor c = kText)
{
    QFont f = p.font();
    f.setPixelSize(px);
    f.setBold(true);
    p.setFont(f);
    p.setPen(c);
    p.drawText(r, Qt::AlignCenter, text);
}

// A panel with a rounded outline, a title strip and a maker line.
QImage Background(int w, int h, const QString& title)
{
    // The black shows only outside the rounded corners.
    QImage image = Blank(w, h, QColor(0, 0, 0));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, 0, h);
    g.setColorAt(0, kPanelLight);
    g.setColorAt(1, kPanel);
    p.setBrush(g);
    p.setPen(QPen(QColor(90, 96, 106), 2));
    // The outline is 2 pixels wide and centred on its path, so the inset of 1 keeps the whole
    // stroke inside the image.
    p.drawRoundedRect(QRectF(1, 1, w - 2, h - 2), 24, 24);
    p.setBrush(kWell);
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(QRectF(10, 10, w - 20, 23), 6, 6);
    Label(p, QRect(10, 10, w - 20, 23), title, 12, kAccent);
    return image;
}

// A dark recess with a thin outline, drawn over exactly the pixels of r when the painter is not
// antialiased.
void Well(QPainter& p, const QRect& r)
{
    p.setPen(QColor(70, 75, 84));
    p.setBrush(kWell);
    // An outlined rectangle covers one pixel more than its size in each direction, hence the -1.
    // The 419 by 142 well of StereoEq thus leaves 417 by 140 inside its outline, the size of one
    // frame of CurveFrames.
    p.drawRect(r.adjusted(0, 0, -1, -1));
}

void Track(QPainter& p, const QRect& r)
{
    // The fader's slot down the middle of its rectangle.
    const int x = r.center().x();
    p.setPen(Qt::NoPen);
    p.setBrush(kWell);
    p.drawRoundedRect(QRect(x - 3, r.top() + 6, 6, r.height() - 12), 3, 3);
    p.setPen(QColor(90, 96, 106));
    // Ticks have a fixed spacing of 12 pixels and are not tied to parameter values. A fader 137
    // high at y 258 has its bottom at 394, so ticks run from 268 to 376, ten in all.
    for (int y = r.top() + 10; y < r.bottom() - 6; y += 12)
        p.drawLine(r.left() + 2, y, r.left() + 7, y);
}

// Four frames of `fh` pixels: off, off pressed, on, on pressed.
QImage Button(int w, int fh, const QString& text, int frames = 4)
{
    QImage image = Blank(w, fh * frames, kPanel);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    for (int f = 0; f < frames; ++f) {
        // The frame number holds both states: f / 2 tells off from on, and the remainder tells
        // released from pressed. Frame 3 is therefore on and pressed.
        const bool on = f / 2 > 0;
        const bool pressed = f % 2 == 1;
        // Inset by a pixel so that the outline stays within its own frame and doesn't bleed into
        // the next one in the strip.
        const QRect r(1, f * fh + 1, w - 2, fh - 2);
        p.setPen(QColor(20, 20, 20));
        p.setBrush(pressed ? QColor(40, 44, 50) : QColor(72, 78, 88));
        p.drawRoundedRect(r, 4, 4);
        // A label too wide for the room beside the lamp takes a smaller font; when even
        // that does not fit, the lamp moves to the corner and the label takes the width.
        QRect room = r.adjusted(10, 0, 0, 0);
        int px = 9;
        // Measures in bold at the trial size because Label draws that way; a regular weight would
        // give too small a width and let long labels overrun.
        const auto width = [&p, &text](int size) {
            QFont f = p.font();
            f.setPixelSize(size);
            f.setBold(true);
            return QFontMetrics(f).horizontalAdvance(text);
        };
        // Tries 9, 8 and 7 pixels. A button 38 wide has a 36 wide face and leaves 26 pixels for
        // the text beside the lamp.
        while (px > 7 && width(px) > room.width())
            --px;
        const bool corner = width(px) > room.width();
        p.setPen(Qt::NoPen);
        p.setBrush(on ? kAccent : QColor(70, 50, 30));
        if (corner) {
            // Without the lamp beside it the text gets 34 of those 36 pixels, so the size search
            // starts again at 9. The top moves down by 4 to push the text away from the lamp. If 7
            // is still too wide, the label is drawn at 7 anyway.
            room = r.adjusted(1, 4, -1, 0);
            px = 9;
            while (px > 7 && width(px) > room.width())
                --px;
            p.drawEllipse(QPoint(r.left() + 4, r.top() + 4), 2, 2);
        } else {
            // The lamp spans about 3 to 9 pixels from the left edge, just short of the text room
            // that starts at 10.
            p.drawEllipse(QPoint(r.left() + 6, r.center().y()), 3, 3);
        }
        Label(p, room, text, px, on ? QColor(255, 255, 255) : QColor(150, 150, 150));
    }
    return image;
}

// A fader cap with a groove across its middle, on pure red. It is drawn without antialiasing on
// purpose of the callers: StereoEq and MultiEq find the red by exact value and swap it, and
// blended edge pixels would escape that comparison.
QImage Handle(int w, int h)
{
    QImage image = Blank(w, h, QColor(255, 0, 0));
    QPainter p(&image);
    QLinearGradient g(0, 0, 0, h);
    g.setColorAt(0, QColor(200, 204, 210));
    g.setColorAt(0.5, QColor(120, 124, 130));
    g.setColorAt(1, QColor(170, 174, 180));
    p.setPen(QColor(30, 30, 30));
    p.setBrush(g);
    // The outline reaches one pixel past this size, so exactly one pixel of red remains on each
    // side.
    p.drawRect(1, 1, w - 3, h - 3);
    p.setPen(QColor(20, 20, 20));
    p.drawLine(3, h / 2, w - 4, h / 2);
    return image;
}

// A flat dark block with a 2 pixel red rim. The editors pair a 28 by 41 shadow with a 25 by 38
// handle, so it is 3 pixels larger each way.
QImage Shadow(int w, int h)
{
    QImage image = Blank(w, h, QColor(255, 0, 0));
    QPainter p(&image);
    p.fillRect(2, 2, w - 4, h - 4, QColor(8, 8, 10));
    return image;
}

// A bar image: lit colours from green at the bottom through yellow to red at the top.
QImage Bars(int w, int h)
{
    QImage image = Blank(w, h, kWell);
    QPainter p(&image);
    for (int y = 0; y < h; y += 4) {
        // t is the height above the bottom, from 1 at the top row towards 0. In a bar 200 high,
        // stripes starting at rows 0 to 28 are red, 32 to 76 yellow, and from 80 down green. Each
        // stripe is 3 rows plus a dark gap.
        const double t = 1.0 - static_cast<double>(y) / h;
        const QColor c = t > 0.85 ? QColor(235, 60, 40) : t > 0.6 ? QColor(235, 205, 60) : QColor(70, 210, 90);
        p.fillRect(0, y, w, 3, c);
    }
    return image;
}

// Lamps: the lit one at the top, the unlit one below.
QImage Lamps(int w, int h)
{
    QImage image = Blank(w, h, kWell);
    QPainter p(&image);
    p.fillRect(0, 0, w, 6, QColor(240, 50, 40));
    p.fillRect(0, 6, w, h - 6, QColor(70, 24, 22));
    return image;
}

// A ladder of segments in a single state; lit and unlit ladders are separate pictures.
QImage Segments(int w, int h, bool lit)
{
    QImage image = Blank(w, h, kWell);
    QPainter p(&image);
    // Counted from the bottom, so leftover rows end up at the top. A height of 106 gives 21
    // segments, starting at rows 101 down to 1; a height of 84 gives 16 and leaves four dark rows
    // above them.
    for (int y = h - 5; y >= 0; y -= 5)
        p.fillRect(0, y, w, 4, lit ? QColor(250, 190, 40) : QColor(52, 48, 40));
    return image;
}

// Draws the background first, then saves it with its controls. Each ok &= statement runs even
// after an earlier failure, but inside an && pair the second picture is skipped when the first
// can't be written.
bool Inflator()
{
    QImage back = Background(313, 443, QStringLiteral("BRISHOLM INFLATOR"));
    QPainter p(&back);
    p.setRenderHint(QPainter::Antialiasing);
    Well(p, QRect(24, 45, 266, 139));
    Label(p, QRect(24, 186, 266, 12), QStringLiteral("EFFECT METER"), 9);
    const struct { QRect r; const char* name; } faders[] = {
        {{22, 258, 35, 137}, "INPUT"}, {{222, 258, 35, 137}, "OUTPUT"},
        {{120, 258, 35, 163}, "EFFECT"}, {{166, 258, 35, 163}, "CURVE"}};
    for (const auto& f : faders) {
        Track(p, f.r);
        // Widened by 8 on both sides, which keeps the name centred over the fader while giving it
        // more room than the track.
        Label(p, QRect(f.r.left() - 8, 222, f.r.width() + 16, 12), QString::fromLatin1(f.name), 8);
        p.fillRect(QRect(f.r.left() + 1, 237, 24, 12), kWell);
    }
    Well(p, QRect(62, 241, 29, 180));
    Well(p, QRect(262, 241, 29, 180));
    Label(p, QRect(56, 424, 40, 12), QStringLiteral("IN"), 8);
    Label(p, QRect(256, 424, 40, 12), QStringLiteral("OUT"), 8);
    p.end();
    bool ok = Save(back, 266);
    ok &= Save(Button(36, 28, QStringLiteral("IN")), 257);
    ok &= Save(Button(36, 28, QStringLiteral("CLIP")), 258);
    ok &= Save(Handle(25, 38), 260);
    ok &= Save(Shadow(28, 41), 259);
    ok &= Save(Bars(11, 194), 263) && Save(Bars(11, 194), 262);
    ok &= Save(Lamps(7, 85), 267) && Save(Lamps(7, 79), 269);
    ok &= Save(Bars(39, 200), 268) && Save(Bars(39, 200), 270);
    ok &= Save(Blank(266, 139, kWell), 275);
    ok &= Save(Segments(235, 106, false), 264) && Save(Segments(51, 84, true), 271);
    ok &= Save(Segments(39, 84, false), 272) && Save(Segments(197, 16, true), 273);
    return ok;
}

// Four frames of the response view, one per rate tier: grid lines at decades.
QImage CurveFrames()
{
    QImage image = Blank(417, 560, kWell);
    QPainter p(&image);
    const double tops[] = {10000, 20000, 40000, 80000};
    for (int t = 0; t < 4; ++t) {
        const int y0 = t * 140;
        p.setPen(QColor(44, 48, 56));
        for (int db = -18; db <= 18; db += 6) {
            // The cast cuts towards zero, so lines for +db and -db lie equally far from row 69: 18
            // dB is 50.4, cut to 50, giving rows 19 and 119.
            const int y = y0 + 69 - static_cast<int>(db * 2.8);
            p.drawLine(0, y, 416, y);
        }
        p.setPen(QColor(70, 76, 86));
        // Drawn again over the dim 0 dB line to make it stand out.
        p.drawLine(0, y0 + 69, 416, y0 + 69);
        for (double f = 10; f <= tops[t]; f *= 10) {
            // m steps through 1 to 9 times the decade and stops at the tier's top, so the 20000
            // tier ends with lines at 10000 and 20000.
            for (int m = 1; m < 10 && f * m <= tops[t]; ++m) {
                // Logarithmic position: 10 Hz falls on column 0 and the top frequency on 416, the
                // last column. With a top of 20000, 1000 Hz lands on 252.
                const int x = static_cast<int>(std::log(f * m / 10.0) / std::log(tops[t] / 10.0) * 416.0);
                p.setPen(m == 1 ? QColor(70, 76, 86) : QColor(40, 44, 52));
                p.drawLine(x, y0, x, y0 + 139);
            }
        }
    }
    return image;
}

// Four strips of 9 rows, one per rate tier, with the frequency names for the grid of CurveFrames.
QImage ScaleStrips()
{
    QImage image = Blank(438, 36, kPanel);
    QPainter p(&image);
    const char* labels[4][4] = {{"10", "100", "1k", "10k"}, {"10", "100", "1k", "10k"},
                                {"10", "100", "1k", "10k"}, {"10", "100", "1k", "10k"}};
    const double tops[] = {10000, 20000, 40000, 80000};
    QFont f = p.font();
    f.setPixelSize(8);
    p.setFont(f);
    p.setPen(kText);
    for (int t = 0; t < 4; ++t) {
        double freq = 10;
        for (int i = 0; i < 4; ++i, freq *= 10) {
            // Must stay the same formula as in CurveFrames or the names drift off their lines. The
            // extra 12 leaves room for the left half of the first name. The 10k name moves from x
            // 428 in the first strip to 331 in the last.
            const int x = 12 + static_cast<int>(std::log(freq / 10.0) / std::log(tops[t] / 10.0) * 416.0);
            p.drawText(QRect(x - 14, t * 9, 28, 9), Qt::AlignCenter, QString::fromLatin1(labels[t][i]));
        }
    }
    return image;
}

bool StereoEq()
{
    QImage back = Background(481, 465, QStringLiteral("BRISHOLM EQ AND FILTERS"));
    QPainter p(&back);
    Well(p, QRect(31, 44, 419, 142));
    const struct { int x; const char* name; } groups[] = {{18, "INPUT"}, {77, "LOW"}, {212, "MID"}, {348, "HIGH"}};
    for (const auto& g : groups)
        Label(p, QRect(g.x, 226, 110, 12), QString::fromLatin1(g.name), 9, kAccent);
    const QRect tracks[] = {{24, 272, 26, 135}, {83, 272, 26, 135}, {159, 272, 25, 135}, {121, 272, 26, 169},
                            {219, 272, 25, 135}, {295, 272, 26, 135}, {256, 272, 26, 169}, {354, 272, 25, 135},
                            {430, 272, 25, 135}, {392, 272, 25, 169}};
    for (const QRect& r : tracks) {
        Track(p, r);
        p.fillRect(QRect(r.left() - 2, 247, r.width() + 4, 15), kWell);
    }
    Label(p, QRect(52, 208, 40, 12), QStringLiteral("CLIP"), 8);
    p.end();
    bool ok = Save(back, 128);
    ok &= Save(CurveFrames(), 129);
    ok &= Save(ScaleStrips(), 133);
    QImage handle = Handle(26, 40);
    // Only the one-pixel red rim matches, since the cap itself is drawn in greys; this picture
    // gets its own shade of red.
    for (int y = 0; y < handle.height(); ++y)
        for (int x = 0; x < handle.width(); ++x)
            if (handle.pixel(x, y) == qRgb(255, 0, 0))
                handle.setPixel(x, y, qRgb(255, 66, 66));
    ok &= Save(handle, 134);
    ok &= Save(Button(38, 30, QStringLiteral("IN")), 130);
    ok &= Save(Button(38, 30, QStringLiteral("SHELF")), 131);
    ok &= Save(Button(38, 30, QStringLiteral("SHELF")), 132);
    ok &= Save(Button(38, 30, QStringLiteral("IN")), 135);
    // Two frames of 12 rows with the unlit lamp first, the reverse of the order in Lamps.
    QImage lamp = Blank(30, 24, kWell);
    QPainter lp(&lamp);
    lp.fillRect(1, 1, 28, 10, QColor(70, 24, 22));
    lp.fillRect(1, 13, 28, 10, QColor(240, 50, 40));
    lp.end();
    ok &= Save(lamp, 136);
    return ok;
}

// Three columns built alike, each placed by offsets from its left edge c.x, so moving a column
// means changing one number.
bool Restorer()
{
    QImage back = Background(322, 441, QStringLiteral("BRISHOLM NOISE RESTORER"));
    QPainter p(&back);
    const struct { int x; const char* name; } columns[] = {{17, "DECLICK"}, {122, "DEHISS"}, {226, "DEHUM"}};
    for (const auto& c : columns) {
        Label(p, QRect(c.x, 40, 90, 14), QString::fromLatin1(c.name), 10, kAccent);
        Well(p, QRect(c.x + 20, 60, 64, 106));
        Label(p, QRect(c.x, 378, 40, 12), QStringLiteral("PRE"), 8);
        Track(p, QRect(c.x + 49, 280, 35, 142));
        p.fillRect(QRect(c.x + 5, 259, 31, 12), QColor(255, 255, 255));
        Label(p, QRect(c.x, 242, 40, 12), QStringLiteral("THRESH"), 7);
    }
    Label(p, QRect(226, 286, 38, 12), QStringLiteral("HUM Hz"), 7);
    p.end();
    bool ok = Save(back, 399);
    ok &= Save(Button(37, 29, QStringLiteral("IN")), 385) && Save(Button(37, 29, QStringLiteral("IN")), 387);
    ok &= Save(Button(37, 29, QStringLiteral("IN")), 389);
    ok &= Save(Button(38, 31, QStringLiteral("PRE")), 386) && Save(Button(38, 31, QStringLiteral("PRE")), 388);
    ok &= Save(Button(38, 31, QStringLiteral("PRE")), 390);
    ok &= Save(Shadow(28, 41), 391) && Save(Handle(25, 38), 392);
    // Rocker halves: four frames of 36 pixels (unselected, pressed, selected).
    ok &= Save(Button(38, 36, QStringLiteral("50")), 393) && Save(Button(38, 36, QStringLiteral("60")), 394);
    // The same size as the three wells drawn in the background.
    for (int id : {395, 396, 397})
        ok &= Save(Segments(64, 106, true), id);
    return ok;
}


// Four frames of the 5.1 graph, one per rate class: 0 dB on row 90, 2.99 rows per dB,
// grid points from x = 14 for 20 Hz to x = 354 for the class's top frequency.
QImage MultiEqCurveFrames()
{
    QImage image = Blank(370, 724, kWell);
    QPainter p(&image);
    const double tops[] = {10000, 20000, 40000, 80000};
    for (int t = 0; t < 4; ++t) {
        const int y0 = t * 181;
        p.setPen(QColor(44, 48, 56));
        for (int db = -24; db <= 24; db += 6) {
            // Rounded to the nearest row, unlike CurveFrames: 24 dB is 71.76, so its lines lie 72
            // rows from the centre, at 18 and 162 of the frame.
            const int y = y0 + 90 - static_cast<int>(std::lround(db * 2.990163934426229));
            p.drawLine(14, y, 354, y);
        }
        p.setPen(QColor(70, 76, 86));
        p.drawLine(14, y0 + 90, 354, y0 + 90);
        const double span = std::log10(tops[t] / 20.0);
        for (double f = 10; f <= tops[t]; f *= 10) {
            for (int m = 1; m < 10 && f * m <= tops[t]; ++m) {
                // The decades start at 10 so that 20 to 90 Hz get lines, but the scale starts at
                // 20. In the 20000 frame, 10 Hz would land at x -20.
                if (f * m < 20)
                    continue;
                // With a top of 20000 the span is 3 decades, so 200 Hz is a third of 340 pixels
                // along, at x 127.
                const int x = 14 + static_cast<int>(std::lround(340.0 * std::log10(f * m / 20.0) / span));
                p.setPen(m == 1 ? QColor(70, 76, 86) : QColor(40, 44, 52));
                p.drawLine(x, y0 + 15, x, y0 + 165);
            }
        }
        QFont font = p.font();
        font.setPixelSize(8);
        p.setFont(font);
        p.setPen(kText);
        for (double f : {100.0, 1000.0, 10000.0}) {
            const int x = 14 + static_cast<int>(std::lround(340.0 * std::log10(f / 20.0) / span));
            p.drawText(QRect(x - 14, y0 + 168, 28, 10), Qt::AlignCenter,
                       f >= 1000 ? QString::number(f / 1000) + QStringLiteral("k") : QString::number(f));
        }
        // The box is centred close to x 354, where the scale ends, and reaches the image's right
        // edge.
        p.drawText(QRect(340, y0 + 168, 30, 10), Qt::AlignCenter, QString::number(tops[t] / 1000) + QStringLiteral("k"));
    }
    return image;
}

bool MultiEq()
{
    QImage back = Background(708, 505, QStringLiteral("BRISHOLM 5.1 EQ AND FILTERS"));
    QPainter p(&back);
    Well(p, QRect(230, 63, 372, 183));
    const struct { int x; const char* name; } groups[] = {{56, "LF"}, {180, "LMF"}, {304, "MF"}, {427, "HMF"},
                                                          {551, "HF"}};
    for (const auto& g : groups)
        Label(p, QRect(g.x, 290, 110, 12), QString::fromLatin1(g.name), 9, kAccent);
    Label(p, QRect(130, 50, 60, 12), QStringLiteral("LOW CUT"), 8, kAccent);
    Label(p, QRect(640, 50, 60, 12), QStringLiteral("HIGH CUT"), 8, kAccent);
    Label(p, QRect(12, 72, 40, 12), QStringLiteral("GAIN"), 8, kAccent);
    // Five groups of three faders. The third entry of a group stands between the other two, as 93
    // does between 58 and 128, and is the longer gain fader picked by i % 3 == 2. Keep the order
    // when adding entries, and the loop's count of 15 in step.
    const int lefts[] = {58, 128, 93, 182, 252, 217, 306, 376, 341, 429, 499, 464, 553, 623, 588};
    for (int i = 0; i < 15; ++i) {
        const int l = lefts[i];
        const bool gain = i % 3 == 2;
        Track(p, QRect(l, 326, 25, gain ? 160 : 134));
        p.fillRect(QRect(l, 306, 25, 12), kWell);
    }
    // Faders outside the five groups: low cut, high cut and the longer gain fader at x 21, under
    // the names drawn above.
    for (int l : {144, 660, 21}) {
        Track(p, QRect(l, 110, 25, l == 21 ? 149 : 134));
        p.fillRect(QRect(l, 90, 26, 13), kWell);
    }
    p.fillRect(QRect(500, 12, 72, 14), kWell);
    p.end();
    bool ok = Save(back, 24364);
    ok &= Save(MultiEqCurveFrames(), 500);
    QImage handle = Handle(25, 38);
    // The same swap as in StereoEq, to a red that differs by a single step.
    for (int y = 0; y < handle.height(); ++y)
        for (int x = 0; x < handle.width(); ++x)
            if (handle.pixel(x, y) == qRgb(255, 0, 0))
                handle.setPixel(x, y, qRgb(254, 0, 0));
    ok &= Save(handle, 505);
    ok &= Save(Button(35, 44, QStringLiteral("IN")), 506);
    ok &= Save(Button(35, 31, QStringLiteral("A")), 511) && Save(Button(35, 27, QStringLiteral("B")), 512);
    ok &= Save(Button(35, 27, QStringLiteral("IN")), 514) && Save(Button(35, 27, QStringLiteral("IN")), 501);
    ok &= Save(Button(35, 27, QStringLiteral("SHELF")), 502) && Save(Button(35, 27, QStringLiteral("SHELF")), 503);
    ok &= Save(Bars(9, 201), 513) && Save(Lamps(7, 79), 517);
    ok &= Save(Blank(37, 209, kWell), 518) && Save(Blank(37, 209, kWell), 519);
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    // Must come before the application object, which picks its platform when it is constructed.
    // Offscreen lets the tool run without a display, and the object is still needed for fonts and
    // text.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // Read after the application object has taken out the arguments Qt handles itself.
    if (argc > 1)
        g_out = argv[1];
    // Stops at the first editor that fails, so later editors are then not drawn and the exit code
    // is 1.
    return Inflator() && StereoEq() && MultiEq() && Restorer() ? 0 : 1;
}

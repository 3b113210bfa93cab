// Draws the bitmaps of the three effect plug-in editors as PNG files:
//   qvld_plugin_bitmaps <repository root>
// writes plugins/<folder>/bitmaps/<id>.png and, for pictures with words,
// plugins/<folder>/bitmaps/fr/<id>.png (folder: surroundpan, downmix, multifader). Transparent pictures use magenta (255, 0, 255)
// where the window shows through. Run it again after changing a picture and commit
// the output.
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>

namespace {

// Marks the transparent pixels, which must have exactly this colour. Smooth edges would blend with
// it and leave pink pixels, so shapes drawn on it have hard edges or are cleaned up afterwards, as
// in Icon.
const QColor kMagenta(255, 0, 255);
const QColor kPanel(46, 50, 56);
const QColor kPanelLight(62, 67, 75);
const QColor kInk(214, 216, 220);
const QColor kDim(130, 136, 146);
const QColor kSlot(20, 22, 25);

// Set once in main before the first picture is drawn; Save puts it in front of each path.
QString g_root;

struct Lang {
    bool french;
};

// The size is in pixels and not points, so labels keep their size whatever the screen resolution.
// The style hint picks another sans serif font where the named one is missing.
QFont Font(int px, bool bold = false)
{
    QFont f(QStringLiteral("Sans Serif"));
    f.setStyleHint(QFont::SansSerif);
    f.setPixelSize(px);
    f.setBold(bold);
    return f;
}

// The plug-in name must begin with a four-letter prefix, which is cut off to get the folder. A
// picture that can't be written is reported on stderr and the run goes on.
void Save(const QString& plugin, int id, const QImage& image, bool french = false)
{
    const QString folder = plugin.mid(4).toLower(); // QVLDSurroundPan -> surroundpan
    const QString dir = g_root + "/plugins/" + folder + "/bitmaps" + (french ? "/fr" : "");
    QDir().mkpath(dir);
    const QString path = QStringLiteral("%1/%2.png").arg(dir).arg(id);
    // RGB888 has no alpha channel, so the PNG carries transparency through the magenta pixels
    // alone.
    if (!image.convertToFormat(QImage::Format_RGB888).save(path))
        std::fprintf(stderr, "cannot write %s\n", path.toUtf8().constData());
}

QImage Canvas(int w, int h, QColor fill)
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(fill);
    return img;
}

// Stacked images: draw(painter, index, rect of that image).
QImage Stack(int w, int h, int count, QColor fill, const std::function<void(QPainter&, int, QRect)>& draw)
{
    // Image i starts at row i * h, so with h = 20 the second one begins at row 20. The painter is
    // not clipped to that rectangle, and each draw function has to stay inside the one it is
    // given.
    QImage img = Canvas(w, h * count, fill);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, false);
    for (int i = 0; i < count; ++i)
        draw(p, i, QRect(0, i * h, w, h));
    return img;
}

// The lit and unlit bars have the same size and the same line pattern, so any part of one matches
// the same part of the other.
QImage MeterBar(int h, bool lit)
{
    QImage img = Canvas(6, h, kSlot);
    QPainter p(&img);
    if (lit) {
        // The gradient runs from the top down: orange at the loud end, blue at the bottom. At a
        // height of 183 the green stop lies near row 64.
        QLinearGradient g(0, 0, 0, h);
        g.setColorAt(0.0, QColor(255, 140, 30));
        g.setColorAt(0.15, QColor(240, 200, 40));
        g.setColorAt(0.35, QColor(70, 200, 90));
        g.setColorAt(0.65, QColor(40, 190, 200));
        g.setColorAt(1.0, QColor(40, 90, 210));
        p.fillRect(0, 0, 6, h, g);
    } else {
        p.fillRect(0, 0, 6, h, QColor(34, 37, 42));
    }
    // Half-transparent black lets the gradient show through the dividing lines, which cover every
    // third row from row 2.
    p.setPen(QColor(0, 0, 0, lit ? 70 : 120));
    for (int y = 2; y < h; y += 3)
        p.drawLine(0, y, 5, y);
    return img;
}

// Three discs from back to front: dark rim, lens and a small highlight. Unlike Led, it gives one
// state per picture, so the two states are saved under separate numbers.
QImage Lamp(bool on)
{
    QImage img = Canvas(12, 12, kMagenta);
    QPainter p(&img);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(15, 15, 15));
    p.drawEllipse(0, 0, 12, 12);
    p.setBrush(on ? QColor(235, 40, 35) : QColor(80, 84, 90));
    p.drawEllipse(2, 2, 8, 8);
    p.setBrush(on ? QColor(255, 150, 140) : QColor(120, 124, 130));
    p.drawEllipse(4, 3, 3, 3);
    return img;
}

// Both states are in one picture: lit green on top (index 0), grey below (index 1).
QImage Led()
{
    return Stack(14, 14, 2, kMagenta, [](QPainter& p, int i, QRect r) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(12, 12, 12));
        p.drawEllipse(r.adjusted(1, 1, -1, -1));
        p.setBrush(i == 0 ? QColor(60, 220, 90) : QColor(82, 86, 92));
        p.drawEllipse(r.adjusted(3, 3, -3, -3));
    });
}

QImage HelpButton()
{
    return Stack(22, 22, 2, kMagenta, [](QPainter& p, int i, QRect r) {
        p.setPen(QColor(10, 10, 10));
        p.setBrush(i == 0 ? QColor(88, 94, 104) : QColor(58, 62, 70));
        // An outline one pixel wide covers one pixel more than the width and height given, so the
        // rectangle is made one smaller to stay within its 22 by 22 image.
        p.drawEllipse(r.adjusted(0, 0, -1, -1));
        p.setPen(i == 0 ? kInk : QColor(255, 210, 90));
        p.setFont(Font(14, true));
        // The second image moves the mark one pixel right and down, which together with the darker
        // face makes it look pressed.
        p.drawText(r.translated(i, i), Qt::AlignCenter, QStringLiteral("?"));
    });
}

// The word is neither shrunk nor wrapped, so w must leave room for it in 11-pixel bold type, in
// French as well.
QImage WordButton(int w, const QString& word)
{
    return Stack(w, 20, 2, kPanel, [&](QPainter& p, int i, QRect r) {
        p.fillRect(r, i == 0 ? QColor(74, 80, 90) : QColor(40, 44, 50));
        p.setPen(QColor(12, 12, 12));
        p.drawRect(r.adjusted(0, 0, -1, -1));
        // A line inside the top edge gives the relief: light on the raised image, dark on the
        // pressed one.
        p.setPen(i == 0 ? QColor(110, 116, 126) : QColor(24, 26, 30));
        p.drawLine(r.left() + 1, r.top() + 1, r.right() - 1, r.top() + 1);
        p.setPen(kInk);
        p.setFont(Font(11, true));
        p.drawText(r.translated(i, i), Qt::AlignCenter, word);
    });
}

QImage FaderTrack(int w, int h)
{
    QImage img = Canvas(w, h, kPanel);
    QPainter p(&img);
    const int cx = w / 2;
    // The groove is four pixels wide around the middle. With w = 14 it covers columns 5 to 8, and
    // the marks below cover 1 to 3 and 10 to 12, the same gap on both sides.
    p.fillRect(cx - 2, 2, 4, h - 4, kSlot);
    p.setPen(QColor(80, 86, 96));
    for (int y = 8; y < h - 6; y += 12)
        p.drawLine(1, y, 3, y), p.drawLine(w - 4, y, w - 2, y);
    return img;
}

// The cap fills 24 of the 32 rows. The four rows above and below keep the panel colour and are not
// transparent.
QImage FaderKnob(int w)
{
    return Stack(w, 32, 2, kPanel, [&](QPainter& p, int i, QRect r) {
        // Gradient points are in the coordinates of the whole stack, so they are taken from r;
        // fixed ones would shade only the first image properly.
        QLinearGradient g(r.topLeft(), r.bottomLeft());
        g.setColorAt(0, i == 0 ? QColor(170, 176, 186) : QColor(210, 214, 222));
        g.setColorAt(0.5, i == 0 ? QColor(110, 116, 126) : QColor(150, 156, 166));
        g.setColorAt(1, i == 0 ? QColor(150, 156, 166) : QColor(190, 196, 206));
        p.fillRect(r.adjusted(0, 4, 0, -4), g);
        p.setPen(QColor(20, 20, 20));
        // One less in width and height than the filled area, so that the outline falls on its last
        // column and row.
        p.drawRect(r.adjusted(0, 4, -1, -5));
        p.setPen(i == 0 ? QColor(240, 240, 240) : QColor(255, 200, 60));
        p.drawLine(r.left() + 1, r.center().y(), r.right() - 1, r.center().y());
    });
}

QImage Icon(const QString& name)
{
    QImage img = Canvas(20, 20, kMagenta);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QColor(10, 10, 10));
    p.setBrush(QColor(235, 160, 40));
    p.drawEllipse(QRectF(0.5, 0.5, 19, 19));
    p.setPen(QColor(20, 20, 20));
    // Names of two letters need the smaller type to fit inside the ring.
    p.setFont(Font(name.size() > 1 ? 9 : 11, true));
    p.drawText(QRect(0, 0, 20, 20), Qt::AlignCenter, name);
    // Clean anti-aliased edges to the transparent colour or to the ring.
    p.end();
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) {
            // Distances are measured from pixel centres to the middle of the image at (10, 10).
            // Pixel (0, 10) gives 90.5, below the limit of 92.16, and stays; pixel (0, 7) gives
            // 96.5 and becomes magenta.
            const double dx = x + 0.5 - 10, dy = y + 0.5 - 10;
            if (dx * dx + dy * dy > 9.6 * 9.6)
                img.setPixelColor(x, y, kMagenta);
        }
    return img;
}

// Draws a loudspeaker facing right around c. It reaches 5 pixels to each side and 8 up and down,
// so c needs that much room to the edge.
void Speaker(QPainter& p, QPointF c)
{
    p.setPen(QColor(20, 20, 20));
    p.setBrush(QColor(120, 128, 140));
    p.drawRect(QRectF(c.x() - 5, c.y() - 4, 5, 8));
    QPainterPath cone;
    cone.moveTo(c.x(), c.y() - 4);
    cone.lineTo(c.x() + 5, c.y() - 8);
    cone.lineTo(c.x() + 5, c.y() + 8);
    cone.lineTo(c.x(), c.y() + 4);
    cone.closeSubpath();
    p.drawPath(cone);
}

QImage PanFieldPicture()
{
    // The side is odd, so the centre at 86.5 is the middle of a pixel and the rings and dashed
    // lines share it.
    QImage img = Canvas(173, 173, QColor(24, 27, 31));
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(70, 78, 90), 1));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(86.5, 86.5), 76, 76);
    p.drawEllipse(QPointF(86.5, 86.5), 40, 40);
    p.setPen(QPen(QColor(56, 62, 72), 1, Qt::DashLine));
    p.drawLine(QPointF(86.5, 6), QPointF(86.5, 167));
    p.drawLine(QPointF(6, 86.5), QPointF(167, 86.5));
    p.setPen(QColor(90, 98, 110));
    // With smoothing on, a one-pixel line is sharp only when it runs through pixel centres, hence
    // the half-pixel offset.
    p.drawRect(QRectF(0.5, 0.5, 172, 172));
    // Three loudspeakers along the top and two in the lower corners, each 10 pixels from the edges
    // it is near.
    const QPointF spots[] = {{10, 10}, {86.5, 10}, {163, 10}, {10, 163}, {163, 163}};
    for (QPointF s : spots)
        Speaker(p, s);
    return img;
}

// A long line with a short cross mark in the middle. It stops 5 pixels before both ends: the
// vertical one covers rows 5 to 157 of 163.
QImage GuideLine(bool vertical)
{
    const int w = vertical ? 10 : 163, h = vertical ? 163 : 10;
    QImage img = Canvas(w, h, kMagenta);
    QPainter p(&img);
    p.setPen(QColor(110, 118, 130));
    if (vertical) {
        p.drawLine(4, 5, 4, h - 6);
        p.drawLine(1, h / 2, 8, h / 2);
    } else {
        p.drawLine(5, 4, w - 6, 4);
        p.drawLine(w / 2, 1, w / 2, 8);
    }
    return img;
}

QImage Pointer(bool right)
{
    // The long side is odd, so the tip at 11 / 2 = 5 sits exactly in the middle of it. One form
    // points right, the other up.
    const int w = right ? 6 : 11, h = right ? 11 : 6;
    return Stack(w, h, 2, kMagenta, [&](QPainter& p, int i, QRect r) {
        p.setPen(Qt::NoPen);
        p.setBrush(i == 0 ? QColor(230, 170, 50) : QColor(255, 220, 110));
        QPolygon tri;
        if (right)
            tri << QPoint(r.left(), r.top()) << QPoint(r.right(), r.top() + h / 2) << QPoint(r.left(), r.bottom());
        else
            tri << QPoint(r.left(), r.bottom()) << QPoint(r.left() + w / 2, r.top()) << QPoint(r.right(), r.bottom());
        p.drawPolygon(tri);
    });
}

QImage InvertButton()
{
    return Stack(20, 21, 2, kMagenta, [](QPainter& p, int i, QRect r) {
        // The face is 20 rows high in an image of 21, so the bottom row stays magenta.
        p.fillRect(r.adjusted(0, 0, 0, -1), i == 0 ? QColor(74, 80, 90) : QColor(40, 44, 50));
        p.setPen(QColor(12, 12, 12));
        p.drawRect(r.adjusted(0, 0, -1, -2));
        p.setPen(QPen(kInk, 1.4));
        // Smoothing is on just for the symbol, which lies wholly on the filled face. It goes off
        // again below because the same painter draws the next image, whose frame needs hard edges.
        p.setRenderHint(QPainter::Antialiasing);
        const QPointF c = r.center() + QPointF(i, i);
        p.drawEllipse(c, 5, 5);
        p.drawLine(c + QPointF(-6, 6), c + QPointF(6, -6));
        p.setRenderHint(QPainter::Antialiasing, false);
    });
}

// Backgrounds: a panel with title bar, text labels, boxes and meter scales.
struct Background {
    // img must stay declared before p: the painter opens on the finished image and is destroyed
    // ahead of it. Callers draw through p and end it before they save img.
    QImage img;
    QPainter p;
    explicit Background(int w, int h, const QString& title) : img(Canvas(w, h, kPanel)), p(&img)
    {
        QLinearGradient g(0, 0, 0, 40);
        g.setColorAt(0, QColor(30, 33, 38));
        g.setColorAt(1, QColor(40, 44, 50));
        p.fillRect(0, 0, w, 40, g);
        p.setPen(QColor(20, 22, 25));
        p.drawLine(0, 40, w, 40);
        p.setPen(kInk);
        p.setFont(Font(14, true));
        p.drawText(QRect(14, 0, w - 60, 40), Qt::AlignVCenter | Qt::AlignLeft, title);
        p.setPen(QColor(24, 26, 30));
        p.drawRect(0, 0, w - 1, h - 1);
    }
    // Leaves its pen and font set on the painter, so code that draws afterwards has to choose its
    // own.
    void label(int x, int y, int w, int h, const QString& text, int px = 10, QColor c = kInk, Qt::Alignment a = Qt::AlignCenter)
    {
        p.setPen(c);
        p.setFont(Font(px, true));
        p.drawText(QRect(x, y, w, h), static_cast<int>(a), text);
    }
    void box(int x, int y, int w, int h, const QString& caption = {})
    {
        p.setPen(QColor(28, 30, 34));
        p.setBrush(kPanelLight);
        p.drawRoundedRect(QRect(x, y, w, h), 3, 3);
        // Without this reset, the outlines drawn later by plate and slot would be filled with the
        // box colour.
        p.setBrush(Qt::NoBrush);
        // The caption stands 14 pixels above the box, so y has to leave that room.
        if (!caption.isEmpty())
            label(x, y - 14, w, 12, caption, 9, kDim);
    }
    // A 0 to -60 dB scale to the right of meters of height h at top.
    void scale(int x, int top, int h)
    {
        static const int marks[] = {0, -5, -10, -20, -30, -40, -50, -60};
        for (int dB : marks) {
            // Position on the bar, 1 at the top and 0 at the bottom, in three straight pieces that
            // meet at -10 dB (0.67) and -30 dB (0.34), so loud levels get more room. For -20 dB it
            // is 0.34 + 0.33 * 10 / 20 = 0.505; with h = 183 the mark lies 90 rows below top.
            double pos;
            if (dB >= 0) pos = 1.0;
            else if (dB >= -10) pos = 0.67 + 0.33 * (dB + 10) / 10.0;
            else if (dB >= -30) pos = 0.34 + 0.33 * (dB + 30) / 20.0;
            else pos = 0.34 * (dB + 60) / 30.0;
            const int y = top + static_cast<int>((1.0 - pos) * h);
            p.setPen(kDim);
            p.drawLine(x, y, x + 3, y);
            label(x + 4, y - 5, 22, 10, QString::number(dB), 8, kDim, Qt::AlignLeft | Qt::AlignVCenter);
        }
    }
    // A light plate under a value text written in black.
    void plate(int x, int y, int w, int h)
    {
        // The size given is that of the text area; the frame is drawn around it and takes one more
        // pixel on each side.
        p.fillRect(x, y, w, h, QColor(192, 196, 202));
        p.setPen(QColor(24, 26, 30));
        p.drawRect(x - 1, y - 1, w + 1, h + 1);
    }
    void slot(int x, int y, int w, int h)
    {
        // Here the frame lies inside the given size, unlike that of plate.
        p.fillRect(x, y, w, h, QColor(36, 40, 45));
        p.setPen(QColor(24, 26, 30));
        p.drawRect(x, y, w - 1, h - 1);
    }
};

// Draws two window layouts in two languages, then the pictures without translated words, which are
// saved once for both languages.
void Panner()
{
    const QString P = QStringLiteral("QVLDSurroundPan");
    for (bool fr : {false, true})
        for (bool surround : {false, true}) {
            Background b(600, 380, QStringLiteral("QVLD Surround Panner"));
            b.box(50, 100, 235, 235);
            b.box(320, 70, 120, 55, fr ? QStringLiteral("Coupure LFE") : QStringLiteral("LFE Cut-off"));
            // Five marks 21 pixels apart, at x = 337, 358, 379, 400 and 421.
            for (int k = 0; k < 5; ++k)
                b.p.fillRect(327 + 11 + k * 21 - 1, 104, 1, 4, kDim);
            b.box(470, 70, 85, 60, fr ? QStringLiteral("Loi de panoramique") : QStringLiteral("Pan Law"));
            b.slot(345, 172, 28, 178);
            b.slot(374, 172, 28, 178);
            b.label(345, 158, 28, 12, QStringLiteral("C"));
            b.label(374, 158, 28, 12, QStringLiteral("LFE"));
            b.slot(450, 140, 104, 222);
            static const char* names[] = {"L", "R", "C", "LFE", "LS", "RS"};
            for (int c = 0; c < 6; ++c)
                b.label(452 + 17 * c, 348, 24, 12, QString::fromLatin1(names[c]), 8);
            // The height equals that of the meter bars saved below (183). Change one and the other
            // has to follow, or the marks no longer fit the bars.
            b.scale(560, 163, 183);
            b.plate(344, 333, 28, 12);
            b.plate(373, 333, 28, 12);
            b.plate(399, 110, 32, 12);
            // Only the layout saved as 111 has these extra L and R letters.
            if (!surround) {
                b.label(40, 116, 16, 12, QStringLiteral("L"), 9, kDim);
                b.label(72, 102, 16, 12, QStringLiteral("R"), 9, kDim);
                b.label(86, 293, 14, 12, QStringLiteral("L"), 9, kDim);
                b.label(86, 308, 14, 12, QStringLiteral("R"), 9, kDim);
            }
            b.p.end();
            Save(P, surround ? 133 : 111, b.img, fr);
        }
    Save(P, 113, PanFieldPicture());
    const char* icons[] = {"L", "R", "C", "LS", "RS"};
    // Paired with the names above by position, so both arrays must keep the same order and length.
    const int iconIds[] = {114, 115, 130, 131, 132};
    for (int i = 0; i < 5; ++i)
        Save(P, iconIds[i], Icon(QString::fromLatin1(icons[i])));
    Save(P, 116, GuideLine(true));
    Save(P, 117, Pointer(true));
    Save(P, 118, GuideLine(false));
    Save(P, 119, Pointer(false));
    Save(P, 120, FaderTrack(14, 148));
    Save(P, 121, FaderKnob(12));
    {
        QImage t = Canvas(105, 22, kPanel);
        QPainter p(&t);
        p.fillRect(4, 9, 97, 4, kSlot);
        p.end();
        Save(P, 122, t);
    }
    Save(P, 123, Stack(22, 20, 2, kPanel, [](QPainter& p, int i, QRect r) {
             p.fillRect(r.adjusted(2, 2, -2, -2), i == 0 ? QColor(150, 156, 166) : QColor(200, 204, 212));
             p.setPen(QColor(20, 20, 20));
             p.drawRect(r.adjusted(2, 2, -3, -3));
             p.drawLine(r.center().x(), r.top() + 4, r.center().x(), r.bottom() - 4);
         }));
    Save(P, 107, MeterBar(183, false));
    Save(P, 108, MeterBar(183, true));
    Save(P, 109, Lamp(false));
    Save(P, 110, Lamp(true));
    Save(P, 124, Led());
    // The same text serves both languages, so there is no picture in the French folder.
    Save(P, 125, WordButton(45, QStringLiteral("-6 dB")));
    Save(P, 127, WordButton(45, QStringLiteral("-3 dB")));
    Save(P, 128, HelpButton());
}

void Downmix()
{
    const QString P = QStringLiteral("QVLDDownmix");
    for (bool fr : {false, true}) {
        Background b(428, 296, fr ? QStringLiteral("QVLD Réduction 5.1") : QStringLiteral("QVLD Downmix"));
        struct G { int x, w; const char* name; };
        // The groups 56 wide hold two channels side by side, each 28 wide: LS has L at 32 and R at
        // 60, as the small labels below show.
        const G groups[] = {{32, 56, "LS"}, {108, 56, "RS"}, {184, 28, "C"}, {232, 28, "LFE"}, {308, 32, "Output"}};
        for (const G& g : groups) {
            b.slot(g.x, 64, g.w, 176);
            QString n = QString::fromLatin1(g.name);
            if (fr && n == QLatin1String("Output"))
                n = QStringLiteral("Sortie");
            b.label(g.x - 6, 48, g.w + 12, 12, n);
        }
        b.label(32, 58, 28, 10, QStringLiteral("L"), 8, kDim);
        b.label(60, 58, 28, 10, QStringLiteral("R"), 8, kDim);
        b.label(108, 58, 28, 10, QStringLiteral("L"), 8, kDim);
        b.label(136, 58, 28, 10, QStringLiteral("R"), 8, kDim);
        for (int x : {36, 64, 112, 140})
            b.box(x - 2, 238, 24, 42);
        // Each plate is centred on cx: for 45 it reaches from 33 to 57.
        for (int cx : {45, 73, 121, 149, 197, 245})
            b.plate(cx - 12, 224, 24, 11);
        b.plate(305, 261, 36, 11);
        b.slot(352, 50, 40, 210);
        b.label(352, 256, 20, 12, QStringLiteral("L"), 8);
        b.label(369, 256, 20, 12, QStringLiteral("R"), 8);
        b.scale(393, 70, 183);
        b.p.end();
        // Numbers count per plug-in: 113 is the background here but the pan field in Panner.
        Save(P, 113, b.img, fr);
    }
    Save(P, 119, FaderTrack(14, 148));
    Save(P, 120, FaderKnob(12));
    Save(P, 121, FaderTrack(18, 183));
    Save(P, 122, FaderKnob(16));
    Save(P, 107, MeterBar(183, false));
    Save(P, 108, MeterBar(183, true));
    Save(P, 109, Lamp(false));
    Save(P, 110, Lamp(true));
    Save(P, 123, InvertButton());
    Save(P, 124, Led());
    Save(P, 125, HelpButton());
}

// Draws the background for two and for six channels from one set of steps, so a change to the
// loops affects both layouts.
void MultiFader()
{
    const QString P = QStringLiteral("QVLDMultiFader");
    static const char* names[] = {"L", "R", "C", "LFE", "LS", "RS"};
    for (bool fr : {false, true}) {
        for (bool six : {false, true}) {
            Background b(373, 296, fr ? QStringLiteral("QVLD Multi Fader") : QStringLiteral("QVLD Multi Fader"));
            const int n = six ? 6 : 2;
            // Left edge of the first fader and the distance to the next: 69 and 103 for two
            // channels, 17, 42 and so on up to 142 for six.
            const int faderLeft = six ? 17 : 69, faderStep = six ? 25 : 34;
            const int meterLeft = six ? 170 : 160, meterStep = six ? 12 : 16;
            const int textLeft = six ? 13 : 62, textStep = six ? 25 : 34;
            for (int i = 0; i < n; ++i)
                b.plate(textLeft + i * textStep, 230, 25, 11);
            for (int i = 0; i < n; ++i) {
                // The slot starts 3 pixels left of the fader and is 24 wide, which leaves 3 pixels
                // on both sides of the 18-pixel track saved below.
                b.slot(faderLeft + i * faderStep - 3, 62, 24, 166);
                b.label(faderLeft + i * faderStep - 6, 244, 30, 12, QString::fromLatin1(names[i]), 9);
            }
            b.slot(meterLeft - 6, 52, n * meterStep + 8, 180);
            for (int i = 0; i < n; ++i)
                b.label(meterLeft + i * meterStep - 6, 232, 18, 10, QString::fromLatin1(names[i]), 7, kDim);
            // Placed right after the last meter: x = 196 for two channels, 246 for six. Its height
            // matches the 161 of the meter bars.
            b.scale(meterLeft + n * meterStep + 4, 67, 161);
            b.box(six ? 34 : 40, 257, 90, 26);
            b.box(270, 78, 94, 56, fr ? QStringLiteral("Retombée") : QStringLiteral("Decay Time"));
            b.box(270, 143, 94, 134, fr ? QStringLiteral("Maintien crête") : QStringLiteral("Peak Hold"));
            b.p.end();
            Save(P, six ? 143 : 128, b.img, fr);
        }
        // Runs inside the language loop, so each word button is saved under the same number in
        // both folders. The texts go through fromUtf8 because some French words have accents.
        auto word = [&](int id, int w, const char* en, const char* frw) {
            Save(P, id, WordButton(w, QString::fromUtf8(fr ? frw : en)), fr);
        };
        word(126, 60, "Auto", "Auto");
        word(127, 60, "Hold", "Tenir");
        word(137, 60, "Off", "Arrêt");
        word(144, 60, "Group", "Groupe");
        word(138, 84, "Hold Reset", "RAZ crête");
        word(139, 60, "Fast", "Rapide");
        word(140, 60, "Slow", "Lent");
    }
    Save(P, 129, FaderTrack(18, 161));
    Save(P, 130, FaderKnob(16));
    Save(P, 131, MeterBar(161, false));
    Save(P, 132, MeterBar(161, true));
    // The order differs from the other two plug-ins: here the lit lamp has the lower number, while
    // there 109 is unlit and 110 lit.
    Save(P, 135, Lamp(true));
    Save(P, 136, Lamp(false));
    Save(P, 134, HelpButton());
    Save(P, 125, Led());
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <repository root>\n", argv[0]);
        return 2;
    }
    // Qt picks its platform when the application object is constructed, so this has to come first.
    // The offscreen platform needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Must exist before any text is drawn, since fonts depend on it.
    QGuiApplication app(argc, argv);
    g_root = QString::fromLocal8Bit(argv[1]);
    Panner();
    Downmix();
    MultiFader();
    return 0;
}

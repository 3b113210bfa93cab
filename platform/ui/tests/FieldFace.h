#pragma once
// How a field looks in a picture of its window: the colour most of its inside has (its
// background) and the lightest and darkest pixels there (its text and marks on it).
// The border is left out.

#include <QColor>
#include <QImage>
#include <QWidget>

#include <algorithm>
#include <map>
#include <string>

namespace platform::ui::uitest {

struct FieldFace {
    QColor background;
    int lightest = 0;
    int darkest = 255;
};

// `shot` is a grab of `window`, which holds `field`.
inline FieldFace FaceOf(const QImage& shot, const QWidget& window, const QWidget& field)
{
    const QRect inside(field.mapTo(&window, QPoint(3, 3)), field.size() - QSize(6, 6));
    std::map<QRgb, int> counts;
    FieldFace face;
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QColor pixel = shot.pixelColor(x, y);
            ++counts[pixel.rgb()];
            face.lightest = std::max(face.lightest, pixel.lightness());
            face.darkest = std::min(face.darkest, pixel.lightness());
        }
    }
    const auto most = std::max_element(counts.begin(), counts.end(),
                                       [](const auto& a, const auto& b) { return a.second < b.second; });
    if (most != counts.end())
        face.background = QColor::fromRgb(most->first);
    return face;
}

// A field that is readable on the dark stage: dark as the panels, its text light on it
// and nothing dark drawn over it.
inline bool IsDarkWithLightText(const FieldFace& face, std::string* why)
{
    const int background = face.background.lightness();
    if (background >= 80)
        *why = "the field is drawn light: " + face.background.name().toStdString();
    else if (face.lightest - background <= 100)
        *why = "the field's text does not stand out";
    else if (face.darkest < background - 40)
        *why = "the field holds dark marks";
    else
        return true;
    return false;
}

} // namespace platform::ui::uitest

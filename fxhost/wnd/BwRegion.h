#pragma once
// A window region shared by its copies: every copy refers to one shape, so a change
// made through one is seen by all; the last copy frees it. Windows take a region of
// their own (`Duplicate`) since they keep what they are given. UI thread only.

#include <QRegion>

#include <cstdint>
#include <memory>

namespace fxhost {

class BwRegion {
public:
    // The rectangle (0, 0, 1, 1).
    BwRegion();
    // Takes the region as its shape.
    explicit BwRegion(QRegion region);

    // The shape becomes the rectangle from (left, top) up to, not including, (right, bottom).
    void SetRectangle(int32_t left, int32_t top, int32_t right, int32_t bottom);
    // The shape becomes a copy of the other's.
    void CopyFrom(const BwRegion& other);
    // A new region object of this shape without the other's.
    [[nodiscard]] BwRegion Difference(const BwRegion& other) const;
    // This shape loses the other's.
    void Subtract(const BwRegion& other);
    // A region of the same shape that shares nothing with this one.
    [[nodiscard]] QRegion Duplicate() const;

    [[nodiscard]] const QRegion& Shape() const noexcept { return *m_region; }

private:
    std::shared_ptr<QRegion> m_region;
};

} // namespace fxhost

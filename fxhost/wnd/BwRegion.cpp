#include "fxhost/wnd/BwRegion.h"

#include <utility>

namespace fxhost {

namespace {

QRect FromEdges(int32_t left, int32_t top, int32_t right, int32_t bottom)
{
    // Edges the wrong way round make an empty rectangle.
    if (right <= left || bottom <= top)
        return {};
    return QRect(QPoint(left, top), QSize(right - left, bottom - top));
}

} // namespace

BwRegion::BwRegion() : m_region(std::make_shared<QRegion>(FromEdges(0, 0, 1, 1))) {}

BwRegion::BwRegion(QRegion region) : m_region(std::make_shared<QRegion>(std::move(region))) {}

void BwRegion::SetRectangle(int32_t left, int32_t top, int32_t right, int32_t bottom)
{
    *m_region = QRegion(FromEdges(left, top, right, bottom));
}

void BwRegion::CopyFrom(const BwRegion& other)
{
    if (other.m_region != m_region)
        *m_region = *other.m_region;
}

BwRegion BwRegion::Difference(const BwRegion& other) const
{
    return BwRegion(m_region->subtracted(*other.m_region));
}

void BwRegion::Subtract(const BwRegion& other)
{
    *m_region = m_region->subtracted(*other.m_region);
}

QRegion BwRegion::Duplicate() const
{
    return QRegion(*m_region); // a value of its own: later changes of either stay apart
}

} // namespace fxhost

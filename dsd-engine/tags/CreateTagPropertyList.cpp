/*
 * Hides the concrete list class behind the factory for the interface.
 */
#include "dsd-engine/tags/CTagPropertyList.h"

std::unique_ptr<ITagPropertyList> CreateTagPropertyList()
{
    return std::make_unique<CTagPropertyList>();
}

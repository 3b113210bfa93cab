/*
 * Scans to the first zero identifier: identifiers 5, 7, 0 count 3.
 */
#include "model/listctrl/CVtkTable.h"

int32_t CountTableEntries(const TVtkTableEntry* table) noexcept
{
    int32_t index = 0;
    while (table[index].Id() != 0)
        ++index;
    return index + 1;
}

/*
 * Maps the held alternative's index to its VarType. The table must follow the order of m_value's
 * alternatives; the assertion compares only the counts.
 */
#include "platform/com/Variant.h"

#include <iterator>

namespace platform {

VarType Variant::Type() const noexcept
{
    constexpr VarType kTypes[] = {VarType::Empty, VarType::I4,   VarType::UI4,  VarType::I8,
                                  VarType::R8,    VarType::Bool, VarType::Bstr, VarType::Unknown, VarType::I4Array, VarType::BstrArray};
    static_assert(std::size(kTypes) == std::variant_size_v<decltype(m_value)>);
    return kTypes[m_value.index()];
}

} // namespace platform

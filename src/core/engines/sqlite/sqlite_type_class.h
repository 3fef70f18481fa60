#pragma once

#include <string_view>

#include "core/catalog/value_class.h"

namespace vesk::core {

// The value class of an SQLite declared column type, by the words it holds
// (ASCII letters compared without case, tested in a fixed order, so a type
// holding both BOOL and INT is Bool). Never Enum; an empty type is Other.
ValueClass sqlite_type_class(std::string_view declared);

}  // namespace vesk::core

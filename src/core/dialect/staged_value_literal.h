#pragma once

#include <optional>
#include <string>

#include "core/catalog/value_class.h"

namespace vesk::core {

// A cell as an SQL literal for text that is read or copied, never run by the
// system: "NULL"; a finite number unquoted for the integer and numeric
// classes; true/false for a readable yes/no column; otherwise the text in
// single quotes with each single quote doubled, and each backslash doubled
// too for a database that reads backslash escapes in literals (MySQL's
// default mode), so that the literal cannot end early there.
std::string staged_value_literal(ValueClass value_class, const std::optional<std::string>& value,
                                 bool backslash_escapes = false);

}  // namespace vesk::core

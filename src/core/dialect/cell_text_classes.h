#pragma once
// Which value classes the cell check reads the texts of (see
// `validate_cell_text`), for a caller that checks millions of values.

#include "core/catalog/value_class.h"

namespace vesk::core {

// Whether `validate_cell_text` reads a value of this class that does not
// begin with NUL at all: for the others every such value passes, so the
// call can be skipped.
bool cell_text_is_checked(ValueClass value_class);

}  // namespace vesk::core

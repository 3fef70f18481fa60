#pragma once
// The fourteen filter operators as the search bar shows and recognises them:
// the symbol a typed text names, the word a column's value class reads, and
// which operators a column of each class is offered.

#include <optional>
#include <string_view>
#include <vector>

#include "core/catalog/value_class.h"
#include "core/dialect/filter_condition.h"

namespace vesk::engine {

// "~", "=", "!=" or "<>", ">", "<", ">=", "<="; none for any other text.
std::optional<core::FilterOp> operator_from_symbol(std::string_view symbol);
// Whether `text` is one of the operator's symbols.
bool is_operator_symbol(core::FilterOp op, std::string_view text);

// The label of the operator for a column of `value_class`.
std::string_view operator_word(core::FilterOp op, core::ValueClass value_class);

// Empty, not empty, NULL and not NULL need no value: choosing one makes the
// chip at once.
bool operator_takes_value(core::FilterOp op);

// The hint beside a column: "number", "yes / no", "date", "ID", "JSON",
// "choice" or "text".
std::string_view value_class_hint(core::ValueClass value_class);

// The operators offered for a column, in the order they are listed.
std::vector<core::FilterOp> operators_for_column(core::ValueClass value_class, bool nullable);

}  // namespace vesk::engine

#pragma once

#include <string>
#include <string_view>

#include "core/catalog/table_ref.h"
#include "core/engine/engine_kind.h"

namespace vesk::core {

// Backticks for MySQL, double quotes otherwise; the quote character doubled
// inside. Nothing else is changed or refused.
std::string quote_ident(SqlDialect dialect, std::string_view ident);

// The quoted schema, ".", the quoted table. The schema is always written.
std::string quote_qualified(SqlDialect dialect, const TableRef& table);

}  // namespace vesk::core

#pragma once

#include <optional>
#include <string>

#include "core/catalog/value_class.h"
#include "core/engine/engine_kind.h"

namespace vesk::core {

// A cell as an SQL literal for text that is read or copied, never run by the
// system: "NULL"; a finite number unquoted for the integer and numeric
// classes; true/false for a readable yes/no column; otherwise the text in
// single quotes with each single quote doubled, and each backslash doubled
// too for a database that reads backslash escapes in literals (MySQL's
// default mode), so that the literal cannot end early there.
std::string staged_value_literal(ValueClass value_class, const std::optional<std::string>& value,
                                 bool backslash_escapes = false);

// `staged_value_literal` for SQL shown or copied to be run on `engine`: a
// text holding a NUL takes the export's literal (hex on SQLite and MySQL),
// which every SQL client reads whole; a negative zero of a number class is
// quoted on PostgreSQL and MySQL, where a bare -0 is the integer 0.
std::string sql_value_literal(EngineKind engine, ValueClass value_class, const std::optional<std::string>& value,
                              bool backslash_escapes);

}  // namespace vesk::core

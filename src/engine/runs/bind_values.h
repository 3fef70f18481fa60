#pragma once
// Writing the owner's values for bind parameters into statement texts as
// SQL literals, and quoting an identifier only where it must be.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/engine_kind.h"
#include "core/sql/bind_parameters.h"
#include "core/sql/script_statement.h"

namespace vesk::engine {

// The literal a value becomes: numbers, true, false and a well-formed quoted
// literal as typed (trimmed), null as NULL, anything else quoted.
std::string bind_value_literal(std::string_view value, bool backslash_escapes);

// Each statement with its parameters replaced by the literals of their
// values (a name without a value stays as written); first lines kept, last
// lines recounted.
std::vector<core::ScriptStatement> substitute_bind_parameters(const std::vector<core::ScriptStatement>& statements,
                                                              const std::vector<core::BindParameter>& parameters,
                                                              const std::map<std::string, std::string>& values,
                                                              bool backslash_escapes);

// The name as SQL must spell it: bare when it is a plain identifier that
// keeps its case and is no keyword, otherwise quoted for the dialect.
std::string quote_identifier_if_needed(std::string_view name, core::SqlDialect dialect);

}  // namespace vesk::engine

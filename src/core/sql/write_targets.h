#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "core/engine/engine_kind.h"
#include "core/sql/definition_text.h"

namespace vesk::core {

// The tables a data change may write, as named in its text (unquoted), so a
// caller can check each before letting the statement run: the INTO table of
// INSERT and REPLACE; every table of the reference list of UPDATE and of
// DELETE, MySQL's multi-table forms included. Joined tables that are only
// read count too, and aliases never do. A WITH runs its main statement.
// Empty for a statement that is no data change; none when a place that must
// hold a table name holds something else. No-session flags.
std::optional<std::vector<ObjectName>> write_target_tables(std::string_view text, SqlDialect dialect);

}  // namespace vesk::core

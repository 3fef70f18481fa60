#pragma once
// How many times a statement's text reads one table: what tells a result
// whose rows come from one reading of a table from one that joins the table
// to itself, where a column's origin (table and column) no longer says which
// reading a value came from.

#include <cstddef>
#include <string_view>

#include "core/engine/engine_kind.h"

namespace vesk::core {

// The references to the table `schema`.`table` in table places of `text`
// (after FROM, JOIN, a comma of a FROM list, USING, UPDATE, INTO, TABLE),
// in every subquery and common table expression. Names are compared
// without ASCII case whether quoted or not, a qualified name counts when
// its schema matches, and the text is lexed under every quoting mode the
// session might have, the highest count kept: a reading is never missed,
// though one may be counted that is not. A name the lexer cannot read
// (PostgreSQL's U& identifiers) in a table place counts twice.
std::size_t count_table_reads(std::string_view text, SqlDialect dialect, std::string_view schema,
                              std::string_view table);

}  // namespace vesk::core

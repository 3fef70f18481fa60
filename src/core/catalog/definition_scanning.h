#pragma once

#include <string>
#include <string_view>
#include <vector>

// Taking apart definition texts (CREATE TABLE statements, their column and
// constraint items, quoted names) without a database. Parentheses, commas and
// keywords inside strings, quoted names and comments never count. Every input
// gives a result.
namespace vesk::core {

// The trimmed, non-empty items of the first parenthesised group, split at its
// top-level commas. Later groups are never read; a group that does not close
// keeps only the items ended by a comma.
std::vector<std::string> split_first_paren_list(std::string_view text);

// A name without its quoting: "..." '...' `...` or [...], the doubled closing
// quote made single. Letter case is kept; other texts come back unchanged.
std::string unquote_identifier(std::string_view name);

struct TableItemClauses {
  std::string head;                  // a column's name and type; empty for a table constraint
  std::vector<std::string> clauses;  // "NOT NULL", "DEFAULT 0", "CONSTRAINT pk PRIMARY KEY", ...

  friend bool operator==(const TableItemClauses&, const TableItemClauses&) = default;
};

// One item of a column list (a column definition or a table constraint) cut
// into its head and its constraint clauses, all trimmed.
TableItemClauses scan_table_constraints(std::string_view item);

}  // namespace vesk::core

#pragma once  // Notes on this area: docs/engine/editor.md
// What fits at the caret of the SQL editor: the span a chosen item
// replaces, and whether table names, the tables of one schema or the
// columns of the statement's tables are wanted.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/catalog/engine_records.h"
#include "core/engine/engine_kind.h"

namespace vesk::engine {

enum class CompletionFit : std::uint8_t {
  Tables,        // after FROM, JOIN, INTO, UPDATE or TABLE
  SchemaTables,  // after "schema."
  Columns,       // of `CompletionScope::tables`
};

struct CompletionTable {
  std::string schema;
  std::string name;

  friend bool operator==(const CompletionTable&, const CompletionTable&) = default;
  friend auto operator<=>(const CompletionTable&, const CompletionTable&) = default;
};

inline constexpr std::size_t max_completion_tables = 8;

struct CompletionScope {
  // Byte offsets of the text; `to` is the caret.
  std::size_t from = 0;
  std::size_t to = 0;
  std::string prefix;  // the word typed before the caret
  bool at_statement_start = false;
  bool after_dot = false;
  CompletionFit fit = CompletionFit::Columns;
  std::string schema;                   // SchemaTables: as the catalog spells it
  std::vector<CompletionTable> tables;  // Columns: at most 8, as the statement names them

  // Saved queries are offered only where a statement begins; keywords and
  // functions never after a qualifier.
  bool offers_saved_queries() const { return at_statement_start && !after_dot; }
  bool forbids_keywords() const { return after_dot; }
};

// The scope at `caret` (a byte offset, clamped to the text and moved back
// to the start of its character). Never fails: text that makes no sense
// gives the columns scope with no tables.
CompletionScope complete_sql(std::span<const core::TableEntry> catalog, core::SqlDialect dialect,
                             std::string_view sql, std::size_t caret);

// White space trimmed, then one pair of surrounding quotes removed
// (backticks, square brackets or double quotes).
std::string_view unquote_sql_name(std::string_view text);

// The 118 words of the editor's keyword list, in capitals, in list order.
std::span<const std::string_view> completion_keywords();
bool is_completion_keyword(std::string_view word);

}  // namespace vesk::engine

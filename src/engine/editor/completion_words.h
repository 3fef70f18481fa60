#pragma once
// The items the SQL editor offers at the caret: tables, schemas, columns,
// keywords and functions of the database kind, and saved queries, in one
// order and letter case under one cap.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/catalog/engine_records.h"
#include "core/engine/engine_kind.h"
#include "engine/editor/sql_completion.h"
#include "engine/store/saved_query.h"

namespace vesk::engine {

enum class CompletionClass : std::uint8_t { Table = 0, Schema = 1, Column = 2, Keyword = 3, Function = 4, SavedQuery = 5 };

struct CompletionItem {
  std::string label;
  std::string insert;
  std::optional<std::string> detail;
  CompletionClass kind = CompletionClass::Keyword;

  friend bool operator==(const CompletionItem&, const CompletionItem&) = default;
};

struct CompletionList {
  std::size_t from = 0;  // byte offsets, as the scope gave them
  std::size_t to = 0;
  std::vector<CompletionItem> items;
};

inline constexpr std::size_t max_completion_items = 200;
inline constexpr std::size_t max_saved_query_items = 20;

// Column names by table, in the table's order.
using CompletionColumns = std::map<CompletionTable, std::vector<std::string>>;

// `saved` newest first. Reads nothing but its inputs and cannot fail.
CompletionList completion_words(const CompletionScope& scope, std::span<const core::TableEntry> catalog,
                                core::SqlDialect dialect, bool uppercase, std::span<const SavedQuery> saved,
                                const CompletionColumns& columns);

}  // namespace vesk::engine

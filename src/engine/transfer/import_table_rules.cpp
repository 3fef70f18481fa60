/*
 * Pure functions over headers, column lists and table structures; nothing here waits or keeps
 * state. For a new table, validation builds the columns from the headers and then checks their
 * names. For an existing table, it converts the structure into import columns and derives the
 * keys. Mappings and import columns run parallel by position, so code that pairs them relies on
 * one entry per column in the same order.
 */
#include "engine/transfer/import_table_rules.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "base/text/unicode_text.h"
#include "core/schema/draft_validators.h"
#include "core/transfer/import/import_source.h"

namespace vesk::engine {

namespace {

std::string shown_name(std::string_view name) { return core::truncate_with_ellipsis(name, 64); }

// An empty result means the name fits. MySQL's limit counts code points, so 64 two-byte letters
// pass although they take 128 bytes.
std::optional<std::string> length_refusal(core::EngineKind engine, std::string_view name) {
  switch (engine) {
    case core::EngineKind::Postgres: return core::postgres_name_length_refusal(name);
    case core::EngineKind::MySql:
      if (base::count_code_points(name) <= 64) return std::nullopt;
      return fmt::format("The name {} is longer than 64 characters, the most MySQL keeps", shown_name(name));
    case core::EngineKind::Sqlite: return std::nullopt;
  }
  return std::nullopt;
}

// Bytes outside A to Z pass through untouched, so multi-byte UTF-8 text stays intact and accented
// letters keep their case.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// How the database tells two column names apart.
std::string compared_name(core::EngineKind engine, std::string_view name) {
  // Given "Name" and "name", PostgreSQL sees two columns, while MySQL and SQLite see one. "É" and
  // "é" coincide on MySQL only, because the SQLite folding is limited to ASCII.
  switch (engine) {
    case core::EngineKind::Postgres: return std::string(name);
    case core::EngineKind::MySql: return base::to_lower_unicode(name);
    case core::EngineKind::Sqlite: return ascii_lower(name);
  }
  return std::string(name);
}

}  // namespace

std::string_view default_import_type(core::EngineKind engine) {
  return engine == core::EngineKind::Sqlite ? "TEXT" : "text";
}

core::Result<std::vector<NewTableColumn>> new_table_columns(const std::vector<std::string>& headers,
                                                            const std::optional<std::vector<std::string>>& types,
                                                            core::EngineKind engine) {
  // The loop below indexes the types by header position, so a shorter list would be read past its
  // end.
  if (types && types->size() != headers.size()) {
    return core::fail(core::VeskError::other("Give one type for each source column"));
  }
  std::vector<NewTableColumn> columns;
  columns.reserve(headers.size());
  for (std::size_t i = 0; i < headers.size(); ++i) {
    NewTableColumn column;
    column.name = headers[i];
    column.type_name = types ? (*types)[i] : std::string(default_import_type(engine));
    columns.push_back(std::move(column));
  }
  return columns;
}

core::Result<void> check_new_table_names(core::EngineKind engine, const std::optional<std::string>& table_name,
                                         const std::vector<NewTableColumn>& columns) {
  if (table_name) {
    if (auto refusal = length_refusal(engine, *table_name)) return core::fail(core::VeskError::other(*refusal));
  }
  for (const NewTableColumn& column : columns) {
    if (auto refusal = length_refusal(engine, column.name)) return core::fail(core::VeskError::other(*refusal));
  }
  std::set<std::string, std::less<>> seen;
  for (const NewTableColumn& column : columns) {
    // Insertion fails when an earlier column has the same compared form. The message shows the
    // later column's own spelling.
    if (!seen.insert(compared_name(engine, column.name)).second) {
      return core::fail(
          core::VeskError::other(fmt::format("There are two columns called {}", shown_name(column.name))));
    }
  }
  return {};
}

std::vector<MappingEntry> map_columns_by_name(const std::vector<std::string>& headers,
                                              const std::vector<ImportColumn>& columns) {
  std::vector<MappingEntry> mapping;
  mapping.reserve(columns.size());
  for (const ImportColumn& column : columns) {
    if (column.generated) {
      mapping.push_back(MappingEntry::default_value());
      continue;
    }
    // With headers id, name, id, the column id takes source 0. Case counts on every engine, so a
    // header "Id" does not feed a column "id".
    const auto found = std::find(headers.begin(), headers.end(), column.name);
    mapping.push_back(found == headers.end()
                          ? MappingEntry::default_value()
                          : MappingEntry::source(static_cast<std::uint32_t>(found - headers.begin())));
  }
  return mapping;
}

std::vector<std::vector<std::string>> table_upsert_keys(const core::TableStructure& structure) {
  std::vector<std::vector<std::string>> keys;
  for (const core::TableIndex& index : structure.indexes) {
    // A partial index guarantees uniqueness only for the rows its predicate covers, so it is not
    // offered as a key.
    if (!index.unique || index.predicate) continue;
    std::vector<std::string> names;
    bool plain = true;
    for (const core::IndexKey& key : index.keys) {
      // Included columns are stored with the index but take no part in its uniqueness.
      if (key.included) continue;
      // A key part without a column, such as an expression, rules out the whole index: the
      // remaining names alone need not be unique.
      if (!key.column) {
        plain = false;
        break;
      }
      names.push_back(*key.column);
    }
    if (plain && !names.empty()) keys.push_back(std::move(names));
  }

  std::vector<const core::StructureColumn*> pk;
  for (const core::StructureColumn& column : structure.columns) {
    if (column.pk_ordinal) pk.push_back(&column);
  }
  // Key order can differ from table order: with a at ordinal 2 and b at ordinal 1, the key is b,
  // a.
  std::stable_sort(pk.begin(), pk.end(), [](const auto* a, const auto* b) { return *a->pk_ordinal < *b->pk_ordinal; });
  if (!pk.empty()) {
    std::vector<std::string> pk_names;
    for (const auto* column : pk) pk_names.push_back(column->name);
    // The comparison respects order, so a unique index on (a, b) does not stand in for a primary
    // key on (b, a), and both lists are kept.
    if (std::find(keys.begin(), keys.end(), pk_names) == keys.end()) keys.insert(keys.begin(), std::move(pk_names));
  }
  return keys;
}

std::vector<ImportColumn> import_columns_of(const core::TableStructure& structure) {
  std::vector<ImportColumn> columns;
  columns.reserve(structure.columns.size());
  for (const core::StructureColumn& c : structure.columns) {
    // The values are matched to the fields of ImportColumn by position, so reordering that struct
    // means changing this line too.
    columns.push_back({c.name, c.declared, c.pk_ordinal, c.generated, c.nullable, c.value_class});
  }
  return columns;
}

}  // namespace vesk::engine

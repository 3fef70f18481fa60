/*
 * Builds the completion list for a caret scope from the catalog, known columns, word lists and
 * saved queries. The scope's fit first picks tables, schemas or columns; keywords and functions of
 * the dialect join where the scope allows them. Everything gathered is then filtered by the typed
 * prefix, sorted and stripped of repeated labels. Saved queries are appended only after that, and
 * the cap comes last, so the order of these steps decides what survives.
 */
#include "engine/editor/completion_words.h"

#include <algorithm>
#include <ranges>
#include <string_view>

#include "base/text/unicode_text.h"
#include "core/sql/sql_words.h"
#include "engine/runs/bind_values.h"

namespace vesk::engine {

namespace {

constexpr std::string_view common_functions =
    "abs avg coalesce count lower max min nullif round sum upper length replace trim cast";
constexpr std::string_view postgres_functions =
    "now current_date current_timestamp date_trunc date_part extract age to_char to_date to_timestamp "
    "make_interval generate_series string_agg array_agg jsonb_build_object jsonb_agg json_agg "
    "jsonb_array_elements jsonb_each jsonb_set row_number rank dense_rank lag lead greatest least concat "
    "concat_ws substring position split_part regexp_replace regexp_matches format md5 gen_random_uuid unnest "
    "array_length cardinality pg_size_pretty pg_total_relation_size";
constexpr std::string_view mysql_functions =
    "now curdate curtime date_format date_add date_sub datediff timestampdiff from_unixtime unix_timestamp "
    "str_to_date group_concat concat concat_ws ifnull if substring substring_index locate json_extract "
    "json_unquote json_object json_arrayagg json_contains row_number rank dense_rank lag lead greatest least "
    "uuid md5 sha2 found_rows last_insert_id";
constexpr std::string_view sqlite_functions =
    "date time datetime julianday strftime unixepoch ifnull iif group_concat substr instr printf format "
    "json_extract json_object json_group_array json_each row_number rank dense_rank lag lead random hex quote "
    "typeof last_insert_rowid changes total";

// The views point into the constant word lists, which live as long as the program, so no text is
// copied. Empty pieces, as doubled blanks would give, are skipped.
void append_words(std::string_view text, std::vector<std::string_view>& out) {
  for (auto word : text | std::views::split(' ')) {
    if (!std::ranges::empty(word)) out.emplace_back(std::ranges::begin(word), std::ranges::end(word));
  }
}

// Compares exactly, so it relies on keywords arriving in upper case; it must run before cased
// changes them. A keyword not named here is offered for every dialect.
bool serves(std::string_view keyword, core::SqlDialect dialect) {
  if (keyword == "ILIKE") return dialect == core::SqlDialect::Postgres;
  if (keyword == "SHOW" || keyword == "DESCRIBE") return dialect == core::SqlDialect::MySql;
  if (keyword == "PRAGMA") return dialect == core::SqlDialect::Sqlite;
  return true;
}

std::string cased(std::string_view word, bool upper) {
  std::string out(word);
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool is_ascii(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Whether `label` lower-cased begins with `lowered`, which is lower case.
bool begins_with_lowered(std::string_view label, std::string_view lowered) {
  if (lowered.empty()) return true;
  // An ASCII label can be cut to the prefix's length and compared without a copy. Other text is
  // lower-cased whole first, since lower-casing may change its byte length and a cut by size could
  // then fall in the wrong place.
  if (is_ascii(label)) {
    if (label.size() < lowered.size()) return false;
    return core::ascii_iequals(label.substr(0, lowered.size()), lowered);
  }
  return base::to_lower_unicode(label).starts_with(lowered);
}

std::string lowered(std::string_view text) {
  return is_ascii(text) ? core::ascii_lower(text) : base::to_lower_unicode(text);
}

std::vector<std::string_view> sorted_unique(std::vector<std::string_view> words) {
  // Sorting comes first because unique removes only neighbouring repeats.
  std::ranges::stable_sort(words);
  const auto repeats = std::ranges::unique(words);
  words.erase(repeats.begin(), repeats.end());
  return words;
}

// Matches at the start of any word of the title, with blanks and tabs as separators: "Daily sales"
// is found by "sal" but not by "ales". The prefix must already be lower case, and an empty one
// would match any title that has a word.
bool saved_query_matches(std::string_view title, std::string_view prefix) {
  for (auto word : title | std::views::split(' ')) {
    const std::string_view text(std::ranges::begin(word), std::ranges::end(word));
    for (auto part : text | std::views::split('\t')) {
      const std::string_view piece(std::ranges::begin(part), std::ranges::end(part));
      if (!piece.empty() && begins_with_lowered(piece, prefix)) return true;
    }
  }
  return false;
}

}  // namespace

CompletionList completion_words(const CompletionScope& scope, std::span<const core::TableEntry> catalog,
                                core::SqlDialect dialect, bool uppercase, std::span<const SavedQuery> saved,
                                const CompletionColumns& columns) {
  std::vector<std::string_view> schemas;
  schemas.reserve(catalog.size());
  for (const core::TableEntry& entry : catalog) schemas.push_back(entry.schema);
  schemas = sorted_unique(std::move(schemas));
  // Schemas are told apart only when the catalog holds at least two; with one, tables are inserted
  // by bare name and no schema items are added.
  const bool several_schemas = schemas.size() >= 2;

  std::vector<CompletionItem> items;
  switch (scope.fit) {
    case CompletionFit::SchemaTables:
      for (const core::TableEntry& entry : catalog) {
        if (!core::ascii_iequals(entry.schema, scope.schema)) continue;
        items.push_back({entry.name, quote_identifier_if_needed(entry.name, dialect), std::nullopt,
                         CompletionClass::Table});
      }
      break;
    case CompletionFit::Tables:
      for (const core::TableEntry& entry : catalog) {
        std::string insert = quote_identifier_if_needed(entry.name, dialect);
        // With schemas public and sales, orders in sales is inserted as sales.orders while users
        // in public stays users. Each part is quoted on its own, which keeps the dot outside the
        // quotes.
        if (several_schemas && entry.schema != "public" && entry.schema != "main") {
          insert = quote_identifier_if_needed(entry.schema, dialect) + "." + insert;
        }
        items.push_back({entry.name, std::move(insert),
                         several_schemas ? std::optional<std::string>(entry.schema) : std::nullopt,
                         CompletionClass::Table});
      }
      if (several_schemas) {
        for (std::string_view schema : schemas) {
          items.push_back({std::string(schema), quote_identifier_if_needed(schema, dialect), "schema",
                           CompletionClass::Schema});
        }
      }
      break;
    case CompletionFit::Columns:
      for (const CompletionTable& table : scope.tables) {
        auto found = columns.find(table);
        // A table whose columns are not in the map adds nothing, and the other tables are still
        // offered.
        if (found == columns.end()) continue;
        for (const std::string& column : found->second) {
          items.push_back({column, quote_identifier_if_needed(column, dialect), std::nullopt, CompletionClass::Column});
        }
      }
      break;
  }

  // After a schema qualifier only that schema's tables make sense, so keywords and functions are
  // left out there.
  if (scope.fit != CompletionFit::SchemaTables && !scope.forbids_keywords()) {
    for (std::string_view keyword : completion_keywords()) {
      if (!serves(keyword, dialect)) continue;
      std::string word = cased(keyword, uppercase);
      items.push_back({word, word, std::nullopt, CompletionClass::Keyword});
    }
    std::vector<std::string_view> functions;
    append_words(common_functions, functions);
    switch (dialect) {
      case core::SqlDialect::Postgres: append_words(postgres_functions, functions); break;
      case core::SqlDialect::MySql: append_words(mysql_functions, functions); break;
      case core::SqlDialect::Sqlite: append_words(sqlite_functions, functions); break;
    }
    for (std::string_view function : sorted_unique(std::move(functions))) {
      std::string word = cased(function, uppercase);
      items.push_back({word, word, "function", CompletionClass::Function});
    }
  }

  const std::string prefix = lowered(scope.prefix);
  // The filter looks at the label, not the inserted text, so a name that needs quotes or a schema
  // in front is still found by its plain letters.
  std::erase_if(items, [&](const CompletionItem& item) { return !begins_with_lowered(item.label, prefix); });
  // Stability matters: equal labels keep the order they were added in, and unique keeps the first.
  // A column named count therefore wins over the function count; with uppercase on, COUNT is a
  // different label and both stay.
  std::ranges::stable_sort(items, {}, &CompletionItem::label);
  const auto repeats = std::ranges::unique(items, {}, &CompletionItem::label);
  items.erase(repeats.begin(), repeats.end());

  // Added after the sort so that saved queries stay last and in their given order, and a title
  // equal to a label above is not dropped. Without a prefix none are offered.
  if (scope.offers_saved_queries() && !prefix.empty()) {
    std::size_t added = 0;
    for (const SavedQuery& query : saved) {
      if (added == max_saved_query_items) break;
      if (!saved_query_matches(query.title, prefix)) continue;
      items.push_back({query.title, query.sql, "saved query", CompletionClass::SavedQuery});
      ++added;
    }
  }
  // The cut takes from the end, so saved queries go first: 195 words and 20 queries keep all the
  // words and 5 queries.
  if (items.size() > max_completion_items) items.resize(max_completion_items);
  return CompletionList{scope.from, scope.to, std::move(items)};
}

}  // namespace vesk::engine

/*
 * Works out, from the tokens around the caret, which span a completion replaces and what kind of
 * name fits there. complete_sql narrows the tokens to the caret's statement, splits off the word
 * being typed, then decides by the token before it: a dot leads to a qualifier, a table word to
 * table names, other text to columns. Tables the statement names are resolved through
 * CatalogLookup, so the result carries the catalog's spelling. No state is kept between calls.
 */
#include "engine/editor/sql_completion.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>

#include "base/text/white_space.h"
#include "core/sql/sql_words.h"
#include "core/sql/tokenizer.h"

namespace vesk::engine {

namespace {

// Also the stop list for aliases in complete_sql, so a word added here can no longer be read as an
// unquoted alias. The array size must match the number of words: a larger one would leave empty
// entries at the end.
constexpr std::array<std::string_view, 118> keyword_list{
    "SELECT",    "FROM",      "WHERE",     "JOIN",       "LEFT",      "RIGHT",     "INNER",    "OUTER",
    "CROSS",     "FULL",      "ON",        "USING",      "GROUP",     "BY",        "HAVING",   "ORDER",
    "ASC",       "DESC",      "LIMIT",     "OFFSET",     "WITH",      "RECURSIVE", "AS",       "DISTINCT",
    "ALL",       "UNION",     "INTERSECT", "EXCEPT",     "INSERT",    "INTO",      "VALUES",   "UPDATE",
    "SET",       "DELETE",    "RETURNING", "CREATE",     "ALTER",     "DROP",      "TABLE",    "INDEX",
    "VIEW",      "DATABASE",  "SCHEMA",    "IF",         "EXISTS",    "NOT",       "NULL",     "TRUE",
    "FALSE",     "AND",       "OR",        "IN",         "IS",        "LIKE",      "ILIKE",    "BETWEEN",
    "CASE",      "WHEN",      "THEN",      "ELSE",       "END",       "CAST",      "COALESCE", "COUNT",
    "SUM",       "AVG",       "MIN",       "MAX",        "OVER",      "PARTITION", "ROWS",     "RANGE",
    "CURRENT",   "ROW",       "PRECEDING", "FOLLOWING",  "FETCH",     "FIRST",     "ONLY",     "EXPLAIN",
    "ANALYZE",   "SHOW",      "DESCRIBE",  "PRAGMA",     "BEGIN",     "COMMIT",    "ROLLBACK", "SAVEPOINT",
    "RELEASE",   "CONFLICT",  "DO",        "NOTHING",    "DEFAULT",   "PRIMARY",   "KEY",      "FOREIGN",
    "REFERENCES", "CHECK",    "UNIQUE",    "INT",        "INTEGER",   "BIGINT",    "SMALLINT", "DECIMAL",
    "NUMERIC",   "BOOLEAN",   "BOOL",      "TEXT",       "VARCHAR",   "CHAR",      "REAL",     "DOUBLE",
    "PRECISION", "TIMESTAMP", "DATE",      "TIME",       "JSON",      "UUID"};

bool is_name_token(const core::TokenText& token) {
  return token.kind == core::SqlTokenKind::Word || token.kind == core::SqlTokenKind::QuotedIdent;
}

// The test on previous_word in complete_sql repeats these five words in lower case; keep the two
// in step.
bool introduces_table(const core::TokenText& token) {
  return core::is_word(token, "FROM") || core::is_word(token, "JOIN") || core::is_word(token, "INTO") ||
         core::is_word(token, "UPDATE") || core::is_word(token, "TABLE");
}

// `part` must be a view into `sql` itself, not a copy, or the pointer difference means nothing.
std::size_t offset_of(std::string_view sql, std::string_view part) {
  return static_cast<std::size_t>(part.data() - sql.data());
}

class CatalogLookup {
 public:
  explicit CatalogLookup(std::span<const core::TableEntry> catalog) : catalog_(catalog) {}

  // An empty schema matches every schema, and the first hit in catalog order wins: with a.users
  // listed before b.users, a bare "users" gives a.users. The pointer leads into the caller's
  // catalog and lives only as long as that does.
  const core::TableEntry* table(std::string_view schema, std::string_view name) const {
    for (const core::TableEntry& entry : catalog_) {
      if (!core::ascii_iequals(entry.name, name)) continue;
      if (!schema.empty() && !core::ascii_iequals(entry.schema, schema)) continue;
      return &entry;
    }
    return nullptr;
  }

  // Schemas are known only through their tables, so one without a table in the catalog is not
  // found.
  const std::string* schema(std::string_view name) const {
    for (const core::TableEntry& entry : catalog_) {
      if (core::ascii_iequals(entry.schema, name)) return &entry.schema;
    }
    return nullptr;
  }

 private:
  std::span<const core::TableEntry> catalog_;
};

}  // namespace

std::span<const std::string_view> completion_keywords() { return keyword_list; }

bool is_completion_keyword(std::string_view word) {
  return std::ranges::any_of(keyword_list, [&](std::string_view keyword) { return core::ascii_iequals(word, keyword); });
}

std::string_view unquote_sql_name(std::string_view text) {
  text = base::trim_white_space(text);
  // At least two characters, so that a lone quote is not taken for both ends of a pair.
  if (text.size() >= 2) {
    const char first = text.front();
    const char last = text.back();
    if ((first == '`' && last == '`') || (first == '"' && last == '"') || (first == '[' && last == ']')) {
      return text.substr(1, text.size() - 2);
    }
  }
  return text;
}

CompletionScope complete_sql(std::span<const core::TableEntry> catalog, core::SqlDialect dialect,
                             std::string_view sql, std::size_t caret) {
  // A caret past the end becomes the end. Inside a UTF-8 character it steps back over the
  // continuation bytes: in "aé" a caret at byte 2 moves to 1, so no character is cut.
  caret = std::min(caret, sql.size());
  while (caret > 0 && caret < sql.size() && (static_cast<unsigned char>(sql[caret]) & 0xC0) == 0x80) --caret;

  const std::vector<core::TokenText> all = core::no_session_tokens(sql, dialect);
  // The statement around the caret: between the semicolons on either side.
  std::size_t begin = 0;
  std::size_t end = all.size();
  // With the caret right behind a semicolon the next statement is meant, right before it the one
  // it ends. In "SELECT 1; SELECT 2" caret 9 picks the second statement and caret 8 the first.
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i].kind != core::SqlTokenKind::Semicolon) continue;
    const std::size_t start = offset_of(sql, all[i].text);
    if (start + all[i].text.size() <= caret) {
      begin = i + 1;
    } else if (start >= caret) {
      end = i;
      break;
    }
  }
  // When a semicolon is the last token, begin equals end and the span is empty.
  const std::span<const core::TokenText> tokens(all.data() + begin, end - begin);

  // The last token that starts before the caret, and the word typed there.
  std::optional<std::size_t> last;
  for (std::size_t i = 0; i < tokens.size() && offset_of(sql, tokens[i].text) < caret; ++i) last = i;

  CompletionScope scope;
  scope.to = caret;
  scope.from = caret;
  std::optional<std::size_t> before = last;
  // Only a name that ends exactly at the caret is the word being typed. For "SELECT na" with the
  // caret at 9, from is 7, the prefix is "na" and `before` points to SELECT.
  if (last && is_name_token(tokens[*last]) &&
      offset_of(sql, tokens[*last].text) + tokens[*last].text.size() == caret) {
    scope.from = offset_of(sql, tokens[*last].text);
    scope.prefix = std::string(sql.substr(scope.from, caret - scope.from));
    before = *last == 0 ? std::nullopt : std::optional<std::size_t>(*last - 1);
  }

  std::string qualifier;
  bool has_qualifier = false;
  std::string previous_word;
  // Empty both when nothing stands before the caret and when the statement's first word is still
  // being typed.
  if (!before) {
    scope.at_statement_start = true;
  } else if (core::is_punct(tokens[*before], '.')) {
    scope.after_dot = true;
    // Only the part right before the dot counts: after "a.b." the qualifier is b.
    if (*before > 0) {
      qualifier = std::string(unquote_sql_name(tokens[*before - 1].text));
      has_qualifier = true;
    }
  } else {
    previous_word = core::ascii_lower(tokens[*before].text);
  }

  // Every table the statement names, before and after the caret, with its
  // aliases.
  const CatalogLookup lookup(catalog);
  std::vector<CompletionTable> named;
  std::map<std::string, CompletionTable> aliases;
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    if (!introduces_table(tokens[i]) || !is_name_token(tokens[i + 1])) continue;
    std::size_t next = i + 1;
    std::string_view schema;
    std::string_view name = unquote_sql_name(tokens[next].text);
    ++next;
    // The dot counts only when a name follows it; while "FROM public." is being typed, "public"
    // itself is looked up as a table.
    if (next + 1 < tokens.size() && core::is_punct(tokens[next], '.') && is_name_token(tokens[next + 1])) {
      schema = name;
      name = unquote_sql_name(tokens[next + 1].text);
      next += 2;
    }
    const core::TableEntry* found = lookup.table(schema, name);
    // A name the catalog lacks adds neither a table nor an alias.
    if (found == nullptr) continue;
    CompletionTable table{found->schema, found->name};
    named.push_back(table);
    // The table's own name serves as an alias too. Later entries replace earlier ones: after "FROM
    // a JOIN b a", "a." means table b.
    aliases.insert_or_assign(core::ascii_lower(found->name), table);
    if (next < tokens.size() && core::is_word(tokens[next], "AS")) ++next;
    // Without the keyword test "FROM users WHERE" would make WHERE an alias of users.
    if (next < tokens.size() && tokens[next].kind == core::SqlTokenKind::Word &&
        !is_completion_keyword(tokens[next].text)) {
      aliases.insert_or_assign(core::ascii_lower(tokens[next].text), table);
    }
  }

  if (!has_qualifier && !scope.after_dot &&
      (previous_word == "from" || previous_word == "join" || previous_word == "into" ||
       previous_word == "update" || previous_word == "table")) {
    scope.fit = CompletionFit::Tables;
    return scope;
  }
  scope.fit = CompletionFit::Columns;
  if (scope.after_dot) {
    // A dot that opens the statement has nothing to qualify it, so the scope stays columns with no
    // tables.
    if (!has_qualifier) return scope;
    // The order decides clashes: an alias or table of this statement comes first, then any catalog
    // table of that name, and a schema last.
    if (auto alias = aliases.find(core::ascii_lower(qualifier)); alias != aliases.end()) {
      scope.tables.push_back(alias->second);
    } else if (const core::TableEntry* table = lookup.table({}, qualifier)) {
      scope.tables.push_back(CompletionTable{table->schema, table->name});
    } else if (const std::string* schema = lookup.schema(qualifier)) {
      scope.fit = CompletionFit::SchemaTables;
      scope.schema = *schema;
    }
    return scope;
  }
  for (CompletionTable& table : named) {
    // The cap counts distinct tables, since a table joined to itself is added once.
    if (scope.tables.size() == max_completion_tables) break;
    if (std::ranges::find(scope.tables, table) == scope.tables.end()) scope.tables.push_back(std::move(table));
  }
  return scope;
}

}  // namespace vesk::engine

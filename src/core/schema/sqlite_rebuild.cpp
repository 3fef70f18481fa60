/*
 * Plans changes to an SQLite table by building a new table under a random name, copying the rows,
 * dropping the old table and renaming the new one. The stored CREATE TABLE text is split into its
 * items and only the affected item is edited, so other clauses keep their wording. The edited
 * items, the columns left out of the copy and any extra statements then meet in one function,
 * which writes the script into the plan; nothing is run here. The order of the script's statements
 * matters, as each step relies on the names the earlier ones freed or made.
 */
#include "core/schema/sqlite_rebuild.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <array>
#include <cstdint>
#include <stdexcept>

#include "base/text/white_space.h"
#include "core/catalog/definition_scanning.h"
#include "core/dialect/quoting.h"
#include "core/schema/column_dependents.h"
#include "core/schema/draft_errors.h"
#include "core/schema/draft_validators.h"
#include "core/sql/sql_words.h"
#include "core/sql/tokenizer.h"

namespace vesk::core {

namespace {

constexpr SqlDialect kSqlite = SqlDialect::Sqlite;

// The tokens' text points into `text`, so the string passed in must outlive them.
std::vector<TokenText> sqlite_tokens(std::string_view text) {
  return significant_tokens(text, tokenize_sql(text, kSqlite, false, false));
}

// For a column item this is the column's name, for a table constraint its leading keyword. Empty
// text gives nothing.
std::optional<std::string> first_name(std::string_view text) {
  const auto tokens = sqlite_tokens(text);
  if (tokens.empty()) return std::nullopt;
  return unquote_identifier(tokens.front().text);
}

// The clause's first word, cut at "(" too, so "DEFAULT(0)" counts as DEFAULT.
std::string leading_word_upper(std::string_view clause) {
  const auto end = clause.find_first_of(" \t\r\n(");
  return ascii_upper(clause.substr(0, end));
}

// A line comment runs to the end of its line: text joined after it needs a
// line break first, or it joins the comment.
bool ends_in_line_comment(std::string_view text) {
  // Works on the raw tokens, since the significant ones leave out the comments it looks for.
  const auto tokens = tokenize_sql(text, kSqlite, false, false);
  for (auto it = tokens.rbegin(); it != tokens.rend(); ++it) {
    if (it->kind == SqlTokenKind::Space) continue;
    return it->kind == SqlTokenKind::LineComment;
  }
  return false;
}

void append_piece(std::string& text, std::string_view piece) {
  text += ends_in_line_comment(text) ? "\n" : " ";
  text += piece;
}

// A foreign key starts with FOREIGN as a table constraint and with REFERENCES on a column. Kinds
// not listed match no keyword and can be found by name only.
bool kind_keyword_matches(std::string_view keyword, ConstraintKind kind) {
  const auto word = ascii_upper(keyword);
  switch (kind) {
    case ConstraintKind::PrimaryKey: return word == "PRIMARY";
    case ConstraintKind::Unique: return word == "UNIQUE";
    case ConstraintKind::ForeignKey: return word == "FOREIGN" || word == "REFERENCES";
    case ConstraintKind::Check: return word == "CHECK";
    default: return false;
  }
}

std::string join_item_parts(const std::string& head, std::span<const std::string> clauses) {
  std::string out = head;
  for (const auto& clause : clauses) {
    if (!out.empty()) out += " ";
    out += clause;
  }
  return std::string(base::trim_white_space(out));
}

std::string double_quoted(std::string_view name) { return quote_ident(kSqlite, name); }

// Doubles each single quote, so it's becomes 'it''s'.
std::string single_quoted(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

// The text after the ")" that closes the column list: WITHOUT ROWID, STRICT.
std::string table_options_suffix(std::string_view table_sql) {
  // Counts parentheses so that those of a type or check do not end the list: for CREATE TABLE t(a
  // DECIMAL(10,2)) STRICT; the depth goes 1, 2, 1, and the last ")" is met at depth 1, which gives
  // "STRICT".
  long depth = 0;
  for (const auto& token : sqlite_tokens(table_sql)) {
    if (token.text == "(") {
      ++depth;
    } else if (token.text == ")") {
      if (depth == 1) {
        // The token is a view into `table_sql`, so the pointer difference is its offset; the added
        // 1 steps over the ")".
        const auto after = static_cast<std::size_t>(token.text.data() + 1 - table_sql.data());
        std::string suffix(base::trim_white_space(table_sql.substr(after)));
        while (!suffix.empty() && suffix.back() == ';') suffix.pop_back();
        return suffix;
      }
      --depth;
    }
  }
  return {};
}

// The name that reaches the rowid in the old table and the new one alike:
// none for a WITHOUT ROWID table, or when columns of either table take
// every name the rowid goes by.
std::optional<std::string> shared_rowid_name(const TableStructure& structure, std::string_view suffix,
                                             std::span<const std::string> items) {
  const auto options = sqlite_tokens(suffix);
  for (std::size_t i = 0; i + 1 < options.size(); ++i) {
    if (is_word(options[i], "WITHOUT") && is_word(options[i + 1], "ROWID")) return std::nullopt;
  }
  // A real column with one of these names hides the rowid behind it. The old table is read and the
  // new one written through the same name, so both must leave it free: a column called rowid in
  // either makes this return "_rowid_".
  for (const char* name : {"rowid", "_rowid_", "oid"}) {
    const bool old_column = std::any_of(structure.columns.begin(), structure.columns.end(),
                                        [&](const StructureColumn& c) { return ascii_iequals(c.name, name); });
    const bool new_column = std::any_of(items.begin(), items.end(), [&](const std::string& item) {
      const auto first = first_name(item);
      return first && ascii_iequals(*first, name);
    });
    if (!old_column && !new_column) return std::string(name);
  }
  return std::nullopt;
}

// Goes by tokens, so the word inside a comment or a string literal does not count.
bool uses_autoincrement(std::string_view table_sql) {
  const auto tokens = sqlite_tokens(table_sql);
  return std::any_of(tokens.begin(), tokens.end(), [](const auto& t) { return is_word(t, "AUTOINCREMENT"); });
}

// The CHECK clause among `items` that reads `column`. Once the column is
// gone SQLite would read its double-quoted name as a string, and the check
// would hold for every row.
std::optional<std::string> check_reading_column(std::span<const std::string> items, std::string_view column) {
  for (const auto& item : items) {
    for (const auto& clause : scan_table_constraints(item).clauses) {
      const auto tokens = sqlite_tokens(clause);
      // In CONSTRAINT c CHECK (...) the keyword is the third token, in an unnamed clause the
      // first.
      const std::size_t keyword_at = !tokens.empty() && is_word(tokens[0], "CONSTRAINT") ? 2 : 0;
      if (keyword_at >= tokens.size() || !is_word(tokens[keyword_at], "CHECK")) continue;
      for (std::size_t i = keyword_at + 1; i < tokens.size(); ++i) {
        const TokenText& token = tokens[i];
        // A word before "(" is a function, so length(a) does not read a column named length.
        const bool call = token.kind == SqlTokenKind::Word && i + 1 < tokens.size() && tokens[i + 1].text == "(";
        if ((token.kind != SqlTokenKind::Word && token.kind != SqlTokenKind::QuotedIdent) || call) continue;
        if (ascii_iequals(unquote_identifier(token.text), column)) return clause;
      }
    }
  }
  return std::nullopt;
}

}  // namespace

// Expects `items` without the dropped column's own definition, as a check written there goes away
// with the column and must not block the drop.
Result<void> refuse_check_of_dropped_column(std::span<const std::string> items, std::string_view column) {
  if (const auto check = check_reading_column(items, column)) {
    return fail(draft_error("Column " + std::string(column) + " is read by " + *check +
                            ". Drop that check first, then the column."));
  }
  return {};
}

Result<std::string> sqlite_table_sql(const TableStructure& structure) {
  if (!structure.definition) return fail(draft_error("This table's SQL definition is unavailable"));
  const auto text = base::trim_white_space(*structure.definition);
  // Trimmed first so that leading white space cannot hide the words; 14 is the length of "CREATE
  // VIRTUAL". The definition itself is returned untrimmed.
  if (ascii_upper(text.substr(0, 14)) == "CREATE VIRTUAL") {
    return fail(draft_error("Virtual tables require their engine-specific module definition"));
  }
  return *structure.definition;
}

// Exact comparison, case included, so `column` must be spelled as in the definition.
bool item_names_column(std::string_view item, std::string_view column) {
  const auto name = first_name(item);
  return name && *name == column;
}

Result<std::string> rewrite_sqlite_column_item(std::string_view item, const ColumnSpec& spec) {
  const auto parts = scan_table_constraints(item);
  // Name, type, nullability and default come from `spec`; the remaining clauses are carried over
  // from the old text. With a INT DEFAULT 0 CHECK (a > 0), the DEFAULT clause is skipped and the
  // CHECK is appended to the new definition.
  auto text = column_definition_sql(spec, kSqlite);
  if (!text) return fail(std::move(text.error()));
  for (const auto& clause : parts.clauses) {
    // A named clause ("CONSTRAINT c_nn NOT NULL") sets the same property as
    // an unnamed one, and goes like it.
    const auto tokens = sqlite_tokens(clause);
    const bool named = !tokens.empty() && is_word(tokens[0], "CONSTRAINT");
    const auto word = named ? (tokens.size() > 2 ? leading_word_upper(tokens[2].text) : std::string())
                            : leading_word_upper(clause);
    if (word == "NOT" || word == "NULL" || word == "DEFAULT") continue;
    append_piece(*text, clause);
  }
  // The comments among the name and type that were replaced stay with the
  // column.
  for (const SqlToken& token : tokenize_sql(parts.head, kSqlite, false, false)) {
    if (token.kind != SqlTokenKind::LineComment && token.kind != SqlTokenKind::BlockComment) continue;
    append_piece(*text, std::string_view(parts.head).substr(token.start, token.end - token.start));
  }
  return text;
}

// Takes out the first clause that matches and leaves later ones alone, even if they are equal. A
// clause with a name is matched by that name only; an unnamed one by its kind and its columns, in
// order.
Result<std::vector<std::string>> remove_constraint_items(std::span<const std::string> items,
                                                         const TableConstraint& constraint) {
  std::vector<std::string> out;
  bool removed = false;
  for (const auto& item : items) {
    const auto parts = scan_table_constraints(item);
    const auto column = first_name(parts.head);
    std::vector<std::string> kept;
    for (const auto& clause : parts.clauses) {
      const auto tokens = sqlite_tokens(clause);
      const bool named = !tokens.empty() && is_word(tokens[0], "CONSTRAINT");
      const std::size_t keyword_at = named ? 2 : 0;
      const std::string_view keyword = keyword_at < tokens.size() ? tokens[keyword_at].text : std::string_view{};
      bool matches = false;
      if (!removed) {
        if (named) {
          matches = tokens.size() > 1 && unquote_identifier(tokens[1].text) == constraint.name;
        } else if (kind_keyword_matches(keyword, constraint.kind)) {
          std::vector<std::string> columns;
          // A clause on a column applies to that column, so b INT UNIQUE yields {b}. A table
          // constraint lists its own: UNIQUE (a, b DESC) yields {a, b}, as just the first name of
          // each entry counts.
          if (!parts.head.empty()) {
            if (column) columns.push_back(*column);
          } else {
            for (const auto& entry : split_first_paren_list(clause)) {
              if (auto name = first_name(entry)) columns.push_back(std::move(*name));
            }
          }
          matches = columns == constraint.columns;
        }
      }
      if (matches) {
        removed = true;
      } else {
        kept.push_back(clause);
      }
    }
    // A table constraint that lost its clause has nothing left, and keeping it would put an empty
    // item between two commas. A column stays even without clauses.
    if (parts.head.empty() && kept.empty()) continue;
    out.push_back(join_item_parts(parts.head, kept));
  }
  // Refuses instead of going on, as a rebuild from unedited items would copy the whole table and
  // keep the constraint.
  if (!removed) return fail(draft_error("The selected constraint could not be located in the original definition"));
  return out;
}

Result<void> plan_sqlite_rebuild(SchemaChangePlan& plan, const SchemaChange& change,
                                 const std::optional<std::string>& constraint_clause) {
  // The caller must have stored the loaded structure in the plan; its absence is a programming
  // error, not a refusal for the user.
  if (!plan.reviewed_structure) throw std::logic_error("an SQLite rebuild needs the reviewed structure");
  const TableStructure& structure = *plan.reviewed_structure;
  auto table_sql = sqlite_table_sql(structure);
  if (!table_sql) return fail(std::move(table_sql.error()));
  auto items = split_first_paren_list(*table_sql);
  std::vector<std::string> excluded;

  if (const auto* c = change.as<SchemaChange::ChangeColumn>()) {
    auto at = std::find_if(items.begin(), items.end(), [&](const auto& i) { return item_names_column(i, c->original); });
    if (at == items.end()) return fail(draft_error("The original column definition could not be located"));
    auto rewritten = rewrite_sqlite_column_item(*at, c->spec);
    if (!rewritten) return fail(std::move(rewritten.error()));
    *at = std::move(*rewritten);
  } else if (const auto* d = change.as<SchemaChange::DropColumn>()) {
    // The item goes before the check below runs, so only checks that would survive the column are
    // examined.
    std::erase_if(items, [&](const auto& i) { return item_names_column(i, d->name); });
    if (auto kept = refuse_check_of_dropped_column(items, d->name); !kept) return kept;
    // Keeps the column out of the copy and marks the indexes that read it as not to be recreated.
    excluded.push_back(d->name);
  } else if (const auto* dc = change.as<SchemaChange::DropConstraint>()) {
    auto found = std::find_if(structure.constraints.begin(), structure.constraints.end(),
                              [&](const auto& k) { return k.name == dc->name; });
    if (found == structure.constraints.end()) throw std::logic_error("the dropped constraint is not in the structure");
    auto edited = remove_constraint_items(items, *found);
    if (!edited) return fail(std::move(edited.error()));
    items = std::move(*edited);
  } else if (constraint_clause) {
    // Appended last because SQLite wants table constraints after all column definitions.
    items.push_back(*constraint_clause);
  }
  sqlite_rebuild_statements(plan, structure, *table_sql, items, excluded, {});
  return {};
}

void sqlite_rebuild_statements(SchemaChangePlan& plan, const TableStructure& structure, std::string_view table_sql,
                               std::span<const std::string> items, std::span<const std::string> excluded,
                               std::span<const std::string> extra) {
  const std::string rebuild = new_rebuild_table_name();
  const std::string suffix = table_options_suffix(table_sql);

  // The rowid is copied too, as SQLite's own ALTER TABLE keeps it: what
  // names rows by rowid (a staged edit, an external-content index, a
  // reference kept elsewhere) still names the same row. It goes first, so
  // that where the new table has a rowid alias the alias's own value wins.
  std::string copy_list;
  if (const auto rowid = shared_rowid_name(structure, suffix, items)) copy_list = *rowid;
  // Runs over the old table's columns, and the same list serves INSERT and SELECT, so values are
  // matched by name and not by position. Two columns id and name give rowid, "id", "name" where a
  // rowid name is free.
  for (const auto& column : structure.columns) {
    // SQLite refuses to insert into a generated column; the new table computes the value itself.
    if (column.generation_expression) continue;
    if (std::find(excluded.begin(), excluded.end(), column.name) != excluded.end()) continue;
    if (!copy_list.empty()) copy_list += ", ";
    copy_list += double_quoted(column.name);
  }
  std::string joined_items;
  for (const auto& item : items) {
    // After an item ending in a line comment the comma needs a line of its own, or it would become
    // part of the comment.
    if (!joined_items.empty()) joined_items += ends_in_line_comment(joined_items) ? "\n,\n  " : ",\n  ";
    joined_items += item;
  }
  const std::string temp = quote_qualified(kSqlite, TableRef{plan.table.schema, rebuild});
  const std::string table = quote_qualified(kSqlite, plan.table);

  std::vector<std::string> statements;
  // Dropping a table also deletes its row in sqlite_sequence, so the counter is put aside in a
  // temporary table before that happens.
  const bool carry_sequence = uses_autoincrement(table_sql);
  // Derived from the random table name, so it is as unlikely to collide with an existing one.
  const std::string sequence = double_quoted(rebuild + "_sequence");
  const std::string schema = double_quoted(plan.table.schema);
  const std::string name = single_quoted(plan.table.name);
  if (carry_sequence) {
    statements.push_back("CREATE TEMP TABLE " + sequence + "(seq INTEGER)");
    statements.push_back("INSERT INTO " + sequence + " SELECT seq FROM " + schema + ".sqlite_sequence WHERE name = " +
                         name);
  }
  statements.push_back("CREATE TABLE " + temp + " (\n  " + joined_items + "\n) " + suffix);
  // The new table has no triggers yet, so copying the rows fires none.
  statements.push_back("INSERT INTO " + temp + " (" + copy_list + ") SELECT " + copy_list + " FROM " + table);
  // Frees the table's name for the rename. Its indexes and triggers go too, which is why they are
  // created again only after this point.
  statements.push_back("DROP TABLE " + table);
  // The new name stands without a schema, as RENAME TO accepts only a bare name.
  statements.push_back("ALTER TABLE " + temp + " RENAME TO " + double_quoted(plan.table.name));
  // An index on a dropped column goes with it (the review names it).
  for (const auto& index : structure.indexes) {
    // An index without a definition is one SQLite made for a UNIQUE or PRIMARY KEY clause; CREATE
    // TABLE has already made it again.
    if (index.definition && !sqlite_index_reads(structure, index, excluded)) statements.push_back(*index.definition);
  }
  for (const auto& trigger : structure.triggers) statements.push_back(trigger.definition);
  if (carry_sequence) {
    // After the rename the row goes by the original name. The copy sets the counter to the highest
    // id copied, which can be lower than before: if ids reached 10 but 7 is the highest left,
    // MAX(7, 10) restores 10 and no deleted id is reused. COALESCE turns a missing old value into
    // 0.
    statements.push_back("UPDATE " + schema + ".sqlite_sequence SET seq = MAX(seq,COALESCE((SELECT seq FROM " +
                         sequence + " LIMIT 1),0)) WHERE name = " + name);
    statements.push_back("DROP TABLE " + sequence);
  }
  // Runs last, so these statements see the table under its final name, with its indexes and
  // triggers in place.
  statements.insert(statements.end(), extra.begin(), extra.end());

  // Replaces any statements the plan held, while the warning is added to those already there.
  plan.statements = std::move(statements);
  plan.rebuild = rebuild;
  plan.warnings.push_back(sqlite_rebuild_warning);
}

std::string new_rebuild_table_name() {
  std::array<std::uint8_t, 16> bytes{};
  std::size_t filled = 0;
  // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so it is called
  // until all 16 are filled. Other errors throw, as a name from partly filled bytes could repeat.
  while (filled < bytes.size()) {
    const auto got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("the system's entropy source failed");
    }
    filled += static_cast<std::size_t>(got);
  }
  // Sets the version and variant bits of a version 4 UUID, which leaves 122 random bits. A byte
  // 0xff becomes 0x4f here and 0xbf on the next line.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);
  static constexpr char digits[] = "0123456789abcdef";
  std::string name = "__vesk_rebuild_";
  for (auto byte : bytes) {
    // High half first, so 0x4f is written "4f". The 16 bytes give 32 digits, and with the prefix
    // the name has 47 characters.
    name += digits[byte >> 4];
    name += digits[byte & 0x0f];
  }
  return name;
}

}  // namespace vesk::core

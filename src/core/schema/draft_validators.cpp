/*
 * Checks the parts of a schema draft and assembles them into SQL text. Names are checked by
 * require_name and then quoted, while types and defaults are pasted in as written, so
 * check_sql_fragment has to pass them first. The builders stop at the first failure and hand its
 * error on, so a caller gets either complete text or one error.
 */
#include "core/schema/draft_validators.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/text/unicode_text.h"
#include "base/text/white_space.h"
#include "core/dialect/quoting.h"
#include "core/schema/draft_errors.h"
#include "core/sql/sql_words.h"
#include "core/sql/tokenizer.h"

namespace vesk::core {

Result<void> require_name(std::string_view name) {
  if (base::trim_white_space(name).empty() || name.find('\0') != std::string_view::npos) {
    return fail(draft_error("Enter a name"));
  }
  return {};
}

std::optional<std::string> postgres_name_length_refusal(std::string_view name) {
  // The limit counts bytes but the cut below counts code points. Forty two-byte letters make 80
  // bytes and are refused, yet are shown whole without the ellipsis; 65 ASCII letters are cut to
  // 64 and get it.
  if (name.size() <= 63) return std::nullopt;
  const std::string_view shown = base::first_code_points(name, 64);
  return fmt::format("The name {}{} is longer than 63 bytes, the most PostgreSQL keeps", shown,
                     shown.size() == name.size() ? "" : "\xE2\x80\xA6");
}

Result<void> check_sql_fragment(std::string_view text, SqlDialect dialect) {
  if (base::trim_white_space(text).empty()) return fail(draft_error("Enter a SQL type or expression"));
  const auto tokens = tokenize_sql(text, dialect, no_session_backslash_escapes(dialect), false);
  long depth = 0;
  for (const auto& token : tokens) {
    if (token.kind == SqlTokenKind::LineComment || token.kind == SqlTokenKind::BlockComment ||
        token.kind == SqlTokenKind::Semicolon) {
      return fail(draft_error("Use a single SQL type or expression without comments or statement separators"));
    }
    // Only one-byte tokens can be a parenthesis here, so one inside a string literal such as '(' ,
    // three bytes with its quotes, is not counted.
    if (token.end - token.start != 1) continue;
    const char byte = text[token.start];
    if (byte == '(') ++depth;
    // Checking at each step catches `)(`, whose depth would be back at 0 by the end.
    if (byte == ')' && --depth < 0) return fail(draft_error("The expression has an unmatched parenthesis"));
  }
  if (depth != 0) return fail(draft_error("The expression has an unmatched parenthesis"));
  return {};
}

Result<std::string> column_definition_sql(const ColumnSpec& spec, SqlDialect dialect) {
  if (auto ok = require_name(spec.name); !ok) return fail(std::move(ok.error()));
  if (auto ok = check_sql_fragment(spec.type_name, dialect); !ok) return fail(std::move(ok.error()));
  std::string text = quote_ident(dialect, spec.name) + " " + spec.type_name;
  if (!spec.nullable) text += " NOT NULL";
  if (spec.default_value) {
    // The default is checked on its own, so a parenthesis opened in the type cannot be closed in
    // the default.
    if (auto ok = check_sql_fragment(*spec.default_value, dialect); !ok) return fail(std::move(ok.error()));
    text += " DEFAULT " + *spec.default_value;
  }
  return text;
}

Result<std::string> key_column_list_sql(std::span<const std::string> names, std::span<const StructureColumn> columns,
                                        SqlDialect dialect) {
  if (names.empty()) return fail(draft_error("Choose at least one column"));
  for (std::size_t i = 0; i < names.size(); ++i) {
    const auto& name = names[i];
    // Only the names before position i are searched: in (a, b, a) the third entry finds the first,
    // and the list is refused. Both comparisons heed letter case.
    const bool repeated = std::find(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(i), name) !=
                          names.begin() + static_cast<std::ptrdiff_t>(i);
    const bool known = std::any_of(columns.begin(), columns.end(), [&](const auto& c) { return c.name == name; });
    if (repeated || !known) return fail(draft_error("Choose existing, distinct columns: " + name));
  }
  std::string out;
  for (const auto& name : names) {
    if (!out.empty()) out += ", ";
    out += quote_ident(dialect, name);
  }
  return out;
}

// `keyword` goes into the text unchecked and unquoted, so callers must pass SQL words such as
// UNIQUE and not a name from the draft.
Result<std::string> key_constraint_sql(SqlDialect dialect, std::span<const StructureColumn> columns,
                                       std::string_view name, std::string_view keyword,
                                       std::span<const std::string> names) {
  if (auto ok = require_name(name); !ok) return fail(std::move(ok.error()));
  auto list = key_column_list_sql(names, columns, dialect);
  if (!list) return fail(std::move(list.error()));
  return "CONSTRAINT " + quote_ident(dialect, name) + " " + std::string(keyword) + " (" + *list + ")";
}

}  // namespace vesk::core

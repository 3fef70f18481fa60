/*
 * Checks a typed definition against the object it is meant for, before it joins a plan. It works
 * on tokens, not a full parse: the first word gives the verb, the first match of the kind's
 * keyword tells where the name is read, and a created trigger's table is read after ON. The first
 * failed check returns its refusal, so later steps build on the earlier ones.
 */
#include "core/schema/objects/object_definition_check.h"

#include <algorithm>
#include <string>

#include "core/sql/definition_text.h"
#include "core/sql/sql_words.h"
#include "core/sql/statement_splitter.h"

namespace vesk::core {

namespace {

VeskError refusal(std::string message) { return VeskError(ErrorKind::Other, std::move(message)); }

// Tokens are single words, so a keyword of two is searched by its last one: "MATERIALIZED VIEW"
// gives "VIEW".
std::string_view search_word(std::string_view keyword) {
  const auto blank = keyword.rfind(' ');
  return blank == std::string_view::npos ? keyword : keyword.substr(blank + 1);
}

}  // namespace

Result<void> check_object_definition(SqlDialect dialect, const ObjectRef& object, std::string_view definition,
                                     const std::optional<ObjectEntry>& current) {
  if (split_statement_spans(definition, dialect, no_session_backslash_escapes(dialect), false).size() != 1) {
    return fail(refusal("An object definition must contain one complete CREATE or ALTER statement"));
  }
  auto tokens = no_session_tokens(definition, dialect);
  std::erase_if(tokens, [](const TokenText& t) { return t.kind == SqlTokenKind::Semicolon; });
  if (tokens.empty()) return fail(refusal("Enter a definition"));

  // Unicode upper-casing gives these ASCII words only from their ASCII spellings.
  const std::string verb = ascii_upper(tokens.front().text);
  const bool create = verb == "CREATE";
  std::string_view keyword;
  if (create) {
    keyword = object_kind_keyword(object.kind);
  } else if (verb == "ALTER" && object.kind == ObjectKind::Sequence) {
    keyword = "SEQUENCE";
  } else {
    return fail(refusal("Use CREATE for this object (ALTER is supported for existing sequences)"));
  }

  const auto word = search_word(keyword);
  // Words between the verb and the keyword are skipped: in CREATE OR REPLACE VIEW v the keyword is
  // at index 3 and the name is read from 4.
  const auto at = std::find_if(tokens.begin(), tokens.end(), [&](const TokenText& t) { return ascii_iequals(t.text, word); });
  if (at == tokens.end()) return fail(refusal("Use a " + std::string(keyword) + " definition"));
  const auto word_index = static_cast<std::size_t>(at - tokens.begin());

  const auto name = read_object_name(tokens, word_index + 1);
  if (!name) return fail(refusal("The object name is missing"));
  // A name without a schema passes, because the apply script puts the object's schema first in the
  // search path on Postgres and issues USE on MySQL.
  if (name->name != object.name || (name->schema && *name->schema != object.schema)) {
    return fail(refusal("The definition must keep the selected object's schema and name"));
  }

  if (create && object.kind == ObjectKind::Trigger && object.owner) {
    // Starts two tokens past the keyword, so a trigger itself named "on" is not taken for the ON.
    // In CREATE TRIGGER t AFTER INSERT ON s.tab the keyword is at 1, the search starts at 3, ON is
    // at 5 and the table is read from 6.
    auto on = std::find_if(tokens.begin() + static_cast<std::ptrdiff_t>(std::min(word_index + 2, tokens.size())),
                           tokens.end(), [](const TokenText& t) { return ascii_iequals(t.text, "ON"); });
    if (on == tokens.end()) return fail(refusal("A trigger must name its owning table"));
    const auto table = read_object_name(tokens, static_cast<std::size_t>(on - tokens.begin()) + 1);
    if (!table) return fail(refusal("A trigger needs its owning table"));
    if (table->name != object.owner->name || (table->schema && *table->schema != object.owner->schema)) {
      return fail(refusal("The trigger must keep its owning table"));
    }
    // MySQL runs the plan after USE of the object's database and keeps a
    // trigger in its table's database: an unqualified table, or the trigger
    // itself, would otherwise land in a database other than the selected one.
    if (dialect == SqlDialect::MySql && object.owner->schema != object.schema) {
      if (!table->schema) return fail(refusal("The trigger must keep its owning table"));
      return fail(refusal("The definition must keep the selected object's schema and name"));
    }
  }

  if ((object.kind == ObjectKind::Function || object.kind == ObjectKind::Procedure) && current) {
    // Postgres takes changed argument types as another routine and would leave the old one beside
    // it. A new routine has no earlier list to compare with.
    if (routine_argument_list(definition, dialect, word) != routine_argument_list(current->definition, dialect, word)) {
      return fail(refusal("Keep the routine arguments unchanged. Create a separate object to change its signature."));
    }
  }
  return {};
}

}  // namespace vesk::core

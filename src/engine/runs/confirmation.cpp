/*
 * Builds the title, text and button of the dialog shown before a risky run. build_confirmation
 * picks among three wordings: a lone destructive ALTER effect has its statement tokenised by
 * read_alter_drops and described by alter_table_confirmation, another single effect is worded by
 * its kind, and any other number of effects becomes a bulleted list. Parsing here shapes only the
 * words of the dialog. What the parser cannot read leads to more general wording instead of a
 * guessed object name.
 */
#include "engine/runs/confirmation.h"

#include <fmt/format.h>

#include <optional>
#include <span>
#include <string_view>

#include "base/text/white_space.h"
#include "core/sql/sql_words.h"
#include "core/sql/token_utilities.h"
#include "core/sql/tokenizer.h"
#include "engine/runs/run_policy.h"

namespace vesk::engine {

namespace {

using core::StatementEffectKind;
using core::TokenText;

struct Drop {
  std::string kind;  // "column", "constraint", "foreign key", "primary key", "index"
  std::string name;
  bool cascade = false;

  // The trim matters for a primary key, which has no name: "primary key " becomes "primary key".
  std::string label() const { return std::string(base::trim_white_space(kind + " " + name)); }
};

// The drops found in one ALTER TABLE statement. The statement pointer refers to the caller's
// element, so this must not outlive the statement list.
struct AlterDrops {
  std::string table;
  std::vector<Drop> listed;
  // Turns false as soon as one DROP action cannot be read; listed then holds the ones that could.
  bool fully_recognised = true;
  const core::ScriptStatement* statement = nullptr;
};

// One action beginning with DROP; none when it is not recognised.
std::optional<Drop> read_drop(std::span<const TokenText> action) {
  // Index 0 is the DROP word itself, which the caller has already checked.
  std::size_t at = 1;
  if (at >= action.size() ||
      (action[at].kind != core::SqlTokenKind::Word && action[at].kind != core::SqlTokenKind::QuotedIdent)) {
    return std::nullopt;
  }
  Drop drop;
  bool has_name = true;
  if (core::is_word(action[at], "COLUMN")) {
    drop.kind = "column";
    ++at;
  } else if (core::is_word(action[at], "CONSTRAINT")) {
    drop.kind = "constraint";
    ++at;
  } else if (core::is_word(action[at], "FOREIGN") && at + 1 < action.size() && core::is_word(action[at + 1], "KEY")) {
    drop.kind = "foreign key";
    at += 2;
  } else if (core::is_word(action[at], "PRIMARY") && at + 1 < action.size() && core::is_word(action[at + 1], "KEY")) {
    drop.kind = "primary key";
    at += 2;
    // The table has at most one primary key and the action names none, so reading a name here
    // would fail.
    has_name = false;
  } else if (core::is_word(action[at], "INDEX") || core::is_word(action[at], "KEY")) {
    drop.kind = "index";
    ++at;
  } else {
    // In "DROP email" the word after DROP is already the column's name, so the index stays where
    // it is for the name to be read below.
    drop.kind = "column";
  }
  at = core::skip_keywords(action, at, {"IF", "EXISTS"});
  if (has_name) {
    core::DottedName name = core::read_dotted_name(action, at);
    if (name.name.empty()) return std::nullopt;
    drop.name = std::move(name.name);
    at = name.next;
  }
  // After the name the action may end or go on with CASCADE or RESTRICT. Anything else, as in
  // "DROP COLUMN a b", means the action was misread, so nothing is returned.
  if (at == action.size()) return drop;
  if (core::is_word(action[at], "CASCADE")) {
    drop.cascade = true;
    return drop;
  }
  if (core::is_word(action[at], "RESTRICT")) return drop;
  return std::nullopt;
}

// Gives a result only for an ALTER TABLE with a readable table name and at least one action that
// begins with DROP. One unreadable DROP does not discard the result; it clears fully_recognised
// instead.
std::optional<AlterDrops> read_alter_drops(const core::ScriptStatement& statement, core::SqlDialect dialect,
                                           bool backslash_escapes, bool ansi_quotes) {
  const auto lexed = core::tokenize_sql(statement.text, dialect, backslash_escapes, ansi_quotes);
  const std::vector<TokenText> tokens = core::significant_tokens(statement.text, lexed);
  if (tokens.size() < 2 || !core::is_word(tokens[0], "ALTER") || !core::is_word(tokens[1], "TABLE"))
    return std::nullopt;
  std::size_t at = core::skip_keywords(tokens, 2, {"IF", "EXISTS", "ONLY"});
  core::DottedName table = core::read_dotted_name(tokens, at);
  if (table.name.empty()) return std::nullopt;

  AlterDrops found;
  found.table = std::move(table.name);
  found.statement = &statement;
  bool any_drop = false;
  std::size_t start = table.next;
  // Tracks open parentheses so that commas inside them do not split actions: "ADD CHECK (a IN (1,
  // 2)), DROP b" gives two actions, not three.
  int depth = 0;
  // Examines the tokens from start up to end as one action. The caller moves start past the comma
  // afterwards; a closing semicolon is cut off so that read_drop sees the action end after the
  // name.
  auto take_action = [&](std::size_t end) {
    std::span<const TokenText> action(tokens.data() + start, end - start);
    if (!action.empty() && action.back().kind == core::SqlTokenKind::Semicolon)
      action = action.first(action.size() - 1);
    if (action.empty() || !core::is_word(action.front(), "DROP")) return;
    any_drop = true;
    if (auto drop = read_drop(action)) {
      found.listed.push_back(std::move(*drop));
    } else {
      found.fully_recognised = false;
    }
  };
  for (std::size_t i = table.next; i < tokens.size(); ++i) {
    if (core::is_punct(tokens[i], '(')) ++depth;
    if (core::is_punct(tokens[i], ')') && depth > 0) --depth;
    if (depth == 0 && core::is_punct(tokens[i], ',')) {
      take_action(i);
      start = i + 1;
    }
  }
  // The last action has no comma after it, so the loop leaves it to this call.
  take_action(tokens.size());
  if (!any_drop) return std::nullopt;
  return found;
}

// Constraints, foreign keys and primary keys share the last sentence, since each of them is a rule
// on the data.
std::string_view consequence_of(std::string_view kind) {
  if (kind == "column") return "This removes the column and all data stored in this column.";
  if (kind == "index") return "Queries that use this index may become slower.";
  return "This rule will no longer be enforced.";
}

// With one readable drop the title reads like "Drop column email?" and the button "Drop column".
// An unreadable action makes both general, while the drops that were read are still listed in the
// description.
ConfirmCopy alter_table_confirmation(const AlterDrops& drops, const RunContext& context) {
  ConfirmCopy copy;
  if (!drops.fully_recognised) {
    copy.title = fmt::format("Change table {}?", drops.table);
    copy.ok_text = "Apply changes";
  } else if (drops.listed.size() == 1) {
    copy.title = fmt::format("Drop {}?", drops.listed.front().label());
    copy.ok_text = fmt::format("Drop {}", drops.listed.front().kind);
  } else {
    // Two or more drops reach this branch: when all are recognised, each DROP action has added an
    // entry, so the list cannot be empty.
    copy.title = fmt::format("Drop {} objects from {}?", drops.listed.size(), drops.table);
    copy.ok_text = "Drop objects";
  }
  std::string& d = copy.description;
  d = fmt::format("Table: {}\nConnection: {}\nEnvironment: {}\n", drops.table, context.connection_name,
                  environment_title(context));
  if (context.database) d += fmt::format("Database: {}\n", *context.database);
  d += "\n";
  bool cascade = false;
  for (const Drop& drop : drops.listed) {
    d += fmt::format("Drop {}. {}\n", drop.label(), consequence_of(drop.kind));
    // Collected over all drops so that the CASCADE sentence appears once, however many drops carry
    // it.
    cascade = cascade || drop.cascade;
  }
  if (cascade) d += "CASCADE may also remove dependent objects.\n";
  d += "Review the full statement before continuing. VESK cannot undo this change.\n\n";
  d += base::trim_white_space(drops.statement->text);
  copy.danger = true;
  return copy;
}

// substr stops at the end of the text, so a text shorter than the prefix compares unequal instead
// of reading past the end.
bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

}  // namespace

ConfirmCopy build_confirmation(const std::vector<core::StatementEffect>& effects, const RunContext& context,
                               const std::vector<core::ScriptStatement>& statements, bool backslash_escapes,
                               bool ansi_quotes) {
  const std::string env = environment_title(context);
  if (effects.size() == 1 && effects.front().kind == StatementEffectKind::Destructive &&
      starts_with(effects.front().label, "ALTER")) {
    // The effect is not matched to a statement here, so the statements are tried in order and the
    // first one with a DROP action supplies the wording.
    for (const core::ScriptStatement& statement : statements) {
      if (auto drops = read_alter_drops(statement, context.dialect, backslash_escapes, ansi_quotes)) {
        return alter_table_confirmation(*drops, context);
      }
    }
  }

  if (effects.size() == 1) {
    const core::StatementEffect& effect = effects.front();
    const std::string object = effect.target.value_or("");
    switch (effect.kind) {
      case StatementEffectKind::UnfilteredWrite:
        return {"Run without a WHERE?",
                object.empty() ? fmt::format("This {} changes every row of the table.", effect.label)
                               : fmt::format("This {} changes every row of {}.", effect.label, object),
                "Run anyway", false};
      case StatementEffectKind::Destructive: {
        // Reached when no statement gave a readable ALTER TABLE with a DROP, so the texts of all
        // the statements are shown together under a general title.
        if (starts_with(effect.label, "ALTER")) {
          std::string all;
          for (const core::ScriptStatement& statement : statements) {
            if (!all.empty()) all += "\n";
            all += statement.text;
          }
          return {"Change table structure?",
                  fmt::format("This runs on {}. Review the full statement before continuing. VESK cannot undo this "
                              "change.\n\n{}",
                              env, all),
                  "Apply changes", true};
        }
        // Separates emptying a table from dropping an object; both are marked as dangerous.
        const bool empties = starts_with(effect.label, "TRUNCATE");
        return {fmt::format("{} {}?", empties ? "Empty" : "Drop", object),
                fmt::format("{} on {}. This can't be undone.", effect_line(effect), env),
                empties ? "Empty table" : "Drop", true};
      }
      case StatementEffectKind::OpaqueCode:
        return {fmt::format("Run {} on {}?", effect.label, env),
                fmt::format("{} Check what it changes before you run it.", effect_line(effect)), "Run anyway", false};
    }
  }

  // Used for several effects, and the title carries their number. One destructive effect among
  // them is enough to set danger for the whole dialog.
  ConfirmCopy copy{fmt::format("Run {} risky statements?", effects.size()), "", "Run anyway", false};
  for (const core::StatementEffect& effect : effects) {
    if (!copy.description.empty()) copy.description += "\n";
    copy.description += "• " + effect_line(effect);
    copy.danger = copy.danger || effect.kind == StatementEffectKind::Destructive;
  }
  copy.description += fmt::format("\n\nThis runs on {}.", env);
  return copy;
}

}  // namespace vesk::engine

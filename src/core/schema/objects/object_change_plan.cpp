/*
 * Turns a new definition, an edited one or a drop into the ordered statements that carry it out,
 * or refuses it. plan_object_change reads the engine's object list and hands it to
 * plan_object_change_in, which works from that list alone. There the object's presence in the list
 * tells an edit from a creation; the engine's limits are applied, the statements built, and
 * outside MySQL reads of the views are added as a check.
 */
#include "core/schema/objects/object_change_plan.h"

#include <algorithm>

#include "base/text/white_space.h"
#include "core/dialect/quoting.h"
#include "core/schema/objects/object_definition_check.h"
#include "core/sql/sql_words.h"
#include "core/sql/tokenizer.h"

namespace vesk::core {

namespace {

// The messages given here start with entries of object_refusal_starts, the list of refusals raised
// before a statement runs; a reworded start has to change there too.
VeskError refusal(std::string message) { return VeskError(ErrorKind::Other, std::move(message)); }

std::string qualified(SqlDialect dialect, const ObjectRef& object) {
  return quote_qualified(dialect, TableRef{object.schema, object.name});
}

constexpr const char* kMySqlObjectWarning =
    "MySQL/MariaDB DDL commits implicitly. Earlier steps may remain applied if a later step fails. The original "
    "definition is retained in this draft.";

Result<void> engine_refusal(SqlDialect dialect, const ObjectList& list, ObjectKind kind) {
  // The listed capabilities decide, not the dialect alone: a server of the MySQL dialect that
  // lists SEQUENCE passes.
  if (dialect == SqlDialect::MySql && kind == ObjectKind::Sequence &&
      std::find(list.capabilities.begin(), list.capabilities.end(), "SEQUENCE") == list.capabilities.end()) {
    return fail(refusal("This MySQL server uses AUTO_INCREMENT columns instead of sequence objects"));
  }
  if (kind == ObjectKind::MaterializedView) {
    return fail(refusal(
        "Materialized views can be inspected here. Replacing them requires reviewing their data and indexes in a SQL "
        "tab."));
  }
  if (dialect == SqlDialect::Sqlite &&
      (kind == ObjectKind::Function || kind == ObjectKind::Procedure || kind == ObjectKind::Sequence)) {
    return fail(refusal(
        "SQLite has no stored routines or standalone sequences. INTEGER PRIMARY KEY supplies generated identifiers."));
  }
  return {};
}

// An existing sequence keeps its counter only through ALTER.
Result<void> require_alter(std::string_view definition) {
  const auto text = base::trim_white_space(definition);
  // Compares the first six characters of the trimmed text in upper case, so "alter sequence s"
  // passes. A shorter text is simply unequal, as substr from position 0 takes what is there.
  if (ascii_upper(text.substr(0, 6)) != "ALTER ") {
    return fail(refusal("Use ALTER SEQUENCE to preserve its current counter. CREATE would replace its state."));
  }
  return {};
}

Result<std::vector<std::string>> redefinition_statements(SqlDialect dialect, const ObjectList& list,
                                                         const ObjectRef& object, const std::string& definition) {
  if (object.kind == ObjectKind::Sequence) {
    if (auto ok = require_alter(definition); !ok) return fail(std::move(ok.error()));
    return std::vector<std::string>{definition};
  }
  // Replacing in place avoids a drop, which would take the object's grants with it. On Postgres
  // this covers the kinds that get this far, on MySQL just views; the rest are dropped and created
  // again.
  const bool replace_in_place = dialect == SqlDialect::Postgres || (dialect == SqlDialect::MySql && object.kind == ObjectKind::View);
  if (replace_in_place) return std::vector<std::string>{with_or_replace(definition, dialect)};
  auto drop = object_drop_statement(dialect, object);
  if (!drop) return fail(std::move(drop.error()));
  std::vector<std::string> statements{std::move(*drop), definition};
  // Dropping an SQLite view drops its INSTEAD OF triggers with it.
  if (dialect == SqlDialect::Sqlite && object.kind == ObjectKind::View) {
    // The trigger texts come from the list read before the drop, and they run once the view exists
    // again. A view with two such triggers gives four statements: DROP, CREATE and the two trigger
    // definitions.
    for (const auto& trigger : triggers_owned_by(list.objects, object.schema, object.name)) {
      statements.push_back(trigger.definition);
    }
  }
  return statements;
}

}  // namespace

base::Async<Result<ObjectChangePlan>> plan_object_change(Engine& engine, ObjectChange change) {
  auto list = co_await engine.list_objects();
  if (!list) co_return fail(std::move(list.error()));
  co_return plan_object_change_in(engine.kind(), *list, std::move(change));
}

Result<ObjectChangePlan> plan_object_change_in(SqlDialect dialect, const ObjectList& list, ObjectChange change) {
  ObjectChangePlan plan;
  const auto found = std::find_if(list.objects.begin(), list.objects.end(),
                                  [&](const ObjectEntry& entry) { return entry.object == change.object; });
  if (found != list.objects.end()) plan.current = *found;
  // Stands before the branch on drop, so a kind the engine refuses cannot be dropped here either.
  if (auto ok = engine_refusal(dialect, list, change.object.kind); !ok) return fail(std::move(ok.error()));

  const bool drop = !change.definition;
  if (drop) {
    if (!plan.current) return fail(refusal("This object no longer exists"));
    if (!plan.current->dependents.empty()) {
      std::string detail;
      for (const auto& dependent : plan.current->dependents) {
        if (!detail.empty()) detail += "\n";
        detail += dependent;
      }
      return fail(refusal("Other objects depend on this definition")
                      .with_detail(std::move(detail))
                      .with_hint("Change those dependencies first. No CASCADE is added."));
    }
    auto statement = object_drop_statement(dialect, change.object);
    if (!statement) return fail(std::move(statement.error()));
    plan.statements.push_back(std::move(*statement));
  } else {
    if (auto ok = check_object_definition(dialect, change.object, *change.definition, plan.current); !ok) {
      return fail(std::move(ok.error()));
    }
    if (!plan.current) {
      // Runs as typed, with no OR REPLACE added, so a plain CREATE fails on a name taken meanwhile
      // instead of overwriting that object.
      plan.statements.push_back(*change.definition);
    } else {
      auto statements = redefinition_statements(dialect, list, change.object, *change.definition);
      if (!statements) return fail(std::move(statements.error()));
      plan.statements = std::move(*statements);
    }
  }

  if (dialect != SqlDialect::MySql) {
    // Every view must still read after the change; the run fails, and rolls
    // back, when one no longer does.
    for (const auto& entry : list.objects) {
      if (entry.object.kind != ObjectKind::View) continue;
      if (drop && entry.object == change.object) continue;
      // LIMIT 0 makes the server resolve the view's columns and tables without returning rows.
      plan.statements.push_back("SELECT * FROM " + qualified(dialect, entry.object) + " LIMIT 0");
    }
    // A new view is not in the list, so the loop above did not reach it. With three views listed,
    // creating a fourth gives four checks, editing one gives three and dropping one gives two.
    if (!drop && !plan.current && change.object.kind == ObjectKind::View) {
      plan.statements.push_back("SELECT * FROM " + qualified(dialect, change.object) + " LIMIT 0");
    }
  } else {
    plan.warnings.push_back(kMySqlObjectWarning);
  }
  if (!list.dependency_note.empty()) plan.warnings.push_back(list.dependency_note);

  plan.object = std::move(change.object);
  plan.definition = std::move(change.definition);
  plan.destructive = drop;
  plan.atomic = dialect != SqlDialect::MySql;
  return plan;
}

Result<std::string> object_drop_statement(SqlDialect dialect, const ObjectRef& object) {
  const std::string keyword(object_kind_keyword(object.kind));
  if (dialect == SqlDialect::Postgres) {
    if (object.kind == ObjectKind::Function || object.kind == ObjectKind::Procedure) {
      // Postgres routines can share a name and differ in their arguments, so the identity goes in
      // parentheses to pick one: an identity of "integer, text" ends the statement in (integer,
      // text).
      return "DROP " + keyword + " " + qualified(dialect, object) + "(" + object.identity + ")";
    }
    if (object.kind == ObjectKind::Trigger) {
      if (!object.owner) return fail(refusal("A PostgreSQL trigger needs its owning table"));
      // Postgres trigger names are unique per table, not per schema, so the trigger is named
      // without a schema and its table follows ON.
      return "DROP TRIGGER " + quote_ident(SqlDialect::Postgres, object.name) + " ON " +
             quote_qualified(dialect, *object.owner);
    }
  }
  return "DROP " + keyword + " " + qualified(dialect, object);
}

std::string with_or_replace(std::string_view definition, SqlDialect dialect) {
  const auto tokens = tokenize_sql(definition, dialect, no_session_backslash_escapes(dialect), false);
  std::vector<const SqlToken*> code;
  for (const auto& token : tokens) {
    // Comments and blanks are left out, so an OR that follows CREATE after a comment is still
    // found as the second token.
    if (!is_trivia(token.kind) && token.kind != SqlTokenKind::Semicolon) code.push_back(&token);
  }
  if (code.empty()) return std::string(definition);
  if (code.size() > 1) {
    const auto& second = *code[1];
    if (ascii_iequals(definition.substr(second.start, second.end - second.start), "OR")) {
      return std::string(definition);
    }
  }
  // Inserting after the first word keeps a leading comment and the typed spelling: "create view v
  // as select 1" becomes "create OR REPLACE view v as select 1". That word has to be CREATE, which
  // check_object_definition settles earlier in planning.
  const auto split = code.front()->end;
  return std::string(definition.substr(0, split)) + " OR REPLACE" + std::string(definition.substr(split));
}

std::vector<ObjectEntry> triggers_owned_by(std::span<const ObjectEntry> entries, std::string_view schema,
                                           std::string_view name) {
  std::vector<ObjectEntry> out;
  for (const auto& entry : entries) {
    // Names are compared exactly, case included, and triggers without an owner are passed over.
    if (entry.object.kind == ObjectKind::Trigger && entry.object.owner && entry.object.owner->schema == schema &&
        entry.object.owner->name == name) {
      out.push_back(entry);
    }
  }
  return out;
}

}  // namespace vesk::core

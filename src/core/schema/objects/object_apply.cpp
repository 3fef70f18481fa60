/*
 * Plans a change to a database object and runs it as one script. Applying plans again against the
 * current catalog and goes on when the object's entry still equals the reviewed one. object_script
 * then wraps the fresh statements for the dialect and splits them into the list handed to the
 * engine. Once the run has returned, its events are drained, and the first statement error comes
 * back with a hint from failure_hint.
 */
#include "core/schema/objects/object_apply.h"

#include <vector>

#include <fmt/format.h>

#include "base/async/cancel_handle.h"
#include "base/async/mpsc_channel.h"
#include "core/dialect/quoting.h"
#include "core/error/read_only_error.h"
#include "core/schema/objects/object_apply_texts.h"
#include "core/run/run_event.h"
#include "core/sql/sql_words.h"
#include "core/sql/statement_splitter.h"

namespace vesk::core {

namespace {

struct ObjectScript {
  std::vector<ScriptStatement> statements;
  std::size_t leading = 0;  // statements before the plan's own that are not counted as steps
};

ObjectScript object_script(SqlDialect dialect, const ObjectChangePlan& plan) {
  std::string joined;
  for (const auto& statement : plan.statements) {
    if (!joined.empty()) joined += ";\n";
    joined += statement;
  }
  std::string begin = "BEGIN;\n";
  if (dialect == SqlDialect::Postgres) {
    // An unqualified name in a typed definition would be created in the first
    // schema of the search path, not the object's: the object's schema goes
    // first for this transaction, the usual path after it for the names the
    // definition reads.
    std::string schema_literal;
    // The quoted schema name goes inside a single-quoted SQL string, so its own single quotes are
    // doubled: in o'b the quote becomes two. Left single, it would end the string early.
    for (char c : quote_ident(dialect, plan.object.schema) + ", ") {
      schema_literal += c;
      if (c == '\'') schema_literal += c;
    }
    // The last argument, true, makes the setting end with the transaction, so the connection gets
    // its usual path back.
    begin += "SELECT set_config('search_path', '" + schema_literal + "' || current_setting('search_path'), true);\n";
  }
  // On Postgres an atomic plan of one statement becomes four: BEGIN, set_config, the statement,
  // COMMIT. COMMIT has to stay last, as failure_hint knows it by its position.
  std::string script = plan.atomic ? begin + joined + ";\nCOMMIT;" : joined;
  std::size_t leading = 0;
  if (dialect == SqlDialect::MySql) {
    // The run connection's default database may be another one; an
    // unqualified name in the definition must land in the object's own.
    script = "USE " + quote_ident(dialect, plan.object.schema) + ";\n" + script;
    leading = 1;
  }
  return ObjectScript{split_statements(script, dialect, no_session_backslash_escapes(dialect), false), leading};
}

std::string failure_hint(const ObjectChangePlan& plan, const VeskError& error, std::size_t index,
                         std::size_t statement_count, std::uint64_t completed) {
  // With four statements COMMIT has index 3, and 3 + 1 == 4 picks this branch. A lost connection
  // picks it at any index, since the server's answer is missing.
  if (plan.atomic && (index + 1 == statement_count || error.kind == ErrorKind::Lost)) {
    return fmt::format("The connection or COMMIT failed. The outcome {}. Verify the database before retrying; your "
                       "draft is kept.",
                       object_outcome_unconfirmed);
  }
  if (plan.atomic) return fmt::format("The definition transaction was {}. Your draft is kept.", object_change_rolled_back);
  // Outside a transaction each finished step stays. On MySQL a script of USE, DROP, CREATE whose
  // CREATE fails gives completed = 1, as USE is not counted.
  return fmt::format("{}{} and may remain applied. Your original definition and draft are kept.", completed,
                     earlier_steps_completed_marker);
}

}  // namespace

base::Async<Result<ObjectChangePlan>> review_object_change(Engine& engine, ObjectRef object,
                                                           std::optional<std::string> definition) {
  ObjectChange change{std::move(object), std::move(definition)};
  co_return co_await plan_object_change(engine, std::move(change));
}

base::Async<Result<ApplyOutcome>> apply_object_change(Engine& engine, const ObjectChangePlan& plan) {
  if (engine.read_only()) co_return fail(read_only_error());
  ObjectChange change{plan.object, plan.definition};
  auto fresh = co_await plan_object_change(engine, std::move(change));
  if (!fresh) co_return fail(std::move(fresh.error()));
  // For an object that is still new both sides are absent and equal; one created under that name
  // in the meantime makes them differ.
  if (fresh->current != plan.current) {
    co_return fail(VeskError(ErrorKind::Other, "The object changed after review. Refresh and review the new definition."));
  }

  const auto script = object_script(engine.kind(), *fresh);
  // Events are read after run_script has returned, so the channel must hold them all; a bounded
  // one could fill up with nobody reading.
  auto [sender, receiver] = base::unbounded_channel<RunEvent>();
  base::CancelHandle cancel;
  auto run = co_await engine.run_script(script.statements, 1, 2, cancel, std::move(sender));
  if (!run) co_return fail(std::move(run.error()));

  std::uint64_t completed = 0;
  while (auto event = receiver.try_recv()) {
    const auto* finished = std::get_if<RunEvent::StatementFinished>(&event->value);
    if (!finished) continue;
    if (const auto* error = finished->result.error()) {
      VeskError failure = *error;
      auto hint = failure_hint(*fresh, failure, finished->index, script.statements.size(), completed);
      co_return fail(std::move(failure).replace_hint(std::move(hint)));
    }
    if (finished->result.outcome() && finished->index >= script.leading) ++completed;
  }
  if (run->stopped_at) {
    co_return fail(VeskError(ErrorKind::Other,
                             fmt::format("{}. Verify the database before retrying.", definition_change_unfinished)));
  }
  ApplyOutcome outcome;
  // Counts the plan's own statements, view checks included, but not the added BEGIN, set_config,
  // COMMIT or USE.
  outcome.completed_steps = fresh->statements.size();
  outcome.atomic = fresh->atomic;
  co_return outcome;
}

}  // namespace vesk::core

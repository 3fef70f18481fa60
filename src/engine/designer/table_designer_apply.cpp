/*
 * Takes a reviewed plan through to its result in two stages. The first marks the plan, waits for
 * the table's turn, and checks the connection, catalog version, editing lock and confirmations;
 * the turn is held until the second stage has ended. The second sends the plan to the core, words
 * the outcome, and settles the plan before it refreshes what the screens show. A plan is removed
 * once it can no longer be applied as reviewed, and kept with its mark cleared when another
 * attempt may succeed.
 */
#include "engine/designer/table_designer_apply.h"

#include <fmt/format.h>

#include <utility>

#include "base/async/task.h"
#include "base/async/timeout.h"
#include "base/runtime/run_blocking.h"
#include "base/text/white_space.h"
#include "engine/connections/connection_keys.h"
#include "engine/connections/database_labels.h"
#include "engine/designer/apply_activity.h"
#include "engine/designer/catalog_entry_version.h"
#include "engine/designer/object_outcome.h"
#include "engine/sessions/catalog_versions.h"
#include "engine/sessions/core_requests.h"
#include "engine/sessions/open_handles.h"
#include "engine/settings/settings_cache.h"
#include "engine/state/catalog_view_cache.h"
#include "engine/tables/table_states.h"

namespace vesk::engine {

namespace {

core::VeskError error_of(core::ErrorKind kind, std::string message, std::optional<std::string> hint = std::nullopt) {
  core::VeskError error(kind, std::move(message));
  if (hint) return std::move(error).with_hint(std::move(*hint));
  return error;
}

// The failure leaves it open whether the change reached the database.
bool outcome_in_doubt(const core::VeskError& error) {
  // Used twice: on an error in place of the core's answer, and on a failure reported inside that
  // answer.
  return error.kind == core::ErrorKind::Unreachable || error.kind == core::ErrorKind::Tls ||
         error.kind == core::ErrorKind::Lost || error.kind == core::ErrorKind::OutcomeUnknown ||
         is_worker_stopped(error);
}

// What the last guards read off the runtime: the saved connection, and
// whether a drop needs the typed name.
struct ApplyConfirmation {
  core::Result<void> connection;
  bool asks_for_name = false;
};

// Reads saved data, so it is run through run_blocking. A missing connection returns early, before
// the settings and label are read.
ApplyConfirmation read_confirmation(const EngineState& engine, const SchemaPlanEntry& entry) {
  ApplyConfirmation out;
  if (auto saved = find_saved_connection(engine, entry.connection_id); !saved) {
    out.connection = std::unexpected(std::move(saved.error()));
    return out;
  }
  if (entry.kind == PlanKind::DropTable) {
    out.asks_for_name = current_settings(engine).safety.confirm_drop_truncate ||
                        label_rules_for_connection(engine, entry.connection_id).drop == LabelDropRule::Always;
  }
  return out;
}

// Clears the plan's applying mark should the apply's task be aborted while
// it waits, so that the plan can be applied or discarded later.
class ReleaseOnUnwind {
 public:
  ReleaseOnUnwind(const EngineState& engine, std::uint64_t plan_id) : engine_(engine), plan_id_(plan_id) {}
  ReleaseOnUnwind(const ReleaseOnUnwind&) = delete;
  ReleaseOnUnwind& operator=(const ReleaseOnUnwind&) = delete;
  ~ReleaseOnUnwind() {
    if (armed_) finish_schema_plan(engine_, plan_id_, false);
  }
  // Called once the wait is over: the plan goes on to be applied, so its mark must stay set when
  // this object is destroyed.
  void dismiss() { armed_ = false; }

 private:
  const EngineState& engine_;
  std::uint64_t plan_id_ = 0;
  bool armed_ = true;
};

}  // namespace

// Only the typed side is trimmed, and case counts: " users " matches users, "Users" does not. When
// no name was asked for, whatever was typed passes.
bool typed_name_matches(bool asked, std::string_view table_name, std::string_view typed) {
  // A name with blanks around it is typed as it stands.
  return !asked || typed == table_name || base::trim_white_space(typed) == table_name;
}

// Message "A", detail "B" and hint "C" give "A: B C"; an absent part leaves out its separator too.
std::string error_full_text(const core::VeskError& error) {
  std::string text = error.message;
  if (error.detail) {
    text += ": ";
    text += *error.detail;
  }
  if (error.hint) {
    text += ' ';
    text += *error.hint;
  }
  return text;
}

base::Async<core::Result<SchemaApplyOutcome>> apply_designer_draft(EngineContext engine, ApplySchemaRequest request) {
  const std::uint64_t id = request.plan_id;
  // Marked before any wait, so that a second apply of this plan is refused
  // at once instead of running it again after the first.
  auto begun = begin_schema_apply(*engine, id);
  if (!begun) co_return std::unexpected(std::move(begun.error()));
  // Each refusal after the mark must settle the plan, or it would stay marked and block later
  // applies. `remove` is true when the plan itself is out of date, and false when the owner can
  // put the cause right and try again with the same plan.
  const auto refuse = [&engine, id](bool remove, core::VeskError error) {
    finish_schema_plan(*engine, id, remove);
    return std::unexpected(std::move(error));
  };
  // Then the table's turn: an apply of another plan of this table that ran
  // meanwhile has moved the catalog version, which the guards below see.
  std::optional<ApplyTurn> turn;
  {
    ReleaseOnUnwind release(*engine, id);
    turn.emplace(co_await engine->catalog->schema_plans->lock_applies(begun->handle, begun->plan.table));
    release.dismiss();
  }
  // The first copy was taken before the wait, so the guards work on the entry as it is stored now.
  auto stored = find_schema_plan(*engine, id);
  if (!stored) co_return std::unexpected(draft_unavailable_error());
  SchemaPlanEntry entry = std::move(*stored);

  if (!reviewed_connection_current(*engine, entry.handle, entry.connection_id, entry.entry_version)) {
    co_return refuse(true, reviewed_connection_closed_error());
  }
  if (editing_lock_state(*engine, entry.handle) == EditingAccess::Unavailable) {
    const SessionInfo info = open_session_info(*engine, entry.handle);
    co_return refuse(false, error_of(core::ErrorKind::Lost,
                                     info.detail.value_or("The connection to the database is not available")));
  }
  // Two plans for one table, both reviewed at version 7, show why this follows the turn: the first
  // applies and moves the version, then the second gets its turn, no longer finds 7, and is
  // refused instead of overwriting the first change.
  if (catalog_version(*engine, entry.handle) != entry.catalog_version) {
    co_return refuse(true, error_of(core::ErrorKind::Conflict, "The table changed after this draft was reviewed",
                                    "Your draft is kept. Refresh structure and review the SQL again."));
  }
  // The handle that editing goes through is kept, because the statements are sent on it and it may
  // differ from the handle the plan was reviewed on.
  const std::optional<std::uint64_t> editing = editing_allowed(*engine, entry.handle);
  if (!editing) {
    co_return refuse(false, error_of(core::ErrorKind::ReadOnly, entry.kind == PlanKind::CreateTable
                                                                    ? "Unlock editing before creating a table."
                                                                    : "Unlock editing before applying this draft."));
  }
  // The lambda owns copies of the engine context and the entry, so it does not depend on this
  // coroutine's locals while it runs elsewhere.
  auto read = [engine, entry] { return read_confirmation(*engine, entry); };
  ApplyConfirmation confirmation = co_await base::run_blocking(std::move(read));
  if (!confirmation.connection) co_return refuse(false, std::move(confirmation.connection.error()));
  if (entry.plan.destructive && !request.understood) {
    co_return refuse(false, error_of(core::ErrorKind::Other, "Confirm that you understand the effect on existing values first",
                                     "This change removes or rewrites stored data."));
  }
  // An absent typed name is compared as an empty string, so a drop that asks for the name is
  // refused without one.
  if (!typed_name_matches(confirmation.asks_for_name, entry.plan.table.name, request.typed_name.value_or(""))) {
    co_return refuse(false, error_of(core::ErrorKind::Other, "Type the table name to confirm",
                                     fmt::format("Type {} to drop it.", entry.plan.table.name)));
  }

  auto task = base::spawn(engine->executor, run_schema_plan(engine, std::move(entry), id, *editing));
  auto joined = co_await std::move(task).join();
  // The task ended without a result, so nothing tells how far the statements got; the plan is
  // removed and cannot be run a second time.
  if (!joined) {
    finish_schema_plan(*engine, id, true);
    co_return std::unexpected(core::VeskError::other("The database worker stopped"));
  }
  co_return std::move(*joined);
}

base::Async<core::Result<SchemaApplyOutcome>> run_schema_plan(EngineContext engine, SchemaPlanEntry entry,
                                                              std::uint64_t plan_id, std::uint64_t editing_handle) {
  // The activity spans the core's run and the settling of the plan, and is ended before the
  // refreshes below.
  ApplyActivity activity(*engine, entry.handle);
  const bool atomic = entry.engine != core::EngineKind::MySql;
  // A run the core can stop: a forced close of the connection cancels it on
  // the server and waits for its end, and its answer still says what became
  // of the change.
  core::requests::ApplySchemaDraft request{editing_handle, entry.plan};
  core::CoreRequest wrapped = core::cancellable(next_request_id(*engine), core::CoreRequest(std::move(request)));
  core::CoreReplyReceiver receiver = core::send_core_request(engine->core.requests, std::move(wrapped));
  auto applied = core::reply_as<core::requests::ApplySchemaDraft::Reply>(co_await core::await_core_reply(std::move(receiver)));

  core::ApplyOutcome run;
  if (applied) {
    run = std::move(*applied);
  } else if (outcome_in_doubt(applied.error())) {
    run.failure = std::move(applied.error());
  } else {
    // The core refused the request with a clear error. A conflict removes the plan as outdated;
    // other errors keep it for another try. The catalog version is left as it is.
    finish_schema_plan(*engine, plan_id, applied.error().kind == core::ErrorKind::Conflict);
    co_return std::unexpected(std::move(applied.error()));
  }

  SchemaApplyOutcome outcome;
  outcome.plan_id = plan_id;
  outcome.table = entry.plan.table;
  outcome.atomic = atomic;
  outcome.completed_steps = run.completed_steps;
  const std::uint64_t completed = run.completed_steps;
  if (!run.failure) {
    outcome.message = entry.kind == PlanKind::CreateTable ? "Table created. It opens in a new tab."
                                                          : "Change applied. Database navigation and structure are refreshing.";
  } else {
    const core::VeskError& failure = *run.failure;
    const std::string_view message = without_trailing_stops(failure.message);
    // Doubt is tested first, because neither "nothing was created" nor "rolled back" can be
    // claimed when the result is not known.
    if (outcome_in_doubt(failure)) {
      outcome.message = fmt::format(
          "{}. The outcome of this change is unknown: it may or may not have been applied. Check the table's structure "
          "before trying again.",
          message);
      outcome.unknown = true;
    } else if (entry.kind == PlanKind::CreateTable) {
      outcome.message = fmt::format("{}. Nothing was created; your draft is kept.", message);
    } else if (atomic) {
      outcome.message = fmt::format("{}. The complete change was rolled back. Your draft is kept.", error_full_text(failure));
      outcome.rolled_back = true;
    } else {
      outcome.message = fmt::format(
          "{}. {} statement(s) completed before the error. MySQL/MariaDB DDL may already be committed. Your draft is "
          "kept; refresh and review before retrying.",
          error_full_text(failure), completed);
      // On MySQL a failure at the very first statement is not partial, since no earlier statement
      // completed.
      outcome.partial = completed > 0;
      // The count of completed statements is also the zero-based index of the one that failed:
      // with 2 of 4 done, step 3 is reported with statements[2]. When all are counted as done
      // there is no statement to name, and the index would be out of range.
      if (completed < entry.plan.statements.size()) {
        outcome.failed_step = FailedStep{completed + 1, entry.plan.statements[completed]};
      }
    }
    outcome.error = failure;
  }
  const bool failed = run.failure.has_value();
  // The plan survives only a known failure that completed nothing. A MySQL plan that fails at its
  // third statement is removed, since running it again would repeat the first two.
  outcome.retained = failed && completed == 0 && !outcome.unknown;
  finish_schema_plan(*engine, plan_id, !outcome.retained);

  // A retained plan never gets here, so its catalog version still matches and it can be applied
  // again.
  if (completed > 0 || outcome.unknown) {
    outcome.catalog_version = bump_catalog_version(*engine, entry.handle);
  }
  activity.end();
  if (outcome.unknown) {
    // What the owner's table grids show may no longer match the table.
    if (editing_handle == entry.handle || editing_allowed(*engine, entry.handle) == editing_handle) {
      refresh_connection_tables(*engine, entry.handle);
    }
  } else if (run.listing) {
    // The apply read the tables right after its statements, in their round trip.
    keep_catalog_listing(*engine, entry.connection_id, *run.listing);
  } else if (completed > 0 || (failed && !atomic)) {
    (void)co_await base::with_timeout(catalog_refresh_limit, refresh_catalog(engine, entry.connection_id));
  }

  // The effect is what the plan would do to the table, so it is reported only when the run
  // succeeded.
  if (!failed) {
    switch (entry.effect.kind) {
      case PlanEffect::Kind::Renamed:
        outcome.renamed = entry.effect.renamed;
        break;
      case PlanEffect::Kind::Created:
        outcome.created = entry.plan.table;
        outcome.created_structure = std::move(run.created_structure);
        break;
      case PlanEffect::Kind::Dropped:
        outcome.dropped = true;
        break;
      case PlanEffect::Kind::Unchanged:
        break;
    }
  }
  co_return outcome;
}

}  // namespace vesk::engine

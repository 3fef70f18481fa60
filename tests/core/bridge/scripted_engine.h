/*
 * Implements the Engine interface without a database. The asynchronous operations all go through
 * play(), which logs the name, copies the script and then signals, throws, waits or hands back an
 * error; small wrappers turn that into each operation's result. An operation without a script
 * succeeds with a fixed value. SQL sessions share one fake connection, wrapped so that its closing
 * lands in the same log. Since a call works on its own copy, a script has to be set before the
 * call it is meant to shape.
 */
#pragma once
// An engine whose operations answer as a test scripts them: a value, an
// error, a wait until the test releases them, or a throw (a broken
// invariant). Every call is logged by operation name, in the order the core
// made them, together with the closing of the SQL sessions it opened.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/async/cancel_handle.h"
#include "core/catalog/engine_records.h"
#include "core/catalog/object_list.h"
#include "core/catalog/table_structure.h"
#include "core/dialect/save_plan.h"
#include "core/engine/engine.h"
#include "core/run/fake_run_connection.h"
#include "core/run/sql_session.h"
#include "core/schema/objects/object_change_plan.h"
#include "core/schema/schema_change.h"

namespace vesk::core::test {

// The parts combine in a fixed order: `throws` acts first and skips the wait and the error, and
// with `waits` the error comes back only after the release. With nothing set the operation
// succeeds at once.
struct OpScript {
  std::optional<VeskError> error;
  bool throws = false;
  bool waits = false;            // until `release` is cancelled
  // Copies of a handle share their state. That lets a test cancel or await the handle in the
  // stored script while the running call uses its copy.
  base::CancelHandle release;
  base::CancelHandle started;    // cancelled when the operation begins
};

class ScriptedEngine;

// A session connection that tells the engine's log when it closes.
class LoggingSessionConnection final : public RunConnection {
 public:
  // Both are kept as references, so the engine, which also owns the fake connection, has to
  // outlive every session it opened.
  LoggingSessionConnection(ScriptedEngine& engine, FakeRunConnection& fake) : engine_(engine), fake_(fake) {}
  SessionFlags session_flags() const override { return fake_.session_flags(); }
  base::Async<Result<void>> begin_read_only() override { return fake_.begin_read_only(); }
  base::Async<void> rollback() override { return fake_.rollback(); }
  base::Async<Result<StatementOutcome>> execute(const ScriptStatement& statement, bool read_only) override {
    return fake_.execute(statement, read_only);
  }
  base::Async<TransactionState> probe_transaction() override { return fake_.probe_transaction(); }
  base::Async<void> rollback_quietly() override { return fake_.rollback_quietly(); }
  // Defined at the end of the file, because it calls into ScriptedEngine, which is only declared
  // at this point.
  base::Async<void> close() override;
  base::Async<Result<void>> execute_text(std::string text) override { return fake_.execute_text(std::move(text)); }

 private:
  ScriptedEngine& engine_;
  FakeRunConnection& fake_;
};

class ScriptedEngine final : public Engine {
 public:
  // This and `tables` are copied when the operation is called and are read without the lock, so
  // change them only while no call can be starting.
  std::string version = "Fake 1.0";
  std::vector<TableEntry> tables{{"public", "a", false, {}}, {"public", "b", false, {}}, {"public", "c", true, {}}};
  // One connection serves all sessions of this engine, so what one session leaves behind in it is
  // seen by the next.
  FakeRunConnection session_connection;

  // Scripts an operation by name ("list_tables", "run_script", ...).
  OpScript& script(const std::string& op) {
    std::lock_guard lock(mutex_);
    // The first use of a name creates an empty script. References into a std::map survive later
    // insertions, so a test may hold on to this one while other operations are added.
    return scripts_[op];
  }

  // Returns a copy, so a test can compare it while the core goes on logging.
  std::vector<std::string> log() const {
    std::lock_guard lock(mutex_);
    return log_;
  }

  // Public so that a session connection can add its closing to the same ordered log.
  void note(std::string entry) {
    std::lock_guard lock(mutex_);
    log_.push_back(std::move(entry));
  }

  // Fixed, whatever engine the spec that led here had asked for.
  EngineKind kind() const override { return EngineKind::Postgres; }
  bool read_only() const override { return false; }

  base::Async<Result<void>> check_atomic_edits(TableRef) override { return act_void("check_atomic_edits"); }
  base::Async<Result<void>> export_rows(TableRef, std::vector<GridColumn>, const ExportRequest&, base::CancelHandle,
                                        base::BoundedSender<ExportRows>,
                                        base::UnboundedSender<core::TransferProgress>) override {
    return act_void("export_rows");
  }
  base::Async<Result<ObjectList>> list_objects() override { return act("list_objects", ObjectList{}); }
  base::Async<Result<ObjectChangePlan>> review_object_change(const ObjectRef&, std::optional<std::string>) override {
    return act("review_object_change", ObjectChangePlan{});
  }
  base::Async<Result<ApplyOutcome>> apply_object_change(const ObjectChangePlan&) override {
    return act("apply_object_change", ApplyOutcome{});
  }
  base::Async<Result<std::shared_ptr<SqlSession>>> open_sql_session(std::uint8_t, std::uint8_t, SessionHolder) override {
    return open_session();
  }
  base::Async<Result<std::string>> server_version() override { return act("server_version", version); }
  base::Async<Result<std::vector<TableEntry>>> list_tables() override { return act("list_tables", tables); }
  base::Async<Result<std::vector<GridColumn>>> grid_columns(TableRef) override {
    return act("grid_columns", std::vector<GridColumn>{});
  }
  base::Async<Result<TableStructure>> table_structure(TableRef) override {
    return act("table_structure", TableStructure{});
  }
  base::Async<Result<std::vector<TableForeignKey>>> foreign_keys() override {
    return act("foreign_keys", std::vector<TableForeignKey>{});
  }
  base::Async<Result<CatalogSnapshot>> all_columns() override { return act("all_columns", CatalogSnapshot{}); }
  base::Async<Result<SchemaChangePlan>> plan_schema_change(TableRef, const SchemaChange&) override {
    return act("plan_schema_change", SchemaChangePlan{});
  }
  base::Async<Result<SchemaChangePlan>> plan_schema_changes(TableRef, const std::vector<SchemaChange>&) override {
    return act("plan_schema_changes", SchemaChangePlan{});
  }
  base::Async<Result<ApplyOutcome>> apply_schema_plan(const SchemaChangePlan&) override {
    return act("apply_schema_plan", ApplyOutcome{});
  }
  // The count is 42 while estimate_row_count() answers 7, so a test can tell which of the two a
  // result came from.
  base::Async<Result<std::int64_t>> count_rows(TableRef, std::vector<GridColumn>, const TableFilter&) override {
    return act("count_rows", std::int64_t{42});
  }
  base::Async<Result<TablePage>> fetch_page(TableRef, std::vector<GridColumn>, const PageRequest&) override {
    return act("fetch_page", TablePage{});
  }
  base::Async<Result<std::vector<std::string>>> distinct_values(TableRef, std::string, std::uint32_t) override {
    return act("distinct_values", std::vector<std::string>{"x"});
  }
  base::Async<Result<EnumLabels>> enum_labels(TableRef) override { return act("enum_labels", EnumLabels{}); }
  base::Async<Result<RowSaveCounts>> save_table_rows(TableRef, std::vector<RowUpdate>, std::vector<RowInsert>,
                                                     std::vector<RowDelete>) override {
    return act("save_table_rows", RowSaveCounts{});
  }
  base::Async<Result<RowSaveCounts>> save_rows(const std::vector<TableEdits>&) override {
    return act("save_rows", RowSaveCounts{});
  }
  // The statements, the event channel and the limits are ignored, so no run events are sent; only
  // the cancel handle is used.
  base::Async<Result<RunSummary>> run_script(std::span<const ScriptStatement>, std::uint8_t, std::uint8_t,
                                             base::CancelHandle cancel, base::UnboundedSender<RunEvent>,
                                             ScriptRunFor = {}) override {
    return run(std::move(cancel));
  }
  base::Async<void> close_pool() override { return close(); }
  base::Async<Result<std::vector<RawRow>>> query_rows(std::string, std::vector<std::string>) override {
    return act("query_rows", std::vector<RawRow>{});
  }
  base::Async<Result<std::uint64_t>> execute_cancelable(std::string) override {
    return act("execute_cancelable", std::uint64_t{0});
  }
  base::Async<Result<std::optional<std::uint64_t>>> estimate_row_count(TableRef) override {
    return act("estimate_row_count", std::optional<std::uint64_t>(7));
  }
  base::Async<Result<std::optional<std::string>>> reread_row(TableRef, std::vector<GridColumn>,
                                                             std::vector<std::string>, std::string) override {
    return act("reread_row", std::optional<std::string>("cell"));
  }
  std::string debug_string() const override { return "ScriptedEngine"; }

 private:
  // Logs the call and plays its script. Copies the script first, so the
  // test may change it while the call waits.
  base::Async<std::optional<VeskError>> play(std::string op) {
    OpScript script;
    {
      // The lock covers only the log entry and the copy. Held across the wait below, it would
      // block script() and log(), which the test needs in order to look at a call in progress.
      std::lock_guard lock(mutex_);
      // Logged before the script plays, so calls that throw, wait or fail show up too.
      log_.push_back(op);
      script = scripts_[op];
    }
    // Signalled after the log entry is made, so a test that has awaited `started` will find the
    // call in the log.
    script.started.cancel();
    // Leaves as an exception instead of an error result, so it passes through the wrappers and
    // reaches the core's own handling.
    if (script.throws) throw std::logic_error("broken invariant in " + op);
    if (script.waits) co_await script.release.cancelled();
    co_return script.error;
  }

  // The value is taken at the call, before the script plays. Changing `tables` while list_tables
  // waits therefore does not alter that answer. If the script holds an error, the value is
  // dropped.
  template <class T>
  base::Async<Result<T>> act(std::string op, T value) {
    std::optional<VeskError> error = co_await play(std::move(op));
    if (error) co_return fail(std::move(*error));
    co_return value;
  }

  base::Async<Result<void>> act_void(std::string op) {
    std::optional<VeskError> error = co_await play(std::move(op));
    if (error) co_return fail(std::move(*error));
    co_return Result<void>();
  }

  base::Async<Result<std::shared_ptr<SqlSession>>> open_session() {
    std::optional<VeskError> error = co_await play("open_sql_session");
    if (error) co_return fail(std::move(*error));
    // The wrapper is new for each session, but the connection behind it is the engine's shared
    // one. A scripted error has already returned by now, so a failed open never logs a "session
    // close".
    OpenedRunConnection opened{std::make_unique<LoggingSessionConnection>(*this, session_connection),
                               session_connection.target};
    RunOptions options{true, true, false, false, EngineKind::Postgres};
    co_return std::make_shared<SqlSession>(std::make_shared<std::atomic<bool>>(false), options, std::move(opened));
  }

  // A script run that ends only when released, whatever its cancel says.
  base::Async<Result<RunSummary>> run(base::CancelHandle cancel) {
    std::optional<VeskError> error = co_await play("run_script");
    // Reached after success and after a scripted error alike, but not after a scripted throw.
    cancel.finish();
    if (error) co_return fail(std::move(*error));
    co_return RunSummary{};
  }

  base::Async<void> close() {
    // The operation returns no result, so an error in this script is dropped; a wait or a throw
    // still takes effect.
    co_await play("close_pool");
  }

  // Mutable because log() is const and still has to lock.
  mutable std::mutex mutex_;
  std::map<std::string, OpScript> scripts_;
  std::vector<std::string> log_;
};

inline base::Async<void> LoggingSessionConnection::close() {
  // This function is not a coroutine, so the note is written as soon as close() is called, before
  // its result is awaited and before the fake connection is closed.
  engine_.note("session close");
  return fake_.close();
}

}  // namespace vesk::core::test

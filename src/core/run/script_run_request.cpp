/*
 * Runs a script on an open connection, either directly on the engine or, for an atomic request, as
 * one wrapped transaction. The atomic path checks the statements, wraps them, then races the
 * engine's run against a relay that turns the wrapped run's events back into the caller's view. A
 * caller that stops listening cancels the atomic run through the request's own cancel handle. Both
 * paths end in the same rewrite of network errors.
 */
#include "core/run/script_run_request.h"

#include "base/async/race.h"
#include "core/error/read_only_error.h"
#include "core/run/atomic_script.h"
#include "core/run/listener_gone.h"

namespace vesk::core {

namespace {

// Changes only the kind and the message; a hint or detail already on the error stays. Other kinds,
// such as a refused atomic check, pass through untouched.
Result<RunSummary> as_connection_lost(Result<RunSummary> result) {
  if (!result && (result.error().kind == ErrorKind::Unreachable || result.error().kind == ErrorKind::Tls)) {
    result.error().kind = ErrorKind::Lost;
    result.error().message = "Connection lost";
  }
  return result;
}

base::Async<Result<void>> check_atomic_request(Engine& engine, const ScriptRunRequest& request) {
  if (engine.read_only() || request.access == 0) co_return fail(read_only_error());
  const EngineKind kind = engine.kind();
  // Checked before the MySQL table query, so a script refused for its text costs no round trip.
  if (Result<void> checked = check_atomic_statements(request.statements, kind); !checked) co_return checked;
  if (kind != EngineKind::MySql) co_return Result<void>();
  // Only InnoDB can roll a change back; any other engine keeps what an
  // atomic run meant to undo.
  const AtomicTableRefs refs = collect_atomic_table_refs(request.statements, kind);
  std::string sql(mysql_base_tables_sql);
  std::vector<std::string> no_params;
  Result<std::vector<RawRow>> rows = co_await engine.query_rows(std::move(sql), std::move(no_params));
  if (!rows) co_return fail(std::move(rows.error()));
  co_return check_atomic_storage_engines(refs, *rows);
}

base::Async<void> relay_atomic_events(base::UnboundedReceiver<RunEvent>& internal, std::size_t count,
                                      const ScriptRunRequest& request) {
  while (std::optional<RunEvent> event = co_await internal.recv()) {
    // A failed relay only asks for the cancel and keeps receiving, so the events of the stopping
    // run are still taken off the channel.
    if (!relay_atomic_event(count, request.events, std::move(*event))) request.cancel.cancel();
  }
  // Returning here would win the race and cut the engine's run short.
  co_await wait_forever();
}

base::Async<Result<RunSummary>> run_atomic(Engine& engine, const ScriptRunRequest& request) {
  if (Result<void> checked = co_await check_atomic_request(engine, request); !checked) {
    co_return fail(std::move(checked.error()));
  }
  // Must outlive the race below, since the engine's run reads these statements while it goes on.
  const std::vector<ScriptStatement> wrapped = wrap_atomic_script(request.statements);
  const std::size_t count = request.statements.size();
  // Holding a sender here keeps the internal channel open until every event
  // of the run has been relayed.
  auto [internal_sender, internal] = base::unbounded_channel<RunEvent>();
  // The owner's statements hold no transaction command (checked above), so
  // allowing them lets exactly the wrapper's BEGIN and COMMIT run, also when
  // the owner turned transaction commands off.
  const std::uint8_t wrapper_allowed = 1;
  auto raced = co_await base::race(
      engine.run_script(wrapped, wrapper_allowed, request.access, request.cancel, internal_sender, request.run_for),
      relay_atomic_events(internal, count, request));
  // The relay never finishes, so the engine's run is the only possible winner and index 0 is
  // always the one held.
  Result<RunSummary> result = std::get<0>(std::move(raced));
  // The race can end with events still queued that the relay had no turn to take; they are passed
  // on before the summary returns.
  while (auto event = internal.try_recv()) {
    if (!relay_atomic_event(count, request.events, std::move(*event))) request.cancel.cancel();
  }
  if (!result) co_return result;
  co_return atomic_caller_summary(count, std::move(*result));
}

}  // namespace

bool relay_atomic_event(std::size_t count, const base::UnboundedSender<RunEvent>& events, RunEvent event) {
  std::optional<RunEvent> shown = atomic_caller_event(count, std::move(event));
  // An event hidden from the caller sends nothing, so the channel is asked directly; a gone
  // listener is then noticed during the wrapper's steps too.
  if (!shown) return !events.is_closed();
  return events.send(std::move(*shown));
}

base::Async<Result<RunSummary>> run_script_request(const OpenConnections& connections, ScriptRunRequest request) {
  Result<EngineHandle> engine = connections.find_open_connection(request.connection_key);
  if (!engine) co_return fail(std::move(engine.error()));
  if (!request.atomic) {
    co_return as_connection_lost(co_await (*engine)->run_script(request.statements, request.transaction_commands,
                                                                request.access, request.cancel, request.events,
                                                                request.run_for));
  }
  co_return as_connection_lost(co_await run_atomic(**engine, request));
}

}  // namespace vesk::core

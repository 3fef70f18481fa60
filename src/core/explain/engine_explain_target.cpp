#include "core/explain/engine_explain_target.h"

#include "base/async/mpsc_channel.h"

namespace vesk::core {

namespace {

bool transaction_open(std::uint8_t state) {
  return state == static_cast<std::uint8_t>(TransactionState::InTransaction) ||
         state == static_cast<std::uint8_t>(TransactionState::FailedTransaction);
}

// The engine's access byte: a refused write runs read only, an absent or
// allowed one as written.
std::uint8_t access_of(std::optional<bool> write_permission) { return write_permission == false ? 0 : 2; }

}  // namespace

ExplainRun read_explain_events(base::UnboundedReceiver<RunEvent>& events, std::optional<std::size_t> first_not_run) {
  ExplainRun run;
  run.first_not_run = first_not_run;
  while (auto event = events.try_recv()) {
    const auto* finished = std::get_if<RunEvent::StatementFinished>(&event->value);
    if (finished == nullptr) continue;
    if (const VeskError* error = finished->result.error()) {
      run.last_error = *error;
    } else if (const StatementOutcome* outcome = finished->result.outcome()) {
      if (const auto* rows = std::get_if<RowsOutcome>(&outcome->result)) {
        run.last_rows = ResultSet{rows->columns, rows->rows, rows->truncated};
      }
    }
  }
  return run;
}

EngineExplainTarget::EngineExplainTarget(EngineHandle engine, std::shared_ptr<SqlSession> session,
                                         base::CancelHandle cancel)
    : engine_(std::move(engine)), session_(std::move(session)), cancel_(std::move(cancel)) {}

EngineKind EngineExplainTarget::kind() const { return engine_->kind(); }

bool EngineExplainTarget::read_only() const { return engine_->read_only(); }

base::Async<Result<std::string>> EngineExplainTarget::server_version() { return engine_->server_version(); }

base::Async<std::optional<bool>> EngineExplainTarget::session_in_transaction() {
  if (!session_) co_return std::nullopt;
  auto guard = co_await session_->lock.lock();
  // A closed session holds no transaction; the run on it fails by itself.
  co_return transaction_open(session_->tx_state);
}

base::Async<Result<ExplainRun>> EngineExplainTarget::run_on_session(std::vector<ScriptStatement> statements,
                                                                    base::CancelHandle cancel) {
  auto [sender, receiver] = base::unbounded_channel<RunEvent>();
  // The wrapping's own BEGIN, SAVEPOINT and ROLLBACK must run even when the
  // tab turned transaction commands off.
  const bool transaction_commands = true;
  auto ran = co_await run_on_sql_session(session_, statements, transaction_commands, std::move(cancel),
                                         std::move(sender));
  if (!ran) co_return fail(std::move(ran.error()));
  co_return read_explain_events(receiver, ran->stopped_at);
}

base::Async<Result<ExplainRun>> EngineExplainTarget::run(std::vector<ScriptStatement> statements,
                                                         std::optional<bool> write_permission) {
  if (session_) co_return co_await run_on_session(std::move(statements), cancel_);
  auto [sender, receiver] = base::unbounded_channel<RunEvent>();
  const std::uint8_t transaction_commands = 1;
  auto ran = co_await engine_->run_script(statements, transaction_commands, access_of(write_permission), cancel_,
                                          std::move(sender));
  if (!ran) co_return fail(std::move(ran.error()));
  co_return read_explain_events(receiver, ran->stopped_at);
}

base::Async<Result<ExplainRun>> EngineExplainTarget::run_cleanup(std::vector<ScriptStatement> statements) {
  if (!session_) co_return ExplainRun{};
  // A handle of its own: the request's may have fired, and the clean-up must
  // still undo what the analyzed statement did.
  base::CancelHandle own;
  co_return co_await run_on_session(std::move(statements), std::move(own));
}

base::Async<Result<bool>> EngineExplainTarget::uses_innodb(TableRef table) {
  auto checked = co_await engine_->check_atomic_edits(std::move(table));
  if (checked) co_return true;
  // The check refuses a table it cannot roll back with kind Other; anything
  // else is a failure to ask.
  if (checked.error().kind == ErrorKind::Other) co_return false;
  co_return fail(std::move(checked.error()));
}

}  // namespace vesk::core

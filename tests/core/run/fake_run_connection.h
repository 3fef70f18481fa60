#pragma once
// A scriptable run connection and cancel target for the run loop, the SQL
// session and the script runs: each statement text can answer an outcome or
// an error, wait until the cancel target stops it, or ignore the cancel.
// Every call is written to `log`, so tests can see what reached the "server".

#include <functional>
#include <map>
#include <ostream>
#include <type_traits>
#include <variant>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/async/cancel_handle.h"
#include "base/async/timeout.h"
#include "base/runtime/runtime.h"
#include "core/cancel/cancel_target.h"
#include "core/engine/run_connection.h"
#include "core/run/run_event.h"
#include "core/run/transaction_words.h"
#include "core/sql/script_statement.h"

namespace vesk::core::test {

struct FakeStatement {
  enum class Kind {
    Answer,         // `outcome`, or `error` when set
    WaitForCancel,  // runs until the cancel target is called, then fails "Stopped"
    WaitForRelease, // runs until `release` is cancelled, then answers
    IgnoreCancel,   // never ends
  };
  Kind kind = Kind::Answer;
  std::optional<StatementOutcome> outcome;  // absent: Done with the statement's first word
  std::optional<VeskError> error;
  std::function<void()> on_start;
  std::function<void()> on_end;  // when it answers
  base::CancelHandle release;
};

class FakeCancelTarget;

class FakeRunConnection final : public RunConnection {
 public:
  FakeRunConnection();

  std::map<std::string, FakeStatement> statements;
  std::map<std::string, int> failing_texts;  // execute_text: failures left; -1 fails always
  std::optional<TransactionState> probe_answer;  // absent: what the fake tracked
  bool probe_hangs = false;
  std::optional<VeskError> restore_error;
  bool restore_ends = false;  // the restore ends an open transaction
  std::size_t sent = 0;       // statements of the run sent ahead of their turn, from its first
  SessionFlags flags;
  std::vector<std::string> log;
  std::shared_ptr<FakeCancelTarget> target;
  TransactionState state = TransactionState::NoTransaction;

  SessionFlags session_flags() const override { return flags; }
  base::Async<Result<void>> begin_read_only() override;
  base::Async<void> rollback() override;
  base::Async<Result<StatementOutcome>> execute(const ScriptStatement& statement, bool read_only) override;
  base::Async<TransactionState> probe_transaction() override;
  base::Async<void> rollback_quietly() override;
  base::Async<void> close() override;
  base::Async<Result<void>> execute_text(std::string text) override;
  base::Async<Result<void>> restore_session() override;
  bool restore_ends_transaction() const override { return restore_ends; }
  void restore_with_next_read() override { log.push_back("restore next"); }
  std::size_t sent_ahead() const override { return sent; }

  // The running statement, stopped by the cancel target.
  base::CancelHandle stop_signal;

 private:
  void track(const std::string& text, bool failed);
};

class FakeCancelTarget final : public CancelTarget {
 public:
  explicit FakeCancelTarget(FakeRunConnection& connection) : connection_(connection) {}
  base::Async<void> cancel() override {
    ++attempts;
    connection_.log.push_back("cancel");
    connection_.stop_signal.cancel();
    co_return;
  }
  int attempts = 0;

 private:
  FakeRunConnection& connection_;
};

inline FakeRunConnection::FakeRunConnection() : target(std::make_shared<FakeCancelTarget>(*this)) {}

inline base::Async<Result<void>> FakeRunConnection::begin_read_only() {
  log.push_back("begin_read_only");
  state = TransactionState::InTransaction;
  co_return Result<void>();
}

inline base::Async<void> FakeRunConnection::rollback() {
  log.push_back("rollback");
  state = TransactionState::NoTransaction;
  co_return;
}

inline base::Async<Result<StatementOutcome>> FakeRunConnection::execute(const ScriptStatement& statement,
                                                                        bool read_only) {
  log.push_back((read_only ? "execute ro: " : "execute: ") + statement.text);
  stop_signal = base::CancelHandle();
  FakeStatement script;
  if (auto found = statements.find(statement.text); found != statements.end()) script = found->second;
  if (script.on_start) script.on_start();
  switch (script.kind) {
    case FakeStatement::Kind::Answer:
      break;
    case FakeStatement::Kind::WaitForCancel:
      co_await stop_signal.cancelled();
      track(statement.text, true);
      if (script.on_end) script.on_end();
      co_return fail(VeskError(ErrorKind::Cancelled, "Stopped"));
    case FakeStatement::Kind::WaitForRelease:
      co_await script.release.cancelled();
      break;
    case FakeStatement::Kind::IgnoreCancel:
      co_await base::CancelHandle().cancelled();
      break;
  }
  track(statement.text, script.error.has_value());
  if (script.on_end) script.on_end();
  if (script.error) co_return fail(*script.error);
  if (script.outcome) co_return *script.outcome;
  co_return StatementOutcome{DoneOutcome{leading_words(statement.text, SqlDialect::Postgres).first()}, {}};
}

inline base::Async<TransactionState> FakeRunConnection::probe_transaction() {
  log.push_back("probe");
  if (probe_hangs) co_await base::CancelHandle().cancelled();
  co_return probe_answer.value_or(state);
}

inline base::Async<void> FakeRunConnection::rollback_quietly() {
  log.push_back("rollback_quietly");
  state = TransactionState::NoTransaction;
  co_return;
}

inline base::Async<void> FakeRunConnection::close() {
  log.push_back("close");
  co_return;
}

inline base::Async<Result<void>> FakeRunConnection::execute_text(std::string text) {
  log.push_back("text: " + text);
  if (auto found = failing_texts.find(text); found != failing_texts.end() && found->second != 0) {
    if (found->second > 0) --found->second;
    co_return fail(VeskError(ErrorKind::Other, "The database returned an error"));
  }
  co_return Result<void>();
}

inline base::Async<Result<void>> FakeRunConnection::restore_session() {
  log.push_back("restore");
  if (restore_error) co_return fail(*restore_error);
  if (restore_ends) state = TransactionState::NoTransaction;
  co_return Result<void>();
}

// A PostgreSQL-like idea of the transaction: what the probe answers unless
// told otherwise.
inline void FakeRunConnection::track(const std::string& text, bool failed) {
  const LeadingWords words = leading_words(text, SqlDialect::Postgres);
  if (opens_transaction(words)) {
    state = TransactionState::InTransaction;
  } else if (ends_transaction(words)) {
    state = TransactionState::NoTransaction;
  } else if (failed && state == TransactionState::InTransaction) {
    state = TransactionState::FailedTransaction;
  }
}

// Hands the calls on to a fake the test keeps, so that the fake and its log
// outlive a session that closes and drops its connection.
class ForwardingConnection final : public RunConnection {
 public:
  explicit ForwardingConnection(RunConnection& to) : to_(to) {}
  SessionFlags session_flags() const override { return to_.session_flags(); }
  base::Async<Result<void>> begin_read_only() override { return to_.begin_read_only(); }
  base::Async<void> rollback() override { return to_.rollback(); }
  base::Async<Result<StatementOutcome>> execute(const ScriptStatement& statement, bool read_only) override {
    return to_.execute(statement, read_only);
  }
  base::Async<TransactionState> probe_transaction() override { return to_.probe_transaction(); }
  base::Async<void> rollback_quietly() override { return to_.rollback_quietly(); }
  base::Async<void> close() override { return to_.close(); }
  base::Async<Result<void>> execute_text(std::string text) override { return to_.execute_text(std::move(text)); }
  base::Async<Result<void>> restore_session() override { return to_.restore_session(); }
  bool restore_ends_transaction() const override { return to_.restore_ends_transaction(); }
  void restore_with_next_read() override { to_.restore_with_next_read(); }

 private:
  RunConnection& to_;
};

// Whether the run behind the handle has been marked finished: its wait ends
// at once. The limit only keeps a missing mark from stalling the test; a
// loaded machine may take far longer than "at once" to say so.
inline bool run_finished(base::Runtime& runtime, const base::CancelHandle& cancel) {
  return runtime.block_on(base::with_timeout(std::chrono::seconds(10), cancel.wait())).has_value();
}

// Everything queued on a receiver, in order.
template <class Receiver>
std::vector<RunEvent> drain(Receiver& receiver) {
  std::vector<RunEvent> events;
  while (auto event = receiver.try_recv()) events.push_back(std::move(*event));
  return events;
}

inline std::vector<ScriptStatement> script(std::initializer_list<const char*> texts) {
  std::vector<ScriptStatement> out;
  std::uint32_t line = 1;
  for (const char* text : texts) {
    out.push_back({text, line, line});
    ++line;
  }
  return out;
}

inline StatementOutcome done(const char* label) { return StatementOutcome{DoneOutcome{label}, {}}; }

inline StatementOutcome capped_rows() {
  return StatementOutcome{RowsOutcome{{ResultColumn{"n", "int4", std::nullopt, false}}, {Row{Cell{"1"}}}, true}, {}};
}

inline RunEvent started(std::size_t index) { return RunEvent{RunEvent::StatementStarted{index}}; }
inline RunEvent warning(std::string text) { return RunEvent{RunEvent::Warning{std::move(text)}}; }
inline RunEvent skipped(std::size_t index, SkipReason reason, std::uint32_t line) {
  return RunEvent{RunEvent::StatementFinished{StatementResult{reason}, index, 0, line}};
}

// The finished event with its elapsed time zeroed, for comparisons.
inline std::vector<RunEvent> without_times(std::vector<RunEvent> events) {
  for (RunEvent& event : events) {
    if (auto* finished = std::get_if<RunEvent::StatementFinished>(&event.value)) finished->elapsed_ms = 0;
  }
  return events;
}

inline RunEvent finished(StatementResult result, std::size_t index, std::uint32_t line) {
  return RunEvent{RunEvent::StatementFinished{std::move(result), index, 0, line}};
}

}  // namespace vesk::core::test

namespace vesk::core {

// Readable failures: one line per event.
[[maybe_unused]] static void PrintTo(const RunEvent& event, std::ostream* os) {
  std::visit(
      [os](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, RunEvent::StatementStarted>) {
          *os << "started " << e.index;
        } else if constexpr (std::is_same_v<E, RunEvent::StatementFinished>) {
          *os << "finished " << e.index << " line " << e.line << " ms " << e.elapsed_ms << ": ";
          if (const VeskError* error = e.result.error()) *os << "error " << debug_string(*error);
          if (const SkipReason* reason = e.result.skipped()) *os << "skipped " << static_cast<int>(*reason);
          if (e.result.outcome() != nullptr) *os << "outcome variant " << e.result.outcome()->result.index();
        } else if constexpr (std::is_same_v<E, RunEvent::Warning>) {
          *os << "warning " << e.text;
        } else if constexpr (std::is_same_v<E, RunEvent::ExtraResults>) {
          *os << "extra " << e.index << " sets " << e.sets.size();
        } else {
          *os << "wrapper " << e.label << (e.error ? " " + debug_string(*e.error) : std::string());
        }
      },
      event.value);
}

}  // namespace vesk::core

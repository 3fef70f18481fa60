/*
 * Records the script runs and queries it receives, and answers them from fields a test sets
 * beforehand. A run goes through a forwarding connection to the one fake held here, so its log can
 * still be read after the run has closed its connection. OneOpenConnection hands such an engine to
 * code that looks connections up by key.
 */
#pragma once
// An engine whose script runs go through the real run loop on a fake
// connection; every operation a script request does not use throws.

#include <optional>
#include <string>
#include <vector>

#include "core/engine/open_connections.h"
#include "core/run/fake_run_connection.h"
#include "core/run/fresh_connection_run.h"
#include "support/stub_engine.h"

namespace vesk::core::test {

class FakeEngine : public StubEngine {
 public:
  explicit FakeEngine(EngineKind kind, bool read_only = false)
      : StubEngine(kind, read_only, "not used by script runs") {}

  // Runs refer to this member instead of copying it, so the engine must outlive them. Its log and
  // transaction state carry over from one run to the next.
  FakeRunConnection connection;
  std::optional<VeskError> open_error;   // run_script fails to open its connection
  // Returned by copy for every query, whatever its SQL, until the test replaces it.
  Result<std::vector<RawRow>> query_answer = std::vector<RawRow>{};
  std::vector<std::string> queries;
  struct RunCall {
    std::vector<ScriptStatement> statements;
    std::uint8_t transaction_commands = 0;
    std::uint8_t access = 0;
  };
  std::vector<RunCall> runs;

  base::Async<Result<RunSummary>> run_script(std::span<const ScriptStatement> statements,
                                             std::uint8_t transaction_commands, std::uint8_t access,
                                             base::CancelHandle cancel, base::UnboundedSender<RunEvent> events,
                                             ScriptRunFor = {}) override {
    // Recorded before the connection opens, so a run that fails with open_error is listed too. The
    // statements are copied because the span does not own them.
    runs.push_back(RunCall{{statements.begin(), statements.end()}, transaction_commands, access});
    // A run may write only if it asks for access and the engine is not read-only.
    RunOptions options{access != 0 && !read_only_, transaction_commands != 0, true, true, kind_};
    auto opening = open();
    co_return co_await run_script_on_fresh_connection(std::move(opening), statements, options, std::move(cancel),
                                                      std::move(events));
  }

  base::Async<Result<std::vector<RawRow>>> query_rows(std::string sql, std::vector<std::string>) override {
    queries.push_back(std::move(sql));
    co_return query_answer;
  }

  std::string debug_string() const override { return "FakeEngine"; }

 private:
  // The fake's own cancel target goes along with the connection, so a cancel shows up in the same
  // log as the statements.
  base::Async<Result<OpenedRunConnection>> open() {
    if (open_error) co_return fail(*open_error);
    co_return OpenedRunConnection{std::make_unique<ForwardingConnection>(connection), connection.target};
  }
};

// The registry with one open connection, "c1".
class OneOpenConnection final : public OpenConnections {
 public:
  explicit OneOpenConnection(EngineHandle engine) : engine_(std::move(engine)) {}
  Result<EngineHandle> find_open_connection(std::string_view key) const override {
    if (key != "c1") return fail(VeskError(ErrorKind::Lost, "That connection is closed"));
    return engine_;
  }

 private:
  EngineHandle engine_;
};

}  // namespace vesk::core::test

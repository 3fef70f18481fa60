#pragma once
// The explain target of an open connection: its `Engine`, and the query
// tab's SQL session when the explain runs on one.

#include <memory>

#include "base/async/cancel_handle.h"
#include "core/engine/engine.h"
#include "core/explain/explain_target.h"
#include "core/run/sql_session.h"

namespace vesk::core {

class EngineExplainTarget final : public ExplainTarget {
 public:
  // `session` may be empty; `cancel` is the request's and stops every run
  // but the clean-up.
  EngineExplainTarget(EngineHandle engine, std::shared_ptr<SqlSession> session, base::CancelHandle cancel);

  EngineKind kind() const override;
  bool read_only() const override;
  base::Async<Result<std::string>> server_version() override;
  base::Async<std::optional<bool>> session_in_transaction() override;
  base::Async<Result<ExplainRun>> run(std::vector<ScriptStatement> statements,
                                      std::optional<bool> write_permission) override;
  base::Async<Result<ExplainRun>> run_cleanup(std::vector<ScriptStatement> statements) override;
  base::Async<Result<bool>> uses_innodb(TableRef table) override;

 private:
  base::Async<Result<ExplainRun>> run_on_session(std::vector<ScriptStatement> statements, base::CancelHandle cancel);

  EngineHandle engine_;
  std::shared_ptr<SqlSession> session_;
  base::CancelHandle cancel_;
};

// The last result set and the last error among a run's events.
ExplainRun read_explain_events(base::UnboundedReceiver<RunEvent>& events, std::optional<std::size_t> first_not_run);

}  // namespace vesk::core

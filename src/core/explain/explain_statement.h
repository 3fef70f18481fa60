#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/async/async.h"
#include "base/async/cancel_handle.h"
#include "core/engine/open_connections.h"
#include "core/error/vesk_error.h"
#include "core/explain/explain_plan.h"
#include "core/explain/explain_target.h"

namespace vesk::core {

// Explains one statement on `target`, with ANALYZE when asked. An analyzed
// statement really runs: on a connection that may write it runs inside a
// transaction or savepoint that is always rolled back, and a data change is
// analyzed only when `write_permission` is explicitly allowed (absent counts
// as refused) and, on MySQL and MariaDB, only when every table it may write
// is InnoDB, since other storage engines keep their changes.
base::Async<Result<ExplainPlan>> explain_on_target(ExplainTarget& target, std::string sql, bool analyze,
                                                   std::optional<bool> write_permission);

struct SqlSession;

struct ExplainRequest {
  std::string connection_id;
  std::string sql;
  bool analyze = false;
  std::optional<bool> write_permission;
  std::shared_ptr<SqlSession> session;  // the query tab's, when it has one; the explain then runs on it
  base::CancelHandle cancel;
};

// Explains the request's statement on its open connection.
base::Async<Result<ExplainPlan>> explain_statement(const OpenConnections& connections, ExplainRequest request);

}  // namespace vesk::core

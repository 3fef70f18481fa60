#pragma once
// The replies of runQuery, runState, stopRun, transactionState, beginTx,
// commit, rollback and explain.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/json/value.h"
#include "server/wire/danger_dto.h"
#include "server/wire/encode/reply_sink.h"
#include "server/wire/encode/reply_type.h"
#include "server/wire/error_dto.h"
#include "server/wire/job_payload.h"

namespace vesk::server {

struct ConfirmCopyDto {
  std::string title;
  std::string description;
  std::string ok_text;
  bool danger = false;  // show the confirming action as dangerous
};

namespace run_query {
struct Started {
  std::uint64_t job_id = 0;
};
struct NeedsConfirm {
  std::vector<DangerDto> dangers;
  ConfirmCopyDto confirm;
};
struct NeedsParams {
  std::vector<std::string> names;
  std::map<std::string, std::string> remembered;  // written in byte order of the names
};
}  // namespace run_query

// Tagged by "status": "started", "needsConfirm", "needsParams".
using RunQueryResult = std::variant<run_query::Started, run_query::NeedsConfirm, run_query::NeedsParams>;

struct TransactionStateResult {
  TabTransactionDto transaction;
  bool busy = false;
};

struct StopRunResult {
  std::uint64_t stopped = 0;
};

struct RunSnapshotDto {
  std::uint64_t job_id = 0;
  std::string sql;
  std::int64_t ran_at = 0;
  std::uint32_t statements = 0;
  std::vector<StatementHeaderDto> results;
  std::vector<std::string> warnings;
  std::vector<std::string> activity;
  std::optional<RunSummaryDto> summary;
  std::optional<TabTransactionDto> transaction;
  bool settled = false;
  std::optional<std::uint64_t> seq;
  std::optional<bool> offline;  // left out when not known
};

struct RunStateResult {
  bool running = false;
  bool busy = false;
  std::optional<std::uint64_t> job_id;
  std::optional<RunSnapshotDto> run;
  TabTransactionDto transaction;
};

struct TransactionCommandResult {
  TabTransactionDto transaction;
  std::vector<std::string> warnings;
};

struct PlanMetricDto {
  std::string name;
  std::string value;
};

struct PlanNodeDto {
  std::uint32_t depth = 0;
  std::string title;
  std::string explanation;
  std::vector<PlanMetricDto> metrics;
};

namespace explain_reply {
struct Plan {
  std::string statement;
  bool analyzed = false;
  std::vector<PlanNodeDto> nodes;
  std::string native;
  std::optional<TabTransactionDto> session;
  std::optional<ErrorDto> error;
};
struct NeedsApproval {
  std::string statement;
  std::string message;
  std::optional<std::string> detail;
  std::optional<std::string> hint;
};
}  // namespace explain_reply

// Tagged by "status": "plan", "needsApproval".
using ExplainResult = std::variant<explain_reply::Plan, explain_reply::NeedsApproval>;

VESK_REPLY_TYPE(ConfirmCopyDto);
VESK_REPLY_TYPE(RunQueryResult);
VESK_REPLY_TYPE(TransactionStateResult);
VESK_REPLY_TYPE(StopRunResult);
VESK_REPLY_TYPE(RunSnapshotDto);
VESK_REPLY_TYPE(RunStateResult);
VESK_REPLY_TYPE(TransactionCommandResult);
VESK_REPLY_TYPE(PlanMetricDto);
VESK_REPLY_TYPE(PlanNodeDto);
VESK_REPLY_TYPE(ExplainResult);

// The key "offline" of an object being written: true or false, or null
// when not known. `RunSnapshotDto` writes it only when known.
void write_offline_field(ReplySink& sink, std::optional<bool> offline);

// beginTx, commit, rollback: the state after the command, or the "refused"
// error carrying the command's own refusal text.
std::expected<base::json::Value, ErrorDto> transaction_command_reply(
    const std::expected<TransactionCommandResult, std::string>& outcome);

}  // namespace vesk::server

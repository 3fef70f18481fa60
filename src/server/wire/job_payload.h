#pragma once
// A job's payload on the wire: what a job just did (a statement finished,
// rows arrived, a file grew, a tool ended), tagged by "type", with the
// records nested in it. Written by the reply writers, and read back from the
// JSON the job registry keeps before it leaves the server.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/json/value.h"
#include "server/params/params_type.h"
#include "server/params/table_ref_dto.h"
#include "server/wire/encode/reply_type.h"

namespace vesk::engine {
struct JobKind;
}

namespace vesk::server {

using params::TableRefDto;

struct ColumnOriginDto {
  std::string schema;
  std::string table;
  std::string column;
  bool view = false;  // the source is a view
  friend bool operator==(const ColumnOriginDto&, const ColumnOriginDto&) = default;
};

struct ColumnHeaderDto {
  std::string name;
  std::string type_name;
  std::optional<ColumnOriginDto> origin;  // left out when absent
  friend bool operator==(const ColumnHeaderDto&, const ColumnHeaderDto&) = default;
};

// "rows", "changed", "done", "error", "skipped".
enum class StatementKindDto : std::uint8_t { Rows, Changed, Done, Error, Skipped };

struct RunErrorDto {
  std::string kind;
  std::string message;
  std::string primary;
  std::optional<std::string> secondary;
  bool monospace = false;
  std::optional<std::string> hint;
  std::optional<std::string> detail;
  std::optional<std::uint32_t> line;
  std::optional<std::uint32_t> column;
  std::optional<std::uint32_t> length;
  std::optional<std::uint32_t> column_utf16;
  std::optional<std::uint32_t> length_utf16;
  friend bool operator==(const RunErrorDto&, const RunErrorDto&) = default;
};

struct StatementHeaderDto {
  std::uint32_t index = 0;
  std::uint32_t statement = 0;
  std::uint32_t set = 0;
  std::uint32_t start_line = 0;
  std::uint32_t end_line = 0;
  StatementKindDto kind = StatementKindDto::Done;
  std::vector<ColumnHeaderDto> columns;
  std::uint64_t row_count = 0;
  bool capped = false;
  std::uint64_t elapsed_ms = 0;
  std::string message;
  std::string footer;
  std::optional<std::string> command;
  std::optional<std::uint64_t> affected;
  std::optional<RunErrorDto> error;
  std::optional<std::string> skipped;
  std::optional<std::string> empty_table;
  friend bool operator==(const StatementHeaderDto&, const StatementHeaderDto&) = default;
};

struct RunSummaryDto {
  std::uint64_t total_ms = 0;
  std::int64_t ran_at = 0;
  std::optional<std::uint32_t> stopped_at;
  bool cancelled = false;
  bool timed_out = false;
  std::optional<std::uint64_t> timeout_secs;
  std::uint64_t statements_ran = 0;
  std::string footer;
  std::string finished;
  std::optional<std::uint32_t> stopped_at_line;
  std::optional<std::uint32_t> selected;
  bool changes_catalog = false;
  friend bool operator==(const RunSummaryDto&, const RunSummaryDto&) = default;
};

// "idle", "open", "failed", "closed".
enum class TransactionStateDto : std::uint8_t { Idle, Open, Failed, Closed };

struct TabTransactionDto {
  TransactionStateDto state = TransactionStateDto::Idle;
  std::uint64_t pending_statements = 0;
  bool session_open = false;
  std::optional<std::string> notice;
  friend bool operator==(const TabTransactionDto&, const TabTransactionDto&) = default;
};

namespace payload {

#define VESK_PAYLOAD_EQ(T) friend bool operator==(const T&, const T&) = default

struct Session {
  std::string phase;
  VESK_PAYLOAD_EQ(Session);
};
struct Started {
  std::uint32_t statement = 0;
  std::optional<std::int64_t> ran_at;  // left out when absent
  VESK_PAYLOAD_EQ(Started);
};
struct Statement {
  std::uint32_t index = 0;
  StatementHeaderDto result;
  VESK_PAYLOAD_EQ(Statement);
};
struct Extra {
  std::uint32_t statement = 0;
  std::uint32_t count = 0;
  VESK_PAYLOAD_EQ(Extra);
};
struct Warning {
  std::string message;
  VESK_PAYLOAD_EQ(Warning);
};
struct Wrapper {
  std::string command;
  bool ok = false;
  bool outcome_unknown = false;
  std::string message;
  std::optional<std::string> warning;
  VESK_PAYLOAD_EQ(Wrapper);
};
struct Summary {
  std::string outcome;  // "completed", "cancelled", "failed", "timedOut"
  RunSummaryDto summary;
  std::optional<TabTransactionDto> transaction;
  VESK_PAYLOAD_EQ(Summary);
};
struct Rows {
  std::uint64_t run = 0;
  std::uint32_t index = 0;
  std::uint64_t loaded = 0;
  std::uint64_t added = 0;
  bool capped = false;
  VESK_PAYLOAD_EQ(Rows);
};
struct Count {
  std::uint64_t run = 0;
  std::uint32_t index = 0;
  std::uint64_t total = 0;
  VESK_PAYLOAD_EQ(Count);
};
struct Progress {
  std::uint64_t rows = 0;
  VESK_PAYLOAD_EQ(Progress);
};
struct Exported {
  std::uint64_t rows = 0;
  std::uint64_t bytes = 0;
  std::string path;
  VESK_PAYLOAD_EQ(Exported);
};
struct Notice {
  std::string message;
  VESK_PAYLOAD_EQ(Notice);
};
struct ImportProgress {
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  VESK_PAYLOAD_EQ(ImportProgress);
};
struct Imported {
  std::uint64_t rows = 0;
  std::string message;
  TableRefDto table;
  bool created = false;
  VESK_PAYLOAD_EQ(Imported);
};
struct Retargeted {
  TableRefDto table;
  bool created = false;
  bool cancelled = false;
  std::string message;
  VESK_PAYLOAD_EQ(Retargeted);
};
struct BackupStarted {
  std::string operation;  // "backup" or "restore"
  std::string tool;
  std::string path;
  std::string message;
  VESK_PAYLOAD_EQ(BackupStarted);
};
struct BackupProgress {
  std::uint64_t bytes = 0;
  VESK_PAYLOAD_EQ(BackupProgress);
};
struct BackupExited {
  std::string tool;
  std::string status;  // "success", "signal", "failed"
  std::optional<std::int32_t> code;
  std::optional<std::int32_t> signal;
  VESK_PAYLOAD_EQ(BackupExited);
};
struct BackupDone {
  std::string operation;
  std::string message;
  std::string path;
  std::optional<std::uint64_t> bytes;
  VESK_PAYLOAD_EQ(BackupDone);
};
struct Other {
  VESK_PAYLOAD_EQ(Other);
};

#undef VESK_PAYLOAD_EQ

}  // namespace payload

// The twenty kinds, in wire order.
using JobPayloadDto =
    std::variant<payload::Session, payload::Started, payload::Statement, payload::Extra, payload::Warning,
                 payload::Wrapper, payload::Summary, payload::Rows, payload::Count, payload::Progress,
                 payload::Exported, payload::Notice, payload::ImportProgress, payload::Imported, payload::Retargeted,
                 payload::BackupStarted, payload::BackupProgress, payload::BackupExited, payload::BackupDone,
                 payload::Other>;

VESK_REPLY_TYPE(params::Text);
VESK_REPLY_TYPE(TableRefDto);
VESK_REPLY_TYPE(ColumnOriginDto);
VESK_REPLY_TYPE(ColumnHeaderDto);
VESK_REPLY_TYPE(StatementKindDto);
VESK_REPLY_TYPE(RunErrorDto);
VESK_REPLY_TYPE(StatementHeaderDto);
VESK_REPLY_TYPE(RunSummaryDto);
VESK_REPLY_TYPE(TransactionStateDto);
VESK_REPLY_TYPE(TabTransactionDto);
VESK_REPLY_TYPE(JobPayloadDto);

// A stored payload as it leaves the server: its "type" renamed by the job's
// kind (an import's "progress" is "importProgress"; a backup's or restore's
// "started", "progress", "exited" and "done" take the "backup" names), then
// read back. Anything that does not read as one of the kinds, or repeats a
// key, is `Other`. The stored payload is not changed.
JobPayloadDto job_payload_type(const engine::JobKind& kind, const base::json::Value& stored);

// The reading alone, without renaming.
JobPayloadDto read_job_payload(base::json::Value payload);

}  // namespace vesk::server

namespace vesk::server::params {

VESK_PARAMS_TYPE(server::ColumnOriginDto);
VESK_PARAMS_TYPE(server::ColumnHeaderDto);
VESK_PARAMS_TYPE(server::StatementKindDto);
VESK_PARAMS_TYPE(server::RunErrorDto);
VESK_PARAMS_TYPE(server::StatementHeaderDto);
VESK_PARAMS_TYPE(server::RunSummaryDto);
VESK_PARAMS_TYPE(server::TransactionStateDto);
VESK_PARAMS_TYPE(server::TabTransactionDto);
VESK_PARAMS_TYPE(server::JobPayloadDto);

}  // namespace vesk::server::params

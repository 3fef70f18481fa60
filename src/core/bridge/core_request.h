#pragma once
// Everything the engine side asks of the core: one `CoreRequest` per message
// on the core request channel, answered once with a `CoreReply` or a
// `VeskError`.
//
// A request kind is a record in `requests` with its `kind` number and the
// `Reply` it answers. Adding a kind: add its record here and to `CoreRequest`,
// its reply type to `CoreReply` (each type once), and its handling to
// `dispatch_core_request` or, for a registered kind, to the bridge loop.

#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/async/mpsc_channel.h"
#include "base/async/oneshot.h"
#include "core/admin/database_entry.h"
#include "core/admin/server_role.h"
#include "core/admin/server_session.h"
#include "core/admin/server_stats.h"
#include "core/bridge/tunnel_guard.h"
#include "core/catalog/engine_records.h"
#include "core/catalog/grid_column.h"
#include "core/catalog/object_list.h"
#include "core/catalog/table_ref.h"
#include "core/catalog/table_structure.h"
#include "core/dialect/filter.h"
#include "core/dialect/row_edits.h"
#include "core/dialect/save_plan.h"
#include "core/dialect/table_queries.h"
#include "core/engine/connection_settings.h"
#include "core/engine/engine.h"
#include "core/error/vesk_error.h"
#include "core/explain/explain_plan.h"
#include "core/run/run_event.h"
#include "core/run/sql_session.h"
#include "core/schema/objects/object_change_plan.h"
#include "core/schema/schema_change.h"
#include "core/sql/script_statement.h"
#include "core/transfer/import/import_statements.h"
#include "core/transfer/search/database_search.h"
#include "core/transfer/transfer_done.h"
#include "core/transfer/transfer_job.h"
#include "core/transfer/transfer_progress.h"

namespace vesk::core {

// The kinds in their fixed numbering.
enum class CoreRequestKind : std::uint8_t {
  TestConnection = 0,
  ListDatabasesForSpec = 1,
  OpenConnection = 2,
  CloseConnection = 3,
  ListTables = 4,
  TableColumns = 5,
  TableStructure = 6,
  AllColumns = 7,
  ListObjects = 8,
  OpenSqlSession = 9,
  Explain = 10,
  RunOnSession = 11,
  CloseSqlSession = 12,
  ReviewObjectDefinition = 13,
  ApplyObjectDefinition = 14,
  PrepareImport = 15,
  ImportRows = 16,
  ExportRows = 17,
  PlanTableDraft = 18,
  PlanSchemaBatch = 19,
  ApplySchemaDraft = 20,
  CountRows = 21,
  FetchTablePage = 22,
  DistinctValues = 23,
  ApplyRowBatch = 24,
  SaveRowEdits = 25,
  RunScriptAtomic = 26,
  RunScript = 27,
  Cancel = 28,
  SetPageRequests = 29,
  Cancellable = 30,
  EstimateRowCount = 31,
  EnumLabels = 32,
  ReadCell = 33,
  ListDatabases = 34,
  ListServerSessions = 35,
  EndServerSession = 36,
  ListRoles = 37,
  ServerStatistics = 38,
  SearchStart = 39,
  ForgetPageKey = 40,
  StreamRows = 41,
};

inline constexpr int core_request_kind_count = 42;

// The answer of a request that has nothing to report.
using Done = std::monostate;

// What opening a connection found out.
struct OpenFacts {
  std::string server_version;
  std::uint64_t table_count = 0;
  std::uint64_t open_ms = 0;  // whole milliseconds the open took
  std::optional<TunnelFacts> tunnel;

  friend bool operator==(const OpenFacts&, const OpenFacts&) = default;
};

struct OpenedConnection {
  std::uint64_t connection = 0;  // the new connection handle
  OpenFacts facts;
};

struct OpenedSqlSession {
  std::uint64_t session = 0;
};

// A page read that a newer page of the same grid may make pointless.
struct PageGuard {
  std::uint64_t page_key = 0;
  std::uint64_t sequence = 0;
  std::uint64_t request_id = 0;
};

struct CoreRequest;

namespace requests {

// The fields the three opening kinds share.
struct OpenFields {
  std::optional<std::string> password;
  std::optional<std::string> ssh_secret;             // SSH password or key passphrase
  std::optional<std::string> approved_fingerprint;   // an SSH host key the owner just approved
  ConnectionSpec spec;
};

struct TestConnection {
  static constexpr CoreRequestKind kind = CoreRequestKind::TestConnection;
  using Reply = OpenFacts;
  OpenFields open;
};

struct ListDatabasesForSpec {
  static constexpr CoreRequestKind kind = CoreRequestKind::ListDatabasesForSpec;
  using Reply = std::vector<DatabaseEntry>;
  OpenFields open;
};

struct OpenConnection {
  static constexpr CoreRequestKind kind = CoreRequestKind::OpenConnection;
  using Reply = OpenedConnection;
  OpenFields open;
};

struct CloseConnection {
  static constexpr CoreRequestKind kind = CoreRequestKind::CloseConnection;
  using Reply = Done;
  std::uint64_t connection = 0;
};

struct ListTables {
  static constexpr CoreRequestKind kind = CoreRequestKind::ListTables;
  using Reply = std::vector<TableEntry>;
  std::uint64_t connection = 0;
};

struct TableColumns {
  static constexpr CoreRequestKind kind = CoreRequestKind::TableColumns;
  using Reply = std::vector<GridColumn>;
  std::uint64_t connection = 0;
  TableRef table;
};

struct TableStructure {
  static constexpr CoreRequestKind kind = CoreRequestKind::TableStructure;
  using Reply = core::TableStructure;
  std::uint64_t connection = 0;
  TableRef table;
};

struct AllColumns {
  static constexpr CoreRequestKind kind = CoreRequestKind::AllColumns;
  using Reply = CatalogSnapshot;
  std::uint64_t connection = 0;
};

struct ListObjects {
  static constexpr CoreRequestKind kind = CoreRequestKind::ListObjects;
  using Reply = ObjectList;
  std::uint64_t connection = 0;
};

struct OpenSqlSession {
  static constexpr CoreRequestKind kind = CoreRequestKind::OpenSqlSession;
  using Reply = OpenedSqlSession;
  std::uint64_t connection = 0;
  std::uint8_t transaction_commands = 0;
  std::uint8_t access = 0;
  // An agent's session waits for a place behind every run of the owner's.
  SessionHolder holder = SessionHolder::Owner;
};

// One statement's plan, on the connection or, when `session` is given, on
// that SQL session of the connection. A data change is analyzed only with
// `write_permission` explicitly allowed: absent counts as refused.
struct Explain {
  static constexpr CoreRequestKind kind = CoreRequestKind::Explain;
  using Reply = ExplainPlan;
  std::uint64_t connection = 0;
  std::uint64_t run_id = 0;
  std::string sql;
  bool analyze = false;
  std::optional<bool> write_permission;
  std::optional<std::uint64_t> session;
};

struct RunOnSession {
  static constexpr CoreRequestKind kind = CoreRequestKind::RunOnSession;
  using Reply = SessionRunResult;
  std::uint64_t session = 0;
  std::uint64_t run_id = 0;
  base::UnboundedSender<RunEvent> events;
  std::vector<ScriptStatement> statements;
  bool transaction_commands = false;
  // Put the session back as it was opened after the run (an agent's session).
  bool restore_session = false;
  RowKeeping keeping{};
};

// Reads the rows of one plain read once and sends them on `pieces` a piece
// at a time: on the named SQL session, which must belong to the connection,
// or without one on a read-only session of its own, opened for the reading
// and closed after it.
struct StreamRows {
  static constexpr CoreRequestKind kind = CoreRequestKind::StreamRows;
  using Reply = StreamedRows;
  std::uint64_t connection = 0;
  std::optional<std::uint64_t> session;
  std::uint64_t run_id = 0;
  std::string sql;
  base::BoundedSender<RowPiece> pieces;
};

struct CloseSqlSession {
  static constexpr CoreRequestKind kind = CoreRequestKind::CloseSqlSession;
  using Reply = Done;
  std::uint64_t session = 0;
};

// An object definition (absent: drop the object) reviewed into a plan.
struct ReviewObjectDefinition {
  static constexpr CoreRequestKind kind = CoreRequestKind::ReviewObjectDefinition;
  using Reply = ObjectChangePlan;
  std::uint64_t connection = 0;
  ObjectRef object;
  std::optional<std::string> definition;
};

struct ApplyObjectDefinition {
  static constexpr CoreRequestKind kind = CoreRequestKind::ApplyObjectDefinition;
  using Reply = ApplyOutcome;
  std::uint64_t connection = 0;
  ObjectChangePlan plan;
};

// One change of a table's design planned as DDL.
struct PlanTableDraft {
  static constexpr CoreRequestKind kind = CoreRequestKind::PlanTableDraft;
  using Reply = SchemaChangePlan;
  std::uint64_t connection = 0;
  TableRef table;
  SchemaChange change;
};

struct PlanSchemaBatch {
  static constexpr CoreRequestKind kind = CoreRequestKind::PlanSchemaBatch;
  using Reply = SchemaChangePlan;
  std::uint64_t connection = 0;
  TableRef table;
  std::vector<SchemaChange> changes;
};

struct ApplySchemaDraft {
  static constexpr CoreRequestKind kind = CoreRequestKind::ApplySchemaDraft;
  using Reply = ApplyOutcome;
  std::uint64_t connection = 0;
  SchemaChangePlan plan;
};

// Checks rows against the table and builds the import's statements.
struct PrepareImport {
  static constexpr CoreRequestKind kind = CoreRequestKind::PrepareImport;
  using Reply = PreparedImport;
  std::uint64_t connection = 0;
  TableRef table;
  ImportRowSet rows;
  std::optional<std::vector<std::string>> key_columns;  // upsert key; absent for append
};

// The transfer's own request names its connection by key; the core fills
// the key in from `connection`.
struct ImportRows {
  static constexpr CoreRequestKind kind = CoreRequestKind::ImportRows;
  using Reply = TransferDone;
  std::uint64_t connection = 0;
  std::uint64_t run_id = 0;
  ImportRowsRequest import;
  base::UnboundedSender<TransferProgress> progress;
};

struct ExportRows {
  static constexpr CoreRequestKind kind = CoreRequestKind::ExportRows;
  using Reply = TransferDone;
  std::uint64_t connection = 0;
  std::uint64_t run_id = 0;
  TableExportRequest export_request;
  base::UnboundedSender<TransferProgress> progress;
};

struct CountRows {
  static constexpr CoreRequestKind kind = CoreRequestKind::CountRows;
  using Reply = std::int64_t;
  std::uint64_t connection = 0;
  TableRef table;
  std::vector<GridColumn> columns;
  TableFilter filter;
};

struct FetchTablePage {
  static constexpr CoreRequestKind kind = CoreRequestKind::FetchTablePage;
  using Reply = TablePage;
  std::uint64_t connection = 0;
  TableRef table;
  std::vector<GridColumn> columns;
  PageRequest page;
  std::optional<PageGuard> guard;
};

struct DistinctValues {
  static constexpr CoreRequestKind kind = CoreRequestKind::DistinctValues;
  using Reply = std::vector<std::string>;
  std::uint64_t connection = 0;
  TableRef table;
  std::string column;
  std::uint32_t limit = 0;
};

// The staged edits of one table, saved in one transaction.
struct ApplyRowBatch {
  static constexpr CoreRequestKind kind = CoreRequestKind::ApplyRowBatch;
  using Reply = RowSaveCounts;
  std::uint64_t connection = 0;
  TableRef table;
  std::vector<RowUpdate> updates;
  std::vector<RowInsert> inserts;
  std::vector<RowDelete> deletes;
  // The key columns the rows were staged under (`TableEdits::key_columns`).
  std::vector<std::string> key_columns;
};

// The staged edits of several tables, saved in one transaction.
struct SaveRowEdits {
  static constexpr CoreRequestKind kind = CoreRequestKind::SaveRowEdits;
  using Reply = RowSaveCounts;
  std::uint64_t connection = 0;
  std::vector<TableEdits> edits;
};

// A script on a connection of its own; the atomic kind runs it as one
// transaction that the core opens and commits itself.
template <CoreRequestKind K>
struct ScriptRequest {
  static constexpr CoreRequestKind kind = K;
  using Reply = RunSummary;
  std::uint64_t connection = 0;
  std::uint64_t run_id = 0;
  std::uint8_t transaction_commands = 0;
  std::uint8_t access = 0;
  base::UnboundedSender<RunEvent> events;
  std::vector<ScriptStatement> statements;
  ScriptRunFor run_for{};
};

using RunScriptAtomic = ScriptRequest<CoreRequestKind::RunScriptAtomic>;
using RunScript = ScriptRequest<CoreRequestKind::RunScript>;

struct Cancel {
  static constexpr CoreRequestKind kind = CoreRequestKind::Cancel;
  using Reply = Done;
  std::uint64_t run_id = 0;
};

struct SetPageRequests {
  static constexpr CoreRequestKind kind = CoreRequestKind::SetPageRequests;
  using Reply = Done;
  std::uint64_t page_key = 0;
  std::uint64_t sequence = 0;
  std::vector<std::uint64_t> request_ids;
};

// Runs the wrapped request as a run that a `Cancel` of `run_id` stops; the
// answer is the wrapped request's.
struct Cancellable {
  static constexpr CoreRequestKind kind = CoreRequestKind::Cancellable;
  std::uint64_t run_id = 0;
  std::unique_ptr<CoreRequest> wrapped;
};

struct EstimateRowCount {
  static constexpr CoreRequestKind kind = CoreRequestKind::EstimateRowCount;
  using Reply = std::optional<std::uint64_t>;
  std::uint64_t connection = 0;
  TableRef table;
};

struct EnumLabels {
  static constexpr CoreRequestKind kind = CoreRequestKind::EnumLabels;
  using Reply = core::EnumLabels;
  std::uint64_t connection = 0;
  TableRef table;
};

// One cell of the row with the given key; absent for SQL NULL.
struct ReadCell {
  static constexpr CoreRequestKind kind = CoreRequestKind::ReadCell;
  using Reply = std::optional<std::string>;
  std::uint64_t connection = 0;
  TableRef table;
  std::vector<GridColumn> columns;
  std::vector<std::string> key;
  std::string column;
};

struct ListDatabases {
  static constexpr CoreRequestKind kind = CoreRequestKind::ListDatabases;
  using Reply = std::vector<DatabaseEntry>;
  std::uint64_t connection = 0;
};

struct ListServerSessions {
  static constexpr CoreRequestKind kind = CoreRequestKind::ListServerSessions;
  using Reply = std::vector<ServerSession>;
  std::uint64_t connection = 0;
};

// Ends a server session, or with `cancel` set only its running statement;
// answers whether the server signalled it.
struct EndServerSession {
  static constexpr CoreRequestKind kind = CoreRequestKind::EndServerSession;
  using Reply = bool;
  std::uint64_t connection = 0;
  std::string session_id;
  bool cancel = false;
};

struct ListRoles {
  static constexpr CoreRequestKind kind = CoreRequestKind::ListRoles;
  using Reply = std::vector<ServerRole>;
  std::uint64_t connection = 0;
};

struct ServerStatistics {
  static constexpr CoreRequestKind kind = CoreRequestKind::ServerStatistics;
  using Reply = ServerStats;
  std::uint64_t connection = 0;
};

struct SearchStart {
  static constexpr CoreRequestKind kind = CoreRequestKind::SearchStart;
  using Reply = SearchSummary;
  std::uint64_t connection = 0;
  std::uint64_t run_id = 0;
  DatabaseSearchRequest search;
  base::UnboundedSender<SearchEvent> events;
};

struct ForgetPageKey {
  static constexpr CoreRequestKind kind = CoreRequestKind::ForgetPageKey;
  using Reply = Done;
  std::uint64_t page_key = 0;
};

}  // namespace requests

struct CoreRequest {
  using Kinds = std::variant<requests::TestConnection, requests::ListDatabasesForSpec, requests::OpenConnection,
                             requests::CloseConnection, requests::ListTables, requests::TableColumns,
                             requests::TableStructure, requests::AllColumns, requests::ListObjects,
                             requests::OpenSqlSession, requests::RunOnSession, requests::CloseSqlSession,
                             requests::ReviewObjectDefinition, requests::ApplyObjectDefinition,
                             requests::PrepareImport, requests::ImportRows, requests::ExportRows, requests::PlanTableDraft,
                             requests::PlanSchemaBatch, requests::ApplySchemaDraft, requests::CountRows, requests::FetchTablePage, requests::DistinctValues,
                             requests::ApplyRowBatch, requests::SaveRowEdits, requests::RunScriptAtomic,
                             requests::RunScript, requests::Cancel, requests::SetPageRequests,
                             requests::Cancellable, requests::EstimateRowCount, requests::EnumLabels,
                             requests::ReadCell, requests::ListDatabases, requests::ListServerSessions,
                             requests::EndServerSession, requests::ListRoles, requests::ServerStatistics,
                             requests::SearchStart, requests::ForgetPageKey, requests::Explain,
                             requests::StreamRows>;

  template <class R>
    requires(!std::same_as<std::remove_cvref_t<R>, CoreRequest>)
  CoreRequest(R request) : value(std::move(request)) {}  // NOLINT: every request kind converts

  Kinds value;
};

// Every answer a request may give; `Done` for those with nothing to report.
using CoreReply =
    std::variant<Done, OpenFacts, OpenedConnection, std::vector<DatabaseEntry>, std::vector<TableEntry>,
                 std::vector<GridColumn>, core::TableStructure, CatalogSnapshot, ObjectList, OpenedSqlSession,
                 SessionRunResult, std::int64_t, TablePage, std::vector<std::string>, RowSaveCounts, RunSummary,
                 std::optional<std::uint64_t>, core::EnumLabels, std::optional<std::string>, PreparedImport,
                 TransferDone, SearchSummary, ObjectChangePlan, ApplyOutcome, SchemaChangePlan,
                 std::vector<ServerSession>, bool, std::vector<ServerRole>, ServerStats, ExplainPlan,
                 StreamedRows>;

using CoreReplySlot = base::OneshotSender<Result<CoreReply>>;
using CoreReplyReceiver = base::OneshotReceiver<Result<CoreReply>>;

// One message of the core request channel.
struct CoreMessage {
  CoreRequest request;
  CoreReplySlot reply;
};

// A request's result as a reply.
template <class T>
Result<CoreReply> to_core_reply(Result<T> result) {
  if (!result) return std::unexpected(std::move(result.error()));
  if constexpr (std::is_void_v<T>) {
    return CoreReply(Done{});
  } else {
    return CoreReply(std::in_place_type<T>, std::move(*result));
  }
}

CoreRequestKind request_kind(const CoreRequest& request);

// The connection handle the request acts on, for kinds that carry one.
std::optional<std::uint64_t> request_connection(const CoreRequest& request);

// Wraps `request` so that a `Cancel` of `run_id` stops it.
CoreRequest cancellable(std::uint64_t run_id, CoreRequest request);

}  // namespace vesk::core

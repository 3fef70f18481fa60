// Staged row edits of one or more tables saved in one transaction on one
// pooled connection: every statement's effect is checked, and any failure
// rolls everything back.

#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string_view>
#include <unordered_map>

#include "core/cancel/run_cancelable.h"
#include "core/cancel/sqlite_canceller.h"
#include "core/dialect/save_plan.h"
#include "core/driver/sqlite_error_adapter.h"
#include "core/engines/sqlite/sqlite_calls.h"
#include "core/engines/sqlite/sqlite_engine.h"
#include "core/error/db_error_mapping.h"
#include "core/error/read_only_error.h"
#include "core/sql/sql_words.h"

namespace vesk::core {

namespace {

bool has_edits(const TableEdits& edits) {
  return !edits.updates.empty() || !edits.inserts.empty() || !edits.deletes.empty();
}

// How far a plan run on the blocking pool got: the statements done, and
// whether the last of them changed other rows than it was made for.
struct PlanProgress {
  std::size_t done = 0;
  bool conflict = false;
  RowSaveCounts counts;
};

struct StatementFinalize {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using StatementPtr = std::unique_ptr<sqlite3_stmt, StatementFinalize>;

// Runs the statements in order in one call on the connection's thread, each
// text prepared once: a save's updates mostly share a few texts, and a call
// per statement cost far more than SQLite's own work on it. Stops at the
// first failure (the error) or conflict (in `progress`), and between
// statements once the cancel's flag is raised, since a short statement may
// end before SQLite looks at the flag.
DbResult<void> run_plan_statements(sqlite3* db, const std::vector<RowStatement>& plan, const InterruptFlag& interrupt,
                                   PlanProgress& progress) {
  std::unordered_map<std::string_view, StatementPtr> prepared;
  // Statements of one text mostly come in a row: the last one is compared
  // before the text is hashed.
  std::string_view last_text;
  sqlite3_stmt* last = nullptr;
  for (const RowStatement& statement : plan) {
    if (interrupt && interrupt->load(std::memory_order_relaxed)) {
      return db_fail(sqlite_error(SQLITE_INTERRUPT, "interrupted"));
    }
    if (last == nullptr || statement.sql != last_text) {
      auto [at, fresh] = prepared.try_emplace(statement.sql);
      if (fresh) {
        sqlite3_stmt* made = nullptr;
        const int rc =
            sqlite3_prepare_v2(db, statement.sql.data(), static_cast<int>(statement.sql.size()), &made, nullptr);
        if (rc != SQLITE_OK) {
          prepared.erase(at);
          return db_fail(sqlite_connection_error(db, rc));
        }
        at->second.reset(made);
      }
      last_text = statement.sql;
      last = at->second.get();
    }
    sqlite3_stmt* stmt = last;
    std::uint64_t changed = 0;
    if (stmt != nullptr) {
      sqlite3_reset(stmt);
      sqlite3_clear_bindings(stmt);
      // The plan outlives every statement made from it, and each is reset
      // before the next binding.
      if (auto bound = sqlite_calls::bind_text_params(db, stmt, statement.params, sqlite_calls::BoundTexts::InPlace);
          !bound) {
        return bound;
      }
      for (;;) {
        const int rc = sqlite3_step(stmt);
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) {
          DbClientError error = sqlite_connection_error(db, rc);
          sqlite3_reset(stmt);
          return db_fail(std::move(error));
        }
      }
      changed = static_cast<std::uint64_t>(sqlite3_changes64(db));
      sqlite3_reset(stmt);
    }
    switch (statement.effect.kind) {
      case RowEffect::Kind::Update:
        if (changed != 1) progress.conflict = true;
        progress.counts.updated += 1;
        break;
      case RowEffect::Kind::Insert: progress.counts.inserted += 1; break;
      case RowEffect::Kind::Delete:
        if (changed != statement.effect.rows) progress.conflict = true;
        progress.counts.deleted += statement.effect.rows;
        break;
    }
    if (progress.conflict) return DbResult<void>();
    ++progress.done;
  }
  return DbResult<void>();
}

// The table's key as the grid reads it, on the save's own connection: the
// declared primary key in key order, or else the implicit rowid under the
// first of its names that no column takes.
base::Async<Result<std::vector<std::string>>> current_key(SqliteConnection& connection, const TableRef& table) {
  std::vector<std::optional<std::string>> params{table.name, table.schema};
  auto columns = co_await connection.query(
      "SELECT name, pk FROM pragma_table_xinfo(?1, ?2) WHERE hidden != 1 ORDER BY pk, cid", params);
  if (!columns) co_return fail(map_db_error(std::move(columns.error())));
  std::vector<std::string> key;
  std::vector<std::string> names;
  for (const auto& row : columns->rows) {
    if (row.size() < 2 || !row[0]) continue;
    names.push_back(*row[0]);
    if (row[1] && *row[1] != "0") key.push_back(*row[0]);
  }
  if (!key.empty()) co_return key;
  auto kind = co_await connection.query("SELECT type, wr FROM pragma_table_list WHERE schema = ?2 AND name = ?1",
                                        std::move(params));
  if (!kind) co_return fail(map_db_error(std::move(kind.error())));
  if (kind->rows.empty() || kind->rows.front().size() < 2) co_return key;
  const auto& row = kind->rows.front();
  if (row[0] != std::optional<std::string>("table") || row[1] != std::optional<std::string>("0")) co_return key;
  for (std::string_view alias : {std::string_view("rowid"), std::string_view("_rowid_"), std::string_view("oid")}) {
    const bool taken = std::any_of(names.begin(), names.end(), [&](const std::string& name) {
      return ascii_iequals(name, alias);
    });
    if (!taken) {
      key.emplace_back(alias);
      break;
    }
  }
  co_return key;
}

using SharedPlan = std::shared_ptr<const std::vector<RowStatement>>;

// Runs the plan inside the open transaction; the caller commits or rolls back.
base::Async<Result<RowSaveCounts>> run_plan(CancelableConnection<SqliteConnection>& taken, SharedPlan plan) {
  InterruptFlag interrupt;
  if (const auto* canceller = dynamic_cast<const SqliteCanceller*>(taken.cancel_target.get())) {
    interrupt = canceller->flag();
  }
  // The plan and the progress are shared with the call: a call the cancel
  // gave up on may still run after this frame is gone.
  auto progress = std::make_shared<PlanProgress>();
  std::function<DbResult<void>(sqlite3*)> call = [plan, interrupt, progress](sqlite3* db) {
    return run_plan_statements(db, *plan, interrupt, *progress);
  };
  auto ran = co_await run_cancelable(taken, taken.connection->with_handle(std::move(call)));
  if (!ran) {
    if (ran.error().kind == ErrorKind::Cancelled) co_return fail(std::move(ran.error()));
    co_return fail(row_save_error(std::move(ran.error()), (*plan)[progress->done]));
  }
  if (progress->conflict) co_return fail(row_conflict_error((*plan)[progress->done]));
  co_return progress->counts;
}

}  // namespace

base::Async<Result<RowSaveCounts>> SqliteEngine::save_rows(const std::vector<TableEdits>& edits) {
  if (read_only_) co_return fail(read_only_error());
  std::vector<const TableEdits*> kept;
  for (const auto& table : edits) {
    if (has_edits(table)) kept.push_back(&table);
  }
  if (kept.empty()) co_return RowSaveCounts{};

  std::vector<std::vector<RowStatement>> tables;
  for (const TableEdits* table : kept) {
    auto columns = co_await grid_columns(table->table);
    if (!columns) co_return fail(std::move(columns.error()));
    if (!staged_key_holds(*table, key_column_names(*columns))) co_return fail(key_changed_error());
    auto statements = build_row_edit_sql(SqlDialect::Sqlite, table->table, *columns, CastTypes{}, table->updates,
                                         table->inserts, table->deletes);
    if (!statements) co_return fail(std::move(statements.error()));
    tables.push_back(std::move(*statements));
  }
  SharedPlan plan = std::make_shared<const std::vector<RowStatement>>(build_row_save_plan(std::move(tables)));

  auto taken = co_await cancel_aware_acquire_sqlite(*this);
  if (!taken) co_return fail(std::move(taken.error()));
  // Written at once, the database is the save's until it ends: the key
  // compared next stays the table's for every statement.
  auto begun = co_await run_cancelable(*taken, taken->connection->execute("BEGIN IMMEDIATE"));
  if (!begun) co_return fail(std::move(begun.error()));
  for (const TableEdits* table : kept) {
    if (!checks_staged_key(*table)) continue;
    auto key = co_await current_key(*taken->connection, table->table);
    if (!key || !staged_key_holds(*table, *key)) {
      (void)co_await taken->connection->execute("ROLLBACK");
      co_return fail(key ? key_changed_error() : std::move(key.error()));
    }
  }

  auto counts = co_await run_plan(*taken, std::move(plan));
  if (!counts) {
    (void)co_await taken->connection->execute("ROLLBACK");
    co_return fail(std::move(counts.error()));
  }
  auto committed = co_await taken->connection->execute("COMMIT");
  std::expected<void, DbClientError> commit;
  if (!committed) commit = std::unexpected(std::move(committed.error()));
  if (auto saved = row_save_db_error(std::move(commit)); !saved) {
    (void)co_await taken->connection->execute("ROLLBACK");
    co_return fail(std::move(saved.error()));
  }
  co_return *counts;
}

base::Async<Result<RowSaveCounts>> SqliteEngine::save_table_rows(TableRef table, std::vector<RowUpdate> updates,
                                                                 std::vector<RowInsert> inserts,
                                                                 std::vector<RowDelete> deletes) {
  // Moved, not listed in braces: a list would copy every row edit twice.
  std::vector<TableEdits> edits;
  edits.push_back(TableEdits{std::move(table), std::move(updates), std::move(inserts), std::move(deletes)});
  co_return co_await save_rows(edits);
}

}  // namespace vesk::core

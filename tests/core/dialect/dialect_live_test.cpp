// The generated SQL, run for real: on the PostgreSQL and MariaDB servers of
// scripts/test and on an SQLite file, through the client libraries directly.

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <mysql.h>
#include <sqlite3.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "core/dialect/cell_texts.h"
#include "core/dialect/copy_formats.h"
#include "core/dialect/row_edits.h"
#include "core/dialect/table_queries.h"
#include "dialect_fixtures.h"
#include "support/temp_dir.h"
#include "support/test_servers.h"

namespace vesk::core {
namespace {

using test::col;
using test::edit;
using Params = std::vector<std::optional<std::string>>;

// Cells are texts in select order, with an empty optional for NULL. A failed statement still
// returns an Outcome, holding whatever was read before the failure, so check that rows exist
// before indexing into them.
struct Outcome {
  std::vector<PageRow> rows;
  std::uint64_t affected = 0;
};

// One connection that runs a statement with text parameters; a failure is
// a test failure naming the statement.
class LiveDb {
 public:
  virtual ~LiveDb() = default;
  virtual SqlDialect dialect() const = 0;
  // Both overloads end in the one virtual execute, so an engine class implements a single method
  // and callers can use run on any of them.
  Outcome run(const std::string& sql, const Params& params = {}) { return execute(sql, params); }
  Outcome run(const TableQuery& query) { return execute(query.sql, Params(query.params.begin(), query.params.end())); }

 protected:
  virtual Outcome execute(const std::string& sql, const Params& params) = 0;
};

// Takes ownership of the connection and closes it with PQfinish. Results are requested as text, so
// a bytea value arrives in the server's own form, such as \x00ff.
class PgDb : public LiveDb {
 public:
  explicit PgDb(PGconn* conn) : conn_(conn, &PQfinish) {}
  SqlDialect dialect() const override { return SqlDialect::Postgres; }

  Outcome execute(const std::string& sql, const Params& params) override {
    std::vector<const char*> values;
    // These pointers refer into params, which must outlive the call. A null pointer sends SQL
    // NULL, and text parameters end at their first NUL byte, so a value here can't contain one.
    for (const auto& p : params) values.push_back(p ? p->c_str() : nullptr);
    // Parameter types are left to the server to infer from the statement, and the final 0 asks for
    // text results. PQexecParams accepts one command per call, so statements can't be joined with
    // semicolons.
    std::unique_ptr<PGresult, decltype(&PQclear)> result(
        PQexecParams(conn_.get(), sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr,
                     nullptr, 0),
        &PQclear);
    Outcome out;
    const auto status = PQresultStatus(result.get());
    // A query reports PGRES_TUPLES_OK and a statement without rows PGRES_COMMAND_OK; every other
    // status is treated as a failure.
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
      ADD_FAILURE() << sql << "\n" << PQerrorMessage(conn_.get());
      return out;
    }
    for (int r = 0; r < PQntuples(result.get()); ++r) {
      PageRow row;
      for (int c = 0; c < PQnfields(result.get()); ++c) {
        // PQgetvalue returns an empty string for NULL, so NULL has to be asked for separately to
        // stay apart from empty text.
        if (PQgetisnull(result.get(), r, c)) {
          row.emplace_back();
        } else {
          row.emplace_back(std::string(PQgetvalue(result.get(), r, c), PQgetlength(result.get(), r, c)));
        }
      }
      out.rows.push_back(std::move(row));
    }
    const char* tuples = PQcmdTuples(result.get());
    // The count is an empty string for commands such as CREATE TABLE, and stoull would throw on
    // that.
    out.affected = *tuples ? std::stoull(tuples) : 0;
    return out;
  }

 private:
  std::unique_ptr<PGconn, decltype(&PQfinish)> conn_;
};

// Server-side prepared statements: the parameters never become SQL text.
class MyDb : public LiveDb {
 public:
  explicit MyDb(MYSQL* conn) : conn_(conn, &mysql_close) {}
  SqlDialect dialect() const override { return SqlDialect::MySql; }

  Outcome execute(const std::string& sql, const Params& params) override {
    Outcome out;
    std::unique_ptr<MYSQL_STMT, decltype(&mysql_stmt_close)> stmt(mysql_stmt_init(conn_.get()), &mysql_stmt_close);
    if (mysql_stmt_prepare(stmt.get(), sql.data(), sql.size()) != 0) {
      ADD_FAILURE() << sql << "\n" << mysql_stmt_error(stmt.get());
      return out;
    }
    std::vector<MYSQL_BIND> binds(params.size());
    // The binds keep pointers into lengths, nulls and params until the statement has run. The
    // vectors get their full size up front and never grow, as a reallocation would leave those
    // pointers dangling.
    std::vector<unsigned long> lengths(params.size());
    std::vector<my_bool> nulls(params.size());
    for (std::size_t i = 0; i < params.size(); ++i) {
      binds[i] = MYSQL_BIND{};
      binds[i].buffer_type = MYSQL_TYPE_STRING;
      nulls[i] = !params[i];
      lengths[i] = params[i] ? params[i]->size() : 0;
      binds[i].buffer = params[i] ? const_cast<char*>(params[i]->data()) : nullptr;
      binds[i].buffer_length = lengths[i];
      binds[i].length = &lengths[i];
      binds[i].is_null = &nulls[i];
    }
    // Binding is skipped when there are no parameters; the short-circuit then goes straight on to
    // executing.
    if ((!binds.empty() && mysql_stmt_bind_param(stmt.get(), binds.data()) != 0) || mysql_stmt_execute(stmt.get()) != 0) {
      ADD_FAILURE() << sql << "\n" << mysql_stmt_error(stmt.get());
      return out;
    }
    // Meaningful after statements that change rows, which is where the tests read it. For a SELECT
    // the rows have not been fetched at this point.
    out.affected = mysql_stmt_affected_rows(stmt.get());
    std::unique_ptr<MYSQL_RES, decltype(&mysql_free_result)> meta(mysql_stmt_result_metadata(stmt.get()),
                                                                  &mysql_free_result);
    // A statement without a result set has no metadata, so inserts, updates and table changes are
    // finished here.
    if (!meta) return out;
    const unsigned columns = mysql_num_fields(meta.get());
    std::vector<MYSQL_BIND> results(columns);
    std::vector<unsigned long> sizes(columns);
    std::vector<my_bool> null_cells(columns), errors(columns);
    // The columns are bound without a buffer, because their sizes are unknown until a row is
    // fetched. Each fetch then fills in just the length and the NULL flag, and the loop below
    // reads the value in a second step.
    for (unsigned i = 0; i < columns; ++i) {
      results[i] = MYSQL_BIND{};
      results[i].buffer_type = MYSQL_TYPE_STRING;
      results[i].length = &sizes[i];
      results[i].is_null = &null_cells[i];
      results[i].error = &errors[i];
    }
    mysql_stmt_bind_result(stmt.get(), results.data());
    int rc;
    // With no buffers bound, a row with data is reported as truncated, so that code counts as a
    // row just like 0. Stopping on it would lose every row that holds a non-empty value.
    while ((rc = mysql_stmt_fetch(stmt.get())) == 0 || rc == MYSQL_DATA_TRUNCATED) {
      PageRow row;
      for (unsigned i = 0; i < columns; ++i) {
        if (null_cells[i]) {
          row.emplace_back();
          continue;
        }
        std::string value(sizes[i], '\0');
        // An empty value needs no second read, as the string already has the right length of zero.
        // Otherwise the buffer is exactly as long as the fetch reported, so a long body arrives
        // whole.
        if (sizes[i] > 0) {
          MYSQL_BIND one{};
          one.buffer_type = MYSQL_TYPE_STRING;
          one.buffer = value.data();
          one.buffer_length = sizes[i];
          mysql_stmt_fetch_column(stmt.get(), &one, i, 0);
        }
        row.emplace_back(std::move(value));
      }
      out.rows.push_back(std::move(row));
    }
    // The loop ends both at the last row and on an error; only MYSQL_NO_DATA means that all rows
    // were read.
    if (rc != MYSQL_NO_DATA) ADD_FAILURE() << sql << "\n" << mysql_stmt_error(stmt.get());
    return out;
  }

 private:
  std::unique_ptr<MYSQL, decltype(&mysql_close)> conn_;
};

// Owns the database handle. Each statement is finalized when execute returns, and it has to be,
// since sqlite3_close refuses to close while a statement is still open.
class LiteDb : public LiveDb {
 public:
  explicit LiteDb(sqlite3* db) : db_(db, &sqlite3_close) {}
  SqlDialect dialect() const override { return SqlDialect::Sqlite; }

  Outcome execute(const std::string& sql, const Params& params) override {
    Outcome out;
    sqlite3_stmt* raw = nullptr;
    // Compiles just the first statement of the text; with no tail pointer given, anything after it
    // would be ignored without an error.
    if (sqlite3_prepare_v2(db_.get(), sql.c_str(), static_cast<int>(sql.size()), &raw, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sql << "\n" << sqlite3_errmsg(db_.get());
      return out;
    }
    std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> stmt(raw, &sqlite3_finalize);
    // SQLite treats an unbound parameter as NULL, so without this check a missing value would give
    // wrong rows rather than an error.
    EXPECT_EQ(static_cast<std::size_t>(sqlite3_bind_parameter_count(raw)), params.size()) << sql;
    for (std::size_t i = 0; i < params.size(); ++i) {
      // Parameters are numbered from 1, while params is indexed from 0.
      const int at = static_cast<int>(i + 1);
      if (params[i]) {
        sqlite3_bind_text(raw, at, params[i]->data(), static_cast<int>(params[i]->size()), SQLITE_TRANSIENT);
      } else {
        sqlite3_bind_null(raw, at);
      }
    }
    int rc;
    while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
      PageRow row;
      for (int c = 0; c < sqlite3_column_count(raw); ++c) {
        if (sqlite3_column_type(raw, c) == SQLITE_NULL) {
          row.emplace_back();
        } else {
          // The text is fetched before its byte count, because the call may convert the value and
          // the count must be that of the converted text.
          const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(raw, c));
          row.emplace_back(std::string(text, sqlite3_column_bytes(raw, c)));
        }
      }
      out.rows.push_back(std::move(row));
    }
    if (rc != SQLITE_DONE) ADD_FAILURE() << sql << "\n" << sqlite3_errmsg(db_.get());
    // sqlite3_changes reports the most recent INSERT, UPDATE or DELETE, so after a SELECT this is
    // still the count of an earlier statement.
    out.affected = static_cast<std::uint64_t>(sqlite3_changes(db_.get()));
    return out;
  }

 private:
  std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db_;
};

// The value that a spliced MySQL literal would let out of its quotes.
const std::string hostile = "x\\' OR 1=1 -- ";
// Longer than the 2048 characters that a page keeps, so a page returns it cut with 5000 as its
// full length, while an export must return all of it.
const std::string long_body(5000, 'a');

// The three engines share the order of the first eight columns, as exercise picks cells by
// position: 1 is the name, 6 the binary value and 7 the long body. Position 8 is a type peculiar
// to the engine. The create text has to list the same columns in the same order.
struct Schema {
  TableRef table;
  std::vector<GridColumn> columns;  // id, name, price, created, flag, data, raw, body, extra
  std::string create;
};

// The process id in the table name keeps test runs that share a server at the same time from using
// each other's table. For SQLite the schema name passed in is ignored in favour of main.
Schema schema_for(SqlDialect dialect, const std::string& schema_name) {
  const std::string name = "dialect_live_" + std::to_string(::getpid());
  switch (dialect) {
    case SqlDialect::Postgres:
      return {{schema_name, name},
              {col("id", "int4", ValueClass::Integer, 1, false), col("name", "text", ValueClass::Text),
               col("price", "numeric", ValueClass::Numeric), col("created", "timestamptz", ValueClass::DateTime),
               col("flag", "bool", ValueClass::Bool), col("data", "jsonb", ValueClass::Json),
               col("raw", "bytea", ValueClass::Other), col("body", "text", ValueClass::Text),
               col("at", "point", ValueClass::Other)},
              "CREATE TABLE \"" + name + "\" (id int4 PRIMARY KEY, name text, price numeric, created timestamptz, flag "
              "bool, data jsonb, raw bytea, body text, at point)"};
    case SqlDialect::MySql:
      return {{schema_name, name},
              {col("id", "int", ValueClass::Integer, 1, false), col("name", "varchar", ValueClass::Text),
               col("price", "decimal", ValueClass::Numeric), col("created", "datetime", ValueClass::DateTime),
               col("flag", "bit", ValueClass::Bool), col("data", "longtext", ValueClass::Text),
               col("raw", "blob", ValueClass::Other), col("body", "longtext", ValueClass::Text),
               col("bits", "bit", ValueClass::Other)},
              "CREATE TABLE `" + name + "` (id int PRIMARY KEY, name varchar(200), price decimal(10,2), created "
              "datetime, flag bit(1), data longtext, raw blob, body longtext, bits bit(12))"};
    default:
      return {{"main", name},
              {col("id", "INTEGER", ValueClass::Integer, 1, false), col("name", "TEXT", ValueClass::Text),
               col("price", "NUMERIC", ValueClass::Numeric), col("created", "TIMESTAMP", ValueClass::DateTime),
               col("flag", "BOOLEAN", ValueClass::Bool), col("data", "JSON", ValueClass::Json),
               col("raw", "BLOB", ValueClass::Other), col("body", "TEXT", ValueClass::Text),
               col("extra", "", ValueClass::Other)},
              "CREATE TABLE \"" + name + "\" (id INTEGER PRIMARY KEY, name TEXT, price NUMERIC, created TIMESTAMP, "
              "flag BOOLEAN, data JSON, raw BLOB, body TEXT, extra)"};
  }
}


// Expects one count per statement, in the order the statements are to run. A failed ASSERT leaves
// only this function, so the caller carries on with its next step.
void run_all(LiveDb& db, const Result<std::vector<RowStatement>>& statements, std::vector<std::uint64_t> affected) {
  ASSERT_TRUE(statements) << statements.error().message << " " << statements.error().detail.value_or("");
  ASSERT_EQ(statements->size(), affected.size());
  for (std::size_t i = 0; i < affected.size(); ++i) {
    EXPECT_EQ(db.run((*statements)[i].sql, (*statements)[i].params).affected, affected[i]) << (*statements)[i].sql;
  }
}

// Records a failure and returns 0 when the filter can't be turned into SQL. ASSERT can't be used
// here because it returns without a value. A statement that fails to run gives no rows and also
// counts as 0.
std::uint64_t count(LiveDb& db, const Schema& s, TableFilter filter) {
  auto query = count_rows_sql(db.dialect(), s.table, s.columns, filter);
  EXPECT_TRUE(query) << query.error().message;
  if (!query) return 0;
  const Outcome out = db.run(*query);
  return out.rows.empty() ? 0 : std::stoull(*out.rows.front().front());
}

// Builds a filter with a single condition and no groups. The second list holds alternatives to
// each other, which must hold together with the conditions in the first.
TableFilter where(std::string column, FilterOp op, std::string value = "") {
  return TableFilter{{FilterCondition{std::move(column), std::move(value), op}}, {}};
}

// Runs one story on an empty database table: four rows go in, are paged and counted, one is
// changed and two are deleted, which leaves ids 1 and 4. Later steps depend on what earlier ones
// left behind, so their order matters. The table is not dropped here, as the callers look at it
// afterwards.
void exercise(LiveDb& db, const Schema& s) {
  const SqlDialect d = db.dialect();
  const bool my = d == SqlDialect::MySql;
  db.run(s.create);

  // New rows through the row edit statements; the binary row through the
  // copy-as-INSERT text, whose binary literal is each engine's own.
  const std::vector<RowInsert> inserts = {
      RowInsert{{edit("id", "1"), edit("name", "Ann"), edit("price", "9.50"), edit("created", "2026-10-01 10:00:00"),
                 edit("flag", "yes"), edit("data", R"({"address": {"city": "Oslo"}})"), edit("body", long_body)}},
      RowInsert{{edit("id", "3"), edit("name", "x")}},
      RowInsert{{edit("id", "4"), edit("name", "50%_off!"), edit("price", "30"), edit("created", "2026-10-02 00:00:00"),
                 edit("flag", "no"), edit("data", R"({"address": {"city": "Rome"}})")}},
  };
  // The last three arguments are updates, inserts and deletes. Id 2 is missing from these inserts
  // because the copied statement below adds it.
  run_all(db, build_row_edit_sql(d, s.table, s.columns, {}, {}, inserts, {}), {1, 1, 1});
  const std::vector<std::size_t> copied = {0, 1, 2, 6};
  // The row is given in full column order up to the raw cell; copied then picks positions 0, 1, 2
  // and 6 out of it.
  const std::vector<PageRow> copy_rows = {{"2", hostile, "20", std::nullopt, std::nullopt, std::nullopt,
                                           std::string(binary_cell_prefix) + "00ff"}};
  const std::string copy = format_copied_rows(CopyRowsFormat::Insert, d, s.table, s.columns, copied, copy_rows, {});
  EXPECT_EQ(db.run(copy).affected, 1u) << copy;

  // A page: long values cut, binary values as binary cell texts.
  PageRequest request;
  request.limit = 10;
  // The false asks for ascending order, so page[0] to page[3] are ids 1 to 4. The checks below
  // rely on that.
  request.sort = TableSort{"id", false};
  auto page_query = table_page_sql(d, s.table, s.columns, request, std::nullopt);
  ASSERT_TRUE(page_query);
  // The raw rows need the cut_columns of the very query that produced them before they can be read
  // as page cells.
  const auto page = decode_page_rows(db.run(*page_query).rows, s.columns.size(), page_query->cut_columns);
  ASSERT_EQ(page.size(), 4u);
  const std::string body_cell = page[0][7].value_or("");
  const auto cut = parse_cut_marker(body_cell);
  ASSERT_TRUE(cut) << "the long body comes back cut";
  EXPECT_EQ(cut->full_length, 5000u);
  EXPECT_EQ(cut->prefix, std::string(2048, 'a'));
  EXPECT_EQ(page[1][1], hostile);
  // Postgres hands back its own lower-case bytea text, while the other two engines give the binary
  // marker with upper-case digits.
  EXPECT_EQ(page[1][6], d == SqlDialect::Postgres ? std::string("\\x00ff") : std::string(binary_cell_prefix) + "00FF");
  EXPECT_EQ(page[2][6], std::nullopt);

  // Filters: every value bound, so the hostile text matches itself only.
  EXPECT_EQ(count(db, s, where("name", FilterOp::Is, hostile)), 1u);
  // Contains ignores case, and the backslash and quote in the value are matched as plain
  // characters.
  EXPECT_EQ(count(db, s, where("name", FilterOp::Contains, "X\\' or 1=1")), 1u);
  EXPECT_EQ(count(db, s, where("name", FilterOp::Starts, hostile)), 1u);
  EXPECT_EQ(count(db, s, where("name", FilterOp::IsNot, hostile)), 3u);
  // The percent sign is taken literally and finds only 50%_off!. As a wildcard it would match all
  // four names.
  EXPECT_EQ(count(db, s, where("name", FilterOp::Contains, "%")), 1u);
  EXPECT_EQ(count(db, s, where("name", FilterOp::Contains, "0%_O")), 1u);
  // Like, in contrast, keeps its wildcards: the underscore stands for the middle letter of Ann.
  EXPECT_EQ(count(db, s, where("name", FilterOp::Like, "a_n")), 1u);
  EXPECT_EQ(count(db, s, where("name", FilterOp::IsEmpty)), 0u);
  // The value is trimmed and compared as a number, which gives 20 and 30. Compared as text, 9.50
  // would sort after 10 and be counted as well. The row without a price does not match.
  EXPECT_EQ(count(db, s, where("price", FilterOp::Gt, " +10 ")), 2u);
  EXPECT_EQ(count(db, s, where("price", FilterOp::IsNull)), 1u);
  // A date without a time covers the whole day, so it finds the row created at ten o'clock.
  EXPECT_EQ(count(db, s, where("created", FilterOp::Is, "2026-10-01")), 1u);
  // IsNot includes the rows where the column is NULL: ids 2 and 3 have no creation time, and id 4
  // has another day.
  EXPECT_EQ(count(db, s, where("created", FilterOp::IsNot, "2026-10-01")), 3u);
  EXPECT_EQ(count(db, s, where("flag", FilterOp::Is, "Yes")), 1u);
  EXPECT_EQ(count(db, s, where("flag", FilterOp::IsNot, "yes")), 3u);
  EXPECT_EQ(count(db, s, where("flag", FilterOp::Is, "off")), 1u);
  // The search over any column finds the city inside the JSON text of id 1, again without regard
  // to case.
  EXPECT_EQ(count(db, s, where(std::string(any_column_marker), FilterOp::Contains, "OSLO")), 1u);
  EXPECT_EQ(count(db, s, TableFilter{{}, {{{"id", "1", FilterOp::Is}}, {{"id", "3", FilterOp::Is}}}}), 2u);
  // The name condition finds only id 1, the groups find ids 1 and 4, and both parts must hold,
  // which leaves one row.
  EXPECT_EQ(count(db, s, TableFilter{{{"name", "a", FilterOp::Contains}},
                                     {{{"id", "1", FilterOp::Is}}, {{"id", "4", FilterOp::Gte}}}}),
            1u);
  if (!my) {
    // The MariaDB column is plain text here; JSON paths need a JSON column.
    EXPECT_EQ(count(db, s, where("data.address.city", FilterOp::Is, "Oslo")), 1u);
    // Rows without the path count as different too: ids 2 and 3 have no data at all and id 4 has
    // Rome.
    EXPECT_EQ(count(db, s, where("data.address.city", FilterOp::IsNot, "Oslo")), 3u);
  }

  // An update matches its row only while the loaded values still hold.
  const std::vector<RowUpdate> update = {RowUpdate{{"1"}, {edit("name", "Anna"), edit("flag", "off")},
                                                   {edit("name", "Ann"), edit("raw", std::nullopt),
                                                    edit("body", page[0][7])}}};
  // The loaded values include a NULL and the cut cell of the body. Both must match the stored row,
  // though the cut cell holds only the first 2048 of its 5000 characters.
  run_all(db, build_row_edit_sql(d, s.table, s.columns, {}, update, {}, {}), {1});
  // The same update again finds nothing, because the name is now Anna and the loaded value was
  // Ann.
  run_all(db, build_row_edit_sql(d, s.table, s.columns, {}, update, {}, {}), {0});
  auto reread = build_row_key_filter(d, s.table, s.columns, std::vector<std::string>{"1"}, "name");
  ASSERT_TRUE(reread);
  EXPECT_EQ(db.run(*reread).rows, (std::vector<PageRow>{{"Anna"}}));
  auto binary = build_row_key_filter(d, s.table, s.columns, std::vector<std::string>{"2"}, "raw");
  ASSERT_TRUE(binary);
  EXPECT_EQ(db.run(*binary).rows.front().front(),
            d == SqlDialect::Postgres ? std::string("\\x00ff") : std::string(binary_cell_prefix) + "00FF");

  // Deleting by key and loaded values; a stale loaded value deletes nothing.
  const std::vector<RowDelete> stale = {RowDelete{{"3"}, {edit("name", "changed")}}};
  // The key exists, but the stored name is x and not changed, so the row has to survive.
  run_all(db, build_row_edit_sql(d, s.table, s.columns, {}, {}, {}, stale), {0});
  const std::vector<RowDelete> deletes = {RowDelete{{"3"}, {edit("name", "x"), edit("price", std::nullopt)}},
                                          RowDelete{{"2"}, {edit("name", hostile), edit("raw", page[1][6])}}};
  // Both deletes go out as one statement, hence a single count of 2. The raw cell of id 2 is
  // passed back just as the page showed it and must still match the stored bytes.
  run_all(db, build_row_edit_sql(d, s.table, s.columns, {}, {}, {}, deletes), {2});

  const Outcome distinct = db.run(distinct_values_sql(d, s.table, "name", 10));
  // Ids 4 and 1 are the rows left, and their names come back in sorted order.
  EXPECT_EQ(distinct.rows, (std::vector<PageRow>{{"50%_off!"}, {"Anna"}}));

  ExportRequest everything;
  // The true asks for descending order, so id 4 comes first and id 1, with the long body, second.
  everything.sorts = {TableSort{"id", true}};
  auto exported = export_select_sql(d, s.table, s.columns, everything);
  ASSERT_TRUE(exported);
  const Outcome rows = db.run(*exported);
  ASSERT_EQ(rows.rows.size(), 2u);
  EXPECT_EQ(rows.rows[0][0], "4");
  EXPECT_EQ(rows.rows[1][7], long_body);
}

TEST(DialectLive, PostgreSql) {
  VESK_REQUIRE_POSTGRES(pg);
  PGconn* conn = PQconnectdb(pg.libpq_conninfo().c_str());
  ASSERT_EQ(PQstatus(conn), CONNECTION_OK) << PQerrorMessage(conn);
  PgDb db(conn);
  // Keeps the server from printing a notice when the DROP below finds no table to remove.
  db.run("SET client_min_messages = warning");
  const Schema s = schema_for(SqlDialect::Postgres, "public");
  // Process ids are reused, so a run that ended early may have left a table of this name behind.
  db.run("DROP TABLE IF EXISTS \"" + s.table.name + "\"");
  exercise(db, s);
  // Geometric values are exported as their text, which reads back as them.
  auto exported = export_select_sql(SqlDialect::Postgres, s.table, s.columns, {});
  ASSERT_TRUE(exported);
  // Sets the column that exercise left NULL, in one of the two rows that remain.
  db.run("UPDATE \"" + s.table.name + "\" SET at = point(1, 2) WHERE id = 4");
  EXPECT_EQ(db.run(*exported).rows.back()[8], "(1,2)");
  db.run("DROP TABLE \"" + s.table.name + "\"");
}

TEST(DialectLive, MariaDb) {
  VESK_REQUIRE_MYSQL(my);
  MYSQL* conn = mysql_init(nullptr);
  ASSERT_NE(mysql_real_connect(conn, my.host.c_str(), my.user.c_str(), my.password.c_str(), my.database.c_str(),
                               my.port, nullptr, 0),
            nullptr)
      << mysql_error(conn);
  MyDb db(conn);
  const Outcome mode = db.run("SELECT @@sql_mode");
  ASSERT_EQ(mode.rows.size(), 1u);
  // The default copy settings double backslashes. In a mode that reads them as plain characters,
  // the copied row would be stored with two, and the name checks in exercise would fail.
  ASSERT_EQ(mode.rows[0][0]->find("NO_BACKSLASH_ESCAPES"), std::string::npos) << "backslash escapes must be on here";
  const Schema s = schema_for(SqlDialect::MySql, my.database);
  db.run("DROP TABLE IF EXISTS `" + s.table.name + "`");
  exercise(db, s);
  // BIT values come out as their bytes, never as an odd count of digits.
  db.run("UPDATE `" + s.table.name + "` SET bits = b'000000001010' WHERE id = 4");
  auto exported = export_select_sql(SqlDialect::MySql, s.table, s.columns, {});
  ASSERT_TRUE(exported);
  // Twelve bits fill two bytes, so the value 10 is written as 000A; as a bare number in hex it
  // would be the single digit A.
  EXPECT_EQ(db.run(*exported).rows.back()[8], "000A");
  auto text = build_row_key_filter(SqlDialect::MySql, s.table, s.columns, std::vector<std::string>{"4"}, "bits");
  ASSERT_TRUE(text);
  EXPECT_EQ(db.run(*text).rows.front().front(), std::string(binary_cell_prefix) + "000A");
  db.run("DROP TABLE `" + s.table.name + "`");
}

TEST(DialectLive, Sqlite) {
  ::vesk::test::TempDir dir;
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open_v2((dir.path() / "live.sqlite").c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr),
            SQLITE_OK);
  // Declared after dir and so destroyed before it, which closes the file while its directory
  // object still exists. No DROP is needed, as the file is new for each run.
  LiteDb db(raw);
  exercise(db, schema_for(SqlDialect::Sqlite, "main"));
}

}  // namespace
}  // namespace vesk::core

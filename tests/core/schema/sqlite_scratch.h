/*
 * Opens one SQLite file in a temporary directory, runs SQL through a single held connection and
 * hands results back as plain text. A query goes through `rows`, which turns each cell into a
 * string; `one` takes the first cell of that, and `structure` builds a table description from
 * several such reads. Other connections can reach the same file through `options`, so a test sees
 * what they commit.
 */
#pragma once
// A scratch SQLite file for running generated statements, and a small reader
// of a table's structure from it (columns, stored texts of the table, its
// indexes and triggers), enough for the planners and the rebuild.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/catalog/table_structure.h"
#include "core/driver/sqlite_connection.h"
#include "support/driver_test_support.h"
#include "support/temp_dir.h"

namespace vesk::core::test {

using vesk::test::run;

class SqliteScratch {
 public:
  SqliteScratch() {
    auto create = options();
    create.create_if_missing = true;
    auto opened = run(SqliteConnection::open(create));
    EXPECT_TRUE(opened);
    connection_.emplace(std::move(*opened));
  }

  // Leaves create_if_missing at its default; the constructor sets it on its own copy, because the
  // file does not exist until that first open.
  SqliteConnectOptions options() const {
    SqliteConnectOptions out;
    out.path = (dir_.path() / "scratch.db").string();
    return out;
  }

  SqliteConnection& connection() { return *connection_; }

  // ASSERT_TRUE leaves this function alone, so after a failed statement the calling test still
  // runs its next line.
  void exec(const std::string& sql) {
    auto done = run(connection_->execute(sql));
    ASSERT_TRUE(done) << sql << ": " << done.error().display;
  }

  std::vector<std::vector<std::string>> rows(const std::string& sql) {
    auto result = run(connection_->query(sql, {}));
    EXPECT_TRUE(result) << sql << ": " << (result ? "" : result.error().display);
    std::vector<std::vector<std::string>> out;
    if (!result) return out;
    for (const auto& row : result->rows) {
      std::vector<std::string> cells;
      for (const auto& cell : row) cells.push_back(cell.value_or("NULL"));
      out.push_back(std::move(cells));
    }
    return out;
  }

  std::string one(const std::string& sql) {
    auto all = rows(sql);
    return all.empty() || all[0].empty() ? "<none>" : all[0][0];
  }

  // Columns with type, NULL rule, default and generation; the stored texts.
  TableStructure structure(const std::string& table) {
    TableStructure t;
    t.schema = "main";
    t.name = table;
    // table_xinfo is read because table_info leaves out generated columns; it marks them with
    // hidden 2 (virtual) or 3 (stored).
    for (const auto& row : rows("SELECT name, type, \"notnull\", dflt_value, pk, hidden FROM pragma_table_xinfo('" +
                                table + "') ORDER BY cid")) {
      StructureColumn c;
      c.name = row[0];
      c.declared = row[1];
      c.nullable = row[2] == "0";
      if (row[3] != "NULL") c.default_value = row[3];
      // pk is the column's place in the key counted from 1, and 0 outside it.
      if (row[4] != "0") c.pk_ordinal = static_cast<std::uint16_t>(std::stoi(row[4]));
      if (row[5] == "2" || row[5] == "3") c.generation_expression = "generated";
      t.columns.push_back(std::move(c));
    }
    t.definition = one("SELECT sql FROM sqlite_schema WHERE type = 'table' AND name = '" + table + "'");
    for (const auto& row : rows("SELECT name, sql FROM sqlite_schema WHERE type = 'index' AND tbl_name = '" + table +
                                "' ORDER BY name")) {
      TableIndex index;
      index.name = row[0];
      // The indexes SQLite makes itself for UNIQUE or PRIMARY KEY have no stored SQL, so their
      // definition stays unset.
      if (row[1] != "NULL") index.definition = row[1];
      t.indexes.push_back(std::move(index));
    }
    for (const auto& row : rows("SELECT name, sql FROM sqlite_schema WHERE type = 'trigger' AND tbl_name = '" + table +
                                "' ORDER BY name")) {
      t.triggers.push_back(TableTrigger{row[0], row[1]});
    }
    return t;
  }

 private:
  // Declared before the connection so that it is destroyed after it: the file is closed before its
  // directory goes.
  vesk::test::TempDir dir_;
  std::optional<SqliteConnection> connection_;
};

}  // namespace vesk::core::test

// Rows the grid has not loaded, copied by key through the real core bridge
// on PostgreSQL, MariaDB and an SQLite file: a two-column key, more keys
// than one read carries, asked in an order of their own with a repeat and
// mixed with loaded rows, key texts that would break spliced SQL, and keys
// that match no row (deleted meanwhile, a NUL inside, a huge text).

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "core/driver/mysql_connection.h"
#include "core/driver/pg_connection.h"
#include "engine/clipboard/row_copy.h"
#include "support/live_connection_fixture.h"
#include "engine/tables/table_open.h"
#include "engine/tables/table_query_worker.h"
#include "support/driver_test_support.h"
#include "support/sqlite_file.h"
#include "support/test_servers.h"

namespace vesk::engine {
namespace {

namespace support = ::vesk::test;

// Rows for many reads, the last one part full; the cases below place keys
// among the first 1,500 and delete row 1234.
constexpr int plain_rows = 2505;
static_assert(plain_rows > 2 * static_cast<int>(copy_fetch_batch));

struct OddKey {
  std::string b;     // the key's text part, as stored
  std::string line;  // the row as CSV
};

// Keys (0, b) whose text part would end or bend a statement it was spliced
// into.
const std::vector<OddKey> odd_keys = {
    {"O'Brien", "0,O'Brien,odd"},
    {"back\\slash", "0,back\\slash,odd"},
    {"x') OR 1=1 --", "0,x') OR 1=1 --,odd"},
    {"say \"hi\", $1 ?", "0,\"say \"\"hi\"\", $1 ?\",odd"},
    {"\xC3\xBCn\xC3\xAF", "0,\xC3\xBCn\xC3\xAF,odd"},
};

std::string table_name() { return "vesk_copy_" + std::to_string(::getpid()); }

// The statement that fills the table: rows (i, 'k', 'n<i>') and the odd keys.
std::string fill_sql(const std::string& table, bool backslash_escapes) {
  std::string sql = "INSERT INTO " + table + " VALUES ";
  for (int i = 1; i <= plain_rows; ++i) {
    sql += (i > 1 ? ", (" : "(") + std::to_string(i) + ", 'k', 'n" + std::to_string(i) + "')";
  }
  for (const OddKey& key : odd_keys) {
    std::string literal;
    for (char c : key.b) {
      if (c == '\'' || (c == '\\' && backslash_escapes)) literal += c;
      literal += c;
    }
    sql += ", (0, '" + literal + "', 'odd')";
  }
  return sql;
}

class RowCopyLiveTest : public support::LiveConnectionFixture {
 protected:
  void exercise(std::uint64_t handle, const std::string& schema, const std::string& name,
                const std::function<void(std::string)>& sql) {
    ASSERT_NE(handle, 0u);
    auto view = within(load_table_structure(engine_, handle, schema, name));
    ASSERT_TRUE(view && *view) << (view ? core::debug_string(view->error()) : "");
    // The first rows are loaded; the rest are read by key.
    auto page = within(query_table_rows(engine_, handle, schema, name, 1, 1, GridQuery{}, 0, 20));
    ASSERT_TRUE(page && *page) << (page ? core::debug_string(page->error()) : "");

    auto copy = [&](std::vector<RowKey> keys) {
      CopyRowsRequest request{handle, schema, name, std::move(keys), {}, core::CopyRowsFormat::Csv};
      return within(copy_table_rows(engine_, std::move(request)));
    };

    // Every row, last first, the odd keys among them, a loaded row again
    // at the end.
    std::vector<RowKey> keys;
    std::string expected = "a,b,note";
    for (int i = plain_rows; i >= 1; --i) {
      keys.push_back({std::to_string(i), "k"});
      expected += "\n" + std::to_string(i) + ",k,n" + std::to_string(i);
      if (i % 700 == 0) {
        const OddKey& odd = odd_keys[static_cast<std::size_t>(i / 700) % odd_keys.size()];
        keys.push_back({"0", odd.b});
        expected += "\n" + odd.line;
      }
    }
    for (const OddKey& odd : odd_keys) {
      keys.push_back({"0", odd.b});
      expected += "\n" + odd.line;
    }
    keys.push_back({"7", "k"});
    expected += "\n7,k,n7";
    auto copied = copy(keys);
    ASSERT_TRUE(copied && *copied) << (copied ? core::debug_string(copied->error()) : "");
    EXPECT_EQ(**copied, expected);

    const std::string huge(100'000, 'k');
    struct Missing {
      RowKey key;
      std::string why;
    };
    sql("DELETE FROM " + name + " WHERE a = 1234");
    for (const Missing& missing : std::vector<Missing>{{{"1234", "k"}, "deleted meanwhile"},
                                                       {{"5", std::string("k\0", 2)}, "a NUL after the text of a row"},
                                                       {{"5", huge}, "a huge text"}}) {
      std::vector<RowKey> asked = keys;
      asked.insert(asked.begin() + 1500, missing.key);
      auto refused = copy(asked);
      ASSERT_TRUE(refused);
      ASSERT_FALSE(*refused) << missing.why;
      EXPECT_EQ(refused->error().kind, core::ErrorKind::NotFound) << missing.why << ": " << refused->error().message;
    }
    auto deleted = copy({{"3", "k"}, {"1234", "k"}});
    ASSERT_TRUE(deleted && !*deleted);
    EXPECT_EQ(deleted->error().message, "The row 1234, k is no longer in the table, so it cannot be copied");
  }
};

TEST_F(RowCopyLiveTest, Postgres) {
  VESK_REQUIRE_POSTGRES(pg);
  const std::string name = table_name();
  auto admin = support::run(core::PgConnection::connect(support::pg_options(pg)));
  ASSERT_TRUE(admin);
  auto sql = [&](const std::string& text) { ASSERT_TRUE(support::run(admin->execute(text))) << text.substr(0, 200); };
  sql("DROP TABLE IF EXISTS " + name);
  sql("CREATE TABLE " + name + " (a int, b varchar(200), note text, PRIMARY KEY (a, b))");
  sql(fill_sql(name, false));
  exercise(open_server(pg, core::EngineKind::Postgres), "public", name, sql);
  sql("DROP TABLE " + name);
}

TEST_F(RowCopyLiveTest, MariaDb) {
  VESK_REQUIRE_MYSQL(my);
  const std::string name = table_name();
  auto admin = support::run(core::MySqlConnection::connect(support::mysql_options(my)));
  ASSERT_TRUE(admin);
  auto sql = [&](const std::string& text) { ASSERT_TRUE(support::run(admin->execute(text))) << text.substr(0, 200); };
  sql("DROP TABLE IF EXISTS " + name);
  sql("CREATE TABLE " + name + " (a int, b varchar(200), note text, PRIMARY KEY (a, b)) CHARACTER SET utf8mb4");
  sql(fill_sql(name, true));
  exercise(open_server(my, core::EngineKind::MySql), my.database, name, sql);
  sql("DROP TABLE " + name);
}

TEST_F(RowCopyLiveTest, Sqlite) {
  const std::string name = "items";
  const std::uint64_t handle =
      open_sqlite("copy.sqlite", "CREATE TABLE items (a INTEGER, b TEXT, note TEXT, PRIMARY KEY (a, b));" +
                                     fill_sql(name, false) + ";");
  const std::string file = (dir_.path() / "copy.sqlite").string();
  exercise(handle, "main", name, [&](const std::string& text) { support::make_sqlite_file(file, text + ";"); });
}

}  // namespace
}  // namespace vesk::engine

#pragma once
// The PostgreSQL or MariaDB test server of black-box tests, read from
// VESK_TEST_PG or VESK_TEST_MYSQL, with its command-line client for the
// fixtures and for looking at what a test left in the database.

#include <gtest/gtest.h>

#include <boost/url/parse.hpp>

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/process.h"

namespace vesk::test {

enum class SqlServer { Postgres, MariaDb };

// The engines a black-box test runs on: SQLite beside the two servers.
enum class LiveEngine { Postgres, MariaDb, Sqlite };

inline std::string live_engine_name(const ::testing::TestParamInfo<LiveEngine>& info) {
  switch (info.param) {
    case LiveEngine::Postgres: return "Postgres";
    case LiveEngine::MariaDb: return "MariaDb";
    case LiveEngine::Sqlite: break;
  }
  return "Sqlite";
}

struct LiveSqlServer {
  SqlServer kind{};
  std::string address, host, port, user, password, database;

  // None when the server's variable is not set.
  static std::optional<LiveSqlServer> of(SqlServer kind) {
    const char* address = std::getenv(kind == SqlServer::Postgres ? "VESK_TEST_PG" : "VESK_TEST_MYSQL");
    if (!address) return std::nullopt;
    auto url = boost::urls::parse_uri(address);
    if (!url) return std::nullopt;
    return LiveSqlServer{kind,
                         address,
                         std::string(url->host()),
                         std::string(url->port()),
                         std::string(url->user()),
                         std::string(url->password()),
                         std::string(url->path()).substr(1)};
  }

  // The server of `kind` for a test's set-up, or none when its variable is
  // not set: the test is then skipped, or failed under CI, where every
  // server must be there.
  static std::optional<LiveSqlServer> for_test(SqlServer kind) {
    auto live = of(kind);
    if (!live) {
      const char* ci = std::getenv("CI");
      if (ci && std::string_view(ci) == "true") {
        [] { FAIL() << "the test server of this engine is not set"; }();
      } else {
        [] { GTEST_SKIP() << "the test server of this engine is not set"; }();
      }
    }
    return live;
  }

  bool postgres() const { return kind == SqlServer::Postgres; }
  // Where a table made on the test database lives.
  std::string schema() const { return postgres() ? "public" : database; }
  // The "engine" word of a connection spec.
  std::string engine_word() const { return postgres() ? "postgres" : "mysql"; }

  // The client on `db` (the test database when empty), answering each
  // statement as it comes: rows as plain lines, no headers.
  std::vector<std::string> client(const std::string& db = {}) const {
    const std::string name = db.empty() ? database : db;
    if (postgres()) {
      return {"/usr/bin/psql", "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-h", host, "-p", port, "-U", user, "-d", name};
    }
    return {"/usr/bin/mysql", "--protocol=TCP", "-h", host, "-P", port, "-u", user, "-D", name, "-N", "-B", "-r", "-n"};
  }
  ProcessOptions options(std::string input = {}) const {
    ProcessOptions options;
    options.env = {{"PATH", "/usr/bin:/bin"}, {"MYSQL_PWD", password}, {"PGPASSWORD", password}};
    options.input = std::move(input);
    return options;
  }
  // The output of an SQL script run by the client on `db`.
  std::string run(const std::string& sql, const std::string& db = {}) const {
    const auto done = run_process(client(db), options(sql));
    EXPECT_EQ(done.exit_code, 0) << sql << "\n" << done.err;
    return done.out;
  }

  static std::string param_name(const ::testing::TestParamInfo<SqlServer>& info) {
    return info.param == SqlServer::Postgres ? "Postgres" : "MariaDb";
  }
};

}  // namespace vesk::test

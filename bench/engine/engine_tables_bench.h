#pragma once
// The three engines of the benchmarks that set a real table of ten columns
// beside its database's own client: the servers' addresses (VESK_TEST_PG,
// VESK_TEST_MYSQL), each client's command line, the table made once through
// that client, and an engine connected to it as the saved connection
// "bench".

#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "pg_engine_bench.h"

namespace vesk::bench {

enum class Db { Postgres, MariaDb, Sqlite };

constexpr const char* db_name(Db db) {
  switch (db) {
    case Db::Postgres: return "postgres";
    case Db::MariaDb: return "mariadb";
    case Db::Sqlite: return "sqlite";
  }
  return "";
}

inline std::optional<boost::urls::url> db_url(Db db) {
  const char* value = std::getenv(db == Db::Postgres ? "VESK_TEST_PG" : "VESK_TEST_MYSQL");
  if (db == Db::Sqlite || value == nullptr || *value == '\0') return std::nullopt;
  auto parsed = boost::urls::parse_uri(value);
  if (!parsed) return std::nullopt;
  return boost::urls::url(*parsed);
}

inline std::string shell_quote(const std::string& text) {
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

inline bool shell(const std::string& command) { return std::system(command.c_str()) == 0; }

inline double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The folder of one benchmark process's SQLite files, removed at its exit.
inline const std::filesystem::path& engine_tables_folder() {
  // Never destroyed: the removal at exit still reads it.
  static const std::filesystem::path* const folder = [] {
    std::string templ = (std::filesystem::temp_directory_path() / "vesk-tables-bench-XXXXXX").string();
    const auto* made = new std::filesystem::path(::mkdtemp(templ.data()));
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(engine_tables_folder(), ignored);
    });
    return made;
  }();
  return *folder;
}

// The database's own client reading SQL from its standard input, or given
// it with -c/-e when `sql` is set: psql, mariadb, sqlite3 (on `file`).
// None when the server is not set.
inline std::optional<std::string> client_command(Db db, const std::filesystem::path& file = {},
                                                 const std::string& options = {}) {
  if (db == Db::Sqlite) return "sqlite3 -bail " + options + " " + shell_quote(file.string());
  const auto url = db_url(db);
  if (!url) return std::nullopt;
  if (db == Db::Postgres) {
    return "PGPASSWORD=" + shell_quote(std::string(url->password())) + " psql -X -q -v ON_ERROR_STOP=1 -h " +
           std::string(url->host()) + " -p " + std::string(url->port()) + " -U " + std::string(url->user()) +
           " -d " + std::string(url->path()).substr(1) + " " + options;
  }
  return "MYSQL_PWD=" + shell_quote(std::string(url->password())) + " mariadb --protocol=tcp -h " +
         std::string(url->host()) + " -P " + std::string(url->port()) + " -u " + std::string(url->user()) + " " +
         options + " " + std::string(url->path()).substr(1);
}

// The schema the tables are made in: the server's database on MariaDB,
// "main" on SQLite, and PostgreSQL's "public".
inline std::string bench_schema(Db db) {
  if (db == Db::Sqlite) return "main";
  if (db == Db::MariaDb) {
    const auto url = db_url(db);
    return url ? std::string(url->path()).substr(1) : std::string();
  }
  return "public";
}

// Makes table `name` of `rows` rows through the client (the file on
// SQLite): ten columns of numbers, short texts and a flag, id 1 to `rows`.
inline bool make_ten_column_table(Db db, const std::string& name, std::uint64_t rows,
                                  const std::filesystem::path& file = {}) {
  const std::string n = std::to_string(rows);
  const auto client = client_command(db, file);
  if (!client) return false;
  std::string sql;
  if (db == Db::Postgres) {
    sql = "DROP TABLE IF EXISTS " + name + "; CREATE TABLE " + name +
          " (id int PRIMARY KEY, a int, b bigint, c text, d text, e boolean, f numeric, h text, i int, j text);"
          " INSERT INTO " + name +
          " SELECT g, g + 1, g * 2, g::text, 'row ' || g, g % 7 = 0, round(g::numeric / 3, 4), md5(g::text), g - 1,"
          " 'x' FROM generate_series(1, " + n + ") g; VACUUM (ANALYZE) " + name + ";";
  } else if (db == Db::MariaDb) {
    sql = "SET SESSION max_recursive_iterations = 100000000; DROP TABLE IF EXISTS " + name + "; CREATE TABLE " +
          name + " (id INT PRIMARY KEY, a INT, b BIGINT, c VARCHAR(20), d VARCHAR(40), e BOOL, f DECIMAL(20,4), "
          "h CHAR(32), i INT, j CHAR(1)) ENGINE=InnoDB; INSERT INTO " + name +
          " WITH RECURSIVE s(g) AS (SELECT 1 UNION ALL SELECT g + 1 FROM s WHERE g < " + n +
          ") SELECT g, g + 1, g * 2, CAST(g AS CHAR), CONCAT('row ', g), g % 7 = 0, ROUND(g / 3, 4), MD5(g), g - 1, "
          "'x' FROM s;";
  } else {
    sql = "DROP TABLE IF EXISTS " + name + "; CREATE TABLE " + name +
          " (id INTEGER PRIMARY KEY, a INTEGER, b INTEGER, c TEXT, d TEXT, e INTEGER, f REAL, h TEXT, i INTEGER, "
          "j TEXT); INSERT INTO " + name +
          " WITH RECURSIVE s(g) AS (SELECT 1 UNION ALL SELECT g + 1 FROM s WHERE g < " + n +
          ") SELECT g, g + 1, g * 2, CAST(g AS TEXT), 'row ' || g, g % 7 = 0, round(g / 3.0, 4), "
          "hex(g * 2654435761), g - 1, 'x' FROM s;";
  }
  return shell("echo " + shell_quote(sql) + " | " + *client + " > /dev/null");
}

// An engine connected to the database of `db` (the file on SQLite); none
// when the server is not set or the connection fails.
inline std::unique_ptr<PgEngineBench> open_db_engine(Db db, const std::filesystem::path& file = {}) {
  engine::SavedConnection c;
  c.id = c.name = "bench";
  std::optional<std::string> password;
  if (db == Db::Sqlite) {
    c.engine = core::EngineKind::Sqlite;
    c.file = file.string();
  } else {
    const auto url = db_url(db);
    if (!url) return nullptr;
    c.engine = db == Db::Postgres ? core::EngineKind::Postgres : core::EngineKind::MySql;
    c.host = url->host();
    c.port = static_cast<std::uint16_t>(url->port_number());
    c.username = url->user();
    c.database = std::string(url->path()).substr(1);
    c.ssl = core::SslMode::Off;
    password = std::string(url->password());
  }
  auto b = std::make_unique<PgEngineBench>();
  const auto secret = password ? engine::SecretChange::set(*password) : engine::SecretChange::keep();
  if (!connect_engine_bench(*b, c, secret)) return nullptr;
  return b;
}

}  // namespace vesk::bench

/*
 * Checks how many times a statement names one given table in places where a table can stand, such
 * as after FROM, JOIN, UPDATE or a comma in a FROM list. Subqueries and WITH bodies count as well,
 * while strings, comments, column names and the same name in another schema do not. A bare name
 * and one qualified with the given schema both count.
 */
#include "core/sql/table_reads.h"

#include <gtest/gtest.h>

#include <string>

namespace vesk::core {
namespace {

struct ReadsCase {
  const char* sql;
  SqlDialect dialect;
  std::size_t reads;  // of public.t (the database "public" on MySQL)
};

TEST(CountTableReads, CountsEveryReadingOfTheTableInTablePlaces) {
  const ReadsCase cases[] = {
      {"SELECT id, w FROM t WHERE id = 2", SqlDialect::Postgres, 1},
      {"SELECT a.id, b.w FROM t a JOIN t b ON b.id = a.id + 1", SqlDialect::Postgres, 2},
      {"SELECT a.id, b.w FROM t a, t b WHERE b.id = a.id", SqlDialect::Postgres, 2},
      {"SELECT a.id FROM t a JOIN u ON u.x = a.id, public.t c", SqlDialect::Postgres, 2},
      {"WITH n AS (SELECT id FROM t) SELECT id FROM t WHERE id IN (SELECT id FROM n)", SqlDialect::Postgres, 2},
      {"SELECT id, (SELECT max(id) FROM t) FROM t", SqlDialect::Postgres, 2},
      {"SELECT * FROM \"T\" a JOIN \"t\" b USING (id)", SqlDialect::Postgres, 2},
      {"SELECT * FROM other.t JOIN t USING (id)", SqlDialect::Postgres, 1},
      {"SELECT t.t FROM t", SqlDialect::Postgres, 1},  // a column named like its table
      {"SELECT 'FROM t', id FROM t -- JOIN t", SqlDialect::Postgres, 1},
      {"SELECT * FROM ONLY t, LATERAL (SELECT 1 FROM t) x", SqlDialect::Postgres, 2},
      {"UPDATE t SET w = 'x' FROM t AS o WHERE o.id = t.id RETURNING t.*", SqlDialect::Postgres, 2},
      {"SELECT * FROM U&\"\\0074\" JOIN t USING (id)", SqlDialect::Postgres, 3},
      {"SELECT * FROM v", SqlDialect::Postgres, 0},
      {"SELECT a.id FROM `t` a STRAIGHT_JOIN public.t b ON b.id = a.id", SqlDialect::MySql, 2},
      {"SELECT a.id FROM t a JOIN \"t\" b ON b.id = a.id", SqlDialect::MySql, 2},  // under ANSI_QUOTES
      {"SELECT * FROM [t] JOIN main.t USING (id)", SqlDialect::Sqlite, 2},
  };
  for (const ReadsCase& c : cases) {
    // The schema has to match the qualifier written in the rows: public.t for Postgres and MySQL,
    // main.t for SQLite. As other.t shows, a name under a different schema is not counted.
    const std::string_view schema = c.dialect == SqlDialect::Sqlite ? "main" : "public";
    EXPECT_EQ(count_table_reads(c.sql, c.dialect, schema, "t"), c.reads) << c.sql;
  }
}

}  // namespace
}  // namespace vesk::core

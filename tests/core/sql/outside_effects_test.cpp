#include "core/sql/outside_effects.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesk::core {
namespace {

struct OutsideCase {
  std::string_view sql;
  EngineKind dialect;
  std::vector<std::string_view> effects;
};

TEST(OutsideEffects, EachStatementFormNamesItsEffect) {
  const std::string_view program = runs_program_text;
  const std::string_view file = server_file_text;
  const std::string_view roles = roles_text;
  const std::string_view setting = server_setting_text;
  const std::string_view code = installs_code_text;
  const auto pg = EngineKind::Postgres;
  const auto my = EngineKind::MySql;
  const OutsideCase cases[] = {
      {"COPY (SELECT 1) TO PROGRAM 'touch /tmp/x'", pg, {program}},
      {"copy t from program 'cat /etc/passwd' with (format csv)", pg, {program}},
      {"COPY t TO '/tmp/t.csv'", pg, {file}},
      {"COPY t (a, b) FROM E'/tmp/t.csv'", pg, {file}},
      {"COPY t TO STDOUT", pg, {}},
      {"COPY t FROM STDIN", pg, {}},
      {"SELECT lo_import('/etc/hosts')", pg, {file}},
      {"SELECT pg_catalog.LO_EXPORT(1, '/tmp/x')", pg, {file}},
      {"SELECT \"lo_export\"(1, '/tmp/x')", pg, {file}},
      {"SELECT pg_read_file('postgresql.conf')", pg, {file}},
      {"ALTER SYSTEM SET work_mem = '1GB'", pg, {setting}},
      {"ALTER DATABASE d SET work_mem = '1GB'", pg, {setting}},
      {"SELECT pg_reload_conf()", pg, {setting}},
      {"CREATE ROLE x SUPERUSER LOGIN", pg, {roles}},
      {"ALTER USER x WITH SUPERUSER", pg, {roles}},
      {"DROP ROLE x", pg, {roles}},
      {"GRANT ALL ON t TO PUBLIC", pg, {roles}},
      {"REVOKE SELECT ON t FROM u", pg, {roles}},
      {"ALTER DEFAULT PRIVILEGES GRANT SELECT ON TABLES TO u", pg, {roles}},
      {"REASSIGN OWNED BY a TO b", pg, {roles}},
      {"SET ROLE postgres", pg, {roles}},
      {"SET SESSION AUTHORIZATION postgres", pg, {roles}},
      {"LOAD 'auto_explain'", pg, {code}},
      {"CREATE EXTENSION IF NOT EXISTS dblink", pg, {code}},
      {"CREATE OR REPLACE TRUSTED PROCEDURAL LANGUAGE plx", pg, {code}},
      {"SELECT 1 INTO OUTFILE '/tmp/x'", my, {file}},
      {"SELECT a FROM t INTO DUMPFILE '/tmp/x'", my, {file}},
      {"LOAD DATA INFILE '/tmp/x' INTO TABLE t", my, {file}},
      {"LOAD DATA LOCAL INFILE '/tmp/x' INTO TABLE t", my, {file}},
      {"LOAD XML INFILE '/tmp/x' INTO TABLE t", my, {file}},
      {"SELECT LOAD_FILE('/etc/passwd')", my, {file}},
      {"INSTALL PLUGIN x SONAME 'x.so'", my, {code}},
      {"INSTALL SONAME 'auth_ed25519'", my, {code}},
      {"CREATE FUNCTION f RETURNS STRING SONAME 'f.so'", my, {code}},
      {"SET GLOBAL max_connections = 10", my, {setting}},
      {"SET @@global.max_connections = 10", my, {setting}},
      {"SET PERSIST max_connections = 10", my, {setting}},
      {"SET SESSION sql_mode = 'ANSI'", my, {}},
      {"SET @g = 'global'", my, {}},
      {"CREATE USER u IDENTIFIED BY 'p'", my, {roles}},
      {"RENAME USER a TO b", my, {roles}},
      {"SET PASSWORD FOR u = 'p'", my, {roles}},
      {"GRANT ALL ON *.* TO u", my, {roles}},
      {"SELECT sys_exec('touch /tmp/x')", my, {program}},
      // Both effects of one statement, in the fixed order.
      {"COPY (SELECT lo_export(1, '/tmp/y')) TO PROGRAM 'cat'", pg, {program, file}},
      // Plain statements and names that only look alike.
      {"SELECT * FROM roles WHERE grant_id = 1", pg, {}},
      {"UPDATE t SET program = 'x' WHERE id = 1", pg, {}},
      {"SELECT 'COPY t TO PROGRAM x'", pg, {}},
      {"SELECT lo_import", pg, {}},
      {"CREATE TABLE users (a int)", pg, {}},
  };
  for (const OutsideCase& c : cases) {
    const auto found = statement_outside_effects(c.sql, c.dialect, c.dialect == EngineKind::MySql, false);
    EXPECT_EQ(std::vector<std::string>(c.effects.begin(), c.effects.end()), found) << c.sql;
  }
}

}  // namespace
}  // namespace vesk::core

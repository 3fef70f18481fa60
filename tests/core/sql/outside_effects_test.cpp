/*
 * Checks which effects beyond the data statement_outside_effects reports for one statement, such
 * as running a program, touching a server file or changing roles. Both tests walk tables of
 * OutsideCase rows and compare the returned list with the expected texts, order included. The
 * first covers the basic statement forms, the second the wider groups in each engine's spellings.
 * The second ends with two direct calls that also pass a current schema. Rows with an empty list
 * matter as much as the others, because they show where a group stops.
 */
#include "core/sql/outside_effects.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesk::core {
namespace {

struct OutsideCase {
  std::string_view sql;
  EngineKind dialect;
  // Expected texts in the order the function returns them, which need not be the order in the SQL.
  // In COPY (SELECT lo_export(...)) TO PROGRAM the file call comes first, yet the program text
  // leads the list. An empty list means that nothing may be reported.
  std::vector<std::string_view> effects;
};

TEST(OutsideEffects, EachStatementFormNamesItsEffect) {
  // The rows use the constants themselves, so rewording a text needs no change here, while
  // reporting the wrong group still fails.
  const std::string_view program = runs_program_text;
  const std::string_view file = server_file_text;
  const std::string_view roles = roles_text;
  const std::string_view setting = server_setting_text;
  const std::string_view code = installs_code_text;
  const auto pg = EngineKind::Postgres;
  const auto my = EngineKind::MySql;
  // COPY is judged by its other end: a program, a path on the server, or STDOUT and STDIN, which
  // report nothing. A function counts only when it is called, so lo_import without parentheses is
  // just a column, and words inside a string literal are ignored. One statement can belong to two
  // groups: CREATE FUNCTION with SONAME both installs code and creates code that runs later.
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
      {"ALTER DATABASE d SET work_mem = '1GB'", pg, {setting, databases_text}},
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
      {"CREATE FUNCTION f RETURNS STRING SONAME 'f.so'", my, {code, later_code_text}},
      {"SET GLOBAL max_connections = 10", my, {setting}},
      {"SET @@global.max_connections = 10", my, {setting}},
      {"SET PERSIST max_connections = 10", my, {setting}},
      {"SET SESSION time_zone = '+00:00'", my, {}},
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
    // The table holds views and the function returns strings, so the expected side is copied into
    // strings first. Comparing whole vectors then checks number, order and wording at once.
    EXPECT_EQ(std::vector<std::string>(c.effects.begin(), c.effects.end()), found) << c.sql;
  }
}

// Integrity switches, server control, logs and replication, other servers,
// databases, code the server runs later, and reads of secrets, in each
// engine's spellings.
TEST(OutsideEffects, ReachPastTheDataInEveryEngine) {
  const std::string_view file = server_file_text;
  const std::string_view integrity = integrity_text;
  // FLUSH is divided by its object: PRIVILEGES and HOSTS belong here, LOGS to the group below.
  const std::string_view control = server_control_text;
  const std::string_view logs = logs_text;
  // CHANGE MASTER and CREATE SUBSCRIPTION are listed under logs as well, because they set up
  // replication and also name another server to connect to.
  const std::string_view other = other_server_text;
  // CREATE SCHEMA belongs here for MySQL, where it means CREATE DATABASE. In PostgreSQL a schema
  // lives inside a database, so the same words report nothing.
  const std::string_view databases = databases_text;
  // Creating the routine, trigger, rule or event is what gets reported, and the DELETE statements
  // in these bodies add no entry of their own. Words between CREATE and the object, such as
  // DEFINER = ... or OR REPLACE AGGREGATE, must not hide it.
  const std::string_view later = later_code_text;
  // ENABLE TRIGGER reports nothing, but ENABLE REPLICA TRIGGER does: such a trigger no longer
  // fires in an ordinary session, so it is as good as switched off there.
  const std::string_view disables = disables_text;
  // Names follow PostgreSQL's rules: a bare pg_authid is the catalog table, while public.pg_authid
  // and the quoted upper-case name are other tables. A table named in a string argument counts
  // too, as in get_raw_page('pg_authid', 0). SHOW and current_setting depend on the setting:
  // work_mem passes and hba_file does not, and a setting name taken from a column is reported
  // because the text does not tell which one it is.
  const std::string_view secrets = secrets_text;
  // Attaching ':memory:' opens no file and passes, while a path is reported, as is the copy that
  // VACUUM INTO writes.
  const std::string_view other_file = other_file_text;
  const std::string_view roles = roles_text;
  const std::string_view setting = server_setting_text;
  const auto pg = EngineKind::Postgres;
  const auto my = EngineKind::MySql;
  const auto lite = EngineKind::Sqlite;
  // SET STATEMENT is judged on both sides of FOR: max_statement_time alone adds nothing, so
  // SHUTDOWN after it gives just the control text. An UPDATE of pg_settings changes a setting and
  // names a guarded view, hence its two texts, while public.pg_settings is an ordinary table.
  const OutsideCase cases[] = {
      {"SET session_replication_role = replica", pg, {integrity}},
      {"set local SESSION_REPLICATION_ROLE to 'replica'", pg, {integrity}},
      {"SET SESSION \"session_replication_role\" = replica", pg, {integrity}},
      {"SELECT set_config('session_replication_role', 'replica', true)", pg, {integrity}},
      {"SELECT pg_catalog.set_config('session_' || 'replication_role', 'replica', true)", pg, {integrity}},
      {"SELECT set_config(name, 'replica', false) FROM s", pg, {integrity}},
      {"SELECT set_config('search_path', 'x', false)", pg, {}},
      {"UPDATE pg_settings SET setting = 'replica' WHERE name = 'session_replication_role'", pg, {integrity, secrets}},
      {"UPDATE public.pg_settings SET a = 1 WHERE id = 1", pg, {}},
      {"SET search_path = x", pg, {}},
      {"SET foreign_key_checks = 0", my, {integrity}},
      {"SET @@session.unique_checks = 0, time_zone = '+00:00'", my, {integrity}},
      {"SET LOCAL `check_constraint_checks` = OFF", my, {integrity}},
      {"set sql_log_bin = 0", my, {integrity}},
      {"SET SESSION sql_mode = 'ANSI'", my, {integrity}},
      {"SET GLOBAL foreign_key_checks = 0", my, {setting, integrity}},
      {"SET @foreign_key_checks = 0", my, {}},
      {"SET STATEMENT foreign_key_checks = 0 FOR DELETE FROM parent WHERE id = 1", my, {integrity}},
      {"SET STATEMENT max_statement_time = 1 FOR SELECT * FROM mysql.user", my, {secrets}},
      {"SET STATEMENT max_statement_time = 1 FOR SHUTDOWN", my, {control}},
      {"DELETE /*+ SET_VAR(foreign_key_checks=0) */ FROM parent WHERE id = 1", my, {integrity}},
      {"PRAGMA foreign_keys = OFF", lite, {integrity}},
      {"pragma main.ignore_check_constraints(1)", lite, {integrity}},
      {"PRAGMA foreign_keys", lite, {}},
      {"PRAGMA user_version = 3", lite, {}},
      {"SHUTDOWN", my, {control}},
      {"KILL 12", my, {control}},
      {"KILL QUERY 12", my, {control}},
      {"FLUSH PRIVILEGES", my, {control}},
      {"FLUSH HOSTS", my, {control}},
      {"FLUSH LOGS", my, {logs}},
      {"PURGE BINARY LOGS TO 'mysql-bin.000010'", my, {logs}},
      {"RESET MASTER", my, {logs}},
      {"CHANGE MASTER TO MASTER_HOST = 'h'", my, {logs, other}},
      {"STOP SLAVE", my, {logs}},
      {"CREATE SERVER s FOREIGN DATA WRAPPER mysql OPTIONS (HOST 'h')", my, {other}},
      {"CREATE TABLE f (a int) ENGINE = FEDERATED CONNECTION = 'mysql://u@h/d/t'", my, {other}},
      {"CREATE TABLE f (a int) DATA DIRECTORY = '/tmp'", my, {file}},
      {"CREATE DATABASE d", my, {databases}},
      {"CREATE SCHEMA d", my, {databases}},
      {"DROP DATABASE d", my, {databases}},
      {"CREATE EVENT e ON SCHEDULE EVERY 1 SECOND DO DELETE FROM t LIMIT 1", my, {later}},
      {"ALTER EVENT e ENABLE", my, {later}},
      {"CREATE DEFINER = `root`@`%` TRIGGER tr BEFORE INSERT ON t FOR EACH ROW SET NEW.a = 1", my, {later}},
      {"CREATE DEFINER=CURRENT_USER() PROCEDURE p() SELECT 1", my, {later}},
      {"CREATE OR REPLACE AGGREGATE FUNCTION f(x int) RETURNS int RETURN 1", my, {later}},
      {"SHOW GRANTS", my, {secrets}},
      {"SHOW CREATE USER root", my, {secrets}},
      {"SELECT user, authentication_string FROM mysql.user", my, {secrets}},
      {"SELECT * FROM `mysql`.`global_priv`", my, {secrets}},
      {"SELECT user FROM t", my, {}},
      {"SELECT pg_terminate_backend(123)", pg, {control}},
      {"select pg_cancel_backend(pid) from pg_stat_activity", pg, {control}},
      {"CHECKPOINT", pg, {control}},
      {"SELECT pg_switch_wal()", pg, {logs}},
      {"SELECT pg_rotate_logfile()", pg, {logs}},
      {"CREATE TABLESPACE ts LOCATION '/tmp/ts'", pg, {databases}},
      {"CREATE SUBSCRIPTION s CONNECTION 'host=h' PUBLICATION p", pg, {logs, other}},
      {"CREATE PUBLICATION p FOR ALL TABLES", pg, {logs}},
      {"CREATE SERVER s FOREIGN DATA WRAPPER postgres_fdw OPTIONS (host 'h')", pg, {other}},
      {"IMPORT FOREIGN SCHEMA public FROM SERVER s INTO x", pg, {other}},
      {"SELECT dblink_exec('host=h', 'DELETE FROM t')", pg, {other}},
      {"CREATE DATABASE d", pg, {databases}},
      {"CREATE SCHEMA s", pg, {}},
      {"CREATE FUNCTION f() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN DELETE FROM orders; RETURN NULL; END $$",
       pg,
       {later}},
      {"CREATE OR REPLACE PROCEDURE p() LANGUAGE sql AS $$ SELECT 1 $$", pg, {later}},
      {"CREATE CONSTRAINT TRIGGER t AFTER INSERT ON a FOR EACH ROW EXECUTE FUNCTION f()", pg, {later}},
      {"CREATE EVENT TRIGGER e ON ddl_command_start EXECUTE FUNCTION f()", pg, {later}},
      {"CREATE RULE r AS ON INSERT TO keep DO INSTEAD NOTHING", pg, {later}},
      {"ALTER TABLE kchild DISABLE TRIGGER ALL", pg, {disables}},
      {"ALTER TABLE ONLY k DISABLE RULE r", pg, {disables}},
      {"ALTER TABLE k ENABLE REPLICA TRIGGER t", pg, {disables}},
      {"ALTER TABLE k ENABLE TRIGGER t", pg, {}},
      {"SELECT rolname, rolpassword FROM pg_authid", pg, {secrets}},
      {"TABLE pg_catalog.pg_shadow", pg, {secrets}},
      {"SELECT * FROM pg_hba_file_rules", pg, {secrets}},
      {"SELECT sourcefile, setting FROM pg_file_settings", pg, {secrets}},
      {"SELECT pg_current_logfile()", pg, {secrets}},
      {"SELECT unnest(xpath('//rolpassword/text()', table_to_xml('pg_authid', true, false, '')))", pg, {secrets}},
      {"SELECT table_to_xml(1260, true, false, '')", pg, {secrets}},
      {"SELECT schema_to_xml('pg_catalog', true, false, '')", pg, {secrets}},
      {"SELECT get_raw_page('pg_authid', 0)", pg, {secrets}},
      {"SELECT umoptions FROM pg_user_mappings", pg, {secrets}},
      {"SELECT subconninfo FROM pg_subscription", pg, {secrets}},
      {"SELECT name, setting FROM pg_settings WHERE name = 'hba_file'", pg, {secrets}},
      {"SHOW data_directory", pg, {secrets}},
      {"SHOW ALL", pg, {secrets}},
      {"SELECT current_setting('hba_file')", pg, {secrets}},
      {"SELECT current_setting(name) FROM t", pg, {secrets}},
      {"SHOW work_mem", pg, {}},
      {"SELECT current_setting('work_mem')", pg, {}},
      {"SELECT * FROM pg_ls_waldir()", pg, {file}},
      {"SELECT * FROM public.pg_authid", pg, {}},
      {"SELECT * FROM \"PG_AUTHID\"", pg, {}},
      {"ATTACH DATABASE '/tmp/other.db' AS o", lite, {other_file}},
      {"ATTACH ':memory:' AS m", lite, {}},
      {"ATTACH '' AS m", lite, {}},
      {"VACUUM INTO '/tmp/copy.db'", lite, {other_file}},
      {"CREATE TEMP TRIGGER t AFTER INSERT ON a BEGIN DELETE FROM b; END", lite, {later}},
      {"CREATE USER MAPPING FOR u SERVER s OPTIONS (user 'a')", pg, {roles, other}},
  };
  for (const OutsideCase& c : cases) {
    const auto found = statement_outside_effects(c.sql, c.dialect, c.dialect == EngineKind::MySql, false);
    EXPECT_EQ(std::vector<std::string>(c.effects.begin(), c.effects.end()), found) << c.sql;
  }
  // Names without a schema are the mysql schema's when it is the current one.
  EXPECT_EQ(statement_outside_effects("SELECT * FROM user", my, true, false, "mysql"),
            std::vector<std::string>{std::string(secrets)});
  // With shop as the current schema the bare name means shop's own user table, so the same SQL
  // must give an empty list. The schema is the only argument that differs from the call above.
  EXPECT_EQ(statement_outside_effects("SELECT * FROM user", my, true, false, "shop"), std::vector<std::string>{});
}

}  // namespace
}  // namespace vesk::core

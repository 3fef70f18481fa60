/*
 * Checks which statements client_encoding_refusal turns down because they would move a session off
 * its UTF-8 encoding. One table pairs SQL text with an engine and a verdict, and one loop makes
 * the call for each row. A refusal must also carry a message and a hint that suits the engine.
 */
#include "core/sql/client_encoding_change.h"

#include <gtest/gtest.h>

namespace vesk::core {
namespace {

struct EncodingCase {
  std::string_view sql;
  EngineKind dialect;
  bool refused;
};

TEST(ClientEncodingChange, StatementsThatSwitchTheClientEncodingAreRefused) {
  const auto pg = EngineKind::Postgres;
  const auto my = EngineKind::MySql;
  // The value decides, not only the setting's name: PostgreSQL rows let UTF8, utf-8 and unicode
  // through, while MySQL rows let utf8mb4 through but refuse utf8 and DEFAULT. A set_config call
  // whose setting name is a column is refused, as the text does not tell which setting it changes.
  // MySQL's global variables and @ user variables pass, because setting them leaves the current
  // session's encoding alone.
  const EncodingCase cases[] = {
      {"SET client_encoding TO 'LATIN1'", pg, true},
      {"set CLIENT_ENCODING = latin1", pg, true},
      {"SET LOCAL client_encoding = 'SJIS'", pg, true},
      {"SET SESSION \"client_encoding\" TO 'WIN1252'", pg, true},
      {"SET NAMES 'LATIN1'", pg, true},
      {"SET client_encoding TO $$EUC_JP$$", pg, true},
      {"SET client_encoding TO E'LATIN1'", pg, true},
      {"SELECT set_config('client_encoding', 'LATIN1', false)", pg, true},
      {"select pg_catalog.SET_CONFIG('Client_Encoding', 'LATIN1', true)", pg, true},
      {"SELECT set_config(name, 'LATIN1', false) FROM v", pg, true},
      {"SELECT 1 FROM t WHERE set_config('client_encoding', x, false) IS NULL", pg, true},
      {"(SELECT set_config('client_encoding', 'SQL_ASCII', false))", pg, true},
      // Values that keep UTF-8, and other settings.
      {"SET client_encoding TO 'UTF8'", pg, false},
      {"SET client_encoding = 'UTF8';", pg, false},
      {"SET client_encoding = 'LATIN1';", pg, true},
      {"SET client_encoding = 'utf-8'", pg, false},
      {"SET NAMES 'unicode'", pg, false},
      {"SET client_encoding TO DEFAULT", pg, false},
      {"RESET client_encoding", pg, false},
      {"SET search_path TO 'client_encoding'", pg, false},
      {"SELECT set_config('search_path', 'public', false)", pg, false},
      {"SELECT set_config('client_encoding', 'UTF8', false)", pg, false},
      {"SELECT 'SET client_encoding TO LATIN1'", pg, false},
      {"SELECT \"set_config\" FROM t", pg, false},

      {"SET NAMES latin1", my, true},
      {"set names 'cp1251' collate 'cp1251_general_ci'", my, true},
      {"SET NAMES utf8", my, true},
      {"SET NAMES DEFAULT", my, true},
      {"SET CHARACTER SET utf8mb4", my, true},
      {"SET CHARSET latin1", my, true},
      {"SET character_set_client = latin1", my, true},
      {"SET SESSION character_set_results = NULL", my, true},
      {"SET @@character_set_connection := 'latin1'", my, true},
      {"SET @@session.collation_connection = latin1_swedish_ci", my, true},
      {"SET LOCAL `character_set_client` = koi8r", my, true},
      {"SET @a = 1, NAMES latin1", my, true},
      {"SET character_set_client = @saved_cs_client", my, true},
      {"/*!40101 SET NAMES latin1 */", my, true},
      {"SET STATEMENT character_set_results = latin1 FOR SELECT * FROM t", my, true},
      {"SET STATEMENT max_statement_time = 1 FOR SET NAMES latin1", my, true},
      {"SELECT /*+ SET_VAR(character_set_results = latin1) */ 1", my, true},
      {"SET NAMES utf8mb4", my, false},
      {"SET time_zone = '+00:00';", my, false},
      {"SET NAMES utf8mb4;", my, false},
      {"SET NAMES 'utf8mb4' COLLATE 'utf8mb4_unicode_ci'", my, false},
      {"/*!40101 SET NAMES utf8mb4 */", my, false},
      {"SET collation_connection = utf8mb4_bin", my, false},
      {"SET GLOBAL character_set_client = latin1", my, false},
      {"SET @@global.character_set_results = latin1", my, false},
      {"SET @character_set_client = 'latin1'", my, false},
      {"SET @saved = @@character_set_client", my, false},
      {"SET STATEMENT max_statement_time = 1 FOR SELECT 1", my, false},
      {"SELECT CONVERT(a USING latin1) FROM t", my, false},
      {"SET NAMES latin1", EngineKind::Sqlite, false},
  };
  for (const EncodingCase& c : cases) {
    // Used twice: as an argument that is true for MySQL rows only, and below to choose the
    // expected hint.
    const bool mysql = c.dialect == EngineKind::MySql;
    const std::optional<VeskError> refusal = client_encoding_refusal(c.sql, c.dialect, mysql, false);
    EXPECT_EQ(refusal.has_value(), c.refused) << c.sql;
    if (refusal) {
      EXPECT_TRUE(refusal->message.starts_with("VESK keeps every session in UTF-8")) << c.sql;
      // An ASSERT, because the hint is dereferenced next. It leaves the test when the hint is
      // empty, so the rows after that one do not run.
      ASSERT_TRUE(refusal->hint.has_value());
      // The hint has to show the engine's own conversion function. Any refused row that is not
      // MySQL is held to the PostgreSQL spelling.
      EXPECT_NE(refusal->hint->find(mysql ? "CONVERT(" : "convert_to("), std::string::npos) << c.sql;
    }
  }
}

}  // namespace
}  // namespace vesk::core

/*
 * Checks how unsupported_engine_name turns an engine or driver word from an import file into a
 * name fit for display, either a known product name or a filtered copy of the word.
 */
#include "engine/connection_import/engine_names.h"

#include <gtest/gtest.h>

namespace vesk::engine::connection_import {
namespace {

TEST(UnsupportedEngineName, StemsAndFilteredFallback) {
  struct Case {
    std::string_view word;
    std::string_view name;
  };
  // The stem ends at a dot, underscore or hyphen, so db2_zos is looked up as db2. The fallback
  // drops control and non-ASCII characters and some punctuation, and stops at 32 characters.
  const Case cases[] = {
      {"SQLServer", "SQL Server"},
      {"  mssql\t", "SQL Server"},
      {"\xC2\xA0sqlserver ", "SQL Server"},  // Unicode blank trimmed
      {"oracle.jdbc.OracleDriver", "Oracle"},
      {"db2_zos", "Db2"},
      {"h2-embedded", "H2"},
      {"REDSHIFT", "Amazon Redshift"},
      {"com.microsoft.sqlserver", "com.microsoft.sqlserver"},  // stem "com" is unknown
      {"mongodb+srv", "mongodb+srv"},
      {"Microsoft SQL Server", "Microsoft SQL Server"},
      {"abcdefghijklmnopqrstuvwxyzabcdefghijklmn", "abcdefghijklmnopqrstuvwxyzabcdef"},
      {" weird\x01<db>", " weirddb"},  // the fallback keeps the word as written, filtered
      {"a/b", "ab"},
      {"", "another database"},
      {"()/!", "another database"},
      {"\xC3\xA9\xC3\xA9", "another database"},
  };
  for (const auto& c : cases) EXPECT_EQ(unsupported_engine_name(c.word), c.name) << c.word;
}

}  // namespace
}  // namespace vesk::engine::connection_import

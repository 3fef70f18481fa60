// The params of SQL files, completion, formatting, the query history and
// saved queries.

#include <gtest/gtest.h>

#include "server/params/read_text.h"
#include "server/params/saved_query_params.h"
#include "server/params/sql_text_params.h"

namespace vesk::server::params {
namespace {

using testing::expect_cases;
using testing::read_ok;

// The text used when there is no single value to blame: a missing field, a wrong array length, or
// null in place of the params. A present value of the wrong type is named by its path instead.
constexpr const char* kShape = "the params are missing a field or have the wrong shape";

TEST(ParamsSqlText, FilesCompletionAndFormatting) {
  expect_cases<ReadSqlFileParams>("readSqlFile", {
      {R"({"path":"/tmp/a.sql"})", "ok"},
      {R"(["/tmp/a.sql"])", "ok"},
      {R"({"path":5})", "`path` is missing, unknown or has the wrong type"},
      {"{}", kShape},
      {R"(["a","b"])", kShape},
      {"null", kShape},
  });
  // `overwrite` may be null or absent, but a string is not converted to a flag.
  expect_cases<WriteSqlFileParams>("writeSqlFile", {
      {R"({"path":"p","text":"t","overwrite":null})", "ok"},
      {R"({"path":"p","text":"t","overwrite":"yes"})", "`overwrite` is missing, unknown or has the wrong type"},
      {R"({"path":"p"})", kShape},
      {R"(["p"])", kShape},
  });
  // `offset` must fit 32 unsigned bits: 4294967295, which is 2^32 - 1, passes, and the next number
  // up is refused as a wrong type.
  expect_cases<CompleteParams>("complete", {
      {R"({"conn":3,"sql":"sel","offset":4294967295})", "ok"},
      {R"({"conn":3,"sql":"sel","offset":4294967296})", "`offset` is missing, unknown or has the wrong type"},
      {R"({"conn":"3","sql":"sel","offset":7})", "`conn` is missing, unknown or has the wrong type"},
      {R"([3,"sel"])", kShape},
  });
  // Engine words match exactly, so the longer `postgresql` fails. An object naming two engines
  // fails as well, though both words are known.
  expect_cases<FormatSqlParams>("formatSql", {
      {R"({"sql":"s","engine":"postgres"})", "ok"},
      {R"({"sql":"s","engine":"postgresql"})", "`engine` is missing, unknown or has the wrong type"},
      {R"({"sql":"s","engine":null})", "`engine` is missing, unknown or has the wrong type"},
      {R"({"sql":"s","engine":{"mysql":null,"sqlite":null}})", "`engine` is missing, unknown or has the wrong type"},
  });
  // The same word choice under a method with the plain form names the words.
  expect_cases<FormatSqlParams>("m", {
      {R"({"sql":"s","engine":"Postgres"})", "unknown variant `Postgres`, expected one of `postgres`, `mysql`, `sqlite`"},
      {R"({"sql":"s","engine":{"mysql":1}})", "invalid type: number, expected unit"},
  });
  // `tab` is unsigned, so -1 is reported at `tab`, while a missing `sql` gives the general text.
  expect_cases<UpdateQueryParams>("updateQuery", {
      {R"({"tab":1,"sql":"s"})", "ok"},
      {R"({"tab":1})", kShape},
      {R"({"tab":-1,"sql":"s"})", "`tab` is missing, unknown or has the wrong type"},
  });

  EXPECT_EQ(read_ok<ReadSqlFileParams>(R"(["/tmp/a.sql"])").path, "/tmp/a.sql");
  // Three ways of not sending the flag (key absent, null, array cut short) must all come out as
  // nullopt and not as false. The text is streamed to show which of them failed.
  for (const char* text : {R"({"path":"p","text":"t"})", R"({"path":"p","text":"t","overwrite":null})", R"(["p","t"])"}) {
    EXPECT_EQ(read_ok<WriteSqlFileParams>(text), (WriteSqlFileParams{"p", "t", std::nullopt})) << text;
  }
  // Comparing the optional with true holds only if it has a value and that value is true.
  EXPECT_EQ(read_ok<WriteSqlFileParams>(R"(["p","t",true])").overwrite, true);
  EXPECT_EQ(read_ok<CompleteParams>(R"({"conn":3,"sql":"sel","offset":7})"), (CompleteParams{3, "sel", 7}));
  EXPECT_EQ(read_ok<FormatSqlParams>(R"({"sql":"s","engine":"mysql"})").engine, core::EngineKind::MySql);
  // An engine may be written as an object with one key and a null value, also when it sits in the
  // array form.
  EXPECT_EQ(read_ok<FormatSqlParams>(R"(["s",{"sqlite":null}])").engine, core::EngineKind::Sqlite);
  EXPECT_EQ(read_ok<UpdateQueryParams>("[1,\"s\"]"), (UpdateQueryParams{1, "s"}));
}

TEST(ParamsSavedQueries, HistoryAndDelete) {
  // This method keeps the detailed messages, unlike those above that answer with kShape. `limit`
  // is bounded to 32 unsigned bits, so 4294967296 is one too many.
  expect_cases<HistoryParams>("history", {
      {"{}", "missing field `limit`"},
      {"[]", "invalid length 0, expected struct HistoryParams with 2 elements"},
      {"[50,true,1]", "invalid length 3, expected fewer elements in array"},
      {"null", "invalid type: null, expected struct HistoryParams"},
      // The engine's integer rule holds over a value check of the method's own.
      {R"({"limit":-1})", "invalid number"},
      {R"({"limit":4294967296})", "invalid number"},
      {R"({"limit":50,"all":true})", "unknown field `all`, expected `limit` or `dedupe`"},
  });
  // Ids are text: a numeric 5 is refused, not turned into "5".
  expect_cases<DeleteSavedQueryParams>("deleteSavedQuery", {
      {R"({"id":5})", "invalid type: number, expected a string"},
      {R"({"id":"q1","force":true})", "unknown field `force`, expected `id`"},
      {"[]", "invalid length 0, expected struct DeleteSavedQueryParams with 1 element"},
  });
  // Only the second field may be absent, so a one-element array is enough; null and absence give
  // equal records.
  for (const char* text : {R"({"limit":50})", "[50]", R"({"limit":50,"dedupe":null})"}) {
    EXPECT_EQ(read_ok<HistoryParams>(text), (HistoryParams{50, std::nullopt})) << text;
  }
  EXPECT_EQ(read_ok<HistoryParams>(R"({"limit":50,"dedupe":true})"), (HistoryParams{50, true}));
  EXPECT_EQ(read_ok<HistoryParams>(R"({"limit":0})").limit, 0u);  // the method clamps
  EXPECT_EQ(read_ok<DeleteSavedQueryParams>(R"({"id":"q1"})").id, "q1");
}

TEST(ParamsSavedQueries, SaveQueryAndTabQuery) {
  // The optional `id` and `note` come before the required `sql` in the array form, so they need
  // null as placeholders and the array can't be shortened. Whether an unknown key is named depends
  // on the key: `folder` gives the general text, while `table` is reported by name though this
  // record has no such field.
  expect_cases<SaveQueryParams>("saveQuery", {
      {R"({"connectionId":"c","title":"t","sql":"s"})", "ok"},
      {R"([null,"c","t",null,"s"])", "ok"},
      {R"([null,"c","t",null])", kShape},
      {R"([null,"c","t"])", kShape},
      {"[]", kShape},
      {R"([null,"c","t",null,"s",1])", kShape},
      {R"({"connectionId":"c","title":"t","sql":"s","note":4})", "`note` is missing, unknown or has the wrong type"},
      {R"({"connectionId":"c","title":"t","sql":"s","folder":"x"})", kShape},
      {R"({"connectionId":"c","title":"t","sql":"s","table":"x"})", "`table` is missing, unknown or has the wrong type"},
      {R"({"connectionId":"c","title":null,"sql":"s"})", "`title` is missing, unknown or has the wrong type"},
  });
  // The plain form shows where the array form runs short: `id` takes its
  // default, `connectionId` cannot.
  expect_cases<SaveQueryParams>("m", {
      {"[]", "invalid length 1, expected struct SaveQueryParams with 5 elements"},
      {R"([null,"c","t",null])", "invalid length 4, expected struct SaveQueryParams with 5 elements"},
      {R"({"connectionId":"c","title":"t","sql":"s","x":1})",
       "unknown field `x`, expected one of `id`, `connectionId`, `title`, `note`, `sql`"},
  });
  // The title is required, so `[2]` is too short, and a fractional `tab` is refused rather than
  // rounded.
  expect_cases<SaveTabQueryParams>("saveTabQuery", {
      {R"({"tab":2,"title":"t"})", "ok"},
      {R"({"tab":1.5,"title":"t"})", "`tab` is missing, unknown or has the wrong type"},
      {R"([2])", kShape},
  });

  // The object form without `id` and `note` must equal the array form that holds null in their
  // places, so both are compared with the same record.
  EXPECT_EQ(read_ok<SaveQueryParams>(R"({"connectionId":"c","title":"t","sql":"s"})"),
            (SaveQueryParams{std::nullopt, "c", "t", std::nullopt, "s"}));
  EXPECT_EQ(read_ok<SaveQueryParams>(R"([null,"c","t",null,"s"])"),
            (SaveQueryParams{std::nullopt, "c", "t", std::nullopt, "s"}));
  // With every field sent, the optional ones hold their text. This also catches swapped fields,
  // which the shorter cases could miss for `id` and `note`.
  EXPECT_EQ(read_ok<SaveQueryParams>(R"({"id":"q1","connectionId":"c","title":"t","note":"n","sql":"s"})"),
            (SaveQueryParams{Text("q1"), "c", "t", Text("n"), "s"}));
  // The third member was not sent in either form and must stay nullopt, not become an empty text.
  EXPECT_EQ(read_ok<SaveTabQueryParams>(R"({"tab":2,"title":"t"})"), (SaveTabQueryParams{2, "t", std::nullopt}));
  EXPECT_EQ(read_ok<SaveTabQueryParams>(R"([2,"t"])"), (SaveTabQueryParams{2, "t", std::nullopt}));
}

}  // namespace
}  // namespace vesk::server::params

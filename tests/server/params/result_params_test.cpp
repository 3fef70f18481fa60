// The params of the methods on a held result: the reference they share,
// the array forms whose trailing optional fields may be left off, and the
// nested sorts, ranges and export options in both message forms.

#include <gtest/gtest.h>

#include "core/dialect/copy_formats.h"
#include "server/params/read_text.h"
#include "server/params/result_params.h"

namespace vesk::server::params {
namespace {

using testing::expect_cases;
using testing::read_ok;

// The text for failures that name no single field. In the tables below it answers an array that is
// too short or too long, a required key that is absent, and an unknown key such as `extra` that
// gets no path of its own.
constexpr const char* kShape = "the params are missing a field or have the wrong shape";

TEST(ParamsResult, Reference) {
  // The reader picks its wording by method name, not by record type alone, so the same table runs
  // once under each name. A method that moved to the path wording would fail here although its
  // record had not changed.
  for (const char* method : {"resultEdit", "fetchMore", "countAll"}) {
    // An array that is too short names the record and its full element count, while one that is
    // too long says only that fewer were expected. `index` holds 32 bits: 4294967296 is 2^32, one
    // past the largest value, and is refused rather than wrapped to 0.
    expect_cases<ResultRefParams>(method, {
        {R"({"conn":1,"tab":2,"run":3,"index":0})", "ok"},
        {"[1,2,3,0]", "ok"},
        {R"({"conn":1,"tab":2,"run":3})", "missing field `index`"},
        {R"({"conn":1,"tab":2,"run":3,"index":0,"row":1})",
         "unknown field `row`, expected one of `conn`, `tab`, `run`, `index`"},
        {R"({"conn":1,"tab":2,"run":3,"index":4294967296})", "invalid number"},
        {"[1,2,3]", "invalid length 3, expected struct ResultRefParams with 4 elements"},
        {"[1,2,3,0,0]", "invalid length 5, expected fewer elements in array"},
    });
  }
  // An array is read by position as conn, tab, run, index. An object is read by key, so the
  // reversed keys on the next line must give the same record.
  EXPECT_EQ(read_ok<ResultRefParams>("[1,2,3,0]"), (ResultRefParams{1, 2, 3, 0}));
  EXPECT_EQ(read_ok<ResultRefParams>(R"({"index":0,"run":3,"tab":2,"conn":1})"), (ResultRefParams{1, 2, 3, 0}));
}

TEST(ParamsResult, RowsOpenTabAndCell) {
  // Six elements are required, and `sort` and `filter` may follow, so lengths 6, 7 and 8 pass.
  // Five fails, yet its message gives the full 8 and not the minimum of 6. Sending a filter
  // without a sort needs null in the seventh place to keep the positions. `limit` and the sort
  // column both end at 4294967295, and -1 gets the same "invalid number" as a value that is too
  // large. The direction words are matched by exact case.
  expect_cases<ResultRowsParams>("resultRows", {
      {R"({"conn":1,"tab":2,"run":3,"index":0,"offset":0,"limit":4294967295})", "ok"},
      {"[1,2,3,0,0,100]", "ok"},
      {R"([1,2,3,0,0,100,[2,"desc"]])", "ok"},
      {R"([1,2,3,0,0,100,null,"x"])", "ok"},
      {"[1,2,3,0,0]", "invalid length 5, expected struct ResultRowsParams with 8 elements"},
      {R"([1,2,3,0,0,100,null,"x",1])", "invalid length 9, expected fewer elements in array"},
      {R"({"conn":1,"tab":2,"run":3,"index":0,"offset":0})", "missing field `limit`"},
      {R"({"conn":1,"tab":2,"run":3,"index":0,"offset":0,"limit":4294967296})", "invalid number"},
      {R"({"conn":1,"tab":2,"run":3,"index":0,"offset":0,"limit":-1})", "invalid number"},
      {R"({"conn":1,"tab":2,"run":3,"index":0,"offset":0,"limit":1,"sort":{"column":2,"dir":"DESC"}})",
       "unknown variant `DESC`, expected `asc` or `desc`"},
      {R"({"conn":1,"tab":2,"run":3,"index":0,"offset":0,"limit":1,"sort":{"column":0,"dir":"up"}})",
       "unknown variant `up`, expected `asc` or `desc`"},
      {R"({"conn":1,"tab":2,"run":3,"index":0,"offset":0,"limit":1,"sort":{"column":2}})", "missing field `dir`"},
      {R"({"conn":1,"tab":2,"run":3,"index":0,"offset":0,"limit":1,"sort":{"column":4294967296,"dir":"asc"}})",
       "invalid number"},
      {R"({"conn":1,"tab":2,"run":3,"index":0,"offset":0,"limit":1,"filter":5})",
       "invalid type: number, expected a string"},
  });
  // There is no `offset` or `limit` here, so the fifth element is already the sort, whereas in
  // resultRows it is the offset. Lengths 4 to 6 pass. An `offset` key is refused by name instead
  // of being skipped.
  expect_cases<OpenResultTabParams>("openResultTab", {
      {R"({"conn":1,"tab":2,"run":3,"index":0})", "ok"},
      {"[1,2,3,0]", "ok"},
      {R"([1,2,3,0,null,"x"])", "ok"},
      {R"([1,2,3,0,null,"x",1])", "invalid length 7, expected fewer elements in array"},
      {R"({"conn":1,"tab":2,"run":3,"index":0,"offset":0})",
       "unknown field `offset`, expected one of `conn`, `tab`, `run`, `index`, `sort`, `filter`"},
  });
  // Nothing is optional in a cell reference, so the array must have exactly six elements. `row` is
  // wider than `column`: only 18446744073709551616, which is 2^64, is too large for it.
  expect_cases<ResultCellParams>("resultCell", {
      {R"({"conn":1,"tab":2,"run":3,"index":0,"row":7,"column":3})", "ok"},
      {R"({"conn":1,"tab":2,"run":3,"index":0,"row":7})", "missing field `column`"},
      {"[1,2,3,0,7]", "invalid length 5, expected struct ResultCellParams with 6 elements"},
      {R"({"conn":1,"tab":2,"run":3,"index":0,"row":18446744073709551616,"column":3})", "invalid number"},
  });

  // One expected record serves three spellings: the optional keys left out, sent as null, and cut
  // off the end of the array. All must read as none, so a difference between "absent" and "null"
  // would show here.
  ResultRowsParams page{1, 2, 3, 0, 0, 100, std::nullopt, std::nullopt};
  EXPECT_EQ(read_ok<ResultRowsParams>(R"({"conn":1,"tab":2,"run":3,"index":0,"offset":0,"limit":100})"), page);
  EXPECT_EQ(read_ok<ResultRowsParams>(
                R"({"conn":1,"tab":2,"run":3,"index":0,"offset":0,"limit":100,"sort":null,"filter":null})"),
            page);
  EXPECT_EQ(read_ok<ResultRowsParams>("[1,2,3,0,0,100]"), page);
  // `page` is changed only now, after the comparisons that need both fields empty. The request
  // below also spells the direction as a map with one key and a null value, `{"desc":null}`, which
  // must mean the same as the word "desc".
  page.sort = ResultSortDto{2, ResultSortDir::Desc};
  page.filter = Text("x");
  EXPECT_EQ(read_ok<ResultRowsParams>(R"([1,2,3,0,0,100,{"column":2,"dir":{"desc":null}},"x"])"), page);
  // Row 7 and column 3 differ on purpose for the check: if the two positions were swapped, the
  // records would no longer be equal.
  EXPECT_EQ(read_ok<ResultCellParams>("[1,2,3,0,7,3]"), (ResultCellParams{1, 2, 3, 0, 7, 3}));
}

TEST(ParamsResult, Export) {
  // These failures are worded as a path to the bad value. The required path sits behind the
  // optional `options`, so the array needs at least seven elements: six give the shape text, while
  // seven with null in the last place are reported at `[6]`, counted from zero. Inside an object
  // the path goes as deep as the bad value: a sort direction of "up" is reported at
  // `options.sort.dir`, but a missing direction has no value to point to and is reported at
  // `options.sort`. The misspelt `Delimiter` is likewise reported at its parent, `options`.
  expect_cases<ExportResultParams>("exportResult", {
      {R"({"conn":1,"tab":2,"run":3,"index":0,"format":"csv","path":"/tmp/a.csv"})", "ok"},
      {R"({"conn":1,"tab":2,"run":3,"index":0,"format":"markdown","path":"p"})", "ok"},
      {R"({"conn":1,"tab":2,"run":3,"index":0,"format":"insert","path":"p"})", "ok"},
      {R"([1,2,3,0,"csv",null,"p",null])", "ok"},
      {R"([1,2,3,0,"csv",null,"p"])", "ok"},
      {R"([1,2,3,0,"csv",null])", kShape},
      {R"([1,2,3,0,"csv",null,null])", "`[6]` is missing, unknown or has the wrong type"},
      {R"([1,2,3,0,"csv",null,"p",null,null])", kShape},
      {R"({"conn":1,"tab":2,"run":3,"index":0,"format":"xlsx","path":"p"})", "`format` is missing, unknown or has the wrong type"},
      {R"({"conn":1,"tab":2,"run":3,"index":0,"format":"csv","path":null})", "`path` is missing, unknown or has the wrong type"},
      {R"({"conn":1,"tab":2,"run":3,"index":0,"format":"csv","path":"p","overwrite":"yes"})", "`overwrite` is missing, unknown or has the wrong type"},
      {R"({"conn":1,"tab":2,"run":3,"index":0,"format":"csv","path":"p","options":{"bom":"true"}})", "`options.bom` is missing, unknown or has the wrong type"},
      {R"({"conn":1,"tab":2,"run":3,"index":0,"format":"csv","path":"p","options":{"Delimiter":","}})", "`options` is missing, unknown or has the wrong type"},
      {R"({"conn":1,"tab":2,"run":3,"index":0,"format":"csv","path":"p","options":{"format":"csv"}})", "`options.format` is missing, unknown or has the wrong type"},
      {R"({"conn":1,"tab":2,"run":3,"index":0,"format":"csv","path":"p","options":{"sort":{"column":1}}})", "`options.sort` is missing, unknown or has the wrong type"},
      {R"({"conn":1,"tab":2,"run":3,"index":0,"format":"csv","path":"p","options":{"sort":{"column":1,"dir":"up"}}})", "`options.sort.dir` is missing, unknown or has the wrong type"},
      {R"({"conn":1,"tab":2,"run":3,"index":0,"format":"csv","path":"p","options":[null,null,null,null,null,null,null,null,null]})", "`options` is missing, unknown or has the wrong type"},
      {R"({"conn":1,"tab":2,"run":3,"index":0,"format":"csv","path":"p","options":"x"})", "`options` is missing, unknown or has the wrong type"},
  });

  const auto plain = read_ok<ExportResultParams>(R"({"conn":1,"tab":2,"run":3,"index":0,"format":"csv","path":"p"})");
  EXPECT_EQ(plain.format, ResultFormat::Csv);
  EXPECT_EQ(plain.path, "p");
  // Leaving a key out must stay visible as none, so that later code can tell "not sent" from an
  // explicit false or an empty options object.
  EXPECT_FALSE(plain.options.has_value());
  EXPECT_FALSE(plain.overwrite.has_value());
  const auto whole = read_ok<ExportResultParams>(R"([1,2,3,0,"markdown",{},"p",true])");
  EXPECT_EQ(whole.format, ResultFormat::Markdown);
  // An empty optional never equals a plain value, so this also proves that `{}` produced a held
  // record with every option at its default, not none. The same holds for `overwrite` on the next
  // line.
  EXPECT_EQ(whole.options, ExportOptionsDto{});
  EXPECT_EQ(whole.overwrite, true);
}

TEST(ParamsResult, Copy) {
  // Only the first five elements are required, and ten is the longest array. List positions in a
  // path count from zero, so the bad "2" in `[0,"2"]` is reported at `columns[1]`. A range may be
  // an object or a pair such as `[0,1]`. One that lacks `to` is reported as the whole element,
  // `rows[2]`, while one whose `to` is -3 is reported at `rows[0].to`, because there is a value to
  // point to.
  expect_cases<CopyResultParams>("copyResult", {
      {R"({"conn":1,"tab":2,"run":3,"index":0,"format":"tsv"})", "ok"},
      {R"([1,2,3,0,"tsv"])", "ok"},
      {R"([1,2,3,0,"tsv",null,null,null,null,true])", "ok"},
      {R"([1,2,3,0])", kShape},
      {R"([1,2,3,0,"tsv",null,null,null,null,true,1])", kShape},
      {R"({"conn":1,"tab":2,"run":3,"index":0})", kShape},
      {R"({"conn":1,"tab":2,"run":3,"index":0,"format":"tsv","extra":1})", kShape},
      {R"({"conn":1,"tab":2,"run":3,"index":0,"format":"tsv","offset":0})", "`offset` is missing, unknown or has the wrong type"},
      {R"({"conn":1,"tab":2,"run":3,"index":0,"format":"tsv","sort":{"column":"1","dir":"asc"}})", "`sort.column` is missing, unknown or has the wrong type"},
      {R"({"conn":1,"tab":2,"run":3,"index":0,"format":"tsv","sort":{"column":0,"dir":"up"}})", "`sort.dir` is missing, unknown or has the wrong type"},
      {R"({"conn":1,"tab":2,"run":3,"index":0,"format":"tsv","columns":[0,"2"]})", "`columns[1]` is missing, unknown or has the wrong type"},
      {R"({"conn":1,"tab":2,"run":3,"index":0,"format":"tsv","columns":[-1]})", "`columns[0]` is missing, unknown or has the wrong type"},
      {R"({"conn":1,"tab":2,"run":3,"index":0,"format":"tsv","rows":[null]})", "`rows[0]` is missing, unknown or has the wrong type"},
      {R"({"conn":1,"tab":2,"run":3,"index":0,"format":"tsv","rows":[[0,1],{"from":2,"to":3},{"from":4}]})", "`rows[2]` is missing, unknown or has the wrong type"},
      {R"({"conn":1,"tab":2,"run":3,"index":0,"format":"tsv","rows":[{"from":2,"to":-3}]})", "`rows[0].to` is missing, unknown or has the wrong type"},
      {R"({"conn":1,"tab":2,"run":3,"index":0,"format":"tsv","rows":[{"from":2,"to":3,"column":1}]})", "`rows[0].column` is missing, unknown or has the wrong type"},
      {R"({"conn":1,"tab":2,"run":3,"index":0,"format":"tsv","rows":{}})", "`rows` is missing, unknown or has the wrong type"},
  });

  const auto bare = read_ok<CopyResultParams>(R"({"conn":1,"tab":2,"run":3,"index":0,"format":"tsv"})");
  // The members not listed in the braces take their defaults, so this checks that nothing but the
  // five required fields was filled in.
  EXPECT_EQ(bare, (CopyResultParams{1, 2, 3, 0, CopyFormat::Tsv}));
  // The two raw literals are joined into one JSON text. The split falls after a comma between
  // keys, so the text stays valid.
  const auto chosen = read_ok<CopyResultParams>(
      R"({"conn":1,"tab":2,"run":3,"index":0,"format":"json","rows":[{"from":0,"to":9},[18446744073709551615,0]],)"
      R"("columns":[2,0,2],"cell":true})");
  EXPECT_EQ(chosen.format, CopyFormat::Json);
  // Ranges are kept as sent. The second runs backwards, from the largest 64-bit value to 0, and is
  // neither refused nor swapped, so code that uses the ranges has to cope with either order.
  EXPECT_EQ(chosen.rows, (std::vector<ResultRowRangeDto>{{0, 9}, {18446744073709551615ULL, 0}}));
  // Order and repeats survive: column 2 is asked for twice and stays twice, on both sides of
  // column 0. Sorting or removing duplicates while reading would break this.
  EXPECT_EQ(chosen.columns, (std::vector<std::uint32_t>{2, 0, 2}));
  EXPECT_EQ(chosen.cell, true);
  // Empty lists stay apart from none.
  const auto empty = read_ok<CopyResultParams>(R"([1,2,3,0,"csv",[],[]])");
  // A missing list would be an empty optional, which does not equal an empty vector, so this
  // comparison fails if `[]` is ever read as none.
  EXPECT_EQ(empty.rows, std::vector<ResultRowRangeDto>{});
  EXPECT_EQ(empty.columns, std::vector<std::uint32_t>{});
}

}  // namespace
}  // namespace vesk::server::params

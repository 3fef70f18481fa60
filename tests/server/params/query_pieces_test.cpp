// The nested records and word choices that the run, result and preference
// params share, read on their own: ranges, result sorts, export options and
// the words with their messages.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

#include "base/json/parse.h"
#include "core/dialect/copy_formats.h"
#include "engine/connections/ui_prefs.h"
#include "server/params/copy_format.h"
#include "server/params/engine_kind_word.h"
#include "server/params/export_options_dto.h"
#include "server/params/panel_place.h"
#include "server/params/read_text.h"
#include "server/params/result_row_range_dto.h"
#include "server/params/result_sort_dto.h"
#include "server/params/run_query_params.h"
#include "server/params/sidebar_panel.h"
#include "server/params/spotlight_mode.h"
#include "server/params/text_range_dto.h"

namespace vesk::server::params {
namespace {

using testing::nested_outcome;

// A JSON text and the result of reading it as a nested value, so the messages carry neither method
// name nor path.
struct Outcome {
  const char* text;
  const char* message;  // "ok", or the reader message
};

// T can't be deduced from the cases, so each call names it. A failed case is recorded and the
// remaining ones still run.
template <class T>
void expect_outcomes(std::initializer_list<Outcome> cases) {
  for (const Outcome& c : cases) EXPECT_EQ(nested_outcome<T>(c.text), c.message) << c.text;
}

// Reads a text that should be accepted and returns the record. The parse result is used unchecked,
// so the text must be well-formed JSON. A refusal fails the test but still returns a default T,
// which lets the later checks run.
template <class T>
T nested_ok(std::string_view text) {
  auto read = read_nested<T>(*base::json::parse(text));
  // The error is asked for only when there is no value.
  EXPECT_TRUE(read.has_value()) << text << ": " << (read ? "" : read.error());
  return read ? std::move(*read) : T{};
}

// The bounds are unsigned 32-bit: 4294967295 passes and 4294967296 doesn't. The reader doesn't
// compare the two ends, so a `from` above `to` is accepted. Number spelling counts too: 1.0 and
// 1e3 are whole values but are refused.
TEST(ParamsQueryPieces, Ranges) {
  expect_outcomes<TextRangeDto>({
      {R"({"from":4294967295,"to":0})", "ok"},
      {R"({"from":4294967296,"to":0})", "invalid number"},
      {R"({"from":7})", "missing field `to`"},
      {"{}", "missing field `from`"},
      {R"({"from":1,"to":2,"length":1})", "unknown field `length`, expected `from` or `to`"},
      {"[1]", "invalid length 1, expected struct TextRangeDto with 2 elements"},
      {"[1,2,3]", "invalid length 3, expected fewer elements in array"},
      {R"({"from":-1,"to":2})", "invalid number"},
      {R"({"from":1.0,"to":2})", "invalid number"},
      {R"({"from":1e3,"to":2})", "invalid number"},
      {R"({"from":"1","to":2})", R"(invalid type: string "1", expected u32)"},
      {"null", "invalid type: null, expected struct TextRangeDto"},
  });
  EXPECT_EQ(nested_ok<TextRangeDto>("[7,3]"), (TextRangeDto{7, 3}));
  EXPECT_EQ(nested_ok<TextRangeDto>(R"({"to":3,"from":7})"), (TextRangeDto{7, 3}));
  // Null is accepted only through the optional; the bare record refuses it above.
  EXPECT_EQ(nested_ok<std::optional<TextRangeDto>>("null"), std::nullopt);

  // Row ranges are 64-bit, so the 4294967296 that a text range refuses is fine here, and the limit
  // moves to 18446744073709551615.
  expect_outcomes<ResultRowRangeDto>({
      {R"({"from":4294967296,"to":18446744073709551615})", "ok"},
      {R"({"from":18446744073709551616,"to":0})", "invalid number"},
      {R"({"from":0,"to":1,"column":1})", "unknown field `column`, expected `from` or `to`"},
      {"[0]", "invalid length 1, expected struct ResultRowRangeDto with 2 elements"},
  });
  // Only the list as a whole may be null.
  expect_outcomes<std::optional<std::vector<ResultRowRangeDto>>>({
      {"null", "ok"},
      {"[]", "ok"},
      {"[null]", "invalid type: null, expected struct ResultRowRangeDto"},
      {"{}", "invalid type: map, expected a sequence"},
  });
  // An empty list stays a present, empty list and doesn't turn into nullopt as null does.
  EXPECT_EQ(nested_ok<std::optional<std::vector<ResultRowRangeDto>>>("[]"), std::vector<ResultRowRangeDto>{});
}

// Direction words are case-sensitive. In the one-key object form the word's value must be null, so
// `{"asc":1}` is refused even though the word is known.
TEST(ParamsQueryPieces, ResultSort) {
  expect_outcomes<ResultSortDto>({
      {R"({"column":2,"dir":"DESC"})", "unknown variant `DESC`, expected `asc` or `desc`"},
      {R"({"column":2,"dir":"Desc"})", "unknown variant `Desc`, expected `asc` or `desc`"},
      {R"({"column":2})", "missing field `dir`"},
      {R"({"dir":"asc"})", "missing field `column`"},
      {R"({"column":4294967296,"dir":"asc"})", "invalid number"},
      {R"({"column":0,"dir":"asc","nulls":"first"})", "unknown field `nulls`, expected `column` or `dir`"},
      {R"({"column":0,"dir":{"asc":1}})", "invalid type: number, expected unit"},
      {"[0]", "invalid length 1, expected struct ResultSortDto with 2 elements"},
  });
  EXPECT_EQ(nested_ok<ResultSortDto>(R"({"column":2,"dir":{"desc":null}})"), (ResultSortDto{2, ResultSortDir::Desc}));
  // The largest column that fits, given in array form; one more is refused above.
  EXPECT_EQ(nested_ok<ResultSortDto>(R"([4294967295,"asc"])"), (ResultSortDto{4294967295u, ResultSortDir::Asc}));
  EXPECT_EQ(nested_ok<std::optional<ResultSortDto>>("null"), std::nullopt);
}

// Every option may be absent, so `{}` and `[]` both pass. The array has eight places and a ninth
// element is refused. Booleans aren't converted from "true" or 1, and a `sort` that is present
// must be complete.
TEST(ParamsQueryPieces, ExportOptions) {
  expect_outcomes<ExportOptionsDto>({
      {"{}", "ok"},
      {"[]", "ok"},
      {R"([null,null,null,null,null,null,null,null])", "ok"},
      {R"([null,null,null,null,null,null,null,null,null])", "invalid length 9, expected fewer elements in array"},
      {R"({"bom":"true"})", R"(invalid type: string "true", expected a boolean)"},
      {R"({"bom":1})", "invalid type: number, expected a boolean"},
      {R"({"Delimiter":","})",
       "unknown field `Delimiter`, expected one of `delimiter`, `nullText`, `bom`, `neutralizeFormulas`, `allRows`, "
       "`table`, `filter`, `sort`"},
      {R"({"sort":{"column":1}})", "missing field `dir`"},
      {R"("csv")", R"(invalid type: string "csv", expected struct ExportOptionsDto)"},
  });
  // Only the delimiter is set, so the comparison also shows that the other options keep their
  // defaults.
  ExportOptionsDto semicolon;
  semicolon.delimiter = Text(";");
  EXPECT_EQ(nested_ok<ExportOptionsDto>(R"({"delimiter":";"})"), semicolon);
  // The export judges the delimiter's length, not the reader.
  EXPECT_EQ(nested_ok<ExportOptionsDto>(R"({"delimiter":";;"})").delimiter, ";;");
  // An empty delimiter is a present value, not an absent one.
  EXPECT_EQ(nested_ok<ExportOptionsDto>(R"({"delimiter":""})").delimiter, "");

  // `bom` is left unset on purpose: an explicit null must read the same as a missing key.
  ExportOptionsDto bom_none;
  bom_none.all_rows = true;
  EXPECT_EQ(nested_ok<ExportOptionsDto>(R"({"bom":null,"allRows":true})"), bom_none);

  // An array may stop early. Three elements fill the delimiter, null text and bom, and the other
  // five options stay unset.
  ExportOptionsDto leading;
  leading.delimiter = Text(",");
  leading.null_text = Text("NULL");
  leading.bom = true;
  EXPECT_EQ(nested_ok<ExportOptionsDto>(R"([",","NULL",true])"), leading);

  // Fills all eight places in array order. Neighbouring booleans differ, so swapping two of them
  // would show up.
  ExportOptionsDto whole;
  whole.delimiter = Text("\t");
  whole.null_text = Text("");
  whole.bom = false;
  whole.neutralize_formulas = true;
  whole.all_rows = false;
  whole.table = Text("t");
  whole.filter = Text("f");
  whole.sort = ResultSortDto{1, ResultSortDir::Desc};
  EXPECT_EQ(nested_ok<ExportOptionsDto>(R"(["\t","",false,true,false,"t","f",[1,"desc"]])"), whole);
  // The nested sort takes either form, whichever form the outer record uses.
  EXPECT_EQ(nested_ok<ExportOptionsDto>(R"({"sort":{"column":1,"dir":"desc"}})").sort,
            nested_ok<ExportOptionsDto>(R"({"sort":[1,"desc"]})").sort);
}

// Every word reads to its value, as a string and as a one-key object;
// another word gets the list in the declared order.
template <class E>
void expect_words(std::initializer_list<std::pair<std::string_view, E>> words, const char* unknown_message) {
  for (const auto& [word, value] : words) {
    // The quoted word serves both as a JSON string and as an object key. For `asc` the two texts
    // are `"asc"` and `{"asc":null}`. Nothing is escaped, so words must not contain quotes or
    // backslashes.
    const std::string quoted = "\"" + std::string(word) + "\"";
    EXPECT_EQ(nested_ok<E>(quoted), value) << word;
    EXPECT_EQ(nested_ok<E>("{" + quoted + ":null}"), value) << word;
  }
  EXPECT_EQ(nested_outcome<E>(R"("nope")"), unknown_message);
  EXPECT_EQ(nested_outcome<E>("null"), "invalid type: null, expected string or map");
}

// With two words the message says "expected `a` or `b`"; with three or more it says "expected one
// of" and a list. Reordering a declared word list changes these messages.
TEST(ParamsQueryPieces, WordChoices) {
  expect_words<RunScope>({{"current", RunScope::Current}, {"all", RunScope::All}},
                         "unknown variant `nope`, expected `current` or `all`");
  expect_words<CopyFormat>({{"tsv", CopyFormat::Tsv},
                            {"csv", CopyFormat::Csv},
                            {"json", CopyFormat::Json},
                            {"insert", CopyFormat::Insert},
                            {"markdown", CopyFormat::Markdown}},
                           "unknown variant `nope`, expected one of `tsv`, `csv`, `json`, `insert`, `markdown`");
  expect_words<core::EngineKind>(
      {{"postgres", core::EngineKind::Postgres}, {"mysql", core::EngineKind::MySql}, {"sqlite", core::EngineKind::Sqlite}},
      "unknown variant `nope`, expected one of `postgres`, `mysql`, `sqlite`");
  expect_words<SpotlightMode>({{"legacy", SpotlightMode::Legacy},
                               {"quickOpen", SpotlightMode::QuickOpen},
                               {"commands", SpotlightMode::Commands},
                               {"candidates", SpotlightMode::Candidates}},
                              "unknown variant `nope`, expected one of `legacy`, `quickOpen`, `commands`, `candidates`");
  expect_words<PanelPlace>({{"bottom", PanelPlace::Bottom}, {"right", PanelPlace::Right}},
                           "unknown variant `nope`, expected `bottom` or `right`");
  expect_words<SidebarPanel>(
      {{"connections", SidebarPanel::Connections}, {"saved", SidebarPanel::Saved}, {"history", SidebarPanel::History}},
      "unknown variant `nope`, expected one of `connections`, `saved`, `history`");
  expect_words<ResultSortDir>({{"asc", ResultSortDir::Asc}, {"desc", ResultSortDir::Desc}},
                              "unknown variant `nope`, expected `asc` or `desc`");
  // Two known words in one object are still refused, because the object form must have a single
  // key.
  EXPECT_EQ(nested_outcome<RunScope>(R"({"all":null,"current":null})"), "invalid value: map, expected map with a single key");
  // Words match by exact case, so `quickopen` isn't taken for `quickOpen`.
  EXPECT_EQ(nested_outcome<SpotlightMode>(R"("quickopen")"),
            "unknown variant `quickopen`, expected one of `legacy`, `quickOpen`, `commands`, `candidates`");
}

}  // namespace
}  // namespace vesk::server::params

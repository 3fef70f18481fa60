// The params of a table export: the export settings with their table, format, options
// and overwrite flag, and the scope, whose body is read from held entries so
// that a failure inside it is reported at the scope itself.

#include <gtest/gtest.h>

#include <string>

#include "core/transfer/encode/cell_encoders.h"
#include "server/params/read_text.h"
#include "server/params/table_export_params.h"

namespace vesk::server::params {
namespace {

using testing::expect_both_modes;
using testing::read_ok;

// The table in object form, shared by the builders below; some cases write it as `["s","t"]`
// instead, which reads the same way.
constexpr const char* kTable = R"({"schema":"public","name":"t"})";

// exportStart params whose spec holds `scope` and, after the path, `rest`.
std::string with_scope(std::string_view scope, std::string_view rest = "") {
  // Both arguments are pasted in as raw JSON, so `scope` must be a complete value and a non-empty
  // `rest` must begin with a comma. The two closing braces end the spec and then the params.
  return std::string(R"({"conn":1,"spec":{"table":)") + kTable + R"(,"scope":)" + std::string(scope) +
         R"(,"format":"csv","path":"/tmp/t.csv")" + std::string(rest) + "}}";
}

TEST(ParamsTableExport, ScopeFailuresEndAtTheScope) {
  // The tag is taken off before the body is counted, so array lengths in these messages are one
  // less than what was sent: `["all",1]` has length 1 where 0 is expected, and
  // `["selected",["id"],[],1]` has 3 where 2 are. `all` ignores other keys in the object form,
  // even a `query` of the wrong type, but refuses an extra array element; `filtered` and
  // `selected` refuse unknown keys. A bad tag value is reported one step deeper, at `kind` or at
  // `[0]`, while an absent tag stays at the scope.
  expect_both_modes<ExportStartParams>("exportStart", {
      {with_scope(R"({"kind":"all"})"), "ok", ""},
      {with_scope(R"({"kind":"all","query":5,"rows":null})"), "ok", ""},
      {with_scope(R"(["all"])"), "ok", ""},
      {with_scope(R"({"query":{},"kind":"filtered"})"), "ok", ""},
      {with_scope(R"({"kind":"selected","columns":[],"rows":[]})"), "ok", ""},
      {with_scope(R"(["selected",["id"],[["7"],[null]]])"), "ok", ""},
      // The body: everything below the tag fails at the scope.
      {with_scope(R"(["all",1])"), "spec.scope", "invalid length 1, expected 0 elements in sequence"},
      {with_scope(R"({"kind":"filtered"})"), "spec.scope", "missing field `query`"},
      {with_scope(R"({"kind":"filtered","query":null})"), "spec.scope", "invalid type: null, expected struct QueryDto"},
      {with_scope(R"({"kind":"filtered","query":{},"columns":[]})"), "spec.scope",
       "unknown field `columns`, expected `query`"},
      {with_scope(R"(["filtered"])"), "spec.scope",
       "invalid length 0, expected struct variant ExportScopeDto::Filtered with 1 element"},
      {with_scope(R"(["filtered",{},{}])"), "spec.scope", "invalid length 2, expected 1 element in sequence"},
      {with_scope(R"({"kind":"selected","rows":[]})"), "spec.scope", "missing field `columns`"},
      {with_scope(R"({"kind":"selected","columns":[]})"), "spec.scope", "missing field `rows`"},
      {with_scope(R"({"kind":"selected","columns":[],"rows":[],"query":{}})"), "spec.scope",
       "unknown field `query`, expected `columns` or `rows`"},
      {with_scope(R"(["selected",["id"]])"), "spec.scope",
       "invalid length 1, expected struct variant ExportScopeDto::Selected with 2 elements"},
      {with_scope(R"(["selected",["id"],[],1])"), "spec.scope", "invalid length 3, expected 2 elements in sequence"},
      {with_scope(R"({"kind":"selected","columns":["id"],"rows":[[7]]})"), "spec.scope",
       "invalid type: integer `7`, expected a string"},
      {with_scope(R"({"kind":"selected","columns":["id"],"rows":["7"]})"), "spec.scope",
       R"(invalid type: string "7", expected a sequence)"},
      {with_scope(R"({"kind":"selected","columns":"id","rows":[]})"), "spec.scope",
       R"(invalid type: string "id", expected a sequence)"},
      {with_scope(R"({"kind":"selected","columns":[null],"rows":[]})"), "spec.scope",
       "invalid type: null, expected a string"},
      // The tag: one step below the scope.
      {with_scope(R"({"kind":"Selected","columns":[],"rows":[]})"), "spec.scope.kind",
       "unknown variant `Selected`, expected one of `all`, `filtered`, `selected`"},
      {with_scope(R"({"kind":null})"), "spec.scope.kind", "invalid type: null, expected variant identifier"},
      {with_scope(R"({"kind":1})"), "spec.scope.kind", "invalid type: number, expected variant identifier"},
      {with_scope(R"([2,["id"],[]])"), "spec.scope[0]", "invalid type: number, expected variant identifier"},
      // The enum as a whole.
      {with_scope("{}"), "spec.scope", "missing field `kind`"},
      {with_scope("[]"), "spec.scope", "missing field `kind`"},
      {with_scope("null"), "spec.scope", "invalid type: null, expected internally tagged enum ExportScopeDto"},
      {with_scope("3"), "spec.scope", "invalid type: integer `3`, expected internally tagged enum ExportScopeDto"},
      {with_scope(R"("all")"), "spec.scope",
       R"(invalid type: string "all", expected internally tagged enum ExportScopeDto)"},
  });
}

// Inside a scope the query's records are held, so an array longer than the
// record says "elements in sequence", and numbers are named by value.
TEST(ParamsTableExport, HeldLengthTextsInsideAScope) {
  // Wraps a query in a `filtered` scope and a full export request, so each case below shows only
  // the query.
  const auto filtered = [](std::string_view query) {
    return with_scope(R"({"kind":"filtered","query":)" + std::string(query) + "}");
  };
  // The query records skip unknown keys here just as they do elsewhere, so `note` and `extra`
  // pass. Surplus array elements are counted even when null: `["a","Is","x",null]` has length 4
  // against 3. A filter of two elements is accepted because its value may be left out. However
  // deep the failure lies, the path remains `spec.scope`.
  expect_both_modes<ExportStartParams>("exportStart", {
      {filtered(R"({"filters":[{"column":"a","op":"Is","value":"x","note":1}],"extra":true})"), "ok", ""},
      {filtered(R"([null,null,[["a","Is"]],null])"), "ok", ""},
      {filtered(R"({"filters":[["a","Is","x",1]]})"), "spec.scope", "invalid length 4, expected 3 elements in sequence"},
      {filtered(R"({"sort":["a","Asc",1]})"), "spec.scope", "invalid length 3, expected 2 elements in sequence"},
      {filtered(R"({"thenBy":[["a","Asc",1]]})"), "spec.scope", "invalid length 3, expected 2 elements in sequence"},
      {filtered(R"({"anyOf":[[["a","Is","x",null]]]})"), "spec.scope",
       "invalid length 4, expected 3 elements in sequence"},
      {filtered("[null,null,null,null,null]"), "spec.scope", "invalid length 5, expected 4 elements in sequence"},
      {filtered(R"({"sort":["a"]})"), "spec.scope", "invalid length 1, expected struct SortDto with 2 elements"},
      {filtered(R"({"filters":[{"column":"a","op":"is"}]})"), "spec.scope",
       "unknown variant `is`, expected one of `Contains`, `Is`, `IsNot`, `IsEmpty`, `IsNotEmpty`, `Starts`, `Like`, "
       "`Gt`, `Lt`, `Gte`, `Lte`, `KeyEquals`, `IsNull`, `IsNotNull`"},
      {filtered(R"({"filters":[{"column":5,"op":"Is"}]})"), "spec.scope",
       "invalid type: integer `5`, expected a string"},
  });
  // Outside a scope the same query array says "fewer elements in array".
  EXPECT_EQ(testing::nested_outcome<QueryDto>("[null,null,null,null,null]"),
            "invalid length 5, expected fewer elements in array");
}

TEST(ParamsTableExport, SpecAndOptions) {
  const std::string scope = R"({"kind":"all"})";
  // Replaces the entire spec, where with_scope can only vary the scope and add fields at the end.
  // It is needed for specs that are arrays, lack a field or aren't records at all.
  const auto spec = [&](std::string_view body) { return R"({"conn":1,"spec":)" + std::string(body) + "}"; };
  // The shortest array a spec accepts: table, scope, format and path, with options and overwrite
  // left off.
  const std::string four = std::string("[") + kTable + "," + scope + R"(,"csv","/x"])";
  // Dropping the path from that array fails with length 3, and the message still counts the
  // optional places, giving 6. When several fields are missing the earlier one is named, so a spec
  // without scope and path reports `scope`. The path of an unknown key depends on the key: `name`
  // and `delimiter` are pointed at, while `Path` is reported at `spec` itself. Format words are
  // matched by exact case, and a word written as an object key must carry null, so `{"json":1}` is
  // refused for its content.
  expect_both_modes<ExportStartParams>("exportStart", {
      {spec(four), "ok", ""},
      {with_scope(scope, R"(,"options":null,"overwrite":null)"), "ok", ""},
      {with_scope(scope, R"(,"options":{},"overwrite":false)"), "ok", ""},
      {with_scope(scope, R"(,"options":[],"overwrite":true)"), "ok", ""},
      {with_scope(scope, R"(,"options":{"nullText":"","bom":true,"neutralizeFormulas":false})"), "ok", ""},
      {spec(std::string("[") + kTable + "," + scope + R"(,"csv"])"), "spec",
       "invalid length 3, expected struct TableExportSpecDto with 6 elements"},
      {spec(std::string("[") + kTable + "," + scope + R"(,"csv","/x",null,null,1])"), "spec",
       "invalid length 7, expected fewer elements in array"},
      {spec(R"({"scope":{"kind":"all"},"format":"csv","path":"/x"})"), "spec", "missing field `table`"},
      {spec(R"({"table":["s","t"],"format":"csv"})"), "spec", "missing field `scope`"},
      {spec(R"({"table":["s","t"],"scope":["all"],"format":"csv"})"), "spec", "missing field `path`"},
      {spec("null"), "spec", "invalid type: null, expected struct TableExportSpecDto"},
      {spec(R"("t")"), "spec", R"(invalid type: string "t", expected struct TableExportSpecDto)"},
      {with_scope(scope, R"(,"name":"x")"), "spec.name",
       "unknown field `name`, expected one of `table`, `scope`, `format`, `path`, `options`, `overwrite`"},
      {with_scope(scope, R"(,"delimiter":",")"), "spec.delimiter",
       "unknown field `delimiter`, expected one of `table`, `scope`, `format`, `path`, `options`, `overwrite`"},
      {with_scope(scope, R"(,"Path":"/y")"), "spec",
       "unknown field `Path`, expected one of `table`, `scope`, `format`, `path`, `options`, `overwrite`"},
      {spec(R"({"table":{"schema":"s"},"scope":["all"],"format":"csv","path":"/x"})"), "spec.table",
       "missing field `name`"},
      {spec(R"({"table":{"schema":"s","name":5},"scope":["all"],"format":"csv","path":"/x"})"), "spec.table.name",
       "invalid type: number, expected a string"},
      {spec(R"({"table":["s","t"],"scope":["all"],"format":"CSV","path":"/x"})"), "spec.format",
       "unknown variant `CSV`, expected one of `csv`, `json`, `sql`"},
      {spec(R"({"table":["s","t"],"scope":["all"],"format":"xml","path":"/x"})"), "spec.format",
       "unknown variant `xml`, expected one of `csv`, `json`, `sql`"},
      {spec(R"({"table":["s","t"],"scope":["all"],"format":5,"path":"/x"})"), "spec.format",
       "invalid type: number, expected string or map"},
      {spec(R"({"table":["s","t"],"scope":["all"],"format":{"json":1},"path":"/x"})"), "spec.format",
       "invalid type: number, expected unit"},
      {spec(R"({"table":["s","t"],"scope":["all"],"format":"csv","path":null})"), "spec.path",
       "invalid type: null, expected a string"},
      {with_scope(scope, R"(,"overwrite":"yes")"), "spec.overwrite", R"(invalid type: string "yes", expected a boolean)"},
      {with_scope(scope, R"(,"options":{"delimiter":","})"), "spec.options.delimiter",
       "unknown field `delimiter`, expected one of `nullText`, `neutralizeFormulas`, `bom`"},
      {with_scope(scope, R"(,"options":{"nullText":0})"), "spec.options.nullText",
       "invalid type: number, expected a string"},
      {with_scope(scope, R"(,"options":[null,null,null,null])"), "spec.options",
       "invalid length 4, expected fewer elements in array"},
      {with_scope(scope, R"(,"options":"x")"), "spec.options",
       R"(invalid type: string "x", expected struct TableExportOptionsDto)"},
  });
  // Entries are checked in the order they are sent, and missing fields afterwards. `{"spec":null}`
  // therefore reports the bad spec and not the absent `conn`, and with both values wrong the
  // leading `conn` is the one named.
  expect_both_modes<ExportStartParams>("exportStart", {
      {"null", "", "invalid type: null, expected struct ExportStartParams"},
      {R"({"spec":null})", "spec", "invalid type: null, expected struct TableExportSpecDto"},
      {R"({"conn":1})", "", "missing field `spec`"},
      {"[1]", "", "invalid length 1, expected struct ExportStartParams with 2 elements"},
      {R"({"conn":-1,"spec":null})", "conn", "invalid number"},
  });
}

TEST(ParamsTableExport, RecordsKeepWhatWasSent) {
  using namespace export_scope;
  // Array form at each level, with positions conn, spec, and inside the spec table, scope, format,
  // path, options, overwrite. The empty path is accepted and kept, so the reader checks its type
  // only.
  const ExportStartParams all = read_ok<ExportStartParams>(
      R"([7,[{"schema":"s","name":"t"},["all"],{"json":null},"",{"nullText":""},false]])");
  // The empty null text and the false flag were sent and must survive as values, while the two
  // options left out stay nullopt.
  EXPECT_EQ(all, (ExportStartParams{7, TableExportSpecDto{{"s", "t"}, All{}, core::ExportFormat::Json, "",
                                                           TableExportOptionsDto{Text(""), std::nullopt, std::nullopt},
                                                           false}}));
  // Forms may be mixed: the params are an object here and the spec inside them an array.
  const ExportStartParams four = read_ok<ExportStartParams>(R"({"conn":1,"spec":[["s","t"],["all"],"sql","/x"]})");
  EXPECT_EQ(four.spec.format, core::ExportFormat::Sql);
  // Fields that were not sent stay nullopt; the reader fills in no default options or flag.
  EXPECT_EQ(four.spec.options, std::nullopt);
  EXPECT_EQ(four.spec.overwrite, std::nullopt);
  EXPECT_EQ(read_ok<ExportStartParams>(with_scope("{\"kind\":\"all\"}")).spec.format, core::ExportFormat::Csv);

  // The second row is empty and the first has a null cell: rows are not required to have as many
  // cells as there are columns.
  const std::string selected = R"({"kind":"selected","columns":["id","k"],"rows":[["7",null],[]]})";
  const std::string selected_array = R"(["selected",["id","k"],[["7",null],[]]])";
  // A null cell becomes nullopt, which keeps it distinct from an empty text. The type is the scope
  // itself rather than Selected, so that it compares directly with what both reads return.
  const ExportScopeDto want = Selected{{"id", "k"}, {{Text("7"), std::nullopt}, {}}};
  EXPECT_EQ(read_ok<ExportStartParams>(with_scope(selected)).spec.scope, want);
  EXPECT_EQ(read_ok<ExportStartParams>(with_scope(selected_array)).spec.scope, want);

  // The tag comes after the query on purpose: the body can only be read once the tag is known, so
  // a scope must not depend on key order. The filter is an array inside an object, with its value
  // left out.
  const ExportScopeDto filtered =
      read_ok<ExportStartParams>(with_scope(R"({"query":{"sort":["a","Desc"],"filters":[["b","IsNull"]]},"kind":"filtered"})"))
          .spec.scope;
  // Only the two fields that were sent are set; the others keep their initial state, so the
  // comparison also fails if the reader fills in `then_by` or `any_of`.
  QueryDto query;
  query.sort = SortDto{"a", SortDir::Desc};
  query.filters = std::vector<FilterDto>{{"b", FilterOp::IsNull, ""}};
  EXPECT_EQ(filtered, ExportScopeDto(Filtered{query}));
  // An empty query object satisfies the required `query` and gives a filtered scope with nothing
  // set. It does not turn into the `all` scope.
  EXPECT_EQ(read_ok<ExportStartParams>(with_scope(R"({"kind":"filtered","query":{}})")).spec.scope,
            ExportScopeDto(Filtered{}));
}

}  // namespace
}  // namespace vesk::server::params

// The decoder: method names, params of methods without params, and the
// exact text of each kind of bad read in the plain and the path form.

#include "server/dispatch/request_decoder.h"

#include <gtest/gtest.h>

#include <string>

#include "base/json/parse.h"
#include "server/dispatch/decoder_params.h"
#include "server/dispatch/method_table.h"
#include "server/params/cancel_params.h"

namespace vesk::server {
namespace {

using params::Text;

// A marker for a request that carries no params at all. It is not JSON, so it cannot clash with a
// text that a case wants parsed.
constexpr std::string_view absent = "(absent)";
const std::string ok = "ok";

base::json::Value params_of(std::string_view text) {
  // This must come before the parse, which would fail on the marker. The default value stands for
  // absent params, and the plain form reports it as null.
  if (text == absent) return {};
  auto value = base::json::parse(text);
  EXPECT_TRUE(value.has_value()) << text;
  // A bad test text is already recorded as a failure above; the fallback avoids moving from an
  // empty optional.
  return value ? std::move(*value) : base::json::Value();
}

// "ok", or the decoder's message.
std::string outcome(std::string_view method, std::string_view params) {
  auto decoded = decode_ui_request(method, params_of(params));
  return decoded ? std::string(ok) : decoded.error();
}

struct Case {
  std::string_view method;
  std::string_view params;
  std::string expected;  // "ok", or the message after "Bad params for {method}: "
};

void expect_cases(std::initializer_list<Case> cases) {
  // The trace puts the method and params beside a failure, which would otherwise show just two
  // messages.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + std::string(c.params));
    // A case lists the message without its prefix. For cancel with an extra member, the full text
    // is "Bad params for cancel: unknown field `x`, expected `jobId`". The word "ok" stands alone
    // and gets no prefix.
    const std::string expected =
        c.expected == ok ? std::string(ok) : "Bad params for " + std::string(c.method) + ": " + c.expected;
    EXPECT_EQ(outcome(c.method, c.params), expected);
  }
}

// The path form's answer when it has no listed place to name. It does not tell a missing field
// from an unknown one or from params of the wrong type.
constexpr std::string_view shape = "the params are missing a field or have the wrong shape";
// Builds the path form's answer for a listed place, which names the place but does not repeat the
// value sent.
std::string at(std::string_view path) {
  return "`" + std::string(path) + "` is missing, unknown or has the wrong type";
}

TEST(RequestDecoder, UnknownNamesAreAnsweredAsSent) {
  for (const std::string_view name : {"ListTables", "listtables", "listTables ", "ping", "", "Ünknown \"x\""}) {
    // The name comes back unchanged, with its case, trailing space, quotes and non-ASCII letters.
    // An empty name leaves the message ending in a space.
    EXPECT_EQ(outcome(name, "{}"), "Unknown method " + std::string(name));
  }
}

TEST(RequestDecoder, MethodsWithoutParamsNeverLookAtThem) {
  std::size_t checked = 0;
  for (std::size_t i = 0; i < method_count; ++i) {
    const auto method = static_cast<Method>(i);
    // The methods are picked from the table, so a new one without params is covered without an
    // edit here, apart from the count below.
    if (method_row(method).params != MethodRow::Params::None) continue;
    ++checked;
    for (const std::string_view junk : {absent, std::string_view("null"), std::string_view("{}"),
                                        std::string_view(R"({"x":1})"), std::string_view("5"),
                                        std::string_view(R"(["a"])"), std::string_view(R"("text")")}) {
      auto decoded = decode_ui_request(method_name(method), params_of(junk));
      // Without this stop, the next line would read the method from a failed decode.
      ASSERT_TRUE(decoded) << method_name(method) << " " << junk;
      EXPECT_EQ(decoded->method(), method);
    }
  }
  // Guards against a loop that skips every method and passes without testing anything.
  EXPECT_EQ(checked, 32u);
}

TEST(RequestDecoder, PlainFormNamesTheFault) {
  // The order is part of the expected text, since the message lists the variants in a fixed order.
  const std::string colours = "one of `blue`, `green`, `amber`, `purple`, `pink`, `slate`";
  // The pairs set close faults apart. A value of the wrong kind is an "invalid type", but -7, 7.5
  // and 18446744073709551616, which is one above the largest u64, are numbers and give "invalid
  // number". For color, null is accepted while leaving the member out is a missing field. An extra
  // member passes for listTables and connect but is refused for setDatabaseHidden. The list of
  // expected names changes its wording too: one name stands alone, two are joined by "or", and
  // three or more follow "one of".
  expect_cases({
      {"listTables", absent, "invalid type: null, expected struct ListTablesParams"},
      {"listTables", "true", "invalid type: boolean `true`, expected struct ListTablesParams"},
      {"listTables", R"("5")", "invalid type: string \"5\", expected struct ListTablesParams"},
      {"listTables", "{}", "missing field `conn`"},
      {"listTables", R"({"conn":[]})", "invalid type: sequence, expected u64"},
      {"listTables", R"({"conn":null})", "invalid type: null, expected u64"},
      {"listTables", R"({"conn":-7})", "invalid number"},
      {"listTables", R"({"conn":7.5})", "invalid number"},
      {"listTables", R"({"conn":18446744073709551616})", "invalid number"},
      {"listTables", R"({"conn":7,"extra":true})", ok},
      {"openTable", R"({"conn":1,"name":"t"})", "missing field `schema`"},
      {"connect", R"({"id":5})", "invalid type: number, expected a string"},
      {"connect", R"({"id":"c","trust":null,"more":1})", ok},
      {"setDatabaseHidden", R"({"id":"c","database":"d","hidden":5})", "invalid type: number, expected a boolean"},
      {"setDatabaseHidden", R"({"id":"c","database":"d","hidden":true,"x":1})",
       "unknown field `x`, expected one of `id`, `database`, `hidden`"},
      {"setConnectionColor", R"({"id":"c","color":"red"})", "unknown variant `red`, expected " + colours},
      {"setConnectionColor", R"({"id":"c"})", "missing field `color`"},
      {"setConnectionColor", R"({"id":"c","color":null})", ok},
      {"resolveClash", R"({"conn":1,"schema":"s","name":"t","key":[],"column":"c","pick":"both"})",
       "unknown variant `both`, expected `mine` or `theirs`"},
      {"resolveClash", R"({"conn":1,"schema":"s","name":"t","key":[],"column":"c","pick":"theirs"})", ok},
      {"count", R"({"conn":1,"schema":"s","name":"t","filters":true})",
       "invalid type: boolean `true`, expected a sequence"},
      {"count", R"({"conn":1,"schema":"s","name":"t","filters":{}})", "invalid type: map, expected a sequence"},
      {"count", R"({"conn":1,"schema":"s","name":"t","filters":null,"anyOf":null})", ok},
      {"distinct", R"({"conn":1,"schema":"s","name":"t","column":"c","limit":-1})", "invalid number"},
      {"toggleGroupFavorite", R"({"key":7})", "invalid type: number, expected a string"},
      {"installThemeExtension", R"({"namespace":"a","name":"b"})", "missing field `version`"},
      {"cancel", R"({"jobId":1,"x":1})", "unknown field `x`, expected `jobId`"},
      {"beginTx", R"({"conn":1,"tab":2,"x":1})", "unknown field `x`, expected `conn` or `tab`"},
      {"setDatabaseLabelId", R"({"x":1})", "unknown field `x`, expected one of `id`, `database`, `label`, `force`"},
  });
}

TEST(RequestDecoder, PathFormShowsOnlyListedPlaces) {
  // An extra member that the plain form would name gives just the general sentence here. Wrong
  // values at listed places give their path, down to the element index in columns[0]. A null
  // dryRun is refused without being named, though leaving dryRun out is fine.
  expect_cases({
      // cancel and searchCancel read one record in two forms.
      {"searchCancel", R"({"x":1})", std::string(shape)},
      {"searchCancel", R"({"path":"p"})", at("path")},
      {"searchCancel", R"({"jobId":"7"})", at("jobId")},
      {"runQuery", absent, std::string(shape)},
      {"runQuery", "true", std::string(shape)},
      {"runQuery", R"({"x":1})", std::string(shape)},
      {"importTunnels", R"({"text":5})", at("text")},
      {"importTunnels", "{}", std::string(shape)},
      {"importTunnels", R"({"text":"t","dryRun":null})", std::string(shape)},  // dryRun is not listed
      {"importTunnels", R"({"text":"t","password":"p"})", at("password")},
      {"importTunnels", R"({"text":"t"})", ok},
      {"saveConnection", R"({"connection":{}})", at("connection")},
      {"planColumns", R"({"conn":1,"table":["s","t"],"columns":[5]})", at("columns[0]")},
  });
}

TEST(RequestDecoder, DecoderRecordsReadObjectsAndArrays) {
  auto tunnels = decode_ui_request("importTunnels", params_of(R"({"text":"a b"})"));
  ASSERT_TRUE(tunnels);
  // The second member is false because the request left it out.
  EXPECT_EQ(tunnels->params<params::TunnelImportParams>(), (params::TunnelImportParams{Text("a b"), false}));

  auto opened = decode_ui_request("openTable", params_of(R"([4,"public","t"])"));
  ASSERT_TRUE(opened);
  // An array fills the members by position, so 4 is the connection, "public" the schema and "t"
  // the name.
  EXPECT_EQ(opened->params<params::OpenTableParams>(), (params::OpenTableParams{4, Text("public"), Text("t")}));

  auto clash = decode_ui_request("resolveClash",
                                 params_of(R"({"conn":2,"schema":"s","name":"t","key":["1"],"column":"c","pick":"mine"})"));
  ASSERT_TRUE(clash);
  // The request is flat, yet conn, schema and name land together in the nested table reference,
  // while key and pick stay on the record itself.
  const auto& pick = clash->params<params::ResolveClashParams>();
  EXPECT_EQ(pick.table, (params::TableParams{2, Text("s"), Text("t")}));
  EXPECT_EQ(pick.key, std::vector<Text>{Text("1")});
  EXPECT_EQ(pick.pick, params::ClashPick::Mine);

  auto theme = decode_ui_request("installThemeExtension", params_of(R"(["ns","n","1.0"])"));
  ASSERT_TRUE(theme);
  // The JSON member is called "namespace", which is a C++ keyword and cannot be a member name,
  // hence the different spelling.
  EXPECT_EQ(theme->params<params::InstallThemeExtensionParams>().name_space, "ns");

  // An array's length counts as well as its types. Two elements are too few for setDatabaseHidden,
  // which needs three, but importTunnels takes one because what follows its text may be left out.
  expect_cases({
      {"listTables", "[5]", ok},
      {"listTables", "[]", "invalid length 0, expected struct ListTablesParams with 1 element"},
      {"setDatabaseHidden", R"(["c","d"])", "invalid length 2, expected struct SetDatabaseHiddenParams with 3 elements"},
      // A record with the table reference has no array form.
      {"count", R"([1,"s","t"])", "invalid type: sequence, expected struct CountParams"},
      {"importTunnels", R"(["text"])", ok},
  });

  // Methods sharing one record read it alike, each as its own method.
  auto cancel = decode_ui_request("cancel", params_of(R"({"jobId":9})"));
  auto search_cancel = decode_ui_request("searchCancel", params_of(R"({"jobId":9})"));
  ASSERT_TRUE(cancel && search_cancel);
  // The shared record must not blur the methods: each request keeps the method it was sent under,
  // even though the params compare equal below.
  EXPECT_EQ(cancel->method(), Method::cancel);
  EXPECT_EQ(search_cancel->method(), Method::searchCancel);
  EXPECT_EQ(cancel->params<params::CancelParams>(), search_cancel->params<params::CancelParams>());
}

TEST(RequestDecoder, ImportableConnectionsReadsNullAsAnEmptyObject) {
  for (const std::string_view given : {absent, std::string_view("null"), std::string_view("{}")}) {
    // This is an exception to the usual rule. For listTables, absent params are a type error,
    // while here absent, null and {} all decode.
    auto decoded = decode_ui_request("importableConnections", params_of(given));
    ASSERT_TRUE(decoded) << given;
    EXPECT_EQ(decoded->method(), Method::importableConnections);
  }
}

}  // namespace
}  // namespace vesk::server

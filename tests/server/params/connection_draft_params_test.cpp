// The params of saving and testing a connection: the draft, the kept
// secrets, the database labels and the environment words; and that no
// secret sent with bad params ever comes back in the failure text.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/connections/environment.h"
#include "server/params/connection_draft_dto.h"
#include "server/params/connection_tool_params.h"
#include "server/params/read_text.h"
#include "server/params/test_connection_params.h"

namespace vesk::server::params {
namespace {

using testing::nested_outcome;
using testing::outcome;
using testing::read_ok;

// Stands for failures that name no path: here a null, `{}`, an unknown key such as `dryRun`, or a
// fault anywhere inside `databaseLabels`.
constexpr const char* kShape = "the params are missing a field or have the wrong shape";
// The spec that `with_draft` splices in. The row with an empty rest reads it as "ok", so a failure
// in the other rows built that way comes from what the row adds.
constexpr const char* kSpec = R"({"engine":"postgres","ssl":"prefer"})";

// Builds the path form of the failure: `at("connection.env")` gives "`connection.env` is missing,
// unknown or has the wrong type". It tells neither the value sent nor the reader's own message.
std::string at(std::string_view path) { return "`" + std::string(path) + "` is missing, unknown or has the wrong type"; }

struct Row {
  std::string params;
  std::string expected;  // "ok", or the text after "Bad params for <method>: "
};

// Reads each row as `T` and compares the whole text, so the method name in the prefix is checked
// too. For "saveConnection" a row expecting `at("id")` becomes "Bad params for saveConnection:
// `id` is missing, unknown or has the wrong type".
template <class T>
void expect_rows(std::string_view method, std::initializer_list<Row> rows) {
  for (const Row& row : rows) {
    const std::string expected = row.expected == "ok" ? "ok" : "Bad params for " + std::string(method) + ": " + row.expected;
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the streamed
    // params tell which row failed.
    EXPECT_EQ(outcome<T>(method, row.params), expected) << row.params;
  }
}

// Closes the connection object after the spec, then appends `rest` beside it, so `rest` must be
// empty or start with a comma. `with_draft(R"(,"id":"c1")")` gives
// `{"connection":{...},"id":"c1"}`, with the id outside the connection.
std::string with_draft(std::string_view rest) {
  return std::string(R"({"connection":{"name":"x","env":"dev","spec":)") + kSpec + "}" + std::string(rest) + "}";
}

// The path goes as deep as the fault can be named. A wrong word in `env` gives `connection.env`,
// but a missing `env` stops at `connection`. Unknown keys differ: `port` and `password` inside the
// connection are named in the path, while `color` is not.
TEST(ParamsConnectionDraft, SaveConnectionPaths) {
  // In the array form of a connection the name is second, `env` fourth and the spec sixth, with
  // null in the places left out. Among the kept secrets, `set` and `fromUrl` refuse extra keys,
  // while `keep` reads as "ok" even with `value` and `x` beside it. A null secret counts as not
  // sent.
  expect_rows<SaveConnectionParams>("saveConnection", {
      {with_draft(""), "ok"},
      {"null", kShape},
      {"{}", kShape},
      {R"({"connection":{"name":"x","env":"Dev","spec":{"engine":"postgres","ssl":"prefer"}}})", at("connection.env")},
      {R"({"connection":{"name":"x","spec":{"engine":"postgres","ssl":"prefer"}}})", at("connection")},
      {R"({"connection":{"name":"x","env":"dev","color":"blue","spec":{"engine":"postgres","ssl":"prefer"}}})",
       at("connection")},
      {R"({"connection":{"name":"x","env":"dev","port":1,"spec":{"engine":"postgres","ssl":"prefer"}}})",
       at("connection.port")},
      {R"({"connection":{"name":"x","env":"dev","password":"pw","spec":{"engine":"postgres","ssl":"prefer"}}})",
       at("connection.password")},
      {R"({"connection":["x"]})", at("connection")},
      {R"({"connection":[null,"x",null,"qa",null,{"engine":"mysql","ssl":"off"}]})", "ok"},
      // Kept secrets.
      {with_draft(R"(,"password":{"kind":"set","value":"pw"})"), "ok"},
      {with_draft(R"(,"password":{"kind":"set"})"), at("password")},
      {with_draft(R"(,"password":{"kind":"set","value":null})"), at("password")},
      {with_draft(R"(,"password":{"kind":"set","value":"pw","extra":1})"), at("password")},
      {with_draft(R"(,"password":{"kind":"fromUrl","url":"postgres://a","value":"pw"})"), at("password")},
      {with_draft(R"(,"password":{"kind":"sett"})"), at("password.kind")},
      {with_draft(R"(,"password":{"kind":"Set","value":"pw"})"), at("password.kind")},
      {with_draft(R"(,"password":{"kind":"keep","value":"pw","x":1})"), "ok"},
      {with_draft(R"(,"password":"keep")"), at("password")},
      {with_draft(R"(,"password":null,"sshSecret":null)"), "ok"},
      {with_draft(R"(,"sshSecret":{"kind":"fromUrl","url":"postgres://u:pw@h/db"})"), "ok"},
      {with_draft(R"(,"sshSecret":{"value":"pw"})"), at("sshSecret")},
      // Database labels: no path through `databaseLabels`.
      {with_draft(R"(,"databaseLabels":[{"name":"db1"},{"name":"db2","env":null},["db3","prod"],["db4"]])"), "ok"},
      {with_draft(R"(,"databaseLabels":[{"name":"db1","env":"staging"}])"), kShape},
      {with_draft(R"(,"databaseLabels":[{"env":"dev"}])"), kShape},
      {with_draft(R"(,"databaseLabels":{"name":"db1"})"), kShape},
      {with_draft(R"(,"dryRun":true)"), kShape},
      {with_draft(R"(,"id":"c1")"), at("id")},
  });
}

// Checks the values behind an "ok", which the row tests above don't look at, mixing array and
// object forms of the same records.
TEST(ParamsConnectionDraft, RecordsAsRead) {
  using namespace kept_secret;
  // Both secrets and the label use short forms here: the kind comes first in the array, then its
  // one value, and `["db","local"]` is a name followed by its environment.
  const auto saved = read_ok<SaveConnectionParams>(with_draft(
      R"(,"password":["fromUrl","postgres://u:pw@h/db"],"sshSecret":{"kind":"clear"},"databaseLabels":[["db","local"]])"));
  EXPECT_EQ(saved.connection.name, Text("x"));
  EXPECT_EQ(saved.connection.env, engine::Environment::Dev);
  // Joins the three optionals by presence, not by value, so an empty text in one of them would
  // fail the check as well.
  EXPECT_FALSE(saved.connection.id || saved.connection.label || saved.connection.group_id);
  EXPECT_EQ(saved.password, std::optional<Strict>(FromUrl{"postgres://u:pw@h/db"}));
  EXPECT_EQ(saved.ssh_secret, std::optional<Strict>(Clear{}));
  // Must be an ASSERT: the next check dereferences the optional, which is undefined behaviour when
  // it is empty.
  ASSERT_TRUE(saved.database_labels);
  EXPECT_EQ(*saved.database_labels,
            (std::vector<DatabaseLabelDto>{{"db", std::optional<EnvKind>(engine::Environment::Local)}}));

  // `{"qa":null}` is the map form of the word "qa", and `"listDatabases":null` must read the same
  // as leaving the key out.
  const auto tested = read_ok<TestConnectionParams>(
      R"({"id":"c1","env":{"qa":null},"password":{"kind":"keep"},"sslTouched":true,"listDatabases":null})");
  EXPECT_EQ(tested.id, std::optional<Text>("c1"));
  EXPECT_EQ(tested.env, std::optional<EnvKind>(engine::Environment::Qa));
  EXPECT_EQ(tested.password, std::optional<Strict>(Keep{}));
  EXPECT_EQ(tested.ssl_touched, std::optional<bool>(true));
  // `list_databases` was sent as null and the other two were not sent; all three must end up
  // empty.
  EXPECT_FALSE(tested.spec || tested.list_databases || tested.ssh_secret);
}

TEST(ParamsConnectionDraft, KeptSecretReaderMessages) {
  // Hides the outer `Row` inside this test; `message` is the complete expected text, with no
  // prefix added.
  struct Row {
    const char* value;
    const char* message;
  } rows[] = {
      {"null", "ok"},
      {R"(["set","pw"])", "ok"},
      {R"(["fromUrl","postgres://a"])", "ok"},
      {R"(["fromUrl","postgres://a","b"])", "invalid length 2, expected 1 element in sequence"},
      {R"(["set"])", "invalid length 0, expected struct variant Strict::Set with 1 element"},
      {R"(["fromUrl"])", "invalid length 0, expected struct variant Strict::FromUrl with 1 element"},
      {R"(["keep"])", "ok"},
      {R"(["clear",1])", "invalid length 1, expected 0 elements in sequence"},
      {"[]", "missing field `kind`"},
      {R"({"kind":"set","value":"pw","note":1})", "unknown field `note`, expected `value`"},
      {R"({"kind":"fromUrl"})", "missing field `url`"},
      {R"({"kind":"Set"})", "unknown variant `Set`, expected one of `set`, `clear`, `keep`, `fromUrl`"},
      {R"("keep")", R"(invalid type: string "keep", expected internally tagged enum Strict)"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(nested_outcome<std::optional<Strict>>(row.value), row.message) << row.value;
  }
}

// An environment is either a bare word or a map with that word as its single key and null as its
// value. Words are case-sensitive, so "QA" is refused, and an empty string is reported as an
// unknown word like any other.
TEST(ParamsConnectionDraft, EnvironmentWords) {
  struct Row {
    const char* value;
    const char* message;
  } rows[] = {
      {R"("qa")", "ok"},
      {R"({"local":null})", "ok"},
      {R"({"local":1})", "invalid type: number, expected unit"},
      {"{}", "invalid value: map, expected map with a single key"},
      {R"(["dev"])", "invalid type: sequence, expected string or map"},
      {R"("staging")", "unknown variant `staging`, expected one of `dev`, `qa`, `prod`, `local`"},
      {R"("QA")", "unknown variant `QA`, expected one of `dev`, `qa`, `prod`, `local`"},
      {R"("")", "unknown variant ``, expected one of `dev`, `qa`, `prod`, `local`"},
  };
  for (const Row& row : rows) EXPECT_EQ(nested_outcome<EnvKind>(row.value), row.message) << row.value;
  // The words stand at the codes of the engine's environments.
  for (const auto env : {engine::Environment::Dev, engine::Environment::Qa, engine::Environment::Prod,
                         engine::Environment::Local}) {
    // The quotes turn the engine's word into a JSON string. Reading it back must give the same
    // enum value, so a word changed on one side alone fails here. The environments are listed by
    // hand, so a new one has to be added to the loop to be covered.
    const std::string word = "\"" + std::string(engine::environment_text(env)) + "\"";
    EXPECT_EQ(read_ok<EnvKind>(word), env) << word;
  }
  // Null is accepted through the optional, where it means no environment was given.
  EXPECT_EQ(nested_outcome<std::optional<EnvKind>>("null"), "ok");
}

// No field is required, so `{}` and `[]` both pass. The same wrong kind is located by the form it
// was sent in: `password.kind` for an object, `password[0]` for an array. `sslTouched` with a
// wrong type gets a path, while `listDatabases` falls back to the shape text.
TEST(ParamsConnectionDraft, TestConnectionKeys) {
  expect_rows<TestConnectionParams>("testConnection", {
      {"{}", "ok"},
      {"[]", "ok"},
      {R"({"id":"c1","password":{"kind":"keep"}})", "ok"},
      {R"({"id":"c1","password":{"kind":"reuse"}})", at("password.kind")},
      {R"({"id":"c1","password":["reuse"]})", at("password[0]")},
      {R"({"id":"c1","sshSecret":{"kind":"set"}})", at("sshSecret")},
      {R"({"id":"c1","nonsense":1})", kShape},
      {R"({"id":"c1","name":"x"})", at("name")},
      {R"({"id":"c1","databaseLabels":[]})", kShape},
      {R"({"id":"c1","listDatabases":"yes"})", kShape},
      {R"({"id":"c1","sslTouched":"yes"})", at("sslTouched")},
      {R"({"id":"c1","env":"staging"})", at("env")},
      {R"({"id":"c1","env":["dev"]})", at("env")},
      {R"({"id":"c1","env":{"prod":null}})", "ok"},
      {R"([null,null,null,null,null,null,null,null,null,null])", kShape},
  });
}

// Bad params that carry a secret: in a kept "set", in a "fromUrl" URL,
// inside an SSH password login and in a URL to take apart. The secret never
// shows in the failure: neither in the method's text nor in the reader
// message of the plain read. A secret sent where a word, a key or a number
// belongs is hidden by the path form alone.
TEST(ParamsConnectionDraft, FailuresNeverCarryTheSecret) {
  // Distinctive enough that finding it in a failure text can only mean the params leaked into it,
  // not that the wording happens to contain it.
  constexpr std::string_view kMarker = "Zq7-marker-s3cret";
  const std::string m(kMarker);
  // The SSH login is well formed; the port of -1 is what makes the read fail. It stands after the
  // login, so the fault lies beyond the secret rather than in it.
  const std::string spec_with_login =
      R"({"engine":"postgres","ssl":"off","ssh":{"host":"b","port":22,"user":"u","auth":{"kind":"password","password":")" +
      m + R"("}},"port":-1})";
  // One set of bad params. `method` both names the method in the text and picks the type to read
  // in the loop below.
  struct Leak {
    std::string_view method;
    std::string params;
    bool plain_too;  // the secret stands where a secret belongs
  };
  // Each raw string breaks off right before the secret and resumes right after it, so the quotes
  // around the marker belong to the JSON. Each row must hold a fault, such as an extra key or
  // element, a wrong word or a wrong type.
  const Leak leaks[] = {
      {"saveConnection", with_draft(R"(,"password":{"kind":"set","value":")" + m + R"(","extra":1})"), true},
      {"saveConnection", with_draft(R"(,"password":["set",")" + m + R"(",")" + m + R"("])"), true},
      {"saveConnection", with_draft(R"(,"sshSecret":{"kind":"fromUrl","url":"postgres://u:)" + m + R"(@h/db","x":1})"), true},
      {"saveConnection", R"({"connection":{"name":"x","env":"dev","spec":)" + spec_with_login + "}}", true},
      {"saveConnection", with_draft(R"(,"password":{"kind":")" + m + R"("})"), false},
      {"saveConnection", with_draft(R"(,")" + m + R"(":1)"), false},
      {"saveConnection",
       R"({"connection":{"name":"x","env":"dev","spec":{"engine":"postgres","ssl":"off","password":")" + m + R"("}}})",
       true},
      {"testConnection", R"({"password":{"kind":"set","value":")" + m + R"(","x":1},"env":"nope"})", true},
      {"testConnection", R"({"password":["fromUrl","mysql://u:)" + m + R"(@h",1]})", true},
      {"testConnection", R"({"spec":)" + spec_with_login + "}", true},
      {"testConnection", R"({"spec":{"engine":"mysql","ssl":")" + m + R"("}})", false},
      {"testConnection", R"({"spec":{"engine":"mysql","ssl":"off","port":")" + m + R"("}})", false},
      {"parseConnectionUrl", R"({"url":["postgres://u:)" + m + R"(@h/db"]})", true},
      {"parseConnectionUrl", R"(["postgres://u:)" + m + R"(@h/db",1])", true},
      {"parseConnectionUrl", R"({"url":{"postgres://u:)" + m + R"(@h/db":1}})", true},
  };
  // The type to read is a template argument and can't come from a string at run time, hence the
  // branches. Each fills `texts` in the same order: the method's text first, the plain reader
  // message last.
  for (const Leak& leak : leaks) {
    std::vector<std::string> texts;
    if (leak.method == "saveConnection") {
      texts = {outcome<SaveConnectionParams>(leak.method, leak.params), nested_outcome<SaveConnectionParams>(leak.params)};
    } else if (leak.method == "testConnection") {
      texts = {outcome<TestConnectionParams>(leak.method, leak.params), nested_outcome<TestConnectionParams>(leak.params)};
    } else {
      // Taken for any name not matched above, so a row for a further method needs its own branch
      // or it is read as a URL to take apart.
      texts = {outcome<ParseConnectionUrlParams>(leak.method, leak.params),
               nested_outcome<ParseConnectionUrlParams>(leak.params)};
    }
    // Drops the plain reader message, which is why that one must be last. Reader messages quote an
    // unknown word or key, as in "unknown variant `Set`", so a marker sent as a kind would rightly
    // show up there.
    if (!leak.plain_too) texts.pop_back();
    for (const std::string& text : texts) {
      // Without this a row that reads successfully would pass the search below while testing
      // nothing, since "ok" can't contain the marker.
      EXPECT_NE(text, "ok") << leak.params;
      EXPECT_EQ(text.find(kMarker), std::string::npos) << text;
    }
  }
}

}  // namespace
}  // namespace vesk::server::params

// The connection spec with its SSH, SSM and TLS records, read inside the
// params of the methods that carry it: their failures show paths, and the
// reader messages behind them are checked on the records alone.

#include <gtest/gtest.h>

#include <string>

#include "server/params/connection_draft_dto.h"
#include "server/params/connection_settings_dto.h"
#include "server/params/read_text.h"
#include "server/params/test_connection_params.h"

namespace vesk::server::params {
namespace {

using testing::expect_cases;
using testing::nested_outcome;
using testing::read_ok;

// Stands for a failure with no path to name. Params of `null` end here, since no field or index
// inside them was reached.
constexpr const char* kShape = "the params are missing a field or have the wrong shape";

// Gives the failure text without the `Bad params for ...` prefix, so a caller that compares a full
// message has to add it. The path is copied into a std::string first because a string literal and
// a string_view can't be joined with +.
std::string at(std::string_view path) { return "`" + std::string(path) + "` is missing, unknown or has the wrong type"; }

// A spec inside "testConnection" params.
std::string spec(std::string_view body) { return R"({"spec":)" + std::string(body) + "}"; }

// A spec needs only `engine` and `ssl`; `file` is given as an optional field that is present. The
// rest has to come from defaults, so a new field without a default would make this text fail to
// read.
TEST(ParamsConnectionSpec, SmallestSpecTakesEveryDefault) {
  const auto read = read_ok<TestConnectionParams>(spec(R"({"engine":"sqlite","ssl":"off","file":"/d/a.db"})"));
  // `spec` is optional in these params, so the test must stop here if it is absent; the next
  // statement dereferences it.
  ASSERT_TRUE(read.spec);
  const ConnectionSpecDto& s = *read.spec;
  EXPECT_EQ(s.engine, core::EngineKind::Sqlite);
  EXPECT_EQ(s.ssl, core::SslMode::Off);
  EXPECT_EQ(s.file, std::optional<Text>("/d/a.db"));
  EXPECT_EQ(s.host, Text(""));
  EXPECT_EQ(s.user, Text(""));
  // Each operand tests presence, not value, so a port that was read as 0 would fail this check
  // too. A failure doesn't tell which of the five was set.
  EXPECT_FALSE(s.port || s.database || s.ssh || s.ssm || s.time_zone);
  EXPECT_FALSE(s.read_only);
  // `tls` is a plain record, not an optional: leaving the key out gives a default-built one. That
  // fits the rows below, where null is accepted for `ssh` and `ssm` but refused for `tls`.
  EXPECT_EQ(s.tls, TlsOptionsDto{});
}

// The length in an array error is the index of the first element that is absent and has no
// default, not the number of elements given. `["mysql","h"]` has two elements, but indexes 2 to 5
// (`port`, `user`, `database`, `file`) can be left out, so reading gets as far as `ssl` at index 6
// and reports 6. `[]` already stops at `engine` and reports 0. An array that is too long reports
// its real length, 13 for one element over the twelve.
TEST(ParamsConnectionSpec, ReaderMessages) {
  struct Row {
    const char* spec;
    // Either the reader's exact words, with no path and no method name, or "ok" when the value
    // reads.
    const char* message;
  } rows[] = {
      {R"({"ssl":"off"})", "missing field `engine`"},
      {R"({"engine":"mysql"})", "missing field `ssl`"},
      {"{}", "missing field `engine`"},
      {R"({"engine":"Postgres","ssl":"off"})", "unknown variant `Postgres`, expected one of `postgres`, `mysql`, `sqlite`"},
      {R"({"engine":"mysql","ssl":"verify-full"})",
       "unknown variant `verify-full`, expected one of `prefer`, `require`, `off`, `verifyCa`, `verifyFull`"},
      {R"({"engine":"mysql","ssl":{"require":null}})", "ok"},
      {R"({"engine":"mysql","ssl":{"require":1}})", "invalid type: number, expected unit"},
      {R"({"engine":"mysql","ssl":{"require":null,"off":null}})", "invalid value: map, expected map with a single key"},
      {R"({"engine":"mysql","ssl":"verifyCa","port":5432})", "ok"},
      {R"({"engine":"mysql","ssl":"off","port":null})", "ok"},
      {R"({"engine":"mysql","ssl":"off","port":0})", "ok"},
      {R"({"engine":"mysql","ssl":"off","port":65536})", "invalid number"},
      {R"({"engine":"mysql","ssl":"off","port":-1})", "invalid number"},
      {R"({"engine":"mysql","ssl":"off","port":5432.0})", "invalid number"},
      {R"({"engine":"mysql","ssl":"off","port":5e3})", "invalid number"},
      {R"({"engine":"mysql","ssl":"off","port":"5432"})", R"(invalid type: string "5432", expected u16)"},
      {R"({"engine":"mysql","ssl":"off","host":null})", "invalid type: null, expected a string"},
      {R"({"engine":"mysql","ssl":"off","user":null})", "invalid type: null, expected a string"},
      {R"({"engine":"mysql","ssl":"off","readOnly":null})", "invalid type: null, expected a boolean"},
      {R"({"engine":"mysql","ssl":"off","ssh":null,"ssm":null})", "ok"},
      {R"({"engine":"mysql","ssl":"off","tls":null})", "invalid type: null, expected struct TlsOptionsDto"},
      {R"({"engine":"mysql","ssl":"off","tls":{}})", "ok"},
      {R"({"engine":"mysql","ssl":"off","password":"x"})",
       "unknown field `password`, expected one of `engine`, `host`, `port`, `user`, `database`, `file`, `ssl`, "
       "`readOnly`, `ssh`, `ssm`, `tls`, `timeZone`"},
      // Array lengths: through `ssl` at least, twelve at most.
      {R"(["mysql","h",3306,"u","db",null,"require"])", "ok"},
      {R"(["mysql","h",3306,"u","db",null])", "invalid length 6, expected struct ConnectionSpecDto with 12 elements"},
      {R"(["mysql","h"])", "invalid length 6, expected struct ConnectionSpecDto with 12 elements"},
      {"[]", "invalid length 0, expected struct ConnectionSpecDto with 12 elements"},
      {R"(["mysql","h",3306,"u","db",null,"require",false,null,null,{},"UTC"])", "ok"},
      {R"(["mysql","h",3306,"u","db",null,"require",false,null,null,{},"UTC",1])",
       "invalid length 13, expected fewer elements in array"},
      {"null", "invalid type: null, expected struct ConnectionSpecDto"},
      {R"("postgres")", R"(invalid type: string "postgres", expected struct ConnectionSpecDto)"},
  };
  // The row's JSON is streamed into the assertion, as the expected message alone wouldn't identify
  // the row: several rows share "invalid number" or "ok". EXPECT_EQ lets the remaining rows run
  // after a failure.
  for (const Row& row : rows) EXPECT_EQ(nested_outcome<ConnectionSpecDto>(row.spec), row.message) << row.spec;
}

// Seven elements end exactly at `ssl`, the last one without a default, so this is the shortest
// array that reads. Checking the values also proves the positions: `port` is index 2, `database`
// index 4 and `ssl` index 6. Moving a field in the record would break callers that send arrays.
TEST(ParamsConnectionSpec, SevenElementArrayKeepsLaterDefaults) {
  const auto read = read_ok<TestConnectionParams>(spec(R"(["mysql","h",3306,"u","db",null,"require"])"));
  ASSERT_TRUE(read.spec);
  EXPECT_EQ(read.spec->port, std::optional<std::uint16_t>(3306));
  EXPECT_EQ(read.spec->database, std::optional<Text>("db"));
  EXPECT_EQ(read.spec->ssl, core::SslMode::Require);
  // These lie past the end of the array, at indexes 7, 8 and 11, and must look the same as keys
  // left out of an object.
  EXPECT_FALSE(read.spec->read_only || read.spec->ssh || read.spec->time_zone);
}

// Unlike the port of the connection spec, the SSH port has no default and must be present, though
// 0 passes. The login is looser as an object than as an array. `{"kind":"agent"}` reads without a
// `socket`, but `["agent"]` fails and needs an explicit null. An extra key is skipped, but an
// extra element is an error. Lengths inside the login array don't count the tag:
// `["key","/k","/j"]` has three elements and reports 2.
TEST(ParamsConnectionSpec, SshReaderMessages) {
  struct Row {
    const char* ssh;
    const char* message;
  } rows[] = {
      {R"({"host":"b","port":22,"user":"u","auth":{"kind":"agent"}})", "ok"},
      {R"({"host":"b","user":"u","auth":{"kind":"agent"}})", "missing field `port`"},
      {R"({"host":"b","port":0,"user":"u","auth":{"kind":"password"}})", "ok"},
      {R"({"host":"b","port":65536,"user":"u","auth":{"kind":"password"}})", "invalid number"},
      {R"({"host":"b","port":22.0,"user":"u","auth":{"kind":"password"}})", "invalid number"},
      {R"({"host":"b","port":"22","user":"u","auth":{"kind":"password"}})", R"(invalid type: string "22", expected u16)"},
      {R"({"host":"b","port":22,"user":"u","auth":{"kind":"password"},"x":1})",
       "unknown field `x`, expected one of `host`, `port`, `user`, `auth`"},
      {R"({"host":null,"port":22,"user":"u","auth":{"kind":"password"}})", "invalid type: null, expected a string"},
      // The login variants skip keys they do not know; the tag may stand anywhere.
      {R"({"host":"b","port":22,"user":"u","auth":{"kind":"password","password":"pw"}})", "ok"},
      {R"({"host":"b","port":22,"user":"u","auth":{"path":"/k","kind":"key","x":1}})", "ok"},
      {R"({"host":"b","port":22,"user":"u","auth":{"kind":"agent","socket":null,"x":1}})", "ok"},
      {R"({"host":"b","port":22,"user":"u","auth":{"kind":"key"}})", "missing field `path`"},
      {R"({"host":"b","port":22,"user":"u","auth":{"kind":"key","path":null}})", "invalid type: null, expected a string"},
      {R"({"host":"b","port":22,"user":"u","auth":{"kind":"agent","socket":3}})", "invalid type: integer `3`, expected a string"},
      {R"({"host":"b","port":22,"user":"u","auth":{"kind":"Key","path":"/k"}})",
       "unknown variant `Key`, expected one of `password`, `key`, `agent`"},
      {R"({"host":"b","port":22,"user":"u","auth":{"path":"/k"}})", "missing field `kind`"},
      {R"({"host":"b","port":22,"user":"u","auth":null})", "invalid type: null, expected internally tagged enum SshAuthDto"},
      {R"({"host":"b","port":22,"user":"u","auth":"agent"})",
       R"(invalid type: string "agent", expected internally tagged enum SshAuthDto)"},
      // `auth` as an array, for each variant.
      {R"(["b",22,"u",["password"]])", "ok"},
      {R"(["b",22,"u",["password","pw"]])", "invalid length 1, expected 0 elements in sequence"},
      {R"(["b",22,"u",["key","/k"]])", "ok"},
      {R"(["b",22,"u",["key"]])", "invalid length 0, expected struct variant SshAuthDto::Key with 1 element"},
      {R"(["b",22,"u",["key","/k","/j"]])", "invalid length 2, expected 1 element in sequence"},
      {R"(["b",22,"u",["agent",null]])", "ok"},
      {R"(["b",22,"u",["agent","/run/a.sock"]])", "ok"},
      {R"(["b",22,"u",["agent"]])", "invalid length 0, expected struct variant SshAuthDto::Agent with 1 element"},
      {R"(["b",22,"u",[]])", "missing field `kind`"},
      // The whole spec as an array: exactly four elements.
      {R"(["b",22,"u"])", "invalid length 3, expected struct SshSpecDto with 4 elements"},
      {R"(["b",22,"u",["agent",null],1])", "invalid length 5, expected fewer elements in array"},
  };
  // Each row is a complete SSH record, so a message about the login comes out without any path.
  // The paths for the same kinds of failure are checked in the last test.
  for (const Row& row : rows) EXPECT_EQ(nested_outcome<SshSpecDto>(row.ssh), row.message) << row.ssh;
}

// The message rows only show that a login reads, not as what. Here the whole record is compared,
// so a login that read as the wrong variant or lost its path or socket would be noticed.
TEST(ParamsConnectionSpec, SshLoginsReadAsTheirVariants) {
  using namespace ssh_auth;
  // An absent `socket` reads as an Agent without one, the same value as `Agent{}`.
  EXPECT_EQ(read_ok<SshSpecDto>(R"({"host":"b","port":22,"user":"u","auth":{"kind":"agent"}})"),
            (SshSpecDto{"b", 22, "u", Agent{}}));
  // Array and object forms mix freely: the outer record goes by position while its login goes by
  // key, with the tag last. The reader therefore can't rely on seeing `kind` before the fields
  // that belong to the variant.
  EXPECT_EQ(read_ok<SshSpecDto>(R"(["b",2222,"u",{"path":"/k","kind":"key"}])"), (SshSpecDto{"b", 2222, "u", Key{"/k"}}));
  EXPECT_EQ(read_ok<SshSpecDto>(R"(["b",22,"u",["agent","/s"]])"), (SshSpecDto{"b", 22, "u", Agent{Text("/s")}}));
  // The extra `password` key inside the login is skipped, so the result equals an empty
  // `Password{}` and the text "pw" reaches no field.
  EXPECT_EQ(read_ok<SshSpecDto>(R"({"host":"b","port":22,"user":"u","auth":{"kind":"password","password":"pw"}})"),
            (SshSpecDto{"b", 22, "u", Password{}}));
}

// Both records use the same row type, so the tables are kept apart only by the template argument
// in their loops.
TEST(ParamsConnectionSpec, SsmAndTlsReaderMessages) {
  struct Row {
    const char* value;
    const char* message;
  };
  // Only `target`, at index 0, is required, which is why `["i-1"]` reads and `[]` reports length
  // 0. `localPort` may be null or 0 but has to be a whole number from 0 to 65535. A number in a
  // text field is called "number" here, while the SSH login's `socket` reports "integer `3`"; the
  // two wordings aren't interchangeable.
  const Row ssm[] = {
      {R"({"target":"i-1"})", "ok"},
      {R"(["i-1"])", "ok"},
      {R"(["i-1","p","eu-west-1",8080])", "ok"},
      {R"(["i-1","p","eu-west-1",8080,1])", "invalid length 5, expected fewer elements in array"},
      {"[]", "invalid length 0, expected struct SsmSpecDto with 4 elements"},
      {"{}", "missing field `target`"},
      {R"({"target":null})", "invalid type: null, expected a string"},
      {R"({"target":"i-1","localPort":0})", "ok"},
      {R"({"target":"i-1","localPort":null})", "ok"},
      {R"({"target":"i-1","localPort":65536})", "invalid number"},
      {R"({"target":"i-1","localPort":-1})", "invalid number"},
      {R"({"target":"i-1","localPort":8080.5})", "invalid number"},
      {R"({"target":"i-1","profile":3})", "invalid type: number, expected a string"},
      {R"({"target":"i-1","profile":null,"region":null})", "ok"},
      {R"({"target":"i-1","bastion":"x"})", "unknown field `bastion`, expected one of `target`, `profile`, `region`, `localPort`"},
  };
  for (const Row& row : ssm) EXPECT_EQ(nested_outcome<SsmSpecDto>(row.value), row.message) << row.value;
  // All four fields are optional, so both `{}` and `[]` read. A null is fine for a field but not
  // for the record itself.
  const Row tls[] = {
      {"{}", "ok"},
      {"[]", "ok"},
      {R"({"caFile":null,"clientCert":null,"clientKey":null,"serverName":null})", "ok"},
      {R"(["a","b","c","d"])", "ok"},
      {R"(["a","b","c","d","e"])", "invalid length 5, expected fewer elements in array"},
      {R"({"caFile":1})", "invalid type: number, expected a string"},
      {R"({"sni":"x"})", "unknown field `sni`, expected one of `caFile`, `clientCert`, `clientKey`, `serverName`"},
      {"null", "invalid type: null, expected struct TlsOptionsDto"},
  };
  for (const Row& row : tls) EXPECT_EQ(nested_outcome<TlsOptionsDto>(row.value), row.message) << row.value;
  // Two ways to leave a value out give the same result: `profile` is an explicit null and
  // `localPort` lies past the end of the array, and both become std::nullopt.
  EXPECT_EQ(read_ok<SsmSpecDto>(R"(["i-1",null,"eu-west-1"])"), (SsmSpecDto{"i-1", std::nullopt, Text("eu-west-1"), std::nullopt}));
  EXPECT_EQ(read_ok<TlsOptionsDto>(R"(["/ca.pem",null,"",null])"), (TlsOptionsDto{Text("/ca.pem"), std::nullopt, Text(""), std::nullopt}));
}

// The failing path runs down through the draft or the params into the connection settings,
// its SSH login and tag, and its SSM record; unknown keys show only when
// they are shown keys.
TEST(ParamsConnectionSpec, FailingPathsThroughTheSpec) {
  // Ends in the middle of the JSON, with the params and `connection` objects still open. A spec
  // has to follow, then the two braces that `save` adds.
  const std::string draft = R"({"connection":{"name":"n","env":"dev","spec":)";
  auto save = [&](std::string_view body) { return draft + std::string(body) + "}}"; };
  // Leaves the spec and its `ssh` object open. A row that uses it must supply the login and then
  // `}}` before `save` closes the outer two, so `{"kind":"key"}}}` closes login, SSH record and
  // spec in turn.
  const std::string ssh_head = R"({"engine":"postgres","ssl":"off","ssh":{"host":"b","port":22,"user":"u","auth":)";
  // The members own their text because `save` and `at` return temporaries. With const char*
  // members, as in the other tables, the pointers would dangle once each initializer ended.
  struct Row {
    std::string params;
    std::string expected;
  };
  // A value of the wrong type is named itself: port 70000 is over 65535 and gives
  // `connection.spec.port`, and null for `tls` in an array gives `connection.spec[10]`. A missing
  // field has no place of its own, so the path stops at the record around it. Inside the login
  // only the tag gets a deeper path, `auth.kind` or `auth[0]`; a bad key `path` still reports just
  // `auth`.
  const Row saves[] = {
      {save(R"({"engine":"postgres","ssl":"off"})"), "ok"},
      {save(R"({"engine":"postgres","ssl":"off","port":70000})"), at("connection.spec.port")},
      {save(R"({"engine":"postgres"})"), at("connection.spec")},
      {save(R"({"engine":"postgres","ssl":"off","password":"pw"})"), at("connection.spec.password")},
      {save(R"({"engine":"postgres","ssl":"off","foo":1})"), at("connection.spec")},
      {save(R"(["postgres","h",null,"u",null,null,"off",false,null,null,null])"), at("connection.spec[10]")},
      {save(ssh_head + R"({"kind":"key"}}})"), at("connection.spec.ssh.auth")},
      {save(ssh_head + R"({"kind":"key","path":7}}})"), at("connection.spec.ssh.auth")},
      {save(ssh_head + R"({"kind":"Key","path":"/k"}}})"), at("connection.spec.ssh.auth.kind")},
      {save(ssh_head + R"({"kind":1}}})"), at("connection.spec.ssh.auth.kind")},
      {save(ssh_head + R"([7,"/k"]}})"), at("connection.spec.ssh.auth[0]")},
      {save(ssh_head + R"(["agent"]}})"), at("connection.spec.ssh.auth")},
      {save(R"({"engine":"postgres","ssl":"off","ssh":{"host":"b","user":"u","auth":{"kind":"agent"}}})"),
       at("connection.spec.ssh")},
      {save(R"({"engine":"postgres","ssl":"off","ssh":{"host":"b","port":-1,"user":"u","auth":{"kind":"agent"}}})"),
       at("connection.spec.ssh.port")},
      {save(R"({"engine":"postgres","ssl":"off","ssh":["b",22,"u",["agent",null],1]})"), at("connection.spec.ssh")},
      {save(R"({"engine":"postgres","ssl":"off","tls":{"caFile":false}})"), at("connection.spec.tls.caFile")},
      {save(R"({"engine":"postgres","ssl":"off","tls":null})"), at("connection.spec.tls")},
  };
  for (const Row& row : saves) {
    // "ok" has to stay bare, since a successful read carries no prefix. Other rows get the method
    // name, which must match the one passed to `outcome` below.
    const std::string expected = row.expected == "ok" ? "ok" : "Bad params for saveConnection: " + row.expected;
    EXPECT_EQ(testing::outcome<SaveConnectionParams>("saveConnection", row.params), expected) << row.params;
  }
  // The same path rules from a different root: here the spec hangs directly under the params, so
  // paths start at `spec`. The rows leave out the `Bad params for` prefix that the loop above
  // writes out. A missing `target` or a fifth array element stops at `spec.ssm`, while a null
  // `target` is named.
  expect_cases<TestConnectionParams>("testConnection", {
      {R"({"spec":{"engine":"mysql","ssl":"off","ssm":{}}})", "`spec.ssm` is missing, unknown or has the wrong type"},
      {R"({"spec":{"engine":"mysql","ssl":"off","ssm":{"target":null}}})",
       "`spec.ssm.target` is missing, unknown or has the wrong type"},
      {R"({"spec":{"engine":"mysql","ssl":"off","ssm":{"target":"i-1","localPort":"1"}}})",
       "`spec.ssm.localPort` is missing, unknown or has the wrong type"},
      {R"({"spec":{"engine":"mysql","ssl":"off","ssm":{"target":"i-1","bastion":1}}})",
       "`spec.ssm` is missing, unknown or has the wrong type"},
      {R"({"spec":{"engine":"mysql","ssl":"off","ssm":["i-1",null,null,null,null]}})",
       "`spec.ssm` is missing, unknown or has the wrong type"},
      {R"({"spec":{"engine":"mysql","ssl":"off","ssm":null,"ssh":null}})", "ok"},
      {R"({"spec":{"engine":"mysql","ssl":"off","tls":null}})", "`spec.tls` is missing, unknown or has the wrong type"},
      {R"({"spec":null})", "ok"},
      {R"({"spec":[]})", "`spec` is missing, unknown or has the wrong type"},
      {R"({"spec":["mysql","h",3306,"u","db",null,"require",false,null,null,{},"UTC",1]})",
       "`spec` is missing, unknown or has the wrong type"},
  });
  // An empty array is enough because `spec`, the first element, may be absent. That differs from
  // `{"spec":[]}`, where the spec is present but lacks its engine.
  EXPECT_EQ(testing::outcome<TestConnectionParams>("testConnection", "[]"), "ok");
  EXPECT_EQ(testing::outcome<TestConnectionParams>("testConnection", "null"), "Bad params for testConnection: " + std::string(kShape));
}

}  // namespace
}  // namespace vesk::server::params

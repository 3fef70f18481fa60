// The params of the methods that arrange saved connections and groups, act
// on one database, save labels, handle SSH host keys and AWS, and take a
// connection URL apart. All report the reader message, but for
// "parseConnectionUrl", which shows a path.

#include <gtest/gtest.h>

#include "engine/connections/labels.h"
#include "engine/connections/ui_prefs.h"
#include "server/params/connection_group_params.h"
#include "server/params/connection_tool_params.h"
#include "server/params/database_params.h"
#include "server/params/label_params.h"
#include "server/params/read_text.h"

namespace vesk::server::params {
namespace {

using testing::expect_cases;
using testing::nested_outcome;
using testing::read_ok;

// For arrays that are too short, the message names the full number of fields even if the last ones
// may be left out: `moveConnection` takes `["c1","g"]`, yet `["c1"]` is told that 3 elements are
// expected.
TEST(ParamsConnectionMethods, GroupRecords) {
  // Unknown keys such as `note` are ignored here, but an extra array element is still refused.
  expect_cases<RemoveConnectionParams>("removeConnection", {
      {R"({"id":"c1"})", "ok"},
      {R"({"id":"c1","force":null})", "ok"},
      {R"(["c1"])", "ok"},
      {R"(["c1",true,3])", "invalid length 3, expected fewer elements in array"},
      {"{}", "missing field `id`"},
      {R"({"id":"c1","note":5})", "ok"},
  });
  expect_cases<MoveConnectionParams>("moveConnection", {
      {R"(["c1"])", "invalid length 1, expected struct MoveConnectionParams with 3 elements"},
      {R"(["c1","g"])", "ok"},
  });
  expect_cases<MoveToNewGroupParams>("moveToNewGroup", {{R"({"id":"c1"})", "missing field `name`"}});
  expect_cases<RenameGroupParams>("renameGroup", {
      {R"({"key":"g","name":"Prod boxes","x":1})", "ok"},
      {R"(["g"])", "invalid length 1, expected struct RenameGroupParams with 2 elements"},
  });
  // `color` must be present, though it may be null: leaving the key out is an error, while null
  // reads as no colour. The words are lower case, so "Amber" is refused.
  expect_cases<SetGroupColorRaw>("setGroupColor", {
      {R"({"key":"g"})", "missing field `color`"},
      {R"({"key":"g","color":null})", "ok"},
      {R"({"key":"g","color":"red"})",
       "unknown variant `red`, expected one of `blue`, `green`, `amber`, `purple`, `pink`, `slate`"},
      {R"({"key":"g","color":"Amber"})",
       "unknown variant `Amber`, expected one of `blue`, `green`, `amber`, `purple`, `pink`, `slate`"},
      {"7", "invalid type: number, expected struct Raw"},
  });
  // The map form `{"green":null}` must give the same colour as the word "green".
  EXPECT_EQ(read_ok<SetGroupColorRaw>(R"({"key":"g","color":{"green":null}})").color,
            std::optional<ColorName>(engine::SidebarColor::Green));
  EXPECT_EQ(read_ok<SetGroupColorRaw>(R"({"key":"g","color":null})").color, std::nullopt);
  // The third field was left off the array and must read as empty.
  EXPECT_EQ(read_ok<MoveConnectionParams>(R"(["c1","g"])"), (MoveConnectionParams{"c1", "g", std::nullopt}));
  // The colour words stand at the codes of the kept colours.
  for (const auto color : {engine::SidebarColor::Blue, engine::SidebarColor::Green, engine::SidebarColor::Amber,
                           engine::SidebarColor::Purple, engine::SidebarColor::Pink, engine::SidebarColor::Slate}) {
    const std::string word = "\"" + std::string(engine::sidebar_color_name(color)) + "\"";
    // The reader takes lower-case words, so the engine's name is lowered before it is read back;
    // the quotes around it are not changed by this.
    std::string lower = word;
    // `std::tolower` is undefined for negative values other than EOF, which a plain `char` can
    // hold, hence the cast to `unsigned char` first.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(read_ok<ColorName>(lower), color) << lower;
  }
}

// Records differ in how they treat unknown keys: `disconnect` ignores them, while the switch,
// open, default and label records refuse them and list the known ones. A new row should follow the
// record it tests.
TEST(ParamsConnectionMethods, DatabaseRecords) {
  expect_cases<DisconnectParams>("disconnect", {
      {R"({"id":"c1","whatever":[1]})", "ok"},
      {R"({"id":"c1","force":"yes"})", R"(invalid type: string "yes", expected a boolean)"},
  });
  // `closeDatabase` and `reconnectAfterEdit` read the same record as `disconnect`, so a change to
  // its fields affects all three methods.
  expect_cases<DisconnectParams>("closeDatabase", {{"{}", "missing field `id`"}});
  expect_cases<DisconnectParams>("reconnectAfterEdit", {
      {R"(["c1"])", "ok"},
      {R"(["c1",true,5])", "invalid length 3, expected fewer elements in array"},
  });
  expect_cases<SwitchDatabaseParams>("switchDatabase", {
      {R"({"id":"c1","database":"d","whatever":[1]})", "unknown field `whatever`, expected one of `id`, `database`, `force`"},
      {R"({"id":"c1","force":true})", "missing field `database`"},
  });
  // `database` is a required string, so null is a type error here, unlike the nullable fields
  // further down.
  expect_cases<UseDatabaseParams>("useDatabase", {
      {R"({"id":"c1","database":null})", "invalid type: null, expected a string"},
      {R"(["c1","d"])", "ok"},
      {R"(["c1"])", "invalid length 1, expected struct UseDatabaseParams with 3 elements"},
  });
  // The tab is an unsigned 64-bit number: 18446744073709551615 is 2^64 - 1 and passes, one more
  // fails. Numbers that don't fit, negative or with a fraction, give "invalid number", while a
  // quoted 7 is a type error that names u64.
  expect_cases<SwitchQueryDatabaseParams>("switchQueryDatabase", {
      {R"({"tab":7,"database":"d"})", "ok"},
      {R"({"tab":18446744073709551615,"database":"d"})", "ok"},
      {R"({"tab":"7","database":"d"})", R"(invalid type: string "7", expected u64)"},
      {R"({"tab":-1,"database":"d"})", "invalid number"},
      {R"({"tab":1.5,"database":"d"})", "invalid number"},
      {R"({"tab":18446744073709551616,"database":"d"})", "invalid number"},
  });
  expect_cases<SetDefaultDatabaseParams>("setDefaultDatabase", {
      {R"({"id":"c1","database":"d","force":true})", "unknown field `force`, expected `id` or `database`"},
  });
  expect_cases<OpenDatabaseParams>("openDatabase", {
      {R"({"id":"c1","database":"d","force":true})", "unknown field `force`, expected `id` or `database`"},
      {"null", "invalid type: null, expected struct OpenDatabaseParams"},
  });
  // `env` has to be sent even to say "none": null passes, a missing key fails. The array form
  // follows the same rule, so `["c1","d",null]` passes without `force`, but `["c1","d"]` stops at
  // the third element.
  expect_cases<SetDatabaseLabelRaw>("setDatabaseLabel", {
      {R"({"id":"c1","database":"d","env":"prod"})", "ok"},
      {R"({"id":"c1","database":"d","env":null})", "ok"},
      {R"({"id":"c1","database":"d"})", "missing field `env`"},
      {R"({"id":"c1","database":"d","env":"staging"})",
       "unknown variant `staging`, expected one of `dev`, `qa`, `prod`, `local`"},
      {R"({"id":"c1","database":"d","env":"prod","readOnly":true})",
       "unknown field `readOnly`, expected one of `id`, `database`, `env`, `force`"},
      {R"(["c1","d",null])", "ok"},
      {R"(["c1","d"])", "invalid length 2, expected struct Raw with 4 elements"},
  });
  // The first row sends its keys in reverse, showing that key order doesn't matter in an object.
  expect_cases<SetDatabaseLabelIdParams>("setDatabaseLabelId", {
      {R"({"force":null,"label":"l1","database":"d","id":"c1"})", "ok"},
      {R"({"id":"c1","database":"d","label":"l1","readOnly":true})",
       "unknown field `readOnly`, expected one of `id`, `database`, `label`, `force`"},
      {R"(["c1","d",null])", "ok"},
      {R"(["c1","d"])", "invalid length 2, expected struct SetDatabaseLabelIdParams with 4 elements"},
  });
  // `readOnly` follows the same rule as `env` above: null is a value, absence is an error.
  expect_cases<SetDatabaseReadOnlyRaw>("setDatabaseReadOnly", {
      {R"({"id":"c1","database":"d","readOnly":null})", "ok"},
      {R"({"id":"c1","database":"d"})", "missing field `readOnly`"},
      {R"({"id":"c1","database":"d","readOnly":true,"env":"dev"})",
       "unknown field `env`, expected one of `id`, `database`, `readOnly`, `force`"},
  });
  EXPECT_EQ(read_ok<SetDatabaseLabelRaw>(R"({"id":"c1","database":"d","env":{"qa":null}})").env,
            std::optional<EnvKind>(engine::Environment::Qa));
  EXPECT_EQ(read_ok<SetDatabaseLabelRaw>(R"(["c1","d",null])"), (SetDatabaseLabelRaw{"c1", "d", std::nullopt, std::nullopt}));
  // False must stay apart from null: the optional holds a value here, and that value is false.
  EXPECT_EQ(read_ok<SetDatabaseReadOnlyRaw>(R"({"id":"c1","database":"d","readOnly":false})").read_only,
            std::optional<bool>(false));
}

// In the array form `drop` is the third element and `warning` the last of eight. When several keys
// are missing, the first in the record's order is named: with `readOnly` and `warning` both
// absent, the message is about `readOnly`.
TEST(ParamsConnectionMethods, LabelRules) {
  // A complete set of rules, with `warning` sent first although it is last in the record's order.
  constexpr const char* kAll =
      R"({"warning":true,"readOnly":true,"askUnlock":false,"drop":"setting","askOpaque":false,"typeName":true,"strictTls":false,"noRedirect":true})";
  // A wrong value is reported before any missing key: `{"readOnly":null}` lacks seven fields, but
  // the message is about the null.
  struct Row {
    const char* rules;
    const char* message;
  } rows[] = {
      {kAll, "ok"},
      {R"([true,false,"always",false,true,false,false,true])", "ok"},
      {R"([true,false,"always",false,true,false,false])", "invalid length 7, expected struct LabelRulesDto with 8 elements"},
      {R"([true,false,"always",false,true,false,false,true,1])", "invalid length 9, expected fewer elements in array"},
      {R"({"readOnly":true,"askUnlock":false,"drop":"never","askOpaque":false,"typeName":true,"strictTls":false,"noRedirect":true})",
       "missing field `warning`"},
      {R"({"askUnlock":false,"drop":"never","askOpaque":false,"typeName":true,"strictTls":false,"noRedirect":true})",
       "missing field `readOnly`"},
      {R"({"readOnly":null})", "invalid type: null, expected a boolean"},
      {R"({"readOnly":"true"})", R"(invalid type: string "true", expected a boolean)"},
      {R"({"drop":"Always"})", "unknown variant `Always`, expected one of `always`, `setting`, `never`"},
      {R"({"drop":{"never":true}})", "invalid type: boolean `true`, expected unit"},
      {R"({"color":"blue"})",
       "unknown field `color`, expected one of `readOnly`, `askUnlock`, `drop`, `askOpaque`, `typeName`, `strictTls`, "
       "`noRedirect`, `warning`"},
      {"null", "invalid type: null, expected struct LabelRulesDto"},
  };
  for (const Row& row : rows) EXPECT_EQ(nested_outcome<LabelRulesDto>(row.rules), row.message) << row.rules;
  // Sends `drop` in its map form, and the next check compares all eight values by position, so two
  // swapped fields with different values would be caught.
  const auto rules = read_ok<LabelRulesDto>(R"([true,false,{"never":null},false,true,false,false,true])");
  EXPECT_EQ(rules, (engine::LabelRules{true, false, engine::LabelDropRule::Never, false, true, false, false, true}));
  // `id` and `color` may be null or absent in an object, but an array has to keep their places
  // with null so that the rules stay fourth. `["l1","Billing",null]` therefore fails at length 3.
  expect_cases<SaveLabelParams>("saveLabel", {
      {R"({"id":"l1","name":"Billing","rules":[true,false,"always",false,true,false,false,true]})", "ok"},
      {R"(["l1","Billing",null,[true,false,"always",false,true,false,false,true]])", "ok"},
      {R"({"name":"Billing","rules":[true,false,"always",false,true,false,false,true]})", "ok"},
      {R"({"id":null,"name":"Billing","rules":[true,false,"always",false,true,false,false,true]})", "ok"},
      {R"([null,"Billing",null,[true,false,"always",false,true,false,false,true]])", "ok"},
      {R"({"id":"l1","name":"Billing","rules":null})", "invalid type: null, expected struct LabelRulesDto"},
      {R"({"id":"l1","name":"B","rules":[true,false,"always",false,true,false,false,true],"env":"dev"})",
       "unknown field `env`, expected one of `id`, `name`, `color`, `rules`"},
      {R"(["l1","Billing",null])", "invalid length 3, expected struct SaveLabelParams with 4 elements"},
      {"[]", "invalid length 0, expected struct SaveLabelParams with 4 elements"},
  });
  // Unlike `removeConnection`, this record has no `force` and refuses it as an unknown field.
  expect_cases<LabelIdParams>("deleteLabel", {
      {R"(["l1"])", "ok"},
      {R"({"id":"l1","force":true})", "unknown field `force`, expected `id`"},
      {"[]", "invalid length 0, expected struct LabelIdParams with 1 element"},
  });
}

TEST(ParamsConnectionMethods, HostKeyAwsAndToolRecords) {
  // The port is an unsigned 16-bit number: 65535 passes and 65536 fails. As with the tab number, a
  // value out of range is an "invalid number" and a quoted one a type error.
  expect_cases<ForgetHostKeyParams>("forgetHostKey", {
      {R"({"host":"b","port":65535})", "ok"},
      {R"({"host":"b","port":65536})", "invalid number"},
      {R"({"host":"b","port":-1})", "invalid number"},
      {R"({"host":"b","port":22.5})", "invalid number"},
      {R"({"host":"b","port":"22"})", R"(invalid type: string "22", expected u16)"},
      {R"(["b"])", "invalid length 1, expected struct ForgetHostKeyParams with 2 elements"},
  });
  expect_cases<TrustHostKeyParams>("trustHostKey", {
      {R"(["c1","SHA256:abc"])", "ok"},
      {R"({"id":"c1","fingerprint":"SHA256:abc","afterForget":null,"x":1})", "ok"},
      {R"(["c1"])", "invalid length 1, expected struct TrustHostKeyParams with 3 elements"},
  });
  // The length in the message is the position where a required element was missing, not the size
  // of the array. In `["s-1"]` the text is taken as the first field, the second may be absent, and
  // the session id is missing at position 2, so the message says length 2.
  expect_cases<AwsTerminateParams>("awsTerminateSession", {
      {R"({"sessionId":"s-1"})", "ok"},
      {R"([null,null,"s-1"])", "ok"},
      {R"(["p","eu-west-1"])", "invalid length 2, expected struct AwsTerminateParams with 3 elements"},
      {R"(["s-1"])", "invalid length 2, expected struct AwsTerminateParams with 3 elements"},
      {"{}", "missing field `sessionId`"},
  });
  // With no required field, `{}` and `[]` both pass, yet null is still refused by the reader.
  expect_cases<AwsSignInParams>("awsSignIn", {
      {"{}", "ok"},
      {"[]", "ok"},
      {"null", "invalid type: null, expected struct AwsSignInParams"},
  });
  expect_cases<AwsWhoAmIParams>("awsWhoAmI", {
      {R"(["p"])", "ok"},
      {R"(["p","r",1])", "invalid length 3, expected fewer elements in array"},
  });
  expect_cases<RestartConnectionParams>("restartConnection", {
      {R"(["c1"])", "ok"},
      {"[]", "invalid length 0, expected struct RestartConnectionParams with 2 elements"},
  });
  expect_cases<ConnectionIdParams>("refreshTables", {
      {R"({"id":"c1","x":1})", "unknown field `x`, expected `id`"},
      {"true", "invalid type: boolean `true`, expected struct ConnectionIdParams"},
  });
  // `env` is not optional here, so null is refused with the message of the environment reader
  // itself, while the unknown key `x` is ignored.
  expect_cases<DefaultReadOnlyParams>("defaultReadOnly", {
      {R"({"env":"prod","x":1})", "ok"},
      {R"({"env":null})", "invalid type: null, expected string or map"},
      {"{}", "missing field `env`"},
  });
  // This method answers with the path or shape text instead of the reader message, so a URL, which
  // may hold a password, isn't quoted back.
  expect_cases<ParseConnectionUrlParams>("parseConnectionUrl", {
      {R"({"url":"postgres://h/db","x":1})", "ok"},
      {R"(["postgres://h/db"])", "ok"},
      {R"({"url":5})", "`url` is missing, unknown or has the wrong type"},
      {"{}", "the params are missing a field or have the wrong shape"},
      {R"(["postgres://h/db",1])", "the params are missing a field or have the wrong shape"},
  });
  // The first two texts are optional and the third is required, so the leading null must leave the
  // first field empty without shifting the others.
  EXPECT_EQ(read_ok<AwsTerminateParams>(R"([null,"eu-west-1","s-1"])"),
            (AwsTerminateParams{std::nullopt, Text("eu-west-1"), "s-1"}));
}

}  // namespace
}  // namespace vesk::server::params

// The params of the owner's agent controls. None of these methods is
// listed, so every failure shows the reader message itself.

#include <gtest/gtest.h>

#include <string>

#include "server/params/agent_control_params.h"
#include "server/params/failure_text.h"
#include "server/params/read_text.h"

namespace vesk::server::params {
namespace {

using testing::expect_cases;
using testing::read_ok;

// The words stand in the order the reader lists them in its message. A new or moved access level
// has to change here too, or the unknown-variant cases fail.
constexpr const char* kLevels = "one of `off`, `approveEverything`, `readOnly`, `readApproveWrites`, `readWrite`";
constexpr const char* kAnswers = "one of `allow`, `allowSession`, `deny`, `dismiss`";

TEST(ParamsAgentControls, NoneIsListed) {
  // The check goes by method name alone. The cases below compare bare reader messages, so a method
  // that became listed would need them expressed with paths instead.
  for (const char* method : {"setAgentAccess", "answerApproval", "approvalEstimate", "agentActivity", "openAgentResult"}) {
    EXPECT_FALSE(is_listed_params_method(method)) << method;
  }
}

TEST(ParamsAgentControls, AccessLevelsAndCaps) {
  // The cases below append this to a message and pass c_str() of the temporary result. Those
  // pointers last until the end of the full expression, which is why the list is written inside
  // the call; kept in a variable first, it would hold dangling pointers.
  const std::string unknown_level = std::string(", expected ") + kLevels;
  // The record may come as an object or as an array in declared order, and trailing caps may be
  // left off the array. The length message still counts them: `["c1"]` is told that 4 elements are
  // expected, although 2 are enough. A level is a word or a map with that one word as key and null
  // as its value, so `{"readWrite":null}` passes and `{"readWrite":true}` does not. Unknown fields
  // are refused, and with both required fields absent `connectionId` is the one reported.
  expect_cases<SetAgentAccessParams>("setAgentAccess", {
      {R"({"connectionId":"c1","level":"readOnly"})", "ok"},
      {R"(["c1","readOnly"])", "ok"},
      {R"(["c1","readOnly",null,null])", "ok"},
      {R"({"connectionId":"","level":{"readWrite":null},"rowCap":0,"charCap":4294967295})", "ok"},
      {R"({"connectionId":"c1","level":"read_only"})", ("unknown variant `read_only`" + unknown_level).c_str()},
      {R"({"connectionId":"c1","level":"ReadOnly"})", ("unknown variant `ReadOnly`" + unknown_level).c_str()},
      {R"({"connectionId":"c1","level":"readonly"})", ("unknown variant `readonly`" + unknown_level).c_str()},
      {R"({"connectionId":"c1","level":{"readWrite":true}})", "invalid type: boolean `true`, expected unit"},
      {R"({"connectionId":"c1","level":{}})", "invalid value: map, expected map with a single key"},
      {R"({"connectionId":"c1","level":{"off":null,"readOnly":null}})",
       "invalid value: map, expected map with a single key"},
      {R"({"connectionId":"c1","level":null})", "invalid type: null, expected string or map"},
      {R"({"connectionId":"c1","level":"off","rowCap":4294967296})", "invalid number"},
      {R"({"connectionId":"c1","level":"off","rowCap":-1})", "invalid number"},
      {R"({"connectionId":"c1","level":"off","charCap":2.5})", "invalid number"},
      {R"({"connectionId":"c1","level":"off","rowCap":"200"})", R"(invalid type: string "200", expected u32)"},
      {R"(["c1"])", "invalid length 1, expected struct SetAgentAccessParams with 4 elements"},
      {R"(["c1","off",1,2,3])", "invalid length 5, expected fewer elements in array"},
      {R"({"connectionId":"c1","level":"off","connection":"c2"})",
       "unknown field `connection`, expected one of `connectionId`, `level`, `rowCap`, `charCap`"},
      {R"({"ConnectionId":"c1","level":"off"})",
       "unknown field `ConnectionId`, expected one of `connectionId`, `level`, `rowCap`, `charCap`"},
      {R"({"connectionId":"c1","rowCap":10})", "missing field `level`"},
      {R"({"rowCap":10})", "missing field `connectionId`"},
      {R"({"connectionId":null,"level":"off"})", "invalid type: null, expected a string"},
      {"null", "invalid type: null, expected struct SetAgentAccessParams"},
      {"true", "invalid type: boolean `true`, expected struct SetAgentAccessParams"},
  });
  // Pairs each word with its enumerator, because the `ok` cases above show that a level was
  // accepted but not which one it became.
  const std::pair<const char*, AgentAccessLevel> levels[] = {
      {"off", AgentAccessLevel::Off},
      {"approveEverything", AgentAccessLevel::ApproveEverything},
      {"readOnly", AgentAccessLevel::ReadOnly},
      {"readApproveWrites", AgentAccessLevel::ReadApproveWrites},
      {"readWrite", AgentAccessLevel::ReadWrite},
  };
  for (const auto& [word, level] : levels) {
    // Builds the array form, for example `["c1","off"]`, with both caps left out.
    EXPECT_EQ(read_ok<SetAgentAccessParams>(std::string(R"(["c1",")") + word + "\"]").level, level) << word;
  }
  // Caps that are absent from the object and caps sent as null in the array give the same record,
  // with neither cap set.
  EXPECT_EQ(read_ok<SetAgentAccessParams>(R"({"connectionId":"c1","level":"readOnly"})"),
            (SetAgentAccessParams{"c1", AgentAccessLevel::ReadOnly, std::nullopt, std::nullopt}));
  EXPECT_EQ(read_ok<SetAgentAccessParams>(R"(["c1","readOnly",null,null])"),
            (SetAgentAccessParams{"c1", AgentAccessLevel::ReadOnly, std::nullopt, std::nullopt}));
  // A cap of 0 stays apart from none.
  EXPECT_EQ(read_ok<SetAgentAccessParams>(R"({"connectionId":"c1","level":"off","rowCap":0,"charCap":4294967295})"),
            (SetAgentAccessParams{"c1", AgentAccessLevel::Off, 0u, 4294967295u}));
}

TEST(ParamsAgentControls, ApprovalsActivityAndResults) {
  const std::string unknown_answer = std::string(", expected ") + kAnswers;
  // The id must be a JSON number that fits an unsigned 64-bit integer: `"7"` is refused for its
  // type, -1 for its value. `confirm` may be absent, null or empty text, and the reader accepts it
  // beside `deny`; whether the text fits the answer is not decided while reading. Answer words are
  // case-sensitive, so `Allow` is unknown.
  expect_cases<AnswerApprovalParams>("answerApproval", {
      {R"({"id":7,"answer":"allow"})", "ok"},
      {R"([7,"dismiss",null])", "ok"},
      {R"({"id":7,"answer":"deny","confirm":""})", "ok"},
      {R"({"id":"7","answer":"allow"})", R"(invalid type: string "7", expected u64)"},
      {R"({"id":-1,"answer":"allow"})", "invalid number"},
      {R"({"id":null,"answer":"allow"})", "invalid type: null, expected u64"},
      {R"({"id":7,"answer":"approve"})", ("unknown variant `approve`" + unknown_answer).c_str()},
      {R"({"id":7,"answer":"Allow"})", ("unknown variant `Allow`" + unknown_answer).c_str()},
      {R"({"id":7,"answer":"allow","confirm":5})", "invalid type: number, expected a string"},
      {R"({"answer":"allow"})", "missing field `id`"},
      {R"({"id":7})", "missing field `answer`"},
      {"[7]", "invalid length 1, expected struct AnswerApprovalParams with 3 elements"},
      {R"([7,"allow",null,1])", "invalid length 4, expected fewer elements in array"},
      {R"({"id":7,"answer":"allow","note":"x"})", "unknown field `note`, expected one of `id`, `answer`, `confirm`"},
      {"null", "invalid type: null, expected struct AnswerApprovalParams"},
  });
  const std::pair<const char*, ApprovalAnswer> answers[] = {
      {"allow", ApprovalAnswer::Allow},
      {"allowSession", ApprovalAnswer::AllowSession},
      {"deny", ApprovalAnswer::Deny},
      {"dismiss", ApprovalAnswer::Dismiss},
  };
  for (const auto& [word, answer] : answers) {
    // Uses the map form of the answer inside the array form of the record, for example
    // `[1,{"deny":null}]`, so both are covered for each word.
    EXPECT_EQ(read_ok<AnswerApprovalParams>(std::string(R"([1,{")") + word + "\":null}]").answer, answer) << word;
  }
  // Without `confirm` the field stays unset, which is different from the empty text accepted
  // above.
  EXPECT_EQ(read_ok<AnswerApprovalParams>(R"({"id":7,"answer":"allow"})"),
            (AnswerApprovalParams{7, ApprovalAnswer::Allow, std::nullopt}));
  // The text is kept as sent, even though the answer is `deny`.
  EXPECT_EQ(read_ok<AnswerApprovalParams>(R"({"id":7,"answer":"deny","confirm":"orders"})").confirm, Text("orders"));

  // With a single field the wording changes: the length message says `1 element`, and the
  // unknown-field message names `id` without `one of`. A bare 7 is not taken as the id; it needs
  // the object or the one-element array.
  expect_cases<ApprovalEstimateParams>("approvalEstimate", {
      {R"({"id":7})", "ok"},
      {"[7]", "ok"},
      {"[]", "invalid length 0, expected struct ApprovalEstimateParams with 1 element"},
      {"[7,8]", "invalid length 2, expected fewer elements in array"},
      {R"({"id":7,"answer":"allow"})", "unknown field `answer`, expected `id`"},
      {"7", "invalid type: number, expected struct ApprovalEstimateParams"},
  });
  // The limit is required and cannot be null, unlike the optional caps of setAgentAccess. Both
  // ends of the unsigned 32-bit range are accepted, and 4294967296 is the first value too large.
  expect_cases<AgentActivityParams>("agentActivity", {
      {R"({"limit":0})", "ok"},
      {"[4294967295]", "ok"},
      {R"({"limit":null})", "invalid type: null, expected u32"},
      {"{}", "missing field `limit`"},
      {R"({"limit":4294967296})", "invalid number"},
      {"[]", "invalid length 0, expected struct AgentActivityParams with 1 element"},
      {"null", "invalid type: null, expected struct AgentActivityParams"},
  });
  // An empty result id passes, because the reader checks the type and not whether such a result
  // exists. A bare string is refused even though the record holds nothing but one string.
  expect_cases<OpenAgentResultParams>("openAgentResult", {
      {R"({"resultId":""})", "ok"},
      {R"(["r1"])", "ok"},
      {R"({"resultId":5})", "invalid type: number, expected a string"},
      {R"(["r1","r2"])", "invalid length 2, expected fewer elements in array"},
      {R"({"resultId":"r1","id":1})", "unknown field `id`, expected `resultId`"},
      {R"("r1")", R"(invalid type: string "r1", expected struct OpenAgentResultParams)"},
  });
  // A limit of 0 must arrive as 0 and not be replaced by a default. The two checks after it
  // confirm the array form and the empty id in the same way.
  EXPECT_EQ(read_ok<AgentActivityParams>(R"({"limit":0})"), AgentActivityParams{0});
  EXPECT_EQ(read_ok<ApprovalEstimateParams>("[7]"), ApprovalEstimateParams{7});
  EXPECT_EQ(read_ok<OpenAgentResultParams>(R"({"resultId":""})"), OpenAgentResultParams{""});
}

}  // namespace
}  // namespace vesk::server::params

/*
 * Checks how Systems Manager sessions are read, listed and ended through the AWS tool. Start times
 * and session objects are parsed leniently, so one odd entry does not spoil a list. Ending a
 * session is a chain: ask who the caller is, list that caller's active sessions, and run the
 * terminate command only if the id is among them. A separate quiet form skips the chain and
 * reports nothing.
 */
#include "core/aws/aws_sessions.h"

#include <gtest/gtest.h>

#include "base/json/parse.h"
#include "base/runtime/runtime.h"
#include "support/aws_stand_in.h"
#include "support/scoped_env.h"

namespace vesk::core {
namespace {

using Words = std::vector<std::string>;

// The text must be valid JSON, since the parsed value is taken without a check.
base::json::Value json(std::string_view text) { return base::json::parse(text).value(); }

// A number is read as seconds since 1970 and a string as ISO-like text. Both end up as whole
// milliseconds, and whatever cannot be placed in time gives no value.
TEST(ParseAwsStartDate, ReadsSecondsAndIsoText) {
  const std::int64_t at_1400_250 = 1718028000250;  // 2024-06-10T14:00:00.250Z
  struct Case {
    const char* json;
    std::optional<std::int64_t> ms;
  };
  // Halves round away from zero: 0.0005 s is 0.5 ms and gives 1, and -1.5 ms gives -2. An offset
  // is subtracted, so 14:00 at -0530 is 19:30 UTC, and text without a zone is taken as UTC.
  // Unreadable seconds or fractions count as zero, and month 13 runs on into January of the next
  // year. A time needs hours and minutes, an offset needs two hour digits, and a year too large
  // for the range is refused.
  const Case cases[] = {
      {"1.5", 1500},
      {"0.0005", 1},
      {"-0.0015", -2},
      {"1718028000", 1718028000000},
      {"1e400", std::nullopt},
      {R"("2024-06-10T14:00:00.250Z")", at_1400_250},
      {R"("2024-06-10T16:00:00.25+02:00")", at_1400_250},
      {R"(" 2024-06-10 14:00:00.250 ")", at_1400_250},
      {R"("2024-06-10T14:00:00.250123z")", at_1400_250},
      {R"("2024-06-10T14:00Z")", 1718028000000},
      {R"("2024-06-10T14:00:xx.5")", 1718028000500},
      {R"("2024-06-10T14:00:00.5x")", 1718028000000},
      {R"("2024-06-10T14:00:00-0530")", 1718047800000},
      {R"("2024-06-10T14:00:00+05")", 1718010000000},
      {R"("+2024-06-10T14:00:00")", 1718028000000},
      {R"("1970-01-01T00:00:00Z")", 0},
      {R"("1969-12-31T23:59:59Z")", -1000},
      {R"("2024-02-29T00:00:00Z")", 1709164800000},
      {R"("2024-13-01T00:00:00Z")", 1735689600000},
      {R"("2024-06-10")", std::nullopt},
      {R"("2024-06-10T14:00:00+2")", std::nullopt},
      {R"("2024-06T14:00:00Z")", std::nullopt},
      {R"("2024-06-10T14Z")", std::nullopt},
      {R"("999999999999999999-01-01T00:00:00Z")", std::nullopt},
      {"true", std::nullopt},
      {"null", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_aws_start_date(json(c.json)), c.ms) << c.json;
}

TEST(ParseSsmSession, ReadsTheFieldsAndSkipsWhatIsNoSession) {
  const auto full = parse_ssm_session(json(R"({"SessionId":"s-1","Target":"i-1","Status":"Connected",
      "StartDate":1.5,"DocumentName":"AWS-StartPortForwardingSessionToRemoteHost","Owner":"arn:me"})"));
  EXPECT_EQ(full, (SsmSession{"s-1", "i-1", "Connected", 1500, "AWS-StartPortForwardingSessionToRemoteHost", "arn:me"}));
  // Only the id is required. A target of the wrong type becomes empty text, and an unreadable date
  // leaves the start time absent without rejecting the session.
  const auto sparse = parse_ssm_session(json(R"({"SessionId":"s-2","Target":7,"StartDate":"soon"})"));
  EXPECT_EQ(sparse, (SsmSession{"s-2", "", "", std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_EQ(parse_ssm_session(json(R"("s-3")")), std::nullopt);
  EXPECT_EQ(parse_ssm_session(json(R"({"Target":"i-1"})")), std::nullopt);
  // A numeric id is not converted to text, as the session could not be matched or ended by it.
  EXPECT_EQ(parse_ssm_session(json(R"({"SessionId":3})")), std::nullopt);
}

class AwsSessions : public ::testing::Test {
 protected:
  void SetUp() override {
    stand_in.answer("sts", "get-caller-identity", R"(echo '{"Arn":"arn:aws:iam::1:user/me"}'; exit 0)");
    // Four entries, of which the first two are unusable: a bare string and an object without an
    // id. The list must come back with the other two.
    stand_in.answer("ssm", "describe-sessions",
                    R"(echo '{"Sessions":["junk",{"Target":"i-0"},{"SessionId":"me-1","Target":"i-1"},)"
                    R"({"SessionId":"me-2","Target":"i-2","StartDate":"2024-06-10T14:00Z"}]}'; exit 0)");
    stand_in.answer("ssm", "terminate-session", R"(echo '{"SessionId":"me-1"}'; exit 0)");
  }

  AwsBinaries tools() const { return {AwsTool{stand_in.aws_path(), std::nullopt}, std::nullopt}; }

  base::Runtime runtime{1, 1};
  test::AwsStandIn stand_in;
  // terminate_aws_session takes no tool paths and looks them up itself. These two settings steer
  // that lookup to the scripted tool, so no real AWS command is run.
  test::ScopedEnv e2e{"VESK_E2E", "1"};
  test::ScopedEnv bin_dir{"VESK_AWS_BIN_DIR", stand_in.dir().string()};
};

TEST_F(AwsSessions, DescribeListsTheOwnersActiveSessions) {
  auto sessions = runtime.block_on(describe_active_sessions(tools(), "arn:me", std::nullopt, "eu-west-1"));
  ASSERT_TRUE(sessions.has_value());
  ASSERT_EQ(sessions->size(), 2u);
  EXPECT_EQ((*sessions)[0].session_id, "me-1");
  EXPECT_EQ((*sessions)[1].started_ms, 1718028000000);
  // The owner filter is passed to the tool, so AWS does the narrowing. The scripted answer does
  // not depend on it.
  EXPECT_EQ(stand_in.argv(1), (Words{"ssm", "describe-sessions", "--state", "Active", "--filters",
                                     "key=Owner,value=arn:me", "--region", "eu-west-1", "--output", "json"}));

  // Valid JSON without an array under "Sessions" means no sessions. Only text that cannot be
  // parsed, as in the next step, is an error.
  for (const char* answer : {"echo '[]'; exit 0", R"(echo '{"Sessions":{}}'; exit 0)"}) {
    stand_in.answer("ssm", "describe-sessions", answer);
    auto none = runtime.block_on(describe_active_sessions(tools(), "arn:me", std::nullopt, std::nullopt));
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty()) << answer;
  }
  stand_in.answer("ssm", "describe-sessions", "echo '{'; exit 0");
  auto unreadable = runtime.block_on(describe_active_sessions(tools(), "arn:me", std::nullopt, std::nullopt));
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_EQ(unreadable.error().message, "AWS sent an answer VESK could not read");
}

TEST_F(AwsSessions, TerminateEndsOnlyTheCallersListedSession) {
  auto ended = runtime.block_on(terminate_aws_session("me-1", " dev ", "  "));
  ASSERT_TRUE(ended.has_value()) << ended.error().message;
  // The three runs are the identity, the list and the termination, which is why the last one is
  // read as run 3.
  ASSERT_EQ(stand_in.runs(), 3);
  EXPECT_EQ(stand_in.argv(1), (Words{"sts", "get-caller-identity", "--profile", "dev", "--output", "json"}));
  EXPECT_EQ(stand_in.argv(3),
            (Words{"ssm", "terminate-session", "--session-id", "me-1", "--profile", "dev", "--output", "json"}));

  // Someone else's session, or an id that differs in case: refused before
  // any "terminate-session" run.
  for (const char* id : {"other-1", "ME-1"}) {
    const int before = stand_in.runs();
    auto refused = runtime.block_on(terminate_aws_session(id, std::nullopt, std::nullopt));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, ErrorKind::NotFound);
    EXPECT_EQ(refused.error().message, "That AWS session is not running, or it is not yours");
    EXPECT_EQ(refused.error().hint, "Refresh the list.");
    // Two more runs are the identity and the list. A third would mean that the termination had
    // been sent.
    EXPECT_EQ(stand_in.runs(), before + 2) << id;
  }

  // The id is still in the list, so the chain reaches its last step, and that step's failure is
  // reported through the usual messages.
  stand_in.answer("ssm", "terminate-session", "echo 'An error occurred (AccessDenied)' >&2; exit 1");
  auto failed = runtime.block_on(terminate_aws_session("me-1", std::nullopt, std::nullopt));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message, "AWS refused the session");
}

TEST_F(AwsSessions, QuietTerminationPassesOnlyWhatItIsGiven) {
  // Takes the tool's path directly and needs no runtime. The recorded arguments are read straight
  // after the call, so the tool must have run by the time it returns.
  terminate_session_quietly(stand_in.aws_path(), "s-9", std::nullopt, std::nullopt);
  // No "--output json" here, as the answer is not read.
  EXPECT_EQ(stand_in.argv(1), (Words{"ssm", "terminate-session", "--session-id", "s-9"}));
  EXPECT_EQ(stand_in.pager(1), "");
  EXPECT_EQ(stand_in.stdin_of(1), "/dev/null\n");
  terminate_session_quietly(stand_in.aws_path(), "s-9", "dev", "eu-west-1");
  EXPECT_EQ(stand_in.argv(2),
            (Words{"ssm", "terminate-session", "--session-id", "s-9", "--profile", "dev", "--region", "eu-west-1"}));
  // A tool that cannot start is ignored.
  terminate_session_quietly(stand_in.dir() / "gone", "s-9", std::nullopt, std::nullopt);
}

}  // namespace
}  // namespace vesk::core

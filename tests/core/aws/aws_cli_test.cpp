/*
 * Runs a scripted aws executable through run_aws_cli and aws_caller_arn, and checks both what the
 * tool received and what its outcome became. Each case first registers a shell snippet for a
 * subcommand, then blocks on the asynchronous call, then reads the recorded arguments by run
 * number, counted from 1. Failures come back as fixed messages, with the tool's own words kept as
 * the detail.
 */
#include "core/aws/aws_cli.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/runtime/runtime.h"
#include "support/aws_stand_in.h"

namespace vesk::core {
namespace {

using namespace std::chrono_literals;
using Words = std::vector<std::string>;

// The members live as long as one case, so run numbers begin again at 1 in each.
class RunAwsCli : public ::testing::Test {
 protected:
  // Blocks the calling thread until the task ends. The 10 s default is there to stop a stuck case,
  // and the cases about time or size limits pass their own.
  Result<std::string> run(Words args, std::optional<std::string> profile = std::nullopt,
                          std::optional<std::string> region = std::nullopt, bool json = false,
                          std::chrono::milliseconds timeout = 10s) {
    return runtime.block_on(run_aws_cli(tools(), std::move(args), std::move(profile), std::move(region), json, timeout));
  }
  // The plugin is left absent, which shows that these calls do not need it.
  AwsBinaries tools() const { return {AwsTool{stand_in.aws_path(), std::nullopt}, std::nullopt}; }

  base::Runtime runtime{1, 1};
  test::AwsStandIn stand_in;
};

TEST_F(RunAwsCli, RunsTheToolWithFixedOptionsAndNoInput) {
  stand_in.answer("sts", "get-caller-identity", "printf 'the answer'; exit 0\n");
  // The profile is passed with blanks around it and must reach the tool as "dev".
  auto out = run({"sts", "get-caller-identity"}, " dev ", "eu-west-1", true);
  ASSERT_TRUE(out.has_value()) << out.error().message;
  EXPECT_EQ(*out, "the answer");
  EXPECT_EQ(stand_in.argv(1),
            (Words{"sts", "get-caller-identity", "--profile", "dev", "--region", "eu-west-1", "--output", "json"}));
  // An empty pager and /dev/null as input keep the tool from waiting for a person who is not
  // there.
  EXPECT_EQ(stand_in.pager(1), "");
  EXPECT_EQ(stand_in.stdin_of(1), "/dev/null\n");

  // Blank values count as not given: the options are dropped altogether, not passed with an empty
  // value.
  ASSERT_TRUE(run({"sts", "get-caller-identity"}, "   ", "\t").has_value());
  EXPECT_EQ(stand_in.argv(2), (Words{"sts", "get-caller-identity"}));
}

TEST_F(RunAwsCli, AValueThatLooksLikeAnOptionIsJoinedToItsOption) {
  stand_in.answer("sts", "get-caller-identity", "exit 0\n");
  // As a separate word, "--debug" would be read as an option of its own. Joined with "=", it can
  // only be the profile's value.
  ASSERT_TRUE(run({"sts", "get-caller-identity"}, "--debug", "-r").has_value());
  EXPECT_EQ(stand_in.argv(1), (Words{"sts", "get-caller-identity", "--profile=--debug", "--region=-r"}));
}

TEST_F(RunAwsCli, TurnsFailuresIntoTheirMessages) {
  // Both streams have text here, and only standard error may reach the detail.
  stand_in.answer("ssm", "err", "echo 'noise on stdout'; echo 'An error occurred (AccessDenied)' >&2; exit 2\n");
  // Standard error blank: the end of standard output says what went wrong.
  stand_in.answer("ssm", "out", "printf '%01600d TargetNotConnected' 0; echo '  ' >&2; exit 1\n");
  // The octal escape is byte 0xFF, which never occurs in UTF-8. The readable word before it would
  // otherwise select the "refused" message.
  stand_in.answer("ssm", "bad-utf8", "printf 'AccessDenied \\377' >&2; exit 1\n");

  auto err = run({"ssm", "err"});
  ASSERT_FALSE(err.has_value());
  EXPECT_EQ(err.error().message, "AWS refused the session");
  EXPECT_EQ(err.error().detail, "An error occurred (AccessDenied)");

  auto out = run({"ssm", "out"});
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().kind, ErrorKind::Unreachable);
  EXPECT_EQ(out.error().message, "The instance is not connected to Systems Manager");
  ASSERT_TRUE(out.error().detail);
  // The tool prints 1600 zeros, a space and 18 letters, 1619 characters in all. The last 1500 are
  // kept, so the telling word at the end survives.
  EXPECT_EQ(out.error().detail->size(), 1500u);
  EXPECT_TRUE(out.error().detail->ends_with(" TargetNotConnected"));

  // Standard error that is not UTF-8 counts as empty, and so does blank stdout.
  auto bad = run({"ssm", "bad-utf8"});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message, "The AWS session did not open");
  EXPECT_EQ(bad.error().detail, "");
}

TEST_F(RunAwsCli, AToolThatHangsIsKilledAtTheDeadline) {
  // With exec, sleep replaces the shell, so the process that gets killed is the one that hangs and
  // no child is left behind.
  stand_in.answer("sso", "login", "exec sleep 30\n");
  auto result = run({"sso", "login"}, std::nullopt, std::nullopt, false, 300ms);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, ErrorKind::Unreachable);
  EXPECT_EQ(result.error().message, "AWS did not answer in time");
  EXPECT_EQ(result.error().hint, "Check the network, then try again.");
}

TEST_F(RunAwsCli, AToolThatPrintsWithoutEndIsStoppedAtTheLimit) {
  // Endless output on either stream; the tool would run for ever.
  stand_in.answer("sts", "get-caller-identity", "exec cat /dev/zero\n");
  stand_in.answer("ssm", "err", "exec cat /dev/zero >&2\n");
  struct Case {
    const char* name;
    Words args;
    const char* detail;
  };
  // Both streams need a limit of their own, as either one alone can fill memory.
  const Case cases[] = {
      {"answer", {"sts", "get-caller-identity"}, "The answer was longer than 1 MiB; the AWS CLI was stopped."},
      {"error output", {"ssm", "err"}, "The error output was longer than 1 MiB; the AWS CLI was stopped."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The long timeout makes sure that the size limit, not the deadline, is what stops the tool.
    auto result = run(c.args, std::nullopt, std::nullopt, true, 120s);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, "AWS sent an answer VESK could not read");
    EXPECT_EQ(result.error().detail, c.detail);
  }
  // The identity call passes this failure on and does not try to parse the part that was read.
  auto arn = runtime.block_on(aws_caller_arn(tools(), std::nullopt, std::nullopt));
  ASSERT_FALSE(arn.has_value());
  EXPECT_EQ(arn.error().message, "AWS sent an answer VESK could not read");
}

TEST_F(RunAwsCli, AMissingOrBrokenToolIsReportedAsSuch) {
  // With no tool path at all, the answer is the install hint, and nothing is started.
  auto missing = runtime.block_on(run_aws_cli({}, {"sts"}, std::nullopt, std::nullopt, false, 1s));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), aws_cli_missing_error());
  EXPECT_EQ(missing.error().message, "The AWS CLI is not installed");
  EXPECT_EQ(missing.error().hint, "brew install awscli");

  // A path that was found earlier but no longer exists is a different failure: the start itself
  // fails, and the system's reason goes into the detail.
  AwsBinaries gone{AwsTool{stand_in.dir() / "gone", std::nullopt}, std::nullopt};
  auto start = runtime.block_on(run_aws_cli(gone, {"sts"}, std::nullopt, std::nullopt, false, 1s));
  ASSERT_FALSE(start.has_value());
  EXPECT_EQ(start.error().kind, ErrorKind::Other);
  EXPECT_EQ(start.error().message, "Could not start the AWS CLI");
  EXPECT_TRUE(start.error().detail && !start.error().detail->empty());
}

TEST_F(RunAwsCli, CallerArnReadsTheIdentityAnswer) {
  // Each call runs the tool again, so a new scripted answer takes effect on the next call.
  auto arn = [&] { return runtime.block_on(aws_caller_arn(tools(), "dev", std::nullopt)); };
  stand_in.answer("sts", "get-caller-identity", R"(echo '{"UserId":"U","Arn":"arn:aws:iam::1:user/me"}'; exit 0)");
  ASSERT_TRUE(arn().has_value());
  EXPECT_EQ(*arn(), "arn:aws:iam::1:user/me");
  EXPECT_EQ(stand_in.argv(1), (Words{"sts", "get-caller-identity", "--profile", "dev", "--output", "json"}));

  stand_in.answer("sts", "get-caller-identity", "echo 'not json'; exit 0");
  auto unreadable = arn();
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_EQ(unreadable.error().message, "AWS sent an answer VESK could not read");
  EXPECT_TRUE(unreadable.error().detail && !unreadable.error().detail->empty());

  // This is valid JSON, but Arn is a number. That is told apart from unreadable output, and the
  // raw answer is kept as the detail.
  stand_in.answer("sts", "get-caller-identity", R"(printf '{"Arn": 5}'; exit 0)");
  auto no_arn = arn();
  ASSERT_FALSE(no_arn.has_value());
  EXPECT_EQ(no_arn.error().message, "AWS did not say who you are");
  EXPECT_EQ(no_arn.error().detail, R"({"Arn": 5})");
}

TEST(NonBlankTrimmed, KeepsOnlyTextWithContent) {
  EXPECT_EQ(non_blank_trimmed(std::nullopt), std::nullopt);
  EXPECT_EQ(non_blank_trimmed(" \t\n"), std::nullopt);
  // The leading character is a no-break space, so trimming must go beyond ASCII blanks.
  EXPECT_EQ(non_blank_trimmed("\u00a0dev "), "dev");
}

}  // namespace
}  // namespace vesk::core

/*
 * Checks how text printed by the AWS tools is turned into an error a user can act on.
 * aws_error_from_output searches the text with ordered rules to choose the kind, message and hint,
 * and keeps the trimmed end of the text as the detail. output_tail does that shortening by
 * characters, not bytes. is_aws_failure_title works the other way and recognises such messages, so
 * a change of wording on one side has to be matched on the other.
 */
#include "core/aws/aws_errors.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vesk::core {
namespace {

// One output text with the error it must produce. An absent hint means that the error must carry
// none, not that the hint goes unchecked.
struct FailureCase {
  std::string text;
  ErrorKind kind;
  std::string message;
  std::optional<std::string> hint;
};

// Order decides when several rules fit: a text with both ExpiredToken and AccessDenied is reported
// as an expired sign-in, since signing in again is the first thing to do.
TEST(AwsErrorFromOutput, ChoosesTheFirstMatchingRule) {
  const std::string expired = "Your AWS sign-in has expired";
  const std::string expired_hint = "Sign in with AWS, then try again.";
  const std::string no_sign_in = "AWS has no sign-in for this profile";
  const std::string no_sign_in_hint =
      "Run aws configure --profile <name> for access keys, or aws configure sso for SSO.";
  // The plugin rule ignores case, but the rule that extracts a profile name does not: "The Config
  // Profile (dev)" falls through to the general no-sign-in error. So does a name that is blank, as
  // in "( )", while "( ops )" is trimmed to "ops". Text that fits no rule, the empty text
  // included, ends in the plain "did not open" error without a hint.
  const FailureCase cases[] = {
      {"SessionManagerPlugin is not found. Please refer to the docs", ErrorKind::Other,
       "The Session Manager plugin is not installed", "brew install --cask session-manager-plugin"},
      {"sessionmanagerPLUGIN IS NOT FOUND", ErrorKind::Other, "The Session Manager plugin is not installed",
       "brew install --cask session-manager-plugin"},
      {"Error loading SSO Token: Token has expired and refresh failed", ErrorKind::Auth, expired, expired_hint},
      {"The SSO session associated with this profile has expired", ErrorKind::Auth, expired, expired_hint},
      {"please run aws sso login", ErrorKind::Auth, expired, expired_hint},
      {"An error occurred (ExpiredToken) ... AccessDenied", ErrorKind::Auth, expired, expired_hint},
      {"The security token included in the request is expired", ErrorKind::Auth, expired, expired_hint},
      {"The config profile (dev) could not be found", ErrorKind::NotFound, "No AWS profile named dev",
       "Add it to ~/.aws/config or ~/.aws/credentials, for example with aws configure --profile dev."},
      {"The config profile ( ops ) could not be found", ErrorKind::NotFound, "No AWS profile named ops",
       "Add it to ~/.aws/config or ~/.aws/credentials, for example with aws configure --profile ops."},
      {"The config profile ( ) could not be found", ErrorKind::Auth, no_sign_in, no_sign_in_hint},
      {"The Config Profile (dev) could not be found", ErrorKind::Auth, no_sign_in, no_sign_in_hint},
      {"Unable to locate credentials. You can configure credentials by running \"aws configure\".", ErrorKind::Auth,
       no_sign_in, no_sign_in_hint},
      {"An error occurred (TargetNotConnected) when calling the StartSession operation: i-1 is not connected.",
       ErrorKind::Unreachable, "The instance is not connected to Systems Manager",
       "Check that the instance is running and its SSM agent is online."},
      {"An error occurred (AccessDeniedException) when calling the StartSession operation", ErrorKind::Auth,
       "AWS refused the session", "Your AWS role needs ssm:StartSession on this instance."},
      {"User: arn:aws:iam::1:user/x is not authorized to perform: ssm:StartSession", ErrorKind::Auth,
       "AWS refused the session", "Your AWS role needs ssm:StartSession on this instance."},
      {"An error occurred (InvalidTarget) when calling the StartSession operation", ErrorKind::NotFound,
       "AWS does not know that instance", "Check the instance ID and the region."},
      {"InvalidInstanceId: i-0", ErrorKind::NotFound, "AWS does not know that instance",
       "Check the instance ID and the region."},
      {"Connection reset by peer", ErrorKind::Unreachable, "The AWS session did not open", std::nullopt},
      {"", ErrorKind::Unreachable, "The AWS session did not open", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto error = aws_error_from_output(c.text);
    EXPECT_EQ(error.kind, c.kind) << c.text;
    EXPECT_EQ(error.message, c.message) << c.text;
    EXPECT_EQ(error.hint, c.hint) << c.text;
    // These fields describe a place in a statement or a server's reply, so an error made from tool
    // output must leave them unset.
    EXPECT_FALSE(error.line || error.column || error.server || error.host_key) << c.text;
  }
}

TEST(AwsErrorFromOutput, KeepsTheTrimmedTailAsDetail) {
  // Blank output gives a detail that is present but empty, not an absent one.
  EXPECT_EQ(aws_error_from_output("  \n").detail, std::optional<std::string>(""));
  EXPECT_EQ(aws_error_from_output("\n  boom \n").detail, std::optional<std::string>("boom"));
  // The newline has to be trimmed before the cut. Cutting first would spend one of the 1500
  // characters on it and leave 1499 letters.
  const std::string long_text = std::string(1500, 'a') + std::string(1500, 'b') + "\n";
  EXPECT_EQ(aws_error_from_output(long_text).detail, std::optional<std::string>(std::string(1500, 'b')));
}

TEST(OutputTail, CutsAtACharacterBoundary) {
  EXPECT_EQ(output_tail("short"), "short");
  const std::string exact(1500, 'x');
  EXPECT_EQ(output_tail(exact), exact);
  // 1499 two-byte characters after one three-byte one: 1500 characters whole.
  std::string mixed = "€";
  // The result is 1500 characters but 3 + 2998 = 3001 bytes, so a limit counted in bytes would
  // shorten it.
  for (int i = 0; i < 1499; ++i) mixed += "é";
  EXPECT_EQ(output_tail(mixed), mixed);
  // At 1501 characters, exactly the leading "z" goes. The cut then falls just before the
  // three-byte character and must not split it.
  EXPECT_EQ(output_tail("z" + mixed), mixed);
  // Here 11 characters, which are 13 bytes, are dropped from the front.
  EXPECT_EQ(output_tail(std::string(10, 'q') + "€" + mixed), mixed);
}

TEST(IsAwsFailureTitle, KnowsTheFixedMessagesAndTheirFamilies) {
  // Most of these must match in full. Three families have a part that varies: the time after "did
  // not open in", the profile name and the port number.
  for (const char* title :
       {"The AWS session ended", "AWS refused the session", "No free port on this Mac", "AWS did not answer in time",
        "Could not start the AWS CLI", "AWS did not say who you are", "Your AWS sign-in has expired",
        "The AWS session did not open", "The AWS CLI is not installed", "AWS does not know that instance",
        "AWS has no sign-in for this profile", "The Session Manager plugin is not installed",
        "The instance is not connected to Systems Manager", "The AWS session did not open in 30 s",
        "The AWS session did not open in 5 seconds", "No AWS profile named dev",
        "Port 5432 on this Mac is already in use", "Port 1 on this Mac is already in use"}) {
    EXPECT_TRUE(is_aws_failure_title(title)) << title;
  }
  // Near misses: a different first letter, a final full stop, a leading space, or a port message
  // without "already". The first three are whole messages that are deliberately outside the set,
  // though two of them are produced by the AWS calls themselves.
  for (const char* other :
       {"The AWS CLI stopped unexpectedly", "AWS sent an answer VESK could not read",
        "That AWS session is not running, or it is not yours", "the AWS session ended", "The AWS session ended.",
        " AWS refused the session", "Port 5432 on this Mac is in use", ""}) {
    EXPECT_FALSE(is_aws_failure_title(other)) << other;
  }
}

}  // namespace
}  // namespace vesk::core

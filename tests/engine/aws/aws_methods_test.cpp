#include "engine/aws/aws_methods.h"

#include <gtest/gtest.h>

#include "base/runtime/runtime.h"
#include "core/aws/aws_binaries.h"
#include "support/aws_stand_in.h"
#include "support/scoped_env.h"

namespace vesk::engine {
namespace {

using Words = std::vector<std::string>;

class AwsMethods : public ::testing::Test {
 protected:
  base::Runtime runtime_{1, 1};
  test::AwsStandIn stand_in_;
  test::ScopedEnv e2e_{"VESK_E2E", "1"};
  // Its initializer reads stand_in_, so it must stay declared after it.
  test::ScopedEnv bin_dir_{"VESK_AWS_BIN_DIR", stand_in_.dir().string()};
};

TEST_F(AwsMethods, SignInRunsSsoLoginWithAProfileOnlyWhenOneIsGiven) {
  stand_in_.answer("sso", "login", "exit 0");
  // A profile of blanks counts as none, so no --profile is passed.
  ASSERT_TRUE(runtime_.block_on(handle_aws_sign_in("   ")).has_value());
  EXPECT_EQ(stand_in_.argv(1), (Words{"sso", "login"}));
  ASSERT_TRUE(runtime_.block_on(handle_aws_sign_in(" corp ")).has_value());
  EXPECT_EQ(stand_in_.argv(2), (Words{"sso", "login", "--profile", "corp"}));
}

TEST_F(AwsMethods, WhoAmINamesAMissingProfile) {
  stand_in_.answer("sts", "get-caller-identity",
                   "echo 'The config profile (nope) could not be found' >&2; exit 255");
  auto who = runtime_.block_on(handle_aws_who_am_i(" nope ", std::nullopt));
  ASSERT_FALSE(who.has_value());
  EXPECT_EQ(who.error().kind, core::ErrorKind::NotFound);
  EXPECT_EQ(who.error().message, "No AWS profile named nope");
  EXPECT_EQ(stand_in_.argv(1), (Words{"sts", "get-caller-identity", "--profile", "nope", "--output", "json"}));
}

TEST_F(AwsMethods, ToolsReportRunsOnTheBlockingPool) {
  stand_in_.answer("--version", "", "echo 'aws-cli/2.15.30 Python/3.11'; exit 0");
  const auto report = runtime_.block_on(aws_tools_report());
  ASSERT_TRUE(report.aws);
  EXPECT_EQ(report.aws->version, "2.15.30");
  EXPECT_EQ(report.aws->path, stand_in_.aws_path().string());

  // Nothing installed anywhere it looks: both missing, both hints.
  test::ScopedEnv off("VESK_E2E", std::nullopt);
  test::ScopedEnv no_path("PATH", stand_in_.dir().string() + "/none");
  // Tools can still turn up outside PATH, and then the "nothing installed" case cannot be shown
  // here.
  if (core::find_aws_binaries().aws || core::find_aws_binaries().plugin) GTEST_SKIP() << "AWS tools installed here";
  const auto none = runtime_.block_on(aws_tools_report());
  EXPECT_FALSE(none.ready);
  EXPECT_EQ(none.install, (Words{"brew install awscli", "brew install --cask session-manager-plugin"}));
}

}  // namespace
}  // namespace vesk::engine

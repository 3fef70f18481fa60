#include "core/aws/aws_tools_report.h"

#include <gtest/gtest.h>

#include "support/aws_stand_in.h"
#include "support/scoped_env.h"

namespace vesk::core {
namespace {

using namespace std::chrono_literals;

class ProbeAwsToolVersions : public ::testing::Test {
 protected:
  // Declared before `bin_dir`, whose initializer reads its directory; members are built in this
  // order.
  test::AwsStandIn stand_in;
  test::ScopedEnv e2e{"VESK_E2E", "1"};
  test::ScopedEnv bin_dir{"VESK_AWS_BIN_DIR", stand_in.dir().string()};
};

TEST_F(ProbeAwsToolVersions, ReadsTheVersionLineOfEachTool) {
  // Standard output holds just a blank line here, so the version has to come from standard error,
  // without its "aws-cli/" prefix.
  stand_in.answer("--version", "", "echo; echo 'aws-cli/2.1.0' >&2; exit 0\n");
  stand_in.add_plugin("#!/bin/sh\nprintf '\\n  \\r\\n 1.2.497.0 \\r\\nmore\\n'\n");
  const auto tools = probe_aws_tool_versions();
  ASSERT_TRUE(tools.aws && tools.plugin);
  EXPECT_EQ(tools.aws->version, "2.1.0");
  EXPECT_EQ(tools.plugin->version, "1.2.497.0");
  EXPECT_EQ(stand_in.argv(1), std::vector<std::string>{"--version"});
  EXPECT_EQ(stand_in.pager(1), "");
}

TEST_F(ProbeAwsToolVersions, AHangingToolIsKilledAndListedWithoutVersion) {
  stand_in.answer("--version", "", "exec sleep 30\n");
  // The text reads as a version, but the exit status 1 makes it count for nothing.
  stand_in.add_plugin("#!/bin/sh\necho 1.2.3; exit 1\n");
  const auto tools = probe_aws_tool_versions(300ms);
  ASSERT_TRUE(tools.aws && tools.plugin);
  EXPECT_EQ(tools.aws->version, std::nullopt);
  EXPECT_EQ(tools.plugin->version, std::nullopt);
  // Ready means that both tools were found; a missing version does not matter.
  EXPECT_TRUE(aws_install_hints(tools).ready);
}

TEST(AwsVersionFromOutput, TakesTheFirstNonBlankLine) {
  struct Case {
    std::string out, err;
    bool is_aws_cli;
    std::optional<std::string> version;
  };
  // The "aws-cli/" prefix and the words after the version go only when the flag is true: the same
  // kind of line with false stays whole.
  const Case cases[] = {
      {"aws-cli/2.15.30 Python/3.11.8 Darwin/23.4.0 source/arm64\n", "", true, "2.15.30"},
      {"aws-cli/2.15.30\n", "", true, "2.15.30"},
      {"aws-cli/2.15.30 x\n", "", false, "aws-cli/2.15.30 x"},
      {"\n \n", "aws-cli/2.1.0\n", true, "2.1.0"},
      {"awscli 1.0\n", "", true, "awscli 1.0"},
      {" \r\n", "\n", true, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(aws_version_from_output(c.out, c.err, c.is_aws_cli), c.version) << c.out;
}

TEST(AwsInstallHints, ListsWhatIsMissing) {
  const auto none = aws_install_hints({});
  EXPECT_EQ(none.install,
            (std::vector<std::string>{"brew install awscli", "brew install --cask session-manager-plugin"}));
  EXPECT_FALSE(none.ready);
  EXPECT_EQ(none.aws, std::nullopt);
  EXPECT_EQ(none.plugin, std::nullopt);

  // The byte 0xFF is not valid UTF-8, so the report carries U+FFFD in its place.
  const auto aws_only = aws_install_hints({AwsTool{"/opt/bin/aws\xff", "2.0"}, std::nullopt});
  EXPECT_EQ(aws_only.install, std::vector<std::string>{"brew install --cask session-manager-plugin"});
  EXPECT_EQ(aws_only.aws, (AwsToolReport{"/opt/bin/aws\uFFFD", "2.0"}));
  EXPECT_FALSE(aws_only.ready);
}

}  // namespace
}  // namespace vesk::core

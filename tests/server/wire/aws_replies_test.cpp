// The AWS tools, profiles and SSM session groups.

#include <gtest/gtest.h>

#include "server/wire/aws_replies.h"
#include "server/wire/reply_text.h"

namespace vesk::server {
namespace {

using test::reply_text;

TEST(AwsReplies, ToolsForEachCombinationOfMissingTools) {
  const core::AwsTool aws{"/usr/local/bin/aws", "2.15.0"};
  // Found but with no known version. It still counts as present: `version` is null, yet no install
  // line is asked for.
  const core::AwsTool plugin{"/usr/local/bin/session-manager-plugin", std::nullopt};
  // Two optionals give four cases. `ready` needs both tools, and `install` has one command per
  // missing tool, the AWS one first, so it is empty exactly when `ready` is true.
  struct Case {
    core::AwsBinaries tools;
    const char* expected;
  } cases[] = {
      {{std::nullopt, std::nullopt},
       R"({"aws":null,"plugin":null,"ready":false,)"
       R"("install":["brew install awscli","brew install --cask session-manager-plugin"]})"},
      {{aws, std::nullopt},
       R"({"aws":{"path":"/usr/local/bin/aws","version":"2.15.0"},"plugin":null,"ready":false,)"
       R"("install":["brew install --cask session-manager-plugin"]})"},
      {{std::nullopt, plugin},
       R"({"aws":null,"plugin":{"path":"/usr/local/bin/session-manager-plugin","version":null},"ready":false,)"
       R"("install":["brew install awscli"]})"},
      {{aws, plugin},
       R"({"aws":{"path":"/usr/local/bin/aws","version":"2.15.0"},)"
       R"("plugin":{"path":"/usr/local/bin/session-manager-plugin","version":null},"ready":true,"install":[]})"},
  };
  for (const auto& c : cases) EXPECT_EQ(reply_text(core::aws_install_hints(c.tools)), c.expected);
}

TEST(AwsReplies, ProfilesWithAbsentRegionAsNull) {
  // A profile without a region keeps the key with null, so both rows have the same shape.
  EXPECT_EQ(reply_text(AwsProfilesResult{{{"default", std::nullopt, false}, {"work", "eu-west-1", true}}}),
            R"({"items":[{"name":"default","region":null,"sso":false},)"
            R"({"name":"work","region":"eu-west-1","sso":true}]})");
  EXPECT_EQ(reply_text(AwsProfilesResult{}), R"({"items":[]})");
}

TEST(AwsReplies, SessionGroupsEachWithItsOwnError) {
  // The start time in milliseconds is far beyond 32 bits and has to come out as a whole number,
  // without quotes or an exponent.
  engine::OpenAwsSession matched{{"s-1", "i-0abc", "Connected", 1700000000000, "AWS-StartPortForwardingSession",
                                  "arn:aws:iam::1:user/me"},
                                 "c1",
                                 "Prod db",
                                 engine::Environment::Prod,
                                 true,
                                 true};
  // Belongs to no saved connection, so its ID, name and environment are all null. `ours` is false
  // while `vesk` is true, which shows that the two flags are written independently.
  engine::OpenAwsSession stranger{{"s-2", "i-0def", "Connected", std::nullopt, std::nullopt, std::nullopt},
                                  std::nullopt,
                                  std::nullopt,
                                  std::nullopt,
                                  false,
                                  true};
  const core::VeskError signed_out(core::ErrorKind::Auth, "Sign in to AWS");
  // The first group succeeds and the second fails. The error must stay in its own group and leave
  // the first one's sessions intact, with a null `error`.
  AwsSessionsResult result{{{"work", "eu-west-1", {matched, stranger}, std::nullopt},
                            {std::nullopt, std::nullopt, {}, signed_out}}};
  // The failed group still lists its sessions as an empty array, and its missing profile and
  // region are null.
  EXPECT_EQ(reply_text(result),
            R"({"groups":[{"profile":"work","region":"eu-west-1","sessions":[)"
            R"({"sessionId":"s-1","target":"i-0abc","status":"Connected","startedMs":1700000000000,)"
            R"("document":"AWS-StartPortForwardingSession","connectionId":"c1","connectionName":"Prod db",)"
            R"("env":"prod","ours":true,"vesk":true},)"
            R"({"sessionId":"s-2","target":"i-0def","status":"Connected","startedMs":null,"document":null,)"
            R"("connectionId":null,"connectionName":null,"env":null,"ours":false,"vesk":true}],"error":null},)"
            R"({"profile":null,"region":null,"sessions":[],)"
            R"("error":{"kind":"auth","message":"Sign in to AWS","hint":null,)"
            R"("detail":null}}]})");
}

}  // namespace
}  // namespace vesk::server

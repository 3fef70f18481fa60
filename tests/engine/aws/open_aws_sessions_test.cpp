/*
 * Checks how open SSM sessions are listed: saved connections are reduced to distinct profile and
 * region pairs, the scripted aws command is asked once per pair for the caller and then for the
 * sessions, and each session is matched to a saved connection by its target. Two further inputs
 * mark sessions as belonging to the app: the recorded session file and the process-wide source of
 * open session ids. Both are global state, so the fixture sets the file's path before each test
 * and clears both afterwards.
 */
#include "engine/aws/open_aws_sessions.h"

#include <gtest/gtest.h>

#include "base/runtime/runtime.h"
#include "core/aws/own_ssm_sessions.h"
#include "core/aws/ssm_sessions_path.h"
#include "engine/aws/open_ssm_session_ids.h"
#include "engine/store/store.h"
#include "engine/support/store_fixture.h"
#include "support/aws_stand_in.h"
#include "support/scoped_env.h"

namespace vesk::engine {
namespace {

class OpenAwsSessions : public test::StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    // Keeps the record of own sessions in the test's folder, so sessions recorded by another test
    // or by the app cannot leak in.
    core::set_ssm_sessions_path(dir_.path() / "ssm-sessions.tsv");
  }
  void TearDown() override {
    core::set_ssm_sessions_path(std::nullopt);
    // The source outlives the fixture. Left registered, it would break the test below that expects
    // no ids at the start.
    set_open_ssm_session_ids_source(nullptr);
  }

  void save(std::string id, Environment env, std::optional<SsmSettings> ssm) {
    SavedConnection c;
    c.id = id;
    c.name = "Name " + id;
    c.env = env;
    c.host = "db.internal";
    c.username = "app";
    // Rising positions make the stored order the order of the save calls, which decides the
    // connection named when several share a target.
    c.position = position_++;
    c.ssm = std::move(ssm);
    auto saved = store_->upsert_connection(c, SecretChange::keep(), SecretChange::keep());
    ASSERT_TRUE(saved) << debug_string(saved.error());
  }

  std::vector<AwsSessionGroup> list() { return runtime_.block_on(list_open_aws_sessions(store_)); }

  // Builds an expected row. The connection name repeats the "Name " plus id rule of save(), so
  // both must change together.
  static OpenAwsSession listed(const char* id, const char* target, std::optional<std::string> connection,
                               std::optional<Environment> env, bool ours, bool vesk) {
    OpenAwsSession s;
    s.session.session_id = id;
    s.session.target = target;
    if (connection) {
      s.connection_id = connection;
      s.connection_name = "Name " + *connection;
    }
    s.env = env;
    s.ours = ours;
    s.vesk = vesk;
    return s;
  }

  std::int64_t position_ = 0;
  base::Runtime runtime_{1, 1};
  test::AwsStandIn stand_in_;
  test::ScopedEnv e2e_{"VESK_E2E", "1"};
  test::ScopedEnv bin_dir_{"VESK_AWS_BIN_DIR", stand_in_.dir().string()};
};

TEST_F(OpenAwsSessions, GroupsByProfileAndRegionAndMatchesSavedConnections) {
  // Six connections yield three pairs. "a" and "b" share dev without a region, since blanks are
  // trimmed and an empty region counts as none; "c" adds dev with eu-west-1; "e" and "f" share the
  // pair with neither value; "d" has no SSM settings and adds nothing.
  save("a", Environment::Prod, SsmSettings{"i-1", "dev", std::nullopt, std::nullopt});
  save("b", Environment::Qa, SsmSettings{" i-2 ", " dev ", "", std::nullopt});
  save("c", Environment::Dev, SsmSettings{"i-1", "dev", "eu-west-1", std::nullopt});
  save("d", Environment::Dev, std::nullopt);
  save("e", Environment::Dev, SsmSettings{"i-3", "", std::nullopt, std::nullopt});
  save("f", Environment::Dev, SsmSettings{"i-4", std::nullopt, " ", std::nullopt});

  // Without a profile the sign-in has expired; with one, the caller is known.
  stand_in_.answer("sts", "get-caller-identity", R"(case "$*" in *--profile*) echo '{"Arn":"arn:me"}'; exit 0;; esac
echo 'Error when retrieving token from sso: Token has expired and refresh failed' >&2
exit 255
)");
  // The script picks its answer by looking for the region among the arguments, so s-eu appears
  // only if the region is really passed on.
  stand_in_.answer("ssm", "describe-sessions", R"(case "$*" in
*eu-west-1*) echo '{"Sessions":[{"SessionId":"s-eu","Target":"i-1"}]}' ;;
*) echo '{"Sessions":[{"SessionId":"s-1","Target":"i-1"},{"SessionId":"s-2","Target":"i-2"},
{"SessionId":"s-own","Target":"i-x"},{"SessionId":"s-open","Target":"i-1"}]}' ;;
esac
exit 0
)");
  // A recorded session counts as the app's (vesk) but not as held by this process (ours); s-open,
  // reported by the source, is both.
  core::record_own_ssm_session("s-own", "i-x");
  set_open_ssm_session_ids_source([] { return std::vector<std::string>{"s-open"}; });

  const auto groups = list();
  ASSERT_EQ(groups.size(), 3u);
  const std::vector<OpenAwsSession> dev_sessions = {
      listed("s-1", "i-1", "a", Environment::Prod, false, false),
      listed("s-2", "i-2", "b", Environment::Qa, false, false),
      listed("s-own", "i-x", std::nullopt, std::nullopt, false, true),
      listed("s-open", "i-1", "a", Environment::Prod, true, true),
  };
  EXPECT_EQ(groups[0], (AwsSessionGroup{"dev", std::nullopt, dev_sessions, std::nullopt}));
  // Two connections share the target: the first stored one is named.
  const std::vector<OpenAwsSession> eu_sessions = {listed("s-eu", "i-1", "a", Environment::Prod, false, false)};
  // The match goes by target alone here: "c" is the connection saved for eu-west-1, yet "a" is
  // named.
  EXPECT_EQ(groups[1], (AwsSessionGroup{"dev", "eu-west-1", eu_sessions, std::nullopt}));
  EXPECT_EQ(groups[2].profile, std::nullopt);
  EXPECT_EQ(groups[2].region, std::nullopt);
  EXPECT_TRUE(groups[2].sessions.empty());
  // A failed sign-in stays inside its own group, and the other two are still listed.
  ASSERT_TRUE(groups[2].error);
  EXPECT_EQ(groups[2].error->message, "Your AWS sign-in has expired");
  // Two runs for each listed pair, one for the pair whose sign-in failed.
  EXPECT_EQ(stand_in_.runs(), 5);
}

TEST_F(OpenAwsSessions, WithoutSavedSsmConnectionsTheToolIsNeverRun) {
  save("plain", Environment::Dev, std::nullopt);
  EXPECT_TRUE(list().empty());
  EXPECT_EQ(stand_in_.runs(), 0);
}

TEST(OpenSsmSessionIds, NoneUntilTheRegistryRegisters) {
  EXPECT_TRUE(open_ssm_session_ids().empty());
  set_open_ssm_session_ids_source([] { return std::vector<std::string>{"s-1"}; });
  EXPECT_EQ(open_ssm_session_ids(), std::vector<std::string>{"s-1"});
  // A null source puts the lookup back to an empty list.
  set_open_ssm_session_ids_source(nullptr);
  EXPECT_TRUE(open_ssm_session_ids().empty());
}

}  // namespace
}  // namespace vesk::engine

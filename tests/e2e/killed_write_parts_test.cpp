// A backup or export whose app was killed mid-way leaves its temporary
// part beside the owner's destination. Nothing may write that name again,
// so the next start of any role (a command, the app) removes it once its
// writer is gone, while a running app's parts and files that only look like
// parts stay.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "e2e/cli_folder.h"
#include "e2e/live_sql_server.h"
#include "e2e/socket_session.h"
#include "e2e/ui_server_process.h"
#include "e2e/ws_requests.h"
#include "support/files.h"

namespace {

using vesk::test::ChildProcess;
using vesk::test::CliFolder;
using vesk::test::LiveSqlServer;
using vesk::test::SqlServer;
using vesk::test::UiServerProcess;
using vesk::test::WsRequests;

std::string json_string(std::string_view text) { return vesk::base::json::to_string(vesk::base::json::Value(text)); }

std::set<std::string> entries(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// The app on the folder with a PostgreSQL backup into "<stem>.dump" and an
// export of the table into "<stem>.csv" started in `out`, both held behind
// the test's lock on the database's one table, so they cannot end.
class HeldWrites {
 public:
  HeldWrites(const CliFolder& folder, const LiveSqlServer& live, const std::string& database,
             const std::filesystem::path& out, const std::string& stem)
      : app_(folder.data(), vesk::test::server_command(folder.data()), vesk::test::server_environment(folder.home())) {
    if (app_.port() == 0) {
      ADD_FAILURE() << "the app did not start";
      return;
    }
    WsRequests ws(app_.port());
    const std::string draft = R"({"connection":{"name":"Held","env":"dev","spec":{"engine":"postgres","host":)" +
                              json_string(live.host) + R"(,"port":)" + live.port + R"(,"user":)" +
                              json_string(live.user) + R"(,"database":)" + json_string(database) +
                              R"(,"ssl":"prefer","readOnly":false,"tls":{}}},"password":)" +
                              vesk::test::password_from_url(live.address) + "}";
    const std::string conn = vesk::test::save_and_connect(ws, draft);
    if (conn.empty()) return;
    const auto backup =
        ws.ask("backupStart", R"({"conn":)" + conn + R"(,"dest":)" + json_string((out / (stem + ".dump")).string()) + "}");
    EXPECT_TRUE(backup.result) << backup.error;
    const auto exported = ws.ask("exportStart", R"({"conn":)" + conn +
                                                    R"(,"spec":{"table":{"schema":"public","name":"items"},"format":"csv",)"
                                                    R"("scope":{"kind":"all"},"path":)" +
                                                    json_string((out / (stem + ".csv")).string()) +
                                                    R"(,"overwrite":true,"options":{}}})");
    EXPECT_TRUE(exported.result) << exported.error;
  }

  pid_t pid() { return app_.process().pid(); }
  void kill() { (void)app_.stop(SIGKILL); }

 private:
  UiServerProcess app_;
};

// The part names of the writes into "<stem>.dump" and "<stem>.csv" that
// `folder` holds.
std::vector<std::string> parts_of(const std::filesystem::path& folder, const std::string& stem) {
  std::vector<std::string> found;
  for (const std::string& name : entries(folder)) {
    for (const char* extension : {".dump", ".csv"}) {
      if (name.starts_with("." + stem + extension + ".vesk-") && name.ends_with(".part")) found.push_back(name);
    }
  }
  return found;
}

TEST(KilledWriteParts, TheNextStartOfAnyRoleRemovesAKilledAppsPartsAndNothingElse) {
  const std::optional<LiveSqlServer> live = LiveSqlServer::for_test(SqlServer::Postgres);
  if (!live) return;
  const std::string database = "vesk_bkpart_" + std::to_string(::getpid());
  live->run("DROP DATABASE IF EXISTS " + database + " WITH (FORCE);\nCREATE DATABASE " + database + ";\n");
  live->run("CREATE TABLE items (id int);\nINSERT INTO items VALUES (1);\n", database);
  // The dump and the export wait for the table for as long as this holds it.
  ChildProcess holder(live->client(database), live->options());
  holder.write_input("BEGIN;\nLOCK TABLE items IN ACCESS EXCLUSIVE MODE;\nSELECT 'held';\n");
  ASSERT_EQ(holder.read_line(), std::optional<std::string>("held"));

  CliFolder folder;
  folder.set_up_like_the_app();
  const std::filesystem::path out = folder.home() / "backups";
  std::filesystem::create_directory(out);

  // A killed app's parts; the command that runs next removes them.
  std::vector<std::string> killed;
  pid_t killed_pid = 0;
  {
    HeldWrites writes(folder, *live, database, out, "killed");
    killed_pid = writes.pid();
    killed = parts_of(out, "killed");
    ASSERT_EQ(killed.size(), 2u);
    writes.kill();
  }
  ASSERT_EQ(parts_of(out, "killed"), killed) << "the killed app left no parts";
  // Names a careless sweep of the folder would take for the killed app's.
  const std::string pid_text = std::to_string(killed_pid);
  const std::set<std::string> look_alikes = {".killed.dump.vesk-" + pid_text + "-0.part.old",
                                             "killed.dump.vesk-" + pid_text + "-0.part",
                                             ".killed.dump.vesk-" + pid_text + "-0.partial"};
  for (const std::string& name : look_alikes) vesk::test::write_file(out / name, "kept");

  const auto listed = folder.run({"connection", "list"});
  EXPECT_EQ(listed.exit_code, 0) << listed.err;
  EXPECT_EQ(entries(out), look_alikes);

  // A running app's parts stay through a command's start; once that app is
  // killed too, the app's next start removes them.
  {
    HeldWrites writes(folder, *live, database, out, "running");
    const std::vector<std::string> running = parts_of(out, "running");
    ASSERT_EQ(running.size(), 2u);
    const auto again = folder.run({"connection", "list"});
    EXPECT_EQ(again.exit_code, 0) << again.err;
    EXPECT_EQ(parts_of(out, "running"), running);
    writes.kill();
  }
  ASSERT_EQ(parts_of(out, "running").size(), 2u);
  {
    UiServerProcess app(folder.data(), vesk::test::server_command(folder.data()),
                        vesk::test::server_environment(folder.home()));
    ASSERT_NE(app.port(), 0);
    // The sweep runs before the app serves, so it is done by now.
    EXPECT_EQ(entries(out), look_alikes);
    EXPECT_EQ(app.stop().exit_code, 0);
  }

  holder.write_input("ROLLBACK;\n");
  holder.wait();
  live->run("DROP DATABASE IF EXISTS " + database + " WITH (FORCE);\n");
}

}  // namespace

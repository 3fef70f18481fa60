// One data folder used by several processes at once: the app starting while
// a command saves a password, parallel adds of one name or one server, and
// the sidebar's preferences written by a command and by the app. Each
// process holds only SQLite's locks and the secret file's lock, so what one
// checks or keeps must hold whatever the others do meanwhile.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/json/parse.h"
#include "e2e/cli_folder.h"
#include "e2e/ui_server_process.h"
#include "e2e/ws_requests.h"
#include "support/files.h"

namespace {

using vesk::test::ChildProcess;
using vesk::test::CliFolder;

// The current service's items of "secrets.json" (none when it is missing).
std::map<std::string, std::string> secret_items(const std::filesystem::path& data) {
  std::map<std::string, std::string> items;
  const auto document = vesk::base::json::parse(vesk::test::read_file(data / "secrets.json"));
  if (!document || !document->is_object()) return items;
  const auto* service = document->as_object().find("com.vesk.app");
  if (service == nullptr || !service->is_object()) return items;
  for (const auto& item : service->as_object()) items[std::string(item.key())] = std::string(item.value.as_string());
  return items;
}

bool has_staged_item(const std::filesystem::path& data) {
  for (const auto& [account, secret] : secret_items(data)) {
    if (account.find(".staged.") != std::string::npos) return true;
  }
  return false;
}

// Waits, on the folder's change events, until "secrets.json" holds a staged
// entry; false when none comes within the (generous) limit.
bool wait_for_staged_item(const std::filesystem::path& data) {
  const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (watch < 0) return false;
  // The file is replaced by a rename, so the folder is watched.
  const bool watching = ::inotify_add_watch(watch, data.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE | IN_CREATE) >= 0;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  bool found = false;
  while (watching && !(found = has_staged_item(data)) && std::chrono::steady_clock::now() < limit) {
    pollfd ready{watch, POLLIN, 0};
    (void)::poll(&ready, 1, 1000);
    char events[4096];
    while (::read(watch, events, sizeof events) > 0) {
    }
  }
  ::close(watch);
  return found;
}

// Whether the child has ended (it may wait to be reaped).
bool process_ended(pid_t pid) {
  const std::string stat = vesk::test::read_file("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z';
}

// A write lock on "vesk.db" held by this process, as another program's
// would be.
class OutsideWriteLock {
 public:
  explicit OutsideWriteLock(const std::filesystem::path& database) {
    EXPECT_EQ(sqlite3_open(database.c_str(), &db_), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  }
  OutsideWriteLock(const OutsideWriteLock&) = delete;
  OutsideWriteLock& operator=(const OutsideWriteLock&) = delete;
  ~OutsideWriteLock() { release(); }

  void release() {
    if (db_ == nullptr) return;
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db_);
    db_ = nullptr;
  }

 private:
  sqlite3* db_ = nullptr;
};

// The ids of `vesk connection list --json`, in its order.
std::vector<std::string> listed_ids(const CliFolder& folder) {
  const auto result = folder.run({"connection", "list", "--json"});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  std::vector<std::string> ids;
  const auto parsed = vesk::base::json::parse(result.out);
  if (!parsed || !parsed->is_array()) {
    ADD_FAILURE() << result.out;
    return ids;
  }
  for (const auto& item : parsed->as_array()) ids.emplace_back(item.as_object().find("id")->as_string());
  return ids;
}

// A command staged a password and waits to commit its row; then another
// role settles the folder (the app starting, or another command). The
// staged password belongs to a process that still runs, so it stays, and
// the add, once it commits, finds its password stored and says so.
TEST(SharedDataFolder, AnAddThatStagedItsPasswordKeepsItWhenAnotherRoleStarts) {
  struct Case {
    std::string settler;
    bool app;
  };
  const Case cases[] = {{"the app starting", true}, {"another command", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settler);
    CliFolder folder;
    folder.set_up_like_the_app();

    // The outside lock holds the add after it staged its password, until the
    // add is stopped there.
    auto lock = std::make_unique<OutsideWriteLock>(folder.data() / "vesk.db");
    ChildProcess add(folder.argv({"connection", "add", "postgres://app@127.0.0.1:5999/billing", "--name", "mid",
                                  "--env", "dev", "--password-stdin", "--json"}),
                     folder.options("s3cret\n"));
    ASSERT_TRUE(wait_for_staged_item(folder.data()));
    {
      // The add renames the secret file before it lets the file's lock go;
      // it is stopped only once it has, and it takes that lock again only
      // after its commit, which the outside lock still holds back.
      const int secrets_lock = ::open(folder.data().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ASSERT_GE(secrets_lock, 0);
      ASSERT_EQ(::flock(secrets_lock, LOCK_EX), 0);
      add.signal(SIGSTOP);
      // The stop takes hold as each of the add's threads next runs. Only
      // once all have stopped may the outside lock go: a thread still
      // running could take the write lock first and then hold it, stopped,
      // against the role that starts next.
      siginfo_t stopped{};
      ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(add.pid()), &stopped, WSTOPPED | WEXITED | WNOWAIT), 0);
      ASSERT_EQ(stopped.si_code, CLD_STOPPED) << "the add ended before it was stopped";
      ::close(secrets_lock);
    }
    lock.reset();

    if (c.app) {
      vesk::test::UiServerProcess app(folder.data(), vesk::test::server_command(folder.data()),
                                      vesk::test::server_environment(folder.home()));
      ASSERT_NE(app.port(), 0);
      EXPECT_TRUE(has_staged_item(folder.data()));
      add.signal(SIGCONT);
      const auto added = add.wait(std::chrono::minutes(2));
      ASSERT_EQ(added.exit_code, 0) << added.err;
      EXPECT_NE(added.out.find("\"passwordSaved\":true"), std::string::npos) << added.out;
      EXPECT_EQ(app.stop().exit_code, 0);
    } else {
      const auto other = folder.run({"connection", "list"});
      EXPECT_EQ(other.exit_code, 0) << other.err;
      EXPECT_TRUE(has_staged_item(folder.data()));
      add.signal(SIGCONT);
      const auto added = add.wait(std::chrono::minutes(2));
      ASSERT_EQ(added.exit_code, 0) << added.err;
      EXPECT_NE(added.out.find("\"passwordSaved\":true"), std::string::npos) << added.out;
    }

    const auto ids = listed_ids(folder);
    ASSERT_EQ(ids.size(), 1u);
    const std::string& id = ids[0];
    EXPECT_EQ(secret_items(folder.data()), (std::map<std::string, std::string>{{id + ":password", "s3cret"}}));
  }
}

// An add killed after it staged its password (held there by an outside
// lock) and a copy of the secret file that a writer killed before its
// rename left: the next command, whatever it is, sweeps both, so no
// password waits in the folder for the app's next start.
TEST(SharedDataFolder, TheNextCommandSweepsWhatAKilledAddLeft) {
  CliFolder folder;
  folder.set_up_like_the_app();
  {
    OutsideWriteLock lock(folder.data() / "vesk.db");
    ChildProcess add(folder.argv({"connection", "add", "postgres://app@127.0.0.1:5999/billing", "--name", "cut",
                                  "--env", "dev", "--password-stdin"}),
                     folder.options("s3cret\n"));
    ASSERT_TRUE(wait_for_staged_item(folder.data()));
    add.signal(SIGKILL);
    EXPECT_EQ(add.wait().exit_code, -1);
  }
  const auto copy = folder.data() / ".secrets.json.tmp-left";
  vesk::test::write_file(copy, R"({"com.vesk.app":{"x:password":"s3cret"}})");
  ASSERT_TRUE(has_staged_item(folder.data()));

  const auto listed = folder.run({"connection", "list"});
  EXPECT_EQ(listed.exit_code, 0) << listed.err;
  EXPECT_EQ(listed.out, "No saved connections.\n");
  EXPECT_EQ(secret_items(folder.data()), (std::map<std::string, std::string>{}));
  EXPECT_FALSE(std::filesystem::exists(copy));
}

// Eight adds at once of one name, of one server, and of eight different
// ones: the name and the server are saved once, every other add is refused
// with the sentence a lone second add gets, and no two rows share a place.
TEST(SharedDataFolder, ParallelAddsKeepNamesAndServersUniqueAndPlacesApart) {
  constexpr int adds = 8;
  struct Case {
    std::string what;
    std::string url;   // "{}" takes the add's number
    std::string name;  // "{}" takes the add's number
    std::size_t saved;
    std::string refusal;
  };
  const auto with = [](std::string text, int i) {
    if (const auto at = text.find("{}"); at != std::string::npos) text.replace(at, 2, std::to_string(i));
    return text;
  };
  const Case cases[] = {
      {"one name", "postgres://app@127.0.0.1:{}/billing", "same", 1,
       "The name \"same\" is taken. Pick another name.\n"},
      {"one server", "postgres://app@127.0.0.1:5999/billing", "server {}", 1, "That server is already saved as \""},
      {"all different", "postgres://app@127.0.0.1:{}/billing", "apart {}", adds, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CliFolder folder;
    folder.set_up_like_the_app();
    std::vector<std::unique_ptr<ChildProcess>> running;
    for (int i = 0; i < adds; ++i) {
      running.push_back(std::make_unique<ChildProcess>(
          folder.argv({"connection", "add", with(c.url, 6000 + i), "--name", with(c.name, i), "--env", "dev"}),
          folder.options()));
    }
    std::size_t saved = 0;
    for (auto& add : running) {
      const auto result = add->wait(std::chrono::minutes(2));
      if (result.exit_code == 0) {
        ++saved;
        continue;
      }
      EXPECT_EQ(result.exit_code, 1) << result.err;
      EXPECT_FALSE(c.refusal.empty()) << result.err;
      EXPECT_TRUE(result.err.starts_with(c.refusal)) << result.err;
    }
    EXPECT_EQ(saved, c.saved);
    EXPECT_EQ(listed_ids(folder).size(), c.saved);

    // The places as the app reads them.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2((folder.data() / "vesk.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT position FROM connections", -1, &stmt, nullptr), SQLITE_OK);
    std::set<std::int64_t> places;
    std::size_t count = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      places.insert(sqlite3_column_int64(stmt, 0));
      ++count;
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    EXPECT_EQ(places.size(), count);
  }
}

// The sidebar's preferences patched by the app again and again while
// commands add connections: each add puts its connection's id among the
// unfolded ones, and the app's patches, which name other members, keep
// every one of them.
TEST(SharedDataFolder, ThePreferencesKeepWhatCommandsAddWhileTheAppPatchesThem) {
  CliFolder folder;
  folder.set_up_like_the_app();
  vesk::test::UiServerProcess app(folder.data(), vesk::test::server_command(folder.data()),
                                  vesk::test::server_environment(folder.home()));
  ASSERT_NE(app.port(), 0);
  constexpr int adds = 8;
  {
    vesk::test::WsRequests ws(app.port());
    std::vector<std::unique_ptr<ChildProcess>> running;
    for (int i = 0; i < adds; ++i) {
      running.push_back(std::make_unique<ChildProcess>(
          folder.argv({"connection", "add", "postgres://app@127.0.0.1:" + std::to_string(6100 + i) + "/billing",
                       "--name", "prefs " + std::to_string(i), "--env", "dev"}),
          folder.options()));
    }
    // Patches go on until every add has ended, so they meet each add's write.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    for (int i = 0; std::chrono::steady_clock::now() < limit; ++i) {
      const auto patched = ws.ask("patchPrefs", R"({"sidebarWidth":)" + std::to_string(200 + i % 400) + "}");
      ASSERT_TRUE(patched.result) << patched.error;
      if (std::ranges::all_of(running, [](const auto& add) { return process_ended(add->pid()); })) break;
    }
    for (auto& add : running) {
      const auto result = add->wait(std::chrono::minutes(2));
      EXPECT_EQ(result.exit_code, 0) << result.err;
    }
  }
  EXPECT_EQ(app.stop().exit_code, 0);

  const auto listed = listed_ids(folder);
  const std::set<std::string> ids(listed.begin(), listed.end());
  ASSERT_EQ(ids.size(), static_cast<std::size_t>(adds));
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2((folder.data() / "vesk.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT value FROM ui_state WHERE key = 'ui.prefs'", -1, &stmt, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  const auto prefs = vesk::base::json::parse(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  ASSERT_TRUE(prefs && prefs->is_object());
  std::set<std::string> expanded;
  for (const auto& id : prefs->as_object().find("expanded_envs")->as_array()) expanded.emplace(id.as_string());
  for (const std::string& id : ids) EXPECT_TRUE(expanded.contains(id)) << id;
}

}  // namespace

// The data folder under other hands, through the real binary: a state
// database missing, restored from an older backup or holding an id as a
// blob beside the owner's secrets; a removal cut after its rows committed;
// a FIFO or a device where the secret file belongs; two processes opening an
// older store at once; a tab whose connection row cannot be read; another
// database's WAL beside "vesk.db"; and the older release's folder with a
// hot journal or its newest commit in its WAL.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/json/parse.h"
#include "e2e/live_sql_server.h"
#include "e2e/ui_server_process.h"
#include "e2e/ws_requests.h"
#include "engine/support/raw_db.h"
#include "support/files.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace vesk::test {
namespace {

namespace fs = std::filesystem;

// The current service's items of "secrets.json".
std::map<std::string, std::string> secret_items(const fs::path& data) {
  std::map<std::string, std::string> items;
  const auto document = base::json::parse(read_file(data / "secrets.json"));
  if (!document || !document->is_object()) return items;
  const auto* service = document->as_object().find("com.vesk.app");
  if (service == nullptr || !service->is_object()) return items;
  for (const auto& item : service->as_object()) items[std::string(item.key())] = text_of(item.value);
  return items;
}

ProcessResult run_vesk(const fs::path& home, const fs::path& data, std::vector<std::string> args) {
  std::vector<std::string> argv = {VESK_BINARY, args.at(0), "--data-dir", data.string()};
  argv.insert(argv.end(), args.begin() + 1, args.end());
  return run_process(argv, server_environment(home));
}

// The state database and its side files moved to `to` (a folder), or back.
void move_store(const fs::path& from, const fs::path& to) {
  fs::create_directories(to);
  for (const char* name : {"vesk.db", "vesk.db-wal", "vesk.db-shm"}) {
    if (fs::exists(from / name)) fs::rename(from / name, to / name);
  }
}

// The first three steps of the state database, as an older release left it:
// connections (with SSH columns), ui_state, saved queries and history.
const char* const version_3_store =
    "CREATE TABLE connections (id TEXT PRIMARY KEY, name TEXT NOT NULL, label TEXT, env TEXT NOT NULL,"
    " engine TEXT NOT NULL, host TEXT NOT NULL DEFAULT '', port INTEGER, username TEXT NOT NULL DEFAULT '',"
    " \"database\" TEXT, file TEXT, ssl TEXT NOT NULL DEFAULT 'prefer', read_only INTEGER NOT NULL DEFAULT 0,"
    " position INTEGER NOT NULL DEFAULT 0);"
    "CREATE TABLE ui_state (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
    "CREATE TABLE saved_queries (id TEXT PRIMARY KEY, title TEXT NOT NULL, note TEXT NOT NULL DEFAULT '',"
    " sql TEXT NOT NULL, connection_id TEXT NOT NULL, connection_name TEXT NOT NULL, env TEXT NOT NULL,"
    " created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL);"
    "CREATE TABLE history (id INTEGER PRIMARY KEY AUTOINCREMENT, connection_id TEXT NOT NULL,"
    " connection_name TEXT NOT NULL, env TEXT NOT NULL, title TEXT NOT NULL, sql TEXT NOT NULL,"
    " kind TEXT NOT NULL, status TEXT NOT NULL, error_line INTEGER, \"rows\" INTEGER NOT NULL,"
    " ms INTEGER NOT NULL, ran_at INTEGER NOT NULL);"
    "CREATE INDEX history_ran_at ON history (ran_at DESC);"
    "ALTER TABLE connections ADD COLUMN ssh_host TEXT;"
    "ALTER TABLE connections ADD COLUMN ssh_port INTEGER;"
    "ALTER TABLE connections ADD COLUMN ssh_user TEXT;"
    "ALTER TABLE connections ADD COLUMN ssh_auth TEXT;"
    "ALTER TABLE connections ADD COLUMN ssh_key_path TEXT;"
    "INSERT INTO connections (id, name, env, engine, file) VALUES ('old-1', 'Old', 'local', 'sqlite', '/tmp/x.db');"
    "INSERT INTO ui_state (key, value) VALUES ('note', 'before');"
    "PRAGMA user_version = 3;";

// The bytes of each file in `folder` (its subfolders left out).
std::map<std::string, std::string> folder_bytes(const fs::path& folder) {
  std::map<std::string, std::string> bytes;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.is_regular_file()) bytes[entry.path().filename().string()] = read_file(entry.path());
  }
  return bytes;
}

// A plain connection that closes without writing its WAL into the file.
struct UncheckpointedDb {
  sqlite3* db = nullptr;
  explicit UncheckpointedDb(const fs::path& path) {
    EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  }
  ~UncheckpointedDb() { sqlite3_close(db); }
  void exec(const std::string& sql) {
    char* message = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK) << (message ? message : "");
    sqlite3_free(message);
  }
};

// Secrets are removed only where a marker says so. The state database
// missing, an older backup of it, an id stored as a blob: every password
// stays, and connects once the right store is back. A removal cut after its
// rows and marker committed loses its secrets at the next start.
TEST(DataFolderHands, SecretsOutliveAStoreThatLacksTheirRows) {
  auto pg = LiveSqlServer::for_test(SqlServer::Postgres);
  if (!pg) return;
  TempDir home;
  const fs::path data = home.path() / "data";
  const auto start = [&] { return std::make_unique<UiServerProcess>(data, server_command(data), server_environment(home.path())); };
  const auto save = [&](UiServerProcess& server, const std::string& name) {
    WsRequests ws(server.port());
    const WsReply saved = ws.ask(
        "saveConnection", R"({"connection":{"name":")" + name + R"(","env":"dev","spec":{"engine":"postgres","host":")" +
                              pg->host + R"(","port":)" + pg->port + R"(,"user":")" + pg->user +
                              R"(","database":")" + pg->database +
                              R"(","ssl":"prefer","readOnly":false,"tls":{}}},"password":{"kind":"set","value":")" +
                              pg->password + R"("}})");
    EXPECT_TRUE(saved.result) << saved.error;
    return saved.result ? text_of(member(member(*saved.result, "connection"), "id")) : std::string();
  };
  // Each start of the app and each command settles the folder.
  const auto start_and_list = [&] {
    start()->stop();
    const ProcessResult listed = run_vesk(home.path(), data, {"connection", "list"});
    EXPECT_EQ(listed.exit_code, 0) << listed.err;
  };

  std::string first, second;
  {
    auto server = start();
    first = save(*server, "First");
    server->stop();
  }
  move_store(data, home.path() / "backup");
  for (const auto& entry : fs::directory_iterator(home.path() / "backup")) {
    fs::copy_file(entry.path(), data / entry.path().filename());
  }
  {
    auto server = start();
    second = save(*server, "Second");
    server->stop();
  }
  const std::map<std::string, std::string> both{{first + ":password", pg->password},
                                                {second + ":password", pg->password}};
  ASSERT_EQ(secret_items(data), both);

  {
    SCOPED_TRACE("the state database missing");
    move_store(data, home.path() / "aside");
    start_and_list();
    EXPECT_EQ(secret_items(data), both);
    fs::remove_all(home.path() / "fresh");
    move_store(data, home.path() / "fresh");
    move_store(home.path() / "aside", data);
  }
  {
    SCOPED_TRACE("an older backup of it");
    move_store(data, home.path() / "aside");
    move_store(home.path() / "backup", data);
    start_and_list();
    EXPECT_EQ(secret_items(data), both);
    fs::remove_all(home.path() / "backup");
    move_store(data, home.path() / "backup");
    move_store(home.path() / "aside", data);
  }
  {
    SCOPED_TRACE("an id stored as a blob");
    RawDb(data / "vesk.db").exec("UPDATE connections SET id = CAST(id AS BLOB) WHERE id = '" + second + "'");
    start_and_list();
    EXPECT_EQ(secret_items(data), both);
    RawDb(data / "vesk.db").exec("UPDATE connections SET id = CAST(id AS TEXT)");
  }
  {
    auto server = start();
    WsRequests ws(server->port());
    for (const std::string& id : {first, second}) {
      const WsReply connected = ws.ask("connect", R"({"id":")" + id + R"("})");
      EXPECT_TRUE(connected.result) << connected.error;
    }
  }

  // A removal killed after its rows and marker committed: the next start
  // clears the secrets its marker names, and the marker.
  RawDb(data / "vesk.db")
      .exec("BEGIN; DELETE FROM connections WHERE id = '" + second +
            "'; INSERT INTO ui_state (key, value) VALUES ('secrets.staged." + second +
            R"(', '{"token":"cut","set":[],"clear":["password","ssh-password","ssh-passphrase"]}'); COMMIT;)");
  start()->stop();
  EXPECT_EQ(secret_items(data), (std::map<std::string, std::string>{{first + ":password", pg->password}}));
  EXPECT_TRUE(RawDb(data / "vesk.db").rows("SELECT key FROM ui_state WHERE key LIKE 'secrets.staged.%'").empty());
}

// A FIFO or an endless device where the secret file or the record of SSM
// sessions belongs: the app starts and answers, a secret cannot be saved
// while the secret file is such a thing (the secret store shows as
// unreadable), and the thing in the file's place stays as it was.
TEST(DataFolderHands, AFolderFileThatIsNoFileIsUnreadableAndKept) {
  struct Case {
    const char* what;
    const char* file;
    bool fifo;
  };
  const Case cases[] = {
      {"secret file as a FIFO", "secrets.json", true},
      {"secret file linked to /dev/zero", "secrets.json", false},
      {"SSM record as a FIFO", "ssm-sessions.tsv", true},
      {"SSM record linked to /dev/zero", "ssm-sessions.tsv", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir home;
    const fs::path data = home.path() / "data";
    const fs::path file = data / c.file;
    fs::create_directories(data);
    if (c.fifo) {
      ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    } else {
      fs::create_symlink("/dev/zero", file);
    }
    const bool secrets = std::string_view(c.file) == "secrets.json";
    {
      UiServerProcess server(data, server_command(data), server_environment(home.path()));
      ASSERT_NE(server.port(), 0);
      WsRequests ws(server.port());
      EXPECT_EQ(ws.outcome("listConnections"), "ok");
      const WsReply saved = ws.ask(
          "saveConnection",
          R"({"connection":{"name":"S","env":"dev","spec":{"engine":"postgres","host":"db.example","port":5432,)"
          R"("user":"app","database":"shop","ssl":"prefer","readOnly":false,"tls":{}}},)"
          R"("password":{"kind":"set","value":"pw"}})");
      ASSERT_TRUE(saved.result) << saved.error;
      EXPECT_EQ(text_of(member(member(*saved.result, "connection"), "keychainUnreadable")), secrets ? "true" : "false")
          << saved.text;
      EXPECT_EQ(text_of(member(*saved.result, "keychainWarning")), secrets ? "true" : "false") << saved.text;
      server.stop();
    }
    const ProcessResult listed = run_vesk(home.path(), data, {"connection", "list"});
    EXPECT_EQ(listed.exit_code, 0) << listed.err;
    if (c.fifo) {
      EXPECT_TRUE(fs::is_fifo(fs::symlink_status(file)));
    } else {
      EXPECT_TRUE(fs::is_symlink(fs::symlink_status(file)) && fs::read_symlink(file) == "/dev/zero");
    }
  }
}

// The app and a command opening the same older store at the same moment:
// each step runs once, so both start, pair after pair.
TEST(DataFolderHands, TwoProcessesOpeningAnOlderStoreBothStart) {
  constexpr int pairs = 12;
  for (int pair = 0; pair < pairs; ++pair) {
    SCOPED_TRACE("pair " + std::to_string(pair));
    TempDir home;
    const fs::path data = home.path() / "data";
    fs::create_directories(data);
    {
      RawDb store(data / "vesk.db");
      store.exec("PRAGMA journal_mode = WAL");
      store.exec(version_3_store);
    }
    ChildProcess server(server_command(data), server_environment(home.path()));
    ChildProcess command({VESK_BINARY, "connection", "--data-dir", data.string(), "list"},
                         server_environment(home.path()));
    const ProcessResult listed = command.wait(std::chrono::minutes(2));
    EXPECT_EQ(listed.exit_code, 0) << listed.err;
    EXPECT_NE(listed.out.find("Old"), std::string::npos) << listed.out;
    const auto ready = server.read_line(std::chrono::minutes(2));
    EXPECT_TRUE(ready && ready->starts_with("READY ")) << server.wait(std::chrono::seconds(5)).err;
    server.signal(SIGTERM);
    EXPECT_EQ(server.wait(std::chrono::minutes(1)).exit_code, 0);
    EXPECT_EQ(RawDb(data / "vesk.db").scalar("PRAGMA user_version"), "10");
  }
}

// A query tab whose connection row cannot be read (an engine another
// version wrote), or a start whose rows cannot be read at all, keeps the
// tab and its SQL; once the row is mended the tab is still there.
TEST(DataFolderHands, ATabOfAnUnreadableConnectionRowIsKept) {
  struct Case {
    const char* what;
    const char* damage;
    const char* mend;
  };
  const Case cases[] = {
      {"an engine word this version does not know", "UPDATE connections SET engine = 'futuredb'",
       "UPDATE connections SET engine = 'sqlite'"},
      {"no readable rows at all", "ALTER TABLE connections RENAME TO connections_aside",
       "ALTER TABLE connections_aside RENAME TO connections"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir home;
    const fs::path data = home.path() / "data";
    { RawDb shop(home.path() / "shop.sqlite"); shop.exec("CREATE TABLE items(id INTEGER PRIMARY KEY)"); }
    const auto workspace_text = [&] {
      UiServerProcess server(data, server_command(data), server_environment(home.path()));
      WsRequests ws(server.port());
      const WsReply workspace = ws.ask("getWorkspace");
      EXPECT_TRUE(workspace.result) << workspace.error;
      // A tab change: the tabs are written again from what was restored.
      EXPECT_EQ(ws.outcome("reopenClosed"), "ok");
      server.stop();
      return workspace.text;
    };
    {
      UiServerProcess server(data, server_command(data), server_environment(home.path()));
      WsRequests ws(server.port());
      const WsReply saved = ws.ask("saveConnection", sqlite_draft("Shop", "~/shop.sqlite"));
      ASSERT_TRUE(saved.result) << saved.error;
      const std::string id = text_of(member(member(*saved.result, "connection"), "id"));
      const WsReply opened =
          ws.ask("openTab", R"({"connection":")" + id + R"(","kind":"query","sql":"select 'unsaved work'"})");
      ASSERT_TRUE(opened.result) << opened.error;
      server.stop();
    }
    RawDb(data / "vesk.db").exec(c.damage);
    EXPECT_NE(workspace_text().find("select 'unsaved work'"), std::string::npos);
    RawDb(data / "vesk.db").exec(c.mend);
    EXPECT_NE(workspace_text().find("select 'unsaved work'"), std::string::npos);
  }
}

// Another database's WAL put beside "vesk.db" (a sync tool): SQLite would
// read that database in its place. The app and the command refuse the file
// as not the app's, and "vesk.db" keeps every byte.
TEST(DataFolderHands, AForeignWalBesideTheStoreIsRefusedAndChangesNothing) {
  TempDir home;
  const fs::path data = home.path() / "data";
  {
    UiServerProcess server(data, server_command(data), server_environment(home.path()));
    WsRequests ws(server.port());
    { RawDb shop(home.path() / "shop.sqlite"); shop.exec("CREATE TABLE items(id INTEGER PRIMARY KEY)"); }
    ASSERT_EQ(ws.outcome("saveConnection", sqlite_draft("Shop", "~/shop.sqlite")), "ok");
    server.stop();
  }
  const fs::path other = home.path() / "other";
  fs::create_directories(other);
  {
    UncheckpointedDb foreign(other / "photos.db");
    foreign.exec("PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;");
    foreign.exec("CREATE TABLE photos(id INTEGER PRIMARY KEY, name TEXT); INSERT INTO photos (name) VALUES ('cat');");
  }
  ASSERT_GT(fs::file_size(other / "photos.db-wal"), 0u);
  fs::copy_file(other / "photos.db-wal", data / "vesk.db-wal");
  const std::string before = read_file(data / "vesk.db");

  ChildProcess server(server_command(data), server_environment(home.path()));
  const ProcessResult refused = server.wait(std::chrono::minutes(2));
  EXPECT_NE(refused.exit_code, 0);
  EXPECT_NE(refused.err.find((data / "vesk.db").string() + " is not VESK's state database"), std::string::npos)
      << refused.err;
  const ProcessResult listed = run_vesk(home.path(), data, {"connection", "list"});
  EXPECT_NE(listed.exit_code, 0);
  EXPECT_NE(listed.err.find("is not VESK's state database"), std::string::npos) << listed.err;
  EXPECT_EQ(read_file(data / "vesk.db"), before);

  // Without the stray WAL, the owner's state is all there.
  fs::remove(data / "vesk.db-wal");
  fs::remove(data / "vesk.db-shm");
  const ProcessResult again = run_vesk(home.path(), data, {"connection", "list"});
  EXPECT_EQ(again.exit_code, 0) << again.err;
  EXPECT_NE(again.out.find("Shop"), std::string::npos) << again.out;
}

// The older release's folder with its state only whole together with a side
// file: a hot journal its app left when it died mid-write, or its newest
// commit still in the WAL. The copy carries the committed state over, and
// the older folder keeps every byte and gets no file.
TEST(DataFolderHands, TheOlderFolderIsReadOnlyThroughAPrivateCopy) {
  struct Case {
    const char* what;
    void (*make)(const fs::path& older, const fs::path& scratch);
  };
  const Case cases[] = {
      {"hot journal",
       [](const fs::path& older, const fs::path& scratch) {
         {
           RawDb db(scratch / "harrowfin.db");
           db.exec("PRAGMA journal_mode = DELETE");
           db.exec(version_3_store);
         }
         // A writer whose change spilled into the file before it died: the
         // file and its journal are taken as it left them.
         RawDb writer(scratch / "harrowfin.db");
         writer.exec("PRAGMA cache_size = 10");
         writer.exec("BEGIN; UPDATE ui_state SET value = 'torn' WHERE key = 'note';");
         writer.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400) "
                     "INSERT INTO ui_state (key, value) SELECT 'filler.' || i, hex(randomblob(1000)) FROM n");
         ASSERT_TRUE(fs::exists(scratch / "harrowfin.db-journal"));
         fs::copy_file(scratch / "harrowfin.db", older / "harrowfin.db");
         fs::copy_file(scratch / "harrowfin.db-journal", older / "harrowfin.db-journal");
         writer.exec("ROLLBACK");
       }},
      {"newest commit in the WAL",
       [](const fs::path& older, const fs::path&) {
         UncheckpointedDb db(older / "harrowfin.db");
         db.exec("PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;");
         std::string sql = version_3_store;
         db.exec(sql);
         db.exec("UPDATE ui_state SET value = 'committed' WHERE key = 'note'");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir home;
    const fs::path support = home.path() / "Library" / "Application Support";
    const fs::path older = support / "Harrowfin";
    const fs::path scratch = home.path() / "scratch";
    fs::create_directories(older);
    fs::create_directories(scratch);
    c.make(older, scratch);
    const auto before = folder_bytes(older);
    ASSERT_GE(before.size(), 2u);

    UiServerProcess server(support / "VESK", {VESK_BINARY, "--token", web_token}, server_environment(home.path()));
    ASSERT_NE(server.port(), 0);
    const ProcessResult stopped = server.stop();
    EXPECT_NE(stopped.err.find("copied your data from " + older.string()), std::string::npos) << stopped.err;
    EXPECT_EQ(folder_bytes(older), before);

    RawDb copy(support / "VESK" / "vesk.db");
    const std::string expected = std::string(c.what) == "hot journal" ? "before" : "committed";
    EXPECT_EQ(copy.rows("SELECT value FROM ui_state WHERE key = 'note'"), std::vector<std::string>{expected});
    EXPECT_EQ(copy.scalar("SELECT name FROM connections"), "Old");
  }
}

// A labels document written elsewhere past the count the app keeps, with
// names of the longest and costliest form: "labels" still answers in one
// frame, listing that many in stored order, and a new label is refused
// while a stored one can still be changed.
TEST(DataFolderHands, LabelsPastTheCountAreListedUpToItAndNoneIsAdded) {
  constexpr int kept = 8000;
  TempDir home;
  const fs::path data = home.path() / "data";
  { UiServerProcess(data, server_command(data), server_environment(home.path())).stop(); }
  std::string name;
  for (int i = 0; i < 196; ++i) name += "\\u0001";
  // Ids as long as those the app makes ("l-" and a UUID).
  const auto id = [](int i) {
    std::string digits = std::to_string(i);
    return "l-00000000-0000-0000-0000-" + std::string(12 - digits.size(), '0') + digits;
  };
  std::string document = "[";
  for (int i = 0; i <= kept; ++i) {
    if (i > 0) document += ',';
    document += R"({"id":")" + id(i) + R"(","name":")" + name + std::to_string(1000 + i) +
                R"(","color":"Purple","rules":{"read_only":true,"ask_unlock":true,"drop":"setting",)"
                R"("ask_opaque":true,"type_name":true,"strict_tls":true,"no_redirect":true,"warning":true}})";
  }
  document += "]";
  RawDb(data / "vesk.db").exec("INSERT INTO ui_state (key, value) VALUES ('labels', '" + document + "')");

  UiServerProcess server(data, server_command(data), server_environment(home.path()));
  WsRequests ws(server.port());
  const WsReply listed = ws.ask("labels");
  ASSERT_TRUE(listed.result) << listed.error;
  const auto& items = member(*listed.result, "items").as_array();
  ASSERT_EQ(items.size(), 4u + kept);
  EXPECT_EQ(text_of(member(items[items.size() - 1], "id")), id(kept - 1));

  const std::string rules = R"("rules":{"readOnly":false,"askUnlock":false,"drop":"setting","askOpaque":false,)"
                            R"("typeName":false,"strictTls":false,"noRedirect":false,"warning":false})";
  EXPECT_EQ(ws.outcome("saveLabel", R"({"name":"One more",)" + rules + "}"),
            "refused: There are 8000 labels, as many as VESK keeps. Delete one before adding another.");
  EXPECT_EQ(ws.outcome("saveLabel", R"({"id":")" + id(0) + R"(","name":"Renamed",)" + rules + "}"), "ok");
}

}  // namespace
}  // namespace vesk::test

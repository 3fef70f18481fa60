// The connection-import methods and the demo over "/ws", with the other
// tools' files under a fixture home: the checks and the chosen-path
// failures, a ".pgpass" line for the test PostgreSQL server imported with
// repeated and unknown keys and then listed as saved, its password never in
// "vesk.db" nor in a reply, many lines imported in one request with each
// password landing on its own connection, and the demo database.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "e2e/ui_server_process.h"
#include "e2e/ws_requests.h"
#include "base/json/parse.h"
#include "support/files.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/test_servers.h"

namespace {

using vesk::test::member;
using vesk::test::text_of;
using vesk::test::UiServerProcess;
using vesk::test::WsRequests;

// import_home is declared before server because the server's options are built from its path.
// Members are destroyed in reverse, so the folder also outlives the server object.
struct ImportServer {
  vesk::test::TempDir import_home;
  UiServerProcess server;

  ImportServer() : server({}, options(import_home.path())) {}

  // Static, so a test that needs one more variable can take these options, add to them and start
  // its own UiServerProcess, as the TMPDIR test below does.
  static vesk::test::ProcessOptions options(const std::filesystem::path& import_home) {
    // HOME is the fixture home too, so nothing of the real one is read.
    vesk::test::ProcessOptions o = vesk::test::server_environment(import_home);
    o.env["VESK_IMPORT_HOME"] = import_home.string();
    return o;
  }
};

// Returns the first source whose "source" equals `tool`, or nullptr when none does. The pointer
// leads into `result`, so the reply it came from must stay alive while it is used.
const vesk::base::json::Value* source_of(const vesk::base::json::Value& result, std::string_view tool) {
  for (const auto& source : member(result, "sources").as_array()) {
    if (text_of(member(source, "source")) == tool) return &source;
  }
  return nullptr;
}

TEST(ImportMethodsOverSocket, ChecksAndChosenPathFailures) {
  ImportServer fixture;
  WsRequests ws(fixture.server.port());
  // 1001 entries, one over the limit of 1000. Each also carries the unknown environment "Prod", so
  // the expected refusal shows that the count is checked before the entries' environments.
  std::string many = R"({"items":[)";
  for (int i = 0; i < 1001; ++i) many += std::string(i == 0 ? "" : ",") + R"({"key":"k","env":"Prod"})";
  many += "]}";
  // The slash makes it 4097 characters, one over the limit, and also absolute, so the length is
  // the one thing wrong with this path.
  const std::string long_path = "/" + std::string(4096, 'p');
  // Some rows break two rules at once to pin the order of the checks: the long path sent with
  // "Prod" must be refused for its length, not for its environment. The relative path in the last
  // row comes with a valid entry, so nothing else can cause that refusal.
  const struct {
    std::string method;
    std::string params;
    std::string expected;
  } rows[] = {
      {"importableConnections", R"({"path":")" + long_path + R"("})", "refused: The path can be at most 4096 characters"},
      {"importableConnections", R"({"path":"relative/file.json"})", "refused: The path to import from must be absolute"},
      {"importConnections", many, "refused: The list of connections to import can hold at most 1000 entries"},
      {"importConnections", R"({"items":[{"key":"k","env":"Prod"}],"path":")" + long_path + R"("})",
       "refused: The path can be at most 4096 characters"},
      {"importConnections", R"({"items":[{"key":")" + std::string(801, 'k') + R"("}]})",
       "refused: A connection key can be at most 800 characters"},
      {"importConnections", R"({"items":[{"key":"k","env":"Prod"}]})",
       "refused: The environment must be dev, qa, prod or local"},
      {"importConnections", R"({"items":[{"key":"k","env":"dev"}],"path":"relative"})",
       "refused: The path to import from must be absolute"},
  };
  // The parameters are cut to 80 characters in a failure message because the row with 1001 entries
  // is about 25 KB long.
  for (const auto& row : rows) EXPECT_EQ(ws.outcome(row.method, row.params), row.expected) << row.params.substr(0, 80);

  // An empty list is a success with nothing imported, not a refusal.
  auto nothing = ws.ask("importConnections", R"({"items":[]})");
  ASSERT_TRUE(nothing.result) << nothing.error;
  // Compared from "result" onwards, so the test does not depend on what the reply holds before it.
  // The last brace of the expected text closes the reply itself.
  EXPECT_EQ(nothing.text.substr(nothing.text.find("\"result\"")),
            R"("result":{"imported":[],"skipped":0,"keychainWarning":false,"message":"Nothing was imported."}})");
}

TEST(ImportMethodsOverSocket, APgpassLineIsImportedOnceAndThenListedAsSaved) {
  const auto pg = vesk::test::postgres_settings();
  if (!pg) GTEST_SKIP() << "no PostgreSQL test server";
  ImportServer fixture;
  const std::filesystem::path pgpass = fixture.import_home.path() / ".pgpass";
  // The server is already running when this file is written, so it has to be read at the request,
  // not at startup. The fields are host:port:database:user:password, joined without escaping, so a
  // setting that holds a colon or a backslash would change how the line is split.
  vesk::test::write_file(pgpass, pg->host + ":" + std::to_string(pg->port) + ":" + pg->database + ":" + pg->user +
                                     ":" + pg->password + "\n");
  ::chmod(pgpass.c_str(), 0600);
  WsRequests ws(fixture.server.port());

  auto listed = ws.ask("importableConnections");
  ASSERT_TRUE(listed.result) << listed.error;
  const auto* source = source_of(*listed.result, "pgpass");
  ASSERT_NE(source, nullptr) << listed.text;
  EXPECT_EQ(text_of(member(*source, "state")), "found");
  // An assertion, not an expectation, because the next line takes the first element.
  ASSERT_EQ(member(*source, "candidates").as_array().size(), 1u) << listed.text;
  const auto& candidate = member(*source, "candidates").as_array()[0];
  EXPECT_TRUE(member(candidate, "hasPassword").as_bool());
  EXPECT_EQ(text_of(member(candidate, "engine")), "postgres");
  EXPECT_EQ(text_of(member(candidate, "address")),
            pg->user + "@" + pg->host + ":" + std::to_string(pg->port) + "/" + pg->database);
  // The key is sent back exactly as listed; the test assumes nothing about its form. The name is
  // kept to recognise the connection after the import.
  const std::string key = text_of(member(candidate, "key"));
  const std::string name = text_of(member(candidate, "name"));

  // The same key twice is imported once; a key matching nothing, twice, is
  // skipped twice.
  auto imported = ws.ask("importConnections", R"({"items":[{"key":")" + key + R"(","env":"dev"},{"key":")" + key +
                                                  R"("},{"key":"nothing"},{"key":"nothing"}]})");
  ASSERT_TRUE(imported.result) << imported.error;
  EXPECT_EQ(member(*imported.result, "imported").as_array().size(), 1u) << imported.text;
  EXPECT_EQ(text_of(member(member(*imported.result, "imported").as_array()[0], "name")), name);
  // The repeated key counts in neither figure: four entries give 1 imported and 2 skipped, and the
  // message repeats those two numbers.
  EXPECT_EQ(text_of(member(*imported.result, "skipped")), "2");
  EXPECT_EQ(text_of(member(*imported.result, "message")),
            "Imported 1 connection. 2 connections were skipped: they are no longer offered for import.");
  EXPECT_FALSE(member(*imported.result, "keychainWarning").as_bool());

  auto again = ws.ask("importableConnections");
  ASSERT_TRUE(again.result) << again.error;
  const auto* saved = source_of(*again.result, "pgpass");
  ASSERT_NE(saved, nullptr);
  // The line is still in ".pgpass", but once saved it must move from "candidates" to
  // "alreadySaved", where it appears by name.
  EXPECT_TRUE(member(*saved, "candidates").as_array().empty()) << again.text;
  EXPECT_EQ(text_of(member(*saved, "alreadySaved")), R"([")" + name + R"("])");

  // The whole reply texts are searched, so the password would be found in whichever field it
  // turned up.
  for (const std::string& text : {listed.text, imported.text, again.text}) {
    EXPECT_EQ(text.find(pg->password), std::string::npos);
  }
  // Searches the raw bytes of the file instead of querying it, so the check needs no knowledge of
  // the tables.
  EXPECT_EQ(vesk::test::read_file(fixture.server.data() / "vesk.db").find(pg->password), std::string::npos);
}

// Runs `sql` on the test server as its own user.
bool pg_admin(const vesk::test::ServerSettings& pg, const std::string& sql) {
  vesk::test::ProcessOptions options;
  // The password travels in the environment, which keeps it off psql's command line.
  options.env = {{"PGPASSWORD", pg.password}, {"PGSSLROOTCERT", pg.ca_file}, {"PATH", "/usr/bin:/bin"}};
  // -X keeps a personal psqlrc from changing the run. Several statements given in one -c are sent
  // together and run as one transaction, so if one CREATE ROLE fails, none of the roles is made.
  const auto ran = vesk::test::run_process({"/usr/bin/psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-h", pg.host, "-p",
                                            std::to_string(pg.port), "-U", pg.user, "-d", pg.database, "-c", sql},
                                           options);
  // EXPECT is used because ASSERT does not compile in a function that returns a value. A failure
  // is recorded with its SQL, and the caller carries on.
  EXPECT_EQ(ran.exit_code, 0) << sql << ": " << ran.err;
  return ran.exit_code == 0;
}

// Login roles of the test's own, each with its own password, dropped at the
// end.
struct PgRoles {
  // A reference, not a copy: the settings must outlive this object, since the destructor connects
  // with them again.
  const vesk::test::ServerSettings& pg;
  std::vector<std::string> names;
  std::vector<std::string> passwords;

  PgRoles(const vesk::test::ServerSettings& server, int count) : pg(server) {
    std::random_device random;
    // Roles belong to the whole PostgreSQL server, not to one database, so the process id and a
    // random number keep parallel runs apart. Process 4321 with the number 77 names its first role
    // "vesk_imp_4321_77_0".
    const std::string prefix = "vesk_imp_" + std::to_string(::getpid()) + "_" + std::to_string(random() % 100000u);
    std::string sql;
    // names[i] and passwords[i] belong together. The index inside each password makes them all
    // differ even if the random numbers repeat, and the characters used need no quoting in SQL or
    // in a ".pgpass" line.
    for (int i = 0; i < count; ++i) {
      names.push_back(prefix + "_" + std::to_string(i));
      passwords.push_back("pw-" + std::to_string(i) + "-" + std::to_string(random()));
      sql += "CREATE ROLE " + names.back() + " LOGIN PASSWORD '" + passwords.back() + "'; ";
    }
    pg_admin(pg, sql);
  }
  // Runs also when a failed assertion leaves the test early. IF EXISTS lets it pass over roles
  // that were not created.
  ~PgRoles() {
    std::string sql;
    for (const auto& name : names) sql += "DROP ROLE IF EXISTS " + name + "; ";
    pg_admin(pg, sql);
  }
};

// Many lines picked at once: every connection is saved with its own line's
// password, each role's password opens a session on the server (one line
// holding a wrong one shows the server checks), the lines of users the
// server does not know keep theirs too, and the secret file holds exactly
// one password per connection, nothing staged left beside them.
TEST(ImportMethodsOverSocket, ManyPicksAreSavedEachWithItsOwnPassword) {
  const auto pg = vesk::test::postgres_settings();
  if (!pg) GTEST_SKIP() << "no PostgreSQL test server";
  constexpr int role_count = 12;
  // 12 lines name real roles and the other 228 name users made up here; the total stays under the
  // limit of 1000 entries per request.
  constexpr int line_count = 240;
  // Declared before the fixture, so the roles are dropped after the server object is gone.
  PgRoles roles(*pg, role_count);
  ImportServer fixture;
  std::string lines;
  std::map<std::string, std::string> password_of_user;
  for (int i = 0; i < line_count; ++i) {
    const std::string user = i < role_count ? roles.names[i] : "ghost_" + std::to_string(i);
    // The first role's line holds a password the server refuses.
    const std::string password = i == 0 ? "not-the-password" : i < role_count ? roles.passwords[i] : "ghost-pw-" + std::to_string(i);
    // Holds what the line says, including the wrong password of the first role, because the import
    // must store the line's password without judging it.
    password_of_user[user] = password;
    lines += pg->host + ":" + std::to_string(pg->port) + ":" + pg->database + ":" + user + ":" + password + "\n";
  }
  const std::filesystem::path pgpass = fixture.import_home.path() / ".pgpass";
  vesk::test::write_file(pgpass, lines);
  ::chmod(pgpass.c_str(), 0600);
  WsRequests ws(fixture.server.port());

  auto listed = ws.ask("importableConnections");
  ASSERT_TRUE(listed.result) << listed.error;
  const auto* source = source_of(*listed.result, "pgpass");
  ASSERT_NE(source, nullptr) << listed.text;
  const auto& candidates = member(*source, "candidates").as_array();
  ASSERT_EQ(candidates.size(), static_cast<std::size_t>(line_count));
  std::string picks = R"({"items":[)";
  // Filled in the order of the picks, so that users[i] can be matched with the i-th imported
  // connection further down.
  std::vector<std::string> users;
  for (const auto& candidate : candidates) {
    if (users.size() > 0) picks += ",";
    picks += R"({"key":")" + text_of(member(candidate, "key")) + R"(","env":"dev"})";
    const std::string address = text_of(member(candidate, "address"));
    // The address reads user@host:port/database, so the text before the first "@" is the user:
    // "ghost_12@db:5432/app" gives "ghost_12".
    users.push_back(address.substr(0, address.find('@')));
  }
  picks += "]}";

  auto imported = ws.ask("importConnections", picks);
  ASSERT_TRUE(imported.result) << imported.error;
  EXPECT_EQ(text_of(member(*imported.result, "message")), "Imported 240 connections.");
  EXPECT_FALSE(member(*imported.result, "keychainWarning").as_bool());
  const auto& saved = member(*imported.result, "imported").as_array();
  // The loop below pairs saved[i] with users[i], so it relies on equal lengths and on "imported"
  // keeping the order of the request.
  ASSERT_EQ(saved.size(), users.size());
  std::map<std::string, std::string> expected_secrets;
  std::map<std::string, std::string> id_of_user;
  for (std::size_t i = 0; i < saved.size(); ++i) {
    const std::string id = text_of(member(saved[i], "id"));
    // A secret is filed under the connection's id plus ":password", so an id of 7 would give
    // "7:password".
    expected_secrets[id + ":password"] = password_of_user.at(users[i]);
    id_of_user[users[i]] = id;
  }

  for (int i = 0; i < role_count; ++i) {
    SCOPED_TRACE(roles.names[i]);
    auto connected = ws.ask("connect", R"({"id":")" + id_of_user.at(roles.names[i]) + R"("})");
    // Role 0 must fail and the other 11 must connect. If two roles' passwords had been swapped,
    // their connects would fail here.
    EXPECT_EQ(connected.result.has_value(), i != 0) << connected.error;
  }
  auto listing = ws.ask("listConnections");
  ASSERT_TRUE(listing.result) << listing.error;
  std::size_t with_password = 0;
  for (const auto& summary : member(*listing.result, "items").as_array()) {
    if (member(summary, "hasPassword").as_bool()) ++with_password;
  }
  // Covers the made-up users too, which the connect loop does not try.
  EXPECT_EQ(with_password, users.size());
  // Stopped before "secrets.json" is read, so the file can no longer change under the test.
  fixture.server.stop();

  std::map<std::string, std::string> secrets;
  const auto document = vesk::base::json::parse(vesk::test::read_file(fixture.server.data() / "secrets.json"));
  ASSERT_TRUE(document && document->is_object());
  for (const auto& item : member(*document, "com.vesk.app").as_object()) {
    secrets[std::string(item.key())] = text_of(item.value);
  }
  // Comparing whole maps catches a missing entry, a password under the wrong id and any extra
  // entry left over from the import.
  EXPECT_EQ(secrets, expected_secrets);
}

TEST(ImportMethodsOverSocket, TheDemoIsMadeOnceAndOpenedAfter) {
  ImportServer fixture;
  WsRequests ws(fixture.server.port());
  auto first = ws.ask("openDemo");
  ASSERT_TRUE(first.result) << first.error;
  EXPECT_TRUE(member(*first.result, "created").as_bool());
  const std::string id = text_of(member(*first.result, "connectionId"));
  EXPECT_FALSE(id.empty());
  // The first call leaves the parameters to the helper's default and this one sends null; both
  // must be accepted.
  auto second = ws.ask("openDemo", "null");
  ASSERT_TRUE(second.result) << second.error;
  EXPECT_FALSE(member(*second.result, "created").as_bool());
  EXPECT_EQ(text_of(member(*second.result, "connectionId")), id);
}


// sqlite3_open creates a missing file but not its folders, hence the create_directories. A failed
// ASSERT here returns from this helper, not from the test that called it.
void write_database(const std::filesystem::path& path, const char* schema) {
  std::filesystem::create_directories(path.parent_path());
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, schema, nullptr, nullptr, nullptr), SQLITE_OK) << schema;
  sqlite3_close(db);
}

// The most memory the process has held, from its status file.
std::size_t peak_bytes(pid_t pid) {
  const std::string status = vesk::test::read_file("/proc/" + std::to_string(pid) + "/status");
  const auto at = status.find("VmHWM:");
  // Skips the 6 characters of "VmHWM:"; stoull passes over the blanks and stops before "kB". The
  // figure is in units of 1024 bytes, so 2048 becomes 2097152. Without that line the result is 0.
  return at == std::string::npos ? 0 : std::stoull(status.substr(at + 6)) * 1024;
}

// Another program's app.db whose saved_connection is a view that never ends
// (found by plain discovery) or one that returns a 900 MB value (chosen):
// each is refused in a reply, the app's memory stays small, and SIGTERM
// ends the app with no private copy left behind.
TEST(ImportMethodsOverSocket, AnotherProgramsDatabaseThatComputesItsRowsIsRefused) {
  vesk::test::TempDir import_home;
  // Becomes the server's TMPDIR, so temporary files the server puts there can be looked for after
  // it exits.
  vesk::test::TempDir temporary;
  // The recursion has no end condition, and ORDER BY needs every row before it can give the first,
  // so a single read from this view would not return. The refusal has to come from what
  // saved_connection is, before it is read.
  write_database(import_home.path() / "Library/Application Support/Beekeeper Studio/app.db",
                 "CREATE VIEW saved_connection AS WITH RECURSIVE r(id, name, connectionType) AS (SELECT 1, 'a', "
                 "'postgres' UNION ALL SELECT id + 1, name, connectionType FROM r) SELECT * FROM r ORDER BY id");
  const std::filesystem::path huge = import_home.path() / "huge.db";
  // The view stores just its definition, so the file stays small. The 900 MB value would be built
  // when a row is read, and it is below SQLite's default limit of 1000000000 bytes, so SQLite
  // itself would not reject it.
  write_database(huge, "CREATE VIEW saved_connection AS SELECT 1 AS id, zeroblob(900000000) AS name, "
                       "'postgres' AS connectionType");
  vesk::test::ProcessOptions options = ImportServer::options(import_home.path());
  options.env["TMPDIR"] = temporary.path().string();
  UiServerProcess server({}, options);
  WsRequests ws(server.port());

  const std::string refusal = "This database is not a Beekeeper Studio database: its saved_connection is not a table";
  auto found = ws.ask("importableConnections", "{}");
  ASSERT_TRUE(found.result) << found.error;
  const auto* source = source_of(*found.result, "beekeeper");
  ASSERT_NE(source, nullptr) << found.text;
  // The request as a whole succeeds; the refusal is the message of this one source.
  EXPECT_EQ(text_of(member(*source, "message")), refusal) << found.text;

  auto chosen = ws.ask("importableConnections", R"({"path":")" + huge.string() + R"("})");
  ASSERT_TRUE(chosen.result) << chosen.error;
  // With a chosen path the reply holds that file's source alone, not the discovered ones.
  ASSERT_EQ(member(*chosen.result, "sources").as_array().size(), 1u) << chosen.text;
  EXPECT_EQ(text_of(member(member(*chosen.result, "sources").as_array()[0], "message")), refusal) << chosen.text;

  // Far below the gigabytes the huge value took; a sanitizer build included.
  EXPECT_LT(peak_bytes(server.process().pid()), std::size_t{1} << 30);
  // The peak is read above, before this stop, because the process's /proc entry disappears with
  // it.
  EXPECT_EQ(server.stop().exit_code, 0);
  // Checked after the exit, so copies that are removed during shutdown count as removed.
  EXPECT_TRUE(std::filesystem::is_empty(temporary.path()));
}

}  // namespace

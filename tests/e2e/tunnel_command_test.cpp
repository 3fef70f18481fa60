// `vesk tunnel` from outside: the real binary on a temporary home and data
// folder, with a real tunnel service where a command starts one.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "e2e/cli_folder.h"
#include "support/process.h"

namespace vesk::test {
namespace {

namespace fs = std::filesystem;

// Help calls must print exactly this text on standard output. An unknown command prints it on
// standard error after its own line, so there the text ends in two newlines: this one and the one
// expect_failure adds. The `daemon` command is accepted but not listed here.
const std::string kUsage =
    "Usage: vesk tunnel <command> [--data-dir <dir>]\n"
    "\n"
    "  import --file <path|-> [--dry-run] [--json]\n"
    "  list [--json]\n"
    "  connect <name|id>\n"
    "  disconnect <name|id>\n"
    "  restart <name|id>\n"
    "  start-service\n"
    "  stop-service\n"
    "\n"
    "Import saves configuration only. It never signs in or starts a new tunnel.\n";

// One tunnel object without the array around it, so that document() can wrap it. The name and the
// local port 15432 come back in the expected list output and in the port clash message, so a
// change here has to be made there too.
const std::string kOrders =
    R"({"provider":"aws-ssm","name":"orders","profile":"dev","region":"eu-west-1","target":"i-0abc",)"
    R"("host":"db.internal","remotePort":5432,"localPort":15432})";

// Puts the text between the array brackets as it stands. The caller supplies valid JSON objects,
// with commas between them if there are several.
std::string document(const std::string& tunnels) { return R"({"version":1,"tunnels":[)" + tunnels + "]}"; }

// Each command is a process of its own, so what one leaves for the next is in the data folder. The
// tests therefore judge a command by its exit code and output, and then by the catalog row and the
// tunnel-service folder it left behind.
class TunnelCommandTest : public ::testing::Test {
 protected:
  void SetUp() override { folder_.set_up_like_the_app(); }

  // Looks for the socket, not the folder, so a test that started no service doesn't pay for
  // another process. GoogleTest runs this after a failed ASSERT in the test body too.
  void TearDown() override {
    // A service a test started ends with it.
    if (fs::exists(folder_.data() / "tunnel-service" / "control.sock")) tunnel({"stop-service"});
  }

  // `vesk tunnel <words>` on the data folder, which the test run names in
  // the environment so that every word on the line is under test.
  ProcessResult tunnel(std::vector<std::string> words, std::string input = {}) const {
    // The words stay separate elements, so the empty word in `connect a ""` is still an argument
    // of its own.
    std::vector<std::string> argv = {VESK_BINARY, "tunnel"};
    argv.insert(argv.end(), words.begin(), words.end());
    return run_process(argv, folder_.options(std::move(input), {{"VESK_E2E", "1"},
                                                                {"VESK_DATA_DIR", folder_.data().string()}}));
  }

  // Gives the revision, a blank and the body, such as `1 [...]`. It gives an empty string when
  // there is no row, and also when the statement can't be prepared, because stepping a null
  // statement doesn't return SQLITE_ROW.
  std::string stored_catalog() const {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open((folder_.data() / "vesk.db").c_str(), &db), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "SELECT revision || ' ' || body FROM tunnel_catalog", -1, &stmt, nullptr);
    // The text belongs to the statement, so it has to be copied into the string before
    // sqlite3_finalize.
    std::string row = sqlite3_step(stmt) == SQLITE_ROW ? reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)) : "";
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return row;
  }

  // A failed ASSERT leaves this helper but not the test that called it. The busy timeout waits up
  // to five seconds for a lock held by another process.
  void execute(const std::string& sql) const {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((folder_.data() / "vesk.db").c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 5000);
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
  }

  fs::path write_file(const std::string& name, const std::string& text) const {
    const fs::path path = folder_.home() / name;
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // a command gets the path.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  // The folder outlives a service that has stopped, so this also notices one that started and
  // ended again, which a look at the socket would miss.
  bool service_started() const { return fs::exists(folder_.data() / "tunnel-service"); }

  // Takes the message without its newline and compares the whole of standard error, so an extra
  // warning fails the test as well.
  static void expect_failure(const ProcessResult& result, const std::string& message) {
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, message + "\n");
  }

  CliFolder folder_;
};

TEST_F(TunnelCommandTest, TheUsageIsPrintedForNoWordOrAHelpWord) {
  // The first element is spelled out because nested braces alone give the compiler no element type
  // to deduce. Words after a help word are ignored, even an unknown option like `--bogus`.
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{}, {"help", "extra"}, {"-h"}, {"--help", "--bogus"}}) {
    const auto result = tunnel(words);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, kUsage);
    EXPECT_EQ(result.err, "");
  }
}

TEST_F(TunnelCommandTest, ArgumentFaultsAreOneLineAndExitOne) {
  // The cases also fix which fault wins: `import orders --file x` is refused for its name before
  // anything is said about the file. `disconnect nope` gets as far as the name lookup, which must
  // work without a service.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"import", "--file"}, "--file needs a path or - for stdin"},
      {{"list", "--data-dir"}, "--data-dir needs a path"},
      {{"list", "--verbose"}, "Unknown option --verbose"},
      {{"list", "-"}, "Unknown option -"},
      {{"connect", "a", "b"}, "Unexpected argument b"},
      {{"connect", "a", ""}, "Unexpected argument "},
      {{"list", "--dry-run"}, "--file and --dry-run belong to import."},
      {{"stop-service", "--file", "x"}, "--file and --dry-run belong to import."},
      {{"list", "orders"}, "list does not take a tunnel name."},
      {{"import", "orders", "--file", "x"}, "import does not take a tunnel name."},
      {{"daemon", "orders"}, "daemon does not take a tunnel name."},
      {{"import"}, "import needs --file <path|->"},
      {{"connect"}, "connect needs a tunnel name or ID"},
      {{"disconnect", "nope"}, "No tunnel with that name or ID."},
      {{"frobnicate"}, "Unknown tunnel command frobnicate.\n" + kUsage},
  };
  for (const auto& [words, message] : cases) {
    SCOPED_TRACE(words.empty() ? "" : words.front());
    expect_failure(tunnel(words), message);
  }
  EXPECT_FALSE(service_started());
}

TEST_F(TunnelCommandTest, AFolderTheAppNeverOpenedNeedsSettingUpFirst) {
  fs::remove(folder_.data() / "vesk.db");
  // Even a word that is no command gets the set-up message, so the folder has to be checked before
  // the command word is judged.
  for (const std::string word : {"frobnicate", "list", "stop-service"}) {
    expect_failure(tunnel({word}), "VESK needs setting up. Open the app once, then try again.");
  }
}

TEST_F(TunnelCommandTest, ImportReadsAFileOrStandardInputAndReportsTheMerge) {
  const std::string bare = document(kOrders);
  // Holds the same JSON as `bare` inside a Markdown fence. The last import can report `1
  // unchanged` only if the fence was stripped and both inputs gave the same tunnel.
  const auto fenced = write_file("setup.json", "```json\n" + bare + "\n```\n");

  const auto dry = tunnel({"import", "--file", "-", "--dry-run"}, bare);
  EXPECT_EQ(dry.exit_code, 0) << dry.err;
  EXPECT_EQ(dry.out, "Dry run: 1 added, 0 updated, 0 unchanged. Tunnels stay disconnected until Connect.\n");
  EXPECT_EQ(stored_catalog(), "");

  const auto saved = tunnel({"import", "--file", fenced.string(), "--json"});
  EXPECT_EQ(saved.exit_code, 0) << saved.err;
  // The newline is a separate literal because `\n` inside a raw string would be a backslash and an
  // n.
  EXPECT_EQ(saved.out, R"({"revision":1,"added":["orders"],"updated":[],"unchanged":[],"dryRun":false})" "\n");

  const auto again = tunnel({"import", "--file", "-"}, bare);
  EXPECT_EQ(again.out, "0 added, 0 updated, 1 unchanged. Tunnels stay disconnected until Connect.\n");
  // The two characters are the revision and the blank after it, so an import that changes nothing
  // must not raise the revision.
  EXPECT_EQ(stored_catalog().substr(0, 2), "1 ");

  const auto listed = tunnel({"list"});
  EXPECT_EQ(listed.exit_code, 0) << listed.err;
  EXPECT_EQ(listed.out, "SERVICE stopped\norders  disconnected  127.0.0.1:15432\n");
  EXPECT_FALSE(service_started());
}

TEST_F(TunnelCommandTest, ARefusedImportLeavesTheCatalogAsItWas) {
  ASSERT_EQ(tunnel({"import", "--file", "-"}, document(kOrders)).exit_code, 0);
  const std::string before = stored_catalog();
  std::string clash = kOrders;
  // Replaces the six letters of the name and leaves the port, which gives two differently named
  // tunnels on 15432.
  clash.replace(clash.find("orders"), 6, "billing");
  const std::string semantic = "{\n  \"version\": 1,\n  \"tunnels\": [\n    {\"provider\": \"aws-ssm\"}\n  ]\n}";
  // In the last case 24 bytes come before the bad one, so the reported position counts from zero.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {document(clash), "Two tunnels use local port 15432. Choose distinct local ports."},
      {semantic,
       "Invalid tunnel configuration at line 4, column 26. Use the version 1 format with all required fields and no "
       "secrets."},
      {std::string("{\"version\":1,\"tunnels\":[\xff]}"), "The input is not valid UTF-8 (byte 24)."},
  };
  for (const auto& [text, message] : cases) {
    expect_failure(tunnel({"import", "--file", "-"}, text), message);
  }
  expect_failure(tunnel({"import", "--file", (folder_.home() / "missing.json").string()}),
                 "No such file or directory");
  EXPECT_EQ(stored_catalog(), before);
}

TEST_F(TunnelCommandTest, TheJsonListCarriesThePromptAndTheCommandForThisFolder) {
  ASSERT_EQ(tunnel({"import", "--file", "-"}, document(kOrders)).exit_code, 0);
  const auto listed = tunnel({"list", "--json"});
  EXPECT_EQ(listed.exit_code, 0) << listed.err;
  // Matched as it stands inside JSON text, so neither path may hold a character that JSON or the
  // shell quoting would escape.
  const std::string command = "'" + std::string(VESK_BINARY) + "' tunnel import --data-dir '" +
                              folder_.data().string() + "'";
  // The match stops at the opening quote of the ID, because the imported document gives none and
  // the test can't know it.
  EXPECT_NE(listed.out.find(R"("serviceRunning":false,"items":[{"id":")"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find(R"("name":"orders",)"), std::string::npos);
  EXPECT_NE(listed.out.find(R"("state":"disconnected","error":null,"needsSignIn":false,"note":null,)"
                            R"("canUseOutside":false}])"),
            std::string::npos);
  EXPECT_TRUE(listed.out.ends_with(R"(,"cliCommand":")" + command + R"( --file setup.json"})" "\n"))
      << listed.out;
  EXPECT_FALSE(service_started());
}

TEST_F(TunnelCommandTest, DisconnectAndStopNeverStartTheServiceAndConnectDoes) {
  ASSERT_EQ(tunnel({"import", "--file", "-"}, document(kOrders)).exit_code, 0);
  // Marks the tunnel wanted directly in the database, since `connect` would start the service. The
  // pattern has to match the stored spelling, without a blank after the colon, or replace()
  // changes nothing.
  execute(R"(UPDATE tunnel_catalog SET body = replace(body, '"wanted":false', '"wanted":true'))");

  // The name was imported in lower case, so this also shows that the lookup ignores case. With no
  // service to ask, the command has to change the stored catalog itself.
  const auto disconnected = tunnel({"disconnect", "ORDERS"});
  EXPECT_EQ(disconnected.exit_code, 0) << disconnected.err;
  EXPECT_EQ(disconnected.out, "Tunnel service stopped.\n");
  EXPECT_NE(stored_catalog().find(R"("wanted":false)"), std::string::npos);
  const auto stopped = tunnel({"stop-service"});
  EXPECT_EQ(stopped.out, "Tunnel service stopped.\n");
  EXPECT_FALSE(service_started());

  const auto connected = tunnel({"connect", "orders"});
  EXPECT_EQ(connected.exit_code, 0) << connected.err;
  EXPECT_EQ(connected.out, "Tunnel service running.\n");
  EXPECT_NE(stored_catalog().find(R"("wanted":true)"), std::string::npos);
  // Stops after the name because the tunnel's state at this moment isn't fixed.
  EXPECT_TRUE(tunnel({"list"}).out.starts_with("SERVICE running\norders  "));

  const auto ended = tunnel({"stop-service", "--json"});
  EXPECT_EQ(ended.exit_code, 0) << ended.err;
  EXPECT_TRUE(ended.out.starts_with(R"({"running":false,"items":[)")) << ended.out;
}

}  // namespace
}  // namespace vesk::test

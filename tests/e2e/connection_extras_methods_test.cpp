// The connection dialog's extra methods through the real server's "/ws":
// labels, URLs both ways, reports, host keys, the owner's SSH hosts, the
// saved tunnels, the AWS tools through a stand-in `aws`, restarting and
// testing connections.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/ws_requests.h"
#include "support/aws_stand_in.h"
#include "support/fake_mysql_server.h"
#include "support/fake_pg_server.h"
#include "support/files.h"
#include "support/https_stand_in.h"
#include "support/test_servers.h"

namespace vesk::test {
namespace {

using base::json::Value;

std::string json(const Value& value) { return base::json::to_string(value); }

class ConnectionExtrasOverSocket : public ::testing::Test {
 protected:
  void start(std::optional<ProcessOptions> options = std::nullopt) {
    server_ = std::make_unique<UiServerProcess>(std::vector<std::string>{}, std::move(options));
    ws_ = std::make_unique<WsRequests>(server_->port());
  }
  void SetUp() override {
    if (!server_) start();
  }
  void TearDown() override {
    ws_.reset();
    if (server_) {
      const auto ended = server_->stop();
      if (HasFailure()) std::cerr << ended.err.substr(0, 6000);
    }
  }

  WsReply ask(std::string_view method, std::string_view params = {}) { return ws_->ask(method, params); }
  std::string outcome(std::string_view method, std::string_view params = {}) {
    return ws_->outcome(method, params);
  }

  // Saves a connection and gives its id as JSON text (quoted).
  std::string save(std::string_view draft) {
    WsReply saved = ask("saveConnection", draft);
    EXPECT_TRUE(saved.result) << saved.text;
    if (!saved.result) return "\"\"";
    return json(member(member(*saved.result, "connection"), "id"));
  }

  std::unique_ptr<UiServerProcess> server_;
  std::unique_ptr<WsRequests> ws_;
};

std::string pg_spec(const ServerSettings& pg, std::string_view host) {
  return R"({"engine":"postgres","host":")" + std::string(host) + R"(","port":)" + std::to_string(pg.port) +
         R"(,"user":")" + pg.user + R"(","database":")" + pg.database +
         R"(","ssl":"prefer","readOnly":false,"tls":{}})";
}

TEST_F(ConnectionExtrasOverSocket, UrlsAreReadAndWrittenWithoutTheirPassword) {
  const std::string home = server_->home().string();
  const std::pair<std::string, std::string> parsed[] = {
      {"sqlite:///srv/data/shop.db", R"({"engine":"sqlite",)"},
      {"sqlite://~/shop.db", R"("file":")" + home + R"(/shop.db")"},
      {"postgres://alice:pw-Only-Here@db.example:5433/shop?sslmode=verify-full&sslrootcert=~/ca.pem",
       R"("host":"db.example","port":5433,"user":"alice","database":"shop")"},
  };
  for (const auto& [url, part] : parsed) {
    WsReply reply = ask("parseConnectionUrl", R"({"url":")" + url + R"("})");
    ASSERT_TRUE(reply.result) << url << ": " << reply.text;
    EXPECT_NE(reply.text.find(part), std::string::npos) << reply.text;
    EXPECT_EQ(json(member(*reply.result, "hasPassword")), url.starts_with("postgres") ? "true" : "false");
    EXPECT_EQ(reply.text.find("pw-Only-Here"), std::string::npos) << reply.text;
  }
  WsReply tls = ask("parseConnectionUrl", R"({"url":"postgres://h/d?sslmode=verify-full&sslrootcert=~/ca.pem"})");
  EXPECT_NE(tls.text.find(R"("caFile":")" + home + R"(/ca.pem")"), std::string::npos) << tls.text;

  const std::pair<std::string, std::string> refused[] = {
      {"ftp://h/d", "refused: That is not a database URL. It starts with postgres://, mysql:// or sqlite://"},
      {"postgres://h:99999/d", "refused: The port in that URL is not a number from 1 to 65535"},
      {"postgres://h/d?sslmode=sometimes",
       "refused: The sslmode in that URL is not one VESK knows. Use disable, prefer, require, verify-ca or "
       "verify-full (or MySQL's DISABLED, PREFERRED, REQUIRED, VERIFY_CA or VERIFY_IDENTITY)"},
  };
  for (const auto& [url, expected] : refused) {
    EXPECT_EQ(outcome("parseConnectionUrl", R"({"url":")" + url + R"("})"), expected) << url;
  }

  // A saved connection's URL leaves its password out and reads back as the
  // same settings.
  const std::string spec =
      R"({"engine":"postgres","host":"db.example","port":6543,"user":"a@b","database":"shop","ssl":"verifyCa",)"
      R"("readOnly":false,"tls":{"caFile":"/etc/ca.pem","serverName":"db.internal"},)"
      R"("ssh":{"host":"jump.example","port":2222,"user":"ops","auth":{"kind":"key","path":"/keys/id"}}})";
  const std::string id = save(R"({"connection":{"name":"Shop","env":"qa","spec":)" + spec +
                              R"(},"password":{"kind":"set","value":"pw-Saved-9"}})");
  WsReply copied = ask("copyConnectionUrl", R"({"id":)" + id + "}");
  ASSERT_TRUE(copied.result) << copied.text;
  EXPECT_EQ(copied.text.find("pw-Saved-9"), std::string::npos) << copied.text;
  WsReply back = ask("parseConnectionUrl", R"({"url":)" + json(member(*copied.result, "url")) + "}");
  ASSERT_TRUE(back.result) << back.text;
  EXPECT_EQ(json(member(*back.result, "spec")),
            R"({"engine":"postgres","host":"db.example","port":6543,"user":"a@b","database":"shop","file":null,)"
            R"("ssl":"verifyCa","readOnly":false,"ssh":{"host":"jump.example","port":2222,"user":"ops",)"
            R"("auth":{"kind":"key","path":"/keys/id"}},"ssm":null,)"
            R"("tls":{"caFile":"/etc/ca.pem","clientCert":null,"clientKey":null,"serverName":"db.internal"},)"
            R"("timeZone":null})");
  EXPECT_EQ(json(member(*back.result, "hasPassword")), "false");

  EXPECT_EQ(outcome("copyConnectionUrl", R"({"id":"gone"})"), "notFound: There is no saved connection with that id");
}

TEST_F(ConnectionExtrasOverSocket, LabelsReportsAndRefusalsBeforeAnyWork) {
  WsReply labels = ask("labels");
  ASSERT_TRUE(labels.result) << labels.text;
  std::vector<std::string> ids;
  for (const Value& item : member(*labels.result, "items").as_array()) ids.push_back(text_of(member(item, "id")));
  EXPECT_EQ(ids, (std::vector<std::string>{"dev", "qa", "prod", "local"}));
  std::string words;
  for (const Value& color : member(*labels.result, "colors").as_array()) words += text_of(member(color, "word")) + " ";
  EXPECT_EQ(words, "green amber red blue purple pink teal slate ");
  const Value& prod = member(*labels.result, "items").as_array()[2];

  EXPECT_EQ(text_of(member(*ask("defaultReadOnly", R"({"env":"prod"})").result, "readOnly")),
            text_of(member(member(prod, "rules"), "readOnly")));
  EXPECT_EQ(text_of(member(*ask("defaultReadOnly", R"({"env":"local"})").result, "readOnly")), "false");
  // The owner's rule for Local is the one answered.
  const std::string rules =
      R"({"readOnly":true,"askUnlock":false,"drop":"setting","askOpaque":false,"typeName":false,)"
      R"("strictTls":false,"noRedirect":false,"warning":false})";
  ASSERT_EQ(outcome("saveLabel", R"({"id":"local","name":"Local","rules":)" + rules + "}"), "ok");
  EXPECT_EQ(text_of(member(*ask("defaultReadOnly", R"({"env":"local"})").result, "readOnly")), "true");

  EXPECT_EQ(json(*ask("damagedConnections").result), R"({"items":[],"words":null})");

  const std::pair<std::string, std::string> rows[] = {
      {"restartConnection", R"({"id":"gone","force":false})"},
      {"refreshTables", R"({"id":"gone"})"},
      {"trustHostKey", R"({"id":"gone","fingerprint":"SHA256:x","afterForget":false})"},
  };
  for (const auto& [method, params] : rows) EXPECT_NE(outcome(method, params), "ok") << method;
  EXPECT_EQ(outcome("restartConnection", R"({"id":"gone","force":true})"),
            "notFound: There is no saved connection with that id");

  EXPECT_EQ(outcome("forgetHostKey", R"({"host":")" + std::string(201, 'h') + R"(","port":22})"),
            "refused: The host can be at most 200 characters");
  WsReply none = ask("forgetHostKey", R"({"host":"nowhere.example","port":22})");
  ASSERT_TRUE(none.result) << none.text;
  EXPECT_EQ(json(*none.result), R"({"removed":0,"stillInUserFile":false,"userFile":"~/.ssh/known_hosts"})");
}

TEST_F(ConnectionExtrasOverSocket, SshConfigHostsComeFromTheOwnersConfigInFileOrder) {
  std::filesystem::create_directories(server_->home() / ".ssh");
  write_file(server_->home() / ".ssh" / "config",
             "Host *\n  User everyone\n\nHost bastion jump-*\n  HostName 10.0.0.5\n  Port 2201\n"
             "  IdentityFile ~/.ssh/a\n  IdentityFile ~/.ssh/b\n\nHost db\n  ProxyJump bastion\n");
  const std::string home = server_->home().string();
  WsReply hosts = ask("sshConfigHosts");
  ASSERT_TRUE(hosts.result) << hosts.text;
  EXPECT_EQ(json(*hosts.result),
            R"({"items":[{"alias":"bastion","hostName":"10.0.0.5","port":2201,"user":"everyone",)"
            R"("identityFiles":[")" + home + R"(/.ssh/a",")" + home + R"(/.ssh/b"],"proxyJump":null},)"
            R"({"alias":"db","hostName":"db","port":null,"user":"everyone","identityFiles":[],)"
            R"("proxyJump":"bastion"}]})");
}

TEST_F(ConnectionExtrasOverSocket, TunnelsAreImportedListedAndSteeredWithoutStartingTheService) {
  const std::pair<std::string, std::string> refused[] = {
      {R"({"action":"Start"})", "badRequest: Unknown tunnel action"},
      {R"({"action":"connect"})", "badRequest: The action needs a tunnel ID"},
      {R"({"action":"use-outside","id":"nothing"})", "badRequest: No tunnel with that name or ID"},
  };
  for (const auto& [params, expected] : refused) EXPECT_EQ(outcome("controlTunnel", params), expected) << params;

  const std::string document =
      R"({"version":1,"tunnels":[{"provider":"aws-ssm","name":"Orders","profile":"dev","region":"eu-west-1",)"
      R"("target":"i-0abc","host":"db.internal","remotePort":5432,"localPort":15432}]})";
  const std::string text = json(Value(std::string_view(document)));
  WsReply dry = ask("importTunnels", R"({"text":)" + text + R"(,"dryRun":true})");
  ASSERT_TRUE(dry.result) << dry.text;
  EXPECT_EQ(json(*dry.result), R"({"revision":0,"added":["Orders"],"updated":[],"unchanged":[],"dryRun":true})");
  EXPECT_EQ(text_of(member(*ask("tunnelSnapshot").result, "items")), "[]");

  WsReply imported = ask("importTunnels", R"({"text":)" + text + "}");
  ASSERT_TRUE(imported.result) << imported.text;
  EXPECT_EQ(json(*imported.result), R"({"revision":1,"added":["Orders"],"updated":[],"unchanged":[],"dryRun":false})");
  EXPECT_NE(outcome("importTunnels", R"({"text":"{\"version\":2,\"tunnels\":[]}"})"), "ok");

  // "stop" and "disconnect" (found by its name in other letters) answer with
  // a fresh list and leave the service off.
  for (const std::string params : {R"({"action":"stop"})", R"({"action":"disconnect","id":"oRDERS"})"}) {
    WsReply after = ask("controlTunnel", params);
    ASSERT_TRUE(after.result) << params << ": " << after.text;
    EXPECT_EQ(json(member(*after.result, "serviceRunning")), "false") << params;
    EXPECT_EQ(text_of(member(member(*after.result, "items").as_array()[0], "name")), "Orders");
  }
  // The service would have made its folder and control socket.
  EXPECT_FALSE(std::filesystem::exists(server_->data() / "tunnel-service" / "control.sock"));
  EXPECT_FALSE(std::filesystem::exists(server_->data() / "tunnel-service"));
}

class AwsOverSocket : public ConnectionExtrasOverSocket {
 protected:
  void SetUp() override {
    ProcessOptions options;
    options.env = {{"HOME", home_.path().string()},
                   {"PATH", "/usr/bin:/bin"},
                   {"VESK_E2E", "1"},
                   {"VESK_AWS_BIN_DIR", stand_in_.dir().string()}};
    std::filesystem::create_directories(home_.path() / ".aws");
    write_file(home_.path() / ".aws" / "config",
               "[default]\nregion = eu-west-1\n\n[profile corp]\nsso_start_url = https://corp.example/start\n"
               "sso_region = eu-west-1\nregion = us-east-2\n");
    write_file(home_.path() / ".aws" / "credentials", "[ci]\naws_access_key_id = x\n");
    start(std::move(options));
  }

  TempDir home_;
  AwsStandIn stand_in_;
};

TEST_F(AwsOverSocket, ToolsProfilesAndWhoAmI) {
  stand_in_.answer("--version", "", "echo 'aws-cli/2.15.30 Python/3.11'; exit 0");
  WsReply tools = ask("awsTools");
  ASSERT_TRUE(tools.result) << tools.text;
  EXPECT_EQ(json(*tools.result), R"({"aws":{"path":")" + stand_in_.aws_path().string() +
                                     R"(","version":"2.15.30"},"plugin":null,"ready":false,)"
                                     R"("install":["brew install --cask session-manager-plugin"]})");

  WsReply profiles = ask("awsProfiles");
  ASSERT_TRUE(profiles.result) << profiles.text;
  EXPECT_EQ(json(*profiles.result), R"({"items":[{"name":"default","region":"eu-west-1","sso":false},)"
                                    R"({"name":"ci","region":null,"sso":false},)"
                                    R"({"name":"corp","region":"us-east-2","sso":true}]})");

  const std::pair<std::string, std::string> answers[] = {
      {R"(echo '{"UserId":"u","Arn":"arn:aws:iam::1:user/me"}'; exit 0)", R"(ok {"arn":"arn:aws:iam::1:user/me"})"},
      {R"(echo '{"UserId":"u"}'; exit 0)", "other: AWS did not say who you are"},
      {R"(echo 'not json'; exit 0)", "other: AWS sent an answer VESK could not read"},
  };
  for (const auto& [script, expected] : answers) {
    stand_in_.answer("sts", "get-caller-identity", script);
    WsReply who = ask("awsWhoAmI", R"({"profile":"-odd","region":" eu-west-1 "})");
    EXPECT_EQ(who.result ? "ok " + json(*who.result) : who.error, expected) << script;
  }
  // The profile that starts with "-" reaches the tool joined to its option.
  const std::vector<std::string> argv = stand_in_.argv(stand_in_.runs());
  EXPECT_EQ(argv, (std::vector<std::string>{"sts", "get-caller-identity", "--profile=-odd", "--region", "eu-west-1",
                                            "--output", "json"}));

  stand_in_.answer("sso", "login", "exit 0");
  EXPECT_EQ(outcome("awsSignIn", R"({"profile":"  "})"), "ok");
  EXPECT_EQ(stand_in_.argv(stand_in_.runs()), (std::vector<std::string>{"sso", "login"}));

  EXPECT_EQ(json(*ask("awsSessions").result), R"({"groups":[]})");

  // A session AWS does not list as the caller's is not ended.
  stand_in_.answer("sts", "get-caller-identity", R"(echo '{"Arn":"arn:aws:iam::1:user/me"}'; exit 0)");
  stand_in_.answer("ssm", "describe-sessions", R"(echo '{"Sessions":[]}'; exit 0)");
  EXPECT_EQ(outcome("awsTerminateSession", R"({"sessionId":"s-1","region":"eu-west-1"})"),
            "notFound: That AWS session is not running, or it is not yours");
  for (int run = 1; run <= stand_in_.runs(); ++run) {
    const std::vector<std::string> words = stand_in_.argv(run);
    EXPECT_FALSE(words.size() > 1 && words[1] == "terminate-session") << run;
  }
}

// ---- the connection form's Test ----

TEST_F(ConnectionExtrasOverSocket, TestConnectionRefusalsComeBeforeAnyWork) {
  const std::pair<std::string, std::string> rows[] = {
      {R"({})", "badRequest: testConnection needs an id or a spec"},
      {R"({"id":"gone"})", "notFound: There is no saved connection with that id"},
      {R"({"id":"x","sshSecret":{"kind":"fromUrl","url":"postgres://u:p@h/d"}})",
       "refused: A URL cannot carry an SSH secret"},
      {R"({"spec":{"engine":"postgres","host":"h","user":"u","ssl":"prefer","readOnly":false,"tls":{}},)"
       R"("password":{"kind":"fromUrl","url":"not a url"}})",
       "refused: That is not a database URL"},
  };
  for (const auto& [params, expected] : rows) EXPECT_EQ(outcome("testConnection", params), expected) << params;
}

TEST_F(ConnectionExtrasOverSocket, RefreshTablesReadsAnOpenConnectionsTablesAgain) {
  const auto file = server_->home() / "shop.sqlite";
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE items(id INTEGER)", nullptr, nullptr, nullptr), SQLITE_OK);
  const std::string id = save(sqlite_draft("Shop", "~/shop.sqlite"));
  EXPECT_NE(outcome("refreshTables", R"({"id":)" + id + "}"), "ok");
  ASSERT_EQ(outcome("connect", R"({"id":)" + id + "}"), "ok");
  ASSERT_EQ(sqlite3_exec(db, "CREATE VIEW cheap AS SELECT * FROM items", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  WsReply tables = ask("refreshTables", R"({"id":)" + id + "}");
  ASSERT_TRUE(tables.result) << tables.error << tables.text;
  std::string kinds;
  for (const Value& entry : member(*tables.result, "items").as_array()) {
    kinds += text_of(member(entry, "name")) + ":" + text_of(member(entry, "kind")) + " ";
  }
  EXPECT_EQ(kinds, "cheap:view items:table ");
}

TEST_F(ConnectionExtrasOverSocket, TestConnectionOfAnSqliteFileListsNothingUnlessAsked) {
  write_file(server_->home() / "empty.sqlite", "");
  const std::string spec =
      R"({"engine":"sqlite","host":"","user":"","file":"~/empty.sqlite","ssl":"prefer","readOnly":false,"tls":{}})";
  WsReply tested = ask("testConnection", R"({"spec":)" + spec + "}");
  ASSERT_TRUE(tested.result) << tested.text;
  std::vector<std::string> keys;
  for (const auto& entry : tested.result->as_object()) keys.emplace_back(entry.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "tableCount", "connectMs", "urlHadNoPassword"}));
  EXPECT_EQ(json(member(*tested.result, "tableCount")), "0");
}

TEST_F(ConnectionExtrasOverSocket, TestConnectionOnPostgresListsItsDatabasesAndReusesAStoredPasswordOnlyForTheSameAddress) {
  VESK_REQUIRE_POSTGRES(pg);
  const std::string spec = pg_spec(pg, pg.host);
  const std::string id = save(R"({"connection":{"name":"Pg","env":"dev","spec":)" + spec +
                              R"(},"password":{"kind":"set","value":")" + pg.password + R"("}})");

  WsReply listed = ask("testConnection", R"({"id":)" + id + R"(,"listDatabases":true})");
  ASSERT_TRUE(listed.result) << listed.text;
  EXPECT_NE(text_of(member(*listed.result, "version")), "");
  bool own = false;
  for (const Value& entry : member(*listed.result, "databases").as_array()) {
    const std::string name = text_of(member(entry, "name"));
    EXPECT_FALSE(name.starts_with("template")) << name;
    if (name != pg.database) continue;
    own = true;
    EXPECT_EQ(json(member(entry, "current")), "true");
    EXPECT_EQ(json(member(entry, "isDefault")), "true");
    ASSERT_TRUE(member(entry, "sizeBytes").is_number()) << json(entry);
    EXPECT_NE(text_of(member(entry, "sizeWords")).find(" "), std::string::npos) << json(entry);
  }
  EXPECT_TRUE(own) << listed.text;

  // The same server under another name is another address: the stored
  // password is not sent there.
  EXPECT_EQ(outcome("testConnection", R"({"id":)" + id + R"(,"spec":)" + pg_spec(pg, pg.host) + "}"), "ok");
  const std::string other_name = pg.host == "127.0.0.1" ? "localhost" : "127.0.0.1";
  const std::string moved = outcome("testConnection", R"({"id":)" + id + R"(,"spec":)" + pg_spec(pg, other_name) + "}");
  EXPECT_NE(moved, "ok");
  EXPECT_EQ(outcome("testConnection", R"({"spec":)" + pg_spec(pg, other_name) + R"(,"editOf":)" + id +
                                          R"(,"password":{"kind":"set","value":")" + pg.password + R"("}})"),
            "ok");
}

TEST_F(ConnectionExtrasOverSocket, TestConnectionOnMariaDbHoldsToItsTlsMode) {
  VESK_REQUIRE_MYSQL(plain);
  VESK_REQUIRE_MYSQL_TLS(tls);
  const TestAuthority other_authority(server_->home());
  const auto spec = [](const ServerSettings& server, const std::string& host, const char* ssl,
                       const std::string& ca_file) {
    const std::string tls_options = ca_file.empty() ? "{}" : R"({"caFile":")" + ca_file + R"("})";
    return R"({"engine":"mysql","host":")" + host + R"(","port":)" + std::to_string(server.port) + R"(,"user":")" +
           server.user + R"(","database":")" + server.database + R"(","ssl":")" + ssl +
           R"(","readOnly":false,"tls":)" + tls_options + "}";
  };
  struct Case {
    const ServerSettings& server;
    std::string host;
    const char* ssl;
    std::string ca_file;
    std::string outcome;
  };
  const std::string unreachable = "tls: Could not reach the server";
  const std::string unverified = "tls: Could not verify the server's certificate";
  const Case cases[] = {
      {plain, plain.host, "require", "", unreachable},
      {plain, plain.host, "verifyCa", tls.ca_file, unreachable},
      {plain, plain.host, "prefer", "", "ok"},
      {tls, tls.host, "require", "", "ok"},
      {tls, tls.host, "verifyCa", tls.ca_file, "ok"},
      {tls, tls.host, "verifyCa", other_authority.ca_file().string(), unverified},
      {tls, tls.host, "verifyFull", tls.ca_file, "ok"},
      {tls, mysql_tls_unnamed_host, "verifyFull", tls.ca_file, unverified},
  };
  for (const Case& c : cases) {
    const std::string tested = spec(c.server, c.host, c.ssl, c.ca_file);
    EXPECT_EQ(outcome("testConnection", R"({"spec":)" + tested + R"(,"password":{"kind":"set","value":")" +
                                            c.server.password + R"("}})"),
              c.outcome)
        << tested;
  }
}

// A MariaDB server that lies: it offers no TLS, takes any login and then
// asks for the password itself. What it received is its own record.
TEST_F(ConnectionExtrasOverSocket, TestConnectionGivesALyingMariaDbNoPassword) {
  const std::string password = "not-for-liars-42";
  const auto liar = [](FakeMySqlPeer& peer) {
    peer.greet({});
    if (!peer.read()) return;
    peer.switch_to("mysql_clear_password", "");
    if (peer.read()) peer.send_ok();
    peer.serve_commands();
  };
  const auto spec = [](const FakeMySqlServer& server, const std::string& host, const char* ssl) {
    return R"({"engine":"mysql","host":")" + host + R"(","port":)" + std::to_string(server.port()) +
           R"(,"user":"owner","database":"shop","ssl":")" + ssl + R"(","readOnly":false,"tls":{}})";
  };
  const std::string asked_for_it =
      "tls: The server asked for the mysql_clear_password login, which would hand it the password itself. The "
      "password was not sent.";
  struct Case {
    const char* what;
    std::string host;
    const char* ssl;
    bool require_ssl_setting;
    std::string outcome;
    bool login_sent;
  };
  const Case cases[] = {
      {"require", "127.0.0.1", "require", false, "tls: Could not reach the server", false},
      {"verify-ca", "127.0.0.1", "verifyCa", false, "tls: Could not reach the server", false},
      {"prefer", "127.0.0.1", "prefer", false, asked_for_it, true},
      {"off", "127.0.0.1", "off", false, asked_for_it, true},
      {"prefer under the Require SSL setting", "127.0.0.2", "prefer", true,
       "tls: This server did not accept SSL. Turn off Require SSL in Settings, or set this connection's SSL to Off.",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(outcome("patchSettings", std::string(R"({"connections":{"requireSsl":)") +
                                           (c.require_ssl_setting ? "true" : "false") + "}}"),
              "ok");
    FakeMySqlServer server(liar, nullptr, c.host);
    EXPECT_EQ(outcome("testConnection", R"({"spec":)" + spec(server, c.host, c.ssl) +
                                            R"(,"password":{"kind":"set","value":")" + password + R"("}})"),
              c.outcome);
    const std::string received = server.received_from(server.clients());
    EXPECT_EQ(received.find(password), std::string::npos);
    EXPECT_EQ(received.empty(), !c.login_sent);
  }
}

// A PostgreSQL server that takes the login, then never answers one
// statement: the reading that waits for it ends at the read time limit,
// says the server did not answer in time, and has the server cancel the
// statement (a second login that names the backend the first one reported).
TEST_F(ConnectionExtrasOverSocket, APostgresServerThatGoesSilentIsGivenUpAtTheReadTimeLimit) {
  ASSERT_EQ(outcome("patchSettings", R"({"connections":{"timeoutSecs":2}})"), "ok");
  const auto script = [](std::string silent_at) {
    return [silent_at](const std::string& sql) {
      FakePgServer::Answer answer;
      const auto one = [&](const char* column, const char* value) {
        answer.columns = {column};
        answer.rows = {{std::string(value)}};
        answer.tag = "SELECT 1";
      };
      if (sql.find(silent_at) != std::string::npos) {
        answer.silent = true;
      } else if (sql == "SELECT pg_backend_pid()") {
        one("pg_backend_pid", "4242");
      } else if (sql.find("pg_cancel_backend") != std::string::npos) {
        one("pg_cancel_backend", "t");
      } else if (sql.find("server_version") != std::string::npos) {
        one("current_setting", "15.4");
      } else if (sql.find("COUNT(*)") != std::string::npos) {
        one("count", "0");
      } else if (sql.find("AS pk_ordinal") != std::string::npos) {
        answer.columns = {"name", "generated", "udt", "udt_schema", "typtype", "nullable", "pk_ordinal",
                        "plain_table"};
        answer.rows = {{"id", "f", "int4", "pg_catalog", "b", "f", "1", "t"}};
        answer.tag = "SELECT 1";
      }
      return answer;
    };
  };
  struct Case {
    const char* what;
    const char* silent_at;
    const char* last_step;  // testConnection, openTable or page
  };
  const Case cases[] = {
      {"testConnection's version", "server_version", "testConnection"},
      {"testConnection's table list", "AS est_rows", "testConnection"},
      {"openTable's columns", "AS pk_ordinal", "openTable"},
      {"a grid page", " OFFSET ", "page"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The version is read from the login's report when there is one.
    FakePgServer server(script(c.silent_at), std::string_view(c.silent_at) != "server_version");
    const std::string spec = R"({"engine":"postgres","host":"127.0.0.1","port":)" + std::to_string(server.port()) +
                             R"(,"user":"owner","database":"shop","ssl":"off","readOnly":false,"tls":{}})";
    WsReply last;
    if (std::string_view(c.last_step) == "testConnection") {
      last = ask("testConnection", R"({"spec":)" + spec + "}");
    } else {
      const std::string conn =
          save_and_connect(*ws_, R"({"connection":{"name":"Silent","env":"dev","spec":)" + spec + "}}");
      ASSERT_FALSE(conn.empty());
      const std::string table = R"({"conn":)" + conn + R"(,"schema":"public","name":"items")";
      last = ask("openTable", table + "}");
      if (std::string_view(c.last_step) == "page") {
        ASSERT_TRUE(last.result) << last.text;
        last = ask("page", table + R"(,"offset":0,"limit":20})");
      }
    }
    EXPECT_FALSE(last.result) << last.text;
    EXPECT_NE(last.text.find("The server did not answer in time"), std::string::npos) << last.text;
    const auto statements = server.statements();
    EXPECT_NE(std::find(statements.begin(), statements.end(), "SELECT pg_cancel_backend($1)\n4242"), statements.end());
  }
}

TEST_F(ConnectionExtrasOverSocket, TestConnectionOnMariaDbLeavesTheSystemSchemasOut) {
  VESK_REQUIRE_MYSQL(my);
  const std::string spec = R"({"engine":"mysql","host":")" + my.host + R"(","port":)" + std::to_string(my.port) +
                           R"(,"user":")" + my.user + R"(","database":")" + my.database +
                           R"(","ssl":"prefer","readOnly":false,"tls":{}})";
  WsReply listed = ask("testConnection", R"({"spec":)" + spec + R"(,"password":{"kind":"set","value":")" +
                                             my.password + R"("},"listDatabases":true})");
  ASSERT_TRUE(listed.result) << listed.text;
  std::vector<std::string> names;
  for (const Value& entry : member(*listed.result, "databases").as_array()) {
    names.push_back(text_of(member(entry, "name")));
  }
  EXPECT_NE(std::find(names.begin(), names.end(), my.database), names.end()) << listed.text;
  for (const char* system : {"mysql", "information_schema", "performance_schema", "sys"}) {
    EXPECT_EQ(std::find(names.begin(), names.end(), system), names.end()) << system;
  }
}

// ---- SSH host keys against the test's OpenSSH server ----

TEST_F(ConnectionExtrasOverSocket, AHostKeyIsTrustedThenForgottenFromTheDataFolder) {
  VESK_REQUIRE_POSTGRES(pg);
  VESK_REQUIRE_SSH(sshd);
  const std::string spec = R"({"engine":"postgres","host":")" + pg.host + R"(","port":)" + std::to_string(pg.port) +
                           R"(,"user":")" + pg.user + R"(","database":")" + pg.database +
                           R"(","ssl":"prefer","readOnly":false,"tls":{},"ssh":{"host":")" + sshd.server.host +
                           R"(","port":)" + std::to_string(sshd.server.port) + R"(,"user":")" + sshd.server.user +
                           R"(","auth":{"kind":"password"}}})";
  const std::string id =
      save(R"({"connection":{"name":"Behind","env":"dev","spec":)" + spec + R"(},"password":{"kind":"set","value":")" +
           pg.password + R"("},"sshSecret":{"kind":"set","value":")" + sshd.server.password + R"("}})");

  WsReply first = ask("connect", R"({"id":)" + id + "}");
  ASSERT_FALSE(first.result) << first.text;
  auto frame = base::json::parse(first.text);
  ASSERT_TRUE(frame);
  const std::string fingerprint = text_of(member(member(member(*frame, "error"), "hostKey"), "fingerprint"));
  ASSERT_TRUE(fingerprint.starts_with("SHA256:")) << first.text;

  EXPECT_EQ(outcome("trustHostKey", R"({"id":)" + id + R"(,"fingerprint":"SHA256:other","afterForget":false})"),
            "other: There is no host key waiting to be trusted for this connection");
  WsReply trusted =
      ask("trustHostKey", R"({"id":)" + id + R"(,"fingerprint":")" + fingerprint + R"(","afterForget":false})");
  ASSERT_TRUE(trusted.result) << trusted.text;
  EXPECT_NE(text_of(member(*trusted.result, "version")), "");
  const std::string entry = "[" + sshd.server.host + "]:" + std::to_string(sshd.server.port) + " ";
  EXPECT_NE(read_file(server_->data() / "known_hosts").find(entry), std::string::npos);

  // A restart closes and opens it again on the trusted key.
  WsReply restarted = ask("restartConnection", R"({"id":)" + id + R"(,"force":false})");
  ASSERT_TRUE(restarted.result) << restarted.text;
  EXPECT_EQ(text_of(member(*restarted.result, "state")), "connected");

  WsReply forgotten =
      ask("forgetHostKey", R"({"host":")" + sshd.server.host + R"(","port":)" + std::to_string(sshd.server.port) + "}");
  ASSERT_TRUE(forgotten.result) << forgotten.text;
  EXPECT_EQ(json(member(*forgotten.result, "removed")), "1");
  EXPECT_EQ(read_file(server_->data() / "known_hosts").find(entry), std::string::npos);
}

}  // namespace
}  // namespace vesk::test

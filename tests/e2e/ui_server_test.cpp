// The UI server seen from outside: its options and exit codes, the instance
// lock, the ready line and "mcp.json", the shutdown triggers, the routes,
// the static files of a web folder, and the older data folder copy.

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "e2e/ui_server_process.h"
#include "engine/support/raw_db.h"
#include "support/files.h"
#include "support/http_client.h"
#include "support/process.h"
#include "support/ws_client.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using vesk::test::ChildProcess;
using vesk::test::encoded;
using vesk::test::HeaderList;
using vesk::test::http_request;
using vesk::test::open_web_socket;
using vesk::test::ProcessOptions;
using vesk::test::run_process;
using vesk::test::server_command;
using vesk::test::server_environment;
using vesk::test::UiServerProcess;
using vesk::test::web_token;

using Server = UiServerProcess;

// Runs the binary to its end once for each bad command line and compares exit code, standard
// output and the full error text. A start that wrongly succeeded would show up here as well, since
// a ready line would make the output non-empty.
TEST(UiServer, BadOptionsEndWithTheirLine) {
  vesk::test::TempDir home;
  const fs::path data = home.path() / "data";
  // The name index.html exists here, but as a folder. The case below expects "has no index.html",
  // so the check has to look for a file and not just for an entry of that name.
  fs::create_directories(home.path() / "web-without-index" / "index.html");
  // A port held by another listener.
  boost::asio::io_context io;
  // Port 0 lets the system pick a free port. The constructor binds and listens by itself, so `io`
  // never has to run, and `taken` must outlive the loop or the last case would find its port free.
  boost::asio::ip::tcp::acceptor taken(io, {boost::asio::ip::make_address_v4("127.0.0.1"), 0});
  const std::string taken_port = std::to_string(taken.local_endpoint().port());

  struct Case {
    std::vector<std::string> args;
    // Merged with insert, which keeps keys that are already there: a case can add VESK_TOKEN, but
    // a HOME or PATH given here would be ignored in favour of the ones from server_environment.
    std::map<std::string, std::string> env;
    std::string err;
  };
  const std::string port_error = "Error: --port must be a number from 0 to 65535, got ";
  const std::string data_dir = data.string();
  // The port values sit just outside the range (-1, 65536), carry trailing text or are empty. The
  // short token has 15 characters, one below the minimum, and it fails even with a valid
  // VESK_TOKEN beside it: the option wins over the environment and there is no fallback. An empty
  // VESK_TOKEN counts as none.
  const Case cases[] = {
      {{"--port", "-1", "--token", web_token}, {}, port_error + "-1\n"},
      {{"--port", "65536", "--token", web_token}, {}, port_error + "65536\n"},
      {{"--port", "80x", "--token", web_token}, {}, port_error + "80x\n"},
      {{"--port", "", "--token", web_token}, {}, port_error + "\n"},
      {{"--port", "1"}, {}, "Error: --token (or VESK_TOKEN) is required\n"},
      {{"--port", "1"}, {{"VESK_TOKEN", ""}}, "Error: --token (or VESK_TOKEN) is required\n"},
      {{"--token", "0123456789abcde"}, {}, "Error: the token must be at least 16 characters\n"},
      {{"--token", "0123456789abcde"}, {{"VESK_TOKEN", web_token}}, "Error: the token must be at least 16 characters\n"},
      {{"--token", web_token, "--data-dir", data_dir, "--web", (home.path() / "missing").string()},
       {},
       "Error: The web directory " + (home.path() / "missing").string() +
           " cannot be used: No such file or directory\n"},
      {{"--token", web_token, "--data-dir", data_dir, "--web", (home.path() / "web-without-index").string()},
       {},
       "Error: The web directory " + (home.path() / "web-without-index").string() + " has no index.html\n"},
      {{"--token", web_token, "--data-dir", data_dir, "--port", taken_port},
       {},
       "Error: Address already in use\n\nCaused by:\n    listening on 127.0.0.1:" + taken_port + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    std::vector<std::string> argv = {VESK_BINARY};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    // Built anew for each case, so a VESK_TOKEN from one case cannot leak into the next.
    auto options = server_environment(home.path());
    options.env.insert(c.env.begin(), c.env.end());
    const auto result = run_process(argv, options);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.err);
  }
  // The failed starts released the lock: a server starts on the folder.
  Server after(data, server_command(data), server_environment(home.path()));
  EXPECT_NE(after.port(), 0);
}

TEST(UiServer, ReadyPortIsTheDiscoveryPortAndAnswersHealth) {
  Server server;
  ASSERT_NE(server.port(), 0);
  const std::string text = vesk::test::read_file(server.data() / "mcp.json");
  // Compares the record byte for byte. The token is read out of the same text, so the equality
  // proves the layout, the port, the pid and the token's length, not its value: discovery_token()
  // cuts exactly 48 characters, and a shorter or longer token would leave the two texts different.
  // The characters themselves are checked further down.
  EXPECT_EQ(text, "{\n  \"port\": " + std::to_string(server.port()) + ",\n  \"token\": \"" + server.discovery_token() +
                      "\",\n  \"pid\": " + std::to_string(server.process().pid()) +
                      ",\n  \"version\": \"0.3.0\"\n}");
  // The record holds a token that opens the agent route, so nobody but the owner may read it; the
  // folder and the lock file are held to the same rule.
  EXPECT_EQ(vesk::test::file_mode(server.data() / "mcp.json"), 0600u);
  EXPECT_EQ(vesk::test::file_mode(server.data()), 0700u);
  EXPECT_EQ(vesk::test::file_mode(server.data() / "instance.lock"), 0600u);
  const std::string agent_token = server.discovery_token();
  EXPECT_EQ(agent_token.find_first_not_of("0123456789abcdef"), std::string::npos);
  // Agents get a token of their own. The one from the command line must not end up in the record.
  EXPECT_NE(agent_token, web_token);

  const auto health = http_request(server.port(), "GET", "/health");
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.body, "ok");
  EXPECT_EQ(health.header("Content-Type"), "text/plain; charset=utf-8");

  // Without "--exit-on-stdin-eof" the end of input changes nothing.
  server.process().close_input();
  EXPECT_EQ(http_request(server.port(), "GET", "/health").status, 200);
  // Sends SIGTERM and waits, so `err` holds all that the server wrote in its life, and the empty
  // text below covers start, requests and shutdown.
  const auto result = server.stop();
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.err, "");
}

// Learns a free port by binding port 0 and reading back what the system chose.
TEST(UiServer, GivenPortIsBound) {
  std::uint16_t free_port = 0;
  {
    // The inner scope closes the probe before the server starts; with the probe still open the
    // server's own bind would fail.
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor probe(io, {boost::asio::ip::make_address_v4("127.0.0.1"), 0});
    free_port = probe.local_endpoint().port();
  }
  // The leading plus sign is deliberate input: "+8080" has to be read as 8080.
  Server server({"--port", "+" + std::to_string(free_port)});
  EXPECT_EQ(server.port(), free_port);
}

TEST(UiServer, ServesWhenTheDiscoveryRecordCannotBeWritten) {
  vesk::test::TempDir home;
  const fs::path data = home.path() / "data";
  // A folder in the temporary file's place cannot be removed or replaced.
  fs::create_directories(data / "mcp.json.tmp" / "inside");
  Server server(data, server_command(data), server_environment(home.path()));
  ASSERT_NE(server.port(), 0);
  EXPECT_EQ(http_request(server.port(), "GET", "/health").status, 200);
  const auto result = server.stop();
  EXPECT_EQ(result.exit_code, 0);
  // A record that cannot be written costs one line on standard error and nothing else: the server
  // still gets ready, answers and exits with 0. The text is compared after the stop, so a second
  // complaint during shutdown would fail here too.
  EXPECT_EQ(result.err, "vesk-server: could not write " + (data / "mcp.json").string() + ": File exists\n");
  EXPECT_FALSE(fs::exists(data / "mcp.json"));
}

// The second start gets the same home and data folder while the first server holds the lock. Its
// exit code 3 differs from the 1 of bad options, so a caller can tell "already running" from a
// wrong command line.
TEST(UiServer, SecondServerOnTheFolderExitsWithThree) {
  Server first;
  // Kept to compare at the end: a refused start must not overwrite or remove the record, or
  // clients would lose the server that is still running.
  const std::string record = vesk::test::read_file(first.data() / "mcp.json");
  const auto second = run_process(server_command(first.data()), server_environment(first.home()));
  EXPECT_EQ(second.exit_code, 3);
  EXPECT_EQ(second.out, "");
  // The pid is that of the lock's holder, not of the process that prints the line.
  EXPECT_EQ(second.err,
            "VESK is already running (pid " + std::to_string(first.process().pid()) + ") on this data directory.\n");
  EXPECT_EQ(vesk::test::read_file(first.data() / "mcp.json"), record);
}

TEST(UiServer, EachShutdownTriggerEndsCleanly) {
  struct Case {
    const char* name;
    int signal_number;  // 0: close standard input
  };
  // A new server for each case, since a trigger ends the one it is used on. The signal cases run
  // with the same option, which shows that it does not get in the way of signals.
  for (const Case c : {Case{"SIGTERM", SIGTERM}, Case{"SIGINT", SIGINT}, Case{"SIGHUP", SIGHUP}, Case{"stdin end", 0}}) {
    SCOPED_TRACE(c.name);
    Server server({"--exit-on-stdin-eof"});
    ASSERT_TRUE(fs::exists(server.data() / "mcp.json"));
    if (c.signal_number != 0) server.process().signal(c.signal_number);
    // Only a server that never ends is killed at this limit; the shutdown
    // bounds itself.
    const auto result = server.process().wait(std::chrono::minutes(2));
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_FALSE(fs::exists(server.data() / "mcp.json"));
    // Shutdown takes the discovery record away but leaves the database in place.
    EXPECT_TRUE(fs::exists(server.data() / "vesk.db"));
  }
}

// Plain requests against a server without a web folder. The order of checks shows in the results:
// a repeated token is refused although no upgrade header was sent, so the query is read before the
// headers, and incomplete upgrades without a token end with 400 rather than 401, so the headers
// are judged before the token.
TEST(UiServer, FixedRoutesAndUpgradeRefusals) {
  Server server;
  // A complete, valid upgrade from which the helpers below take or replace one header, so each
  // such case has a single fault. "keep-alive, Upgrade" and "WebSocket" also show that the
  // Connection value may be a list and that the case of the Upgrade value does not matter: the
  // cases with a bad key get past both.
  const HeaderList upgrade = {{"Connection", "keep-alive, Upgrade"},
                              {"Upgrade", "WebSocket"},
                              {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="},
                              {"Sec-WebSocket-Version", "13"}};
  // Compares names exactly, case included. A name spelled differently from the list above would
  // remove nothing, and the case would send a full upgrade.
  auto without = [&](std::string_view name) {
    HeaderList headers;
    for (const auto& h : upgrade) {
      if (h.first != name) headers.push_back(h);
    }
    return headers;
  };
  // Removes the old header before adding the new one, so the request carries it once, at the end
  // of the list.
  auto with_version = [&](std::string version) {
    HeaderList headers = without("Sec-WebSocket-Version");
    headers.emplace_back("Sec-WebSocket-Version", version);
    return headers;
  };
  auto with_key = [&](std::string key) {
    HeaderList headers = without("Sec-WebSocket-Key");
    headers.emplace_back("Sec-WebSocket-Key", key);
    return headers;
  };
  // One message covers each way to miss 16 bytes: an empty key, padding one sign short or one too
  // long, a character outside the alphabet, and stray bits. For the last, 22 characters give 132
  // bits, four more than 16 bytes need, and those four must be zero: a final Q is 16 (010000) and
  // passes, a final R is 17 (010001) and does not.
  const std::string bad_key = "`Sec-WebSocket-Key` header is not 16 bytes in base64";
  struct Case {
    std::string method;
    std::string target;
    HeaderList headers;
    int status;
    std::string body;
    // Always compared, so none means that the header must be absent.
    std::optional<std::string> allow;
    // Compared only when given; none here means "not checked", unlike `allow`.
    std::optional<std::string> content_length;
  };
  const std::string ok_token = "?token=" + encoded(web_token);
  // The HEAD cases expect the length that belongs to the GET answer together with an empty body:
  // "2" for the "ok" of /health.
  const Case cases[] = {
      {"GET", "/health", {}, 200, "ok", std::nullopt, "2"},
      {"HEAD", "/health", {}, 200, "", std::nullopt, "2"},
      {"POST", "/health", {}, 405, "", "GET,HEAD", "0"},
      {"DELETE", "/agent", {}, 405, "", "GET,HEAD", "0"},
      {"GET", "/ws", {}, 400, "Connection header did not include 'upgrade'", std::nullopt, std::nullopt},
      {"GET", "/ws" + ok_token, {}, 400, "Connection header did not include 'upgrade'", std::nullopt, std::nullopt},
      {"HEAD", "/ws", {}, 405, "", std::nullopt, "28"},
      {"GET", "/ws", without("Upgrade"), 400, "`Upgrade` header did not include 'websocket'", std::nullopt,
       std::nullopt},
      {"GET", "/ws", without("Sec-WebSocket-Key"), 400, "`Sec-WebSocket-Key` header missing", std::nullopt,
       std::nullopt},
      {"GET", "/ws", with_key(""), 400, bad_key, std::nullopt, std::nullopt},
      {"GET", "/ws", with_key("dGhlIHNhbXBsZSBub25jZQ="), 400, bad_key, std::nullopt, std::nullopt},
      {"GET", "/ws", with_key("dGhlIHNhbXBsZSBub25jZR=="), 400, bad_key, std::nullopt, std::nullopt},
      {"GET", "/agent", with_key("dGhlIHNhbXBsZSBub25j*Q=="), 400, bad_key, std::nullopt, std::nullopt},
      {"GET", "/agent", with_key("dGhlIHNhbXBsZSBub25jZQ==="), 400, bad_key, std::nullopt, std::nullopt},
      {"GET", "/agent", with_version("12"), 400, "`Sec-WebSocket-Version` header did not include '13'", std::nullopt,
       std::nullopt},
      {"GET", "/ws?token=a&token=a", {}, 400, "Failed to deserialize query string: duplicate field `token`",
       std::nullopt, std::nullopt},
      {"GET", "/", {}, 404, "", std::nullopt, "0"},
      {"GET", "/index.html", {}, 404, "", std::nullopt, "0"},
      {"GET", "/ws/", upgrade, 404, "", std::nullopt, "0"},
      {"GET", "/Health", {}, 404, "", std::nullopt, "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    const auto reply = http_request(server.port(), c.method, c.target, c.headers);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.body);
    EXPECT_EQ(reply.header("Allow"), c.allow);
    if (c.content_length) {
      EXPECT_EQ(reply.header("Content-Length"), c.content_length);
    }
    // Without a web folder an unknown path is answered bare. With one, even a 404 carries a
    // Content-Security-Policy, as the WebFolder tests show.
    if (c.status == 404) {
      EXPECT_EQ(reply.headers.size(), 1u) << "only Content-Length";
    }
  }
}

// Expects the origin to be judged first: a foreign origin with a wrong token gives 403, a local
// origin with the same wrong token 401. A repeated token is neither of these but a malformed
// query, 400.
TEST(UiServer, SocketRoutesCheckOriginThenToken) {
  Server server;
  const std::string agent_token = server.discovery_token();
  // Stops the test if the record gave no token; discovery_token() returns an empty text then, and
  // the agent cases would fail for a misleading reason.
  ASSERT_EQ(agent_token.size(), 48u);
  const std::string web = encoded(web_token);
  const std::optional<std::string> none;
  struct Case {
    std::string target;
    std::optional<std::string> origin;
    int status;
  };
  // A missing Origin passes, while an empty one is refused. Origins must match as written: a
  // trailing slash or upper-case host is enough for 403. The two tokens are not interchangeable,
  // each gives 401 on the other's route, and a token one character short or long fails too, so
  // neither a prefix nor an extension is accepted.
  const Case cases[] = {
      {"/ws?token=" + web, none, 101},
      {"/ws?token=" + web, "http://localhost:5173", 101},
      {"/ws?token=" + web, "file://", 101},
      {"/ws?token=" + web, "http://[::1]:8080", 101},
      {"/ws?other=1&token=" + web, "https://127.0.0.1", 101},
      {"/agent?token=" + agent_token, none, 101},
      {"/ws?token=" + web, "http://localhost:5173/", 403},
      {"/ws?token=" + web, "http://LOCALHOST", 403},
      {"/ws?token=" + web, "http://example.com", 403},
      {"/ws?token=" + web, "null", 403},
      {"/ws?token=" + web, "", 403},
      {"/ws?token=" + web, "http://localhost:5173\xc3\xa9", 403},
      {"/ws?token=wrong", "http://example.com", 403},
      {"/agent?token=" + agent_token, "ws://localhost", 403},
      {"/ws?token=wrong", "http://localhost", 401},
      {"/ws?token=" + agent_token, none, 401},
      {"/agent?token=" + web, none, 401},
      {"/ws?token=" + web.substr(0, web.size() - 1), none, 401},
      {"/ws?token=" + web + "x", none, 401},
      {"/ws?token=", none, 401},
      {"/ws", none, 401},
      {"/ws?token=" + web_token, none, 401},  // the plus sign reads as a blank
      {"/ws?token=" + web + "&token=" + web, none, 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target + " origin " + c.origin.value_or("(none)"));
    const auto attempt = open_web_socket(server.port(), c.target, c.origin);
    EXPECT_EQ(attempt.status, c.status);
    if (c.status == 401 || c.status == 403) {
      EXPECT_EQ(attempt.body, "");
    }
  }
}


// All frames go over one connection, which shows that a refused frame does not end it. Replies are
// read one for each frame, so a missing or additional reply would shift every later comparison.
TEST(UiServer, UiSocketAnswersEachFrame) {
  Server server;
  vesk::test::WsClient client(server.port(), "/ws?token=" + encoded(web_token));
  // Puts `message` into the JSON text as it is. A message with quotes must come already escaped,
  // as the case with the id "7" does.
  auto refusal = [](std::uint64_t id, const std::string& message) {
    return R"({"id":)" + std::to_string(id) + R"(,"ok":false,"error":{"kind":"badRequest","message":")" + message +
           R"(","hint":null,"detail":null}})";
  };
  struct Case {
    std::string frame;
    bool binary;
    std::string reply;
  };
  // Requests may be objects with their keys in either order or an array of id and method.
  // 18446744073709551615 is 2^64-1, the largest id, and must come back without rounding. Where no
  // valid id was read the reply carries 0: the binary frame holds id 5 and the doubled key 6 and
  // 7, yet all are answered with 0, so a client cannot match these refusals to a request.
  const Case cases[] = {
      {R"({"id":5,"method":"listTabs","params":{}})", false, refusal(5, "Unknown method listTabs")},
      {R"({"method":"listTabs","id":6})", false, refusal(6, "Unknown method listTabs")},
      {R"([18446744073709551615,"listTabs"])", false, refusal(18446744073709551615ULL, "Unknown method listTabs")},
      {R"({"id":5,"method":"listTabs"})", true, refusal(0, "Binary frames are not supported; send JSON text")},
      {"{}", false, refusal(0, "Not a request: missing field `id`")},
      {R"({"id":-1,"method":"listTabs"})", false, refusal(0, "Not a request: field `id`: invalid number")},
      {R"({"id":1.5,"method":"listTabs"})", false, refusal(0, "Not a request: field `id`: invalid number")},
      {R"({"id":"7","method":"listTabs"})", false,
       refusal(0, R"(Not a request: field `id`: invalid type: string \"7\", expected u64)")},
      {R"({"id":6,"id":7,"method":"listTabs"})", false, refusal(0, "Not a request: duplicate field `id`")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frame);
    if (c.binary) {
      client.send_binary(c.frame);
    } else {
      client.send_text(c.frame);
    }
    EXPECT_EQ(client.read_text(), c.reply);
  }
  // A ping is answered by the socket layer alone: the next message is the
  // next request's reply.
  client.ping();
  // "ping" is a method name here and has nothing to do with the ping frame before it. If that
  // frame had produced a text message, it would be read in place of this reply.
  client.send_text(R"({"id":8,"method":"ping"})");
  EXPECT_EQ(client.read_text(), refusal(8, "Unknown method ping"));
}

// Gives each test its own web folder and server. The web folder lies inside `outside_`, next to
// secret.txt, so a path that climbs one level points at a file that really exists, and a 404 for
// it shows a refusal rather than a missing file.
class WebFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    web_ = outside_.path() / "web";
    fs::create_directories(web_ / "assets");
    fs::create_directories(web_ / "docs");
    write(web_ / "index.html", index_);
    write(web_ / "assets" / "app.js", app_);
    write(web_ / "docs" / "readme.txt", "docs");
    // Present on disk, so the 404 for "/.env" comes from its name.
    write(web_ / ".env", "SECRET=1");
    write(web_ / "empty.txt", "");
    // Letters in a cycle of 26, so that a slice taken at the wrong offset differs: offset 0 holds
    // 'a', and offset 900 holds 'q', as 900 % 26 is 16.
    for (int i = 0; i < 1000; ++i) thousand_.push_back(static_cast<char>('a' + i % 26));
    write(web_ / "data.txt", thousand_);
    write(outside_.path() / "secret.txt", "outside");
    // Two links with opposite outcomes: this one leads out of the web folder and is answered with
    // 404, the next one stays inside and is served.
    fs::create_symlink(outside_.path() / "secret.txt", web_ / "escape.txt");
    fs::create_symlink(web_ / "assets" / "app.js", web_ / "alias.js");
    server_ = std::make_unique<Server>(std::vector<std::string>{"--web", web_.string()});
  }

  // The stream is a temporary that closes at the end of the statement, so the content is on disk
  // before the next step, whether that is the server's start or a request.
  static void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

  vesk::test::TempDir outside_;
  fs::path web_;
  const std::string index_ = "<!doctype html><title>VESK</title>";
  const std::string app_ = "console.log('app');";
  std::string thousand_;
  // Declared last and therefore destroyed first, before the folder it serves.
  std::unique_ptr<Server> server_;
};

// Paths that match no file get index.html, so that the front end can do its own routing
// ("/settings/theme"), and so does a plain folder such as "/docs". Below "/assets" a miss is a 404
// instead. Paths that climb, hide or fail to decode are also 404 and never fall back to the index,
// even "/x/../assets/app.js", which would end inside the folder.
TEST_F(WebFolder, RequestsTable) {
  const std::string html = "text/html; charset=utf-8";
  const std::string js = "text/javascript; charset=utf-8";
  const std::string text = "text/plain; charset=utf-8";
  // Follows the path after decoding and tidying, not the file behind it: "/assets%2Fapp.js" and
  // "/./assets/app.js" get it, while "/alias.js", a link to the same file, gets "no-cache".
  const std::string immutable = "public, max-age=31536000, immutable";
  const std::optional<std::string> none;
  struct Case {
    std::string method;
    std::string path;
    std::optional<std::string> range;
    int status;
    std::optional<std::string> type;  // none: a 404 or 405 without file headers
    std::optional<std::string> cache;
    std::optional<std::string> content_range;
    std::string length;
    std::string body;
  };
  const std::string& t = thousand_;
  // Range rows use the 1000 bytes of data.txt. "bytes=-100" means the last 100, so 1000 - 100
  // gives 900-999; "bytes=0-5000" is cut to 0-999. A start at or past the end, an empty suffix and
  // a reversed pair give 416. Several ranges, another unit or a form without a dash are ignored
  // and the whole file comes with 200.
  const Case cases[] = {
      {"GET", "/", none, 200, html, "no-cache", none, std::to_string(index_.size()), index_},
      {"GET", "/settings/theme", none, 200, html, "no-cache", none, std::to_string(index_.size()), index_},
      {"GET", "/docs", none, 200, html, "no-cache", none, std::to_string(index_.size()), index_},
      {"GET", "/assets/app.js", none, 200, js, immutable, none, std::to_string(app_.size()), app_},
      {"GET", "/./assets/app.js", none, 200, js, immutable, none, std::to_string(app_.size()), app_},
      {"GET", "/assets%2Fapp.js", none, 200, js, immutable, none, std::to_string(app_.size()), app_},
      {"GET", "/alias.js", none, 200, js, "no-cache", none, std::to_string(app_.size()), app_},
      {"GET", "/assets/missing.js", none, 404, none, none, none, "0", ""},
      {"GET", "/assets", none, 404, none, none, none, "0", ""},
      {"GET", "/x/../assets/app.js", none, 404, none, none, none, "0", ""},
      {"GET", "/../secret.txt", none, 404, none, none, none, "0", ""},
      {"GET", "/%2e%2e/secret.txt", none, 404, none, none, none, "0", ""},
      {"GET", "/%2e%2e%2fsecret.txt", none, 404, none, none, none, "0", ""},
      {"GET", "/docs/..%2f..%2fsecret.txt", none, 404, none, none, none, "0", ""},
      {"GET", "/a%5Cb", none, 404, none, none, none, "0", ""},
      {"GET", "/index.html%00.js", none, 404, none, none, none, "0", ""},
      {"GET", "//etc/passwd", none, 404, none, none, none, "0", ""},
      {"GET", "/.env", none, 404, none, none, none, "0", ""},
      {"GET", "/a/%zz", none, 404, none, none, none, "0", ""},
      {"GET", "/escape.txt", none, 404, none, none, none, "0", ""},
      {"POST", "/index.html", none, 405, none, none, none, "0", ""},
      {"GET", "/data.txt", "bytes=0-99", 206, text, "no-cache", "bytes 0-99/1000", "100", t.substr(0, 100)},
      {"GET", "/data.txt", "bytes=-100", 206, text, "no-cache", "bytes 900-999/1000", "100", t.substr(900)},
      {"GET", "/data.txt", "bytes=900-", 206, text, "no-cache", "bytes 900-999/1000", "100", t.substr(900)},
      {"GET", "/data.txt", "bytes=0-5000", 206, text, "no-cache", "bytes 0-999/1000", "1000", t},
      {"GET", "/data.txt", "bytes=1000-", 416, text, "no-cache", "bytes */1000", "0", ""},
      {"GET", "/data.txt", "bytes=-0", 416, text, "no-cache", "bytes */1000", "0", ""},
      {"GET", "/data.txt", "bytes=5-3", 416, text, "no-cache", "bytes */1000", "0", ""},
      {"GET", "/data.txt", "bytes=0-1,5-6", 200, text, "no-cache", none, "1000", t},
      {"GET", "/data.txt", "items=0-5", 200, text, "no-cache", none, "1000", t},
      {"GET", "/data.txt", "bytes=5", 200, text, "no-cache", none, "1000", t},
      {"GET", "/empty.txt", "bytes=0-0", 416, text, "no-cache", "bytes */0", "0", ""},
      {"HEAD", "/data.txt", none, 200, text, "no-cache", none, "1000", ""},
      {"HEAD", "/data.txt", "bytes=0-99", 206, text, "no-cache", "bytes 0-99/1000", "100", ""},
      {"HEAD", "/assets/app.js", none, 200, js, immutable, none, std::to_string(app_.size()), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path + " " + c.range.value_or(""));
    HeaderList headers;
    if (c.range) headers.emplace_back("Range", *c.range);
    const auto reply = http_request(server_->port(), c.method, c.path, headers);
    EXPECT_EQ(reply.status, c.status);
    // These comparisons are between optionals, so `none` in the table demands that the header is
    // absent.
    EXPECT_EQ(reply.header("Content-Type"), c.type);
    EXPECT_EQ(reply.header("Cache-Control"), c.cache);
    EXPECT_EQ(reply.header("Content-Range"), c.content_range);
    EXPECT_EQ(reply.header("Content-Length"), c.length);
    EXPECT_EQ(reply.body, c.body);
    // Demanded on every row, errors included; the exact text is compared once after the loop. The
    // two headers below it belong to file answers alone, which `type` marks.
    EXPECT_TRUE(reply.header("Content-Security-Policy").has_value());
    EXPECT_EQ(reply.header("X-Content-Type-Options"), c.type ? std::optional<std::string>("nosniff") : none);
    EXPECT_EQ(reply.header("Accept-Ranges"), c.type ? std::optional<std::string>("bytes") : none);
  }
  EXPECT_EQ(http_request(server_->port(), "GET", "/").header("Content-Security-Policy"),
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
            "font-src 'self' data:; connect-src 'self' ws://127.0.0.1:* ws://localhost:*; object-src 'none'; "
            "base-uri 'none'; frame-src 'none'; frame-ancestors 'none'; form-action 'none'");
}

// The file is added after the server has started, so the server has to look at the folder when a
// request comes and not keep a list from its start.
TEST_F(WebFolder, FileLargerThanOnePieceArrivesWholeAndInRanges) {
  std::string big;
  // Repeats every 251 bytes, which does not divide powers of two: a block lost, doubled or swapped
  // at 65536 shows, since that byte is 175 where byte 0 is 0.
  for (int i = 0; i < 200000; ++i) big.push_back(static_cast<char>(i * 7 % 251));
  write(web_ / "big.bin", big);
  struct Case {
    std::optional<std::string> range;
    std::string body;
  };
  // The first range crosses both 65536 and 131072. Its end is inclusive, hence the + 1: 65551
  // bytes. The suffix form starts at 200000 - 70000 = 130000.
  const Case cases[] = {
      {std::nullopt, big},
      {"bytes=65530-131080", big.substr(65530, 131080 - 65530 + 1)},
      {"bytes=-70000", big.substr(200000 - 70000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range.value_or("whole"));
    HeaderList headers;
    if (c.range) headers.emplace_back("Range", *c.range);
    const auto reply = http_request(server_->port(), "GET", "/big.bin", headers);
    EXPECT_EQ(reply.header("Content-Length"), std::to_string(c.body.size()));
    // Compared inside EXPECT_TRUE so that a failure does not print up to 200000 bytes of binary.
    EXPECT_TRUE(reply.body == c.body);
  }
}

TEST_F(WebFolder, FixedRoutesStayAheadOfTheFiles) {
  // With the file in place, a server that looked in the folder first would send this text instead
  // of "ok".
  write(web_ / "health", "a file named health");
  EXPECT_EQ(http_request(server_->port(), "GET", "/health").body, "ok");
}

// Starts a server whose own data folder does not exist yet, beside an older folder with an open
// database, and checks that the copy holds the rows while the source stays as it was.
TEST(UiServer, OlderFolderCopyKeepsRowsStillInTheLog) {
  vesk::test::TempDir home;
  const fs::path support = home.path() / "Library" / "Application Support";
  const fs::path older = support / "Harrowfin";
  fs::create_directories(older);
  std::ofstream(older / "keymap.json") << "{}";

  // A writer that keeps its log: the rows live only in "-wal" while the copy runs.
  vesk::test::RawDb writer(older / "harrowfin.db");
  // Turning automatic checkpoints off keeps SQLite from moving the rows into the main file.
  // `writer` must also stay open until the copy is done, as closing the last connection would
  // checkpoint the log.
  writer.exec("PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;");
  // The first step of the state database, with rows of its own.
  writer.exec(
      "CREATE TABLE connections (id TEXT PRIMARY KEY, name TEXT NOT NULL, label TEXT, env TEXT NOT NULL,"
      " engine TEXT NOT NULL, host TEXT NOT NULL DEFAULT '', port INTEGER, username TEXT NOT NULL DEFAULT '',"
      " \"database\" TEXT, file TEXT, ssl TEXT NOT NULL DEFAULT 'prefer', read_only INTEGER NOT NULL DEFAULT 0,"
      " position INTEGER NOT NULL DEFAULT 0);"
      "CREATE TABLE ui_state (key TEXT PRIMARY KEY, value TEXT NOT NULL); PRAGMA user_version = 1;");
  writer.exec("INSERT INTO ui_state VALUES ('note.one', 'one'), ('note.two', 'two');");
  // Guards the point of the test: with an empty log, a copy of the main file alone would pass as
  // well.
  ASSERT_GT(fs::file_size(older / "harrowfin.db-wal"), 0u);

  auto options = server_environment(home.path());
  // The first argument only tells the helper where to look. The command has no "--data-dir", so
  // the server must find this folder itself from HOME.
  Server server(support / "VESK", {VESK_BINARY, "--token", web_token}, options);
  ASSERT_NE(server.port(), 0);
  const auto result = server.stop();
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.err, "vesk-server: copied your data from " + older.string() + " (the old folder is untouched)\n");
  EXPECT_EQ(vesk::test::read_file(support / "VESK" / "keymap.json"), "{}");

  vesk::test::RawDb copy(support / "VESK" / "vesk.db");
  // Filters by key because the server may keep rows of its own in this table.
  EXPECT_EQ(copy.rows("SELECT value FROM ui_state WHERE key LIKE 'note.%' ORDER BY value"),
            (std::vector<std::string>{"one", "two"}));
  // Read through the connection that has been open all along: the source still has its two rows
  // and nothing was added to it.
  EXPECT_EQ(writer.rows("SELECT count(*) FROM ui_state"), std::vector<std::string>{"2"});
}

}  // namespace

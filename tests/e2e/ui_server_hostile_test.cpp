// The UI server against clients that misbehave and local users who are not
// its owner: silent and dead sockets, frames sent with the upgrade, time
// limits and the connection cap, a listener killed from outside, and data
// folders that someone else could write.

#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "e2e/ui_server_process.h"
#include "support/files.h"
#include "support/http_client.h"
#include "support/peak_memory.h"
#include "support/raw_connection.h"
#include "support/temp_dir.h"
#include "support/ws_client.h"

namespace {

namespace fs = std::filesystem;
using vesk::test::encoded;
using vesk::test::ProcessOptions;
using vesk::test::RawConnection;
using vesk::test::run_process;
using vesk::test::server_command;
using vesk::test::server_environment;
using vesk::test::UiServerProcess;
using vesk::test::web_token;

std::string unknown_method_reply(std::uint64_t id, const std::string& method) {
  return R"({"id":)" + std::to_string(id) + R"(,"ok":false,"error":{"kind":"badRequest","message":"Unknown method )" +
         method + R"(","hint":null,"detail":null}})";
}

ProcessOptions with_test_limits(const fs::path& home, std::map<std::string, std::string> limits) {
  ProcessOptions options = server_environment(home);
  options.env["VESK_E2E"] = "1";
  options.env.insert(limits.begin(), limits.end());
  return options;
}

std::string upgrade_request(std::uint16_t port) {
  return "GET /ws?token=" + encoded(web_token) + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
         "Sec-WebSocket-Version: 13\r\n\r\n";
}

// A client's text frame: final, masked, payload under 64 KB.
std::string masked_text_frame(std::string_view text) {
  const unsigned char mask[4] = {0x12, 0x34, 0x56, 0x78};
  std::string frame;
  frame.push_back(static_cast<char>(0x81));
  if (text.size() < 126) {
    frame.push_back(static_cast<char>(0x80 | text.size()));
  } else {
    frame.push_back(static_cast<char>(0x80 | 126));
    frame.push_back(static_cast<char>(text.size() >> 8));
    frame.push_back(static_cast<char>(text.size() & 0xFF));
  }
  for (const unsigned char m : mask) frame.push_back(static_cast<char>(m));
  for (std::size_t i = 0; i < text.size(); ++i) frame.push_back(static_cast<char>(text[i] ^ mask[i % 4]));
  return frame;
}

// The server's first text frame in `bytes` (server frames are unmasked):
// its payload and whether it ends its message; none when no whole text
// frame is there yet. The tunnel list that a session pushes on its own is
// passed over.
struct TextFrame {
  std::string payload;
  bool final = false;
};

std::optional<TextFrame> first_frame(std::string_view bytes) {
  while (bytes.size() >= 2) {
    const bool final = (static_cast<unsigned char>(bytes[0]) & 0x80) != 0;
    const auto opcode = static_cast<unsigned char>(bytes[0]) & 0x0F;
    std::size_t length = static_cast<unsigned char>(bytes[1]) & 0x7F;
    std::size_t header = 2;
    if (length == 126) {
      if (bytes.size() < 4) return std::nullopt;
      length = (static_cast<unsigned char>(bytes[2]) << 8) | static_cast<unsigned char>(bytes[3]);
      header = 4;
    } else if (length == 127) {
      return std::nullopt;
    }
    if (bytes.size() < header + length) return std::nullopt;
    const std::string_view payload = bytes.substr(header, length);
    if (opcode == 0x1 && !payload.starts_with(R"({"scope":"*","event":"tunnels",)")) {
      return TextFrame{std::string(payload), final};
    }
    bytes.remove_prefix(header + length);
  }
  return std::nullopt;
}

std::optional<std::string> first_text_frame(std::string_view bytes) {
  auto frame = first_frame(bytes);
  if (!frame) return std::nullopt;
  return std::move(frame->payload);
}

// The open sockets of a process, as its descriptor table shows them.
std::size_t open_sockets(pid_t pid) {
  std::size_t count = 0;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    std::error_code ec;
    if (fs::read_symlink(entry.path(), ec).string().starts_with("socket:")) ++count;
  }
  return count;
}

// Shuts down the process's listening socket on `port` through a copy of
// its descriptor, as another program with the right to could.
bool kill_listener(pid_t pid, std::uint16_t port) {
  const int process = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (process < 0) return false;
  bool done = false;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    const int number = std::stoi(entry.path().filename().string());
    const int copy = static_cast<int>(::syscall(SYS_pidfd_getfd, process, number, 0));
    if (copy < 0) continue;
    sockaddr_in address{};
    socklen_t size = sizeof address;
    int listening = 0;
    socklen_t flag_size = sizeof listening;
    if (::getsockname(copy, reinterpret_cast<sockaddr*>(&address), &size) == 0 && address.sin_family == AF_INET &&
        ntohs(address.sin_port) == port && ::getsockopt(copy, SOL_SOCKET, SO_ACCEPTCONN, &listening, &flag_size) == 0 &&
        listening != 0) {
      done = ::shutdown(copy, SHUT_RDWR) == 0;
    }
    ::close(copy);
  }
  ::close(process);
  return done;
}

TEST(UiServerHostile, SilentSocketStaysWhilePingsAreAnsweredAndADeadPeerIsCut) {
  vesk::test::TempDir home;
  UiServerProcess server(home.path() / "data", server_command(home.path() / "data"),
                         with_test_limits(home.path(), {{"VESK_SOCKET_SILENCE_MS", "300"}}));
  ASSERT_NE(server.port(), 0);

  // Four pings come at half the silence limit each: the client has been
  // silent for twice the limit before it asks.
  vesk::test::WsClient client(server.port(), "/ws?token=" + encoded(web_token));
  EXPECT_EQ(client.send_after_pings(R"({"id":3,"method":"slowQuery"})", 4), unknown_method_reply(3, "slowQuery"));

  // A peer that answers nothing is cut soon after the limit.
  RawConnection dead(server.port());
  dead.send(upgrade_request(server.port()));
  ASSERT_TRUE(dead.read_until("\r\n\r\n"));
  EXPECT_TRUE(dead.read_until_closed());
}

TEST(UiServerHostile, FrameSentWithTheUpgradeIsAnswered) {
  UiServerProcess server;
  ASSERT_NE(server.port(), 0);
  RawConnection raw(server.port());
  raw.send(upgrade_request(server.port()) + masked_text_frame(R"({"id":9,"method":"early"})"));
  const auto head = raw.read_until("\r\n\r\n");
  ASSERT_TRUE(head);
  EXPECT_TRUE(head->starts_with("HTTP/1.1 101 ")) << *head;
  std::optional<std::string> reply;
  while (!(reply = first_text_frame(raw.pending())) && raw.read_more()) {
  }
  EXPECT_EQ(reply, unknown_method_reply(9, "early"));
}

// A reply far larger than a network write still leaves as one final frame:
// the front end and agents never see a message cut into pieces.
TEST(UiServerHostile, LongReplyIsOneFrame) {
  UiServerProcess server;
  ASSERT_NE(server.port(), 0);
  RawConnection raw(server.port());
  const std::string method(6'000, 'x');
  raw.send(upgrade_request(server.port()) +
           masked_text_frame(R"({"id":4,"method":")" + method + R"("})"));
  ASSERT_TRUE(raw.read_until("\r\n\r\n"));
  std::optional<TextFrame> reply;
  while (!(reply = first_frame(raw.pending())) && raw.read_more()) {
  }
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->final);
  const std::string whole = unknown_method_reply(4, method);
  EXPECT_EQ(reply->payload.size(), whole.size());
  EXPECT_TRUE(reply->payload == whole);
}

TEST(UiServerHostile, ConnectionsThatDoNotFinishOrDoNotReadEndAtTheTimeLimit) {
  vesk::test::TempDir home;
  const fs::path web = home.path() / "web";
  fs::create_directories(web);
  vesk::test::write_file(web / "index.html", "<!doctype html>");
  vesk::test::write_file(web / "large.bin", std::string(32 * 1024 * 1024, 'x'));
  UiServerProcess server(home.path() / "data", server_command(home.path() / "data", {"--web", web.string()}),
                         with_test_limits(home.path(), {{"VESK_HTTP_REQUEST_TIME_MS", "300"}}));
  ASSERT_NE(server.port(), 0);
  const std::size_t sockets_before = open_sockets(server.process().pid());

  struct Client {
    const char* name;
    std::string sent;
    std::size_t copies;
  };
  const std::string health = "GET /health HTTP/1.1\r\nHost: x\r\n\r\n";
  const Client kinds[] = {
      {"says nothing", "", 20},
      {"never ends its headers", "GET /health HTTP/1.1\r\nHost: x\r\n", 20},
      {"idles after a keep-alive answer", health, 20},
      {"asks for a large file and never reads", "GET /large.bin HTTP/1.1\r\nHost: x\r\n\r\n", 4},
  };
  std::vector<std::pair<const char*, std::unique_ptr<RawConnection>>> clients;
  for (const Client& kind : kinds) {
    for (std::size_t i = 0; i < kind.copies; ++i) {
      auto client = std::make_unique<RawConnection>(server.port());
      if (!kind.sent.empty()) client->send(kind.sent);
      clients.emplace_back(kind.name, std::move(client));
    }
  }
  // One deadline for all, so a server that keeps them open fails in seconds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (auto& [name, client] : clients) {
    SCOPED_TRACE(name);
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    EXPECT_TRUE(client->read_until_closed(std::max(left, std::chrono::milliseconds(1))));
  }
  // Every connection's descriptor is gone with it.
  EXPECT_EQ(open_sockets(server.process().pid()), sockets_before);
  EXPECT_EQ(vesk::test::http_request(server.port(), "GET", "/health").status, 200);
}

TEST(UiServerHostile, ConnectionsOverTheCapAreAnsweredAndShutdownStillCleansUp) {
  vesk::test::TempDir home;
  const fs::path data = home.path() / "data";
  // 128 descriptors: the cap leaves a quarter of them to the server.
  std::vector<std::string> argv = {"/usr/bin/prlimit", "--nofile=128:128", "--"};
  const auto command = server_command(data);
  argv.insert(argv.end(), command.begin(), command.end());
  UiServerProcess server(data, argv, server_environment(home.path()));
  ASSERT_NE(server.port(), 0);

  std::vector<std::unique_ptr<RawConnection>> idle;
  for (int i = 0; i < 120; ++i) idle.push_back(std::make_unique<RawConnection>(server.port()));
  RawConnection extra(server.port());
  extra.send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n");
  const auto refused = extra.read_until_closed();
  ASSERT_TRUE(refused);
  EXPECT_TRUE(refused->starts_with("HTTP/1.1 503 ")) << *refused;

  // Places come back as connections end: the server never stops accepting.
  // Each closed connection frees its place once the server has seen it go;
  // there is no signal of that to wait on but the answer itself.
  idle.clear();
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (status != 200 && std::chrono::steady_clock::now() < deadline) {
    status = vesk::test::http_request(server.port(), "GET", "/health").status;
  }
  EXPECT_EQ(status, 200);

  for (int i = 0; i < 120; ++i) idle.push_back(std::make_unique<RawConnection>(server.port()));
  const auto result = server.stop();
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_FALSE(fs::exists(data / "mcp.json"));
  // The lock went with the process: another server starts on the folder.
  UiServerProcess next(data, server_command(data), server_environment(home.path()));
  EXPECT_NE(next.port(), 0);
}

TEST(UiServerHostile, ListenerKilledFromOutsideEndsWithOne) {
  UiServerProcess server;
  ASSERT_NE(server.port(), 0);
  ASSERT_TRUE(kill_listener(server.process().pid(), server.port())) << "pidfd_getfd: " << std::strerror(errno);
  const auto result = server.process().wait();
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.err, "vesk-server: serve failed: Invalid argument\n");
  EXPECT_FALSE(fs::exists(server.data() / "mcp.json"));
}

// Folders below a temporary folder that the test makes as another user
// would, or shares with everyone.
class PlantedDataFolder : public ::testing::Test {
 protected:
  static uid_t nobody() { return ::getpwnam("nobody")->pw_uid; }

  static void own_by_nobody(const fs::path& path) {
    ASSERT_EQ(::chown(path.c_str(), nobody(), static_cast<gid_t>(-1)), 0) << std::strerror(errno);
  }

  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make another user's folders";
  }

  vesk::test::TempDir tmp_;
};

TEST_F(PlantedDataFolder, FolderOthersCouldWriteStopsStartUp) {
  const fs::path home = tmp_.path() / "home";
  const fs::path given = tmp_.path() / "given";
  const fs::path support = home / "Library" / "Application Support";
  struct Case {
    const char* name;
    std::function<void()> plant;
    std::vector<std::string> args;  // after the token
    std::string err;
  };
  const Case cases[] = {
      {"given folder of another user", [&] { fs::create_directories(given); own_by_nobody(given); },
       {"--data-dir", given.string()},
       "Error: the folder " + given.string() + " belongs to another user (uid " + std::to_string(nobody()) +
           "); the data folder must be yours alone\n"},
      {"given folder everyone may write",
       [&] {
         fs::create_directories(given);
         fs::permissions(given, fs::perms::all);
       },
       {"--data-dir", given.string()},
       "Error: the folder " + given.string() +
           " can be written by other users (mode 0777); the data folder must be yours alone\n"},
      {"given folder is a link", [&] {
         fs::create_directories(tmp_.path() / "real");
         fs::create_directory_symlink(tmp_.path() / "real", given);
       },
       {"--data-dir", given.string()}, "Error: the path " + given.string() + " is not a folder\n"},
      {"a level made first by another user",
       [&] {
         fs::create_directories(home / "Library");
         own_by_nobody(home / "Library");
       },
       {},
       "Error: the folder " + (home / "Library").string() + " belongs to another user (uid " +
           std::to_string(nobody()) + "); the data folder must be yours alone\n"},
      {"the last level open to the group",
       [&] {
         fs::create_directories(support / "VESK");
         fs::permissions(support / "VESK", fs::perms::owner_all | fs::perms::group_all);
       },
       {},
       "Error: the folder " + (support / "VESK").string() +
           " can be written by other users (mode 0770); the data folder must be yours alone\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home);
    fs::remove_all(given);
    fs::create_directories(home);
    c.plant();
    std::vector<std::string> argv = {VESK_BINARY, "--token", web_token};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto options = server_environment(home);
    options.limit = std::chrono::seconds(10);
    const auto result = run_process(argv, options);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.err);
    EXPECT_FALSE(fs::exists(given / "vesk.db"));
    EXPECT_FALSE(fs::exists(support / "VESK" / "vesk.db"));
  }
}

TEST_F(PlantedDataFolder, EmptyHomeIsTheAccountsHomeNeverTheSharedTemporaryFolder) {
  // A temporary folder shared like /tmp, where the old fallback made the tree.
  const fs::path shared = tmp_.path() / "shared";
  fs::create_directories(shared);
  fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
  fs::permissions(tmp_.path(), fs::perms::owner_all | fs::perms::others_exec);
  const std::string account_home = ::getpwnam("nobody")->pw_dir;

  ProcessOptions options;
  options.env = {{"HOME", ""}, {"TMPDIR", shared.string()}, {"PATH", "/usr/bin:/bin"}};
  options.limit = std::chrono::seconds(10);
  const auto result = run_process({"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--",
                                   VESK_BINARY, "--token", web_token},
                                  options);
  EXPECT_NE(result.exit_code, 0);
  EXPECT_NE(result.err.find(account_home), std::string::npos) << result.err;
  EXPECT_TRUE(fs::is_empty(shared));
}

TEST(UiServerDataFolder, LockFileLinkIsNeverFollowed) {
  vesk::test::TempDir home;
  const fs::path data = home.path() / "data";
  fs::create_directories(data);
  fs::permissions(data, fs::perms::owner_all);
  vesk::test::write_file(home.path() / "precious", "keep me");
  fs::create_symlink(home.path() / "precious", data / "instance.lock");

  UiServerProcess server(data, server_command(data), server_environment(home.path()));
  ASSERT_NE(server.port(), 0);
  const auto result = server.stop();
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.err, "VESK could not take its instance lock: Too many levels of symbolic links\n");
  EXPECT_EQ(vesk::test::read_file(home.path() / "precious"), "keep me");
}

}  // namespace

namespace {

// Sends `head`, then `filler` over and over: true once the server has
// closed the connection, false when `most` bytes went without that.
bool closed_while_sending(std::uint16_t port, const std::string& head, char filler, std::size_t most) {
  RawConnection client(port);
  const std::string piece(64 * 1024, filler);
  try {
    client.send(head);
    for (std::size_t sent = 0; sent < most; sent += piece.size()) client.send(piece);
  } catch (const std::system_error&) {
    return true;
  }
  return false;
}

}  // namespace

TEST(UiServerHostile, FramingThatNeverEndsClosesItsConnectionWithinTheRequestBound) {
  vesk::test::TempDir home;
  UiServerProcess server(home.path() / "data", server_command(home.path() / "data"), server_environment(home.path()));
  ASSERT_NE(server.port(), 0);
  const pid_t pid = server.process().pid();
  const std::size_t peak_before = vesk::test::peak_resident_bytes_of(pid);

  const std::string chunked = " HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
  struct Form {
    const char* name;
    std::string head;
    char filler;
  };
  const Form forms[] = {
      {"an endless chunk extension", "POST /health" + chunked + "1;a=", 'a'},
      {"an endless chunk extension on the socket route", "GET /ws" + chunked + "1;a=", 'a'},
      {"an endless trailer", "POST /health" + chunked + "0\r\nX-Trail: ", 'a'},
      {"a chunk size of endless leading zeros", "POST /health" + chunked, '0'},
  };
  // Far more than the server may hold of one request, so that a server
  // keeping the bytes would show it in its memory.
  constexpr std::size_t most = 512 * 1024 * 1024;
  for (const Form& form : forms) {
    SCOPED_TRACE(form.name);
    EXPECT_TRUE(closed_while_sending(server.port(), form.head, form.filler, most));
    EXPECT_EQ(vesk::test::http_request(server.port(), "GET", "/health").status, 200);
  }
  // Generous: the bound is one request's header and body, about 1 MiB.
  EXPECT_LT(vesk::test::peak_resident_bytes_of(pid) - peak_before, std::size_t{256} * 1024 * 1024);

  // A request within the bound is still read and answered.
  RawConnection small(server.port());
  small.send("POST /health HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello");
  const auto answer = small.read_until_closed();
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->starts_with("HTTP/1.1 405")) << *answer;
  EXPECT_NE(answer->find("Allow: GET,HEAD"), std::string::npos) << *answer;
}

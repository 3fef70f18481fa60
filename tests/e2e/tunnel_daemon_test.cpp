// The tunnel service from outside: the real binary on a temporary data
// folder, spoken to over its control socket by a raw Unix socket client.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

#include "base/process/child_process.h"
#include "support/aws_forward_tools.h"
#include "support/files.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace vesk::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// 1,048,576 bytes. Requests of exactly this size, one byte more and eight times as much are sent
// below.
constexpr std::size_t kLimit = 1024 * 1024;
// A tunnel that isn't wanted is left out of `items`, so this is also the reply when the catalog
// holds nothing but unwanted tunnels.
const std::string kEmptyReply = R"({"running":true,"items":[],"error":null})";

// `running` stays true because a refused request doesn't end the service. The error goes in
// unescaped, so it must not contain quotes or backslashes.
std::string reply_with_error(std::string_view error) {
  return R"({"running":true,"items":[],"error":")" + std::string(error) + "\"}";
}

// The caller owns the returned descriptor and closes it. The result is -1 when nothing listens at
// the path, which start() relies on while it waits.
int connect_to(const fs::path& socket_path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The address starts out zeroed and one byte is held back, so the path stays null-terminated. On
  // Linux that leaves room for 107 characters, and a longer path would be cut to a different name.
  std::strncpy(address.sun_path, socket_path.c_str(), sizeof(address.sun_path) - 1);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// What one connection gave back: nothing when the service closed it without
// a reply.
struct Exchange {
  // When this is false the reply is empty as well, so a test that expects silence has to check
  // both fields.
  bool connected = false;
  std::string reply;
};

// Reads until the service closes the connection or the read fails, a reset included, and returns
// what came before that. The limit covers the whole reply, because each poll gets just the time
// that is left, so a slow trickle of bytes can't extend it.
std::string read_to_end(int fd, std::chrono::milliseconds limit) {
  std::string reply;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char chunk[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd ready{fd, POLLIN, 0};
    // The time left is tested first because poll takes a negative timeout as no timeout at all.
    // Less than a millisecond is cut to 0 and counts as expired.
    if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) != 1) {
      ADD_FAILURE() << "the service held the connection past " << limit.count() << " ms";
      return reply;
    }
    const auto n = ::read(fd, chunk, sizeof(chunk));
    if (n <= 0) return reply;
    reply.append(chunk, static_cast<std::size_t>(n));
  }
}

// By default the client closes its sending side after the request, which is how the service learns
// that the request is whole. With `half_close` false the service is left waiting for more.
Exchange exchange(const fs::path& socket_path, std::string_view request, bool half_close = true) {
  Exchange result;
  const int fd = connect_to(socket_path);
  if (fd < 0) return result;
  result.connected = true;
  while (!request.empty()) {
    // send may take only part of a large request, so the loop drops what went out and goes on.
    // MSG_NOSIGNAL turns a closed peer into an error, where SIGPIPE would end the whole test run.
    // After that error the reply is still read, as a request over the limit gets one.
    const auto n = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    if (n <= 0) break;  // the service stopped reading
    request.remove_prefix(static_cast<std::size_t>(n));
  }
  // Shuts the sending side only, so the reply can still come in on the same socket.
  if (half_close) ::shutdown(fd, SHUT_WR);
  result.reply = read_to_end(fd, 10s);
  ::close(fd);
  return result;
}

// The request padded with blanks to exactly `size` bytes.
std::string padded(std::string request, std::size_t size) {
  // Blanks after the object are plain JSON whitespace, so the request keeps its meaning and only
  // its length is tested. A `size` below the request's own length would cut it off.
  request.resize(size, ' ');
  return request;
}

// Each test starts the service with start(), talks to it through ask() and plays another process
// by writing the same database with save_catalog(). Extra environment goes into `options_` before
// start(), since a running process no longer sees changes to it.
class TunnelDaemonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(data_);
    sqlite3* db = nullptr;
    // Opening creates the database file that the command insists on. No table is made here, so
    // save_catalog() works only once start() has brought up a service that creates it.
    ASSERT_EQ(sqlite3_open((data_ / "vesk.db").c_str(), &db), SQLITE_OK);
    sqlite3_close(db);
  }

  fs::path socket_path() const { return data_ / "tunnel-service" / "control.sock"; }

  ProcessOptions environment() const {
    ProcessOptions options = options_;
    // HOME and PATH are set after the copy, so they win over values a test put into `options_`.
    options.env["HOME"] = home_.path().string();
    options.env["PATH"] = "/usr/bin:/bin";
    return options;
  }

  std::vector<std::string> command() const { return {VESK_BINARY, "tunnel", "daemon", "--data-dir", data_.string()}; }

  // Polls for up to 20 seconds. A connection that opens isn't enough: the service counts as ready
  // when a status request gets a reply, whatever the reply says, so this also works on a folder
  // whose catalog already has wanted tunnels.
  std::unique_ptr<ChildProcess> start() {
    auto daemon = std::make_unique<ChildProcess>(command(), environment());
    // The service says nothing when it is ready; it is once it answers.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (const int fd = connect_to(socket_path()); fd >= 0) {
        ::close(fd);
        if (!ask(R"({"action":"status"})").reply.empty()) return daemon;
      }
      std::this_thread::sleep_for(20ms);
    }
    ADD_FAILURE() << "the service did not start: " << daemon->wait(1s).err;
    // Returned even after the failure, so callers never get a null pointer.
    return daemon;
  }

  Exchange ask(std::string_view request) { return exchange(socket_path(), request); }

  // Writes a catalog row as another process would.
  void save_catalog(const std::string& body) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((data_ / "vesk.db").c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 5000);
    // The table has one row, with id 1. The first call writes revision 1 and each later call adds
    // 1 to the stored revision. The body is placed between single quotes unescaped, so it must not
    // contain one.
    const std::string sql = "INSERT INTO tunnel_catalog(id, revision, body) VALUES (1, 1, '" + body +
                            "') ON CONFLICT(id) DO UPDATE SET revision = revision + 1, body = excluded.body";
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
  }

  // The file is opened without O_CREAT, so a lock file that doesn't exist counts as not free. If
  // the lock can be taken, closing the descriptor gives it up again at once.
  bool lock_is_free() const {
    const int fd = ::open((data_ / "tunnel-service" / "instance.lock").c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    const bool taken = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return taken;
  }

  // Asks for the statuses until one reply contains `part`.
  std::string status_until(std::string_view part) {
    std::string reply;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      reply = ask(R"({"action":"status"})").reply;
      if (reply.find(part) != std::string::npos) return reply;
      std::this_thread::sleep_for(50ms);
    }
    ADD_FAILURE() << "no status with " << part << "; last: " << reply;
    return reply;
  }

  // Gives an empty string when no row is stored.
  std::string stored_body() {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open((data_ / "vesk.db").c_str(), &db), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "SELECT body FROM tunnel_catalog", -1, &stmt, nullptr);
    std::string body = sqlite3_step(stmt) == SQLITE_ROW ? reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)) : "";
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return body;
  }

  // Has to stay above `data_`, whose initializer uses it, because members are initialized in the
  // order they are declared.
  TempDir home_;
  fs::path data_ = home_.path() / "data";
  ProcessOptions options_;
};

// Port 0 lets the system choose. The acceptor closes on return, so a tunnel can bind the port, but
// nothing reserves it until then.
std::uint16_t free_port() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::address_v4::loopback(), 0});
  return acceptor.local_endpoint().port();
}

// Tests search the stored body for this whole text, so key order and spacing must match what the
// service writes. Two entries that differ only in `wanted` show whether an action changed that
// flag.
std::string catalog_entry(std::string_view id, std::string_view name, std::uint16_t local_port, bool wanted) {
  return R"({"id":")" + std::string(id) + R"(","config":{"provider":"aws-ssm","name":")" + std::string(name) +
         R"(","profile":"dev","region":"eu-west-1","target":"i-0123","host":"db.internal","remotePort":5432,)"
         R"("localPort":)" + std::to_string(local_port) + "},\"wanted\":" + (wanted ? "true" : "false") + "}";
}

TEST_F(TunnelDaemonTest, RequestsAreReadWhenWholeAndWithinTheLimit) {
  auto daemon = start();
  // The folder is open to its owner alone (0700) and the socket can be read and written by its
  // owner alone (0600).
  EXPECT_EQ(fs::status(data_ / "tunnel-service").permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(socket_path()).permissions(), fs::perms::owner_read | fs::perms::owner_write);

  const std::string status = R"({"action":"status","id":null})";
  EXPECT_EQ(ask(padded(status, kLimit)).reply, kEmptyReply);
  // In the case eight times over the limit, the client may still be sending when the service has
  // read enough, and the error must reach it all the same. The empty case closes its sending side
  // without a byte and gets an error, unlike the silent client further down.
  struct Case {
    const char* name;
    std::string request;
    std::string reply;
  } refused[] = {
      {"one byte over", padded(status, kLimit + 1), reply_with_error("The request is over the 1 MiB limit.")},
      {"far over", padded(status, 8 * kLimit), reply_with_error("The request is over the 1 MiB limit.")},
      {"empty", "", reply_with_error("The request is empty.")},
  };
  for (const auto& c : refused) {
    auto answer = ask(c.request);
    EXPECT_TRUE(answer.connected) << c.name;
    EXPECT_EQ(answer.reply, c.reply) << c.name;
  }

  // A client that never finishes its request is let go after the read limit.
  const auto before = std::chrono::steady_clock::now();
  // The sending side stays open, so the service can't tell that nothing more will come.
  auto silent = exchange(socket_path(), "", false);
  EXPECT_TRUE(silent.connected);
  EXPECT_EQ(silent.reply, "");
  // The lower bound shows that the service really waited for the request and didn't close at once.
  // The upper bound is the 10 seconds in exchange().
  EXPECT_GE(std::chrono::steady_clock::now() - before, 1500ms);
  EXPECT_EQ(ask(status).reply, kEmptyReply);
}

// Clients that connect and say nothing hold up only themselves: others are
// answered while they wait, and SIGTERM ends the service without waiting for
// them. Each wait below is a generous limit on an event, not a measure.
TEST_F(TunnelDaemonTest, SilentClientsHoldUpNoOne) {
  auto daemon = start();
  std::vector<int> silent;
  for (int i = 0; i < 20; ++i) {
    const int fd = connect_to(socket_path());
    ASSERT_GE(fd, 0);
    silent.push_back(fd);
  }
  // Twenty silent clients served one after another would hold this past
  // the exchange's wait.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ask(R"({"action":"status"})").reply, kEmptyReply);

  // New silent clients, so none has been let go yet.
  for (const int fd : silent) ::close(fd);
  silent.clear();
  // These connections aren't asserted, so the list may hold -1, which the last loop skips.
  for (int i = 0; i < 20; ++i) silent.push_back(connect_to(socket_path()));
  EXPECT_EQ(ask(R"({"action":"status"})").reply, kEmptyReply);
  daemon->signal(SIGTERM);
  const auto ended = daemon->wait(10s);
  EXPECT_EQ(ended.exit_code, 0) << ended.err;
  EXPECT_FALSE(fs::exists(socket_path()));
  for (const int fd : silent) {
    if (fd < 0) continue;
    // The service has exited by now, so the read ends at once, and any byte found would be a reply
    // sent before the close.
    EXPECT_EQ(read_to_end(fd, 10s), "") << "a silent client is let go without a reply";
    ::close(fd);
  }
}

TEST_F(TunnelDaemonTest, ActionWordsAndKeysAreTakenExactly) {
  auto daemon = start();
  // Saved after start(), because the service has to create the table first. The tunnel is
  // unwanted, so `status` and `start` both answer with an empty list.
  save_catalog(R"([{"id":"t-1","config":{"provider":"aws-ssm","name":"Main","profile":"p","region":"r",)"
               R"("target":"i-1","host":"db","remotePort":5432,"localPort":1}, "wanted":false}])");
  // `part` is for errors from the JSON parser, whose full text also holds details such as a
  // position. `MAIN` finds the tunnel named `Main`, so that case gets past the lookup and fails on
  // port 1, where no session is open.
  struct Case {
    std::string request;
    std::string error;  // empty: none; else the reply's whole error, or a part of it in `part`
    bool part = false;
  } cases[] = {
      {R"({"action":"status"})", ""},
      {R"( {"id":null,"action":"start"} )", ""},
      {R"({"action":"Status","id":null})", "Unknown tunnel service action."},
      {R"({"action":"STOP","id":null})", "Unknown tunnel service action."},
      {R"({"action":"connect","id":null})", "The action needs a tunnel ID."},
      {R"({"action":"use-outside"})", "The action needs a tunnel ID."},
      {R"({"action":"disconnect","id":"nope"})", "No tunnel with that name or ID."},
      {R"({"action":"use-outside","id":"nope"})", "No tunnel with that name or ID."},
      {R"({"action":"use-outside","id":"MAIN"})", "No SSM session is open on port 1 anymore."},
      {R"({"action":"status","id":null,"verbose":true})", "`verbose`", true},
      {R"({"action":"status","action":"stop"})", "duplicate field `action`", true},
      {R"({"id":"t-1"})", "missing field `action`", true},
      {R"({"action":"status"} {})", "line 1 column", true},
  };
  for (const auto& c : cases) {
    auto answer = ask(c.request);
    if (c.error.empty()) {
      EXPECT_EQ(answer.reply, kEmptyReply) << c.request;
    } else if (!c.part) {
      EXPECT_EQ(answer.reply, reply_with_error(c.error)) << c.request;
    } else {
      // Checks the reply up to the opening quote of the error, so that the search below is left to
      // look for the varying part.
      EXPECT_TRUE(answer.reply.starts_with(R"({"running":true,"items":[],"error":")")) << answer.reply;
      EXPECT_NE(answer.reply.find(c.error), std::string::npos) << c.request << " gave " << answer.reply;
    }
  }
  // None of them marked the tunnel wanted.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((data_ / "vesk.db").c_str(), &db), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, "SELECT revision FROM tunnel_catalog", -1, &stmt, nullptr);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  // save_catalog() wrote revision 1 with its first insert, so the row has had no new revision
  // since.
  EXPECT_EQ(sqlite3_column_int64(stmt, 0), 1);
  sqlite3_finalize(stmt);
  sqlite3_close(db);
}

TEST_F(TunnelDaemonTest, StopRepliesThenEndsAndCleansUp) {
  auto daemon = start();
  // While the service runs it holds the lock, so the check after its exit means something.
  EXPECT_FALSE(lock_is_free());
  EXPECT_EQ(ask(R"({"action":"stop","id":null})").reply, R"({"running":false,"items":[],"error":null})");
  auto ended = daemon->wait(10s);
  EXPECT_EQ(ended.exit_code, 0);
  EXPECT_EQ(ended.out, "");
  EXPECT_EQ(ended.err, "");
  // symlink_status looks at the name itself, so even a dangling link left there would count as
  // present.
  EXPECT_FALSE(fs::exists(fs::symlink_status(socket_path())));
  EXPECT_TRUE(lock_is_free());
}

TEST_F(TunnelDaemonTest, OneServiceAFolderAndAStaleSocketIsReplaced) {
  // A socket file that nothing listens on, as a killed service leaves it.
  fs::create_directories(data_ / "tunnel-service");
  {
    // bind creates the socket file and close doesn't remove it. Without a listen call, connecting
    // to it is refused, yet the name is taken until the new service replaces it.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_path().c_str(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    ::close(fd);
  }
  auto daemon = start();
  EXPECT_EQ(ask(R"({"action":"status"})").reply, kEmptyReply);

  // Finding the folder already served is no fault: the second process exits with 0 and says
  // nothing, and the first must go on answering.
  auto second = run_process(command(), environment());
  EXPECT_EQ(second.exit_code, 0);
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(second.err, "");
  EXPECT_EQ(ask(R"({"action":"status"})").reply, kEmptyReply);

  for (const int signal_number : {SIGTERM, SIGINT}) {
    // The first pass signals the service that is already running. The reset at the end of that
    // pass makes this start a new one for SIGINT, which also shows that a folder can be served
    // again after a stop.
    if (!daemon) daemon = start();
    daemon->signal(signal_number);
    auto ended = daemon->wait(10s);
    EXPECT_EQ(ended.exit_code, 0) << signal_number;
    EXPECT_EQ(ended.err, "") << signal_number;
    EXPECT_FALSE(fs::exists(fs::symlink_status(socket_path()))) << signal_number;
    EXPECT_TRUE(lock_is_free()) << signal_number;
    daemon.reset();
  }
}

TEST_F(TunnelDaemonTest, WithoutTheStateDatabaseTheServiceRefusesToStart) {
  fs::remove(data_ / "vesk.db");
  auto refused = run_process(command(), environment());
  EXPECT_EQ(refused.exit_code, 1);
  // The tunnel command checks the folder before it becomes the service.
  EXPECT_EQ(refused.err, "VESK needs setting up. Open the app once, then try again.\n");
  // A refused start must not leave even an empty service folder behind.
  EXPECT_FALSE(fs::exists(data_ / "tunnel-service"));
}

TEST_F(TunnelDaemonTest, APeerOfAnotherUserGetsNoReply) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as nobody";
  auto daemon = start();
  // Opened up so that the connection reaches the service's own check.
  fs::permissions(data_, fs::perms::all);
  // Connecting needs search permission on the folders above the socket and write permission on the
  // socket, so all of them are opened.
  fs::permissions(home_.path(), fs::perms::all);
  fs::permissions(data_ / "tunnel-service", fs::perms::all);
  fs::permissions(socket_path(), fs::perms::all);
  const passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);

  const std::string request = R"({"action":"status","id":null})";
  // Built before the fork, like the request and the user entry, so the child has no memory to
  // allocate.
  const std::string path = socket_path().string();
  const pid_t child = ::fork();
  // The child switches its group before its user, because once it has given up root it may no
  // longer change the group.
  if (child == 0) {
    // Only calls that are safe after fork: the answer is the exit status.
    if (::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0) ::_exit(10);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address is zeroed, so the copied path stays null-terminated as long as it is shorter
    // than sun_path.
    std::memcpy(address.sun_path, path.c_str(), path.size());
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) ::_exit(11);
    (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    char byte;
    // A reset counts as no reply: the service closed with the request unread.
    ::_exit(::read(fd, &byte, 1) <= 0 ? 0 : 12);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10: no switch to nobody, 11: no connection, 12: a reply came";
  // The same request from the service's own user is answered, so the silence above came from the
  // other user and not from a broken service.
  EXPECT_EQ(ask(request).reply, kEmptyReply);
}

TEST_F(TunnelDaemonTest, TheServiceHoldsOnlyDescriptorsItOpenedAndClosesThemOnExec) {
  // A pipe of the starter's that the service would otherwise keep open.
  int leaked[2];
  // pipe sets no close-on-exec flag, so the child inherits both ends. The test closes its own
  // copies after the start, which leaves those in the service, if it kept them, to be found below.
  ASSERT_EQ(::pipe(leaked), 0);
  auto daemon = start();
  ::close(leaked[0]);
  ::close(leaked[1]);
  EXPECT_EQ(ask(R"({"action":"status"})").reply, kEmptyReply);
  const fs::path fdinfo = "/proc/" + std::to_string(daemon->pid()) + "/fdinfo";
  // Counts the descriptors that were really examined, so the test can't pass on a listing in which
  // nothing could be read.
  int seen = 0;
  for (const auto& entry : fs::directory_iterator(fdinfo)) {
    const int fd = std::stoi(entry.path().filename().string());
    // Standard input, output and error come from the starter and are meant to survive exec.
    if (fd <= 2) continue;
    const std::string info = read_file(entry.path());
    // A descriptor closed since the listing (the connection that asked for
    // the status, say) has nothing left to read.
    if (info.empty()) continue;
    ++seen;
    const auto flags_at = info.find("flags:");
    ASSERT_NE(flags_at, std::string::npos);
    // Skips the six characters of `flags:` and reads the number as octal, the base the kernel
    // prints it in. On x86-64, for example, 02000002 is O_RDWR with O_CLOEXEC set.
    const auto flags = std::stoul(info.substr(flags_at + 6), nullptr, 8);
    // With an error code, read_symlink gives an empty path for a descriptor closed in the
    // meantime, where the other overload would throw.
    std::error_code ignored;
    EXPECT_NE(flags & O_CLOEXEC, 0u) << "fd " << fd << " -> "
                                     << fs::read_symlink("/proc/" + std::to_string(daemon->pid()) + "/fd/" +
                                                             std::to_string(fd),
                                                         ignored);
  }
  EXPECT_GT(seen, 0);
}

TEST_F(TunnelDaemonTest, ActionsChangeTheCatalogAndTheRunningTunnels) {
  AwsForwardTools tools(VESK_TEST_AWS_BINARY);
  // Set before start() so that the service finds the test's tools there. `tools` is declared
  // before `daemon`, so it is destroyed after it.
  options_.env = {{"VESK_E2E", "1"}, {"VESK_AWS_BIN_DIR", tools.dir().string()}};
  auto daemon = start();
  const auto port_a = free_port();
  const auto port_b = free_port();
  const auto port_c = free_port();
  save_catalog("[" + catalog_entry("t-a", "Main", port_a, false) + "," + catalog_entry("t-b", "Replica", port_b, false) +
               "," + catalog_entry("t-c", "Reports", port_c, false) + "]");

  // The reply to `connect` comes before the tunnel is open, so the state is still `connecting`.
  // The two unwanted tunnels don't appear in it.
  const std::string starting =
      R"({"id":"t-a","state":"connecting","error":null,"needsSignIn":false,"note":null,"canUseOutside":false})";
  EXPECT_EQ(ask(R"({"action":"connect","id":"MAIN"})").reply,
            R"({"running":true,"items":[)" + starting + R"(],"error":null})");
  EXPECT_NE(stored_body().find(catalog_entry("t-a", "Main", port_a, true)), std::string::npos);
  status_until(R"({"id":"t-a","state":"connected")");

  // The empty list comes in the reply to `disconnect` itself, with no later status needed.
  EXPECT_EQ(ask(R"({"action":"disconnect","id":"t-a"})").reply, kEmptyReply);
  EXPECT_NE(stored_body().find(catalog_entry("t-a", "Main", port_a, false)), std::string::npos);

  // Marked wanted by another process: the next tick starts it.
  save_catalog("[" + catalog_entry("t-a", "Main", port_a, false) + "," + catalog_entry("t-b", "Replica", port_b, true) +
               "," + catalog_entry("t-c", "Reports", port_c, false) + "]");
  status_until(R"({"id":"t-b","state":"connected")");

  // A session opened outside the app holds the port of "Reports".
  base::ChildCommand command;
  command.program = tools.plugin_path().string();
  // The session uses the local port of `Reports` but leads to other.internal through i-out, where
  // the catalog says db.internal through i-0123. The note expected below can therefore only come
  // from looking at the process that holds the port.
  command.args = {R"({"SessionId":"outside-1"})", "eu-west-1", "StartSession", "",
                  R"({"Target":"i-out","DocumentName":"AWS-StartPortForwardingSessionToRemoteHost",)"
                  R"("Parameters":{"host":["other.internal"],"portNumber":["5432"],"localPortNumber":[")" +
                      std::to_string(port_c) + R"("]}})",
                  "https://ssm"};
  auto outside = base::ChildProcess::spawn(command);
  ASSERT_TRUE(outside.has_value());
  {
    // Waits for the plugin's own line, so `use-outside` isn't asked before the port is held.
    // Reading byte by byte stops right after the newline.
    auto out = outside->take_stdout();
    std::string line;
    char c;
    while (::read(out.get(), &c, 1) == 1 && c != '\n') line.push_back(c);
    ASSERT_EQ(line, "listening");
  }
  auto adopted = ask(R"({"action":"use-outside","id":"reports"})").reply;
  EXPECT_NE(adopted.find(R"("error":null})"), std::string::npos) << adopted;
  status_until("Using session-manager (pid " + std::to_string(outside->pid()) +
               "), which forwards to other.internal:5432 through i-out. It was opened outside VESK.");
  // Taking over an outside session also marks the tunnel wanted, as `connect` does.
  EXPECT_NE(stored_body().find(catalog_entry("t-c", "Reports", port_c, true)), std::string::npos);

  EXPECT_EQ(ask(R"({"action":"stop"})").reply, R"({"running":false,"items":[],"error":null})");
  // The service still winds its tunnels down; a client that asks now must
  // find no service instead of being queued and then reset.
  EXPECT_FALSE(ask(R"({"action":"status"})").connected);
  EXPECT_EQ(daemon->wait(30s).exit_code, 0);
  // The test spawned this session itself, so it also ends it and collects its exit status.
  outside->kill();
  (void)outside->wait();
}

TEST_F(TunnelDaemonTest, WhatAKilledServiceLeftIsEndedByTheNextStart) {
  AwsForwardTools tools(VESK_TEST_AWS_BINARY);
  AwsForwardRuns runs(tools.dir());
  // A plugin that leaves the tool's group, so no group signal reaches it.
  options_.env = {{"VESK_E2E", "1"},
                  {"VESK_AWS_BIN_DIR", tools.dir().string()},
                  {"VESK_TEST_AWS_LOG", runs.log_dir().string()},
                  {"VESK_TEST_AWS_PLUGIN", "setsid"},
                  {"VESK_TEST_AWS_SESSION_ID", "sess-left"}};
  auto daemon = start();
  const auto port = free_port();
  save_catalog("[" + catalog_entry("t-a", "Main", port, false) + "]");
  ask(R"({"action":"connect","id":"t-a"})");
  status_until(R"({"id":"t-a","state":"connected")");
  // The tool and its plugin, two processes. The IDs are noted now because nobody reports them once
  // the service is killed.
  const auto left = logged_forward_processes(runs.log_dir());
  ASSERT_EQ(left.size(), 2u);

  // SIGKILL can't be caught, so the service gets no chance to end its tunnels, remove the socket
  // or close the session.
  daemon->signal(SIGKILL);
  (void)daemon->wait(30s);
  // A limit of zero asks whether the process has already ended. Both must still be alive, or the
  // next start would have nothing to clear away and the test would show nothing.
  for (const pid_t pid : left) EXPECT_FALSE(ends_within(pid, 0ms)) << pid;

  // The tunnel is still wanted, so the new service opens it again, on the
  // same port: the old plugin must be gone by then, and its session ended.
  auto again = start();
  for (const pid_t pid : left) EXPECT_TRUE(ends_within(pid, 60s)) << pid;
  status_until(R"({"id":"t-a","state":"connected")");
  // Asks for the runs afresh on each call and counts those that ended the old session. The size
  // check guards the look at the fourth word, which is the session ID.
  const auto ended_left = [&runs] {
    const auto terminated = runs.terminate_runs();
    return std::count_if(terminated.begin(), terminated.end(), [](const std::vector<std::string>& words) {
      return words.size() > 3 && words[3] == "sess-left";
    });
  };
  // Ended on a clean-up thread of the new service, which gives no sign.
  for (int look = 0; look < 600 && ended_left() == 0; ++look) std::this_thread::sleep_for(100ms);
  // Exactly one, so the clean-up must not end the session twice. The loop above allows 600 looks
  // of 100 ms, about 60 seconds. The count is read before the stop below because the second
  // service runs with the same session ID setting.
  EXPECT_EQ(ended_left(), 1);

  EXPECT_EQ(ask(R"({"action":"stop"})").reply, R"({"running":false,"items":[],"error":null})");
  EXPECT_EQ(again->wait(30s).exit_code, 0);
}

}  // namespace
}  // namespace vesk::test

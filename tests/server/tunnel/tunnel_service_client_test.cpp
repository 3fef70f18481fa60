/*
 * Drives ask_tunnel_service from a temporary folder, against either a scripted listener or the
 * real program, and checks the decoded reply or the exact error text. The listener binds the same
 * socket path the client looks up, so it must exist before the request is sent. Requests go
 * through one fixture helper that blocks until the client's task ends, which lets each test read
 * as plain sequential steps. The closing suite needs no process or socket: it checks which action
 * and key pairs are refused against a list of saved tunnels.
 */
#include "server/tunnel/tunnel_service_client.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <cerrno>
#include <thread>

#include "base/runtime/runtime.h"
#include "engine/support/raw_db.h"
#include "engine/support/store_fixture.h"

namespace vesk::server {
namespace {

namespace fs = std::filesystem;

// A listener at the service's socket path that plays the service: it
// takes one connection, reads the request to its end and answers `reply`
// (or nothing, holding the connection, when `answer` is false).
class FakeService {
 public:
  // Binding and listening happen before the constructor returns, so a client may connect at once;
  // until the thread accepts, it waits in the backlog.
  FakeService(const fs::path& socket_path, std::string reply, bool answer = true) {
    fs::create_directories(socket_path.parent_path());
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copies at most one byte less than the field, and the zeroed struct supplies the terminator.
    std::strncpy(address.sun_path, socket_path.c_str(), sizeof(address.sun_path) - 1);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    EXPECT_EQ(::listen(fd_, 4), 0);
    if (!answer) return;  // connections wait in the backlog, never read
    server_ = std::thread([this, reply = std::move(reply)] {
      const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      char chunk[4096];
      // The loop ends only when the client shuts down its sending side, so the reply never
      // overtakes the request.
      while (::read(client, chunk, sizeof(chunk)) > 0) {
      }
      std::string_view rest = reply;
      while (!rest.empty()) {
        // A send may take only part of the text, hence the loop. MSG_NOSIGNAL makes a client that
        // hung up early show as an error here and not as a SIGPIPE that ends the test program.
        const auto n = ::send(client, rest.data(), rest.size(), MSG_NOSIGNAL);
        if (n <= 0) break;
        rest.remove_prefix(static_cast<std::size_t>(n));
      }
      ::close(client);
    });
  }
  // Joins before closing, because the thread uses fd_. With `answer` on, a test must connect once,
  // or the join waits on accept4.
  ~FakeService() {
    if (server_.joinable()) server_.join();
    ::close(fd_);
  }

 private:
  int fd_ = -1;
  std::thread server_;
};

class TunnelServiceClientTest : public test::StoreFixture {
 protected:
  std::expected<ServiceReply, std::string> ask(std::string action, bool start_if_absent,
                                               std::optional<std::string> key = std::nullopt) {
    TunnelServiceAsk request{dir_.path(), std::move(action), std::move(key), start_if_absent};
    return runtime_.block_on(ask_tunnel_service(std::move(request), fs::path(VESK_BINARY)));
  }

  fs::path socket_path() const { return dir_.path() / "tunnel-service" / "control.sock"; }

  // The process id the running service wrote into its lock file.
  pid_t service_pid() {
    // A missing file or text that is no number leaves 0, which callers must rule out before using
    // the id.
    std::ifstream in(dir_.path() / "tunnel-service" / "instance.lock");
    pid_t pid = 0;
    in >> pid;
    return pid;
  }

  base::Runtime runtime_{2, 8};
};

TEST_F(TunnelServiceClientTest, WithoutAServiceAStatusStartsNothing) {
  auto reply = ask("status", false);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(*reply, (ServiceReply{false, {}, std::nullopt}));
  // A missing folder shows that asking left neither a socket nor a lock file behind.
  EXPECT_FALSE(fs::exists(dir_.path() / "tunnel-service"));
}

TEST_F(TunnelServiceClientTest, AFolderTooLongForASocketAddressHasNoService) {
  // The 120-character name alone exceeds the 108 bytes Linux gives a socket path, so no service
  // can listen there. The client must answer "not running" and not fail.
  const fs::path folder = dir_.path() / std::string(120, 'd');
  fs::create_directories(folder);
  // An empty file is enough to get past the check for the state database, which would otherwise
  // answer first.
  std::ofstream(folder / "vesk.db") << "";
  TunnelServiceAsk request{folder, "status", std::nullopt, false};
  auto reply = runtime_.block_on(ask_tunnel_service(std::move(request), fs::path(VESK_BINARY)));
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_FALSE(reply->running);
}

TEST_F(TunnelServiceClientTest, WithoutTheStateDatabaseNothingIsAsked) {
  // With a listener in place and starting allowed, only the missing database can explain the
  // error. No thread runs, so the destructor has nothing to join although nobody connects.
  FakeService service(socket_path(), "", false);
  fs::remove(dir_.path() / "vesk.db");
  auto reply = ask("status", true);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "Open VESK once before using its tunnel service.");
}

TEST_F(TunnelServiceClientTest, TheReplyIsReadLenientlyWithinItsLimit) {
  // Has no key for can_use_outside, which must then read as false.
  const std::string item = R"({"id":"a","state":"connected","error":null,"needsSignIn":false,"note":null})";
  struct Case {
    std::string reply;
    std::string failure;  // empty: read
  };
  // The first reply also carries an unknown key, `later`, which must be ignored. The last is valid
  // JSON padded with spaces, so only its size can make it fail.
  const Case cases[] = {
      {R"({"running":true,"items":[)" + item + R"(],"error":"Busy.","later":1})", ""},
      {"", "incomplete JSON at line 1 column 1"},  // the service closed without a reply
      {R"({"running":true,"items":[)" + item + "]" + std::string(kMaxControlDocument, ' ') + "}",
       "The tunnel service reply is too large."},
  };
  for (const auto& c : cases) {
    FakeService service(socket_path(), c.reply);
    auto reply = ask("status", false);
    if (c.failure.empty()) {
      ASSERT_TRUE(reply) << reply.error();
      ASSERT_EQ(reply->items.size(), 1u);
      EXPECT_FALSE(reply->items[0].can_use_outside);
      EXPECT_EQ(reply->error, "Busy.");
    } else {
      ASSERT_FALSE(reply);
      EXPECT_EQ(reply.error(), c.failure);
    }
    // Closing a listener leaves its socket file, and the next case's bind would fail on it.
    fs::remove(socket_path());
  }
}

TEST_F(TunnelServiceClientTest, AServiceThatNeverAnswersIsGivenUpAfterFiveSeconds) {
  // The connection succeeds through the backlog but is never accepted, so only the client's own
  // time limit ends the wait.
  FakeService service(socket_path(), "", false);
  auto reply = ask("status", false);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "The tunnel service did not respond.");
}

TEST_F(TunnelServiceClientTest, AServiceThatCannotOpenTheStateDatabaseDidNotStart) {
  // Changes the version number SQLite keeps for the application, after which the launched service
  // cannot come up.
  raw_->exec("PRAGMA user_version = 9999");
  auto reply = ask("start", true);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "The tunnel service did not start.");
}

// The service outlives its starter and holds nothing of it: not the
// starter's instance lock (another process could never take it) nor its
// listening socket, and once it ends it is nobody's zombie.
TEST_F(TunnelServiceClientTest, AStartedServiceHoldsNothingOfItsStarter) {
  const fs::path lock_path = dir_.path() / "app-instance.lock";
  const int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT, 0600);  // inheritable on purpose
  ASSERT_EQ(::flock(lock_fd, LOCK_EX | LOCK_NB), 0);
  // Created without SOCK_CLOEXEC, so it too would pass to the service unless the launch prevents
  // it. The port stays 0 and the kernel picks a free one.
  const int listen_fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listen_fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(::listen(listen_fd, 4), 0);
  // The link text of a socket names its inode, so the same text under another process would mean
  // the same socket.
  const std::string listener_link = fs::read_symlink(fs::path("/proc/self/fd") / std::to_string(listen_fd)).string();

  auto started = ask("start", true);
  ASSERT_TRUE(started) << started.error();
  EXPECT_TRUE(started->running);
  const pid_t pid = service_pid();
  ASSERT_GT(pid, 0);
  // Taken while the service runs, so it keeps meaning this process even if the number is reused.
  // Where the call fails, the wait at the end is skipped.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  std::ifstream stat(fs::path("/proc") / std::to_string(pid) / "stat");
  std::string pid_text, name, state;
  pid_t parent = 0;
  // The fourth field is the parent's id; reading by words relies on a program name without spaces.
  stat >> pid_text >> name >> state >> parent;
  EXPECT_NE(parent, ::getpid());
  const fs::path fds = fs::path("/proc") / std::to_string(pid) / "fd";
  for (const auto& entry : fs::directory_iterator(fds)) {
    std::error_code error;
    // A descriptor can vanish between listing and reading; the error overload then gives an empty
    // path, which matches neither name.
    const auto target = fs::read_symlink(entry.path(), error).string();
    EXPECT_NE(target, lock_path.string());
    EXPECT_NE(target, listener_link);
  }

  auto stopped = ask("stop", false);
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_FALSE(stopped->running);
  // Not our child, so its end can leave no zombie here; the system's first
  // process reaps it.
  EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
  // ECHILD says the caller has no such child; a child still running would have given 0 under
  // WNOHANG.
  EXPECT_EQ(errno, ECHILD);
  if (pidfd >= 0) {
    pollfd ended{pidfd, POLLIN, 0};
    // A pidfd turns readable when its process ends. The stop reply may come before that, so this
    // waits up to 20 seconds; a timeout returns 0.
    EXPECT_EQ(::poll(&ended, 1, 20000), 1) << "the service did not end";
    ::close(pidfd);
  }
  ::close(listen_fd);
  ::close(lock_fd);
}

}  // namespace
}  // namespace vesk::server

namespace vesk::server {
namespace {

TEST(TunnelControlCheckTest, TheAppsRefusalsComeBeforeAnythingIsAsked) {
  const std::vector<SavedTunnel> tunnels = {
      SavedTunnel{"id-1", TunnelConfig{"aws-ssm", "Orders", "dev", "eu-west-1", "i-1", "db", 5432, 15432}, false}};
  struct Case {
    std::string action;
    std::optional<std::string> key;
    std::string refusal;  // empty: passes
  };
  // An unknown action is refused before the key is looked at. "connect" needs a key, while "start"
  // and "stop" pass without one; a given key must match an ID or a name, and "ORDERS" finds
  // "Orders" because case is ignored.
  const Case cases[] = {
      {"frobnicate", std::nullopt, "Unknown tunnel action"},
      {"status", std::nullopt, "Unknown tunnel action"},
      {"connect", std::nullopt, "The action needs a tunnel ID"},
      {"use-outside", std::nullopt, "The action needs a tunnel ID"},
      {"restart", "billing", "No tunnel with that name or ID"},
      {"start", "billing", "No tunnel with that name or ID"},
      {"disconnect", "ORDERS", ""},
      {"connect", "id-1", ""},
      {"start", std::nullopt, ""},
      {"stop", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    const auto refused = check_tunnel_control(c.action, c.key, tunnels);
    if (c.refusal.empty()) {
      EXPECT_EQ(refused, std::nullopt) << c.action;
    } else {
      EXPECT_EQ(refused, ErrorDto::bad_request(c.refusal)) << c.action;
    }
  }
}

}  // namespace
}  // namespace vesk::server

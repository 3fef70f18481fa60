// SSH settings and sessions through the real server's "/ws", as a hostile
// peer or a pasted URL would try them: names that could write other
// known_hosts lines, and what every outcome of a test leaves behind in the
// process (descriptors, sessions at the SSH server).

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "e2e/ws_requests.h"
#include "support/files.h"
#include "support/test_servers.h"

namespace vesk::test {
namespace {

using base::json::Value;

// The socket inodes a process holds and how many descriptors it has.
struct Descriptors {
  std::size_t count = 0;
  std::set<std::string> sockets;
};

Descriptors descriptors_of(pid_t pid) {
  Descriptors out;
  const std::filesystem::path folder = "/proc/" + std::to_string(pid) + "/fd";
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    ++out.count;
    std::error_code error;
    const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    if (!error && target.starts_with("socket:[")) out.sockets.insert(target.substr(8, target.size() - 9));
  }
  return out;
}

// The process's TCP connections to `port` that are not yet closed at its
// end: each is a session the SSH server still serves.
std::size_t connections_to(pid_t pid, std::uint16_t port) {
  const Descriptors held = descriptors_of(pid);
  std::ifstream table("/proc/" + std::to_string(pid) + "/net/tcp");
  std::string line;
  std::getline(table, line);
  std::size_t count = 0;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    const auto colon = remote.find(':');
    if (colon == std::string::npos) continue;
    if (std::stoul(remote.substr(colon + 1), nullptr, 16) == port && held.sockets.contains(inode)) ++count;
  }
  return count;
}

class SshOverSocket : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<UiServerProcess>();
    ws_ = std::make_unique<WsRequests>(server_->port());
  }
  void TearDown() override {
    ws_.reset();
    const auto ended = server_->stop();
    if (HasFailure()) std::cerr << ended.err.substr(0, 6000);
  }
  WsReply ask(std::string_view method, std::string_view params = {}) { return ws_->ask(method, params); }
  std::string outcome(std::string_view method, std::string_view params = {}) { return ws_->outcome(method, params); }
  std::filesystem::path known_hosts() const { return server_->data() / "known_hosts"; }

  std::unique_ptr<UiServerProcess> server_;
  std::unique_ptr<WsRequests> ws_;
};

std::string json_text(std::string_view text) { return base::json::to_string(Value(std::string(text))); }

std::string spec_behind(const ServerSettings& pg, const std::string& ssh_host, std::uint16_t ssh_port,
                        const std::string& ssh_user, const std::string& auth = R"({"kind":"password"})") {
  return R"({"engine":"postgres","host":)" + json_text(pg.host) + R"(,"port":)" + std::to_string(pg.port) +
         R"(,"user":)" + json_text(pg.user) + R"(,"database":)" + json_text(pg.database) +
         R"(,"ssl":"prefer","readOnly":false,"tls":{},"ssh":{"host":)" + json_text(ssh_host) + R"(,"port":)" +
         std::to_string(ssh_port) + R"(,"user":)" + json_text(ssh_user) + R"(,"auth":)" + auth + "}}";
}

TEST_F(SshOverSocket, AHostThatCouldWriteOtherKnownHostsLinesIsRefusedAtEveryDoor) {
  VESK_REQUIRE_POSTGRES(pg);
  VESK_REQUIRE_SSH(sshd);
  const std::string port = std::to_string(sshd.server.port);
  const std::string refusal = "The SSH host cannot contain spaces or control characters";
  // A NUL ends the name lookup at the genuine server; the rest would be
  // written to known_hosts as a wildcard line.
  const std::string injected = std::string("127.0.0.1") + '\0' + " ssh-ed25519 AAAA\n* ssh-ed25519 BBBB #";
  const std::string url = "postgres://u@127.0.0.1/d?ssh=" + sshd.server.user +
                          "%40127.0.0.1%00%20ssh-ed25519%20AAAA%0A*%20ssh-ed25519%20BBBB%20%23:" + port;
  EXPECT_NE(outcome("parseConnectionUrl", R"({"url":)" + json_text(url) + "}").find(refusal), std::string::npos);

  const std::string spec = spec_behind(pg, injected, sshd.server.port, sshd.server.user);
  const std::string secrets = R"("password":{"kind":"set","value":)" + json_text(pg.password) +
                              R"(},"sshSecret":{"kind":"set","value":)" + json_text(sshd.server.password) + "}";
  EXPECT_NE(outcome("saveConnection", R"({"connection":{"name":"Bad","env":"dev","spec":)" + spec + "}," + secrets + "}")
                .find(refusal),
            std::string::npos);
  EXPECT_NE(outcome("testConnection", R"({"spec":)" + spec + R"(,"trust":"SHA256:x",)" + secrets + "}").find(refusal),
            std::string::npos);
  const std::string user_spec = spec_behind(pg, sshd.server.host, sshd.server.port, "-oProxyCommand=touch x");
  EXPECT_NE(outcome("testConnection", R"({"spec":)" + user_spec + "," + secrets + "}")
                .find("The SSH user cannot contain spaces or control characters"),
            std::string::npos);
  EXPECT_NE(outcome("listConnections"), "");
  EXPECT_FALSE(std::filesystem::exists(known_hosts()));
}

TEST_F(SshOverSocket, EveryOutcomeOfATestGivesBackItsDescriptorsAndItsServerSession) {
  VESK_REQUIRE_POSTGRES(pg);
  VESK_REQUIRE_SSH(sshd);
  const pid_t pid = server_->process().pid();
  const std::string spec = spec_behind(pg, sshd.server.host, sshd.server.port, sshd.server.user);
  const auto params = [&](std::string_view ssh_password, std::string_view trust) {
    std::string p = R"({"spec":)" + spec + R"(,"password":{"kind":"set","value":)" + json_text(pg.password) +
                    R"(},"sshSecret":{"kind":"set","value":)" + json_text(ssh_password) + "}";
    if (!trust.empty()) p += R"(,"trust":)" + json_text(trust);
    return p + "}";
  };
  WsReply first = ask("testConnection", params(sshd.server.password, ""));
  ASSERT_FALSE(first.result) << first.text;
  auto frame = base::json::parse(first.text);
  ASSERT_TRUE(frame);
  const std::string fingerprint = text_of(member(member(member(*frame, "error"), "hostKey"), "fingerprint"));
  ASSERT_TRUE(fingerprint.starts_with("SHA256:")) << first.text;

  // Counted once the first attempt's session has gone, so what the first
  // attempt set up for good counts as already there.
  const auto settle = [&](std::size_t count) {
    // A session ends as its tasks end, which may follow the reply by a
    // moment; there is nothing to wait on but the process's own tables.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((descriptors_of(pid).count > count || connections_to(pid, sshd.server.port) > 0) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  };
  settle(SIZE_MAX);
  const Descriptors before = descriptors_of(pid);
  struct Case {
    const char* name;
    std::string params;
    bool succeeds;
  };
  // In this order: the key is new until the first success records it.
  const Case cases[] = {
      {"host key unknown", params(sshd.server.password, ""), false},
      {"password refused", params("wrong", fingerprint), false},
      {"logged in", params(sshd.server.password, fingerprint), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (int i = 0; i < 20; ++i) {
      WsReply reply = ask("testConnection", c.params);
      ASSERT_EQ(reply.result.has_value(), c.succeeds) << reply.text;
    }
    settle(before.count);
    EXPECT_LE(descriptors_of(pid).count, before.count);
    EXPECT_EQ(connections_to(pid, sshd.server.port), 0u);
  }
}

}  // namespace
}  // namespace vesk::test

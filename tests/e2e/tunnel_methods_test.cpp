// "controlTunnel" through the real server's "/ws" against a running tunnel
// service, with the stand-in `aws` and Session Manager plugin: connecting,
// restarting and adopting a forward opened outside the app, each followed
// through the tunnel list a session pushes.

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json/parse.h"
#include "base/json/writer.h"
#include "base/process/child_process.h"
#include "e2e/ws_requests.h"
#include "support/aws_forward_tools.h"
#include "support/files.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/ws_client.h"

namespace vesk::test {
namespace {

namespace fs = std::filesystem;
using base::json::Value;

std::uint16_t free_port() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::address_v4::loopback(), 0});
  return acceptor.local_endpoint().port();
}

std::string tunnel_entry(std::string_view name, std::uint16_t port) {
  return R"({"provider":"aws-ssm","name":")" + std::string(name) +
         R"(","profile":"dev","region":"eu-west-1","target":"i-0123","host":"db.internal","remotePort":5432,)"
         R"("localPort":)" + std::to_string(port) + "}";
}

class TunnelMethodsOverSocket : public ::testing::Test {
 protected:
  void SetUp() override {
    options_.env = {{"HOME", home_.path().string()},
                    {"PATH", "/usr/bin:/bin"},
                    {"VESK_E2E", "1"},
                    {"VESK_AWS_BIN_DIR", tools_.dir().string()},
                    {"VESK_TEST_AWS_LOG", log_.path().string()}};
    server_ = std::make_unique<UiServerProcess>(std::vector<std::string>{}, options_);
    ws_ = std::make_unique<WsRequests>(server_->port());
    // The service is started here, not by the first "connect": on a busy
    // machine the sanitizer build of the program can take longer to start
    // than a client waits for a service it starts itself.
    service_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{VESK_BINARY, "tunnel", "daemon", "--data-dir", server_->data().string()}, options_);
    ASSERT_TRUE(wait_list([](const Value& list) { return text_of(member(list, "serviceRunning")) == "true"; }));
  }
  void TearDown() override {
    if (ws_) {
      WsReply stopped = ws_->ask("controlTunnel", R"({"action":"stop"})");
      EXPECT_TRUE(stopped.result) << stopped.text;
      EXPECT_EQ(text_of(member(stopped.result.value_or(Value()), "serviceRunning")), "false");
    }
    if (service_) {
      EXPECT_EQ(service_->wait().exit_code, 0);
    }
    ws_.reset();
    if (server_) server_->stop();
  }

  // Waits on the tunnel list a new session pushes, at its start and on each
  // change, until `accept` takes one. A new session each time: a list equal
  // to the last one sent is not sent again, so a state that came back
  // between two ticks (a restart) never reaches an older session.
  bool wait_list(const std::function<bool(const Value&)>& accept) {
    WsClient watcher(server_->port(), "/ws?token=" + encoded(web_token));
    watcher.keep_tunnel_lists();
    for (;;) {
      const auto frame = watcher.read_text();
      if (!frame) return false;
      auto parsed = base::json::parse(*frame);
      if (parsed && text_of(member(*parsed, "event")) == "tunnels" && accept(member(*parsed, "data"))) return true;
    }
  }
  // The item named `name` of the pushed lists, once `accept` takes it.
  bool wait_item(std::string_view name, const std::function<bool(const Value&)>& accept) {
    return wait_list([&](const Value& list) {
      for (const Value& item : member(list, "items").as_array()) {
        if (text_of(member(item, "name")) == name && accept(item)) return true;
      }
      return false;
    });
  }
  static bool connected(const Value& item) { return text_of(member(item, "state")) == "connected"; }

  // The reply of one action, as the state of `name` or "kind: message".
  std::string act(std::string_view action, std::string_view id, std::string_view name) {
    WsReply reply = ws_->ask("controlTunnel", R"({"action":")" + std::string(action) + R"(","id":")" +
                                                  std::string(id) + R"("})");
    if (!reply.result) return reply.error;
    EXPECT_EQ(text_of(member(*reply.result, "serviceRunning")), "true") << reply.text;
    for (const Value& item : member(*reply.result, "items").as_array()) {
      if (text_of(member(item, "name")) == name) return text_of(member(item, "state"));
    }
    return "(not listed)";
  }

  // The relays (plugin processes) of the stand-in's "start-session" runs so
  // far.
  std::vector<pid_t> relays() const {
    std::vector<pid_t> found;
    for (const auto& entry : fs::directory_iterator(log_.path())) {
      const std::string file = entry.path().filename().string();
      if (!file.starts_with("relay-") || file.ends_with(".tmp")) continue;
      found.push_back(std::stoi(read_file(entry.path())));
    }
    return found;
  }

  TempDir home_;
  TempDir log_;
  AwsForwardTools tools_{VESK_TEST_AWS_BINARY};
  ProcessOptions options_;
  std::unique_ptr<UiServerProcess> server_;
  std::unique_ptr<WsRequests> ws_;
  std::unique_ptr<ChildProcess> service_;
};

TEST_F(TunnelMethodsOverSocket, ConnectRestartAndUseOutsideSteerTheRunningService) {
  const std::uint16_t main_port = free_port();
  const std::uint16_t reports_port = free_port();
  const std::uint16_t spare_port = free_port();
  const std::string document = R"({"version":1,"tunnels":[)" + tunnel_entry("Main", main_port) + "," +
                               tunnel_entry("Reports", reports_port) + "," + tunnel_entry("Spare", spare_port) +
                               "]}";
  std::string text;
  base::json::write_string(text, document);
  ASSERT_EQ(ws_->outcome("importTunnels", R"({"text":)" + text + "}"), "ok");

  // Found by its name in other letters; the reply shows it under way.
  const std::string connecting = act("connect", "mAIN", "Main");
  EXPECT_TRUE(connecting == "connecting" || connecting == "connected") << connecting;
  ASSERT_TRUE(wait_item("Main", connected));
  const std::vector<pid_t> first = relays();
  ASSERT_EQ(first.size(), 1U);

  // A restart takes the forward down and opens a new one.
  const std::string restarted = act("restart", "Main", "Main");
  EXPECT_TRUE(restarted == "connecting" || restarted == "connected") << restarted;
  EXPECT_TRUE(ends_within(first[0], std::chrono::seconds(30))) << "the first forward still runs";
  ASSERT_TRUE(wait_item("Main", connected));
  EXPECT_EQ(relays().size(), 2U);

  // A forward someone opened outside the app holds the port of "Reports".
  base::ChildCommand command;
  command.program = tools_.plugin_path().string();
  command.args = {R"({"SessionId":"outside-1"})", "eu-west-1", "StartSession", "",
                  R"({"Target":"i-out","DocumentName":"AWS-StartPortForwardingSessionToRemoteHost",)"
                  R"("Parameters":{"host":["other.internal"],"portNumber":["5432"],"localPortNumber":[")" +
                      std::to_string(reports_port) + R"("]}})",
                  "https://ssm"};
  auto outside = base::ChildProcess::spawn(command);
  ASSERT_TRUE(outside.has_value());
  {
    auto out = outside->take_stdout();
    std::string line;
    char c;
    while (::read(out.get(), &c, 1) == 1 && c != '\n') line.push_back(c);
    ASSERT_EQ(line, "listening");
  }
  const std::string adopted = act("use-outside", "reports", "Reports");
  EXPECT_TRUE(adopted == "connecting" || adopted == "connected") << adopted;
  const std::string note = "Using session-manager (pid " + std::to_string(outside->pid()) +
                           "), which forwards to other.internal:5432 through i-out. It was opened outside VESK.";
  EXPECT_TRUE(wait_item("Reports", [&](const Value& item) { return text_of(member(item, "note")) == note; }));
  EXPECT_EQ(relays().size(), 2U) << "the adopted tunnel opens no forward of its own";

  // Nothing listens on the port of "Spare": the service's own refusal comes
  // back as the reply's error.
  EXPECT_EQ(act("use-outside", "Spare", "Spare"),
            "other: No SSM session is open on port " + std::to_string(spare_port) + " anymore.");
  outside->kill();
  (void)outside->wait();
}

}  // namespace
}  // namespace vesk::test

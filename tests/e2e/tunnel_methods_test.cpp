// "controlTunnel" through the real server's "/ws" against the tunnel
// service it starts, with the stand-in `aws` and Session Manager plugin:
// connecting, restarting and adopting a forward opened outside the app, each
// followed through the tunnel list the session pushes.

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

#include "base/json/parse.h"
#include "base/json/writer.h"
#include "base/process/child_process.h"
#include "e2e/ws_requests.h"
#include "support/aws_forward_tools.h"
#include "support/ws_client.h"

namespace vesk::test {
namespace {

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
    ProcessOptions options;
    options.env = {{"HOME", home_.path().string()},
                   {"PATH", "/usr/bin:/bin"},
                   {"VESK_E2E", "1"},
                   {"VESK_AWS_BIN_DIR", tools_.dir().string()}};
    server_ = std::make_unique<UiServerProcess>(std::vector<std::string>{}, std::move(options));
    ws_ = std::make_unique<WsRequests>(server_->port());
    watcher_ = std::make_unique<WsClient>(server_->port(), "/ws?token=" + encoded(web_token));
    watcher_->keep_tunnel_lists();
  }
  void TearDown() override {
    // The service outlives the app unless it is told to stop.
    if (ws_) (void)ws_->ask("controlTunnel", R"({"action":"stop"})");
    watcher_.reset();
    ws_.reset();
    if (server_) server_->stop();
  }

  // The pushed list's item named `name`, once `accept` takes it.
  std::optional<Value> wait_item(std::string_view name, const std::function<bool(const Value&)>& accept) {
    for (;;) {
      const auto frame = watcher_->read_text();
      if (!frame) {
        ADD_FAILURE() << "no tunnel list with " << name << " as expected";
        return std::nullopt;
      }
      auto parsed = base::json::parse(*frame);
      if (!parsed || text_of(member(*parsed, "event")) != "tunnels") continue;
      for (const Value& item : member(member(*parsed, "data"), "items").as_array()) {
        if (text_of(member(item, "name")) == name && accept(item)) return item;
      }
    }
  }
  static bool connected(const Value& item) { return text_of(member(item, "state")) == "connected"; }

  // The reply of one action, as "state of `name`" or "kind: message".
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

  TempDir home_;
  AwsForwardTools tools_{VESK_TEST_AWS_BINARY};
  std::unique_ptr<UiServerProcess> server_;
  std::unique_ptr<WsRequests> ws_;
  std::unique_ptr<WsClient> watcher_;
};

TEST_F(TunnelMethodsOverSocket, ConnectRestartAndUseOutsideSteerTheRunningService) {
  const std::uint16_t main_port = free_port();
  const std::uint16_t reports_port = free_port();
  const std::string document = R"({"version":1,"tunnels":[)" + tunnel_entry("Main", main_port) + "," +
                               tunnel_entry("Reports", reports_port) + "]}";
  std::string text;
  base::json::write_string(text, document);
  ASSERT_EQ(ws_->outcome("importTunnels", R"({"text":)" + text + "}"), "ok");

  // Found by its name in other letters; the call starts the service.
  EXPECT_NE(act("connect", "mAIN", "Main"), "(not listed)");
  ASSERT_TRUE(wait_item("Main", connected));

  // A restart takes the forward down and brings it back.
  const std::string restarted = act("restart", "Main", "Main");
  EXPECT_EQ(restarted.find(':'), std::string::npos) << restarted;
  ASSERT_TRUE(wait_item("Main", connected));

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
  EXPECT_EQ(adopted.find(':'), std::string::npos) << adopted;
  const std::string note = "Using session-manager (pid " + std::to_string(outside->pid()) +
                           "), which forwards to other.internal:5432 through i-out. It was opened outside VESK.";
  EXPECT_TRUE(wait_item("Reports", [&](const Value& item) { return text_of(member(item, "note")) == note; }));

  // The service's own refusal comes back as the reply's error.
  EXPECT_EQ(act("use-outside", "Main", "Main").substr(0, 7), "other: ");

  WsReply stopped = ws_->ask("controlTunnel", R"({"action":"stop"})");
  ASSERT_TRUE(stopped.result) << stopped.text;
  EXPECT_EQ(text_of(member(*stopped.result, "serviceRunning")), "false");
  outside->kill();
  (void)outside->wait();
}

}  // namespace
}  // namespace vesk::test

#pragma once
// A real core bridge for tests that talk to it as the engine side does:
// requests sent over its channel, each reply awaited with a time limit so a
// lost reply fails the test instead of hanging it.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "base/async/timeout.h"
#include "base/runtime/runtime.h"
#include "core/bridge/core_client.h"
#include "core/bridge/core_config.h"
#include "core/bridge/core_request.h"
#include "core/error/vesk_error.h"

namespace vesk::core {

class LiveCoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto spawned = spawn_core_bridge(CoreConfig{});
    ASSERT_TRUE(spawned);
    client_.emplace(std::move(*spawned));
  }

  Result<CoreReply> wait(CoreReplyReceiver receiver) {
    auto reply = runtime_.block_on(base::with_timeout(std::chrono::seconds(30), await_core_reply(std::move(receiver))));
    if (!reply) return fail(VeskError::other("no reply in time"));
    return std::move(*reply);
  }

  CoreReplyReceiver send(CoreRequest request) { return send_core_request(client_->requests, std::move(request)); }

  Result<CoreReply> ask(CoreRequest request) { return wait(send(std::move(request))); }

  template <class R>
  static R with_spec(ConnectionSpec spec, std::optional<std::string> password) {
    R request;
    request.open.spec = std::move(spec);
    request.open.password = std::move(password);
    return request;
  }

  // Opens a connection; 0 (and a failed expectation) when it does not open.
  std::uint64_t open(ConnectionSpec spec, std::optional<std::string> password) {
    auto opened = reply_as<OpenedConnection>(ask(with_spec<requests::OpenConnection>(std::move(spec), std::move(password))));
    EXPECT_TRUE(opened) << (opened ? "" : debug_string(opened.error()));
    return opened ? opened->connection : 0;
  }

  static void expect_error(const Result<CoreReply>& reply, ErrorKind kind, const std::string& message) {
    ASSERT_FALSE(reply) << "expected " << message;
    EXPECT_EQ(reply.error().kind, kind) << reply.error().message;
    EXPECT_EQ(reply.error().message, message);
  }

  base::Runtime runtime_{1};
  std::optional<CoreClient> client_;
};

}  // namespace vesk::core

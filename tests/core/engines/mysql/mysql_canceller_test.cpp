// The MySQL cancel: one attempt is bounded, even against a server that
// takes the connection and never says a word.

#include "core/engines/mysql/mysql_canceller.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "support/driver_test_support.h"

namespace vesk::core {
namespace {

TEST(MySqlCanceller, AnAttemptEndsWithinItsLimitWhenNothingAnswers) {
  // A listener that never accepts: the kernel completes the TCP handshake,
  // and the client then waits for a greeting that never comes.
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  socklen_t length = sizeof(address);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);

  MySqlConnectOptions options;
  options.host = "127.0.0.1";
  options.port = ntohs(address.sin_port);
  options.password = "secret-word";
  options.ssl_mode = MySqlSslMode::Disabled;
  MySqlCanceller canceller(options, 42);
  EXPECT_EQ(debug_string(canceller).find("secret-word"), std::string::npos);

  const auto started = std::chrono::steady_clock::now();
  test::run(canceller.cancel());
  const auto took = std::chrono::steady_clock::now() - started;
  // Left to itself the attempt would wait on the silent server for good;
  // the margin is only for a loaded machine slow to wake the timer.
  EXPECT_LT(took, 3 * MySqlCanceller::attempt_limit);
  ::close(listener);
}

}  // namespace
}  // namespace vesk::core

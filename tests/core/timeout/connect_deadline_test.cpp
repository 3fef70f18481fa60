// The connect deadline: a server that accepts and never answers, a time-out
// of zero, and a refusal that is not the deadline's.

#include "core/timeout/connect_deadline.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "core/timeout/connect_timeout.h"
#include "support/driver_test_support.h"

namespace vesk::core {
namespace {

using test::run;

// Sets the connect time-out for one test and puts the default back.
class ConnectTimeoutScope {
 public:
  explicit ConnectTimeoutScope(std::uint64_t nanos) { set_connect_timeout_nanos(nanos); }
  ~ConnectTimeoutScope() { set_connect_timeout_nanos(8'000'000'000); }
};

// A loopback port whose listener lets connections in (the kernel completes
// them from the backlog) and never says a word.
class SilentListener {
 public:
  SilentListener() : acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}) { acceptor_.listen(); }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
};

void expect_deadline_error(const VeskError& error) {
  EXPECT_EQ(error.kind, ErrorKind::Unreachable);
  EXPECT_EQ(error.message, "Could not reach the server");
  EXPECT_EQ(error.hint, "The server did not answer in time. Check the host, the port and any firewall.");
}

TEST(ConnectDeadline, AServerThatNeverAnswersFailsWhenTheTimePasses) {
  SilentListener listener;
  ConnectTimeoutScope one_second(1'000'000'000);
  PgConnectOptions pg;
  pg.host = "127.0.0.1";
  pg.port = listener.port();
  pg.user = "nobody";
  pg.ssl_mode = PgSslMode::Disable;
  auto pg_outcome = run(connect_with_deadline_pg(pg));
  ASSERT_FALSE(pg_outcome);
  expect_deadline_error(pg_outcome.error());

  MySqlConnectOptions my;
  my.host = "127.0.0.1";
  my.port = listener.port();
  my.ssl_mode = MySqlSslMode::Disabled;
  auto my_outcome = run(connect_with_deadline_mysql(my));
  ASSERT_FALSE(my_outcome);
  expect_deadline_error(my_outcome.error());
}

TEST(ConnectDeadline, ZeroFailsEveryConnectAtOnce) {
  ConnectTimeoutScope zero(0);
  SqliteConnectOptions options;
  options.path = "/nonexistent/vesk.db";
  auto outcome = run(connect_with_deadline_sqlite(options));
  ASSERT_FALSE(outcome);
  expect_deadline_error(outcome.error());
}

TEST(ConnectDeadline, OtherFailuresKeepTheirOwnMeaning) {
  VESK_REQUIRE_POSTGRES(pg);
  auto options = test::pg_options(pg);
  options.port = 1;
  auto refused = run(connect_with_deadline_pg(options));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().hint,
            "Nothing is listening on that port. Check the port and that the server is running.");

  SqliteConnectOptions missing;
  missing.path = "/nonexistent/vesk.db";
  auto absent = run(connect_with_deadline_sqlite(missing));
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().kind, ErrorKind::NotFound);

  auto timed_out = map_connect_error(
      DbClientError::of_class(DbErrorClass::PoolTimedOut, "pool timed out while waiting for an open connection"));
  EXPECT_EQ(timed_out.kind, ErrorKind::Unreachable);
  EXPECT_EQ(timed_out.detail, "pool timed out while waiting for an open connection");
  EXPECT_FALSE(timed_out.hint.has_value());

  auto connected = run(connect_with_deadline_pg(test::pg_options(pg)));
  ASSERT_TRUE(connected);
}

}  // namespace
}  // namespace vesk::core

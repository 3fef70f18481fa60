// The connect deadline: a server that accepts and never answers, a host name
// whose lookup hangs, a time-out of zero, and a refusal that is not the
// deadline's.

#include "core/timeout/connect_deadline.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <netdb.h>

#include <condition_variable>
#include <cstring>
#include <mutex>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "core/timeout/connect_timeout.h"
#include "support/driver_test_support.h"

// A resolver that hangs for one name: its lookup waits until the test lets
// it go (or, should the code under test wait for it, until it gives up by
// itself and says so). Every other name goes to the system's resolver.
namespace hanging_lookup {
constexpr const char* host = "vesk-hanging-lookup.test";
std::mutex mutex;
std::condition_variable changed;
bool released = false;
bool gave_up = false;
int inside = 0;
}  // namespace hanging_lookup

extern "C" int getaddrinfo(const char* name, const char* service, const addrinfo* hints, addrinfo** found) {
  using Lookup = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
  static const auto system_lookup = reinterpret_cast<Lookup>(dlsym(RTLD_NEXT, "getaddrinfo"));
  if (name != nullptr && std::strcmp(name, hanging_lookup::host) == 0) {
    namespace h = hanging_lookup;
    std::unique_lock lock(h::mutex);
    ++h::inside;
    h::changed.notify_all();
    if (!h::changed.wait_for(lock, std::chrono::seconds(30), [] { return h::released; })) h::gave_up = true;
    --h::inside;
    h::changed.notify_all();
    return EAI_NONAME;
  }
  return system_lookup(name, service, hints, found);
}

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

TEST(ConnectDeadline, AHostLookupThatHangsDoesNotHoldTheDeadlineUp) {
  namespace h = hanging_lookup;
  ConnectTimeoutScope short_limit(100'000'000);
  MySqlConnectOptions my;
  my.host = h::host;
  my.ssl_mode = MySqlSslMode::Disabled;
  auto outcome = run(connect_with_deadline_mysql(my));
  ASSERT_FALSE(outcome);
  expect_deadline_error(outcome.error());

  std::unique_lock lock(h::mutex);
  EXPECT_FALSE(h::gave_up) << "the connect waited for the lookup";
  // The abandoned lookup ends on its own thread; the test waits for it so
  // nothing of it outlives the test (one not started yet will not hang).
  h::released = true;
  h::changed.notify_all();
  h::changed.wait(lock, [] { return h::inside == 0; });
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

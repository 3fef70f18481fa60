/*
 * Covers the choice of a local port for a forward: reservations inside this process, ports held by
 * other listeners, and the words of the refusal. A successful choice owns its reservation and
 * gives it back when destroyed. The busy cases open a socket of their own, so the port is taken
 * without being reserved.
 */
#include "core/aws/forward/local_port.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

#include "core/aws/forward/port_listener.h"

namespace vesk::core {
namespace {

TEST(ChooseLocalPort, NeverHandsOneHeldPortOutTwice) {
  std::vector<LocalPortChoice> held;
  std::set<std::uint16_t> ports;
  // Each choice is kept in `held`; if it were dropped at the end of a round, its port could
  // rightly be handed out again.
  for (int i = 0; i < 20; ++i) {
    auto choice = choose_local_port(std::nullopt);
    ASSERT_TRUE(choice.has_value()) << choice.error().error.message;
    EXPECT_TRUE(ports.insert(choice->port).second);
    held.push_back(std::move(*choice));
  }

  // A wanted port that this process holds: refused without looking further.
  const auto port = held.front().port;
  auto again = choose_local_port(port);
  ASSERT_FALSE(again.has_value());
  EXPECT_TRUE(again.error().held_by_this_process);
  EXPECT_EQ(again.error().error.message, "Port " + std::to_string(port) + " on this Mac is already in use");
  EXPECT_EQ(again.error().error.hint, "Another VESK tunnel uses it. Pick another local port.");
  EXPECT_EQ(again.error().error.detail, "another VESK tunnel holds it");

  // Dropping the holder frees the port for the next forward.
  held.erase(held.begin());
  auto freed = choose_local_port(port);
  ASSERT_TRUE(freed.has_value());
  EXPECT_EQ(freed->port, port);
}

class BusyPort : public ::testing::Test {
 protected:
  // The lsof path is shared by the whole process, so an override must not reach the next test.
  void TearDown() override { set_lsof_path(std::nullopt); }

  boost::asio::io_context io;
  // Port 0 lets the system pick a free port, which the next member reads back; the order of these
  // three members matters.
  boost::asio::ip::tcp::acceptor listener{io, {boost::asio::ip::address_v4::loopback(), 0}};
  std::uint16_t port = listener.local_endpoint().port();
};

TEST_F(BusyPort, TheHintNamesTheListenerWhenLsofCan) {
  auto busy = choose_local_port(port);
  ASSERT_FALSE(busy.has_value());
  // The test process does own this listener, but the flag is about reservations, and the socket
  // was opened without one.
  EXPECT_FALSE(busy.error().held_by_this_process);
  EXPECT_EQ(busy.error().error.kind, ErrorKind::Other);
  EXPECT_EQ(busy.error().error.message, "Port " + std::to_string(port) + " on this Mac is already in use");
  EXPECT_EQ(busy.error().error.hint, "vesk_core_tests (pid " + std::to_string(::getpid()) +
                                         ") is listening on it. Stop it, or pick another local port.");
  EXPECT_EQ(busy.error().error.detail, "Address already in use");
  // The failed choice keeps nothing reserved.
  EXPECT_TRUE(reserve_local_port(port));
  // The successful reserve above took the port, and no handle gives it back by itself.
  release_local_port(port);
  // A listener that is no SSM session is nothing to adopt.
  EXPECT_EQ(inspect_port_listener(port), std::nullopt);
}

TEST_F(BusyPort, WithoutLsofTheHintIsGeneral) {
  set_lsof_path("/nonexistent/lsof");
  auto busy = choose_local_port(port);
  ASSERT_FALSE(busy.has_value());
  // With no lsof to run, the refusal stays the same and the hint gives the command to type instead
  // of a name.
  EXPECT_EQ(busy.error().error.hint, "Another program is listening on it (lsof -i :" + std::to_string(port) +
                                         " -sTCP:LISTEN shows which). Stop it, or pick another local port.");
  EXPECT_EQ(inspect_port_listener(port), std::nullopt);
}

}  // namespace
}  // namespace vesk::core

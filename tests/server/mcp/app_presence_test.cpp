/*
 * Checks how a running app is recognised before its token is used: its process must be alive and
 * belong to the user, and so must the listener on its port. The process and listener rules are
 * tested with a fake signal function and fixed socket tables, so they need no real processes. The
 * last test joins them with a real listener run by another user.
 */
#include "server/mcp/app_presence.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "support/files.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace vesk::server {
namespace {

TEST(AppPresence, AProcessOfAnotherUserIsNotTheOwnersApp) {
  struct Case {
    std::int32_t pid;
    // Stands in for `kill`. The lambdas capture nothing, so they convert to a plain function
    // pointer.
    int (*send)(pid_t, int);
    PidState state;
  };
  // The last two rows would be alive if the fake were asked, so ids of 0 and below must be turned
  // away first. To `kill` they mean whole groups of processes, not one.
  const Case cases[] = {
      {42, [](pid_t, int) { return 0; }, PidState::Alive},
      {42, [](pid_t, int) { errno = EPERM; return -1; }, PidState::OtherOwner},
      {42, [](pid_t, int) { errno = ESRCH; return -1; }, PidState::Gone},
      {0, [](pid_t, int) { return 0; }, PidState::Gone},
      {-1, [](pid_t, int) { return 0; }, PidState::Gone},
  };
  for (const Case& c : cases) EXPECT_EQ(probe_pid(c.pid, c.send), c.state) << c.pid;
}

TEST(AppPresence, ListenersWhereLoopbackConnectionsLandAreFound) {
  // Port 8080 (1F90); uids in the eighth column.
  const std::string table =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
      "   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 1\n"
      "   1: 00000000:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000    65534     0 2\n"
      "   2: 0100007F:1F90 0100007F:C350 01 00000000:00000000 00:00000000 00000000     7        0 3\n"
      "   3: 0A00000A:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000     8        0 4\n"
      "   4: 0100007F:1F91 00000000:0000 0A 00000000:00000000 00:00000000 00000000     9        0 5\n";
  EXPECT_EQ(loopback_listener_uids(table, 8080), (std::vector<uid_t>{1000, 65534}));
  const std::string table6 =
      "  sl  local_address                         remote_address                        st tx_queue rx_queue tr "
      "tm->when retrnsmt   uid  timeout inode\n"
      "   0: 00000000000000000000000000000000:1F90 00000000000000000000000000000000:0000 0A 00000000:00000000 "
      "00:00000000 00000000  11 0 1\n"
      "   1: 0000000000000000FFFF00000100007F:1F90 00000000000000000000000000000000:0000 0A 00000000:00000000 "
      "00:00000000 00000000  12 0 2\n"
      "   2: 00000000000000000000000001000000:1F90 00000000000000000000000000000000:0000 0A 00000000:00000000 "
      "00:00000000 00000000  13 0 3\n";
  EXPECT_EQ(loopback_listener_uids(table6, 8080), (std::vector<uid_t>{11, 12}));
}

// The token goes only to a listener of the owner: one started as another
// user makes the app count as not running.
TEST(AppPresence, AListenerOfAnotherUserGetsNoToken) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to start a listener as nobody";
  test::TempDir data;
  // Port 0 lets the system pick a free port, which the script prints after `listen`. Reading from
  // stdin then keeps it alive until the test closes that input.
  test::ChildProcess listener({"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                               "/usr/bin/python3", "-c",
                               "import socket,sys\n"
                               "s=socket.socket()\n"
                               "s.bind(('127.0.0.1',0))\n"
                               "s.listen()\n"
                               "print(s.getsockname()[1],flush=True)\n"
                               "sys.stdin.read()\n"},
                              test::ProcessOptions{});
  // Getting the line also proves that the socket is already listening.
  const auto port = listener.read_line();
  ASSERT_TRUE(port.has_value());
  // The file names the test's own process, which is alive and has the right owner, so the
  // listener's owner is what decides the outcome.
  test::write_file(data.path() / "mcp.json", "{\"port\":" + *port + ",\"token\":\"t\",\"pid\":" +
                                                 std::to_string(::getpid()) + ",\"version\":\"0.3.0\"}");
  EXPECT_FALSE(listener_belongs_to(static_cast<std::uint16_t>(std::stoi(*port)), ::getuid()));
  EXPECT_FALSE(running_app(data.path()).has_value());
  // The input must be closed before the wait, or the script would go on reading and the wait would
  // not return.
  listener.close_input();
  listener.wait();
}

}  // namespace
}  // namespace vesk::server

// Where a failed database switch left the connection, in the sentence its
// reply adds to the failure's hint.
#include <gtest/gtest.h>

#include "server/dispatch/database_switch_reply.h"

namespace vesk::server {
namespace {

using engine::ConnectionState;

TEST(DatabaseSwitchReply, TheSentenceFollowsTheStateTheRestoreReached) {
  const ConnectionState open{ConnectionState::Open{7, {}, {}}};
  const ConnectionState failed{ConnectionState::Failed{core::VeskError::other("password authentication failed")}};
  const ConnectionState lost{ConnectionState::Lost{core::VeskError::other("server closed the connection")}};
  struct Case {
    ConnectionState after;
    // The database in use before the switch, or nullopt when its name is not known.
    std::optional<std::string> previous;
    std::string sentence;
  };
  // An open state names the database or falls back to a general wording. Failed and Lost share one
  // sentence that ends in their own error's message. Closed and Connecting both read as closed,
  // and there the previous name plays no part: Closed is given "shop" and does not mention it.
  const Case cases[] = {
      {open, "shop", "The connection is still on shop."},
      {open, std::nullopt, "The connection is still on its previous database."},
      {failed, "shop", "The previous database could not be opened again: password authentication failed"},
      {lost, "shop", "The previous database could not be opened again: server closed the connection"},
      {ConnectionState{ConnectionState::Closed{}}, "shop", "The connection is closed."},
      {ConnectionState{ConnectionState::Connecting{}}, std::nullopt, "The connection is closed."},
  };
  for (const Case& c : cases) EXPECT_EQ(switch_failure_sentence(c.after, c.previous), c.sentence);
}

}  // namespace
}  // namespace vesk::server

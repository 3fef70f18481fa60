/*
 * Drives the registry that holds one state per connection key and publishes changes to it. A
 * connect begins by taking an attempt number and ends by handing that number back, which is how a
 * late result is told apart from the current one. The tests compare both the state left behind and
 * the sequence of published changes, since a refused call must leave both alone. The remaining
 * tests cover host key failures, event numbers, tunnel sessions, and the current database and
 * database lists kept per key.
 */
#include "engine/sessions/sessions_registry.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vesk::engine {
namespace {

using State = ConnectionState;

State open_on(std::uint64_t handle) { return State{State::Open{handle, {}, {}}}; }
State failed(core::ErrorKind kind, std::string message) { return State{State::Failed{core::VeskError(kind, std::move(message))}}; }

std::string name_of(const State& state) {
  // The names are picked by the variant's index, so they must stay in the order in which
  // ConnectionState lists its alternatives. A new alternative needs a name here, or the index runs
  // past the array.
  static const char* const names[] = {"closed", "connecting", "open", "failed", "lost"};
  return names[state.value.index()];
}

class SessionsRegistryTest : public ::testing::Test {
 protected:
  // "id state" for every change published since the last call.
  std::vector<std::string> published() {
    std::vector<std::string> out;
    while (auto change = changes_.try_recv()) {
      if (!change->has_value()) {
        // A receiver that fell behind yields an error in place of a change. Turning it into text
        // makes the comparison fail visibly, where dereferencing it would be invalid.
        out.push_back("lagged");
        continue;
      }
      out.push_back((*change)->connection_id + " " + name_of((*change)->state));
    }
    return out;
  }

  std::uint64_t begin(std::string_view id) {
    auto outcome = registry_.begin_connecting(id);
    // This is EXPECT because a fatal assertion needs a function returning void. The 0 returned on
    // failure lets the caller go on without reading the wrong alternative.
    EXPECT_TRUE(std::holds_alternative<std::uint64_t>(outcome)) << id;
    return std::holds_alternative<std::uint64_t>(outcome) ? std::get<std::uint64_t>(outcome) : 0;
  }

  // Members are initialised in declaration order, so the registry must stay above the receiver,
  // whose initialiser subscribes to it. Subscribing here also means that a test's first change is
  // seen.
  SessionsRegistry registry_;
  base::BroadcastReceiver<ConnectionStateChange> changes_ = registry_.subscribe_changes();
};

TEST_F(SessionsRegistryTest, AnUnknownConnectionIsClosedWithNoEvent) {
  EXPECT_TRUE(registry_.connection_state("nobody").is_closed());
  const ConnectionStateView view = registry_.connection_state_view("nobody");
  // Event 0 stands for no event at all; the first published change is number 1.
  EXPECT_EQ(view.event, 0u);
  EXPECT_TRUE(view.state.is_closed());
  EXPECT_FALSE(registry_.connection_is_connected("nobody"));
  // For an unknown key these calls must neither create an entry nor publish, which the two empty
  // checks at the end confirm.
  registry_.mark_connection_closed("nobody", false);
  registry_.republish_connection_state("nobody");
  registry_.abandon_pending_connect("nobody");
  EXPECT_FALSE(registry_.drop_connection_entry("nobody"));
  EXPECT_TRUE(published().empty());
  EXPECT_TRUE(registry_.list_connection_states().empty());
}

TEST_F(SessionsRegistryTest, TransitionsFollowTheStateTable) {
  // Each row runs on a fresh connection id from the state its setup leaves.
  struct Row {
    const char* what;
    std::function<void(SessionsRegistry&, const std::string&)> act;
    const char* end_state;
    std::vector<std::string> events;  // after the setup's own
  };
  // Opens on handle 7, the number that the rows about losses and listings have to match.
  auto to_open = [](SessionsRegistry& r, const std::string& id) {
    auto g = std::get<std::uint64_t>(r.begin_connecting(id));
    ASSERT_TRUE(r.finish_attempt(id, g, open_on(7)));
  };
  const std::vector<Row> rows = {
      {"a second connect sees the first and changes nothing",
       [](SessionsRegistry& r, const std::string& id) {
         r.begin_connecting(id);
         auto second = r.begin_connecting(id);
         ASSERT_TRUE(std::holds_alternative<State>(second));
         EXPECT_TRUE(std::get<State>(second).is_connecting());
       },
       "connecting", {"connecting"}},
      {"a connect of an open connection returns it",
       [&](SessionsRegistry& r, const std::string& id) {
         to_open(r, id);
         auto again = r.begin_connecting(id);
         ASSERT_TRUE(std::holds_alternative<State>(again));
         EXPECT_EQ(std::get<State>(again), open_on(7));
       },
       "open", {"connecting", "open"}},
      {"a connect that ends after a close does not reopen",
       [](SessionsRegistry& r, const std::string& id) {
         // The close ends attempt g, so a successful result arriving afterwards is refused and the
         // connection stays closed.
         auto g = std::get<std::uint64_t>(r.begin_connecting(id));
         r.mark_connection_closed(id, false);
         EXPECT_FALSE(r.finish_attempt(id, g, open_on(7)));
         EXPECT_FALSE(r.is_current_attempt(id, g));
       },
       "closed", {"connecting", "closed"}},
      {"a connect overtaken by a newer one cannot finish it",
       [](SessionsRegistry& r, const std::string& id) {
         auto first = std::get<std::uint64_t>(r.begin_connecting(id));
         // The first attempt has to end before the next can start: beginning while one is
         // connecting returns the existing state and no new number.
         ASSERT_TRUE(r.finish_attempt(id, first, failed(core::ErrorKind::Auth, "no")));
         auto second = std::get<std::uint64_t>(r.begin_connecting(id));
         EXPECT_GT(second, first);
         EXPECT_FALSE(r.finish_attempt(id, first, open_on(1)));
         EXPECT_TRUE(r.finish_attempt(id, second, open_on(2)));
       },
       "open", {"connecting", "failed", "connecting", "open"}},
      {"an abandoned connect is closed, marked and ignored when it ends",
       [](SessionsRegistry& r, const std::string& id) {
         auto g = std::get<std::uint64_t>(r.begin_connecting(id));
         // Unlike a plain close, abandoning leaves a mark that was_abandoned reports. It applies
         // to a pending connect only; the next row shows an open connection untouched.
         r.abandon_pending_connect(id);
         EXPECT_TRUE(r.was_abandoned(id));
         EXPECT_FALSE(r.finish_attempt(id, g, open_on(3)));
       },
       "closed", {"connecting", "closed"}},
      {"abandoning leaves an open connection alone",
       [&](SessionsRegistry& r, const std::string& id) {
         to_open(r, id);
         r.abandon_pending_connect(id);
         EXPECT_FALSE(r.was_abandoned(id));
       },
       "open", {"connecting", "open"}},
      {"a new connect clears the abandoned mark",
       [](SessionsRegistry& r, const std::string& id) {
         r.begin_connecting(id);
         r.abandon_pending_connect(id);
         r.begin_connecting(id);
         EXPECT_FALSE(r.was_abandoned(id));
       },
       "connecting", {"connecting", "closed", "connecting"}},
      {"closing a closed connection publishes nothing",
       [](SessionsRegistry& r, const std::string& id) {
         r.begin_connecting(id);
         r.mark_connection_closed(id, true);
         // The state is already closed, so this second call publishes nothing, and was_abandoned
         // is false after it.
         r.mark_connection_closed(id, false);
         EXPECT_FALSE(r.was_abandoned(id));
       },
       "closed", {"connecting", "closed"}},
      {"only the open handle's connection is marked lost",
       [&](SessionsRegistry& r, const std::string& id) {
         to_open(r, id);
         // Handle 6 is not the open one, so nothing changes. Handle 7 matches once; the third
         // report finds the state already lost and is refused, which leaves a single lost event.
         EXPECT_FALSE(r.mark_open_lost(id, 6, core::VeskError(core::ErrorKind::Lost, "gone")));
         EXPECT_TRUE(r.mark_open_lost(id, 7, core::VeskError(core::ErrorKind::Lost, "gone")));
         EXPECT_FALSE(r.mark_open_lost(id, 7, core::VeskError(core::ErrorKind::Lost, "again")));
       },
       "lost", {"connecting", "open", "lost"}},
      {"a listing is kept only for the handle that is open",
       [&](SessionsRegistry& r, const std::string& id) {
         to_open(r, id);
         EXPECT_FALSE(r.store_catalog_listing(id, 8, {core::TableEntry{"public", "t"}}));
         // Storing a listing publishes the open state again, hence the second "open" among the
         // events, while the refused listing for handle 8 adds none.
         EXPECT_TRUE(r.store_catalog_listing(id, 7, {core::TableEntry{"public", "t"}}));
         EXPECT_EQ(r.connection_state(id).if_open()->listing.size(), 1u);
       },
       "open", {"connecting", "open", "open"}},
      {"republishing repeats the state",
       [](SessionsRegistry& r, const std::string& id) {
         r.begin_connecting(id);
         r.republish_connection_state(id);
       },
       "connecting", {"connecting", "connecting"}},
      {"dropping the entry announces it closed",
       [&](SessionsRegistry& r, const std::string& id) {
         to_open(r, id);
         EXPECT_TRUE(r.drop_connection_entry(id));
         // The entry is really gone, and the end state still reads "closed" because an unknown key
         // reports as closed.
         EXPECT_TRUE(r.list_connection_states().empty());
       },
       "closed", {"connecting", "open", "closed"}},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Each row gets its own registry, with the subscription made before the action, so the events
    // compared are the full history of that row.
    SessionsRegistry registry;
    auto changes = registry.subscribe_changes();
    const std::string id = "c" + std::to_string(n++);
    row.act(registry, id);
    EXPECT_EQ(name_of(registry.connection_state(id)), row.end_state);
    std::vector<std::string> events;
    while (auto change = changes.try_recv()) events.push_back(name_of((**change).state));
    EXPECT_EQ(events, row.events);
  }
}

TEST_F(SessionsRegistryTest, HostKeyFailuresAreTakenOnlyForTheirKindAndFingerprint) {
  core::VeskError error(core::ErrorKind::HostKeyUnknown, "unknown host key");
  error.host_key = std::make_unique<core::HostKeyInfo>();
  error.host_key->fingerprint = "SHA256:abc";
  const auto g = begin("c");
  // The state is given a copy of the error, so the original remains for the comparison with what
  // is taken out later.
  ASSERT_TRUE(registry_.finish_attempt("c", g, State{State::Failed{error}}));
  // Kind and fingerprint must both match, and the fingerprint is compared by exact case. A miss
  // leaves the failure in place, or the matching call below would find nothing.
  EXPECT_FALSE(registry_.take_host_key_failure("c", core::ErrorKind::HostKeyChanged, "SHA256:abc"));
  EXPECT_FALSE(registry_.take_host_key_failure("c", core::ErrorKind::HostKeyUnknown, "SHA256:ABC"));
  // Taking the failure also closes the connection and ends its attempt, so it works once: the
  // repeated call finds nothing and publishes no second close.
  auto taken = registry_.take_host_key_failure("c", core::ErrorKind::HostKeyUnknown, "SHA256:abc");
  ASSERT_TRUE(taken);
  EXPECT_EQ(*taken, error);
  EXPECT_TRUE(registry_.connection_state("c").is_closed());
  EXPECT_FALSE(registry_.is_current_attempt("c", g));
  EXPECT_FALSE(registry_.take_host_key_failure("c", core::ErrorKind::HostKeyUnknown, "SHA256:abc"));
  EXPECT_EQ(published(), (std::vector<std::string>{"c connecting", "c failed", "c closed"}));
}

TEST_F(SessionsRegistryTest, AStateViewCarriesTheNumberOfItsLatestEvent) {
  const auto g = begin("a");
  begin("b");
  ConnectionStateView view = registry_.connection_state_view("a");
  // Numbers run across the whole registry and not per key: a connecting is 1, b connecting is 2,
  // and a open is 3. A view gives the latest number for its own key, so b stays at 2 after a has
  // moved on.
  EXPECT_EQ(view.event, 1u);
  EXPECT_TRUE(view.state.is_connecting());
  ASSERT_TRUE(registry_.finish_attempt("a", g, open_on(4)));
  view = registry_.connection_state_view("a");
  EXPECT_EQ(view.event, 3u);
  EXPECT_EQ(view.state, open_on(4));
  EXPECT_EQ(registry_.connection_state_view("b").event, 2u);
  // The result is the open handle's number rather than a plain yes or no.
  EXPECT_EQ(registry_.connection_is_connected("a"), 4u);
}

TEST_F(SessionsRegistryTest, OnlyOpenSsmForwardsReportTheirSessions) {
  // Takes a connection through a whole attempt so that its open state carries the given tunnel
  // facts. All three use handle 1, which the loss report below has to name.
  auto open_with = [this](std::string id, core::TunnelKind kind, std::optional<std::string> session) {
    State state = open_on(1);
    std::get<State::Open>(state.value).facts.tunnel = core::TunnelFacts{kind, 5000, std::move(session), 0};
    ASSERT_TRUE(registry_.finish_attempt(id, begin(id), std::move(state)));
  };
  open_with("ssm", core::TunnelKind::Ssm, "s-1");
  open_with("ssh", core::TunnelKind::Ssh, std::nullopt);
  open_with("gone", core::TunnelKind::Ssm, "s-2");
  ASSERT_TRUE(registry_.mark_open_lost("gone", 1, core::VeskError(core::ErrorKind::Lost, "x")));
  // The ssh tunnel is of another kind and has no session, and "gone" was lost before the query, so
  // s-1 alone remains.
  EXPECT_EQ(registry_.open_ssm_session_ids(), std::vector<std::string>{"s-1"});
}

TEST_F(SessionsRegistryTest, CurrentDatabasesAndDatabaseListsAreKeptPerKey) {
  registry_.set_current_database("c", "sales");
  registry_.set_current_database("c", "stock");
  // "c@x" is a key of its own and not a child of "c", so forgetting "c" leaves its database in
  // place until the final clear.
  registry_.set_current_database("c@x", "x");
  EXPECT_EQ(registry_.current_database("c"), "stock");
  registry_.remember_databases("c", {core::DatabaseEntry{"stock", true}});
  EXPECT_EQ(registry_.cached_databases_of("c").size(), 1u);
  EXPECT_TRUE(registry_.cached_databases_of("c@x").empty());
  registry_.forget_current_database("c");
  registry_.forget_databases("c");
  EXPECT_FALSE(registry_.current_database("c"));
  EXPECT_TRUE(registry_.cached_databases_of("c").empty());
  EXPECT_EQ(registry_.current_database("c@x"), "x");
  registry_.clear_current_databases();
  EXPECT_FALSE(registry_.current_database("c@x"));
}

}  // namespace
}  // namespace vesk::engine

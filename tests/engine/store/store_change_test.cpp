/*
 * Checks that a subscriber to the store's changes receives what is published after it subscribed,
 * in publishing order.
 */
#include "engine/store/store_change.h"

#include <gtest/gtest.h>

#include "engine/store/store.h"
#include "engine/support/store_fixture.h"

namespace vesk::engine {
namespace {

using StoreChanges = test::StoreFixture;

TEST_F(StoreChanges, SubscribersSeeHistoryChangesInOrder) {
  store_->publish_change(HistoryCleared{});  // nobody listens yet: dropped
  auto changes = store_->subscribe_changes();
  HistoryEntry entry;
  entry.id = 12;
  entry.title = "SELECT 1";
  store_->publish_change(HistoryAdded{entry});
  store_->publish_change(HistoryCleared{});

  // Two layers are checked before the variant is read, the result of try_recv and the value inside
  // it, hence the double dereference.
  auto first = changes.try_recv();
  ASSERT_TRUE(first && *first);
  ASSERT_TRUE(std::holds_alternative<HistoryAdded>(**first));
  EXPECT_EQ(std::get<HistoryAdded>(**first).entry, entry);
  auto second = changes.try_recv();
  ASSERT_TRUE(second && *second);
  EXPECT_TRUE(std::holds_alternative<HistoryCleared>(**second));
  // Both changes are taken, so nothing more may be waiting.
  EXPECT_FALSE(changes.try_recv());
}

}  // namespace
}  // namespace vesk::engine

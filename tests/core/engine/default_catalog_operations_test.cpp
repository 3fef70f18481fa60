/*
 * Checks that the default atomic-edit check passes and the default enum labels are an empty list,
 * even for a made-up table, with no connection set up.
 */
#include "core/engine/default_catalog_operations.h"

#include <gtest/gtest.h>

#include "support/driver_test_support.h"

namespace vesk::core {
namespace {

using test::run;

TEST(DefaultCatalogOperations, AtomicCheckAndEnumLabelsAnswerAtOnce) {
  for (const TableRef& table : {TableRef{"main", "t"}, TableRef{"nowhere", "no such table"}}) {
    EXPECT_TRUE(run(default_check_atomic_edits(table)));
    auto labels = run(default_enum_labels(table));
    ASSERT_TRUE(labels);
    EXPECT_TRUE(labels->empty());
  }
}

}  // namespace
}  // namespace vesk::core

// Rows of an import set found by position when the set keeps only the
// source rows it leaves out.

#include "core/transfer/import/import_row_set.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <numeric>
#include <random>
#include <vector>

namespace vesk::core {
namespace {

ImportRowSet set_over(std::size_t rows) {
  ImportRowSet set;
  auto source = std::make_shared<std::vector<ImportSourceRow>>();
  for (std::size_t i = 0; i < rows; ++i) source->push_back({ImportSourceCell::of_text(std::to_string(i))});
  set.source = std::move(source);
  set.columns = {"n"};
  set.feeds = {0u};
  return set;
}

// Leaving rows out one by one, at the front, the back and between runs of
// rows already left out, keeps every later row at its source row.
TEST(ImportRowSetTest, PositionsFollowTheRowsLeftOut) {
  std::mt19937 random(7);
  for (const std::size_t rows : {1u, 2u, 9u, 200u}) {
    ImportRowSet set = set_over(rows);
    std::vector<std::uint64_t> model(rows);
    std::iota(model.begin(), model.end(), 0);
    while (!model.empty()) {
      ASSERT_EQ(set.size(), model.size());
      for (std::size_t i = 0; i < model.size(); ++i) {
        ASSERT_EQ(set.source_row(i), model[i]) << rows << " rows, position " << i;
        ASSERT_EQ(import_row_at(set, i)[0].value, std::to_string(model[i]));
      }
      const std::size_t at = std::uniform_int_distribution<std::size_t>(0, model.size() - 1)(random);
      set.skip(at);
      model.erase(model.begin() + static_cast<std::ptrdiff_t>(at));
    }
    EXPECT_TRUE(set.empty());
  }
}

}  // namespace
}  // namespace vesk::core

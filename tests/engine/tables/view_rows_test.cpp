#include "engine/tables/view_rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace vesk::engine {
namespace {

std::vector<int> items_of(const ViewRows<int>& rows) { return {rows.begin(), rows.end()}; }

// Inserts, replacements and erasures at random places, across many chunk
// splits and emptied chunks, against a plain vector; every copy taken on
// the way keeps the rows it had.
TEST(ViewRows, FollowsAPlainListAndCopiesNeverSeeLaterChanges) {
  std::mt19937 random(7);
  ViewRows<int> rows;
  std::vector<int> model;
  std::vector<std::pair<ViewRows<int>, std::vector<int>>> copies;
  for (int step = 0; step < 6000; ++step) {
    const int what = static_cast<int>(random() % 10);
    if (model.empty() || what < 5) {
      const std::size_t at = random() % (model.size() + 1);
      rows.insert(at, step);
      model.insert(model.begin() + static_cast<std::ptrdiff_t>(at), step);
    } else if (what < 7) {
      const std::size_t at = random() % model.size();
      rows.replace(at, -step);
      model[at] = -step;
    } else {
      const std::size_t at = random() % model.size();
      rows.erase(at);
      model.erase(model.begin() + static_cast<std::ptrdiff_t>(at));
    }
    if (step % 500 == 0) copies.emplace_back(rows, model);
  }
  ASSERT_EQ(rows.size(), model.size());
  EXPECT_EQ(items_of(rows), model);
  for (std::size_t i = 0; i < model.size(); i += 97) EXPECT_EQ(rows[i], model[i]);
  EXPECT_EQ(rows.front(), model.front());
  EXPECT_EQ(rows.back(), model.back());
  for (const auto& [copy, then] : copies) EXPECT_EQ(items_of(copy), then);

  // Down to nothing and up again.
  while (!rows.empty()) rows.erase(rows.size() / 2);
  EXPECT_TRUE(rows.begin() == rows.end());
  rows.push_back(1);
  EXPECT_EQ(items_of(rows), std::vector<int>{1});
}

// Tall lists: tens of thousands of rows, several levels of nodes. Copies
// taken at every height keep their rows while the list is changed at both
// ends and in the middle, and shrinking back to one row keeps every row in
// place.
TEST(ViewRows, TallListsKeepEveryCopyApart) {
  ViewRows<int> rows;
  std::vector<int> model;
  std::vector<std::pair<ViewRows<int>, std::vector<int>>> copies;
  for (int i = 0; i < 40'000; ++i) {
    rows.push_back(i);
    model.push_back(i);
    if (i == 0 || i == 31 || i == 32 || i == 1'100 || i == 39'999) copies.emplace_back(rows, model);
  }
  std::mt19937 random(3);
  for (int step = 0; step < 3000; ++step) {
    const std::size_t places[] = {0, model.size() - 1, random() % model.size()};
    const std::size_t at = places[step % 3];
    switch (step % 4) {
      case 0:
        rows.insert(at, -step);
        model.insert(model.begin() + static_cast<std::ptrdiff_t>(at), -step);
        break;
      case 1:
      case 2:
        rows.replace(at, step);
        model[at] = step;
        break;
      default:
        rows.erase(at);
        model.erase(model.begin() + static_cast<std::ptrdiff_t>(at));
    }
  }
  EXPECT_EQ(items_of(rows), model);
  for (std::size_t i = 0; i < model.size(); i += 101) EXPECT_EQ(rows[i], model[i]);
  for (const auto& [copy, then] : copies) EXPECT_EQ(items_of(copy), then);

  while (rows.size() > 1) {
    const std::size_t at = random() % rows.size();
    rows.erase(at);
    model.erase(model.begin() + static_cast<std::ptrdiff_t>(at));
  }
  EXPECT_EQ(items_of(rows), model);
  for (const auto& [copy, then] : copies) EXPECT_EQ(items_of(copy), then);
}

TEST(ViewRows, LowerBoundAndEquality) {
  ViewRows<std::string> rows;
  for (int i = 0; i < 1000; ++i) rows.push_back(std::to_string(10000 + 2 * i));
  auto same = [](const std::string& s) -> const std::string& { return s; };
  EXPECT_EQ(rows.lower_bound(std::string("10000"), same), 0u);
  EXPECT_EQ(rows.lower_bound(std::string("10001"), same), 1u);
  EXPECT_EQ(rows.lower_bound(std::string("11998"), same), 999u);
  EXPECT_EQ(rows.lower_bound(std::string("2"), same), 1000u);

  // Several levels of nodes of uneven widths: every value, between rows and
  // on them, against the standard search of the same rows.
  ViewRows<int> tall;
  std::vector<int> model;
  for (int i = 0; i < 30'000; ++i) {
    tall.push_back(2 * i);
    model.push_back(2 * i);
  }
  std::mt19937 random(5);
  for (int step = 0; step < 8'000; ++step) {
    const std::size_t at = random() % model.size();
    tall.erase(at);
    model.erase(model.begin() + static_cast<std::ptrdiff_t>(at));
  }
  auto itself = [](const int& v) -> const int& { return v; };
  for (int value = -1; value <= 60'000; value += 1 + static_cast<int>(random() % 7)) {
    const auto expected = static_cast<std::size_t>(std::ranges::lower_bound(model, value) - model.begin());
    ASSERT_EQ(tall.lower_bound(value, itself), expected) << value;
  }

  ViewRows<std::string> copy = rows;
  EXPECT_EQ(copy, rows);
  copy.replace(500, "x");
  EXPECT_FALSE(copy == rows);
  EXPECT_EQ((ViewRows<std::string>{"a", "b"}), (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE((ViewRows<std::string>{"a"}) == (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace vesk::engine

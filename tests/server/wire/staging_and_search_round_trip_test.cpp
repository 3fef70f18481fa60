// The records the front end sends back as it received them: a staged new
// row's cells and the search bar's state and picks must read back unchanged.

#include <gtest/gtest.h>

#include "base/json/parse.h"
#include "server/params/read_params.h"
#include "server/wire/changes_dto.h"
#include "server/wire/grid_replies.h"
#include "server/wire/reply_text.h"

namespace vesk::server {
namespace {

using test::reply_text;

// Writes a record, parses the text, reads it back through the parameter reader and expects an
// equal record. This ties the reply writers to the request readers, so changing the form on one
// side alone fails here. The two tests run it over staged cells, search picks and search states.
template <class T>
void expect_reads_back(const T& written) {
  const std::string text = reply_text(written);
  auto parsed = base::json::parse(text);
  ASSERT_TRUE(parsed) << text;
  const auto read = params::read_nested<T>(std::move(*parsed));
  ASSERT_TRUE(read) << text << ": " << read.error();
  EXPECT_EQ(*read, written) << text;
}

TEST(WrittenRecordsReadBack, InsertCells) {
  // The text value mixes a two-byte UTF-8 character with quotes, so escaping must work in both
  // directions.
  const InsertCellDto cells[] = {params::insert_cell::Default{}, params::insert_cell::Null{},
                                 params::insert_cell::Value{"caf\xC3\xA9 \"x\""}, params::insert_cell::Value{""}};
  for (const auto& cell : cells) expect_reads_back(cell);
}

TEST(WrittenRecordsReadBack, SearchPicksAndStates) {
  const SearchPickDto picks[] = {params::search_pick::Column{"na\"me"},
                                 params::search_pick::Operator{core::FilterOp::IsNotNull},
                                 params::search_pick::Value{"open"}, params::search_pick::Any{""}};
  for (const auto& pick : picks) expect_reads_back(pick);

  const FilterDto status{"status", core::FilterOp::Is, "open"};
  // The second state holds the same filter twice, and both copies must survive the trip. The third
  // sets an operator with no column.
  const SearchStateDto states[] = {
      {},
      {{status, status}, params::Text("kind"), core::FilterOp::Gt, params::Usize{1}},
      {{}, std::nullopt, core::FilterOp::Contains, std::nullopt},
  };
  for (const auto& state : states) expect_reads_back(state);
}

}  // namespace
}  // namespace vesk::server

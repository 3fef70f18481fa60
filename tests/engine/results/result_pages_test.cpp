/*
 * Follows held rows on their way to a page. sort_and_filter_rows turns them into a list of
 * positions, PageRows reads the rows at such positions and shortens long cells as page_cell does,
 * and held_result_rows answers a request for one page of a run's result. Held rows are shared and
 * never changed, so positions stay valid as row ids. sorted_filtered_view keeps the last order on
 * the run and is tested by comparing addresses.
 */
#include "engine/results/result_pages.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/dialect/cell_texts.h"
#include "engine/support/engine_fixture.h"

namespace vesk::engine {
namespace {

HeldRows column_of(std::initializer_list<std::optional<std::string>> cells) {
  HeldRows rows;
  for (const auto& cell : cells) rows.push_back({cell});
  return rows;
}

// Reads the first cell at each position, so that an order can be compared as texts. A row without
// cells counts as null.
std::vector<std::optional<std::string>> cells_in(const HeldRows& rows, const std::vector<std::uint64_t>& order) {
  std::vector<std::optional<std::string>> out;
  for (auto position : order) out.push_back(rows[position].empty() ? std::nullopt : rows[position][0]);
  return out;
}

using Cells = std::vector<std::optional<std::string>>;
constexpr auto null = std::nullopt;

TEST(SortAndFilterRowsTest, NumbersBeforeTextsNullsLastStable) {
  struct Case {
    HeldRows rows;
    ResultSortDir dir;
    Cells expected;
  };
  // Descending order turns numbers and texts around, so texts come first, but nulls stay last
  // either way. "10" follows "9" because numbers compare by value, and spaces around a number do
  // not count. Texts compare in lower case and then by bytes, which puts "é" after "f".
  const Case cases[] = {
      {column_of({"10", "9", "abc", null, "B"}), ResultSortDir::Asc, {"9", "10", "abc", "B", null}},
      {column_of({"10", "9", "abc", null, "B"}), ResultSortDir::Desc, {"B", "abc", "10", "9", null}},
      // Equal numbers keep held order in both directions.
      {column_of({" 7 ", "7", "7.0"}), ResultSortDir::Asc, {" 7 ", "7", "7.0"}},
      {column_of({" 7 ", "7", "7.0"}), ResultSortDir::Desc, {" 7 ", "7", "7.0"}},
      // Equal lower case, then the bytes as held.
      {column_of({"apple", "Apple"}), ResultSortDir::Asc, {"Apple", "apple"}},
      {column_of({"Apple", "apple"}), ResultSortDir::Desc, {"apple", "Apple"}},
      // IEEE total order: -NaN < -inf < -0 < +0 < inf < NaN.
      {column_of({"NaN", "inf", "0", "-0", "-Infinity", "-nan", "1e3", "+2.5e-1"}),
       ResultSortDir::Asc,
       {"-nan", "-Infinity", "-0", "0", "+2.5e-1", "1e3", "inf", "NaN"}},
      // Not numbers: these sort as texts, after every number.
      {column_of({"1e", "0x10", ".", "5", "nan(1)", "1.5.2"}), ResultSortDir::Asc, {"5", ".", "0x10", "1.5.2", "1e", "nan(1)"}},
      {column_of({"é", "E", "f"}), ResultSortDir::Asc, {"E", "f", "é"}},
  };
  for (const Case& c : cases) {
    auto order = sort_and_filter_rows(c.rows, "", std::pair{std::uint64_t{0}, c.dir});
    EXPECT_EQ(cells_in(c.rows, order), c.expected) << c.expected.front().value_or("NULL");
  }
}

TEST(SortAndFilterRowsTest, MissingColumnGoesLastAndNoSortKeepsHeldOrder) {
  // The middle row has no second cell. It sorts like a null: last in ascending order (1, 2,
  // missing) and last in descending order (2, 1, missing).
  HeldRows rows{{"b", "2"}, {"a"}, {"c", "1"}};
  EXPECT_EQ(sort_and_filter_rows(rows, "", std::pair{std::uint64_t{1}, ResultSortDir::Asc}),
            (std::vector<std::uint64_t>{2, 0, 1}));
  EXPECT_EQ(sort_and_filter_rows(rows, "", std::pair{std::uint64_t{1}, ResultSortDir::Desc}),
            (std::vector<std::uint64_t>{0, 2, 1}));
  EXPECT_EQ(sort_and_filter_rows(rows, "", std::nullopt), (std::vector<std::uint64_t>{0, 1, 2}));
}

TEST(SortAndFilterRowsTest, FilterFoldsCaseByUnicodeAndSkipsNulls) {
  HeldRows rows{{"fête", null}, {"xAby", "1"}, {null, null}, {"ΣΑΣ", "plain"}, {"STRASSE", null}};
  struct Case {
    std::string_view filter;
    std::vector<std::uint64_t> expected;
  };
  // A row stays if any of its cells contains the filter, so "PLAIN" finds row 3 through its second
  // cell. The lower-case "σας" ends in the final form of sigma and still has to match "ΣΑΣ". Null
  // cells have no text to find, not even "null", and an empty filter keeps the row of nulls too.
  const Case cases[] = {
      {"ÊT", {0}}, {"ab", {1}}, {"", {0, 1, 2, 3, 4}}, {"σας", {3}}, {"PLAIN", {3}},
      {"null", {}}, {"strasse", {4}}, {"1", {1}},
  };
  for (const Case& c : cases) EXPECT_EQ(sort_and_filter_rows(rows, c.filter, std::nullopt), c.expected) << c.filter;
}

TEST(PageCellTest, LongTextsAndBinaryValuesAreCut) {
  const std::string binary_prefix(core::binary_cell_prefix);
  const std::string cut_prefix(core::cut_cell_prefix);
  // Two digits stand for one byte, so 8,192 digits are 4,096 bytes, the largest value that is left
  // whole; 8,194 digits are one byte too many.
  const std::string binary_4096 = binary_prefix + std::string(8192, 'a');
  const std::string binary_4097 = binary_prefix + std::string(8194, 'F');
  const std::string text_4096(4096, 'x');
  const std::string text_5000(5000, 'y');
  // 2,048 characters of two bytes each: the cut counts characters.
  std::string wide;
  for (int i = 0; i < 3000; ++i) wide += "é";
  std::string wide_cut;
  for (int i = 0; i < 2048; ++i) wide_cut += "é";
  const std::string already_cut = cut_prefix + "9000:" + std::string(5000, 'z');
  // Odd digits: not a binary value, so cut as text.
  const std::string odd_binary = binary_prefix + std::string(8193, 'a');

  // A cut cell is the cut prefix, the full size, a colon and the beginning of the value. The limit
  // and the size are in bytes, but the part kept of a text is 2,048 characters: the wide text has
  // only 3,000 characters but 6,000 bytes, so it is cut. Binary values keep 2,048 bytes, which is
  // 4,096 digits. A cell that already has the cut prefix is left alone, or its true size would be
  // lost.
  const std::pair<core::Cell, core::Cell> cases[] = {
      {null, null},
      {"short", "short"},
      {binary_4096, binary_4096},
      {binary_4097, cut_prefix + "4097:" + binary_prefix + std::string(4096, 'F')},
      {text_4096, text_4096},
      {text_5000, cut_prefix + "5000:" + std::string(2048, 'y')},
      {wide, cut_prefix + "6000:" + wide_cut},
      {already_cut, already_cut},
      {odd_binary, cut_prefix + std::to_string(odd_binary.size()) + ":" + odd_binary.substr(0, 2048)},
  };
  for (const auto& [cell, expected] : cases) {
    EXPECT_EQ(page_cell(cell), expected) << (cell ? cell->size() : 0);
  }
}

TEST(PageRowsTest, SharesHeldRowsAndOwnsOnlyTheCutOnes) {
  const std::string cut_prefix(core::cut_cell_prefix);
  const std::string long_text(5000, 'y');
  const std::string long_binary = std::string(core::binary_cell_prefix) + std::string(9000, 'A');
  auto held = std::make_shared<const HeldRows>(HeldRows{
      {"a", null},
      // Two cells to cut in one row, with a plain one between.
      {long_text, "b", long_binary},
      {"c", long_text},
      {},
  });
  // Position 0 comes twice and the order differs from the held one, so page[i] has to be looked up
  // through positions[i].
  const std::vector<std::uint64_t> positions{2, 0, 1, 3, 0};
  const PageRows page(held, positions);
  ASSERT_EQ(page.size(), positions.size());
  const std::string text_cut = cut_prefix + "5000:" + std::string(2048, 'y');
  // 9,000 digits are 4,500 bytes; the size does not count the prefix of the binary value.
  const std::string binary_cut =
      cut_prefix + "4500:" + std::string(core::binary_cell_prefix) + std::string(4096, 'A');
  EXPECT_EQ(page[0], (core::Row{"c", text_cut}));
  EXPECT_EQ(page[2], (core::Row{text_cut, "b", binary_cut}));
  EXPECT_EQ(page[3], core::Row{});
  // A row with nothing to cut is the held row itself, however often it shows.
  EXPECT_EQ(&page[1], &(*held)[0]);
  EXPECT_EQ(&page[4], &(*held)[0]);
  EXPECT_EQ(&page[3], &(*held)[3]);
  // The cut was made on the page's own copy, and the held cell keeps its full text.
  EXPECT_EQ((*held)[1][0], long_text);

  // Moved, the page still reads its own cut rows.
  PageRows moved(held, positions);
  // Row 2 is a cut row, so the page owns it. The address is taken before the move and must still
  // be valid after it, which means that the storage is handed over and not copied.
  const core::Row* cut_row = &moved[0];
  const PageRows taken(std::move(moved));
  EXPECT_EQ(&taken[0], cut_row);
  EXPECT_EQ(taken[0], (core::Row{"c", text_cut}));
}

class HeldResultRowsTest : public test::EngineFixture {
 protected:
  // Outcome 0 has no rows and outcome 1 has them, so requests for rows use result 1, and result 0
  // serves as the failing case.
  SharedRun hold(std::uint64_t job, HeldRows rows) {
    SharedRun run = run_record_new(job, "SELECT", "SELECT", {}, core::SqlDialect::Sqlite);
    std::lock_guard guard(run->control_mutex);
    run->control.outcomes.push_back({.outcome = DoneResult{.command = "SET"}});
    run->control.outcomes.push_back(
        {.outcome = RowsResult{.columns = {{.name = "v", .type_name = "text"}, {.name = "w", .type_name = "text"}},
                               .rows = std::make_shared<const HeldRows>(std::move(rows)),
                               .capped = true}});
    hold_run(engine(), run);
    return run;
  }

  // The second cell is null in every row, so sorting by column 1 compares only nulls and must
  // leave the held order.
  static HeldRows numbered(std::size_t count) {
    HeldRows rows;
    for (std::size_t i = 0; i < count; ++i) rows.push_back({std::to_string(i), null});
    return rows;
  }
};

TEST_F(HeldResultRowsTest, PageBoundsAndLookupFailures) {
  hold(5, numbered(3000));
  using Failure = ResultLookupFailure;
  struct Case {
    std::uint64_t run, result, offset;
    std::uint32_t limit;
    ResultSort sort;
    std::optional<std::string_view> filter;
    std::variant<std::pair<std::uint64_t, std::uint64_t>, Failure> expected;  // (first row id, rows) or failure
  };
  const auto asc = [](std::uint64_t column) { return ResultSort{std::pair{column, ResultSortDir::Asc}}; };
  // A limit of 5,000 is brought down to 1,000. An offset equal to the row count gives an empty
  // page, and one more is Outside; with a filter, the count is that of the matching rows, so 13 is
  // empty and 14 fails. Offset 3 skips 299, 1299 and 2299. In the last case, offset plus limit
  // would wrap round to 9 in 64 bits, so a plain sum cannot be used for the bounds.
  const Case cases[] = {
      {6, 1, 0, 10, {}, {}, Failure::NotHeld},
      {5, 0, 0, 10, {}, {}, Failure::NoRows},
      {5, 2, 0, 10, {}, {}, Failure::NoRows},
      {5, 1, 0, 5000, {}, {}, std::pair<std::uint64_t, std::uint64_t>{0, 1000}},
      {5, 1, 2990, 50, {}, {}, std::pair<std::uint64_t, std::uint64_t>{2990, 10}},
      {5, 1, 3000, 50, {}, {}, std::pair<std::uint64_t, std::uint64_t>{0, 0}},
      {5, 1, 3001, 50, {}, {}, Failure::Outside},
      {5, 1, 3001, 50, {}, "", Failure::Outside},
      {5, 1, 0, 50, asc(2), {}, Failure::Outside},
      {5, 1, 0, 1, asc(1), {}, std::pair<std::uint64_t, std::uint64_t>{0, 1}},
      // Numbers sort by value: 2999 is last ascending.
      {5, 1, 2999, 10, asc(0), {}, std::pair<std::uint64_t, std::uint64_t>{2999, 1}},
      // "299" matches 299, 1299, 2299 and 2990…2999: thirteen rows.
      {5, 1, 13, 10, {}, "299", std::pair<std::uint64_t, std::uint64_t>{0, 0}},
      {5, 1, 14, 10, {}, "299", Failure::Outside},
      {5, 1, 3, 10, {}, "299", std::pair<std::uint64_t, std::uint64_t>{2990, 10}},
      {5, 1, 18446744073709551615u, 10, {}, {}, Failure::Outside},
  };
  for (const Case& c : cases) {
    auto page = held_result_rows(engine(), c.run, c.result, c.offset, c.limit, c.sort, c.filter);
    if (auto* failure = std::get_if<Failure>(&c.expected)) {
      // This has to be fatal: std::get throws when the variant holds the other alternative.
      ASSERT_TRUE(std::holds_alternative<Failure>(page)) << c.offset;
      EXPECT_EQ(std::get<Failure>(page), *failure) << c.offset;
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<ResultPage>(page)) << c.offset;
    const auto& got = std::get<ResultPage>(page);
    const auto [first, count] = std::get<std::pair<std::uint64_t, std::uint64_t>>(c.expected);
    EXPECT_EQ(got.rows.size(), count) << c.offset;
    EXPECT_EQ(got.row_ids.size(), count) << c.offset;
    // front() must not be called on an empty page, so the first id is checked only when rows are
    // expected.
    if (count > 0) { EXPECT_EQ(got.row_ids.front(), first) << c.offset; }
    EXPECT_EQ(got.offset, c.offset);
    // held is the size of the whole result, even where a filter leaves fewer rows.
    EXPECT_EQ(got.held, 3000u);
    EXPECT_TRUE(got.capped);
    EXPECT_EQ(got.columns.size(), 2u);
  }
}

TEST_F(HeldResultRowsTest, RowsCarryTheirHeldPositionAndTheFullCount) {
  SharedRun run = hold(8, column_of({"b", "a", "c"}));
  {
    std::lock_guard guard(run->view_mutex);
    // Keyed by the result's index in the run, which is 1 here, and set under view_mutex. The page
    // reports this number as full_count, apart from the three rows counted in total.
    run->full_counts[1] = 25000;
  }
  auto page = std::get<ResultPage>(
      held_result_rows(engine(), 8, 1, 0, 10, std::pair{std::uint64_t{0}, ResultSortDir::Desc}, std::nullopt));
  // Descending order is c, b, a, held at 2, 0 and 1. The ids name those held places, not places on
  // the page.
  EXPECT_EQ(page.row_ids, (std::vector<std::uint64_t>{2, 0, 1}));
  EXPECT_EQ(page.rows[0], (core::Row{"c"}));
  EXPECT_EQ(page.total, 3u);
  EXPECT_EQ(page.full_count, 25000u);
}

TEST(SortedFilteredViewTest, ComputedOnceUntilTheKeyChanges) {
  SharedRun run = run_record_new(1, "", "", {}, core::SqlDialect::Sqlite);
  auto rows = std::make_shared<const HeldRows>(column_of({"b", "a"}));
  const ResultSort asc = std::pair{std::uint64_t{0}, ResultSortDir::Asc};
  // The first view is kept in a variable while others are made, so a new view cannot take over its
  // address and be mistaken for it.
  ViewOrder first = sorted_filtered_view(*run, 0, rows, asc, "");
  EXPECT_EQ(sorted_filtered_view(*run, 0, rows, asc, "").get(), first.get());
  EXPECT_EQ(*first, (std::vector<std::uint64_t>{1, 0}));

  // More rows held: the old view is not reused.
  auto more = std::make_shared<const HeldRows>(column_of({"b", "a", "0"}));
  ViewOrder grown = sorted_filtered_view(*run, 0, more, asc, "");
  EXPECT_NE(grown.get(), first.get());
  // "0" is a number and comes before the texts, so its position 2 leads the new order.
  EXPECT_EQ(*grown, (std::vector<std::uint64_t>{2, 1, 0}));

  // Each entry differs from the base key in one respect: the result index, the direction, having a
  // sort at all, or the filter.
  const std::tuple<std::uint64_t, ResultSort, std::string_view> other_keys[] = {
      {1, asc, ""},
      {0, ResultSort{std::pair{std::uint64_t{0}, ResultSortDir::Desc}}, ""},
      {0, std::nullopt, ""},
      {0, asc, "A"},
  };
  for (const auto& [index, sort, filter] : other_keys) {
    // Asked for again in every round, so that the comparison does not depend on which view the
    // round before left on the run.
    ViewOrder before = sorted_filtered_view(*run, 0, more, asc, "");
    EXPECT_NE(sorted_filtered_view(*run, index, more, sort, filter).get(), before.get()) << index << filter;
  }
}

}  // namespace
}  // namespace vesk::engine

/*
 * Scopes built by hand are turned into suggestion lists, with no SQL text read on the way. Each
 * test hands completion_words a scope, a catalog, a dialect, the wanted letter case, saved queries
 * and known columns, then looks at the labels, the text to insert and the order. The scope's fit
 * and its dot decide which sources take part, and its prefix narrows them. The last test covers
 * the limits on saved queries and on the whole list.
 */
#include "engine/editor/completion_words.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace vesk::engine {
namespace {

// The range ends at the prefix's length, as if the prefix were all the text typed so far.
CompletionScope columns_scope(std::string prefix) {
  CompletionScope scope;
  scope.fit = CompletionFit::Columns;
  scope.prefix = std::move(prefix);
  scope.to = scope.prefix.size();
  return scope;
}

std::vector<std::string> labels(const CompletionList& list) {
  std::vector<std::string> out;
  for (const CompletionItem& item : list.items) out.push_back(item.label);
  return out;
}

// The comparison is exact, letter case included, so callers must ask for words in the case the
// list was built with.
bool offers(const CompletionList& list, std::string_view label) {
  return std::ranges::any_of(list.items, [&](const CompletionItem& item) { return item.label == label; });
}

TEST(CompletionWords, KeywordsOfEachDatabaseKind) {
  struct Case {
    core::SqlDialect dialect;
    std::vector<std::string> offered;
    std::vector<std::string> not_offered;
  };
  const std::vector<Case> cases{
      {core::SqlDialect::Postgres, {"ILIKE", "DATE_TRUNC"}, {"PRAGMA", "SHOW", "DESCRIBE", "IFNULL"}},
      {core::SqlDialect::MySql, {"SHOW", "DESCRIBE", "GROUP_CONCAT"}, {"ILIKE", "PRAGMA", "DATE_TRUNC"}},
      {core::SqlDialect::Sqlite, {"PRAGMA", "JULIANDAY"}, {"ILIKE", "SHOW", "DESCRIBE"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.dialect));
    // No prefix is given, so a word that is absent is absent because of the dialect and not
    // because of its spelling.
    const CompletionList list = completion_words(columns_scope(""), {}, c.dialect, true, {}, {});
    for (const std::string& word : c.offered) EXPECT_TRUE(offers(list, word)) << word;
    for (const std::string& word : c.not_offered) EXPECT_FALSE(offers(list, word)) << word;
  }
}

TEST(CompletionWords, CaseOrderAndAKeywordThatIsAlsoAFunction) {
  // The prefix matches in any letter case, as "SeL" shows, and the result follows the uppercase
  // flag instead of what was typed.
  const CompletionList lower = completion_words(columns_scope("sel"), {}, core::SqlDialect::Postgres, false, {}, {});
  ASSERT_EQ(labels(lower), std::vector<std::string>{"select"});
  EXPECT_EQ(lower.items[0].insert, "select");
  const CompletionList upper = completion_words(columns_scope("SeL"), {}, core::SqlDialect::Postgres, true, {}, {});
  ASSERT_EQ(labels(upper), std::vector<std::string>{"SELECT"});

  // COUNT is a keyword and a function: once, as the keyword collected first.
  for (bool uppercase : {true, false}) {
    const CompletionList count =
        completion_words(columns_scope("coun"), {}, core::SqlDialect::Postgres, uppercase, {}, {});
    ASSERT_EQ(count.items.size(), 1U);
    EXPECT_EQ(count.items[0].kind, CompletionClass::Keyword);
    // The missing detail, along with the kind, shows that the keyword's entry was the one kept.
    EXPECT_EQ(count.items[0].detail, std::nullopt);
  }

  // Byte order: capitals before small letters, and a table named like a
  // keyword stands once, as the table.
  const std::vector<core::TableEntry> catalog{{.schema = "public", .name = "date"}, {.schema = "public", .name = "Zed"}};
  CompletionScope tables;
  tables.fit = CompletionFit::Tables;
  const std::vector<std::string> all = labels(completion_words(tables, catalog, core::SqlDialect::Postgres, true, {}, {}));
  EXPECT_TRUE(std::ranges::is_sorted(all));
  const auto zed = std::ranges::find(all, "Zed");
  const auto date = std::ranges::find(all, "date");
  ASSERT_NE(zed, all.end());
  // If "date" were missing, its iterator would be the end of the list and the order check below
  // would pass without it.
  ASSERT_NE(date, all.end());
  EXPECT_LT(zed, date);
  // In capitals the word and the table's "date" are different labels, so both are in the list.
  // Only DATE itself must not appear twice.
  EXPECT_EQ(std::ranges::count(all, "DATE"), 1);
}

TEST(CompletionWords, TablesSchemasAndColumns) {
  const std::vector<core::TableEntry> one_schema{{.schema = "public", .name = "Orders"}};
  CompletionScope tables;
  tables.fit = CompletionFit::Tables;
  tables.prefix = "or";
  CompletionList list = completion_words(tables, one_schema, core::SqlDialect::Postgres, true, {}, {});
  // A small "or" finds all three. Capitals sort first, which puts the table after both keywords
  // and at index 2.
  EXPECT_EQ(labels(list), (std::vector<std::string>{"OR", "ORDER", "Orders"}));
  // Postgres folds unquoted names to small letters, so the capital in Orders makes the inserted
  // text quoted. With a single schema in the catalog no schema is shown as detail.
  EXPECT_EQ(list.items[2], (CompletionItem{"Orders", "\"Orders\"", std::nullopt, CompletionClass::Table}));

  const std::vector<core::TableEntry> two{{.schema = "public", .name = "users"}, {.schema = "sales", .name = "deals"}};
  tables.prefix = "";
  list = completion_words(tables, two, core::SqlDialect::Postgres, true, {}, {});
  // With two schemas the detail names the schema. The table in sales is inserted with its schema
  // in front, while the one in public stays bare, and the schema is offered as an item too.
  EXPECT_TRUE(std::ranges::count(list.items, CompletionItem{"deals", "sales.deals", "sales", CompletionClass::Table}));
  EXPECT_TRUE(std::ranges::count(list.items, CompletionItem{"users", "users", "public", CompletionClass::Table}));
  EXPECT_TRUE(std::ranges::count(list.items, CompletionItem{"sales", "sales", "schema", CompletionClass::Schema}));

  CompletionScope qualified;
  qualified.fit = CompletionFit::SchemaTables;
  // The schema is matched in any letter case. After the dot only its tables are listed, with no
  // keywords.
  qualified.schema = "SALES";
  qualified.after_dot = true;
  list = completion_words(qualified, two, core::SqlDialect::MySql, true, {}, {});
  EXPECT_EQ(labels(list), std::vector<std::string>{"deals"});

  CompletionScope columns = columns_scope("");
  columns.after_dot = true;
  columns.tables = {{"public", "users"}};
  // Columns of both tables are known, but the scope names only users, so "amount" stays out. The
  // blank in "full name" calls for quoting, which in MySQL means backticks.
  const CompletionColumns map{{{"public", "users"}, {"id", "full name"}}, {{"sales", "deals"}, {"amount"}}};
  list = completion_words(columns, two, core::SqlDialect::MySql, true, {}, map);
  ASSERT_EQ(labels(list), (std::vector<std::string>{"full name", "id"}));
  EXPECT_EQ(list.items[0].insert, "`full name`");
}

TEST(CompletionWords, SavedQueriesAndTheCaps) {
  std::vector<SavedQuery> saved;
  for (int i = 0; i < 25; ++i) saved.push_back({.title = "Monthly revenue " + std::to_string(i), .sql = "SELECT 1"});
  CompletionScope start = columns_scope("rev");
  start.at_statement_start = true;
  // "rev" matches inside the title and not at its start. Of the 25 matches the first 20 are kept,
  // in saved order and after the words: number 19 is last, where sorting by label would have put
  // number 9.
  CompletionList list = completion_words(start, {}, core::SqlDialect::Postgres, true, saved, {});
  EXPECT_EQ(std::ranges::count(list.items, CompletionClass::SavedQuery, &CompletionItem::kind), 20);
  EXPECT_EQ(list.items.back().detail, "saved query");
  EXPECT_EQ(list.items.back().label, "Monthly revenue 19");
  EXPECT_EQ(list.items.back().insert, "SELECT 1");

  // Even at a statement's start, saved queries wait for something to be typed.
  start.prefix = "";
  list = completion_words(start, {}, core::SqlDialect::Postgres, true, saved, {});
  EXPECT_EQ(std::ranges::count(list.items, CompletionClass::SavedQuery, &CompletionItem::kind), 0);

  std::vector<core::TableEntry> catalog;
  // The names run from t1000 to t1229, so all 230 match "t1" and the list has to be cut.
  for (int i = 0; i < 230; ++i) catalog.push_back({.schema = "public", .name = "t" + std::to_string(1000 + i)});
  CompletionScope tables;
  tables.fit = CompletionFit::Tables;
  tables.prefix = "t1";
  list = completion_words(tables, catalog, core::SqlDialect::Postgres, true, {}, {});
  EXPECT_EQ(list.items.size(), max_completion_items);
}

}  // namespace
}  // namespace vesk::engine

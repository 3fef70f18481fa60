/*
 * Checks which tables a search reads, which events it sends and how it ends. The fixture's tests
 * script a fake engine, run one search to its end and then compare the collected events and the
 * summary. The last test sends the same search through the real PostgreSQL engine to a scripted
 * server, to see how reading stops when one table's rows never end. Engine answers and the cancel
 * handle live in the fixture and carry over from one search to the next within a test.
 */
#include "core/transfer/search/database_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/runtime/runtime.h"
#include "core/engine/open_engine_connection.h"
#include "core/run/fake_engine.h"
#include "core/transfer/fake_transfer_engine.h"
#include "support/driver_test_support.h"
#include "support/fake_pg_server.h"

namespace vesk::core {
namespace {

using test::FakeTransferEngine;

// Makes rows of one cell each, holding the row's index as text; 0 gives an empty page.
std::vector<PageRow> rows(int count) {
  std::vector<PageRow> out;
  for (int i = 0; i < count; ++i) out.push_back({std::to_string(i)});
  return out;
}

// Holds the scripted engine and runs searches against it. A test sets the engine's tables and
// pages, calls search, then reads the events left in the fixture.
class DatabaseSearchTest : public ::testing::Test {
 protected:
  DatabaseSearchTest() {
    engine->columns = {{"c", "text"}};
    // The entry marked true is a view. Without views four of the five are left (a, b, c, d), and
    // with views but only the public schema there are also four (a, v, c, d), so both kinds of
    // search count to 4.
    engine->tables = std::vector<TableEntry>{
        {"public", "a"}, {"public", "v", true}, {"other", "b"}, {"public", "c"}, {"public", "d"}};
  }

  // Runs one search to its end and keeps its events. With drop_events the listener is gone before
  // the search starts.
  Result<SearchSummary> search(DatabaseSearchRequest request, bool drop_events = false) {
    // Overwrites whatever key the request came with, which is why the tests leave it empty.
    request.connection_key = "c1";
    auto [sender, receiver] = base::unbounded_channel<SearchEvent>();
    // Moving the receiver into a local of this block destroys it at the closing brace, so the
    // search sends to a channel nobody reads.
    if (drop_events) { auto gone = std::move(receiver); }
    test::OneOpenConnection connections(engine);
    // The events are read only after the search has ended. That works because the channel is
    // unbounded: a bounded one could fill up and leave the search waiting for a reader.
    Result<SearchSummary> summary = runtime.block_on(run_database_search(connections, request, cancel, sender));
    // Cleared even when events are dropped, so those of an earlier search are not mistaken for
    // this one's.
    events.clear();
    if (!drop_events) {
      while (auto event = receiver.try_recv()) events.push_back(std::move(*event));
    }
    return summary;
  }

  // Turns the events into short lines that compare as one list. Positions count from zero: "table
  // a 0/4" is the first of four, and "hit a 5 more" is a hit with five rows and a sign that others
  // exist.
  std::vector<std::string> event_names() {
    std::vector<std::string> out;
    for (const SearchEvent& e : events) {
      if (auto* t = std::get_if<SearchEvent::Table>(&e.value)) {
        out.push_back("table " + t->table.name + " " + std::to_string(t->position) + "/" + std::to_string(t->count));
      } else if (auto* h = std::get_if<SearchEvent::Hit>(&e.value)) {
        out.push_back("hit " + h->table.name + " " + std::to_string(h->rows.size()) + (h->more ? " more" : ""));
      } else {
        out.push_back("failed " + std::get<SearchEvent::Failed>(e.value).table.name);
      }
    }
    return out;
  }

  base::Runtime runtime{1};
  std::shared_ptr<FakeTransferEngine> engine = std::make_shared<FakeTransferEngine>(EngineKind::Postgres);
  // Passed to each search the fixture runs. Once cancelled it stays so, and a test that goes on
  // must put a new one here.
  base::CancelHandle cancel;
  std::vector<SearchEvent> events;
};

TEST_F(DatabaseSearchTest, ReportsTablesHitsAndFailuresInOrder) {
  // Table b gets no page, which the fake answers with an empty one: its turn is announced, but
  // neither a hit nor a failure follows.
  engine->pages.emplace("a", rows(9));
  engine->pages.emplace("c", fail(VeskError(ErrorKind::Other, "permission denied for table c")));
  engine->pages.emplace("d", rows(1));
  // After the key and the text come the schemas, the most tables with hits, the rows per table and
  // whether views are searched.
  Result<SearchSummary> summary = search({"", "  needle ", std::nullopt, 10, 5, false});
  ASSERT_TRUE(summary) << summary.error().message;
  EXPECT_EQ(event_names(), (std::vector<std::string>{"table a 0/4", "hit a 5 more", "table b 1/4", "table c 2/4",
                                                     "failed c", "table d 3/4", "hit d 1"}));
  // Four tables searched and two with hits; the failed one counts as searched and does not end the
  // search.
  EXPECT_EQ(*summary, (SearchSummary{4, 2, false, false}));
  ASSERT_FALSE(engine->page_calls.empty());
  const PageRequest& asked = engine->page_calls[0];
  // One row more than the five wanted. Table a has nine, the engine returns six, and the sixth is
  // not reported but tells that there are more.
  EXPECT_EQ(asked.limit, 6u);
  EXPECT_EQ(asked.offset, 0u);
  // The blanks around the typed text are gone, and one condition on the any-column marker stands
  // for all columns.
  EXPECT_EQ(asked.filter.conditions,
            (std::vector<FilterCondition>{{std::string(any_column_marker), "needle", FilterOp::Contains}}));
}

TEST_F(DatabaseSearchTest, FiltersAndLimits) {
  engine->pages.emplace("a", rows(2));
  engine->pages.emplace("v", rows(1));
  engine->pages.emplace("c", rows(1));

  // Views when asked; only the listed schemas; rows per table 0 counts as 1.
  Result<SearchSummary> some = search({"", "x", std::vector<std::string>{"public"}, 10, 0, true});
  ASSERT_TRUE(some);
  EXPECT_EQ(event_names(), (std::vector<std::string>{"table a 0/4", "hit a 1 more", "table v 1/4", "hit v 1",
                                                     "table c 2/4", "hit c 1", "table d 3/4"}));
  // The limit of one row, plus the extra row that tells whether there are more.
  EXPECT_EQ(engine->page_calls.back().limit, 2u);

  Result<SearchSummary> limited = search({"", "x", std::nullopt, 2, 1, false});
  ASSERT_TRUE(limited);
  // a has a hit, b has none and c has the second, so the search stops there: three tables
  // searched, d never read, and the last flag set because the limit ended it.
  EXPECT_EQ(*limited, (SearchSummary{3, 2, false, true}));
  Result<SearchSummary> none = search({"", "x", std::nullopt, 0, 1, false});
  ASSERT_TRUE(none);
  // A limit of zero is met before the first table, so nothing is announced.
  EXPECT_EQ(*none, (SearchSummary{0, 0, false, true}));
  EXPECT_TRUE(events.empty());

  // The tables the caller listed for the search are the ones searched, with
  // the same filters, and the engine is not asked for them again.
  DatabaseSearchRequest given{"", "x", std::nullopt, 10, 1, false};
  // The view is dropped because this request does not ask for views, which leaves one table and a
  // count of 1.
  given.listed = std::vector<TableEntry>{{"public", "c"}, {"public", "v", true}};
  // Any call for the listing would now fail, so a search that succeeds cannot have made one.
  engine->tables = fail(VeskError(ErrorKind::Lost, "Connection lost"));
  Result<SearchSummary> listed = search(given);
  ASSERT_TRUE(listed) << listed.error().message;
  EXPECT_EQ(event_names(), (std::vector<std::string>{"table c 0/1", "hit c 1"}));
}

TEST_F(DatabaseSearchTest, StopsAndRefusals) {
  // A cancel during a table's read ends the search without a failed event.
  engine->on_page = [this](const TableRef& table) {
    // The fake runs this hook before it looks up the page, so the handle is already cancelled when
    // the error for b comes back.
    if (table.name == "b") cancel.cancel();
  };
  engine->pages.emplace("b", fail(VeskError(ErrorKind::Cancelled, "Query canceled")));
  Result<SearchSummary> cancelled = search({"", "x", std::nullopt, 10, 1, false});
  ASSERT_TRUE(cancelled);
  // Table b counts as searched although its read was cut short. A cancel is a normal end with its
  // flag set, not an error.
  EXPECT_EQ(*cancelled, (SearchSummary{2, 0, true, false}));
  EXPECT_EQ(event_names(), (std::vector<std::string>{"table a 0/4", "table b 1/4"}));

  // The old handle would end the next search for the wrong reason.
  cancel = base::CancelHandle();
  Result<SearchSummary> unheard = search({"", "x", std::nullopt, 10, 1, false}, true);
  ASSERT_TRUE(unheard);
  // With no listener the search stops before it counts a table, and reports this as a cancel.
  EXPECT_EQ(*unheard, (SearchSummary{0, 0, true, false}));

  Result<SearchSummary> blank = search({"", " \t ", std::nullopt, 10, 1, false});
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().message, "Type something to search for");

  // When the listing itself fails there is nothing to search, so the whole search fails. An
  // unreachable server is reported as a lost connection with a fixed message, while the detail is
  // carried over.
  VeskError unreachable(ErrorKind::Unreachable, "could not reach the server");
  unreachable.detail = "kept";
  engine->tables = fail(unreachable);
  Result<SearchSummary> lost = search({"", "x", std::nullopt, 10, 1, false});
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error().kind, ErrorKind::Lost);
  EXPECT_EQ(lost.error().message, "Connection lost");
  EXPECT_EQ(lost.error().detail, "kept");
  EXPECT_TRUE(events.empty());
}

// A PostgreSQL server that answers one table's page, read together with
// the others', with rows that never end: that reading stops one row past
// its limit (the connection closed with it), as a page read alone does, and
// the table after it is still read. So it goes whether the columns came
// with the listing, did not (the server has too many tables), or came in
// rows that do not read (each table's columns then read by its own reading).
TEST(DatabaseSearchOnPostgres, EndlessRowsForOneTableAreCutOneRowPastItsLimit) {
  using Rows = std::vector<std::vector<std::optional<std::string>>>;
  struct Case {
    const char* name;
    std::vector<std::string> columns;
    Rows rows;
  };
  const std::vector<Case> cases{
      {"with the listing",
       {"schema", "rel", "name", "generated", "udt", "typtype", "nullable", "pk_ordinal"},
       {{"public", "t1", "id", "f", "int4", "b", "f", "1"},
        {"public", "t2", "id", "f", "int4", "b", "f", "1"},
        {"public", "t3", "id", "f", "int4", "b", "f", "1"}}},
      {"none with the listing", {"schema", "rel", "name", "generated", "udt", "typtype", "nullable", "pk_ordinal"}, {}},
      {"in rows that do not read", {"schema", "rel"}, {{"public", "t1"}}},
  };
  for (const Case& listed : cases) {
    SCOPED_TRACE(listed.name);
    // The server answers by the text of each statement, and the first match wins. The listed case
    // is captured by reference, which holds because the cases outlive the server.
    vesk::test::FakePgServer server([&listed](const std::string& sql) {
      vesk::test::FakePgServer::Answer answer;
      answer.tag = "SELECT 1";
      if (sql == "SELECT pg_backend_pid()") {
        answer.columns = {"pg_backend_pid"};
        answer.rows = {{std::string("4242")}};
      } else if (sql.starts_with("WITH listed AS")) {
        // The only answer that differs between the cases; the events and the summary must come out
        // the same for all three.
        answer.columns = listed.columns;
        answer.rows = listed.rows;
      } else if (sql.find("relkind IN") != std::string::npos) {
        answer.columns = {"schema", "name", "kind", "est_rows"};
        for (const char* name : {"t1", "t2", "t3"}) answer.rows.push_back({"public", name, "r", "1"});
      } else if (sql.find("AS pk_ordinal") != std::string::npos) {
        answer.columns = {"name", "generated", "udt", "udt_schema", "typtype", "nullable", "pk_ordinal",
                          "plain_table"};
        answer.rows = {{"id", "f", "int4", "pg_catalog", "b", "f", "1", "t"}};
      } else if (sql.find(" OFFSET ") != std::string::npos) {
        answer.columns = {"c0"};
        answer.rows = {{std::string("7")}};
        // Only t2 never ends. It stands between two plain tables, so the test sees both the hit
        // before it and the read after it.
        answer.endless = sql.find(R"("public"."t2")") != std::string::npos;
      } else {
        answer.tag = "SET";
      }
      return answer;
    });
    ConnectionSpec spec;
    spec.engine = EngineKind::Postgres;
    spec.host = "127.0.0.1";
    spec.port = server.port();
    spec.user = "owner";
    spec.database = "shop";
    spec.ssl = SslMode::Off;
    auto opened = vesk::test::run(open_engine_connection(spec, std::nullopt));
    ASSERT_TRUE(opened) << debug_string(opened.error());
    test::OneOpenConnection connections(*opened);
    auto [sender, receiver] = base::unbounded_channel<SearchEvent>();
    DatabaseSearchRequest request{"c1", "7", std::nullopt, 10, 5, false};
    Result<SearchSummary> summary =
        vesk::test::run(run_database_search(connections, request, base::CancelHandle(), sender));
    ASSERT_TRUE(summary) << debug_string(summary.error());
    std::vector<std::string> outcomes;
    while (auto event = receiver.try_recv()) {
      if (auto* hit = std::get_if<SearchEvent::Hit>(&event->value)) {
        outcomes.push_back("hit " + hit->table.name + " " + std::to_string(hit->rows.size()) +
                           (hit->more ? " more" : ""));
        // One column, however the search came to know it.
        EXPECT_EQ(hit->columns.size(), 1u);
      } else if (auto* failed = std::get_if<SearchEvent::Failed>(&event->value)) {
        outcomes.push_back("failed " + failed->table.name + ": " + failed->error.message);
      }
    }
    // t2 is cut at its sixth row: five are reported, and the sixth shows there are more.
    EXPECT_EQ(outcomes, (std::vector<std::string>{"hit t1 1", "hit t2 5 more", "hit t3 1"}));
    EXPECT_EQ(*summary, (SearchSummary{3, 3, false, false}));
    // The pipelined page itself was cut: never read on to a bound and then
    // asked again.
    const std::vector<std::string> sent = server.statements();
    EXPECT_EQ(std::count_if(sent.begin(), sent.end(),
                            [](const std::string& sql) { return sql.find(R"(FROM "public"."t2")") != std::string::npos; }),
              1);
    // The listing is asked for as many tables as the search can report.
    EXPECT_NE(std::find_if(sent.begin(), sent.end(),
                           [](const std::string& sql) { return sql.starts_with("WITH listed AS") && sql.ends_with("\n10"); }),
              sent.end());
    ASSERT_TRUE(server.wait_endless_end());
    EXPECT_EQ(server.endless_ran_out(), 0);
    // Closed while the server still exists, since both go at the end of this round.
    vesk::test::run((*opened)->close_pool());
  }
}

}  // namespace
}  // namespace vesk::core

// Catalog reads against a scripted core: the job's end (time-out, stop, a
// worker that went away), the version-checked caches, the object list's
// limits and the schema graph's.

#include "engine/catalog_views/catalog_view.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>

#include "base/async/task.h"
#include "engine/catalog_views/object_list.h"
#include "engine/catalog_views/schema_graph.h"
#include "engine/catalog_views/table_structure_view.h"
#include "engine/sessions/catalog_versions.h"
#include "engine/sessions/open_handles.h"
#include "engine/state/catalog_view_cache.h"
#include "engine/support/engine_fixture.h"

namespace vesk::engine {
namespace {

using K = core::CoreRequestKind;
using namespace std::chrono_literals;

// Unwraps the request the reader sends inside a Cancellable. std::get throws for another kind, and
// the reference lives only as long as the outer request.
const core::CoreRequest& inner(const core::CoreRequest& request) {
  return *std::get<core::requests::Cancellable>(request.value).wrapped;
}

// Makes a function in schema "app" with no owner; tests then alter the kind, owner or definition
// of single entries.
core::ObjectEntry routine(std::string name, std::string definition = "SELECT 1") {
  core::ObjectEntry entry;
  entry.object = core::ObjectRef{core::ObjectKind::Function, "app", std::move(name), "", std::nullopt};
  entry.definition = std::move(definition);
  return entry;
}

class CatalogViewTest : public test::EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    // Handle 7 is what every test of this fixture reads through. It is inserted directly, without
    // a connect.
    insert_open_handle(engine(), 7, postgres("c"), std::nullopt);
  }

  void set_query_timeout(std::uint32_t seconds) {
    // The settings are shared with the engine, so the write takes their mutex.
    std::lock_guard guard(engine().settings->mutex);
    engine().settings->value.editor.query_timeout_secs = seconds;
  }

  // Answers every wrapped request of `kind` through `answer`, counting them.
  void serve(K kind, std::function<test::FakeCore::Reply(const core::CoreRequest&)> answer) {
    core_->respond(K::Cancellable, [this, kind, answer](const core::CoreRequest& request) -> test::FakeCore::Reply {
      const core::CoreRequest& wrapped = inner(request);
      // A read of the wrong kind gets an error and is not counted, so it shows up as a failed read
      // rather than as a wrong number.
      if (core::request_kind(wrapped) != kind) return std::unexpected(core::VeskError::other("unexpected request"));
      ++served_;
      return answer(wrapped);
    });
  }

  // EXPECT is used because ASSERT cannot return from a function with a result. The empty case
  // gives 0 instead of calling front() on an empty list.
  std::uint64_t only_job_id() {
    auto jobs = jobs_snapshot(*engine().jobs);
    EXPECT_EQ(jobs.size(), 1u);
    return jobs.empty() ? 0 : jobs.front().job_id;
  }

  // Requests of the served kind that reached the worker; a cache hit leaves it unchanged. It is
  // atomic so that the count holds whichever thread runs the responder.
  std::atomic<int> served_{0};
};

TEST_F(CatalogViewTest, TimeOutTextsNameWhatWasRead) {
  struct Case {
    std::string_view kind;
    std::string_view text;
  };
  // The last row shows the fallback: a kind without its own text gets the schema wording.
  for (const Case& c : std::initializer_list<Case>{
           {"structure", "Reading the schema took longer than the query timeout (30 s)"},
           {"schemaGraph", "Reading the schema took longer than the query timeout (30 s)"},
           {"objects", "Reading the object list took longer than the query timeout (30 s)"},
           {"databases", "Reading the database list took longer than the query timeout (30 s)"},
           {"roles", "Reading the role list took longer than the query timeout (30 s)"},
           {"serverStats", "Reading the server summary took longer than the query timeout (30 s)"},
           {"processes", "Reading the session list took longer than the query timeout (30 s)"},
           {"kill", "Ending the session took longer than the query timeout (30 s)"},
           {"other", "Reading the schema took longer than the query timeout (30 s)"}}) {
    const core::VeskError error = catalog_timeout_error(c.kind, 30);
    EXPECT_EQ(error.message, c.text);
    EXPECT_EQ(error.kind, core::ErrorKind::Other);
  }
}

TEST_F(CatalogViewTest, AReadThatOutlastsTheQueryTimeOutEndsAsTimedOutAndIsCancelled) {
  set_query_timeout(30);
  // Subscribed before the read is spawned, otherwise the JobStarted event could be missed.
  auto events = engine().jobs->subscribe();
  // Hold leaves the request unanswered, so only the timer can end the read.
  core_->script(K::Cancellable, test::FakeCore::Hold{});
  auto reading = base::spawn(runtime_.executor(), refresh_object_list(engine_, 7));
  runtime_.block_on(core_->wait_for_requests(1));
  // The clock may move only once the timer is asleep. Advanced earlier, the 29 seconds would pass
  // before the timer began and the deadline would lie later than the test assumes.
  runtime_.block_on(clock_->wait_for_sleeps(1));
  // 29 of the 30 seconds: the read must still be pending. The one second that follows reaches the
  // limit exactly.
  clock_->advance(29s);
  EXPECT_FALSE(reading.is_finished());
  clock_->advance(1s);
  auto read = runtime_.block_on(std::move(reading).join());
  // The outer result belongs to the spawned task, which must finish normally; the inner one is the
  // read's own and carries the error.
  ASSERT_TRUE(read);
  ASSERT_FALSE(*read);
  EXPECT_EQ(read->error().message, "Reading the object list took longer than the query timeout (30 s)");
  EXPECT_EQ(read->error().kind, core::ErrorKind::Other);
  runtime_.block_on(core_->wait_for_requests(2));  // the read and at least one cancel of it
  EXPECT_FALSE(core_->cancelled().empty());
  // A read that timed out must leave nothing behind for a later call to take as cached.
  EXPECT_TRUE(engine().catalog->object_lists.empty());

  std::optional<JobOutcome> ended;
  while (auto event = events.try_recv()) {
    // A received element can come without an event, and those are passed over.
    if (!event->has_value()) continue;
    if (const auto* started = std::get_if<JobStarted>(&(*event)->body)) { EXPECT_EQ(started->kind.text(), "objects"); }
    if (const auto* end = std::get_if<JobEnded>(&(*event)->body)) ended = end->outcome;
  }
  // ended stays empty if no JobEnded arrived, so this also fails when the job was never closed.
  EXPECT_EQ(ended, JobOutcome::timed_out());
}

TEST_F(CatalogViewTest, StoppingAReadWithoutTimeOutGivesStopped) {
  core_->script(K::Cancellable, test::FakeCore::Hold{});
  auto reading =
      base::spawn(runtime_.executor(), fetch_structure_from_worker(engine_, 7, core::TableRef{"app", "orders"}));
  // The job is looked up by id below, so the read must have reached the worker before that.
  runtime_.block_on(core_->wait_for_requests(1));
  EXPECT_TRUE(engine().jobs->cancel(only_job_id()));
  auto read = runtime_.block_on(std::move(reading).join());
  ASSERT_TRUE(read);
  ASSERT_FALSE(*read);
  EXPECT_EQ(read->error().message, "Stopped");
  EXPECT_EQ(read->error().kind, core::ErrorKind::Cancelled);
  // Three requests are the held read and two cancels. Waiting for them keeps the next check from
  // running before the second cancel has arrived.
  runtime_.block_on(core_->wait_for_requests(3));
  EXPECT_EQ(core_->cancelled().size(), 2u);  // the registry's cancel and the reader's own
  EXPECT_TRUE(jobs_snapshot(*engine().jobs).empty());
  // This test sets no query timeout, and then no timer is started at all.
  EXPECT_EQ(clock_->sleeps_started(), 0);
}

TEST_F(CatalogViewTest, AWorkerThatGoesAwayOrAnswersAnotherKindIsReported) {
  // One scripted outcome for each pass of the loop: a request dropped without an answer, and an
  // answer of a kind the structure read cannot use. Callers see the same error for both.
  core_->script(K::Cancellable, test::FakeCore::Drop{});
  core_->script(K::Cancellable, test::FakeCore::Reply(core::CoreReply(core::Done{})));
  for (int i = 0; i < 2; ++i) {
    auto read = runtime_.block_on(fetch_structure_from_worker(engine_, 7, core::TableRef{"app", "orders"}));
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message, "The database worker stopped");
    EXPECT_EQ(read.error().kind, core::ErrorKind::Other);
  }
  EXPECT_TRUE(engine().catalog->structures.empty());
  // The failed reads must also leave the registry, or they would be shown as running for good.
  EXPECT_TRUE(jobs_snapshot(*engine().jobs).empty());
}

TEST_F(CatalogViewTest, ACachedStructureIsReadAgainOnlyAfterTheCatalogChanged) {
  serve(K::TableStructure, [](const core::CoreRequest& request) {
    const auto& asked = std::get<core::requests::TableStructure>(request.value);
    return test::FakeCore::Reply(core::CoreReply(core::new_table_structure(asked.table, false)));
  });
  const core::TableRef orders{"app", "orders"};
  auto first = runtime_.block_on(fetch_structure_from_worker(engine_, 7, orders));
  auto second = runtime_.block_on(fetch_structure_from_worker(engine_, 7, orders));
  ASSERT_TRUE(first && second);
  // Equal pointers prove that the second call returned the cached object itself and not an equal
  // copy.
  EXPECT_EQ(first->get(), second->get());
  EXPECT_EQ(served_, 1);

  (void)runtime_.block_on(fetch_structure_from_worker(engine_, 7, core::TableRef{"app", "items"}));
  // Another table of the same handle is not covered by the cached structure of orders.
  EXPECT_EQ(served_, 2);
  // Makes what is cached for handle 7 stale without touching any database.
  bump_catalog_version(engine(), 7);
  auto third = runtime_.block_on(fetch_structure_from_worker(engine_, 7, orders));
  ASSERT_TRUE(third);
  EXPECT_EQ((*third)->name, "orders");
  EXPECT_EQ(served_, 3);
  // One entry remains although two tables have been read: the structure of items from before the
  // bump is not kept beside the fresh one.
  EXPECT_EQ(engine().catalog->structures.size(), 1u);
}

TEST_F(CatalogViewTest, AVersionThatMovesDuringBothAttemptsGivesAThirdReadThatIsNotKept) {
  // The catalog changes while every read is on the worker.
  serve(K::AllColumns, [this](const core::CoreRequest&) {
    // Bumping inside the responder puts the change between the moment the reader notes the version
    // and the moment it compares it, so no attempt can be confirmed.
    bump_catalog_version(engine(), 7);
    return test::FakeCore::Reply(core::CoreReply(core::CatalogSnapshot{}));
  });
  auto graph = runtime_.block_on(load_schema_graph(engine_, 7));
  ASSERT_TRUE(graph);
  // Two attempts are thrown away because the version moved, and the third is handed out as it is.
  // A catalog that keeps changing therefore costs three reads rather than an endless loop.
  EXPECT_EQ(served_, 3);
  // An unconfirmed graph must not be cached, since later calls would take it for current.
  EXPECT_TRUE(engine().catalog->graphs.empty());

  served_ = 0;
  serve(K::ListObjects, [this](const core::CoreRequest&) {
    bump_catalog_version(engine(), 7);
    return test::FakeCore::Reply(core::CoreReply(core::ObjectList{}));
  });
  const std::uint64_t before = catalog_version(engine(), 7);
  auto list = runtime_.block_on(refresh_object_list(engine_, 7));
  ASSERT_TRUE(list);
  EXPECT_EQ(served_, 3);
  // With before at 10, the first read moves the version to 11 and the second to 12. The third
  // notes 12 and then moves it to 13, so the list carries 12.
  EXPECT_EQ((*list)->catalog_version, before + 2);  // noted before the third read
  EXPECT_TRUE(engine().catalog->object_lists.empty());
}

TEST_F(CatalogViewTest, ObjectsPastTheListsLimitAndCutDefinitionsAreStillLookedUp) {
  core::ObjectList catalog;
  // One object more than the 5,000 the list shows, so f5000 is the one left out.
  for (int i = 0; i < 5001; ++i) catalog.objects.push_back(routine("f" + std::to_string(i)));
  catalog.objects[10].definition = std::string(70000, 'x');
  // A single view among the routines shows that the limit counts both groups together: 4,999
  // routines and one view.
  catalog.objects[11].object.kind = core::ObjectKind::View;
  catalog.capabilities = {"function", "index"};
  serve(K::ListObjects, [catalog](const core::CoreRequest&) { return test::FakeCore::Reply(core::CoreReply(catalog)); });

  auto list = runtime_.block_on(refresh_object_list(engine_, 7));
  ASSERT_TRUE(list);
  EXPECT_TRUE((*list)->truncated);
  EXPECT_EQ((*list)->routines.size() + (*list)->views.size(), 5000u);
  EXPECT_EQ((*list)->views.size(), 1u);
  // kept is not limited like the shown groups; it holds f5000 too, which is what lets the lookup
  // below find it.
  EXPECT_EQ((*list)->kept.size(), 5001u);
  // Index 10 is still f10, because the one entry moved to the views comes after it. The size told
  // is that of the full definition, not of the cut text.
  EXPECT_EQ((*list)->routines[10].definition_bytes, 70000u);
  // "index" is no object kind, so that word is dropped without failing the read.
  EXPECT_EQ((*list)->capabilities, std::vector<core::ObjectKind>{core::ObjectKind::Function});
  EXPECT_EQ(served_, 1);

  auto last = runtime_.block_on(lookup_object_definition(engine_, 7, catalog.objects[5000].object));
  ASSERT_TRUE(last);
  EXPECT_EQ(last->object.name, "f5000");
  EXPECT_EQ(served_, 1);  // from the cached list

  // The cached entry for f10 holds only the start of its definition, so the lookup has to ask the
  // worker again.
  auto whole = runtime_.block_on(lookup_object_definition(engine_, 7, catalog.objects[10].object));
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->definition.size(), 70000u);
  EXPECT_EQ(served_, 2);  // the cut definition read afresh

  core::ObjectRef other_owner = catalog.objects[3].object;
  // Schema, kind and name still match f3. Only the owner differs, and that is enough to make it
  // another object.
  other_owner.owner = core::TableRef{"app", "t"};
  auto gone = runtime_.block_on(lookup_object_definition(engine_, 7, other_owner));
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message, "This object no longer exists");
  EXPECT_EQ(gone.error().kind, core::ErrorKind::NotFound);
}

TEST(ObjectListTest, DefinitionsAreCutOnACharacterBoundary) {
  // "€" takes three bytes; put one across the limit.
  const std::string around = std::string(kept_definition_limit - 1, 'a') + "\xE2\x82\xAC" + std::string(4000, 'b');
  core::ObjectList catalog;
  catalog.objects = {routine("f", around), routine("g", std::string(kept_definition_limit, 'c'))};
  const ObjectList list = object_list_from_catalog(catalog, 4);
  EXPECT_EQ(list.kept[0].entry.definition, std::string(kept_definition_limit - 1, 'a'));
  EXPECT_TRUE(list.kept[0].cut);
  EXPECT_EQ(list.routines[0].definition_bytes, around.size());
  // A definition of exactly the limit's length is kept whole; only a longer one is cut.
  EXPECT_EQ(list.kept[1].entry.definition.size(), kept_definition_limit);
  EXPECT_FALSE(list.kept[1].cut);
  EXPECT_EQ(list.catalog_version, 4u);
  EXPECT_FALSE(list.dependency_note);
}

TEST(ObjectListTest, CapabilityWordsParseWhateverTheirSpelling) {
  struct Case {
    std::string_view word;
    std::optional<core::ObjectKind> kind;
  };
  // Case, outer blanks and the separator between words do not matter. A separator is still needed,
  // so MATERIALIZEDVIEW gives no kind, just like an unsupported or empty word.
  for (const Case& c : std::initializer_list<Case>{{"VIEW", core::ObjectKind::View},
                                                   {" materialized_view ", core::ObjectKind::MaterializedView},
                                                   {"Materialized -  View", core::ObjectKind::MaterializedView},
                                                   {"trigger", core::ObjectKind::Trigger},
                                                   {"\tFunction\n", core::ObjectKind::Function},
                                                   {"procedure", core::ObjectKind::Procedure},
                                                   {"SEQUENCE", core::ObjectKind::Sequence},
                                                   {"INDEX", std::nullopt},
                                                   {"MATERIALIZEDVIEW", std::nullopt},
                                                   {"", std::nullopt}}) {
    EXPECT_EQ(parse_object_kind(c.word), c.kind) << c.word;
  }
}

TEST(SchemaGraphTest, LimitingKeepsTheFirstTablesAndTheEdgesBetweenThem) {
  core::CatalogSnapshot graph;
  for (int i = 0; i < 2500; ++i) {
    core::TableColumns table;
    table.table.schema = "s";
    table.table.name = "t" + std::to_string(i);
    graph.tables.push_back(table);
  }
  const auto edge = [](int from, int to) {
    core::TableForeignKey key;
    key.schema = key.ref_schema = "s";
    key.table = "t" + std::to_string(from);
    key.ref_table = "t" + std::to_string(to);
    return key;
  };
  // With t0 to t1999 kept, 1 to 2 and 0 to 1999 have both ends inside. 1999 to 2000 loses its
  // target and 2100 to 5 its source, so both are dropped.
  graph.foreign_keys = {edge(1, 2), edge(1999, 2000), edge(2100, 5), edge(0, 1999)};
  core::TableForeignKey other_schema = edge(1, 2);
  // Points at x.t2. Its name matches a kept table but its schema does not, so an end must be
  // matched on schema and name together.
  other_schema.ref_schema = "x";
  graph.foreign_keys.push_back(other_schema);

  const LimitedSchemaGraph limited = limit_graph_tables(graph, schema_graph_table_limit);
  EXPECT_TRUE(limited.truncated);
  // total still tells the full number of tables, not the number kept.
  EXPECT_EQ(limited.total, 2500u);
  ASSERT_EQ(limited.graph.tables.size(), 2000u);
  EXPECT_EQ(limited.graph.tables.back().table.name, "t1999");
  EXPECT_EQ(limited.graph.foreign_keys, (std::vector<core::TableForeignKey>{edge(1, 2), edge(0, 1999)}));

  // A limit equal to the number of tables cuts nothing, and then the edges are not filtered
  // either: even the one to x.t2 stays, which makes five.
  const LimitedSchemaGraph whole = limit_graph_tables(graph, 2500);
  EXPECT_FALSE(whole.truncated);
  EXPECT_EQ(whole.total, 2500u);
  EXPECT_EQ(whole.graph.foreign_keys.size(), 5u);
}

}  // namespace
}  // namespace vesk::engine

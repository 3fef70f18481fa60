// The import job over a scripted core: its payloads in the order the core
// reports; a cancel that comes before the new table
// exists; and a run that fails after the job created its table, which
// leaves the draft aimed at that table.

#include "engine/transfer/import_job.h"

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/post.hpp>

#include "base/async/task.h"
#include "base/json/writer.h"
#include "engine/designer/schema_plan_registry.h"
#include "engine/sessions/catalog_versions.h"
#include "engine/sessions/open_handles.h"
#include "engine/store/job_registry.h"
#include "engine/support/engine_fixture.h"
#include "engine/transfer/import_validate.h"

namespace vesk::engine {
namespace {

using Cell = core::ImportSourceCell;
using K = core::CoreRequestKind;

// Two columns in the same order as the headers that `add_draft` gives its source, so mapping
// sources 0 and 1 by position fits this table.
core::TableStructure orders() {
  core::TableStructure t;
  t.schema = "public";
  t.name = "orders";
  t.columns.resize(2);
  t.columns[0] = {"id", "integer", core::ValueClass::Integer, false};
  t.columns[0].pk_ordinal = 1;
  t.columns[1] = {"name", "text"};
  return t;
}

// Hands the rows back unchanged as a single batch: for the drafts below, three rows give
// `batch_rows` {3}.
core::Result<core::CoreReply> prepare_rows(const core::CoreRequest& request) {
  const auto& prepare = std::get<core::requests::PrepareImport>(request.value);
  core::PreparedImport prepared;
  prepared.table = prepare.table;
  prepared.rows = prepare.rows;
  prepared.batch_rows = {prepare.rows.size()};
  return core::CoreReply(std::move(prepared));
}

// A plan of one statement, which is what `completed_steps = 1` refers to in the apply reply of the
// last test.
core::Result<core::CoreReply> plan_table(const core::CoreRequest& request) {
  const auto& plan = std::get<core::requests::PlanTableDraft>(request.value);
  core::SchemaChangePlan made;
  made.table = plan.table;
  made.statements = {"CREATE TABLE \"" + plan.table.name + "\" (id text, name text)"};
  return core::CoreReply(std::move(made));
}

// What a job told: its payloads as JSON text, then its end.
struct JobStory {
  std::vector<std::string> payloads;
  JobOutcome outcome;
};

class ImportJobTest : public test::EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    // The connection has to be open before a draft is added, because `add_draft` copies the
    // connection's current generation into it.
    save_connection(postgres("c1"));
    mark_open("c1", 1);
    register_handle(1, "c1");
  }

  // Puts a draft in the state that setting a mapping would leave, without going through that call:
  // target and mapping are filled in, and the generation matches the open connection, so the draft
  // is taken as belonging to it.
  void add_draft(std::uint64_t id, ImportTarget target) {
    auto source = std::make_shared<ImportSource>();
    source->headers = {"id", "name"};
    source->rows = {{Cell::of_text("1"), Cell::of_text("a")},
                    {Cell::of_text("2"), Cell::of_text("b")},
                    {Cell::of_text("3"), Cell::of_text("c")}};
    ImportDraft draft;
    draft.draft_id = id;
    draft.connection_id = "c1";
    draft.core_handle = 1;
    draft.generation = connection_generation(*engine_, "c1");
    draft.source = std::move(source);
    draft.target = std::move(target);
    draft.mapping = {MappingEntry::source(0), MappingEntry::source(1)};
    std::lock_guard guard(engine_->import_drafts->mutex);
    engine_->import_drafts->drafts.emplace(id, std::move(draft));
  }
  // A copy taken under the drafts' lock: the job's task may still be
  // writing the draft after its end was posted.
  std::optional<ImportDraft> draft(std::uint64_t id) {
    std::lock_guard guard(engine_->import_drafts->mutex);
    auto it = engine_->import_drafts->drafts.find(id);
    if (it == engine_->import_drafts->drafts.end()) return std::nullopt;
    return it->second;
  }

  // Leaves the draft with a ready validation, which for a new table also holds the id of the plan
  // that creates it. A failed ASSERT here returns from this helper and not from the test.
  void validate(std::uint64_t id) {
    auto result = runtime_.block_on(validate_import(engine_, id));
    ASSERT_TRUE(result) << result.error().message;
    ASSERT_TRUE(result->ready);
  }

  // Follows the job from its start to its end.
  JobStory follow(base::BroadcastReceiver<JobEvent>& events, std::uint64_t job_id) {
    // The coroutine uses `events` and `job_id` through the lambda's reference captures, so the
    // lambda has to outlive it. It does, because block_on below returns after the coroutine has
    // ended.
    auto body = [&]() -> base::Async<JobStory> {
      JobStory story;
      for (;;) {
        auto event = co_await events.recv();
        // No event means the receiver can give no more. Recording a failure and returning keeps
        // the test from waiting for an end that will not arrive.
        if (!event) {
          ADD_FAILURE() << "the job's events were lost";
          co_return story;
        }
        // The receiver sees the events of every job in the registry, not of this one alone.
        if (event->job_id != job_id) continue;
        if (const auto* payload = std::get_if<JobPayload>(&event->body)) {
          story.payloads.push_back(base::json::to_string(payload->payload));
        } else if (const auto* ended = std::get_if<JobEnded>(&event->body)) {
          story.outcome = ended->outcome;
          co_return story;
        }
      }
    };
    return runtime_.block_on(body());
  }
};

TEST_F(ImportJobTest, PayloadsFollowTheCoreInOrder) {
  core_->respond(K::TableStructure, [](const core::CoreRequest&) { return core::CoreReply(orders()); });
  core_->respond(K::PrepareImport, prepare_rows);
  // Progress is sent from inside the request, ahead of its reply, so the job has to pass on these
  // three entries before it reports the rows as imported. The totals in the payloads come from the
  // draft's three rows: 2 of 3, then 3 of 3.
  core_->respond(K::ImportRows, [](const core::CoreRequest& request) {
    const auto& run = std::get<core::requests::ImportRows>(request.value);
    run.progress.send(core::TransferProgress::rows(2));
    run.progress.send(core::TransferProgress::notice("Trigger said \"hi\""));
    run.progress.send(core::TransferProgress::rows(3));
    return core::CoreReply(core::TransferDone{"Imported 3 rows in one committed transaction", 3});
  });
  add_draft(1, ImportTarget{ImportTarget::Existing{"public", "orders"}});
  validate(1);
  // Subscribed before the start, since the job runs on other threads and could send its first
  // events before start_import returns.
  auto events = engine_->jobs->subscribe();
  auto started = runtime_.block_on(start_import(engine_, 1));
  ASSERT_TRUE(started) << started.error().message;
  const JobStory story = follow(events, *started);
  EXPECT_EQ(story.payloads,
            (std::vector<std::string>{
                R"({"type":"progress","done":2,"total":3})",
                R"({"type":"notice","message":"Trigger said \"hi\""})",
                R"({"type":"progress","done":3,"total":3})",
                R"({"type":"imported","rows":3,"message":"Imported 3 rows in one committed transaction","table":{"schema":"public","name":"orders"},"created":false})"}));
  EXPECT_EQ(story.outcome, JobOutcome::completed());
  // A completed import takes its draft with it, whereas the cancelled and failed runs below keep
  // theirs.
  EXPECT_FALSE(draft(1));
}

TEST_F(ImportJobTest, ACancelBeforeTheTableExistsCreatesNothing) {
  core_->respond(K::PlanTableDraft, plan_table);
  add_draft(1, ImportTarget{ImportTarget::New{"public", "fresh", std::nullopt}});
  validate(1);
  // Read now because the run clears the draft's validation, and the id is needed afterwards to
  // show that the plan is gone.
  const std::uint64_t plan = *draft(1)->validation->create_table_plan;

  // Both threads of the engine's runtime wait here while the import starts
  // from a runtime of its own, so the job cannot run before the cancel.
  std::promise<void> release;
  // A shared future, as two threads wait for the same release.
  std::shared_future<void> released = release.get_future().share();
  std::vector<std::promise<void>> parked(2);
  // One task for each thread of the runtime. Each task keeps a reference to its promise, so the
  // vector must not grow while they are waiting.
  for (std::promise<void>& thread : parked) {
    boost::asio::post(runtime_.executor(), [&thread, released] {
      thread.set_value();
      released.wait();
    });
  }
  // Goes on once both threads are known to be held; a free thread could pick the job up before the
  // cancel.
  for (std::promise<void>& thread : parked) thread.get_future().wait();
  auto events = engine_->jobs->subscribe();
  // start_import needs a thread to run on, and the engine's two are blocked, so it gets a runtime
  // of its own. The job still belongs to the engine's executor and waits there.
  base::Runtime starter(1);
  auto started = starter.block_on(start_import(engine_, 1));
  // Success is asserted after the release, so a failed start cannot leave the test while the
  // engine's threads are still held. Until then the result is dereferenced just when it has a
  // value.
  if (started) { EXPECT_TRUE(engine_->jobs->cancel(*started)); }
  release.set_value();
  ASSERT_TRUE(started) << started.error().message;

  const JobStory story = follow(events, *started);
  // The streamed front() is evaluated on failure alone, when the list has an element, so an empty
  // list is fine here.
  EXPECT_TRUE(story.payloads.empty()) << story.payloads.front();
  EXPECT_EQ(story.outcome, JobOutcome::cancelled());
  // Both records of the core's requests are searched, so an apply that was sent by either way
  // would be noticed.
  for (K kind : core_->kinds()) EXPECT_NE(kind, K::ApplySchemaDraft);
  for (const auto& [run, kind] : core_->tracked()) EXPECT_NE(kind, K::ApplySchemaDraft);
  // The plan made by the validation is dropped along with it. The draft stays idle with its New
  // target and has to be validated again before another run.
  EXPECT_FALSE(find_schema_plan(*engine_, plan));
  const std::optional<ImportDraft> kept = draft(1);
  ASSERT_TRUE(kept);
  EXPECT_FALSE(kept->running);
  EXPECT_FALSE(kept->validation);
  EXPECT_EQ(kept->target, (ImportTarget{ImportTarget::New{"public", "fresh", std::nullopt}}));
}

TEST_F(ImportJobTest, AFailureAfterTheTableExistsAimsTheDraftAtIt) {
  core_->respond(K::PlanTableDraft, plan_table);
  // The table is reported as created, so the failure that follows happens with the empty table
  // already in the database.
  core_->respond(K::ApplySchemaDraft, [](const core::CoreRequest&) {
    core::ApplyOutcome applied;
    applied.completed_steps = 1;
    applied.atomic = true;
    return core::CoreReply(applied);
  });
  core_->respond(K::PrepareImport, prepare_rows);
  core_->respond(K::ImportRows, [](const core::CoreRequest&) -> core::Result<core::CoreReply> {
    return std::unexpected(core::VeskError::other("Import row 2: value too long").with_hint("The import transaction was not committed."));
  });
  // SQLite takes a name longer than the messages show.
  save_connection(sqlite("c1"));
  // 70 characters, past the 64 that the messages show. The cut form ends in "…", while the
  // payload's table name and the draft's target must keep all 70, as they are used to find the
  // table.
  const std::string long_name(70, 'n');
  add_draft(1, ImportTarget{ImportTarget::New{"public", long_name, std::nullopt}});
  validate(1);
  // Taken before the start, because the run raises it by one when it changes the target.
  const std::uint64_t revision = draft(1)->revision;

  auto events = engine_->jobs->subscribe();
  auto started = runtime_.block_on(start_import(engine_, 1));
  ASSERT_TRUE(started) << started.error().message;
  const JobStory story = follow(events, *started);
  const std::string shown = std::string(64, 'n') + "…";
  // back() on an empty vector is undefined, so this has to stop the test first. Earlier payloads
  // are left open; what counts is that "retargeted" is the last.
  ASSERT_FALSE(story.payloads.empty());
  EXPECT_EQ(story.payloads.back(), R"({"type":"retargeted","table":{"schema":"public","name":")" + long_name +
                                       R"("},"created":true,"cancelled":false,"message":"The import failed. The empty table )" +
                                       shown + R"( was created and the import now targets it."})");
  ASSERT_TRUE(story.outcome.error);
  EXPECT_EQ(story.outcome.error->message, "Import row 2: value too long");
  // The core's own hint comes first and the job adds its sentence about the table after it.
  EXPECT_EQ(story.outcome.error->hint, "The import transaction was not committed. The table " + shown +
                                           " was created and is empty; the import now targets it.");

  const std::optional<ImportDraft> kept = draft(1);
  ASSERT_TRUE(kept);
  EXPECT_FALSE(kept->running);
  EXPECT_FALSE(kept->validation);
  // The target turns from New into Existing, so another run fills the table instead of creating it
  // a second time. The mapping survives, and the cleared validation means the draft has to be
  // validated against the table first.
  EXPECT_EQ(kept->target, (ImportTarget{ImportTarget::Existing{"public", long_name}}));
  EXPECT_EQ(kept->mapping, (std::vector<MappingEntry>{MappingEntry::source(0), MappingEntry::source(1)}));
  EXPECT_EQ(kept->revision, revision + 1);
}

}  // namespace
}  // namespace vesk::engine

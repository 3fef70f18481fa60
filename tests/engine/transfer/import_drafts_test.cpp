// Import drafts in memory: the budget and trimming over fabricated sources,
// the connection check, a new draft from parsed text, and the watcher that
// drops drafts whose connection closes or reopens, over the real sessions
// registry.

#include "engine/transfer/import_drafts.h"

#include <gtest/gtest.h>

#include "base/runtime/runtime.h"
#include "engine/sessions/sessions_registry.h"
#include "engine/transfer/import_mapping.h"
#include "engine/transfer/import_parse.h"

namespace vesk::engine {
namespace {

// 1024 * 1024, so the sizes below print as whole numbers: 600 * mib appears in the error text as
// "600 MiB".
constexpr std::uint64_t mib = 1'048'576;

// Member order matters here: `engine` is built from `runtime`'s executor and `drafts` is bound
// through `engine`, and members are initialised in the order they are declared. Destruction runs
// the other way, so the runtime outlasts the fixture's own hold on the engine state.
struct DraftsFixture {
  base::Runtime runtime{2};
  EngineContext engine = [this] {
    auto state = std::make_shared<EngineState>();
    state->executor = runtime.executor();
    state->sessions = std::make_shared<SessionsRegistry>();
    state->import_drafts = std::make_shared<ImportDrafts>();
    return state;
  }();
  // Refers into the ImportDrafts object made above, so a test must not replace
  // `engine->import_drafts`. The tests read it directly from their own thread.
  ImportDrafts::Map& drafts = engine->import_drafts->drafts;

  // Writes just the handle table. The connection's state in the registry is untouched, so a test
  // that needs a new opening has to ask the registry for one.
  void open_handle(std::uint64_t handle, std::string connection_id) {
    OpenHandle record;
    record.connection_id = std::move(connection_id);
    auto& table = engine->sessions->handles();
    std::lock_guard guard(table.mutex);
    table.records.insert_or_assign(handle, std::move(record));
  }
  void close_handle(std::uint64_t handle) {
    auto& table = engine->sessions->handles();
    std::lock_guard guard(table.mutex);
    table.records.erase(handle);
  }
  // A draft on handle 1 of "c1" holding `bytes`.
  void add(std::uint64_t id, std::uint64_t bytes, bool running = false) {
    // The source has a byte count but no rows: the budget goes by `source_bytes`, so a draft of
    // 200 MiB costs the test nothing. The draft's generation keeps its default.
    auto source = std::make_shared<ImportSource>();
    source->source_bytes = bytes;
    ImportDraft draft;
    draft.draft_id = id;
    draft.connection_id = "c1";
    draft.core_handle = 1;
    draft.source = std::move(source);
    draft.running = running;
    drafts.emplace(id, std::move(draft));
  }
  std::vector<std::uint64_t> ids() const {
    std::vector<std::uint64_t> out;
    for (const auto& [id, draft] : engine->import_drafts->drafts) out.push_back(id);
    return out;
  }
  // Makes room under the drafts' mutex. No value means that the new source fits; a number is the
  // total that would be held with it, and the source is refused.
  std::optional<std::uint64_t> room(std::uint64_t bytes) {
    std::lock_guard guard(engine->import_drafts->mutex);
    return make_room_for_import(*engine, drafts, bytes);
  }
};

using Ids = std::vector<std::uint64_t>;

TEST(ImportDraftBudget, KeepsThreeIdleDraftsBesideANewOneAndNeverARunningOne) {
  DraftsFixture f;
  f.open_handle(1, "c1");
  // Ten bytes each keeps the memory budget out of play, so what is dropped here depends on the
  // number of drafts alone.
  for (std::uint64_t id = 1; id <= 3; ++id) f.add(id, 10);
  EXPECT_EQ(f.room(10), std::nullopt);
  EXPECT_EQ(f.ids(), (Ids{1, 2, 3}));
  // With four held, one has to go to leave three beside the new one, and the lowest id goes first.
  f.add(4, 10);
  EXPECT_EQ(f.room(10), std::nullopt);
  EXPECT_EQ(f.ids(), (Ids{2, 3, 4}));

  DraftsFixture g;
  g.open_handle(1, "c1");
  // The running draft takes up one of the three places but cannot be dropped. Of 1 to 4, the
  // oldest idle one is 2, so 1, 3 and 4 stay.
  g.add(1, 10, true);
  for (std::uint64_t id = 2; id <= 4; ++id) g.add(id, 10);
  EXPECT_EQ(g.room(10), std::nullopt);
  EXPECT_EQ(g.ids(), (Ids{1, 3, 4}));
}

TEST(ImportDraftBudget, EvictsTheOldestIdleDraftsUntilTheNewSourceFits) {
  DraftsFixture f;
  f.open_handle(1, "c1");
  // 150 + 150 + 100 held and 200 new make 600 MiB, over the 512 allowed. Dropping draft 1 brings
  // that to 450, so eviction stops there and draft 2 stays although it is idle too.
  f.add(1, 150 * mib);
  f.add(2, 150 * mib);
  f.add(3, 100 * mib);
  EXPECT_EQ(f.room(200 * mib), std::nullopt);
  EXPECT_EQ(f.ids(), (Ids{2, 3}));

  // Only running drafts left: the new source is refused, with the numbers
  // the owner sees.
  DraftsFixture g;
  g.open_handle(1, "c1");
  g.add(1, 200 * mib, true);
  g.add(2, 200 * mib, true);
  // 200 + 200 + 200 = 600 MiB with nothing idle to drop. The refusal counts the new source and
  // leaves both drafts in place.
  const auto held = g.room(200 * mib);
  ASSERT_TRUE(held);
  EXPECT_EQ(*held, 600 * mib);
  EXPECT_EQ(g.ids(), (Ids{1, 2}));
  const core::VeskError error = import_budget_error(*held, import_memory_budget);
  EXPECT_EQ(error.message, "Imports in progress hold too much data (600 MiB of 512 MiB)");
  EXPECT_EQ(error.hint, "Finish or discard another import, then choose the file again.");
}

TEST(ImportDraftBudget, DropsDraftsOfClosedOrReopenedConnectionsFirst) {
  DraftsFixture f;
  f.open_handle(1, "c1");
  f.add(1, 10);
  f.add(2, 10, true);
  f.close_handle(1);
  // Ten bytes would fit easily, so draft 1 goes because its handle is closed. Draft 2 has lost its
  // connection too, but it is running.
  EXPECT_EQ(f.room(10), std::nullopt);
  EXPECT_EQ(f.ids(), (Ids{2}));

  // The same handle number for a new opening of the connection.
  DraftsFixture g;
  g.open_handle(1, "c1");
  g.add(1, 10);
  (void)g.engine->sessions->begin_connecting("c1");
  // Handle 1 is still in the table, so looking the handle up would not give the draft away; the
  // new attempt on "c1" does.
  EXPECT_EQ(g.room(10), std::nullopt);
  EXPECT_EQ(g.ids(), Ids{});
}

TEST(ImportDraftConnectionCheck, AGoneDraftAndAClosedConnectionAnswerTheirErrors) {
  DraftsFixture f;
  f.open_handle(1, "c1");
  f.add(1, 10);
  f.add(2, 10, true);
  // checked_import_draft reads the map and, as the end of this test shows, erases from it, so the
  // lock is held throughout. `room()` takes the same mutex and must not be called here.
  std::lock_guard guard(f.engine->import_drafts->mutex);
  auto gone = checked_import_draft(*f.engine, f.drafts, 9);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().kind, core::ErrorKind::NotFound);
  EXPECT_EQ(gone.error().message, "This import is no longer available");
  EXPECT_EQ(gone.error().hint, "Choose the file again.");
  ASSERT_TRUE(checked_import_draft(*f.engine, f.drafts, 1));

  f.close_handle(1);
  // Asking about an idle draft whose connection is closed answers Lost and removes it in the same
  // call.
  for (const std::uint64_t id : {1, 2}) {
    auto closed = checked_import_draft(*f.engine, f.drafts, id);
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error().kind, core::ErrorKind::Lost);
    EXPECT_EQ(closed.error().message, "The connection this import was prepared on is closed");
  }
  // The idle draft went; the running one stays for its run.
  EXPECT_EQ(f.ids(), (Ids{2}));
  // The same question as in the loop now gets NotFound, since the first answer took the draft
  // away.
  EXPECT_EQ(checked_import_draft(*f.engine, f.drafts, 1).error().kind, core::ErrorKind::NotFound);
}

TEST(ImportDraftDiscard, RemovesOnlyAnIdleDraft) {
  DraftsFixture f;
  // No handle is opened in this test: discarding works without a live connection.
  f.add(1, 10);
  f.add(2, 10, true);
  EXPECT_TRUE(discard_import_draft(*f.engine, 1));
  // False covers both an id that is already gone and a draft that is running.
  EXPECT_FALSE(discard_import_draft(*f.engine, 1));
  EXPECT_FALSE(discard_import_draft(*f.engine, 2));
  EXPECT_EQ(f.ids(), (Ids{2}));
}

TEST(RegisterImportSource, KeepsTheParsedTextAsANewDraftWithItsPreview) {
  DraftsFixture f;
  f.open_handle(7, "c1");
  std::string text = "name,note\n";
  // The first note is one character over the preview's limit of 200 and the others are exactly at
  // it, so row 0 is cut and marked with "…" while row 1 comes back whole.
  for (int i = 0; i < 10; ++i) text += "row" + std::to_string(i) + "," + std::string(i == 0 ? 201 : 200, 'x') + "\n";
  auto outcome = f.runtime.block_on(register_import_source(f.engine, ImportConnection{"c1", core::EngineKind::Sqlite, {}},
                                                           7, text, true, core::ExportFormat::Csv, {}, std::nullopt));
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_EQ(outcome->draft_id, 1u);
  EXPECT_EQ(outcome->total_rows, 10u);
  EXPECT_EQ(outcome->headers, (std::vector<std::string>{"name", "note"}));
  // The preview stops at eight rows; the draft's source keeps the ten.
  ASSERT_EQ(outcome->preview.size(), 8u);
  EXPECT_EQ(outcome->preview[0][1].text, std::string(200, 'x') + "…");
  EXPECT_EQ(outcome->preview[1][1].text, std::string(200, 'x'));
  EXPECT_EQ(outcome->file_bytes, std::nullopt);
  ASSERT_EQ(f.ids(), (Ids{1}));
  const ImportDraft& draft = f.drafts.at(1);
  EXPECT_EQ(draft.core_handle, 7u);
  EXPECT_EQ(draft.source->rows.size(), 10u);
  // A new draft starts at revision 0 without a target; both change once a mapping is set.
  EXPECT_EQ(draft.revision, 0u);
  EXPECT_FALSE(draft.target);

  // The last argument comes back as `file_bytes`: 4 here, the length of "a\n1\n", and none for the
  // text above.
  auto second = f.runtime.block_on(register_import_source(f.engine, ImportConnection{"c1", core::EngineKind::Sqlite, {}},
                                                          7, "a\n1\n", true, core::ExportFormat::Csv, {}, 4));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->draft_id, 2u);
  EXPECT_EQ(second->file_bytes, 4u);
}

TEST(ImportDraftWatcher, DropsTheDraftsOfAConnectionThatClosesOrReopensElsewhere) {
  DraftsFixture f;
  SessionsRegistry& registry = *f.engine->sessions;
  // std::get throws if the attempt did not start. The generation returned names this attempt, and
  // finish_attempt has to be given it.
  const auto generation = std::get<std::uint64_t>(registry.begin_connecting("c1"));
  ConnectionState open;
  open.value = ConnectionState::Open{1, {}, {}};
  ASSERT_TRUE(registry.finish_attempt("c1", generation, open));
  f.add(1, 10);
  f.add(2, 10, true);
  f.drafts.at(2).connection_id = "c1";
  f.add(3, 10);
  // Same handle number but another connection, so the closing of "c1" must not touch this draft.
  f.drafts.at(3).connection_id = "c2";

  // The subscription is made here, ahead of the two changes below, so both reach the watcher
  // whenever it gets to run.
  auto watching = import_draft_watcher(f.engine->import_drafts, f.engine, registry.subscribe_changes());
  // Open again on the same handle keeps the draft; closing drops every idle
  // draft of the connection.
  registry.republish_connection_state("c1");
  registry.mark_connection_closed("c1", false);
  // Ends the broadcast, so the watcher handles what was sent and stops.
  f.engine->sessions.reset();
  // Returns once the watcher has worked through both changes. `registry` refers to the registry
  // released above and must not be used from here on.
  f.runtime.block_on(std::move(watching));
  EXPECT_EQ(f.ids(), (Ids{2, 3}));
}

}  // namespace
}  // namespace vesk::engine

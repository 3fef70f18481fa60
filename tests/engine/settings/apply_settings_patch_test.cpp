/*
 * Runs settings patches through an engine that has a store behind it and checks each place a patch
 * can reach: the stored row, the cached settings, the revision counter, the push channel, the
 * connect timeout and the relock timers. The fixture writes and reads the row directly, beside the
 * engine, so a test can set up a document the patch path would refuse. A refused patch has to
 * leave the row, the cache and the revision as they were. An accepted one is merged into the
 * stored text, and the revision moves when a setting's value really changes.
 */
#include "engine/settings/apply_settings_patch.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "base/json/parse.h"
#include "core/timeout/connect_timeout.h"
#include "engine/sessions/open_handle.h"
#include "engine/sessions/sessions_registry.h"
#include "engine/state/shell_state.h"
#include "engine/store/ui_state.h"
#include "engine/support/engine_fixture.h"

namespace vesk::engine {
namespace {

// A text that doesn't parse marks the test as failed and yields a default value. EXPECT is used
// because the ASSERT macros return without a value, which a function returning one can't do.
base::json::Value json(std::string_view text) {
  auto parsed = base::json::parse(text);
  EXPECT_TRUE(parsed) << text;
  return parsed ? std::move(*parsed) : base::json::Value();
}

class ApplySettingsPatchTest : public test::EngineFixture {
 protected:
  // Writes the row without going through the engine, so the cached settings and the revision don't
  // follow. A test that needs them in step sets the cache itself.
  void put_text(std::string_view text) {
    StoreLock held = store_->lock();
    ASSERT_TRUE(ui_state_put(held, "ui.settings", text));
  }
  // Gives the raw text of the row, so comparisons also cover member order and number spelling,
  // which a parsed value would hide.
  std::string stored() { return raw_->scalar("SELECT value FROM ui_state WHERE key = 'ui.settings'"); }
  core::Result<SettingsPatchResult> patch(std::string_view text) { return apply_settings_patch(engine_, json(text)); }
  // The revisions of the "settings" pushes since the last call.
  std::vector<std::uint64_t> pushed() {
    std::vector<std::uint64_t> out;
    // Taking pushes until none is left also discards those of other kinds. Each call therefore
    // starts the next one from an empty queue.
    while (auto push = pushes_->try_recv()) {
      if (const auto* s = std::get_if<SettingsPush>(&**push)) out.push_back(s->rev);
    }
    return out;
  }
  // A read-only handle whose editing is unlocked, with no relock armed yet.
  void add_unlocked_handle(std::uint64_t handle) {
    OpenHandle record;
    record.read_only = true;
    // The writable handle is just a different number, 107 for handle 7. No record is added for it.
    record.lock.value = EditingLock::Unlocked{.writable_handle = handle + 100};
    std::lock_guard guard(engine().sessions->handles().mutex);
    engine().sessions->handles().records.emplace(handle, std::move(record));
  }
  bool relock_armed(std::uint64_t handle) {
    std::lock_guard guard(engine().sessions->handles().mutex);
    // at() throws for an unknown handle, so the handle has to be added before this is asked.
    return engine().sessions->handles().records.at(handle).relock_timer.has_value();
  }

  void SetUp() override {
    EngineFixture::SetUp();
    // The subscription needs the engine's shell, so the base SetUp has to run first.
    pushes_.emplace(engine().shell->push.subscribe());
  }

  // Optional because the receiver can be made only once the engine exists, which is later than the
  // fixture's construction.
  std::optional<base::BroadcastReceiver<EnginePush>> pushes_;
};

// The cases share one starting state and nothing is reset between them. A refusal that changed
// something would therefore also show up in the cases after it.
TEST_F(ApplySettingsPatchTest, RefusedPatchesLeaveTheRowTheCacheAndTheRevisionAlone) {
  struct Case {
    const char* patch;
    const char* message;
  };
  // The cases cover three kinds of refusal: a patch that isn't an object, a value out of range,
  // and a value the reader can't take. Numbers sit close to their limits, such as 201 for a
  // maximum of 200. The case with two bad values, ui_zoom 300 and an approval timeout of 29,
  // expects the safety message, which fixes the order in which the checks report.
  const Case cases[] = {
      {"[]", "A patch is a JSON object"},
      {"\"x\"", "A patch is a JSON object"},
      {"null", "A patch is a JSON object"},
      {R"({"appearance": {"ui_zoom": 201}})", "appearance.ui_zoom must be between 50 and 200, not 201"},
      {R"({"appearance": {"text_size": 10.5}})", "appearance.text_size must be between 11 and 16, not 10.5"},
      {R"({"appearance": {"editor_text_size": 17}})", "appearance.editor_text_size must be between 11 and 16, not 17"},
      {R"({"appearance": {"contrast": -3}})", "appearance.contrast must be between -2 and 2, not -3"},
      {R"({"appearance": {"motion_ms": 401}})", "appearance.motion_ms must be between 0 and 400, not 401"},
      {R"({"tables": {"page_size": 49}})", "tables.page_size must be between 50 and 5000, not 49"},
      {R"({"editor": {"tab_size": 3}})", "editor.tab_size must be 2 or 4, not 3"},
      {R"({"editor": {"query_timeout_secs": 0}})", "editor.query_timeout_secs must be between 1 and 86400, not 0"},
      {R"({"connections": {"timeout_secs": 0}})", "connections.timeout_secs must be at least 1"},
      {R"({"safety": {"relock_minutes": 0}})", "safety.relock_minutes must be at least 1, or null for never"},
      {R"({"appearance": {"ui_zoom": 300}, "safety": {"agent_approval_timeout_secs": 29}})",
       "safety.agent_approval_timeout_secs must be between 30 and 3600, not 29"},
      {R"({"appearance": {"ui_zoom": "big"}})", "invalid type: string \"big\", expected u16"},
      {R"({"general": 5})", "invalid type: integer `5`, expected struct GeneralSettingsFile"},
      {R"({"appearance": {"custom_themes": [{"id": "t", "name": "T", "light": {}}]}})", "missing field `surface`"},
  };
  const std::string before = R"({"appearance":{"theme":"dusk"}})";
  put_text(before);
  // The row was written behind the engine's back, so the cache is given the same theme by hand.
  // The loop expects to find "dusk" in both.
  engine().settings->value.appearance.theme = "dusk";
  const std::uint64_t revision = settings_revision(engine());
  for (const auto& c : cases) {
    auto result = patch(c.patch);
    // The loop body reads error() next, so a patch that is accepted by mistake has to end the test
    // here.
    ASSERT_FALSE(result) << c.patch;
    EXPECT_EQ(result.error().kind, core::ErrorKind::Other);
    EXPECT_EQ(result.error().message, c.message) << c.patch;
    EXPECT_EQ(stored(), before);
    EXPECT_EQ(current_settings(engine()).appearance.theme, "dusk");
    EXPECT_EQ(settings_revision(engine()), revision);
  }
  // One look after the loop is enough, since the receiver has been collecting since SetUp.
  EXPECT_TRUE(pushed().empty());
}

TEST_F(ApplySettingsPatchTest, AcceptedPatchesAreMergedNormalisedAndStoredExactly) {
  struct Case {
    const char* before;  // empty: no row
    const char* patch;
    const char* after;
  };
  // No row and an unreadable row both count as an empty document. In the third case the missing
  // start_on is derived from reopen_tabs false as "connections", reopen_tabs is then written as
  // true, and the unknown member "x" and the stored ui_zoom of 300 survive because the patch
  // doesn't touch them. Arrays are replaced whole, null is stored as a value and doesn't delete
  // the member, and 11.0 keeps its decimal. Existing members keep their place and new ones are
  // appended.
  const Case cases[] = {
      {"", "{}", R"({"general":{"reopen_tabs":true,"start_on":"last_tabs"}})"},
      {"not json", R"({"tables":{"page_size":50}})",
       R"({"tables":{"page_size":50},"general":{"reopen_tabs":true,"start_on":"last_tabs"}})"},
      {R"({"general":{"reopen_tabs":false},"appearance":{"ui_zoom":300,"theme":"a"},"x":[1]})",
       R"({"appearance":{"theme":"b","density":"compact"}})",
       R"({"general":{"reopen_tabs":true,"start_on":"connections"},"appearance":{"ui_zoom":300,"theme":"b","density":"compact"},"x":[1]})"},
      {R"({"general":{"reopen_tabs":false}})", R"({"general":{"start_on":"last_tabs"}})",
       R"({"general":{"reopen_tabs":true,"start_on":"last_tabs"}})"},
      {R"({"appearance":{"custom_themes":[{"id":"a","name":"A","light":["1","2","3","4","5",null],"dark":["1","2","3","4","5",null]},{"id":"b"}]}})",
       R"({"appearance":{"custom_themes":[],"editor_text_size":null},"safety":{"relock_minutes":null}})",
       R"({"appearance":{"custom_themes":[],"editor_text_size":null},"safety":{"relock_minutes":null},"general":{"reopen_tabs":true,"start_on":"last_tabs"}})"},
      {"", R"({"appearance":{"text_size":11.0,"ui_zoom":200},"editor":{"tab_size":4,"query_timeout_secs":null}})",
       R"({"appearance":{"text_size":11.0,"ui_zoom":200},"editor":{"tab_size":4,"query_timeout_secs":null},"general":{"reopen_tabs":true,"start_on":"last_tabs"}})"},
  };
  for (const auto& c : cases) {
    // Clearing the table leaves the cache with the previous case's settings, so the expected text
    // depends on merging into the row and not into the cache.
    raw_->exec("DELETE FROM ui_state");
    if (*c.before) put_text(c.before);
    auto result = patch(c.patch);
    ASSERT_TRUE(result) << c.patch << ": " << result.error().message;
    EXPECT_EQ(stored(), c.after) << c.patch;
    // The returned settings, a fresh read of the row and the cache must agree, or callers would
    // see different settings depending on where they look.
    EXPECT_EQ(result->settings, load_settings(*store_)) << c.patch;
    EXPECT_EQ(current_settings(engine()), result->settings);
  }
}

TEST_F(ApplySettingsPatchTest, TheRevisionAndTheEventMoveOncePerRealChange) {
  const std::uint64_t start = settings_revision(engine());
  // The revision follows the values of the settings and not the stored text. An empty patch may
  // still write the normalised "general" section, yet it counts as no change.
  auto same = patch("{}");
  ASSERT_TRUE(same);
  EXPECT_EQ(same->revision, start);
  EXPECT_TRUE(pushed().empty());

  auto changed = patch(R"({"appearance":{"theme":"dusk"}})");
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->revision, start + 1);
  EXPECT_EQ(pushed(), std::vector<std::uint64_t>{start + 1});

  // The same patch again stores the same value. The pushes were drained just above, so the empty
  // list below speaks for this patch alone.
  ASSERT_TRUE(patch(R"({"appearance":{"theme":"dusk"}})"));
  EXPECT_EQ(settings_revision(engine()), start + 1);
  EXPECT_TRUE(pushed().empty());

  // The safety section appears without the review flag, which then reads true.
  auto safety = patch(R"({"safety":{"relock_minutes":5}})");
  ASSERT_TRUE(safety);
  EXPECT_TRUE(safety->settings.safety.show_agent_query_review);
  // The count is start + 2 and not start + 3, because the repeated theme patch in between didn't
  // move it.
  EXPECT_EQ(pushed(), std::vector<std::uint64_t>{start + 2});
}

TEST_F(ApplySettingsPatchTest, TheTimeoutAndTheRelockMoveTogetherAndOnlyWhenOneChanges) {
  add_unlocked_handle(7);
  // A patch to an unrelated section must leave the timers alone, so the handle stays without one.
  ASSERT_TRUE(patch(R"({"appearance":{"theme":"dusk"}})"));
  EXPECT_FALSE(relock_armed(7));

  // 45 seconds become 45 × 10^9 nanoseconds. The relock setting isn't in this patch, yet the timer
  // gets armed, because a change to either value applies both. The interval is then the default of
  // 600 seconds.
  ASSERT_TRUE(patch(R"({"connections":{"timeout_secs":45}})"));
  EXPECT_EQ(core::connect_timeout_nanos(), 45'000'000'000ULL);
  EXPECT_TRUE(relock_armed(7));
  EXPECT_EQ(engine().sessions->relock_interval(), std::chrono::seconds(600));

  // Null means that editing is not locked again: the interval becomes empty and the timer armed
  // above is taken away.
  ASSERT_TRUE(patch(R"({"safety":{"relock_minutes":null}})"));
  EXPECT_FALSE(relock_armed(7));
  EXPECT_EQ(engine().sessions->relock_interval(), std::nullopt);

  ASSERT_TRUE(patch(R"({"safety":{"relock_minutes":2}})"));
  EXPECT_TRUE(relock_armed(7));
  EXPECT_EQ(engine().sessions->relock_interval(), std::chrono::seconds(120));
  // The connect timeout is set without naming an engine, so it outlives this fixture. The value
  // left here is the one later tests in the same process start with.
  core::set_connect_timeout_nanos(8'000'000'000ULL);
}

// Both threads rewrite the same stored document, each in its own section. If reading, merging and
// writing weren't one step, a thread could store a copy without the other's latest value, and the
// final values or the counts would be off.
TEST_F(ApplySettingsPatchTest, ConcurrentPatchesKeepBothChanges) {
  const std::uint64_t start = settings_revision(engine());
  constexpr int kRounds = 20;
  auto run = [&](std::string section, std::string member) {
    for (int i = 0; i < kRounds; ++i) {
      // The values run from 60 to 79, inside the limits of both members. Each differs from the one
      // before, so each of the 40 patches is a real change and has to raise the revision.
      const std::string text =
          "{\"" + section + "\":{\"" + member + "\":" + std::to_string(60 + i) + "}}";
      auto result = patch(text);
      EXPECT_TRUE(result) << text;
    }
  };
  std::thread a(run, "tables", "page_size");
  std::thread b(run, "safety", "agent_approval_timeout_secs");
  a.join();
  b.join();
  const Settings stored_settings = load_settings(*store_);
  EXPECT_EQ(stored_settings.tables.page_size, 60u + kRounds - 1);
  EXPECT_EQ(stored_settings.safety.agent_approval_timeout_secs, 60u + kRounds - 1);
  EXPECT_EQ(current_settings(engine()), stored_settings);
  EXPECT_EQ(settings_revision(engine()), start + 2 * kRounds);
  // Nothing drains the receiver while the threads run, so its queue has to hold all 40 pushes
  // until here.
  EXPECT_EQ(pushed().size(), 2u * kRounds);
}

}  // namespace
}  // namespace vesk::engine

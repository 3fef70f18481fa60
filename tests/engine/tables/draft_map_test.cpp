#include "engine/tables/draft_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>

#include "engine/tables/edit_commands.h"
#include "engine/tables/kept_drafts.h"
#include "engine/tables/stage_values.h"
#include "engine/tables/staged_view.h"
#include "engine/tables/staging.h"
#include "engine/tables/table_fixture.h"
#include "engine/tables/table_state.h"

namespace vesk::engine {
namespace {

using test::row;

std::set<RowKey> noted(const DraftMap<int>& map, std::uint64_t since) {
  auto keys = map.noted_since(since);
  EXPECT_TRUE(keys.has_value());
  return keys ? std::set<RowKey>(keys->begin(), keys->end()) : std::set<RowKey>{};
}

TEST(DraftMap, NotesWhatEachChangeMayTouchAndNothingThatOnlyReads) {
  DraftMap<int> map;
  map[{"a"}] = 1;
  map[{"b"}] = 2;
  map[{"c"}] = 3;
  const std::uint64_t start = draft_stamp_now();
  const DraftMap<int>& read = map;
  EXPECT_TRUE(read.contains({"a"}));
  EXPECT_TRUE(read.find({"b"}) != read.end());
  EXPECT_EQ(read.at({"c"}), 3);
  EXPECT_EQ(std::distance(read.begin(), read.end()), 3);
  EXPECT_TRUE(noted(map, start).empty());

  map.erase({"a"});
  map.insert_or_assign(RowKey{"d"}, 4);
  map.emplace(RowKey{"e"}, 5);
  map.find({"b"})->second = 20;
  map.change_key({"f"}).emplace(RowKey{"f"}, 6);
  map.erase_if([](const auto& entry) { return entry.second == 3; });
  EXPECT_EQ(noted(map, start), (std::set<RowKey>{{"a"}, {"b"}, {"c"}, {"d"}, {"e"}, {"f"}}));
  const std::uint64_t later = draft_stamp_now();
  EXPECT_TRUE(noted(map, later).empty());
  map[{"g"}] = 7;
  map.changing(read.find({"b"}))->second = 21;
  EXPECT_EQ(noted(map, later), (std::set<RowKey>{{"b"}, {"g"}}));
}

TEST(DraftMap, AReplacedMapCannotNameItsKeysToEarlierReaders) {
  DraftMap<int> map;
  map[{"a"}] = 1;
  const std::uint64_t before = draft_stamp_now();
  DraftMap<int> other;
  other[{"z"}] = 26;

  std::vector<std::function<void()>> replacements = {
      [&] { map = other; },
      [&] { map = DraftMap<int>(other); },
      [&] { map = std::map<RowKey, int>{{{"q"}, 1}}; },
      [&] { map.clear(); },
      [&] { DraftMap<int> moved = std::move(map); map = moved; },
  };
  for (std::size_t i = 0; i < replacements.size(); ++i) {
    const std::uint64_t at = draft_stamp_now();
    replacements[i]();
    EXPECT_FALSE(map.noted_since(before).has_value()) << i;
    EXPECT_FALSE(map.noted_since(at).has_value()) << i;
    EXPECT_TRUE(map.noted_since(draft_stamp_now()).has_value()) << i;
  }
  // A copy is a map of its own: it names nothing of the original's past.
  map[{"k"}] = 1;
  const DraftMap<int> copy = map;
  EXPECT_FALSE(copy.noted_since(before).has_value());
  EXPECT_EQ(copy, map);
}

// A move hands over the note slots too: the keys left in them from before
// must not be named again, and an entry taken out whole is noted.
TEST(DraftMap, AMovedMapNamesOnlyWhatChangesAfterTheMove) {
  DraftMap<int> map;
  for (int i = 0; i < 300; ++i) map[{"k" + std::to_string(i)}] = i;
  const std::uint64_t before_move = draft_stamp_now();
  DraftMap<int> moved = std::move(map);
  EXPECT_FALSE(moved.noted_since(before_move).has_value());
  EXPECT_TRUE(map.empty());
  const std::uint64_t after_move = draft_stamp_now();
  EXPECT_TRUE(moved.noted_since(after_move)->empty());
  moved[{"new"}] = 1;
  auto node = moved.extract(moved.entries().find({"k7"}));
  ASSERT_FALSE(node.empty());
  EXPECT_EQ(node.mapped(), 7);
  EXPECT_EQ(noted(moved, after_move), (std::set<RowKey>{{"new"}, {"k7"}}));

  DraftMap<int> assigned;
  assigned[{"x"}] = 0;
  assigned = std::move(moved);
  const std::uint64_t after_assign = draft_stamp_now();
  assigned[{"k8"}] = 80;
  EXPECT_EQ(noted(assigned, after_assign), (std::set<RowKey>{{"k8"}}));
  EXPECT_EQ(assigned.size(), 300u);
}

TEST(DraftMap, AReaderFarBehindReadsEverythingWhileRecentOnesStillGetKeys) {
  DraftMap<int> map;
  map[{"only"}] = 0;
  const std::uint64_t early = draft_stamp_now();
  std::uint64_t recent = 0;
  for (int i = 0; i < 5000; ++i) {
    if (i == 4990) recent = draft_stamp_now();
    map[{"only"}] = i;
  }
  EXPECT_FALSE(map.noted_since(early).has_value());
  auto keys = map.noted_since(recent);
  ASSERT_TRUE(keys.has_value());
  EXPECT_EQ(keys->size(), 10u);

  // Notes every reader has passed are dropped; later ones stay.
  const std::uint64_t read = draft_stamp_now();
  map[{"later"}] = 1;
  map.forget_notes_through(read);
  EXPECT_FALSE(map.noted_since(recent).has_value());
  keys = map.noted_since(read);
  ASSERT_TRUE(keys.has_value());
  EXPECT_EQ(*keys, (std::vector<RowKey>{{"later"}}));
}

// Notes are kept in slots reused once forgotten; whatever the mix of noting,
// forgetting and trimming, a reader gets exactly the keys noted after its
// stamp, in order, or is told to read everything.
TEST(DraftMap, NotesComeBackInOrderAcrossReusedSlots) {
  DraftMap<int> map;
  for (int i = 0; i < 8; ++i) map[{std::to_string(i)}] = i;
  std::mt19937 random(5);
  std::vector<std::pair<std::uint64_t, RowKey>> model;  // stamp before each note, key
  std::uint64_t forgotten = draft_stamp_now();
  for (int step = 0; step < 4000; ++step) {
    const std::uint64_t before = draft_stamp_now();
    const RowKey key{std::to_string(random() % 12), std::string(random() % 40, 'k')};
    map[key] = step;
    model.emplace_back(before, key);
    if (random() % 7 == 0) {
      // Every reader caught up a few notes back; an earlier stamp than one
      // already forgotten through brings nothing back.
      const std::size_t keep = random() % 5;
      const std::uint64_t read = keep < model.size() ? model[model.size() - 1 - keep].first : forgotten;
      map.forget_notes_through(read);
      forgotten = std::max(forgotten, read);
    }
    if (step % 37 == 0) {
      for (std::size_t back = 0; back < 4 && back < model.size(); ++back) {
        const auto& [since, _] = model[model.size() - 1 - back];
        if (since < forgotten) continue;
        std::vector<RowKey> expected;
        for (std::size_t i = model.size() - 1 - back; i < model.size(); ++i) expected.push_back(model[i].second);
        ASSERT_EQ(map.noted_since(since), expected) << "step " << step << ", back " << back;
      }
    }
  }
  // A reader that never caught up while the notes piled past twice the map
  // reads the whole map; a recent one still gets its keys.
  const std::uint64_t stale = draft_stamp_now();
  const std::size_t many = 2 * map.size() + 300;
  for (std::size_t i = 0; i < many; ++i) map[{"x"}] = static_cast<int>(i);
  const std::uint64_t recent = draft_stamp_now();
  map[{"y"}] = 1;
  EXPECT_FALSE(map.noted_since(stale).has_value());
  EXPECT_EQ(map.noted_since(recent), (std::vector<RowKey>{{"y"}}));
}

// Commands of every kind at random on a table with loaded rows, its rows
// changing in the database now and then. After each one the cached view
// equals a view computed whole, the undo base and the kept copy equal the
// draft, and undo and redo walk through exactly the drafts the commands
// left.
class DraftCatchUpTest : public test::TableFixture {
 protected:
  static constexpr int rows = 40;

  void SetUp() override {
    TableFixture::SetUp();
    for (int i = 1; i <= rows; ++i) {
      const std::string id = std::to_string(i);
      db_.push_back(row({id, "n" + id, id, "true"}));
    }
    load();
  }
  OpenTableRef items() const { return {handle, "public", "items"}; }
  void load() {
    record_loaded_rows(engine(), handle, "public", "items", columns_, db_,
                       next_table_query_seq(*engine().tables, handle, "public", "items"));
  }
  TableDraft draft() {
    auto s = state();
    std::lock_guard guard(s->mutex);
    return s->draft;
  }
  void check(int step) {
    auto s = state();
    std::lock_guard guard(s->mutex);
    ASSERT_TRUE(s->cached_view) << step;
    StagedView whole = compute_staged_view(*s, columns_);
    whole.rev = s->cached_view->rev;
    ASSERT_EQ(*s->cached_view, whole) << "step " << step;
    ASSERT_EQ(s->undo_base, s->draft) << "step " << step;
    ASSERT_EQ(*s->kept, s->draft) << "step " << step;
    for (const auto& [key, clashes] : s->clashes) ASSERT_TRUE(s->draft.updates.contains(key)) << "step " << step;
    KeptDrafts& kept = engine().tables->kept_drafts();
    std::lock_guard kept_guard(kept.mutex);
    auto entry = kept.map.find(*kept_draft_key(engine(), handle, "public", "items"));
    if (s->draft.empty()) {
      ASSERT_TRUE(entry == kept.map.end()) << "step " << step;
    } else {
      ASSERT_TRUE(entry != kept.map.end()) << "step " << step;
      ASSERT_EQ(entry->second.draft, s->draft) << "step " << step;
    }
  }

  std::vector<RowValues> db_;
};

// A save begun while the kept copy equals the draft sends that copy itself,
// not another; the commands made while it is out change a copy of their
// own and never what was sent, and the kept copy still follows the draft.
TEST_F(DraftCatchUpTest, ASaveSendsTheKeptCopyAndCommandsWhileItIsOutLeaveItAsSent) {
  ASSERT_FALSE(std::holds_alternative<std::string>(stage_cell_edit(engine(), items(), {"1"}, "name", Cell("x"))));
  ASSERT_FALSE(std::holds_alternative<std::string>(stage_cell_edit(engine(), items(), {"2"}, "name", Cell("y"))));
  const TableDraft staged = draft();
  std::shared_ptr<const TableDraft> sent;
  {
    auto s = state();
    std::lock_guard guard(s->mutex);
    sent = begin_table_save(*s);
    // The save's own frame marks the kept draft as sent.
    finish_table_frame(engine(), handle, "public", "items", *s, columns_);
    EXPECT_EQ(sent.get(), s->kept.get());
  }
  check(0);
  ASSERT_FALSE(std::holds_alternative<std::string>(stage_cell_edit(engine(), items(), {"1"}, "name", Cell("z"))));
  ASSERT_FALSE(std::holds_alternative<std::string>(stage_cell_edit(engine(), items(), {"3"}, "name", Cell("w"))));
  discard_row(engine(), items(), {"2"});
  check(1);
  EXPECT_EQ(*sent, staged);
  EXPECT_NE(draft(), staged);
}

TEST_F(DraftCatchUpTest, ViewUndoBaseAndKeptCopyFollowEveryCommand) {
  std::mt19937 random(11);
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  auto key = [&] { return RowKey{std::to_string(pick(rows) + 1)}; };
  const std::vector<Cell> names = {"x", "y", std::nullopt, "n1", "n2", "n3"};
  const std::vector<Cell> quantities = {"1", "2", "3", "40", std::nullopt, "bad"};

  std::vector<TableDraft> history{draft()};
  std::size_t at = 0;
  for (int step = 0; step < 400; ++step) {
    const TableDraft before = draft();
    // Now and then the view is held across the command, as a reply or a
    // subscriber may hold it: a view handed out never changes.
    std::shared_ptr<const StagedView> held;
    std::optional<StagedView> held_then;
    if (pick(2) == 0) {
      auto s = state();
      std::lock_guard guard(s->mutex);
      held = s->cached_view;
      if (held) held_then = *held;
    }
    const std::size_t what = pick(14);
    bool history_move = false;
    switch (what) {
      case 0:
      case 1:
      case 2:
        (void)stage_cell_edit(engine(), items(), key(), "name", names[pick(names.size())]);
        break;
      case 3:
        (void)stage_cell_edit(engine(), items(), key(), "qty", quantities[pick(quantities.size())]);
        break;
      case 4: {
        const std::vector<RowKey> keys = {key(), key()};
        (void)stage_row_deletes(engine(), items(), keys);
        break;
      }
      case 5: discard_row(engine(), items(), key()); break;
      case 6: {
        // A refused fill takes back the cells it staged before the refusal.
        const std::vector<RowKey> keys = {key(), key(), key()};
        const std::vector<std::uint64_t> cols = {1, 2};
        const Cell value = pick(2) ? Cell("7") : Cell("not a number");
        (void)fill_cells(engine(), items(), FillSource{FillSource::Kind::Value, value}, keys, cols, 0);
        break;
      }
      case 7:
        if (pick(2)) {
          (void)add_insert_row(engine(), items());
        } else if (!before.inserts.empty()) {
          const std::uint64_t id = before.inserts[pick(before.inserts.size())].id;
          if (pick(2)) {
            (void)set_insert_cell_command(engine(), items(), id, "name", InsertCell::value("new"));
          } else {
            remove_insert_row(engine(), items(), id);
          }
        }
        break;
      case 8: {
        // The database changes a row under the draft: merged, or a clash.
        RowValues& changed = db_[pick(rows)];
        changed[1] = "db" + std::to_string(step);
        load();
        break;
      }
      case 9: {
        const RowKey k = key();
        (void)resolve_clash(engine(), items(), k, "name", pick(2) ? ClashPick::Mine : ClashPick::Theirs);
        break;
      }
      case 10:
      case 11:
        undo_staged(engine(), items());
        history_move = true;
        if (at > 0) --at;
        break;
      case 12:
        redo_staged(engine(), items());
        history_move = true;
        if (at + 1 < history.size()) ++at;
        break;
      case 13:
        if (pick(8) == 0) discard_staged(engine(), items());
        break;
    }
    check(step);
    if (held) {
      ASSERT_EQ(*held, *held_then) << "step " << step;
    }
    const TableDraft after = draft();
    if (history_move) {
      ASSERT_EQ(after, history[at]) << "step " << step;
    } else if (after != before) {
      history.resize(at + 1);
      history.push_back(after);
      ++at;
      if (history.size() > max_undo_steps + 1) {
        history.erase(history.begin());
        --at;
      }
    }
  }
  for (; at > 0; --at) {
    undo_staged(engine(), items());
    ASSERT_EQ(draft(), history[at - 1]) << "undone to " << at - 1;
    check(-1);
  }
}

}  // namespace
}  // namespace vesk::engine

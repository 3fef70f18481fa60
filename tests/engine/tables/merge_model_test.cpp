// Loads, stagings and saves in random order against a small model that
// tracks, per cell, the database's value, the owner's intent and a clash.

#include <gtest/gtest.h>

#include <array>
#include <random>

#include "engine/tables/stage_values.h"
#include "engine/tables/staging.h"
#include "engine/tables/table_fixture.h"
#include "engine/tables/table_state.h"

namespace vesk::engine {
namespace {

using test::column;

// The key column id sits at index 0, so cell c of the model is columns[c + 1] in the table.
const std::vector<TableColumn> columns = {column("id", ValueKind::Integer, 1, false), column("a"), column("b")};
// With only three words a random value often equals the stored or the staged one, so edits that
// return to the database's value and loads that match an intent come up in each long run.
constexpr std::array<const char*, 3> words = {"x", "y", "z"};

// An intent here always differs from db in the same cell: stage and load both drop it as soon as
// the two agree. A clash can outlast its own intent. With both cells staged, setting a back to its
// database value clears the intent of a, but its clash stays while b is still staged.
struct ModelRow {
  std::array<std::string, 2> db;
  std::array<std::optional<std::string>, 2> intent;
  std::array<std::optional<std::string>, 2> clash;

  bool staged() const { return intent[0] || intent[1]; }
  // Clashes live only as long as some cell of the row is staged; once the last intent is gone,
  // both are dropped.
  void settle() {
    if (!staged()) clash = {};
  }
};

class MergeModel : public ::testing::TestWithParam<unsigned> {
 protected:
  // A three-way merge per cell. With db x and intent y, a fresh z records the clash z, while a
  // fresh y fulfils the intent and removes it along with its clash. A staged cell whose database
  // value did not move takes neither branch and keeps an earlier clash.
  void load(std::size_t k, std::array<std::string, 2> fresh) {
    ModelRow& m = model[k];
    if (m.staged() && fresh != m.db) {
      for (std::size_t c = 0; c < 2; ++c) {
        if (fresh[c] != m.db[c] && m.intent[c]) {
          if (*m.intent[c] == fresh[c]) {
            m.intent[c].reset();
            m.clash[c].reset();
          } else {
            m.clash[c] = fresh[c];
          }
        } else if (!m.intent[c]) {
          m.clash[c].reset();
        }
      }
    }
    // This has to follow the loop, which compares the fresh values with the previous ones.
    m.db = fresh;
    m.settle();
    merge_loaded_rows(state, columns, {row_of(k, fresh)}, ++seq);
    push_undo_step(state);
  }

  void stage(std::size_t k, std::size_t c, const std::string& value) {
    ModelRow& m = model[k];
    const std::string current = m.intent[c].value_or(m.db[c]);
    if (value != current) {
      if (value == m.db[c]) {
        m.intent[c].reset();
      } else {
        m.intent[c] = value;
      }
    }
    m.settle();
    ASSERT_FALSE(stage_cell_update(state, core::EngineKind::Postgres, columns, {std::to_string(k)}, columns[c + 1].name,
                                   value));
    push_undo_step(state);
  }

  void save() {
    // The record takes what begin_table_save returns before the merge, since the outcome is merged
    // against it.
    SaveRecord record{1, "s", "t", columns, begin_table_save(state), 1};
    for (ModelRow& m : model) {
      for (std::size_t c = 0; c < 2; ++c) {
        if (m.intent[c]) m.db[c] = *m.intent[c];
      }
      m.intent = {};
      m.settle();
    }
    merge_save_outcome(state, record, SaveCounts{});
    push_undo_step(state);
  }

  // A row without intents must have neither an update nor a clash entry. For a staged row,
  // original follows the latest load, not the value seen when staging began.
  void check(std::size_t step) {
    for (std::size_t k = 0; k < model.size(); ++k) {
      const ModelRow& m = model[k];
      const RowKey key{std::to_string(k)};
      auto update = state.draft.updates.find(key);
      ASSERT_EQ(update != state.draft.updates.end(), m.staged()) << "step " << step << " row " << k;
      if (!m.staged()) {
        EXPECT_FALSE(state.clashes.contains(key)) << "step " << step;
        continue;
      }
      EXPECT_EQ(update->second.original, row_of(k, m.db)) << "step " << step;
      EXPECT_EQ(update->second.values, row_of(k, {m.intent[0].value_or(m.db[0]), m.intent[1].value_or(m.db[1])}))
          << "step " << step;
      std::vector<ClashEntry> clashes;
      for (std::size_t c = 0; c < 2; ++c) {
        if (m.clash[c]) clashes.push_back({c + 1, *m.clash[c]});
      }
      auto found = state.clashes.find(key);
      EXPECT_EQ(found == state.clashes.end() ? std::vector<ClashEntry>{} : found->second, clashes) << "step " << step;
    }
  }

  static RowValues row_of(std::size_t k, const std::array<std::string, 2>& values) {
    return {std::to_string(k), values[0], values[1]};
  }

  TableState state;
  std::array<ModelRow, 3> model;
  std::uint64_t seq = 0;
};

TEST_P(MergeModel, LoadsStagingsAndSavesAgreeWithTheModel) {
  std::mt19937 random(GetParam());
  auto word = [&] { return std::string(words[random() % words.size()]); };
  for (std::size_t k = 0; k < model.size(); ++k) load(k, {"x", "x"});
  for (std::size_t step = 0; step < 1500; ++step) {
    const unsigned op = random() % 10;
    if (op < 4) {
      load(random() % model.size(), {word(), word()});
    } else if (op < 9) {
      stage(random() % model.size(), random() % 2, word());
    } else {
      save();
    }
    check(step);
    // A fatal assertion inside a helper returns only from that helper, so the loop checks here and
    // stops at the first step that disagrees.
    if (HasFatalFailure() || HasNonfatalFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, MergeModel, ::testing::Values(1u, 2u, 3u, 42u));

}  // namespace
}  // namespace vesk::engine

/*
 * Saves and deletes labels through an engine, then checks the outcome from two sides: the stored
 * labels document, read with read_labels_doc, and the merged list that load_labels builds with the
 * built-ins. Two effects reach past that document: saving prod updates the safety setting, and
 * deleting a label drops the assignments that point to it. The last test blocks writes inside
 * SQLite to see how a failed save is reported.
 */
#include "engine/connections/label_editing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/connections/label_assignment.h"
#include "engine/settings/settings_cache.h"
#include "engine/store/ui_state.h"
#include "engine/support/engine_fixture.h"

namespace vesk::engine {
namespace {

class LabelEditingTest : public test::EngineFixture {
 protected:
  // An empty id asks for a new label; another id must name a label that exists. Rules left out are
  // sent as the default LabelRules, so a rename made this way carries default rules too.
  core::Result<Label> save(std::string id, std::string name, LabelRules rules = {}) {
    return save_label(engine_, SaveLabelParams{std::move(id), std::move(name), rules, std::nullopt});
  }

  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const Label& label : load_labels(engine())) out.push_back(label.id + "=" + label.name);
    return out;
  }
};

TEST_F(LabelEditingTest, ANewLabelGetsItsOwnIdAndKeepsItsPlaceWhenChanged) {
  auto first = save("", "  Staging ");
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(first->name, "Staging");
  EXPECT_TRUE(first->id.starts_with("l-"));
  // The prefix l- takes 2 characters, which leaves 36 for the generated part.
  EXPECT_EQ(first->id.size(), 38u);
  EXPECT_FALSE(first->builtin);
  ASSERT_TRUE(save("", "Backup"));
  auto renamed = save(first->id, "Stage");
  ASSERT_TRUE(renamed);
  const std::vector<Label> stored = read_labels_doc(*store_);
  // The document holds just the saved labels, so the count stays 2 after the rename: a third entry
  // would mean that the rename had added a label.
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].id, first->id);
  EXPECT_EQ(stored[0].name, "Stage");

  // A built-in label is overridden in place and stays built-in.
  auto qa = save("qa", "Testing");
  ASSERT_TRUE(qa);
  EXPECT_TRUE(qa->builtin);
  const std::vector<std::string> all = names();
  // Guards the index below; four is the number of built-ins, and qa comes second among them.
  ASSERT_GE(all.size(), 4u);
  EXPECT_EQ(all[1], "qa=Testing");
}

TEST_F(LabelEditingTest, NamesAreUniqueUpToTheCaseOfAsciiLettersOnly) {
  ASSERT_TRUE(save("", "Staging"));
  struct Case {
    std::string id;
    std::string name;
    std::optional<std::string> refusal;
  };
  // The rows share one store and run in order, so an accepted name counts against later rows.
  // äRGER still passes after Ärger because only ASCII letters are folded. An id of spaces counts
  // as empty, but the space before dev is not trimmed, so that id is unknown.
  const std::vector<Case> cases{
      {"", " ", "Give the label a name"},
      {"", "PROD", "Another label has that name"},  // the built-in Prod takes part
      {"", "staging", "Another label has that name"},
      {"prod", "PROD", std::nullopt},               // a label may change its own case
      {"", "Ärger", std::nullopt},
      {"", "äRGER", std::nullopt},                   // non-ASCII case differs
      {" ", "Blank id", std::nullopt},               // spaces only: a new label
      {" dev", "Dev2", "There is no label with that id"},
      {"l-unknown", "Other", "There is no label with that id"},
  };
  for (const Case& c : cases) {
    auto saved = save(c.id, c.name);
    if (c.refusal) {
      ASSERT_FALSE(saved) << c.name;
      EXPECT_EQ(saved.error().message, *c.refusal) << c.name;
    } else {
      EXPECT_TRUE(saved) << c.name << ": " << saved.error().message;
    }
  }
  auto unknown = save("l-unknown", "Other");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().kind, core::ErrorKind::NotFound);
}

TEST_F(LabelEditingTest, SavingTheProdLabelKeepsTheSettingInStep) {
  ASSERT_TRUE(current_settings(engine()).safety.open_prod_read_only);
  LabelRules rules;
  rules.read_only = false;
  ASSERT_TRUE(save("prod", "Prod", rules));
  EXPECT_FALSE(current_settings(engine()).safety.open_prod_read_only);
  rules.read_only = true;
  ASSERT_TRUE(save("prod", "Production", rules));
  EXPECT_TRUE(current_settings(engine()).safety.open_prod_read_only);
}

TEST_F(LabelEditingTest, DeletingALabelRemovesItsAssignmentsAndBuiltInsStay) {
  auto mine = save("", "Mine");
  ASSERT_TRUE(mine);
  auto other = save("", "Other");
  ASSERT_TRUE(other);
  // Mine is assigned under both c and d, so the delete has to look across connections and leave
  // Other's entry alone.
  LabelAssignments assignments{{label_assignment_key("c", "a"), mine->id},
                               {label_assignment_key("c", "b"), other->id},
                               {label_assignment_key("d", "a"), mine->id}};
  ASSERT_TRUE(write_label_assignments(*store_, assignments));

  ASSERT_TRUE(delete_label(engine_, mine->id));
  EXPECT_EQ(read_label_assignments(*store_), (LabelAssignments{{label_assignment_key("c", "b"), other->id}}));
  EXPECT_FALSE(find_label_by_id(engine(), mine->id));

  auto again = delete_label(engine_, mine->id);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, core::ErrorKind::NotFound);
  for (std::string_view builtin : {"dev", "qa", "prod", "local"}) {
    auto refused = delete_label(engine_, builtin);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "Dev, QA, Prod and Local can be renamed but not deleted");
  }
}

TEST_F(LabelEditingTest, AFailedWriteIsReportedAndLeavesTheDocument) {
  ASSERT_TRUE(save("", "Kept"));
  // Two triggers are needed because a save may reach the row as an update or as an insert.
  // RAISE(ABORT) undoes the statement, so the entry for Kept stays.
  raw_->exec(
      "CREATE TRIGGER refuse_labels BEFORE UPDATE ON ui_state WHEN OLD.key = 'labels' "
      "BEGIN SELECT RAISE(ABORT, 'disk on fire'); END");
  raw_->exec(
      "CREATE TRIGGER refuse_labels_insert BEFORE INSERT ON ui_state WHEN NEW.key = 'labels' "
      "BEGIN SELECT RAISE(ABORT, 'disk on fire'); END");
  auto saved = save("", "Lost");
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().message.starts_with("Could not save the labels: ")) << saved.error().message;
  ASSERT_EQ(read_labels_doc(*store_).size(), 1u);
}

}  // namespace
}  // namespace vesk::engine

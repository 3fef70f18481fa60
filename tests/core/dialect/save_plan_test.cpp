/*
 * Checks how the statements of one save are numbered across tables and how a failed save is
 * reported. build_row_save_plan joins the per-table lists into one run of statements, and
 * row_save_error puts a statement's change and total into the error's detail. Driver errors go
 * through map_db_error first; the save functions then settle whether the hint may say that nothing
 * was saved or the outcome has to be called unknown.
 */
#include "core/dialect/save_plan.h"

#include <gtest/gtest.h>

#include "core/error/db_error_mapping.h"

namespace vesk::core {
namespace {

// Change and total are positions within one table, counted from 1. The other fields are fixed, as
// the tests that use this helper look at the numbers.
RowStatement statement(std::uint64_t change, std::uint64_t total, std::string label = "1") {
  return RowStatement{RowEffect::update(), "UPDATE", {}, std::move(label), change, total};
}

TEST(BuildRowSavePlan, NumbersChangesAcrossTables) {
  std::vector<std::vector<RowStatement>> tables = {
      {statement(1, 2), statement(2, 2)},
      {},
      {statement(1, 3), statement(2, 3), statement(3, 3)},
  };
  // The plan holds 2 + 0 + 3 = 5 statements. The empty table shifts no number, so the third
  // table's first statement, 1 of 3, becomes 3 of 5.
  const auto plan = build_row_save_plan(tables);
  ASSERT_EQ(plan.size(), 5u);
  for (std::size_t i = 0; i < plan.size(); ++i) {
    EXPECT_EQ(plan[i].change, i + 1);
    EXPECT_EQ(plan[i].total, 5u);
  }
  // A delete batch carries several changes; the next table starts after its table's total.
  tables = {{RowStatement{RowEffect::remove(3), "DELETE", {}, "3 selected rows", 1, 4}, statement(4, 4)}, {statement(1, 1)}};
  const auto batched = build_row_save_plan(tables);
  // The batch stands for changes 1 to 3, so the statement after it keeps 4. The second table is
  // shifted by 4, the first table's total, and not by its 2 statements: 1 + 4 = 5.
  EXPECT_EQ(batched[1].change, 4u);
  EXPECT_EQ(batched[2].change, 5u);
  EXPECT_EQ(batched[2].total, 5u);
  EXPECT_TRUE(build_row_save_plan({}).empty());
}

TEST(RowSaveErrors, StatementFailure) {
  // With no detail or hint of its own, the error gets the bare position and the default hint.
  VeskError plain = VeskError::other("duplicate key");
  const VeskError first = row_save_error(plain, statement(1, 1));
  EXPECT_EQ(first.detail, "Change 1 of 1");
  EXPECT_EQ(first.hint, "Nothing was saved.");
  EXPECT_EQ(first.message, "duplicate key");

  // An existing detail is kept behind the position and a colon, and an existing hint wins over the
  // default.
  VeskError detailed = std::move(VeskError::other("x").with_hint("Fix it.")).with_detail("Key (id)=(1) exists.");
  const VeskError second = row_save_error(detailed, statement(3, 5));
  EXPECT_EQ(second.detail, "Change 3 of 5: Key (id)=(1) exists.");
  EXPECT_EQ(second.hint, "Fix it.");

  // A read-only refusal is left without a hint, so a missing hint alone does not bring in the
  // default.
  const VeskError read_only = row_save_error(VeskError(ErrorKind::ReadOnly, "read only"), statement(1, 1));
  EXPECT_EQ(read_only.hint, std::nullopt);
  EXPECT_EQ(read_only.kind, ErrorKind::ReadOnly);
}

// A statement cut off by a dropped connection may have been written, so the
// save must never say "Nothing was saved." for it.
TEST(RowSaveErrors, AStatementCutOffByADroppedConnectionLeavesTheOutcomeUnknown) {
  // The first entry's message and display differ, which shows that the detail is built from the
  // display text.
  const DbClientError dropped[] = {
      DbClientError::io(IoErrorKind::UnexpectedEof, "unexpected end of file", "Lost connection to server during query"),
      DbClientError::io(IoErrorKind::ConnectionReset, "connection reset by peer", "io error: connection reset by peer"),
      DbClientError::of_class(DbErrorClass::Tls, "tls: bad record mac"),
      DbClientError::of_class(DbErrorClass::PoolClosed, "pool closed"),
  };
  for (const DbClientError& error : dropped) {
    const VeskError failed = row_save_error(map_db_error(error), statement(2, 3));
    EXPECT_EQ(failed.kind, ErrorKind::OutcomeUnknown) << error.display;
    EXPECT_EQ(failed.message, "The connection dropped while saving");
    EXPECT_EQ(failed.hint, "Reload the table to see whether the changes were saved. Nothing is retried.");
    EXPECT_EQ(failed.detail, "Change 2 of 3: " + error.display);
  }
  // A statement error that does not itself say the session ended: the
  // engine learns of the loss when the rollback fails; what the server said
  // stays in the detail.
  const DbClientError terminated = DbClientError::database(
      EngineKind::Postgres, "57P01", "terminating connection due to administrator command",
      "FATAL:  terminating connection due to administrator command");
  const VeskError failed = row_save_error(map_db_error(terminated), statement(1, 1));
  EXPECT_EQ(failed.hint, "Nothing was saved.");
  // The detail already starts with "Change 1 of 1", so it is carried over as it stands and the
  // position is not added twice. The hint has to be replaced, since its promise no longer holds.
  const VeskError gone = row_save_connection_gone(failed);
  EXPECT_EQ(gone.kind, ErrorKind::OutcomeUnknown);
  EXPECT_EQ(gone.message, "The connection dropped while saving");
  EXPECT_EQ(gone.hint, "Reload the table to see whether the changes were saved. Nothing is retried.");
  EXPECT_EQ(gone.detail, failed.detail);
  EXPECT_EQ(gone.server, std::nullopt);
}

TEST(RowSaveErrors, Conflict) {
  // 37 deletes that start at change 4 cover changes 4 to 40. The detail names the first of them,
  // and the label tells how many rows are meant.
  const VeskError conflict = row_conflict_error(
      RowStatement{RowEffect::remove(37), "DELETE", {}, "37 selected rows", 4, 40});
  EXPECT_EQ(conflict.kind, ErrorKind::Conflict);
  EXPECT_EQ(conflict.message, "One or more rows changed or were removed");
  EXPECT_EQ(conflict.hint, "Reload the table and try again. Nothing was saved.");
  EXPECT_EQ(conflict.detail, "Change 4 of 40: original values no longer match (37 selected rows)");
}

TEST(RowSaveErrors, CommitOutcome) {
  EXPECT_TRUE(row_save_db_error({}));
  const DbClientError dropped[] = {
      DbClientError::io(IoErrorKind::ConnectionReset, "connection reset by peer", "io error: connection reset by peer"),
      DbClientError::io(IoErrorKind::UnexpectedEof, "unexpected end of file", "io error: unexpected end of file"),
      DbClientError::of_class(DbErrorClass::Tls, "tls: bad record mac"),
  };
  for (const DbClientError& error : dropped) {
    const VeskError mapped = map_db_error(error);
    // A commit belongs to no single statement, so the detail stays as mapped, with no change
    // number in front.
    const auto outcome = row_save_db_error(std::unexpected(error));
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().kind, ErrorKind::OutcomeUnknown) << error.display;
    EXPECT_EQ(outcome.error().message, "The connection dropped while saving");
    EXPECT_EQ(outcome.error().hint, "Reload the table to see whether the changes were saved. Nothing is retried.");
    EXPECT_EQ(outcome.error().detail, mapped.detail);
  }
  // A commit refused for another reason, such as a deferred constraint, stays as mapped.
  const DbClientError deferred = DbClientError::database(EngineKind::Postgres, "23503", "violates foreign key constraint",
                                                         "error returned from database: violates foreign key constraint");
  const auto outcome = row_save_db_error(std::unexpected(deferred));
  ASSERT_FALSE(outcome);
  // Comparing whole errors also proves that no hint or position was added.
  EXPECT_EQ(outcome.error(), map_db_error(deferred));
  EXPECT_NE(outcome.error().kind, ErrorKind::OutcomeUnknown);
}

}  // namespace
}  // namespace vesk::core

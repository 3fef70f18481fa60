/*
 * Feeds handle_import_event hand-made statement results and checks the ImportRunState and the
 * progress it sends. Statement 0 opens the transaction, 1 to n insert the n batches, and n + 1
 * commits. One state takes the events of one run in that order, as it carries the row count and
 * the first failure from call to call.
 */
#include "core/transfer/import/import_run.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/async/mpsc_channel.h"

namespace vesk::core {
namespace {

RunEvent done(std::size_t index) {
  return RunEvent{RunEvent::StatementFinished{StatementResult{StatementOutcome{}}, index}};
}

RunEvent failed(std::size_t index, VeskError error) {
  return RunEvent{RunEvent::StatementFinished{StatementResult{std::move(error)}, index}};
}

VeskError server_error(ErrorKind kind, std::string message) {
  VeskError e(kind, std::move(message));
  e.detail = "Key (id)=(1001) already exists.";
  e.server = "duplicate key value violates unique constraint";
  e.hint = "a hint that is not kept";
  e.line = 3;
  return e;
}

// Takes what is already queued and does not wait for more. std::get throws on progress that is not
// a row count, so another kind would fail the test.
std::vector<std::uint64_t> drain(base::UnboundedReceiver<core::TransferProgress>& progress) {
  std::vector<std::uint64_t> out;
  while (auto value = progress.try_recv()) out.push_back(std::get<TransferProgress::Rows>(value->value).count);
  return out;
}

TEST(ImportRunTest, ProgressWhenTheThousandsChangeAndAtTheEnd) {
  // The running count goes 500, 1000, 1500, 2000, 2500. At 500 and 1500 the number of whole
  // thousands has not changed, so nothing is sent; 2500 is sent because it is the total.
  const std::vector<std::uint64_t> batches{500, 500, 500, 500, 500};
  auto [sender, receiver] = base::unbounded_channel<core::TransferProgress>();
  ImportRunState state;
  for (std::size_t i = 0; i <= 6; ++i) handle_import_event(done(i), batches, state, sender);
  EXPECT_EQ(drain(receiver), (std::vector<std::uint64_t>{1000, 2000, 2500}));
  EXPECT_EQ(state.rows_done, 2500u);
  EXPECT_TRUE(state.commit_reached);
  EXPECT_FALSE(state.first_failure);

  // A closed progress channel changes nothing else.
  { auto gone = std::move(receiver); }
  ImportRunState quiet;
  for (std::size_t i = 0; i <= 6; ++i) handle_import_event(done(i), batches, quiet, sender);
  EXPECT_TRUE(quiet.commit_reached);
}

TEST(ImportRunTest, AFailureNamesTheRowsOfItsStatement) {
  // Rows count from 1 across the batches before: index 3 is the third batch, after 500 + 500 rows,
  // so it covers 1001 to 1500. Index 4 holds a single row and gets the singular wording. A failed
  // commit names no rows, and its kind becomes OutcomeUnknown for the four connection and cancel
  // kinds, while Conflict stays.
  const std::vector<std::uint64_t> batches{500, 500, 500, 1, 3};
  const struct {
    std::size_t index;
    ErrorKind kind;
    const char* message;
    ErrorKind recorded;
  } cases[] = {
      {0, ErrorKind::Other, "Import row 1: boom", ErrorKind::Other},
      {3, ErrorKind::Conflict, "Import rows 1001 to 1500: boom", ErrorKind::Conflict},
      {4, ErrorKind::Other, "Import row 1501: boom", ErrorKind::Other},
      {5, ErrorKind::Other, "Import rows 1502 to 1504: boom", ErrorKind::Other},
      {6, ErrorKind::Lost, "Commit outcome could not be confirmed: boom", ErrorKind::OutcomeUnknown},
      {6, ErrorKind::Unreachable, "Commit outcome could not be confirmed: boom", ErrorKind::OutcomeUnknown},
      {6, ErrorKind::Tls, "Commit outcome could not be confirmed: boom", ErrorKind::OutcomeUnknown},
      {6, ErrorKind::Cancelled, "Commit outcome could not be confirmed: boom", ErrorKind::OutcomeUnknown},
      {6, ErrorKind::Conflict, "Commit outcome could not be confirmed: boom", ErrorKind::Conflict},
  };
  auto [sender, receiver] = base::unbounded_channel<core::TransferProgress>();
  for (const auto& c : cases) {
    // Each case needs a new state, since a used one would keep the failure of the case before.
    ImportRunState state;
    handle_import_event(failed(c.index, server_error(c.kind, "boom")), batches, state, sender);
    // A later failure does not replace the first.
    handle_import_event(failed(c.index + 1, server_error(ErrorKind::Other, "later")), batches, state, sender);
    ASSERT_TRUE(state.first_failure) << c.message;
    const VeskError& e = *state.first_failure;
    EXPECT_EQ(e.message, c.message);
    EXPECT_EQ(e.kind, c.recorded) << c.message;
    EXPECT_EQ(e.detail, "Key (id)=(1001) already exists.");
    EXPECT_EQ(e.server, "duplicate key value violates unique constraint");
    EXPECT_FALSE(e.hint);
    EXPECT_FALSE(e.line);
  }
}

}  // namespace
}  // namespace vesk::core

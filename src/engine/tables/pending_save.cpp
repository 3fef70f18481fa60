/*
 * Keeps a sent row save from being lost when the task waiting for its answer is dropped.
 * `PendingSave` carries the engine, the save record and the reply channel together; destroyed
 * before an answer, it passes them to `finish_interrupted_save`. That starts a new waiting task
 * when the thread has a serving runtime, and otherwise applies an outcome-unknown error at once.
 */
#include "engine/tables/pending_save.h"

#include <utility>

#include "base/async/task.h"
#include "base/async/timeout.h"
#include "base/runtime/serving_runtime.h"
#include "core/bridge/core_client.h"
#include "engine/tables/command_frame.h"
#include "engine/tables/open_table_views.h"
#include "engine/tables/table_state.h"
#include "engine/tables/table_states.h"

namespace vesk::engine {

core::VeskError save_interrupted_error() {
  return core::VeskError(core::ErrorKind::OutcomeUnknown, std::string(save_interrupted_text))
      .with_hint(std::string(save_interrupted_hint));
}

SaveOutcome save_answer_or_stopped(std::optional<core::Result<core::CoreReply>> reply) {
  if (!reply) return std::unexpected(core::VeskError::other("The database worker stopped"));
  auto counts = core::reply_as<core::RowSaveCounts>(std::move(*reply));
  if (!counts) return std::unexpected(std::move(counts.error()));
  return SaveCounts{counts->updated, counts->inserted, counts->deleted};
}

PendingSave::PendingSave(EngineContext engine, SaveRecord record, core::CoreReplyReceiver reply)
    : engine_(std::move(engine)), record_(std::move(record)), reply_(std::move(reply)) {}

PendingSave::PendingSave(PendingSave&& other) noexcept
    : engine_(std::move(other.engine_)),
      record_(std::move(other.record_)),
      reply_(std::move(other.reply_)),
      answered_(other.answered_) {
  // A moved-from optional stays engaged, so it is emptied by hand; with `answered_` set as well,
  // the source's destructor has nothing to free or hand on.
  other.record_.reset();
  other.answered_ = true;
}

PendingSave::~PendingSave() {
  if (answered_ && record_ && record_->draft) {
    // Usually the last copy of what was sent.
    const std::size_t rows = record_->draft->rows();
    // `rows` is read in a statement of its own because the order of argument evaluation is
    // unspecified: the move could run before the count.
    free_table_rows_later(rows, std::move(record_->draft));
  }
  if (answered_ || !record_ || !engine_) return;
  finish_interrupted_save(std::move(engine_), std::move(*record_), std::move(reply_));
}

base::Async<SaveOutcome> PendingSave::answer() {
  std::optional<core::Result<core::CoreReply>> reply = co_await reply_.recv();
  // Set only after the wait ends, so a task dropped while suspended leaves it false and the
  // destructor takes over.
  answered_ = true;
  co_return save_answer_or_stopped(std::move(reply));
}

void finish_interrupted_save(EngineContext engine, SaveRecord record, core::CoreReplyReceiver reply) {
  if (base::serving_runtime_on_this_thread()) {
    // Copied out first, since `engine` is moved away in the call below.
    boost::asio::any_io_executor executor = engine->executor;
    // Should this task be dropped in turn (its runtime shutting down), its
    // own pending save lands in the branch below.
    (void)base::spawn(executor, await_save_answer(PendingSave(std::move(engine), std::move(record), std::move(reply))));
    return;
  }
  (void)apply_save_outcome(engine, record, std::unexpected(save_interrupted_error()), false);
}

base::Async<void> wait_for_save_answers(std::vector<base::CancelHandle> saves, std::chrono::steady_clock::duration limit) {
  if (saves.empty()) co_return;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (const base::CancelHandle& save : saves) {
    // All saves share one deadline: with a limit of 5 s and a first save that takes 3 s, the
    // second gets 2 s.
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) co_return;
    (void)co_await base::with_timeout(deadline - now, save.wait());
  }
}

base::Async<void> await_save_answer(PendingSave pending) {
  SaveOutcome outcome = co_await pending.answer();
  (void)apply_save_outcome(pending.engine(), pending.record(), std::move(outcome), true);
}

}  // namespace vesk::engine

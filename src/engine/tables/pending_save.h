#pragma once
// A save after its request was queued to the core: the save record and the
// reply slot, held together by one owner. Whatever ends the wait, the save
// reaches its merge exactly once: through the answer it awaits, or, when
// the owner is dropped first, through a background task that awaits the
// answer in its place, or, when no runtime is left to run one, through the
// interrupted-save failure, whose outcome nobody can know.

#include <chrono>
#include <optional>
#include <vector>

#include "base/async/async.h"
#include "base/async/cancel_handle.h"
#include "core/bridge/core_request.h"
#include "core/error/vesk_error.h"
#include "engine/state/engine_state.h"
#include "engine/tables/stage_values.h"

namespace vesk::engine {

inline constexpr std::string_view save_interrupted_text = "The save was interrupted before the database answered";
inline constexpr std::string_view save_interrupted_hint = "Reload the rows to see what was written.";

// The failure merged when a save's answer can no longer be awaited.
core::VeskError save_interrupted_error();

// What the reply slot gave, as the save's outcome: the counts, the core's
// error unchanged, or "The database worker stopped" for a slot closed
// unanswered or an answer of another kind.
SaveOutcome save_answer_or_stopped(std::optional<core::Result<core::CoreReply>> reply);

class PendingSave {
 public:
  PendingSave(EngineContext engine, SaveRecord record, core::CoreReplyReceiver reply);
  PendingSave(PendingSave&& other) noexcept;
  PendingSave(const PendingSave&) = delete;
  PendingSave& operator=(const PendingSave&) = delete;
  PendingSave& operator=(PendingSave&&) = delete;
  // Dropped before the answer came: `finish_interrupted_save`.
  ~PendingSave();

  // Awaits the answer. Cancelled meanwhile, it leaves the slot with this
  // owner, so the answer is not lost.
  base::Async<SaveOutcome> answer();

  const SaveRecord& record() const { return *record_; }
  const EngineContext& engine() const { return engine_; }

 private:
  EngineContext engine_;
  std::optional<SaveRecord> record_;
  core::CoreReplyReceiver reply_;
  bool answered_ = false;
};

// Hands a save whose answer is outstanding to `await_save_answer` when the
// calling thread serves a runtime; otherwise merges the interrupted-save
// failure without the connection check, so the table leaves Saving, shows
// the failure and refuses saves until its rows are read again.
void finish_interrupted_save(EngineContext engine, SaveRecord record, core::CoreReplyReceiver reply);

// How long a close waits for the answers of the saves it cancelled: past
// the core's own wait for a cancelled statement, so that an answer the
// database gives is not missed.
inline constexpr std::chrono::seconds save_answer_wait_on_close{15};

// Waits until every listed save's answer is merged, or the limit passes.
base::Async<void> wait_for_save_answers(std::vector<base::CancelHandle> saves, std::chrono::steady_clock::duration limit);

// The background end of an interrupted save: awaits the answer and merges
// it as the save's own wait would have, connection check included.
base::Async<void> await_save_answer(PendingSave pending);

}  // namespace vesk::engine

/*
 * Copies the engine's account of unsaved work into two wire records, an error that refuses a close
 * and a prompt that asks about it.
 */
#include "server/wire/refused_close_error.h"

namespace vesk::server {

ErrorDto refused_close_error(const engine::UnsavedWork& work) {
  ErrorDto error = ErrorDto::make("refused", engine::close_consequences(work));
  // The message tells the consequences of closing, while this record has the separate unsaved
  // texts. StagedWorkDto is filled by position: tables, changes, saving.
  error.unsaved = UnsavedDto{.tabs = work.tabs,
                             .transactions = work.transactions,
                             .edits = work.edits,
                             .running = work.running,
                             .summary = engine::unsaved_summary(work),
                             .consequences = engine::unsaved_consequences(work),
                             .staged = StagedWorkDto{work.staged.tables, work.staged.changes, work.staged.saving}};
  return error;
}

UnsavedPromptDto unsaved_prompt_dto(const engine::ClosePrompt& prompt) {
  // Counts come from prompt.work, but both texts are taken ready-made from the prompt.
  return UnsavedPromptDto{.ids = prompt.ids,
                          .tabs = prompt.work.tabs,
                          .transactions = prompt.work.transactions,
                          .edits = prompt.work.edits,
                          .running = prompt.work.running,
                          .summary = prompt.summary,
                          .consequences = prompt.consequences};
}

}  // namespace vesk::server

#pragma once
// The "refused" error with which a connection task declines to close a
// connection or database that holds unsaved work.

#include "engine/shell/close_prompt.h"
#include "server/wire/error_dto.h"
#include "server/wire/workspace_dto.h"

namespace vesk::server {

// Kind "refused", the close-consequences text as message, and `unsaved`
// with the counts, their words and the staged work; nothing else.
ErrorDto refused_close_error(const engine::UnsavedWork& work);

// The prompt record of a close that needs the owner's word.
UnsavedPromptDto unsaved_prompt_dto(const engine::ClosePrompt& prompt);

}  // namespace vesk::server

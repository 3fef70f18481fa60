#pragma once
// The tools family's backup and restore methods: backupInfo and
// restorePrompt answer what the dialogs show, backupStart and restoreStart
// start the database's own dump or restore program as a job.

#include "base/async/async.h"
#include "server/dispatch/method_handlers.h"

namespace vesk::server {

bool answers_backup_method(Method method);

base::Async<MethodResult> backup_method(UiRequest request, engine::EngineContext engine);

}  // namespace vesk::server

// Backup and restore arms. The two dialog reads look at tool locations and
// the state database, so they run on the blocking pool; the two starts run
// as tasks and answer with the job's id as soon as it is registered.

// GCC 12 reports the frames of Asio coroutines as freed by a mismatched
// operator delete; they are allocated and freed by the same frame allocator.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "server/dispatch/backup_methods.h"

#include <optional>
#include <string>
#include <utility>

#include "engine/transfer/backup_run.h"
#include "engine/transfer/backup_tools.h"
#include "engine/transfer/restore_run.h"
#include "server/dispatch/engine_errors.h"
#include "server/dispatch/family_frame.h"
#include "server/dispatch/task_await.h"
#include "server/params/backup_params.h"
#include "server/wire/encode/reply_value.h"
#include "server/wire/structure_replies.h"

namespace vesk::server {

namespace {

// Gives the refusal to send back when a path breaks the family's path limit, or nothing when the
// arm may go on. The three arms that take a path call it before they hand anything to the engine.
std::optional<ErrorDto> path_refusal(std::string_view path) {
  if (auto over = check_text(family_limits::path, path)) return ErrorDto::refused(std::move(*over));
  return std::nullopt;
}

// Runs on the blocking pool. `info` is a local result, so its texts are moved into the reply; the
// folder goes out as plain text because the wire has no path type.
MethodResult backup_info_reply(const engine::EngineState& engine, std::uint64_t conn) {
  core::Result<engine::BackupInfo> info = engine::backup_info(engine, conn);
  if (!info) return std::unexpected(error_with_refused_kind(info.error()));
  return to_reply_value(BackupInfoResult{std::move(info->name), std::move(info->backup_off),
                                         std::move(info->restore_off), std::move(info->suggested_name),
                                         info->folder.string(), std::move(info->target), info->production});
}

// `production` is passed through beside the prompt's texts, so the dialog learns it from the same
// engine answer and needs no second request.
MethodResult restore_prompt_reply(const engine::EngineState& engine, std::uint64_t conn, const std::string& source) {
  core::Result<engine::RestoreConfirmation> prompt = engine::restore_prompt(engine, conn, source);
  if (!prompt) return std::unexpected(error_with_refused_kind(prompt.error()));
  return to_reply_value(RestorePromptResult{std::move(prompt->title), std::move(prompt->description),
                                            std::move(prompt->ok_text), prompt->production});
}

// Shared by both starts, so a backup and a restore give the same reply shape: a bare job id, or
// the engine's error with its refused kind kept apart.
MethodResult job_reply(core::Result<std::uint64_t> job) {
  if (!job) return std::unexpected(error_with_refused_kind(job.error()));
  return to_reply_value(JobStartedResult{*job});
}

// Takes the engine and the request by value, because the coroutine runs as a task of its own and
// its frame must own them across the wait.
base::Async<MethodResult> backup_start(engine::EngineContext engine, engine::BackupStartRequest request) {
  core::Result<std::uint64_t> job = co_await engine::start_backup(std::move(engine), std::move(request));
  co_return job_reply(std::move(job));
}

base::Async<MethodResult> restore_start(engine::EngineContext engine, engine::RestoreStartRequest request) {
  core::Result<std::uint64_t> job = co_await engine::start_restore(std::move(engine), std::move(request));
  co_return job_reply(std::move(job));
}

}  // namespace

// Has to name the same methods as the switch in `backup_method`: one listed here without an arm
// there is answered by `method_not_in_build`.
bool answers_backup_method(Method method) {
  switch (method) {
    case Method::backupInfo:
    case Method::restorePrompt:
    case Method::backupStart:
    case Method::restoreStart:
      return true;
    default:
      return false;
  }
}

// `request` lives in this coroutine's frame, so the references into its params stay valid until
// the arm ends. `engine` is moved by whichever single arm runs.
base::Async<MethodResult> backup_method(UiRequest request, engine::EngineContext engine) {
  switch (request.method()) {
    case Method::backupInfo: {
      const std::uint64_t conn = request.params<params::BackupInfoParams>().conn;
      auto work = [engine = std::move(engine), conn] { return backup_info_reply(*engine, conn); };
      co_return co_await run_blocking_and_await(std::move(work), std::string(request_failed_message));
    }
    case Method::restorePrompt: {
      const auto& p = request.params<params::RestorePromptParams>();
      // Checked before `engine` is moved and the path copied, so an overlong path costs no
      // blocking work.
      if (auto refused = path_refusal(p.source)) co_return std::unexpected(std::move(*refused));
      // The closure owns its copy of the path, since it runs on another thread and should not lean
      // on the request.
      auto work = [engine = std::move(engine), conn = p.conn, source = p.source.str()] {
        return restore_prompt_reply(*engine, conn, source);
      };
      co_return co_await run_blocking_and_await(std::move(work), std::string(request_failed_message));
    }
    case Method::backupStart: {
      const auto& p = request.params<params::BackupStartParams>();
      if (auto refused = path_refusal(p.dest)) co_return std::unexpected(std::move(*refused));
      // An overwrite flag left out is sent as false, so replacing must be asked for outright.
      engine::BackupStartRequest start{p.conn, p.dest.str(), p.overwrite.value_or(false)};
      co_return co_await spawn_and_await(backup_start(std::move(engine), std::move(start)));
    }
    case Method::restoreStart: {
      const auto& p = request.params<params::RestoreStartParams>();
      if (auto refused = path_refusal(p.source)) co_return std::unexpected(std::move(*refused));
      // `understood` goes to the engine exactly as sent, with no default here; only
      // `end_transactions` falls back to false.
      engine::RestoreStartRequest start{p.conn, p.source.str(), p.understood, p.end_transactions.value_or(false)};
      co_return co_await spawn_and_await(restore_start(std::move(engine), std::move(start)));
    }
    default:
      co_return method_not_in_build(request.method());
  }
}

}  // namespace vesk::server

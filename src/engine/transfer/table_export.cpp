/*
 * Exports one table's rows to a file as a background job. start_table_export refuses a bad
 * request, prepares the destination on a blocking thread, then starts run_table_export and returns
 * the job id without waiting for it. The job awaits run_core_export, which sends the request to
 * the core and relays its progress, then publishes the finished part, clears up and posts the
 * outcome. PartFolder owns the part folder and passes by move from the start into the job, so one
 * live holder at a time is responsible for removing it.
 */
#include "engine/transfer/table_export.h"

#include <atomic>
#include <filesystem>
#include <system_error>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "base/async/mpsc_channel.h"
#include "base/async/task.h"
#include "base/json/value.h"
#include "base/runtime/run_blocking.h"
#include "core/bridge/core_request.h"
#include "engine/owner_files/export_files.h"
#include "engine/owner_files/owner_path.h"
#include "engine/owner_files/save_path.h"
#include "engine/owner_files/started_parts.h"
#include "engine/sessions/core_requests.h"
#include "engine/sessions/job_requests.h"
#include "engine/sessions/open_handles.h"
#include "engine/settings/settings_cache.h"
#include "engine/store/job_registry.h"
#include "engine/store/store.h"

namespace vesk::engine {

namespace {

namespace fs = std::filesystem;
using base::json::Object;
using base::json::Value;
using core::ErrorKind;
using core::VeskError;

// Numbers the part folders of this process's exports.
std::atomic<std::uint64_t> g_table_export_counter{0};

// Removes the part folder whenever the job ends, also when it is dropped.
class PartFolder {
 public:
  explicit PartFolder(ExportDestination destination) : destination_(std::move(destination)) {}
  // Empties the source with std::exchange because a moved-from optional still counts as holding a
  // value. With a plain move, the source's destructor would remove the folder the new holder is
  // using.
  PartFolder(PartFolder&& other) noexcept : destination_(std::exchange(other.destination_, std::nullopt)) {}
  PartFolder(const PartFolder&) = delete;
  PartFolder& operator=(const PartFolder&) = delete;
  PartFolder& operator=(PartFolder&&) = delete;
  ~PartFolder() { remove(); }

  // Valid only before remove() and before the object is moved from; after either, the optional is
  // empty and must not be dereferenced.
  const ExportDestination& destination() const { return *destination_; }

  // Can run twice: the job calls it explicitly, and the destructor's later call finds destination_
  // empty and returns.
  void remove() {
    if (!destination_) return;
    destination_->part = base::HeldFolder();
    (void)destination_->folder.remove_tree(destination_->part_name);
    destination_.reset();
  }

 private:
  std::optional<ExportDestination> destination_;
};

struct ExportJobItems {
  std::uint64_t handle = 0;
  core::TableExportRequest request;  // its destination is the part file
  fs::path destination;
  bool overwrite = false;
  std::string part_record;  // where the part folder is remembered
};

// Drains progress until the channel closes, and only then takes the reply. Both references must
// outlive the call, which holds because run_table_export keeps engine and job in its own frame
// while it awaits.
base::Async<core::Result<core::TransferDone>> run_core_export(const EngineContext& engine, const JobHandle& job,
                                                              std::uint64_t handle, core::TableExportRequest request) {
  auto [progress, updates] = base::unbounded_channel<core::TransferProgress>();
  const std::uint64_t run_id = next_request_id(*engine);
  // The progress sender moves into the request. A sender kept here would hold the channel open and
  // leave the loop below waiting after the core is done.
  core::requests::ExportRows rows{handle, run_id, std::move(request), std::move(progress)};
  core::CoreReplyReceiver reply = core::send_core_request(engine->core.requests, core::CoreRequest(std::move(rows)));
  // Links the job to the same run_id the request carries.
  track_job_request(*engine, job, run_id);
  bool forwarding = true;
  for (;;) {
    auto receiving = updates.recv();
    std::optional<core::TransferProgress> update = co_await std::move(receiving);
    if (!update) break;
    // Once the registry refuses a payload, updates are still drained but no longer forwarded, so
    // the core's final answer is still awaited.
    if (!forwarding) continue;
    const auto* rows = std::get_if<core::TransferProgress::Rows>(&update->value);
    Value payload = rows != nullptr
                        ? Value(Object{{"type", Value("progress")}, {"rows", Value(rows->count)}})
                        : Value(Object{{"type", Value("notice")},
                                       {"message", Value(std::get<core::TransferProgress::Notice>(update->value).text)}});
    forwarding = job_push_payload(*job.registry(), job.id(), std::move(payload));
  }
  auto awaiting = core::await_core_reply(std::move(reply));
  core::Result<core::CoreReply> answer = co_await std::move(awaiting);
  if (!answer) {
    // Recognized by its exact text, so rewording that message where it is made would let it
    // through here unchanged. Other errors pass on as they are.
    if (answer.error().kind == ErrorKind::Other && answer.error().message == "The database worker stopped") {
      co_return core::fail(VeskError::other("The export worker stopped"));
    }
    co_return std::unexpected(std::move(answer.error()));
  }
  if (auto* done = std::get_if<core::TransferDone>(&*answer)) co_return std::move(*done);
  co_return core::fail(VeskError::other("The export worker stopped"));
}

base::Async<void> run_table_export(EngineContext engine, ExportJobItems items, PartFolder folder, JobHandle job) {
  auto exporting = run_core_export(engine, job, items.handle, std::move(items.request));
  core::Result<core::TransferDone> done = co_await std::move(exporting);
  // Starts as canceled and stays so when the core finished but a cancel was requested meanwhile:
  // publishing is then skipped and the destination is left alone.
  core::Result<std::uint64_t> bytes = core::fail(VeskError(ErrorKind::Cancelled, "Export canceled"));
  if (!done) {
    bytes = std::unexpected(std::move(done.error()));
  } else if (!job_cancel_requested(job)) {
    // Borrows folder, so it has to finish before folder.remove() below. Exceptions become an error
    // result, so the cleanup and the final post still run.
    auto publish = [&folder, overwrite = items.overwrite]() -> core::Result<std::uint64_t> {
      try {
        return publish_export_file(folder.destination(), overwrite);
      } catch (...) {
        return core::fail(VeskError::other("The file could not be saved"));
      }
    };
    auto publishing = base::run_blocking(std::move(publish));
    bytes = co_await std::move(publishing);
  }
  // Gone before the end is told, so whoever hears of it finds no part left.
  folder.remove();
  // The record goes after the folder: an interruption between the two leaves a record without a
  // folder, not a folder nobody remembers.
  co_await forget_started_part_async(engine->store, std::move(items.part_record));
  // A value in bytes implies one in done, since a failed export put its error into bytes; reading
  // done->rows is therefore valid here.
  if (bytes) {
    (void)job_push_payload(*job.registry(), job.id(),
                           Value(Object{{"type", Value("exported")},
                                        {"rows", Value(done->rows)},
                                        {"bytes", Value(*bytes)},
                                        {"path", Value(items.destination.string())}}));
    engine->jobs->post(job.id(), JobOutcome::completed());
  } else if (bytes.error().kind == ErrorKind::Cancelled) {
    engine->jobs->post(job.id(), JobOutcome::cancelled());
  } else {
    engine->jobs->post(job.id(), JobOutcome::failed(std::move(bytes.error())));
  }
}

// Limits only a selection, which must hold 1 to max_selected_export_rows rows: 100,000 pass,
// 100,001 are refused. All and Filtered pass unchecked.
core::Result<void> check_scope(const TableExportScope& scope) {
  const auto* selected = std::get_if<TableExportScope::Selected>(&scope.value);
  if (selected == nullptr) return {};
  if (selected->rows.empty()) return core::fail(VeskError::other("Select database rows in Data before choosing Selected rows"));
  if (selected->rows.size() > max_selected_export_rows) {
    return core::fail(VeskError::other(fmt::format(
        "A selection of more than {} rows cannot be exported. Export the filtered or entire table instead.",
        max_selected_export_rows)));
  }
  return {};
}

}  // namespace

base::Async<core::Result<std::uint64_t>> start_table_export(EngineContext engine, std::uint64_t handle,
                                                            TableExportSpec spec) {
  if (editing_lock_state(*engine, handle) == EditingAccess::Unavailable) {
    SessionInfo info = open_session_info(*engine, handle);
    co_return core::fail(VeskError(ErrorKind::Lost, info.detail.value_or("The connection to the database is not available")));
  }
  if (auto clean = check_owner_path(spec.path); !clean) co_return core::fail(std::move(clean.error()));
  // A relative path such as "out/a.csv" would depend on the process's working directory, so it is
  // refused.
  if (spec.path.empty() || !spec.path.starts_with('/')) {
    co_return core::fail(VeskError::other("The path to save to must be absolute").with_detail(spec.path));
  }
  if (auto scoped = check_scope(spec.scope); !scoped) co_return std::unexpected(std::move(scoped.error()));
  // An explicit false in the request wins over a setting that is on; the setting counts only when
  // the request says nothing.
  const bool bom = spec.bom.value_or(current_settings(*engine).tables.export_bom);
  // fetch_add gives the old value, so the first export gets 1. Being atomic, it gives simultaneous
  // exports different numbers.
  const std::uint64_t number = g_table_export_counter.fetch_add(1) + 1;

  const fs::path destination(spec.path);
  std::string part_record;
  // Writes part_record through a reference, so that string must stay in place until the await
  // below ends. The guarded folders are worked out here, before the work moves to the blocking
  // thread.
  auto prepare = [destination, overwrite = spec.overwrite, number, store = engine->store, &part_record,
                  guarded = protected_save_folders(engine->store->path())]() -> core::Result<ExportDestination> {
    try {
      // The protected folders, without a required extension.
      if (auto checked = check_save_path(destination, "", guarded); !checked) return std::unexpected(std::move(checked.error()));
      auto prepared = prepare_export_destination(destination, overwrite, number, guarded,
                                                 recording_part(*store, part_record));
      // No PartFolder exists yet to lead to the job's cleanup, so a failed preparation drops its
      // own record.
      if (!prepared) forget_started_part(*store, part_record);
      return prepared;
    } catch (...) {
      return core::fail(VeskError::other("The file could not be created"));
    }
  };
  auto preparing = base::run_blocking(std::move(prepare));
  core::Result<ExportDestination> prepared = co_await std::move(preparing);
  if (!prepared) co_return std::unexpected(std::move(prepared.error()));
  // Copied before the next line moves *prepared away; the core is given this part file, not the
  // owner's path.
  const std::string part_file = prepared->file.string();
  PartFolder folder(std::move(*prepared));

  ExportJobItems items;
  items.handle = handle;
  items.destination = destination;
  items.overwrite = spec.overwrite;
  items.part_record = std::move(part_record);
  core::TableExportRequest& request = items.request;
  request.table = std::move(spec.table);
  request.format = spec.format;
  request.destination = part_file;
  request.options = core::ExportOptions{std::move(spec.null_text), spec.neutralize_formulas, bom};
  // With All, neither branch runs, and the request keeps its default filter and empty selection.
  if (auto* filtered = std::get_if<TableExportScope::Filtered>(&spec.scope.value)) {
    request.filter = std::move(filtered->filter);
  } else if (auto* selected = std::get_if<TableExportScope::Selected>(&spec.scope.value)) {
    request.selected_columns = std::move(selected->columns);
    request.selected_rows = std::move(selected->rows);
  }

  // Registered only after the checks and the preparation succeed, so a refused request leaves no
  // job behind.
  JobHandle job = engine->jobs->start(JobKind{JobKind::Tag::Export, {}}, JobScope{handle, std::nullopt, std::nullopt});
  // The id and the executor are taken first because the spawn call moves job and engine away.
  const std::uint64_t job_id = job.id();
  boost::asio::any_io_executor executor = engine->executor;
  (void)base::spawn(executor, run_table_export(std::move(engine), std::move(items), std::move(folder), std::move(job)));
  co_return job_id;
}

}  // namespace vesk::engine

#include "engine/owner_files/started_parts.h"

// GCC 12 reports the frames of Asio coroutines as freed by a mismatched
// operator delete; they are allocated and freed by the same frame allocator.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "base/json/parse.h"
#include "base/runtime/run_blocking.h"
#include "base/json/writer.h"
#include "engine/owner_files/stale_parts.h"
#include "engine/store/sqlite_statement.h"
#include "engine/store/store.h"
#include "engine/store/ui_state.h"

namespace vesk::engine {

namespace fs = std::filesystem;

namespace {

// A record is a "ui_state" document under this prefix and the part's path.
constexpr std::string_view record_prefix = "parts.started.";

struct StartedPart {
  std::string key;
  std::string folder;
  std::string part;
  std::string file_name;
};

std::string record_text(std::string_view folder, std::string_view part, std::string_view file_name) {
  std::string text;
  base::json::Writer writer(text);
  writer.begin_object()
      .key("folder")
      .string(folder)
      .key("part")
      .string(part)
      .key("name")
      .string(file_name)
      .end_object();
  return text;
}

// None when the text is not a record this code wrote.
std::optional<StartedPart> parse_record(std::string key, std::string_view text) {
  const auto document = base::json::parse(text);
  if (!document || !document->is_object()) return std::nullopt;
  const auto& object = document->as_object();
  StartedPart out{std::move(key), {}, {}, {}};
  for (auto [name, field] : {std::pair{"folder", &out.folder}, std::pair{"part", &out.part},
                             std::pair{"name", &out.file_name}}) {
    const auto* value = object.find(name);
    if (value == nullptr || !value->is_string()) return std::nullopt;
    *field = std::string(value->as_string());
  }
  return out;
}

StoreResult<void> bind_prefix(SqliteStatement& stmt) {
  StoreResult<void> bound = stmt.bind_text(1, record_prefix);
  if (bound) bound = stmt.bind_int(2, static_cast<std::int64_t>(record_prefix.size()));
  return bound;
}

StoreResult<void> put_record(StoreLock& held, std::string_view key, std::string_view text) {
  VESK_STORE_TRY(changed, ui_state_put(held, key, text));
  (void)changed;
  // Newest kept: a record's row id is its place in the order of writing.
  VESK_STORE_TRY(trim, SqliteStatement::prepare(
                           held.db(),
                           "DELETE FROM ui_state WHERE substr(key, 1, ?2) = ?1 AND rowid NOT IN"
                           " (SELECT rowid FROM ui_state WHERE substr(key, 1, ?2) = ?1 ORDER BY rowid DESC LIMIT ?3)"));
  StoreResult<void> bound = bind_prefix(trim);
  if (bound) bound = trim.bind_int(3, static_cast<std::int64_t>(started_parts_kept));
  if (!bound) return bound;
  return trim.run();
}

StoreResult<std::vector<StartedPart>> read_records(Store& store, std::vector<std::string>& unreadable) {
  auto held = store.lock();
  VESK_STORE_TRY(stmt, SqliteStatement::prepare(
                           held.db(), "SELECT key, value FROM ui_state WHERE substr(key, 1, ?2) = ?1 ORDER BY rowid"));
  if (auto bound = bind_prefix(stmt); !bound) return store_fail(std::move(bound.error()));
  std::vector<StartedPart> records;
  for (;;) {
    VESK_STORE_TRY(row, stmt.step());
    if (!row) return records;
    std::string key = stmt.lenient_text(0);
    if (auto record = parse_record(key, stmt.lenient_text(1))) {
      records.push_back(std::move(*record));
    } else {
      unreadable.push_back(std::move(key));
    }
  }
}

enum class Swept : std::uint8_t { Keep, Forget };

// What becomes of one recorded part.
Swept sweep_one(const StartedPart& record, const std::function<bool(pid_t)>& running) {
  // Only a name of exactly the part form in the recorded folder is ever
  // touched: a record that names anything else is no record of ours.
  const std::optional<pid_t> owner = part_owner(record.part, record.file_name);
  if (!owner || record.part.find('/') != std::string::npos || !fs::path(record.folder).is_absolute()) {
    return Swept::Forget;
  }
  if (*owner == ::getpid() || running(*owner)) return Swept::Keep;
  auto folder = base::HeldFolder::open(record.folder);
  if (!folder) {
    const bool gone = folder.error() == std::errc::no_such_file_or_directory || folder.error() == std::errc::not_a_directory;
    return gone ? Swept::Forget : Swept::Keep;
  }
  // A link switched on the way leads elsewhere now: the part recorded is
  // not what this path reaches, so nothing there is touched.
  const auto real = folder->real_path();
  if (!real) return Swept::Keep;
  if (*real != fs::path(record.folder)) return Swept::Forget;
  auto there = folder->status(record.part);
  if (!there) return there.error() == std::errc::no_such_file_or_directory ? Swept::Forget : Swept::Keep;
  return folder->remove_tree(record.part) ? Swept::Keep : Swept::Forget;
}

}  // namespace

std::string record_started_part(Store& store, const base::HeldFolder& folder, std::string_view part,
                                std::string_view file_name) {
  const auto real = folder.real_path();
  if (!real) return {};
  const std::string where = real->string();
  std::string key = std::string(record_prefix).append((*real / part).string());
  const std::string text = record_text(where, part, file_name);
  auto held = store.lock();
  // One transaction, so that the trim after the write counts what every
  // process wrote and the records never pass their bound.
  if (!sqlite_exec(held.db(), "BEGIN IMMEDIATE")) return {};
  if (auto put = put_record(held, key, text); !put || !sqlite_exec(held.db(), "COMMIT")) {
    (void)sqlite_exec(held.db(), "ROLLBACK");
    return {};
  }
  return key;
}

BeforePart recording_part(Store& store, std::string& key) {
  return [&store, &key](const base::HeldFolder& folder, std::string_view part, std::string_view file_name) {
    key = record_started_part(store, folder, part, file_name);
  };
}

void forget_started_part(Store& store, std::string_view key) {
  if (key.empty()) return;
  auto held = store.lock();
  auto stmt = SqliteStatement::prepare(held.db(), "DELETE FROM ui_state WHERE key = ?1");
  if (!stmt || !stmt->bind_text(1, key)) return;
  (void)stmt->run();
}

base::Async<void> forget_started_part_async(std::shared_ptr<Store> store, std::string key) {
  if (key.empty()) co_return;
  auto forget = [store = std::move(store), key = std::move(key)] { forget_started_part(*store, key); };
  co_await base::run_blocking(std::move(forget));
}

void sweep_started_parts(Store& store, const std::function<bool(pid_t)>& running) {
  std::vector<std::string> forget;
  auto records = read_records(store, forget);
  if (!records) return;
  for (const StartedPart& record : *records) {
    if (sweep_one(record, running) == Swept::Forget) forget.push_back(record.key);
  }
  for (const std::string& key : forget) forget_started_part(store, key);
}

}  // namespace vesk::engine

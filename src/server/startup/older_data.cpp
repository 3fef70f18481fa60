#include "server/startup/older_data.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <optional>
#include <cerrno>
#include <string>

#include "base/fs/private_files.h"
#include "base/fs/unique_fd.h"
#include "base/fs/write_all.h"
#include "base/text/utf8.h"
#include "engine/connection_import/private_copy.h"

namespace vesk::server {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view partial_name = "vesk.db.partial";
constexpr std::string_view migrating_suffix = "vesk-migrating";

core::VeskError io_failure(const std::error_code& ec) { return core::VeskError::other(ec.message()); }

core::VeskError last_io_failure() { return io_failure({errno, std::system_category()}); }

bool entry_exists(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

class SqliteConnection {
 public:
  SqliteConnection() = default;
  SqliteConnection(const SqliteConnection&) = delete;
  SqliteConnection& operator=(const SqliteConnection&) = delete;
  ~SqliteConnection() { sqlite3_close_v2(db_); }
  sqlite3** out() { return &db_; }
  sqlite3* get() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

core::VeskError sqlite_failure(sqlite3* db, int rc) {
  return core::VeskError::other(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
}

// A consistent, compacted copy of the source database at `destination`.
core::Result<void> vacuum_into(const std::string& source, int flags, const fs::path& destination) {
  SqliteConnection connection;
  if (const int rc = sqlite3_open_v2(source.c_str(), connection.out(), flags, nullptr); rc != SQLITE_OK) {
    return core::fail(sqlite_failure(connection.get(), rc));
  }
  sqlite3_busy_timeout(connection.get(), 5000);
  const std::string target = destination.string();
  if (!base::is_valid_utf8(target)) return core::fail(core::VeskError::other("the data folder path is not valid text"));
  sqlite3_stmt* raw = nullptr;
  if (const int rc = sqlite3_prepare_v2(connection.get(), "VACUUM INTO ?1", -1, &raw, nullptr); rc != SQLITE_OK) {
    return core::fail(sqlite_failure(connection.get(), rc));
  }
  std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> statement(raw, sqlite3_finalize);
  sqlite3_bind_text(raw, 1, target.c_str(), static_cast<int>(target.size()), SQLITE_TRANSIENT);
  if (const int rc = sqlite3_step(raw); rc != SQLITE_DONE) return core::fail(sqlite_failure(connection.get(), rc));
  return {};
}

bool skipped_anywhere(std::string name) {
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  auto ends_with = [&](std::string_view tail) { return name.ends_with(tail); };
  return ends_with("~") || name.starts_with(".tmp") || ends_with(".part") || ends_with(".partial") ||
         ends_with(".tmp") || ends_with(".temp") || ends_with(migrating_suffix);
}

bool skipped_at_top(std::string_view name) {
  // The older database and its side files come over through the snapshot,
  // never as files.
  static constexpr std::array<std::string_view, 6> names = {
      "electron", "harrowfin.db", "instance.lock", "harrowfin.db-wal", "harrowfin.db-shm", "harrowfin.db-journal"};
  return std::find(names.begin(), names.end(), name) != names.end();
}

std::expected<std::uint64_t, std::error_code> copy_folder_contents(const fs::path& source, const fs::path& destination,
                                                                    bool top_level) {
  std::error_code ec;
  fs::directory_iterator it(source, ec);
  if (ec) return std::unexpected(ec);
  std::uint64_t count = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::unexpected(ec);
    const fs::directory_entry& entry = *it;
    const std::string name = entry.path().filename().string();
    if (!base::is_valid_utf8(name)) continue;
    if (top_level && skipped_at_top(name)) continue;
    if (skipped_anywhere(name)) continue;
    const fs::file_status status = entry.symlink_status(ec);
    if (ec) return std::unexpected(ec);
    const fs::path target = destination / name;
    if (fs::is_regular_file(status)) {
      if (entry_exists(target)) continue;  // nothing already in the new folder is overwritten
      const fs::path temporary = destination / (name + "." + std::string(migrating_suffix));
      fs::remove(temporary, ec);
      if (!fs::copy_file(entry.path(), temporary, fs::copy_options::none, ec) || ec) {
        if (!ec) ec = std::make_error_code(std::errc::io_error);
        return std::unexpected(ec);
      }
      fs::rename(temporary, target, ec);
      if (ec) return std::unexpected(ec);
      ++count;
    } else if (fs::is_directory(status)) {
      if (entry_exists(target) && !fs::is_directory(fs::symlink_status(target, ec))) continue;
      if (auto made = base::create_private_directories(target)) return std::unexpected(made);
      auto inner = copy_folder_contents(entry.path(), target, false);
      if (!inner) return inner;
      count += *inner;
    }
    // Links, sockets and the like are not data of the older release.
  }
  return count;
}

// Makes the copied database durable before it is renamed into place.
core::Result<void> flush_to_disk(const fs::path& path) {
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return core::fail(last_io_failure());
  if (::fsync(fd.get()) != 0) return core::fail(last_io_failure());
  return {};
}

// Copies one regular file (a final link followed, as SQLite follows one to
// the database) into a new file of its own. Opened without blocking, so a
// FIFO in the older folder is refused rather than waited on.
std::error_code copy_regular_file(const fs::path& source, const fs::path& destination) {
  const auto last_error = [] { return std::error_code(errno, std::system_category()); };
  base::UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!in) return last_error();
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return last_error();
  if (!S_ISREG(st.st_mode)) return std::make_error_code(std::errc::invalid_argument);
  base::UniqueFd out(::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out) return last_error();
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(in.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return last_error();
    if (n == 0) break;
    if (auto error = base::write_all(out.get(), {buffer, static_cast<std::size_t>(n)})) return error;
  }
  if (::close(out.release()) != 0) return last_error();
  return {};
}

// The older database and the side files that hold part of its state: a
// rollback journal a dead writer left (its pages roll back on the copy) and
// a WAL (its commits). Never the shared index, which SQLite rebuilds.
constexpr std::array<std::string_view, 3> copied_parts = {"", "-wal", "-journal"};

using Snapshots = std::array<std::optional<engine::connection_import::FileSnapshot>, copied_parts.size()>;

core::Result<Snapshots> snapshot_parts(const fs::path& database) {
  Snapshots snapshots;
  for (std::size_t i = 0; i < copied_parts.size(); ++i) {
    const fs::path part = database.string() + std::string(copied_parts[i]);
    auto taken = engine::connection_import::file_snapshot(part, i != 0);
    if (!taken) {
      if (taken.error().missing) return core::fail(core::VeskError::other("the old database is gone"));
      return core::fail(io_failure(taken.error().error));
    }
    snapshots[i] = *taken;
  }
  return snapshots;
}

// The older database with its journal or WAL, copied into `folder` as one
// set: the files look the same (sizes, change times, the WAL's salts) before
// and after the copy, else it is taken again, a few times at most, since
// the older app may still be writing. Gives the copy's path.
core::Result<fs::path> copy_consistent_set(const fs::path& older_db, const fs::path& folder) {
  constexpr int attempts = 5;
  const fs::path copy = folder / "harrowfin.db";
  for (int attempt = 0; attempt < attempts; ++attempt) {
    auto before = snapshot_parts(older_db);
    if (!before) return core::fail(std::move(before.error()));
    for (std::string_view suffix : copied_parts) {
      std::error_code ignored;
      fs::remove(copy.string() + std::string(suffix), ignored);
    }
    for (std::size_t i = 0; i < copied_parts.size(); ++i) {
      if (!(*before)[i]->present) continue;
      const std::string suffix(copied_parts[i]);
      const auto error = copy_regular_file(older_db.string() + suffix, copy.string() + suffix);
      // A side file that went meanwhile shows in the second look.
      if (error && !(i != 0 && error == std::errc::no_such_file_or_directory)) return core::fail(io_failure(error));
    }
    auto after = snapshot_parts(older_db);
    if (!after) return core::fail(std::move(after.error()));
    if (*before == *after) return copy;
  }
  return core::fail(core::VeskError::other("the old database kept changing while it was copied"));
}

// Steps 5 to 10 of the copy: everything that removes the partial file when
// it fails. The older folder is only read: its database is taken through a
// private copy (its journal rolled back, its WAL read, there), so nothing
// SQLite writes on opening it lands beside the older files.
core::Result<std::uint64_t> copy_into_partial(const fs::path& older_db, const fs::path& new_folder,
                                               const fs::path& older_folder, const fs::path& partial) {
  namespace private_copy = engine::connection_import;
  const fs::path scratch = new_folder / private_copy::next_private_folder_name();
  if (auto made = private_copy::make_private_folder(scratch)) return core::fail(io_failure(made));
  struct Removal {
    fs::path folder;
    ~Removal() { engine::connection_import::remove_private_folder(folder); }
  } removal{scratch};

  // SQLite keeps a linked database's side files beside the file it links to.
  std::error_code ec;
  fs::path real_db = fs::canonical(older_db, ec);
  if (ec) return core::fail(io_failure(ec));
  auto copy = copy_consistent_set(real_db, scratch);
  if (!copy) return core::fail(std::move(copy.error()));
  const std::string copy_text = copy->string();
  if (!base::is_valid_utf8(copy_text)) return core::fail(core::VeskError::other("the data folder path is not valid text"));
  // The copy holds the whole state: it is owner-only from its creation.
  // SQLite's VACUUM INTO writes into an empty file it is given.
  auto created = base::create_exclusive_file(partial);
  if (!created) return core::fail(io_failure(created.error()));
  // Read-write: a hot journal is rolled back, and a WAL's index made, on
  // the copy.
  if (auto copied = vacuum_into(copy_text, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, partial); !copied) {
    return core::fail(std::move(copied.error()));
  }
  if (auto flushed = flush_to_disk(partial); !flushed) return core::fail(std::move(flushed.error()));
  auto count = copy_folder_contents(older_folder, new_folder, true);
  if (!count) return core::fail(io_failure(count.error()));
  return *count;
}

}  // namespace

core::Result<CopyOutcome> copy_older_data(const fs::path& new_folder, const fs::path& older_folder) {
  if (entry_exists(new_folder / "vesk.db")) {
    return CopyOutcome{CopyOutcome::Kind::Skipped, 0, CopyOutcome::SkipReason::TargetExists};
  }
  const fs::path older_db = older_folder / "harrowfin.db";
  struct stat st {};
  if (::stat(older_db.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return CopyOutcome{CopyOutcome::Kind::Skipped, 0, CopyOutcome::SkipReason::NoSource};
  }
  if (auto made = base::create_private_directories(new_folder)) return core::fail(io_failure(made));
  const fs::path partial = new_folder / partial_name;
  std::error_code ignored;
  fs::remove(partial, ignored);
  // Private copies a start killed half-way left.
  engine::connection_import::sweep_stale_private_folders(new_folder);

  auto copied = copy_into_partial(older_db, new_folder, older_folder, partial);
  if (!copied) {
    fs::remove(partial, ignored);
    return core::fail(std::move(copied.error()));
  }
  std::error_code ec;
  fs::rename(partial, new_folder / "vesk.db", ec);
  if (ec) return core::fail(io_failure(ec));
  return CopyOutcome{CopyOutcome::Kind::Copied, *copied, CopyOutcome::SkipReason::NoSource};
}

}  // namespace vesk::server

#include "server/startup/older_data.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string>

#include "base/fs/private_files.h"
#include "base/text/utf8.h"

namespace vesk::server {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view partial_name = "vesk.db.partial";
constexpr std::string_view migrating_suffix = "vesk-migrating";
constexpr std::array<std::string_view, 3> side_suffixes = {"-wal", "-shm", "-journal"};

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

// Steps 5 to 10 of the copy: everything that removes the partial file when
// it fails.
core::Result<std::uint64_t> copy_into_partial(const fs::path& older_db, const fs::path& new_folder,
                                               const fs::path& older_folder, const fs::path& partial) {
  const std::string older_text = older_db.string();
  if (!base::is_valid_utf8(older_text)) {
    return core::fail(core::VeskError::other("the old data folder path is not valid text"));
  }
  // The copy holds the whole state: it is owner-only from its creation.
  // SQLite's VACUUM INTO writes into an empty file it is given.
  auto make_partial = [&]() -> core::Result<void> {
    auto created = base::create_exclusive_file(partial);
    if (!created) return core::fail(io_failure(created.error()));
    return {};
  };
  constexpr int read_only = SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX;
  bool plain = has_side_files(older_db);
  if (!plain) {
    if (auto made = make_partial(); !made) return core::fail(std::move(made.error()));
    if (auto copied = vacuum_into(immutable_sqlite_uri(older_text), read_only | SQLITE_OPEN_URI, partial); !copied) {
      return core::fail(std::move(copied.error()));
    }
    // A writer may have started meanwhile: an immutable open does not read
    // its log, so the snapshot is taken again the way that does.
    if (has_side_files(older_db)) {
      std::error_code ec;
      fs::remove(partial, ec);
      if (ec) return core::fail(io_failure(ec));
      plain = true;
    }
  }
  if (plain) {
    if (auto made = make_partial(); !made) return core::fail(std::move(made.error()));
    if (auto copied = vacuum_into(older_text, read_only, partial); !copied) return core::fail(std::move(copied.error()));
  }
  if (auto flushed = flush_to_disk(partial); !flushed) return core::fail(std::move(flushed.error()));
  auto count = copy_folder_contents(older_folder, new_folder, true);
  if (!count) return core::fail(io_failure(count.error()));
  return *count;
}

}  // namespace

std::string immutable_sqlite_uri(std::string_view path) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string uri = "file:";
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    const bool keep = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
                      byte == '-' || byte == '.' || byte == '/' || byte == '_' || byte == '~';
    if (keep) {
      uri.push_back(c);
    } else {
      uri.push_back('%');
      uri.push_back(hex[byte >> 4]);
      uri.push_back(hex[byte & 0x0F]);
    }
  }
  return uri + "?immutable=1";
}

bool has_side_files(const fs::path& database) {
  return std::any_of(side_suffixes.begin(), side_suffixes.end(), [&](std::string_view suffix) {
    struct stat st {};
    return ::stat((database.string() + std::string(suffix)).c_str(), &st) == 0;
  });
}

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

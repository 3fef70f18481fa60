/*
 * Finds a connection's password by trying password files in turn and the lines of each from the
 * top, stopping at the first match. find_password_in_files hands each path to search_file, which
 * loads the file through read_private_file and lets match_password_file scan the text. Both
 * searches write to the same PgPassLookup, so a warning about the first file stays even when the
 * second one supplies the password.
 */
#include "core/engines/postgres/pg_password_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <fmt/format.h>

#include "base/fs/unique_fd.h"

namespace vesk::core {

namespace {

// Reads one ":"-separated field with its backslash escapes resolved. At the
// end, `rest` starts after the separator; none when the line ended first.
std::optional<std::string> next_field(std::string_view& rest) {
  std::string field;
  std::size_t i = 0;
  while (i < rest.size()) {
    const char c = rest[i];
    if (c == '\\') {
      // The escaped character is taken literally, so an escaped colon doesn't end the field:
      // "a\:b:5432" gives "a:b" and leaves "5432" in `rest`.
      if (i + 1 < rest.size()) field += rest[i + 1];
      i += 2;
      continue;
    }
    if (c == ':') {
      rest.remove_prefix(i + 1);
      return field;
    }
    field += c;
    ++i;
  }
  return std::nullopt;
}

// Used for the password, which is whatever follows the fourth separator. A colon is plain text
// here, so "p\:q:r" and "p:q:r" both give "p:q:r".
std::string unescape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\') {
      // A final lone backslash is dropped.
      if (++i < text.size()) out += text[i];
      continue;
    }
    out += text[i];
  }
  return out;
}

// The comparison is exact and by text, for the port too: "05432" doesn't match "5432".
bool field_matches(const std::string& field, const std::string& value) { return field == "*" || field == value; }

bool all_white(std::string_view line) {
  return line.find_first_not_of(" \t\n\v\f\r") == std::string_view::npos;
}

enum class FileRead { Missing, Shared, Read };

FileRead read_private_file(const std::string& path, std::string& content) {
  // Without O_NONBLOCK, opening a FIFO that has no writer would hang. The checks below use the
  // open descriptor rather than the path, so they describe the very file that is read.
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return FileRead::Missing;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return FileRead::Missing;
  if ((st.st_mode & (S_IRGRP | S_IROTH)) != 0) return FileRead::Shared;
  char buffer[8192];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    // `content` may already hold part of the file here; search_file ignores it unless the outcome
    // is Read.
    if (got < 0) return FileRead::Missing;
    if (got == 0) break;
    content.append(buffer, static_cast<std::size_t>(got));
  }
  return FileRead::Read;
}

void search_file(const std::string& path, const PgPassTarget& target, PgPassLookup& out) {
  std::string content;
  switch (read_private_file(path, content)) {
    case FileRead::Missing: return;
    case FileRead::Shared:
      out.warnings.push_back(fmt::format(
          "The password file {} was not used because other users can read it; make it readable only by its owner "
          "(chmod 600).",
          path));
      return;
    case FileRead::Read: out.password = match_password_file(content, target); return;
  }
}

}  // namespace

std::optional<std::string> match_password_file(std::string_view content, const PgPassTarget& target) {
  while (!content.empty()) {
    const std::size_t end = content.find('\n');
    std::string_view line = content.substr(0, end);
    // A last line without a newline is taken whole and empties `content`, which ends the loop.
    content.remove_prefix(end == std::string_view::npos ? content.size() : end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with('#') || all_white(line)) continue;
    std::string_view rest = line;
    const auto host = next_field(rest);
    // Each field is read only if the one before it was, so a line with fewer than four separators
    // leaves `user` empty and is skipped.
    const auto port = host ? next_field(rest) : std::nullopt;
    const auto database = port ? next_field(rest) : std::nullopt;
    const auto user = database ? next_field(rest) : std::nullopt;
    if (!user) continue;
    if (field_matches(*host, target.host) && field_matches(*port, target.port) &&
        field_matches(*database, target.database) && field_matches(*user, target.user)) {
      return unescape(rest);
    }
  }
  return std::nullopt;
}

PgPassLookup find_password_in_files(const std::optional<std::string>& password_file,
                                    const std::optional<std::string>& home_folder, const PgPassTarget& target) {
  PgPassLookup out;
  if (password_file && !password_file->empty()) search_file(*password_file, target, out);
  // The second file is also tried when the first was passed over or had no matching line. A match
  // with an empty password still counts as found and ends the search.
  if (!out.password && home_folder && !home_folder->empty()) {
    search_file((std::filesystem::path(*home_folder) / ".pgpass").string(), target, out);
  }
  return out;
}

}  // namespace vesk::core

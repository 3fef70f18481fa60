#include "engine/connection_import/pgpass_reader.h"

#include <array>

#include "base/text/white_space.h"
#include "engine/connection_import/reader_rules.h"

namespace vesk::engine::connection_import {
namespace {

// host:port:database:user:password, "\" escaping any one character; the
// password runs to the end of the line, colons and all.
std::optional<std::array<std::string, 5>> split_fields(std::string_view line) {
  std::array<std::string, 5> fields;
  std::size_t current = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '\\' && i + 1 < line.size()) {
      fields[current].push_back(line[++i]);
    } else if (c == ':' && current < 4) {
      ++current;
    } else {
      fields[current].push_back(c);
    }
  }
  if (current < 4) return std::nullopt;
  return fields;
}

std::optional<PgpassEntry> entry_of_line(std::string_view line) {
  if (base::trim_white_space_start(line).starts_with('#')) return std::nullopt;
  auto fields = split_fields(line);
  if (!fields) return std::nullopt;
  auto& [host, port_text, database, user, password] = *fields;
  if (host.empty() || host == "*" || host.starts_with('/')) return std::nullopt;
  if (user.empty() || user == "*") return std::nullopt;

  PgpassEntry entry;
  if (!port_text.empty() && port_text != "*") {
    entry.port = parse_plain_port(port_text);
    if (!entry.port) return std::nullopt;
  }
  if (!database.empty() && database != "*") entry.database = std::move(database);
  entry.host = std::move(host);
  entry.user = std::move(user);
  entry.password = std::move(password);
  return entry;
}

}  // namespace

std::optional<PgpassEntry> next_pgpass_entry(PgpassCursor& cursor) {
  while (!cursor.rest.empty()) {
    // Decoded a line at a time: a file is never copied whole. No invalid
    // sequence holds a line feed, so the lines are those of the decoded file.
    const std::string line = decode_import_text(next_import_line(cursor.rest));
    if (auto entry = entry_of_line(line)) return entry;
  }
  return std::nullopt;
}

ImportReading read_pgpass(std::string_view bytes) {
  ImportReading reading;
  PgpassCursor cursor{bytes};
  // Every line is read: the summary caps what it offers only after the
  // already-saved and repeat tests, and the file's size limit bounds it.
  while (auto entry = next_pgpass_entry(cursor)) {
    auto candidate = ImportCandidate::of_engine(core::EngineKind::Postgres);
    candidate.host = std::move(entry->host);
    candidate.port = entry->port;
    candidate.username = std::move(entry->user);
    candidate.database = std::move(entry->database);
    if (!entry->password.empty()) candidate.password = std::move(entry->password);
    reading.add(std::move(candidate));
  }
  return reading;
}

}  // namespace vesk::engine::connection_import

/*
 * Checks the pgpass reader at two levels. The first tests drain next_pgpass_entry through one
 * cursor to see how single lines split into fields and which lines give no entry. The later ones
 * call read_pgpass on whole texts and look at the candidates built from such lines.
 */
#include "engine/connection_import/pgpass_reader.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/connection_import/import_source.h"

namespace vesk::engine::connection_import {
namespace {

// The cursor carries the position from call to call, so the same one must be passed until an empty
// result marks the end of the text.
std::vector<PgpassEntry> entries_of(std::string_view text) {
  std::vector<PgpassEntry> entries;
  PgpassCursor cursor{text};
  while (auto entry = next_pgpass_entry(cursor)) entries.push_back(std::move(*entry));
  return entries;
}

TEST(PgpassReader, FieldsEscapesAndPasswordToEndOfLine) {
  // Only the first four unescaped colons separate fields, so "pa:ss:word" is one password, and its
  // carriage return is dropped. An escaped colon stays in the host. A port may have one plus sign.
  const auto entries = entries_of(
      "dbhost:5432:app:alice:pa:ss:word\r\n"
      "db\\:1:+6543:*:bob:ends\\\n"
      "  # spaced comment\n"
      "  spaced:*::carol:\n"
      "last:1:d:dave:x");  // no final line feed
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].host, "dbhost");
  EXPECT_EQ(entries[0].port, 5432);
  EXPECT_EQ(entries[0].database, "app");
  EXPECT_EQ(entries[0].user, "alice");
  EXPECT_EQ(entries[0].password, "pa:ss:word");
  EXPECT_EQ(entries[1].host, "db:1");
  EXPECT_EQ(entries[1].port, 6543);
  EXPECT_EQ(entries[1].database, std::nullopt);
  EXPECT_EQ(entries[1].password, "ends\\");  // a lone backslash at the end stays
  // Leading spaces belong to the host and are not trimmed.
  EXPECT_EQ(entries[2].host, "  spaced");
  EXPECT_EQ(entries[2].port, std::nullopt);
  // An empty database field reads the same as "*": no database.
  EXPECT_EQ(entries[2].database, std::nullopt);
  EXPECT_EQ(entries[2].password, "");
  EXPECT_EQ(entries[3].host, "last");
}

TEST(PgpassReader, LinesPassedOver) {
  // Host and user must be concrete, while "*" is accepted for port and database. Ports must lie in
  // 1 to 65535. The last line has all five fields, so only its leading "#" rules it out.
  const std::string_view lines[] = {
      "*:5432:app:alice:pw",    "/tmp:5432:app:alice:pw", ":5432:app:alice:pw", "h:5432:app:*:pw",
      "h:5432:app::pw",         "h:0:app:alice:pw",       "h:-1:app:alice:pw",  "h:65536:app:alice:pw",
      "h:5a:app:alice:pw",      "h:++5:app:alice:pw",     "h: 5:app:alice:pw",  "h:5432:app:alice",
      "#h:5432:app:alice:pw",
  };
  for (const auto line : lines) EXPECT_TRUE(entries_of(line).empty()) << line;
}

TEST(PgpassReader, CandidatesCarryPasswordsOnlyWhenGiven) {
  const auto reading = read_pgpass("h\xFF:5432:app:alice:secret\nh2:*:*:bob:\n");
  ASSERT_EQ(reading.candidates.size(), 2u);
  const auto& first = reading.candidates[0];
  EXPECT_EQ(first.engine, core::EngineKind::Postgres);
  EXPECT_EQ(first.host, "h\xEF\xBF\xBD");  // invalid UTF-8 read lossily
  EXPECT_EQ(first.username, "alice");
  EXPECT_EQ(first.password, "secret");
  EXPECT_EQ(first.ssl, SslMode::Prefer);
  EXPECT_EQ(first.name, std::nullopt);
  // The entry itself holds an empty password; the candidate turns that into no password at all.
  EXPECT_EQ(reading.candidates[1].password, std::nullopt);
  EXPECT_EQ(reading.candidates[1].port, std::nullopt);
  EXPECT_EQ(reading.malformed, 0u);
  EXPECT_TRUE(read_pgpass("# nothing\n\n").candidates.empty());
}

// A file of more usable lines than one listing offers is read to its end:
// the summary caps the offers after its already-saved test.
TEST(PgpassReader, EveryLineIsRead) {
  std::string text;
  // Each host is different, so a lost or merged line shows in the count. Numbering starts at 0,
  // which makes the last host the limit plus 499.
  for (std::size_t i = 0; i < import_max_candidates + 500; ++i) text += "h" + std::to_string(i) + ":5432:d:u:pw\n";
  const auto reading = read_pgpass(text);
  ASSERT_EQ(reading.candidates.size(), import_max_candidates + 500);
  EXPECT_EQ(reading.candidates.front().host, "h0");
  EXPECT_EQ(reading.candidates.back().host, "h" + std::to_string(import_max_candidates + 499));
}

}  // namespace
}  // namespace vesk::engine::connection_import

#pragma once
// MySQL and MariaDB run the content of a "/*!" comment (and MariaDB of a
// "/*M!" one) as code, or skip it, by the server's kind and version. A
// judgement of what a text does reads it as the server it is sent to will.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::core {

// The server a MySQL-family text goes to, as far as its comments go.
struct CommentReader {
  bool mariadb = false;
  // major × 10,000 + minor × 100 + patch: 8.0.36 is 80036, 10.11.6 is 101106.
  std::uint32_t version = 0;

  friend bool operator==(const CommentReader&, const CommentReader&) = default;
};

// From a VERSION() text ("8.0.36", "10.11.6-MariaDB-1:10.11.6+maria~ubu2204",
// "5.5.5-10.6.12-MariaDB") or one shaped with the server's name first
// ("MariaDB 10.11.6", "MySQL 8.0.36"); none when it cannot be read.
std::optional<CommentReader> comment_reader_of(std::string_view version);

struct CommentReadings {
  // The text as each possible reader reads it, each different from the
  // others: a comment that runs keeps its code with its opener, version and
  // closer blanked; a skipped one is blanked whole. Line breaks stay, so
  // lines and offsets match the text. Empty when the text holds no such
  // comment.
  std::vector<std::string> texts;
  // An unknown reader could read the text in more ways than are judged.
  bool more = false;
};

// One reading for a known reader; for an unknown one every reading that
// some MySQL or MariaDB version gives. Lexes as MySQL with the flags given.
CommentReadings versioned_comment_readings(std::string_view text, bool backslash_escapes, bool ansi_quotes,
                                           std::optional<CommentReader> reader);

}  // namespace vesk::core

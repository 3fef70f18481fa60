#include "core/engines/postgres/pg_statement_error.h"

#include <string_view>

#include "core/error/db_error_mapping.h"

namespace vesk::core {

namespace {

bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

struct TextPlace {
  std::uint32_t line_offset = 1;  // 1-based line within the statement
  std::uint32_t column = 1;       // 1-based, in characters
};

// Where the character at 1-based `position` lies: the line feeds among the
// characters before it, and the characters after the last of them.
TextPlace place_of(std::string_view text, std::uint32_t position) {
  TextPlace place;
  if (position < 2) return place;
  std::uint32_t before = position - 1;
  std::uint32_t after_line_feed = 0;
  for (std::size_t i = 0; i < text.size() && before > 0; ++i) {
    if (is_continuation_byte(text[i])) continue;
    --before;
    if (text[i] == '\n') {
      ++place.line_offset;
      after_line_feed = 0;
    } else {
      ++after_line_feed;
    }
    // The continuation bytes of this character belong to it.
  }
  place.column = after_line_feed + 1;
  return place;
}

}  // namespace

VeskError pg_statement_error(DbClientError error, const ScriptStatement& statement) {
  if (error.error_class == DbErrorClass::Database && error.position) {
    const TextPlace place = place_of(statement.text, *error.position);
    VeskError out = value_read_error(std::move(error), statement.start_line, place.line_offset);
    out.column = place.column;
    return out;
  }
  if (error.display.find("CopyInResponse") != std::string::npos ||
      error.display.find("CopyOutResponse") != std::string::npos) {
    VeskError out(ErrorKind::Other, "COPY to or from this app is not supported here");
    out.hint = "Use COPY with a file on the server, or run INSERT and SELECT.";
    out.detail = std::move(error.display);
    out.line = statement.start_line;
    return out;
  }
  return value_read_error(std::move(error), statement.start_line, std::nullopt);
}

}  // namespace vesk::core

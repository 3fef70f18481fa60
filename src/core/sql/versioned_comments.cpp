#include "core/sql/versioned_comments.h"

#include <algorithm>
#include <charconv>

#include "core/sql/sql_lexer.h"

namespace vesk::core {

namespace {

// Distinct versions of an unknown reader that are judged; each gives two
// readings (MySQL's and MariaDB's).
constexpr std::size_t judged_versions = 16;

struct Opener {
  std::size_t start = 0;
  std::size_t code = 0;     // where the code of a comment that runs begins
  bool maria_only = false;  // "/*M!"
  std::optional<std::uint32_t> version;
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The server reads five digits as the version, or six when a sixth
// follows; fewer make no version, and the digits are code.
Opener read_opener(std::string_view text, std::size_t start) {
  Opener opener{.start = start};
  std::size_t at = start + 2;
  if (text[at] == 'M') {
    opener.maria_only = true;
    ++at;
  }
  ++at;  // "!"
  std::size_t digits = 0;
  while (at + digits < text.size() && digits < 6 && is_digit(text[at + digits])) ++digits;
  if (digits >= 5) {
    std::uint32_t value = 0;
    std::from_chars(text.data() + at, text.data() + at + digits, value);
    opener.version = value;
    at += digits;
  }
  opener.code = at;
  return opener;
}

bool runs(const Opener& opener, const CommentReader& reader) {
  if (!reader.mariadb && opener.maria_only) return false;
  if (!opener.version) return true;
  if (*opener.version > reader.version) return false;
  // MariaDB leaves MySQL 5.7's and later features to MySQL.
  return !reader.mariadb || opener.maria_only || *opener.version < 50700 || *opener.version > 99999;
}

// The end of a skipped comment, as the server finds it: the first "*/",
// after one nested comment at most.
std::size_t skipped_end(std::string_view text, std::size_t from) {
  int nested = 0;
  std::size_t i = from;
  while (i + 1 < text.size()) {
    if (nested == 0 && text[i] == '/' && text[i + 1] == '*') {
      nested = 1;
      i += 2;
    } else if (text[i] == '*' && text[i + 1] == '/') {
      i += 2;
      if (nested == 0) return i;
      nested = 0;
    } else {
      ++i;
    }
  }
  return text.size();
}

void blank(std::string& out, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to; ++i) {
    if (out[i] != '\n') out[i] = ' ';
  }
}

bool is_opener(std::string_view piece) { return piece.starts_with("/*!") || piece.starts_with("/*M!"); }

// The text as `reader` reads it. Lexing starts again after each skipped
// comment, since the server ends one at a "*/" that the code reading would
// have taken for part of a string.
std::string read_as(std::string_view text, bool backslash_escapes, bool ansi_quotes, const CommentReader& reader) {
  std::string out(text);
  std::size_t from = 0;
  while (from < text.size()) {
    SqlLexer lexer(text.substr(from), SqlDialect::MySql, backslash_escapes, ansi_quotes);
    bool restarted = false;
    for (SqlToken token; lexer.next(token);) {
      if (token.kind != SqlTokenKind::BlockComment) continue;
      const std::size_t start = from + token.start;
      const std::size_t end = from + token.end;
      const std::string_view piece = text.substr(start, end - start);
      if (is_opener(piece) && token.versioned) {
        const Opener opener = read_opener(text, start);
        if (runs(opener, reader)) {
          blank(out, start, opener.code);
        } else {
          const std::size_t skip_to = skipped_end(text, opener.code);
          blank(out, start, skip_to);
          from = skip_to;
          restarted = true;
          break;
        }
      } else if (piece == "*/" && token.versioned) {
        blank(out, start, end);
      }
    }
    if (!restarted) break;
  }
  return out;
}

}  // namespace

std::optional<CommentReader> comment_reader_of(std::string_view version) {
  CommentReader reader;
  reader.mariadb = version.find("MariaDB") != std::string_view::npos;
  // A shaped text names the server first ("MariaDB 10.11.6").
  while (!version.empty() && !is_digit(version.front())) version.remove_prefix(1);
  // MariaDB once put a MySQL-looking version first for old clients.
  if (reader.mariadb && version.starts_with("5.5.5-")) version.remove_prefix(6);
  std::uint32_t parts[3] = {0, 0, 0};
  const char* at = version.data();
  const char* end = version.data() + version.size();
  for (int i = 0; i < 3; ++i) {
    auto [next, error] = std::from_chars(at, end, parts[i]);
    if (error != std::errc() || parts[i] > 99) return std::nullopt;
    at = next;
    if (i < 2) {
      if (at == end || *at != '.') return std::nullopt;
      ++at;
    }
  }
  reader.version = parts[0] * 10000 + parts[1] * 100 + parts[2];
  return reader;
}

CommentReadings versioned_comment_readings(std::string_view text, bool backslash_escapes, bool ansi_quotes,
                                           std::optional<CommentReader> reader) {
  CommentReadings out;
  if (text.find("/*!") == std::string_view::npos && text.find("/*M!") == std::string_view::npos) return out;
  std::vector<std::uint32_t> versions;
  bool any = false;
  {
    SqlLexer lexer(text, SqlDialect::MySql, backslash_escapes, ansi_quotes);
    for (SqlToken token; lexer.next(token);) {
      if (token.kind != SqlTokenKind::BlockComment || !token.versioned) continue;
      const std::string_view piece = text.substr(token.start, token.end - token.start);
      if (!is_opener(piece)) continue;
      any = true;
      if (auto version = read_opener(text, token.start).version) versions.push_back(*version);
    }
  }
  if (!any) return out;
  std::vector<CommentReader> readers;
  if (reader) {
    readers.push_back(*reader);
  } else {
    // Whether a comment runs grows with the version, so a reader at each
    // version written (and one below them all) gives every reading there is.
    std::sort(versions.begin(), versions.end());
    versions.erase(std::unique(versions.begin(), versions.end()), versions.end());
    if (versions.size() > judged_versions) {
      out.more = true;
      versions.resize(judged_versions);
    }
    versions.insert(versions.begin(), 0);
    for (std::uint32_t version : versions) {
      readers.push_back({.mariadb = false, .version = version});
      readers.push_back({.mariadb = true, .version = version});
    }
  }
  for (const CommentReader& each : readers) {
    std::string reading = read_as(text, backslash_escapes, ansi_quotes, each);
    if (std::find(out.texts.begin(), out.texts.end(), reading) == out.texts.end()) {
      out.texts.push_back(std::move(reading));
    }
  }
  return out;
}

}  // namespace vesk::core

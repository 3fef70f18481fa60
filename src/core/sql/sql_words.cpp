/*
 * Compares and folds text byte by byte, and lexes text for callers without a session; bytes
 * outside A-Z and a-z, such as those of a UTF-8 name, pass through unchanged.
 */
#include "core/sql/sql_words.h"

#include <algorithm>

namespace vesk::core {

namespace {

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool ascii_iequals(std::string_view a, std::string_view b) {
  // The size test has to come first: `std::equal` reads as many bytes from `b` as `a` holds.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return upper(x) == upper(y); });
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = upper(c);
  return out;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower(c);
  return out;
}

std::vector<TokenText> no_session_tokens(std::string_view text, SqlDialect dialect) {
  return significant_tokens(text, tokenize_sql(text, dialect, no_session_backslash_escapes(dialect), false));
}

}  // namespace vesk::core

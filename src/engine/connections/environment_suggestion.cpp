/*
 * Guesses an environment from a connection's host, database and file name. Each text is
 * lower-cased and cut into words, and the word lists are then tried in a fixed order across all
 * three, so an earlier list wins wherever its word stands: host "dev-1" with database "prod" gives
 * Prod. Signs of a local machine count only after those lists have failed.
 */
#include "engine/connections/environment_suggestion.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>
#include <initializer_list>
#include <string>
#include <vector>

#include "base/text/unicode_text.h"

namespace vesk::engine {

namespace {

bool is_word_character(UChar32 c) {
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// The words of an already lower-cased text.
std::vector<std::string_view> words_of(std::string_view text) {
  std::vector<std::string_view> words;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t start = -1;
  for (int32_t i = 0; i < length;) {
    const int32_t at = i;
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    // U8_NEXT gives a negative value for malformed UTF-8, which therefore ends a word like any
    // separator. "qa-db1" yields "qa" and "db1".
    const bool inside = c >= 0 && is_word_character(c);
    if (inside && start < 0) start = at;
    if (!inside && start >= 0) {
      words.push_back(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(at - start)));
      start = -1;
    }
  }
  // A word that runs to the end of the text meets no separator to close it in the loop.
  if (start >= 0) words.push_back(text.substr(static_cast<std::size_t>(start)));
  return words;
}

bool has_any(const std::vector<std::string_view>& words, std::initializer_list<std::string_view> list) {
  for (std::string_view word : words) {
    for (std::string_view wanted : list) {
      if (word == wanted) return true;
    }
  }
  return false;
}

// The file's own name, when its last component is an ordinary name.
std::string_view file_name_of(std::string_view file) {
  const auto slash = file.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? file : file.substr(slash + 1);
  // With no ordinary last component, as in "/data/", the whole path is searched instead.
  if (name.empty() || name == "." || name == "..") return file;
  return name;
}

}  // namespace

std::optional<Environment> suggest_environment(std::string_view host, std::string_view database,
                                               std::string_view file) {
  const std::string lower_host = base::to_lower_unicode(host);
  const std::string lower_database = base::to_lower_unicode(database);
  const std::string lower_file = base::to_lower_unicode(file_name_of(file));
  // The words are views into the lower-cased texts above.
  const std::array texts{words_of(lower_host), words_of(lower_database), words_of(lower_file)};
  auto any_text_has = [&texts](std::initializer_list<std::string_view> list) {
    for (const auto& words : texts) {
      if (has_any(words, list)) return true;
    }
    return false;
  };
  if (any_text_has({"prod", "production", "live"})) return Environment::Prod;
  if (any_text_has({"staging", "stage", "qa", "test"})) return Environment::Qa;
  if (any_text_has({"dev", "development"})) return Environment::Dev;
  // The address is compared as a whole because word splitting would break it at its full stops.
  if (has_any(texts[0], {"localhost"}) || lower_host == "127.0.0.1" ||
      (lower_host.size() >= 6 && lower_host.ends_with(".local"))) {
    return Environment::Local;
  }
  // Reached only when no word matched, so "prod.db" is already Prod while "notes.db" becomes
  // Local.
  if (lower_file.ends_with(".db") || lower_file.ends_with(".sqlite") || lower_file.ends_with(".sqlite3")) {
    return Environment::Local;
  }
  return std::nullopt;
}

}  // namespace vesk::engine

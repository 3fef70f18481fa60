/*
 * Turns the outcome of one statement into an entry of the run's results and a JSON payload for the
 * front end. Recording sets the run's change flags, and for an error it works out the place on the
 * line: from the reported column if there is one, else from the word quoted in the server's
 * message. Columns are counted in characters and then converted to UTF-16 units. The run's control
 * data is changed in place, so entry order follows call order.
 */
#include "engine/runs/statement_record.h"

#include <algorithm>
#include <limits>
#include <string>

#include <unicode/uchar.h>

#include "base/text/unicode_text.h"
#include "engine/runs/run_words.h"

namespace vesk::engine {

namespace {

using base::json::Object;
using base::json::Value;

// Larger values stop at the 32-bit maximum instead of wrapping to a small number.
std::uint32_t clamp_u32(std::uint64_t n) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(n, std::numeric_limits<std::uint32_t>::max()));
}

bool is_word_char(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  // Beyond ASCII, any Unicode letter or number category counts, so an accented identifier is
  // marked whole.
  const auto mask = U_GET_GC_MASK(static_cast<UChar32>(c));
  return (mask & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}

// The `number`-th line (from 1) of the text; empty past the last.
std::string_view line_of(std::string_view text, std::uint32_t number) {
  std::size_t start = 0;
  for (std::uint32_t line = 1; line < number; ++line) {
    const std::size_t feed = text.find('\n', start);
    if (feed == std::string_view::npos) return {};
    start = feed + 1;
  }
  const std::size_t end = text.find('\n', start);
  return text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

// The word a "near '…'" or "near \"…\"" of the database's message names.
std::optional<std::string_view> near_word(std::string_view message) {
  const std::size_t near = message.find("near ");
  if (near == std::string_view::npos) return std::nullopt;
  std::string_view rest = message.substr(near + 5);
  if (rest.empty() || (rest.front() != '\'' && rest.front() != '"')) return std::nullopt;
  const char quote = rest.front();
  rest.remove_prefix(1);
  std::string_view token = rest.substr(0, rest.find(quote == '"' ? '"' : '\n'));
  while (!token.empty() && token.back() == '\'') token.remove_suffix(1);
  token = trim_blanks(token);
  const auto blank = std::ranges::find_if(token, is_blank);
  token = token.substr(0, static_cast<std::size_t>(blank - token.begin()));
  if (token.empty()) return std::nullopt;
  return token;
}

}  // namespace

ErrorLocation error_location_utf16(std::string_view line, std::uint32_t column, std::uint32_t length) {
  const std::u32string chars = base::to_code_points(line);
  auto units = [&](std::size_t from, std::size_t to) {
    std::uint64_t n = 0;
    // Both ends are capped at the line's length, so a column past the end counts the whole line. A
    // character above U+FFFF takes two units: behind one such character, column 1 becomes UTF-16
    // column 2.
    for (std::size_t i = std::min(from, chars.size()); i < std::min(to, chars.size()); ++i) {
      n += chars[i] > 0xFFFF ? 2 : 1;
    }
    return n;
  };
  ErrorLocation location;
  location.column = column;
  location.length = length;
  location.column_utf16 = clamp_u32(units(0, column));
  const std::uint64_t span = units(column, std::size_t{column} + length);
  // The mark is at least one unit wide, even at the end of the line, so that there is something to
  // show.
  location.length_utf16 = length == 0 || span < 1 ? 1 : clamp_u32(span);
  return location;
}

std::optional<ErrorLocation> locate_statement_error(const RunRecord& run, const core::VeskError& error,
                                                    std::uint64_t statement) {
  if (!error.line) return std::nullopt;
  const std::string_view line = line_of(run.sql, *error.line);
  if (error.column) {
    std::uint64_t column = *error.column;
    // A column on the statement's first line is counted from the statement's start, so the
    // characters before it are added. In "SELECT 1; SELEC 2" column 1 of the second statement
    // becomes 11. On later lines the column stands as it is.
    if (statement < run.statements.size() && run.statements[statement].start_line == *error.line) {
      std::string_view first = run.statements[statement].text;
      first = first.substr(0, first.find('\n'));
      if (const std::size_t at = line.find(first); at != std::string_view::npos) {
        column += base::count_code_points(line.substr(0, at));
      }
    }
    // Reported columns start at 1, ours at 0; a reported 0 also becomes 0. The 11 above gives 10,
    // and the word there, SELEC, gives length 5.
    const std::uint64_t c = column == 0 ? 0 : column - 1;
    const std::u32string chars = base::to_code_points(line);
    std::uint64_t length = 0;
    if (c <= chars.size()) {
      for (std::size_t i = c; i < chars.size() && is_word_char(chars[i]); ++i) ++length;
    }
    return error_location_utf16(line, clamp_u32(c), clamp_u32(std::max<std::uint64_t>(length, 1)));
  }
  // Without a column the quoted word is searched on the line: FROM in "SELECT FROM t" gives column
  // 7, length 4. If no word is quoted or found, no place is given.
  if (!error.server) return std::nullopt;
  const auto word = near_word(*error.server);
  if (!word) return std::nullopt;
  const std::size_t at = line.find(*word);
  if (at == std::string_view::npos) return std::nullopt;
  return error_location_utf16(line, clamp_u32(base::count_code_points(line.substr(0, at))),
                              clamp_u32(base::count_code_points(*word)));
}

Value record_statement_result(RunRecord& run, StatementOutcome outcome, std::uint64_t statement,
                              std::uint64_t elapsed_ms, std::uint32_t start_line, std::uint64_t set) {
  // The flags are only raised here, so one changing statement marks the whole run. An error raises
  // neither.
  RunControl& control = run.control;
  StatementResult entry{.outcome = std::move(outcome),
                        .statement = statement,
                        .set = set,
                        .elapsed_ms = elapsed_ms,
                        .start_line = start_line,
                        .error_location = std::nullopt};
  if (std::holds_alternative<RowsResult>(entry.outcome) || std::holds_alternative<ChangedResult>(entry.outcome)) {
    control.changed_data = true;
  } else if (const auto* done = std::get_if<DoneResult>(&entry.outcome)) {
    control.changed_data = true;
    std::string_view command = trim_blanks(done->command);
    // Only the first word counts, compared in full and without regard to ASCII case: "CREATE
    // TABLE" matches create, "created" does not.
    command = command.substr(0, static_cast<std::size_t>(std::ranges::find_if(command, is_blank) - command.begin()));
    for (std::string_view verb : {"drop", "alter", "create", "rename"}) {
      if (command.size() == verb.size() && std::ranges::equal(command, verb, [](char a, char b) {
            return (a >= 'A' && a <= 'Z' ? a + 32 : a) == b;
          })) {
        control.changed_catalog = true;
      }
    }
  } else if (const auto* error = std::get_if<core::VeskError>(&entry.outcome)) {
    entry.error_location = locate_statement_error(run, *error, statement);
  }
  // Taken before the append, the size is the index of the new entry, which the payload reports.
  const std::uint64_t index = control.outcomes.size();
  control.outcomes.push_back(std::move(entry));
  // The header is built from the stored entry, since the local one has been moved from.
  const StatementHeader header = statement_header(run, control.timed_out, index, control.outcomes.back());
  return Value(Object{{"type", Value("statement")}, {"index", Value(index)}, {"result", statement_header_json(header)}});
}

}  // namespace vesk::engine

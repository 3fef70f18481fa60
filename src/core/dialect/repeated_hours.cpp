/*
 * Words the notice about ambiguous TIMESTAMP texts and builds the query that finds them. Texts
 * that pass the character check become rows joined by UNION ALL, each with its index. The server
 * then converts each one to UTC and tests whether a second instant converts back to the same text.
 */
#include "core/dialect/repeated_hours.h"

#include <algorithm>

#include <fmt/format.h>

namespace vesk::core {

namespace {

// A MySQL string literal under either backslash mode.
std::string mysql_string_literal(std::string_view text) {
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'' || c == '\\') out.push_back(c);
    out.push_back(c);
  }
  out.push_back('\'');
  return out;
}

bool is_date_time_text(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) {
    return (c >= '0' && c <= '9') || c == '-' || c == ':' || c == '.' || c == ' ';
  });
}

}  // namespace

std::string repeated_hour_notice(std::uint64_t count, bool table) {
  const std::string_view reads = table ? "reads back as" : "may read back as";
  std::string text = count == 1
                         ? fmt::format("1 TIMESTAMP value falls in an hour that the session's time zone repeats: its "
                                       "text in this file {} another instant.",
                                       reads)
                         : fmt::format("{} TIMESTAMP values fall in an hour that the session's time zone repeats: "
                                       "their text in this file {} other instants.",
                                       count, reads);
  if (table) text += " An SQL export of the table keeps every instant.";
  return text;
}

bool is_fixed_offset_zone(std::string_view zone) { return !zone.empty() && (zone[0] == '+' || zone[0] == '-'); }

std::optional<std::string> repeated_hour_texts_sql(std::string_view zone, std::span<const std::string> texts) {
  std::string values;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // Skipped texts leave gaps, as `i` stays the place in `texts`: with the second of three
    // refused, the rows carry 0 and 2. The check admits no quote or backslash, which lets the text
    // stand unescaped in the literal below.
    if (!is_date_time_text(texts[i])) continue;
    values += values.empty() ? "SELECT " : " UNION ALL SELECT ";
    values += fmt::format("{} AS i, CAST('{}' AS DATETIME(6)) AS d", i, texts[i]);
  }
  if (values.empty()) return std::nullopt;
  // Take 02:30 on a night when clocks go back from +02:00 to +01:00, with u read as 01:30 UTC. Two
  // hours before u the offset is 7200 seconds, so c1 is 00:30 UTC, which differs from u yet also
  // reads as 02:30: the text is reported.
  const std::string z = mysql_string_literal(zone);
  // u is one instant the text reads as; the offsets two hours before and
  // after it give the only other instants that could read as the same text.
  return fmt::format(
      "SELECT i FROM (SELECT i, d, u, "
      "d - INTERVAL TIMESTAMPDIFF(SECOND, u - INTERVAL 2 HOUR, CONVERT_TZ(u - INTERVAL 2 HOUR, '+00:00', {0})) SECOND "
      "AS c1, "
      "d - INTERVAL TIMESTAMPDIFF(SECOND, u + INTERVAL 2 HOUR, CONVERT_TZ(u + INTERVAL 2 HOUR, '+00:00', {0})) SECOND "
      "AS c2 "
      "FROM (SELECT i, d, CONVERT_TZ(d, {0}, '+00:00') AS u FROM ({1}) s) w) x "
      "WHERE (c1 <> u AND CONVERT_TZ(c1, '+00:00', {0}) = d) OR (c2 <> u AND CONVERT_TZ(c2, '+00:00', {0}) = d)",
      z, values);
}

}  // namespace vesk::core

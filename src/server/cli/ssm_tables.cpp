/*
 * Builds the rows of the two `ssm` tables and lays them out as text. Both row builders put a
 * header first and turn each value into a finished cell, so the printer handles nothing but
 * strings.
 */
#include "server/cli/ssm_tables.h"

#include <algorithm>

#include "base/text/unicode_text.h"
#include "core/aws/aws_cli.h"

namespace vesk::server {

// Widths are counted in code points, not bytes, so a two-byte "é" takes one column. A first pass
// finds the widths, a second pads the cells.
std::string print_ssm_sessions(const std::vector<TableRow>& rows) {
  std::vector<std::size_t> widths;
  for (const auto& row : rows) {
    // Rows may differ in length; a shorter one simply ends early.
    if (widths.size() < row.size()) widths.resize(row.size(), 0);
    for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], base::count_code_points(row[i]));
  }
  std::string text;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (r > 0) text.push_back('\n');
    std::string line;
    for (std::size_t i = 0; i < rows[r].size(); ++i) {
      if (i > 0) line += "  ";
      line += rows[r][i];
      line.append(widths[i] - base::count_code_points(rows[r][i]), ' ');
    }
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
    text += line;
  }
  return text;
}

std::string ssm_session_age(std::optional<std::int64_t> started_ms, std::int64_t now_ms) {
  if (!started_ms) return "-";
  const std::int64_t d = now_ms - *started_ms;
  // Also covers a start later than `now_ms`, where the difference is negative.
  if (d <= 59'999) return "just now";
  const std::int64_t s = d / 1000;
  if (d <= 3'599'999) return std::to_string(s / 60) + "m ago";
  // 11'100'000 ms is 11100 s: 3 hours, and 185 minutes modulo 60 is 5, so "3h 5m ago".
  if (d < 86'400'000) return std::to_string(s / 3600) + "h " + std::to_string(s / 60 % 60) + "m ago";
  // 187200 s is 2 days, and 52 hours modulo 24 is 4, so "2d 4h ago".
  return std::to_string(s / 86400) + "d " + std::to_string(s / 3600 % 24) + "h ago";
}

std::vector<TableRow> ssm_connection_rows(const std::vector<engine::SavedConnection>& connections) {
  std::vector<TableRow> rows{{"NAME", "ENV", "INSTANCE", "PROFILE", "REGION", "PORT"}};
  for (const auto& connection : connections) {
    if (!connection.ssm) continue;
    const auto& ssm = *connection.ssm;
    rows.push_back({connection.name, std::string(engine::environment_text(connection.env)), ssm.target,
                    core::non_blank_trimmed(ssm.profile).value_or("default"),
                    core::non_blank_trimmed(ssm.region).value_or(""),
                    ssm.local_port ? std::to_string(*ssm.local_port) : std::string("auto")});
  }
  return rows;
}

// The header is there even without sessions; list_ssm_connections counts on that when it tests for
// more than one row.
std::vector<TableRow> ssm_session_rows(const std::vector<engine::AwsSessionGroup>& groups, std::int64_t now_ms) {
  std::vector<TableRow> rows{{"SESSION", "INSTANCE", "STATUS", "STARTED", "CONNECTION"}};
  for (const auto& group : groups) {
    for (const auto& open : group.sessions) {
      rows.push_back({open.session.session_id, open.session.target, open.session.status,
                      ssm_session_age(open.session.started_ms, now_ms), open.connection_name.value_or("")});
    }
  }
  return rows;
}

}  // namespace vesk::server

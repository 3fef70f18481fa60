#pragma once
// The text tables of `vesk ssm ls` and `watch`.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/aws/open_aws_sessions.h"
#include "engine/connections/saved_connection.h"

namespace vesk::server {

using TableRow = std::vector<std::string>;

// The header and the rows: each column as wide as its widest cell in
// characters, cells left-aligned and joined by two spaces, trailing blanks
// removed, rows joined by line feeds with none after the last.
std::string print_ssm_sessions(const std::vector<TableRow>& rows);

// How long ago a session started, `now_ms` and `started_ms` in milliseconds
// since the epoch: "just now", "12m ago", "3h 5m ago", "2d 4h ago"; "-"
// without a start time.
std::string ssm_session_age(std::optional<std::int64_t> started_ms, std::int64_t now_ms);

// NAME, ENV, INSTANCE, PROFILE, REGION, PORT of the SSM connections.
std::vector<TableRow> ssm_connection_rows(const std::vector<engine::SavedConnection>& connections);
// SESSION, INSTANCE, STATUS, STARTED, CONNECTION of every group's sessions.
std::vector<TableRow> ssm_session_rows(const std::vector<engine::AwsSessionGroup>& groups, std::int64_t now_ms);

}  // namespace vesk::server

#pragma once
// The replies of the administration family: the server's sessions, roles,
// statistics and databases, the live suggestions for a connection draft and
// the connection a saved query opens on. A listing the server refused still
// answers its record: no items (or no statistics) and the error inside.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/admin/server_role.h"
#include "engine/connections/connection_suggestions.h"
#include "server/wire/database_entry_dto.h"
#include "server/wire/encode/reply_type.h"
#include "server/wire/error_dto.h"

namespace vesk::server {

struct ProcessDto {
  std::string id;
  std::optional<std::string> user;
  std::optional<std::string> database;
  std::optional<std::string> client;
  std::optional<std::string> state;
  std::optional<std::string> query;
  std::optional<std::uint64_t> seconds;
  std::optional<std::string> since;  // the same time in words; null when "seconds" is
  bool own = false;
};

// The role's rights and limits come as the phrases the core writes ("create
// databases", "at most 5 connections", ...).
using RoleDto = core::ServerRole;

struct ServerStatsDto {
  std::string version;
  std::optional<std::uint64_t> database_size;
  std::optional<std::string> database_size_words;
  std::optional<std::uint64_t> connections;
  std::optional<std::uint64_t> max_connections;
  std::optional<std::uint64_t> uptime_seconds;
  std::optional<std::string> uptime_words;
};

struct ProcessesResult {
  std::vector<ProcessDto> items;
  std::optional<ErrorDto> error;
};

struct RolesResult {
  std::vector<RoleDto> items;
  std::optional<ErrorDto> error;
};

struct DatabasesResult {
  std::vector<DatabaseEntryDto> items;
  std::optional<ErrorDto> error;
};

struct ServerStatsResult {
  std::optional<ServerStatsDto> stats;
  std::optional<ErrorDto> error;
};

// A listing's reply: its items, or none and the error.
template <class Result, class Item>
Result listing_reply(std::expected<std::vector<Item>, ErrorDto> listing) {
  Result result;
  if (listing) {
    result.items = std::move(*listing);
  } else {
    result.error = std::move(listing.error());
  }
  return result;
}

using TlsDefaultDto = engine::TlsDefault;
using SuggestDraftResult = engine::DraftSuggestion;

struct SavedQueryTargetResult {
  std::optional<std::string> connection_id;  // null when none fits
  bool redirected = false;
  std::string words;  // "" when the query opens on its own connection
};

VESK_REPLY_TYPE(ProcessDto);
VESK_REPLY_TYPE(RoleDto);
VESK_REPLY_TYPE(ServerStatsDto);
VESK_REPLY_TYPE(ProcessesResult);
VESK_REPLY_TYPE(RolesResult);
VESK_REPLY_TYPE(DatabasesResult);
VESK_REPLY_TYPE(ServerStatsResult);
VESK_REPLY_TYPE(TlsDefaultDto);
VESK_REPLY_TYPE(SuggestDraftResult);
VESK_REPLY_TYPE(SavedQueryTargetResult);

}  // namespace vesk::server

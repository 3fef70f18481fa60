#pragma once
// The replies of history, savedQueries, saveQuery and saveTabQuery.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/engine/engine_kind.h"
#include "engine/connections/environment.h"
#include "engine/store/history_entry.h"
#include "engine/store/saved_query.h"
#include "server/wire/encode/reply_type.h"

namespace vesk::server {

struct HistoryEntryDto {
  std::int64_t id = 0;
  std::string connection_id;
  std::string connection_name;
  engine::Environment env = engine::Environment::Dev;
  std::string title;
  std::string sql;
  engine::HistoryKind kind = engine::HistoryKind::Read;
  engine::HistoryStatus status = engine::HistoryStatus::Ok;
  std::optional<std::uint32_t> error_line;
  std::uint64_t rows = 0;
  std::uint64_t ms = 0;
  std::int64_t ran_at = 0;
  std::string table;  // the table the entry is about
  std::uint32_t repeats = 0;
  engine::HistorySource source = engine::HistorySource::You;
  std::optional<std::string> agent_client;
  std::optional<std::string> database;  // left out when none
};

struct HistoryResult {
  std::vector<HistoryEntryDto> items;  // newest first
};

// A saved query goes out as the store keeps it.
using SavedQueryDto = engine::SavedQuery;

struct SavedQueriesResult {
  std::vector<SavedQueryDto> items;
};

// The history item sent to the front end (the "history" reply and the
// "history.added" payload): the stored row, the table its SQL is about
// (read with the SQL rules of the row's connection's engine) and how many
// runs it stands for, saturating at the largest 32-bit count.
HistoryEntryDto history_item_from_entry(const engine::HistoryEntry& entry, core::EngineKind engine,
                                        std::uint64_t repeats);

VESK_REPLY_TYPE(engine::HistoryKind);
VESK_REPLY_TYPE(engine::HistoryStatus);
VESK_REPLY_TYPE(engine::HistorySource);
VESK_REPLY_TYPE(HistoryEntryDto);
VESK_REPLY_TYPE(HistoryResult);
VESK_REPLY_TYPE(SavedQueryDto);
VESK_REPLY_TYPE(SavedQueriesResult);

}  // namespace vesk::server

#pragma once
// The payloads of a database search's events. Each begins with the search's
// id, the open connection searched and the event's sequence number; a hit's
// columns write their absent optional keys as null, where the search's state
// reply leaves them out.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/catalog/table_ref.h"
#include "server/wire/encode/reply_type.h"
#include "server/wire/error_dto.h"
#include "server/wire/push_event_tag.h"
#include "server/wire/search_replies.h"

namespace vesk::server {

namespace push {

struct SearchStarted {
  static constexpr PushEventTag tag = PushEventTag::SearchStarted;
  std::uint64_t search_id = 0;
  std::uint64_t conn = 0;
  std::uint64_t seq = 0;
  std::string text;
  bool include_views = false;
};

struct SearchTable {
  static constexpr PushEventTag tag = PushEventTag::SearchTable;
  std::uint64_t search_id = 0;
  std::uint64_t conn = 0;
  std::uint64_t seq = 0;
  core::TableRef table;
  std::uint32_t index = 0;
  std::uint32_t total = 0;
};

struct SearchHit {
  static constexpr PushEventTag tag = PushEventTag::SearchHit;
  std::uint64_t search_id = 0;
  std::uint64_t conn = 0;
  std::uint64_t seq = 0;
  SearchHitDto hit;
};

struct SearchFailed {
  static constexpr PushEventTag tag = PushEventTag::SearchFailed;
  std::uint64_t search_id = 0;
  std::uint64_t conn = 0;
  std::uint64_t seq = 0;
  core::TableRef table;
  std::string words;
  ErrorDto error;
};

struct SearchEnded {
  static constexpr PushEventTag tag = PushEventTag::SearchEnded;
  std::uint64_t search_id = 0;
  std::uint64_t conn = 0;
  std::uint64_t seq = 0;
  SearchEndDto end;
};

}  // namespace push

VESK_REPLY_TYPE(push::SearchStarted);
VESK_REPLY_TYPE(push::SearchTable);
VESK_REPLY_TYPE(push::SearchHit);
VESK_REPLY_TYPE(push::SearchFailed);
VESK_REPLY_TYPE(push::SearchEnded);

}  // namespace vesk::server

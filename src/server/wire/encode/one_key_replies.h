#pragma once
// The replies that are an object with a single key.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "base/json/value.h"
#include "server/wire/encode/reply_type.h"
#include "server/wire/error_dto.h"

namespace vesk::server {

// {"ok":true}: success and nothing more; a failure is an error instead.
struct OkResult {
  bool ok = true;
};
// {"sql":…}: reviewSql, whereToSql, chipsToSql, formatSql.
struct SqlResult {
  std::string sql;
};
// {"text":…}: copyChanges, formatJson.
struct TextResult {
  std::string text;
};
// {"summary":…}: aggregate.
struct SummaryResult {
  std::string summary;
};
// {"group":…}: moveToNewGroup, the key of the new group.
struct GroupResult {
  std::string group;
};
// {"favorite":…}: toggleGroupFavorite, the group's state after the change.
struct FavoriteResult {
  bool favorite = false;
};
// {"key":…}: openDatabase, the connection id, "@" and the database name.
struct KeyResult {
  std::string key;
};
// {"url":…}: copyConnectionUrl.
struct UrlResult {
  std::string url;
};
// {"readOnly":…}: defaultReadOnly.
struct ReadOnlyResult {
  bool read_only = false;
};
// What a clipboard text holds, for classifyClip.
enum class ClipKind : std::uint8_t { Cells, Rows };
// {"kind":"cells"} or {"kind":"rows"}: classifyClip.
struct ClipKindResult {
  ClipKind kind = ClipKind::Rows;
};
// {"count":…}: count.
struct CountResult {
  std::uint64_t count = 0;
};
// {"values":[…]}: distinct.
struct DistinctResult {
  std::vector<std::string> values;
};
// {"value":…}: cell, resultCell; null when the cell holds no value.
struct CellResult {
  std::optional<std::string> value;
};
// {"text":…}: copyRows, copyCell; see copy_text_reply.
struct CopyRowsResult {
  std::string text;
};

VESK_REPLY_TYPE(OkResult);
VESK_REPLY_TYPE(SqlResult);
VESK_REPLY_TYPE(TextResult);
VESK_REPLY_TYPE(SummaryResult);
VESK_REPLY_TYPE(GroupResult);
VESK_REPLY_TYPE(FavoriteResult);
VESK_REPLY_TYPE(KeyResult);
VESK_REPLY_TYPE(UrlResult);
VESK_REPLY_TYPE(ReadOnlyResult);
VESK_REPLY_TYPE(ClipKind);
VESK_REPLY_TYPE(ClipKindResult);
VESK_REPLY_TYPE(CountResult);
VESK_REPLY_TYPE(DistinctResult);
VESK_REPLY_TYPE(CellResult);
VESK_REPLY_TYPE(CopyRowsResult);

// The most text one copy puts on the clipboard.
inline constexpr std::size_t kCopyTextLimit = 2'097'152;

// The copy reply, or its refusal when the text is over 2 MiB; the text is
// then not encoded.
std::expected<base::json::Value, ErrorDto> copy_text_reply(const CopyRowsResult& result);

}  // namespace vesk::server

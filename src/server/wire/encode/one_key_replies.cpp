/*
 * Gives each single-key reply its static record table, through a macro because they differ only in
 * type, member and key. `copy_text_reply` adds a size check in front of the encoding and returns
 * either the JSON value or a refusal.
 */
#include "server/wire/encode/one_key_replies.h"

#include "server/wire/encode/reply_types.h"
#include "server/wire/encode/reply_value.h"

namespace vesk::server {

// Defines the `ops()` that `VESK_REPLY_TYPE(T)` declares. The table is static because the returned
// `ops` points back into it.
#define VESK_ONE_KEY_REPLY(T, MEMBER, KEY)                                  \
  const ReplyOps& ReplyOf<T>::ops() {                                       \
    static const ReplyRecordType type({reply_field<&T::MEMBER>(KEY)});      \
    return type.ops;                                                        \
  }

VESK_ONE_KEY_REPLY(OkResult, ok, "ok")
VESK_ONE_KEY_REPLY(SqlResult, sql, "sql")
VESK_ONE_KEY_REPLY(TextResult, text, "text")
VESK_ONE_KEY_REPLY(SummaryResult, summary, "summary")
VESK_ONE_KEY_REPLY(GroupResult, group, "group")
VESK_ONE_KEY_REPLY(FavoriteResult, favorite, "favorite")
VESK_ONE_KEY_REPLY(KeyResult, key, "key")
VESK_ONE_KEY_REPLY(UrlResult, url, "url")
VESK_ONE_KEY_REPLY(ReadOnlyResult, read_only, "readOnly")
VESK_ONE_KEY_REPLY(CountResult, count, "count")
VESK_ONE_KEY_REPLY(DistinctResult, values, "values")
VESK_ONE_KEY_REPLY(CellResult, value, "value")
VESK_ONE_KEY_REPLY(CopyRowsResult, text, "text")
VESK_ONE_KEY_REPLY(ClipKindResult, kind, "kind")

#undef VESK_ONE_KEY_REPLY

const ReplyOps& ReplyOf<ClipKind>::ops() {
  // Position 0 is `Cells` and 1 is `Rows`, as in the enum.
  static const ReplyWordType type({"cells", "rows"}, &word_position<ClipKind>);
  return type.ops;
}

std::expected<base::json::Value, ErrorDto> copy_text_reply(const CopyRowsResult& result) {
  // Counts bytes, not characters: exactly 2,097,152 bytes still pass, one more is refused.
  if (result.text.size() > kCopyTextLimit) {
    // Shifting by 20 turns bytes into whole MiB, so 2,097,152 shows as 2; a limit between two MiB
    // would be shown rounded down.
    return std::unexpected(ErrorDto::refused(
        "That is more than " + std::to_string(kCopyTextLimit >> 20) +
        " MiB of text, which is too much to copy at once. Select less"));
  }
  return to_reply_value(result);
}

}  // namespace vesk::server

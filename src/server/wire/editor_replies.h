#pragma once
// The SQL editor's replies: completion items with their span, and the SQL
// file reads and writes.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/editor/completion_words.h"
#include "server/wire/encode/reply_type.h"

namespace vesk::server {

// A completion item goes out as the engine made it; its class is the
// "kind" word ("snippet" for a saved query).
using CompletionItemDto = engine::CompletionItem;

// complete: the span in UTF-16 code units of the editor's text.
struct CompleteResult {
  std::uint32_t from = 0;
  std::uint32_t to = 0;
  std::vector<CompletionItemDto> items;
};

// readSqlFile.
struct SqlFileTextResult {
  std::string text;
  std::uint64_t bytes = 0;
};

// writeSqlFile.
struct BytesWrittenResult {
  std::uint64_t bytes = 0;
};

VESK_REPLY_TYPE(engine::CompletionClass);
VESK_REPLY_TYPE(engine::CompletionItem);
VESK_REPLY_TYPE(CompleteResult);
VESK_REPLY_TYPE(SqlFileTextResult);
VESK_REPLY_TYPE(BytesWrittenResult);

}  // namespace vesk::server

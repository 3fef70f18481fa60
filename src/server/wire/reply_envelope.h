#pragma once  // Notes on this area: docs/server/wire.md
// One reply to one request, as the UI and agent sockets send it:
// {"id":…,"ok":true,"result":…} or {"id":…,"ok":false,"error":{…}}.

#include <cstdint>
#include <expected>
#include <string>

#include "server/wire/error_dto.h"
#include "server/wire/reply_result.h"

namespace vesk::server {

struct ReplyRecord {
  std::uint64_t id = 0;  // 0 when the request could not be read
  // The method's result, or why there is none.
  std::expected<ReplyResult, ErrorDto> outcome;

  bool ok() const { return outcome.has_value(); }

  static ReplyRecord failure(std::uint64_t id, ErrorDto error) { return {id, std::unexpected(std::move(error))}; }
};

// The reply's compact JSON text: "id", "ok", then "result" or "error".
std::string write_reply_envelope(const ReplyRecord& reply);

// The text of a successful reply before its result's written text; the
// reply's text is that, the result's, then reply_envelope_tail.
std::string reply_envelope_head(std::uint64_t id);
inline constexpr char reply_envelope_tail = '}';

}  // namespace vesk::server

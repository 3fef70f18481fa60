#include "server/wire/reply_envelope.h"

#include "base/json/writer.h"

namespace vesk::server {

std::string write_reply_envelope(const ReplyRecord& reply) {
  std::string text;
  if (reply.outcome) text.reserve(reply.outcome->written_text().size() + 64);
  base::json::Writer out(text);
  out.begin_object();
  out.key("id").integer(reply.id);
  out.key("ok").boolean(reply.ok());
  if (reply.outcome && !reply.outcome->written_text().empty()) {
    // The key leaves the writer expecting its value, so the text goes in
    // as that value and the object closes after it.
    out.key("result");
    text += reply.outcome->written_text();
  } else if (reply.outcome) {
    out.key("result").value(*reply.outcome);
  } else {
    write_error_field(out, reply.outcome.error());
  }
  out.end_object();
  return text;
}

}  // namespace vesk::server

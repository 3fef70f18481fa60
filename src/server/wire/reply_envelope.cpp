#include "server/wire/reply_envelope.h"

#include "base/json/writer.h"

namespace vesk::server {

std::string write_reply_envelope(const ReplyRecord& reply) {
  std::string text;
  base::json::Writer out(text);
  out.begin_object();
  out.key("id").integer(reply.id);
  out.key("ok").boolean(reply.ok());
  if (reply.outcome) {
    out.key("result").value(*reply.outcome);
  } else {
    write_error_field(out, reply.outcome.error());
  }
  out.end_object();
  return text;
}

}  // namespace vesk::server

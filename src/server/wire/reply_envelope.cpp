#include "server/wire/reply_envelope.h"

#include "base/json/writer.h"

namespace vesk::server {

namespace {

constexpr std::size_t small_reply_size = 256;

void write_head(base::json::Writer& out, std::uint64_t id, bool ok) {
  out.begin_object();
  out.key("id").integer(id);
  out.key("ok").boolean(ok);
}

}  // namespace

std::string reply_envelope_head(std::uint64_t id) {
  std::string text;
  base::json::Writer out(text);
  write_head(out, id, true);
  out.key("result");
  return text;
}

std::string write_reply_envelope(const ReplyRecord& reply) {
  if (reply.outcome && !reply.outcome->written_text().empty()) {
    const std::string& written = reply.outcome->written_text();
    std::string text = reply_envelope_head(reply.id);
    text.reserve(text.size() + written.size() + 1);
    text += written;
    text += reply_envelope_tail;
    return text;
  }
  std::string text;
  // Room for a short reply at once: a text grown from empty is moved three
  // or four times before it holds an error's few members.
  text.reserve(small_reply_size);
  base::json::Writer out(text);
  write_head(out, reply.id, reply.ok());
  if (reply.outcome) {
    out.key("result").value(*reply.outcome);
  } else {
    write_error_field(out, reply.outcome.error());
  }
  out.end_object();
  return text;
}

}  // namespace vesk::server

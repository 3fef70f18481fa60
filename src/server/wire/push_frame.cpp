/*
 * Writes a frame into one string: it opens and closes the object itself, as the event adds only
 * its members.
 */
#include "server/wire/push_frame.h"

#include "base/json/writer.h"

namespace vesk::server {

std::string write_push_frame(const PushFrame& frame) {
  std::string text;
  text.reserve(128);
  base::json::Writer out(text);
  out.begin_object();
  out.key("scope").string(frame.scope);
  frame.event.serialize(out);
  out.end_object();
  return text;
}

PushFrame resync_frame() { return PushFrame{"*", push::Resync{}}; }

}  // namespace vesk::server

#pragma once
// One push frame: {"scope":…,"event":…,"data":{…}}, written straight into
// text in one pass.

#include <string>

#include "server/wire/push_event.h"

namespace vesk::server {

struct PushFrame {
  std::string scope;  // what the event concerns: "*", "jobs", a connection, a tab, ...
  PushEvent event;
};

// The frame's compact JSON text.
std::string write_push_frame(const PushFrame& frame);

// {"scope":"*","event":"resync","data":{}}: sent when events were lost.
PushFrame resync_frame();

}  // namespace vesk::server

#pragma once
// How a UI session learns that one of its sources has something: whoever
// queues an item for the session rings its bell afterwards, and the session,
// when it finds nothing ready, waits for the next ring. One wait instead of
// a race over every source: a lost race unwinds each losing wait by an
// exception, which costs more than the request it waits for.

#include <utility>
#include <variant>

#include "base/async/async.h"
#include "base/async/mpsc_channel.h"
#include "server/wire/push_frame.h"

namespace vesk::server {

using SessionBell = base::UnboundedSender<std::monostate>;

// A sender of the session's push channel (capacity 64) for its background
// tasks: waits while the channel is full, then rings.
class PushSender {
 public:
  PushSender(base::BoundedSender<PushFrame> items, SessionBell bell)
      : items_(std::move(items)), bell_(std::move(bell)) {}

  // False when the session has ended.
  base::Async<bool> send(PushFrame frame) const {
    const bool queued = co_await items_.send(std::move(frame));
    if (queued) bell_.send({});
    co_return queued;
  }

  // True once the session has ended: sends fail from then on.
  bool is_closed() const { return items_.is_closed(); }

 private:
  base::BoundedSender<PushFrame> items_;
  SessionBell bell_;
};

}  // namespace vesk::server

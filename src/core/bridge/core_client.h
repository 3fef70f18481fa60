#pragma once  // Notes on this area: docs/core/bridge.md
// The engine side's handle on the core: the sending end of the core request
// channel, and starting the "vesk-core" thread that serves it.

#include <atomic>
#include <cstdint>
#include <memory>
#include <variant>

#include "base/async/async.h"
#include "base/async/mpsc_channel.h"
#include "core/bridge/bridge_state.h"
#include "core/bridge/core_config.h"
#include "core/bridge/core_request.h"
#include "core/error/vesk_error.h"

namespace vesk::core {

struct CoreClient {
  // Cloned freely; the core ends once the last clone is gone.
  base::UnboundedSender<CoreMessage> requests;
  std::shared_ptr<const CoreConfig> config;
  // Two counters kept for the engine side's own numbering, both from 0. Run
  // ids and the ids of cancellable requests come from the second.
  std::shared_ptr<std::atomic<std::uint64_t>> first_counter = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::shared_ptr<std::atomic<std::uint64_t>> run_counter = std::make_shared<std::atomic<std::uint64_t>>(0);

  // A new run id; the first is 1.
  std::uint64_t next_run_id() const { return run_counter->fetch_add(1) + 1; }
};

// Starts the "vesk-core" thread (two "vesk-core-work" workers) and returns
// at once; requests sent before the core is up wait in the channel. Fails
// only when the thread cannot be created. When the core's runtime cannot be
// built, every request is answered "The database worker stopped".
Result<CoreClient> spawn_core_bridge(CoreConfig config, BridgeOptions options = {});

// Queues the request and returns its reply slot at once. When the core is
// gone the slot answers "The database worker stopped".
CoreReplyReceiver send_core_request(const base::UnboundedSender<CoreMessage>& sender, CoreRequest request);

// The reply; a slot dropped unanswered reads "The database worker stopped".
base::Async<Result<CoreReply>> await_core_reply(CoreReplyReceiver receiver);

// Sends now and awaits the reply.
base::Async<Result<CoreReply>> ask_core(const CoreClient& client, CoreRequest request);

// The reply as the answer type of its request kind; a reply of another kind
// reads "The database worker stopped", as a core that went away does.
template <class T>
Result<T> reply_as(Result<CoreReply> reply) {
  if (!reply) return std::unexpected(std::move(reply.error()));
  if (T* value = std::get_if<T>(&*reply)) return std::move(*value);
  return std::unexpected(VeskError::other("The database worker stopped"));
}

}  // namespace vesk::core

#include "core/bridge/core_client.h"

#include <openssl/crypto.h>

#include <string>
#include <utility>

#include "base/runtime/runtime.h"
#include "base/runtime/runtime_thread.h"
#include "core/bridge/bridge_loop.h"

namespace vesk::core {

namespace {

VeskError worker_stopped() { return VeskError::other("The database worker stopped"); }

// The core thread is detached and never joined, so at process exit it may
// still be ending an SSH session or a TLS connection. OpenSSL's own exit
// handler would free the library's global state under it; that state is
// left for the system to reclaim instead. This must run before anything
// else initialises OpenSSL, since only the first initialisation decides,
// hence before main.
[[maybe_unused]] const bool openssl_kept_through_exit = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;

}  // namespace

Result<CoreClient> spawn_core_bridge(CoreConfig config, BridgeOptions options) {
  auto [sender, receiver] = base::unbounded_channel<CoreMessage>();
  CoreClient client{std::move(sender), std::make_shared<const CoreConfig>(config)};
  base::RuntimeThreadOptions thread;
  thread.name = "vesk-core";
  thread.workers = 2;
  thread.worker_name = "vesk-core-work";
  thread.stack_size = 2 * 1024 * 1024;
  // The receiving end lives in the thread's main: if the runtime cannot be
  // built, main is dropped uncalled with it, which closes the channel.
  auto main = [receiver = std::move(receiver), config = std::move(config),
               options = std::move(options)](base::Runtime& runtime) mutable {
    return bridge_loop(std::move(receiver), std::move(config), std::move(options), runtime.executor());
  };
  auto started = base::RuntimeThread::start(std::move(thread), std::move(main));
  if (!started) return fail(VeskError::other("spawn core thread: " + started.error().message()));
  started->detach();
  return client;
}

CoreReplyReceiver send_core_request(const base::UnboundedSender<CoreMessage>& sender, CoreRequest request) {
  auto [reply, receiver] = base::oneshot_channel<Result<CoreReply>>();
  if (sender.is_closed()) {
    reply.send(fail(worker_stopped()));
    return std::move(receiver);
  }
  // A send that loses the race with the core's end drops the slot, which the
  // receiver reads as the same failure.
  sender.send(CoreMessage{std::move(request), std::move(reply)});
  return std::move(receiver);
}

base::Async<Result<CoreReply>> await_core_reply(CoreReplyReceiver receiver) {
  std::optional<Result<CoreReply>> reply = co_await receiver.recv();
  if (!reply) co_return fail(worker_stopped());
  co_return std::move(*reply);
}

base::Async<Result<CoreReply>> ask_core(const CoreClient& client, CoreRequest request) {
  return await_core_reply(send_core_request(client.requests, std::move(request)));
}

}  // namespace vesk::core

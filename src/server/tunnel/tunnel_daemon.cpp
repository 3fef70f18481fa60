#include "server/tunnel/tunnel_daemon.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "base/async/async_mutex.h"
#include "base/async/strand_task.h"
#include "base/async/task.h"
#include "base/async/timeout.h"
#include "base/runtime/run_blocking.h"
#include "core/aws/forward/port_listener.h"
#include "engine/state/engine_state.h"
#include "server/startup/instance_lock.h"
#include "server/startup/cli_engine.h"
#include "server/tunnel/control_protocol.h"
#include "server/tunnel/tunnel_catalog.h"
#include "server/tunnel/tunnel_runtime.h"

namespace vesk::server {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using Socket = asio::local::stream_protocol::socket;

namespace {

using namespace std::chrono_literals;

constexpr auto kTickPeriod = 1s;
// A reply is small, but a client that never reads must not hold the service
// up for ever.
constexpr auto kReplyWriteLimit = kControlReplyLimit;

core::VeskError system_error(std::string_view what, int error) {
  return core::VeskError::other(std::string(what) + ": " + std::generic_category().message(error));
}

// The four sources the loop waits on. The ticker owes a tick once its next
// time has come; ticks missed while an action ran come one after another.
enum class Event { Tick, Term, Interrupt, Connection };

struct LoopSources {
  ControlListener& listener;
  asio::steady_timer timer;
  asio::signal_set signals;
  std::chrono::steady_clock::time_point next_tick;
  bool term_pending = false;
  bool interrupt_pending = false;
  std::minstd_rand random{std::random_device{}()};
};

bool connection_waiting(ControlListener& listener) {
  pollfd ready{listener.native_handle(), POLLIN, 0};
  return ::poll(&ready, 1, 0) == 1 && (ready.revents & POLLIN) != 0;
}

// The service's control socket while it listens. A client that connects
// while the service winds down would sit in the listen queue until the
// process ends and then be reset, so the service stops listening (and takes
// its socket's name away) before it tells anyone it is ending: a client
// that asks after that finds no service rather than a broken one.
class Listening {
 public:
  Listening(ControlListener& listener, fs::path path) : listener_(listener), path_(std::move(path)) {}

  bool is_open() const { return open_; }

  void stop() {
    if (!open_) return;
    open_ = false;
    std::error_code ignored;
    fs::remove(path_, ignored);
    boost::system::error_code close_error;
    listener_.close(close_error);
  }

 private:
  ControlListener& listener_;
  fs::path path_;
  bool open_ = true;
};

// What the loop and the connection tasks share. All of it lives on the
// loop's strand: the tasks run there too, so none of it needs a lock.
struct Serving {
  Serving(TunnelRuntime& runtime, Listening& listening, const asio::any_io_executor& strand)
      : runtime(runtime), listening(listening), wake(strand, std::chrono::steady_clock::time_point::max()) {}

  TunnelRuntime& runtime;
  Listening& listening;
  // One action or tick at a time, so actions of two clients never
  // interleave; reading a request and writing a reply need no turn.
  base::AsyncMutex actions;
  // The connections being served, by number; one that ends leaves its
  // number in `ended` for the loop to drop.
  std::unordered_map<std::uint64_t, base::AbortOnDrop<void>> connections;
  std::vector<std::uint64_t> ended;
  std::uint64_t next_connection = 0;
  bool stop_replied = false;  // "stop" was answered: the loop ends
  // Cancelled to wake the loop when a connection ends; the loop waits on it
  // in the listener's place while it accepts nothing.
  asio::steady_timer wake;
};

// A connection is taken only while the listener is open and a place is free.
bool accepting(const Serving& serving, ControlListener& listener) {
  return listener.is_open() && serving.connections.size() < kMaxControlConnections;
}

// One ready event, chosen fairly: the scan starts at a random source, so no
// source that stays ready starves the others.
std::optional<Event> ready_event(LoopSources& sources, const Serving& serving) {
  const std::array<Event, 4> order = {Event::Tick, Event::Term, Event::Interrupt, Event::Connection};
  const auto start = sources.random() % order.size();
  for (std::size_t i = 0; i < order.size(); ++i) {
    const Event event = order[(start + i) % order.size()];
    switch (event) {
      case Event::Tick:
        if (std::chrono::steady_clock::now() >= sources.next_tick) return event;
        break;
      case Event::Term:
        if (sources.term_pending) return event;
        break;
      case Event::Interrupt:
        if (sources.interrupt_pending) return event;
        break;
      case Event::Connection:
        if (accepting(serving, sources.listener) && connection_waiting(sources.listener)) return event;
        break;
    }
  }
  return std::nullopt;
}

// Waits on the ticker, the signals and `third`. Every operation of the group
// ends before this returns, so a signal taken off the set is never lost.
template <class Operation>
base::Async<void> wait_with(LoopSources& sources, Operation third) {
  sources.timer.expires_at(sources.next_tick);
  auto [order, timer_error, signal_error, signal_number, third_error] =
      co_await asio::experimental::make_parallel_group(sources.timer.async_wait(asio::deferred),
                                                       sources.signals.async_wait(asio::deferred), std::move(third))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  (void)order;
  (void)timer_error;
  (void)third_error;
  if (!signal_error) {
    if (signal_number == SIGTERM) sources.term_pending = true;
    if (signal_number == SIGINT) sources.interrupt_pending = true;
  }
}

// Waits until some source may be ready: a connection to take, or, while none
// can be taken, the end of a connection being served.
base::Async<void> wait_for_sources(LoopSources& sources, Serving& serving) {
  if (accepting(serving, sources.listener)) {
    co_await wait_with(sources, sources.listener.async_wait(ControlListener::wait_read, asio::deferred));
  } else {
    serving.wake.expires_at(std::chrono::steady_clock::time_point::max());
    co_await wait_with(sources, serving.wake.async_wait(asio::deferred));
  }
}

bool peer_is_owner(int fd) {
  ucred peer{};
  socklen_t size = sizeof(peer);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof(peer)) return false;
  return peer.uid == ::geteuid();
}

// The request, to the end of its stream; none when the read failed. A request
// over the limit is not read further.
struct RequestBytes {
  std::string text;
  bool too_large = false;
};

base::Async<std::optional<RequestBytes>> read_request_bytes(Socket& socket) {
  RequestBytes request;
  std::array<char, 16 * 1024> chunk;
  for (;;) {
    auto [error, n] = co_await socket.async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
    request.text.append(chunk.data(), n);
    if (request.text.size() > kMaxControlDocument) {
      request.text = std::string();
      request.too_large = true;
      co_return request;
    }
    if (error == asio::error::eof) co_return request;
    if (error) co_return std::nullopt;
  }
}

base::Async<void> write_reply(Socket& socket, std::string reply) {
  (void)co_await asio::async_write(socket, asio::buffer(reply), asio::as_tuple(asio::use_awaitable));
}

struct ActionOutcome {
  std::optional<std::string> error;
  bool end_after_reply = false;
};

base::Async<core::Result<void>> blocking_set_wanted(const std::shared_ptr<engine::Store>& store, std::string key,
                                                   bool wanted) {
  auto call = [store, key = std::move(key), wanted] { return set_tunnel_wanted(*store, key, wanted); };
  co_return co_await base::run_blocking(std::move(call));
}

base::Async<core::Result<TunnelCatalog>> blocking_load(const std::shared_ptr<engine::Store>& store) {
  auto call = [store] { return load_tunnel_catalog(*store); };
  co_return co_await base::run_blocking(std::move(call));
}

base::Async<std::optional<std::string>> start_error(TunnelRuntime& runtime) {
  auto started = co_await start_tunnel(runtime);
  if (!started) co_return started.error().message;
  co_return std::nullopt;
}

base::Async<std::optional<std::string>> switch_tunnel(TunnelRuntime& runtime, const std::string& key, bool wanted) {
  const auto& store = runtime.context.store;
  if (auto marked = co_await blocking_set_wanted(store, key, wanted); !marked) co_return marked.error().message;
  auto catalog = co_await blocking_load(store);
  if (!catalog) co_return catalog.error().message;
  const SavedTunnel* found = find_saved_tunnel(catalog->tunnels, key);
  if (found == nullptr) co_return std::string(kTunnelGoneWhileActing);
  co_await stop_tunnel(runtime, found->id);
  co_return co_await start_error(runtime);
}

base::Async<std::optional<std::string>> use_outside(TunnelRuntime& runtime, const std::string& key) {
  const auto& store = runtime.context.store;
  auto catalog = co_await blocking_load(store);
  if (!catalog) co_return catalog.error().message;
  const SavedTunnel* found = find_saved_tunnel(catalog->tunnels, key);
  if (found == nullptr) co_return std::string(kNoTunnelWithKey);
  const SavedTunnel entry = *found;
  auto listener = co_await usable_outside_listener(entry.config.local_port);
  if (!listener) {
    co_return "No SSM session is open on port " + std::to_string(entry.config.local_port) + " anymore.";
  }
  if (auto marked = co_await blocking_set_wanted(store, entry.id, true); !marked) co_return marked.error().message;
  co_await stop_tunnel(runtime, entry.id);
  runtime.outside_sessions.insert_or_assign(entry.id, static_cast<std::uint32_t>(listener->pid));
  co_return co_await start_error(runtime);
}

base::Async<std::optional<std::string>> act(TunnelRuntime& runtime, const Control& control) {
  const std::string& action = control.action;
  if (action == "status" || action == "start") co_return co_await start_error(runtime);
  const bool switching = action == "connect" || action == "restart" || action == "disconnect";
  if (!switching && action != "use-outside") co_return std::string(kUnknownAction);
  if (!control.id) co_return std::string(kActionNeedsId);
  if (switching) co_return co_await switch_tunnel(runtime, *control.id, action != "disconnect");
  co_return co_await use_outside(runtime, *control.id);
}

// Results are awaited into named values before a record is built of them:
// g++ 12 destroys a record twice when a co_await sits in its initializer.
base::Async<ActionOutcome> perform_action(TunnelRuntime& runtime, const Control& control) {
  ActionOutcome outcome;
  if (control.action == "stop") {
    co_await stop_all_tunnels(runtime);
    outcome.end_after_reply = true;
    co_return outcome;
  }
  auto error = co_await act(runtime, control);
  outcome.error = std::move(error);
  co_return outcome;
}

// The reply to one request: the request's error, if any, and the statuses
// as they stand now.
std::string reply_text(const Serving& serving, const ActionOutcome& outcome) {
  ServiceReply reply;
  reply.running = !outcome.end_after_reply;
  reply.items = serving.runtime.status_table->snapshot();
  reply.error = outcome.error;
  return encode_service_reply(reply);
}

// A request that cannot be read as one is answered with what is wrong with
// it; a silent client or a failed read is let go without a reply.
base::Async<void> answer_connection(Serving& serving, Socket& socket) {
  if (!peer_is_owner(socket.native_handle())) co_return;
  auto read = co_await base::with_timeout(kControlReadLimit, read_request_bytes(socket));
  if (!read || !*read) co_return;
  const RequestBytes& request = **read;

  ActionOutcome outcome;
  std::optional<base::AsyncMutex::Guard> turn;
  if (request.too_large) {
    outcome.error = std::string(kRequestTooLarge);
  } else if (request.text.empty()) {
    outcome.error = std::string(kEmptyRequest);
  } else if (auto control = read_control(request.text); !control) {
    outcome.error = std::move(control.error().message);
  } else {
    turn.emplace(co_await serving.actions.lock());
    // Another client's "stop" came first: the service is ending.
    if (serving.stop_replied || !serving.listening.is_open()) co_return;
    outcome = co_await perform_action(serving.runtime, *control);
    if (outcome.end_after_reply) {
      serving.listening.stop();
    } else {
      turn.reset();  // writing the reply needs no turn
    }
  }
  auto text = reply_text(serving, outcome);
  (void)co_await base::with_timeout(kReplyWriteLimit, write_reply(socket, std::move(text)));
  // The turn of a "stop" is kept to here, so no action runs after it.
  if (outcome.end_after_reply) serving.stop_replied = true;
}

// Serves one accepted connection to its end on the loop's strand, then hands
// its place back and wakes the loop.
base::Async<void> serve_connection(Serving& serving, std::uint64_t number, Socket socket) {
  auto answering = answer_connection(serving, socket);
  co_await std::move(answering);
  serving.ended.push_back(number);
  serving.wake.cancel();
}

// Takes the waiting connection, close-on-exec from its first moment, since
// tunnel tasks start child processes on other threads. None when the client
// left before it was taken.
core::Result<std::optional<Socket>> accept_connection(ControlListener& listener) {
  const int fd = ::accept4(listener.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) {
    const int error = errno;
    if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR || error == ECONNABORTED) {
      return std::optional<Socket>();
    }
    return core::fail(system_error("Could not accept a tunnel service connection", error));
  }
  Socket socket(listener.get_executor());
  boost::system::error_code assign_error;
  socket.assign(asio::local::stream_protocol(), fd, assign_error);
  if (assign_error) {
    ::close(fd);
    return std::optional<Socket>();
  }
  return std::optional<Socket>(std::move(socket));
}

}  // namespace

core::Result<ControlListener> bind_control_socket(const asio::any_io_executor& executor, const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  if (text.size() >= sizeof(address.sun_path)) {
    return core::fail(core::VeskError::other("The tunnel service socket path is too long: " + text));
  }
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return core::fail(system_error("Could not open the tunnel service socket", errno));
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd, SOMAXCONN) != 0) {
    const int error = errno;
    ::close(fd);
    return core::fail(system_error("Could not listen at " + text, error));
  }
  ControlListener listener(executor);
  boost::system::error_code assign_error;
  listener.assign(asio::local::stream_protocol(), fd, assign_error);
  if (assign_error) {
    ::close(fd);
    return core::fail(core::VeskError::other("Could not listen at " + text + ": " + assign_error.message()));
  }
  return listener;
}

namespace {

// Drops the connections that have ended, so their places are free again.
void drop_ended(Serving& serving) {
  for (const std::uint64_t number : serving.ended) serving.connections.erase(number);
  serving.ended.clear();
}

// Serves until a signal, "stop", or a failing tick or accept. Each connection
// is served by a task of its own (at most `kMaxControlConnections` at once),
// so a client that says nothing holds up only itself; actions and ticks take
// turns, so actions of two clients never interleave.
base::Async<core::Result<void>> tunnel_daemon_loop(ControlListener& listener, Serving& serving,
                                                   LoopSources& sources) {
  const auto strand = co_await asio::this_coro::executor;
  for (;;) {
    drop_ended(serving);
    if (serving.stop_replied) co_return core::Result<void>();
    auto event = ready_event(sources, serving);
    if (!event) {
      co_await wait_for_sources(sources, serving);
      continue;
    }
    switch (*event) {
      case Event::Tick: {
        sources.next_tick += kTickPeriod;
        auto turn = co_await serving.actions.lock();
        if (serving.stop_replied || !serving.listening.is_open()) break;
        if (auto started = co_await start_tunnel(serving.runtime); !started) {
          co_return core::fail(std::move(started.error()));
        }
        break;
      }
      case Event::Term:
      case Event::Interrupt:
        co_return core::Result<void>();
      case Event::Connection: {
        auto accepted = accept_connection(listener);
        if (!accepted) co_return core::fail(std::move(accepted.error()));
        if (!*accepted) break;
        const std::uint64_t number = serving.next_connection++;
        auto serving_one = serve_connection(serving, number, std::move(**accepted));
        serving.connections.emplace(number, base::spawn_on_strand(strand, std::move(serving_one)));
        break;
      }
    }
  }
}

// Ends the connections still served (a client that is still writing or
// reading gets nothing more) and waits until their tasks are gone, since
// they refer to the loop's state.
base::Async<void> end_connections(Serving& serving) {
  auto connections = std::move(serving.connections);
  serving.connections.clear();
  for (auto& [number, task] : connections) task.abort();
  for (auto& [number, task] : connections) (void)co_await std::move(task).join();
}

// Closes what the process inherited beyond the standard streams: a service
// that outlives its starter must not keep the starter's pipes or files open.
// Everything this process opens is close-on-exec, so a descriptor without the
// flag can only have come across the exec.
void close_inherited_descriptors() {
  std::vector<int> inherited;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd", error)) {
    const auto name = entry.path().filename().string();
    const int fd = std::atoi(name.c_str());
    if (fd <= 2) continue;
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags != -1 && (flags & FD_CLOEXEC) == 0) inherited.push_back(fd);
  }
  for (const int fd : inherited) ::close(fd);
}

}  // namespace

base::Async<core::Result<void>> run_tunnel_daemon(fs::path data_folder) {
  close_inherited_descriptors();
  const fs::path database = data_folder / "vesk.db";
  const fs::path folder = data_folder / kTunnelServiceFolder;
  const fs::path socket_path = data_folder / kControlSocketPath;
  std::error_code fs_error;
  if (!fs::exists(fs::symlink_status(database, fs_error))) {
    co_return core::fail(core::VeskError::other("Open VESK once before starting its tunnel service."));
  }
  fs::create_directories(folder, fs_error);
  if (fs_error) co_return core::fail(core::VeskError::other(fs_error.message()));
  if (::chmod(folder.c_str(), 0700) != 0) co_return core::fail(system_error(folder.string(), errno));

  auto take_lock = [folder] { return take_instance_lock(folder); };
  auto lock = co_await base::run_blocking(std::move(take_lock));
  if (!lock) co_return core::fail(core::VeskError::other(lock.error().message()));
  if (lock->state == LockOutcome::State::Busy) co_return core::Result<void>();

  // The engine opens before the socket is bound: a client that connects is
  // always answered, and one whose service cannot open the state database
  // never connects and reports that the service did not start.
  auto engine = co_await open_cli_engine(database);
  if (!engine) co_return core::fail(std::move(engine.error()));

  fs::remove(socket_path, fs_error);
  const auto executor = co_await asio::this_coro::executor;
  auto listener = bind_control_socket(executor, socket_path);
  if (!listener) co_return core::fail(std::move(listener.error()));
  if (::chmod(socket_path.c_str(), 0600) != 0) co_return core::fail(system_error(socket_path.string(), errno));

  core::Result<void> outcome;
  Listening listening(*listener, socket_path);
  {
    TunnelRuntime runtime(executor, TunnelServiceContext{(*engine)->store});
    Serving serving(runtime, listening, executor);
    LoopSources sources{*listener, asio::steady_timer(executor), asio::signal_set(executor, SIGTERM, SIGINT),
                        std::chrono::steady_clock::now()};
    outcome = co_await tunnel_daemon_loop(*listener, serving, sources);
    listening.stop();
    co_await end_connections(serving);
    co_await stop_all_tunnels(runtime);
  }
  engine->reset();
  lock->file.reset();
  co_return outcome;
}

}  // namespace vesk::server
